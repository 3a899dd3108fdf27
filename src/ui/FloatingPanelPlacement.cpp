/*
 * Decides where the floating panel goes, working only on the rectangles it is given except in
 * currentScreens(), which reads each screen's available area from Qt. A stored place is kept while
 * enough of the panel lies on one area. Otherwise the panel is centred near the bottom of the
 * primary area. clearOf() separately moves a panel off a window it covers.
 */
#include "ui/FloatingPanelPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace {
// Far beyond any desktop; keeps the conversion to int defined.
constexpr double kCoordinateLimit = 1e6;

std::optional<int> coordinate(std::optional<double> value)
{
    // NaN, infinity or a magnitude past the limit gives no coordinate before the rounded value is
    // narrowed to int; lround rounds halves away from zero, so 12.5 gives 13.
    if (!value || !std::isfinite(*value) || std::abs(*value) > kCoordinateLimit)
        return std::nullopt;
    return int(std::lround(*value));
}
}

FloatingPanelPlacement::Screens FloatingPanelPlacement::currentScreens()
{
    Screens screens;
    if (const QScreen* primary = QGuiApplication::primaryScreen())
        screens.primary = primary->availableGeometry();
    for (const QScreen* screen : QGuiApplication::screens())
        screens.all.append(screen->availableGeometry());
    return screens;
}

std::optional<QPoint> FloatingPanelPlacement::storedPosition(std::optional<double> x,
                                                             std::optional<double> y)
{
    const auto left = coordinate(x);
    const auto top = coordinate(y);
    if (!left || !top)
        return std::nullopt;
    return QPoint(*left, *top);
}

QPoint FloatingPanelPlacement::place(QSize size, std::optional<QPoint> stored, const Screens& screens)
{
    // A stored place that left every screen, or only a sliver on one, is not clamped back but
    // replaced by the default.
    if (stored && isVisibleEnough(QRect(*stored, size), screens.all))
        return *stored;
    return defaultPosition(size, screens.primary);
}

QPoint FloatingPanelPlacement::defaultPosition(QSize size, const std::optional<QRect>& primary)
{
    if (!primary)
        return {0, 0};
    // QRect::bottom() is the last row inside; the edge is one below it.
    const int bottomEdge = primary->y() + primary->height();
    // Example: a 1920 by 1040 area at (0, 0) and a 200 by 44 panel give x = (1920 − 200) / 2 = 860
    // and y = 1040 − 80 − 44 = 916.
    return {primary->x() + (primary->width() - size.width()) / 2,
            bottomEdge - kBottomMargin - size.height()};
}

bool FloatingPanelPlacement::isVisibleEnough(const QRect& panel, const QList<QRect>& areas)
{
    // Each area is tested on its own: 20 pixels on each of two screens do not add up to 24.
    for (const QRect& area : areas) {
        const QRect visible = panel.intersected(area);
        if (visible.width() >= kMinimumVisible && visible.height() >= kMinimumVisible)
            return true;
    }
    return false;
}

QPoint FloatingPanelPlacement::clearOf(const QRect& panel, const QRect& window, const QList<QRect>& areas)
{
    if (!panel.intersects(window))
        return panel.topLeft();
    const auto overlap = [&](const QRect& area) {
        const QRect common = area.intersected(window);
        return qint64(common.width()) * common.height();
    };
    // max_element keeps the first of equal overlaps and gives end for an empty list; the product
    // is taken in 64 bits.
    const auto screen = std::max_element(areas.cbegin(), areas.cend(),
                                         [&](const QRect& a, const QRect& b) { return overlap(a) < overlap(b); });
    if (screen == areas.cend() || overlap(*screen) == 0)
        return panel.topLeft();
    const QRect area = *screen;

    // Along the window's side the panel stays as near its place as the area lets it.
    const int x = std::clamp(panel.x(), area.x(), std::max(area.x(), area.x() + area.width() - panel.width()));
    const int y = std::clamp(panel.y(), area.y(), std::max(area.y(), area.y() + area.height() - panel.height()));
    const int belowY = window.y() + window.height() + kWindowGap;
    const int rightX = window.x() + window.width() + kWindowGap;
    const QPoint candidates[] = {
        {x, belowY},
        {x, window.y() - kWindowGap - panel.height()},
        {window.x() - kWindowGap - panel.width(), y},
        {rightX, y},
    };
    std::optional<QPoint> nearest;
    const auto distance = [&](const QPoint& p) { return (p - panel.topLeft()).manhattanLength(); };
    for (const QPoint& candidate : candidates) {
        // A tie in distance keeps the earlier candidate. Example: panel at (100, 100) and window
        // at (0, 0) 500 high give belowY = 512, 412 away.
        if (area.contains(QRect(candidate, panel.size())) && (!nearest || distance(candidate) < distance(*nearest)))
            nearest = candidate;
    }
    return nearest.value_or(panel.topLeft());
}
