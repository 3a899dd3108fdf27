#include "app/TrayIconStyle.h"

#include <QPainter>
#include <QPalette>
#include <QPixmap>

#include "session/SessionManager.h"
#include "ui/Style.h"

namespace TrayIconStyle {

namespace {

// The panel the glyphs must stand out from at the least: the one of its kind
// nearest to the glyphs in lightness.
QColor hardestPanel(const std::optional<QColor>& trayForeground, const QPalette& desktop)
{
    // A light foreground is drawn on a dark panel.
    const bool darkPanel = trayForeground ? Style::isLight(*trayForeground)
                                          : !Style::isLight(desktop.color(QPalette::Window));
    return darkPanel ? kLightestDarkPanel : kDarkestLightPanel;
}

QColor meaningColour(SessionState state, const QPalette& desktop)
{
    switch (state) {
    case SessionState::recording: return Style::red;
    case SessionState::paused: return Style::orange;
    case SessionState::processing:
    case SessionState::confirming: return Style::blue;
    case SessionState::idle: break;
    }
    return desktop.color(QPalette::WindowText);
}

}  // namespace

QColor glyphColour(SessionState state, const std::optional<QColor>& trayForeground, const QPalette& desktop)
{
    // The tray's own foreground is taken as it is: the tray knows its panel.
    if (state == SessionState::idle && trayForeground)
        return *trayForeground;
    return Style::distinctFrom(meaningColour(state, desktop), hardestPanel(trayForeground, desktop), kGlyphContrast);
}

QIcon tinted(const QString& shape, const QColor& colour)
{
    // The sizes trays ask for, at one and two device pixels per point.
    constexpr int kSizes[] = {16, 22, 24, 32, 44, 48, 64};
    const QIcon source(shape);
    QIcon icon;
    for (const int size : kSizes) {
        QPixmap pixmap = source.pixmap(QSize(size, size), 1.0);
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), colour);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}
