/*
 * Tests the placement rules of a 200x44 floating panel with pure calls on fixed rectangles for two
 * screens, so every expected point is worked out by hand. place keeps a stored position only when
 * enough of the panel lies on an available area, and otherwise uses a default centred above the
 * primary area's bottom. storedPosition turns two optional doubles into a rounded point, or into
 * none when either is missing, not a number, infinite or beyond int. clearOf moves a panel off a
 * window it overlaps, to a side on that window's screen.
 */
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "ui/FloatingPanelPlacement.h"

namespace {

// All expected offsets below use this width of 200 and height of 44.
constexpr QSize kPanel(200, 44);

// A 1280x1024 primary screen with a 24 px bar at its top, and a 1920x1080
// screen to its right whose available area reaches to its edges.
const QRect kPrimaryArea(0, 24, 1280, 1000);
const QRect kRightArea(1280, 0, 1920, 1080);
// The primary area is given first, then the list of every available area, the primary one
// included.
const FloatingPanelPlacement::Screens kTwoScreens{kPrimaryArea, {kPrimaryArea, kRightArea}};

// Centred on the primary area, bottom edge 80 px above its bottom edge.
const QPoint kDefault((1280 - 200) / 2, 24 + 1000 - 80 - 44);

}  // namespace

TEST(FloatingPanelPlacement, DefaultIsCentredAboveTheBottomOfThePrimaryArea)
{
    const QPoint placed = FloatingPanelPlacement::place(kPanel, std::nullopt, kTwoScreens);

    // Worked out: x = (1280 - 200) / 2 = 540 and y = 24 + 1000 - 80 - 44 = 900.
    EXPECT_EQ(placed, kDefault);
    const QRect panel(placed, kPanel);
    EXPECT_EQ(panel.center().x(), kPrimaryArea.center().x());
    // The primary area ends at 1024 and the panel at 900 + 44 = 944, which leaves 80.
    EXPECT_EQ(kPrimaryArea.y() + kPrimaryArea.height() - (panel.y() + panel.height()), 80);
}

TEST(FloatingPanelPlacement, StoredPositionIsUsedOnlyWhenEnoughOfThePanelIsOnAScreen)
{
    const int m = FloatingPanelPlacement::kMinimumVisible;
    // At x = -200 + m exactly m columns of the panel lie on the primary area, and at y = 1024 - m
    // exactly m rows lie above its bottom. One pixel further is too few. The top-bar case spans y
    // -20 to 24 and so covers only the unavailable bar rows.
    const struct {
        const char* name;
        QPoint stored;
        bool used;
    } cases[] = {
        {"inside the primary area", {100, 300}, true},
        {"inside the second screen", {2500, 900}, true},
        {"straddling both screens", {1200, 500}, true},
        {"at the primary area's top-left corner", {0, 24}, true},
        {"half past the right edge of the second screen", {3200 - 100, 500}, true},
        {"exactly the minimum showing at the left", {-200 + m, 500}, true},
        {"exactly the minimum showing at the bottom", {100, 1024 - m}, true},
        {"one pixel short of the minimum at the left", {-200 + m - 1, 500}, false},
        {"one pixel short of the minimum at the bottom", {100, 1024 - m + 1}, false},
        {"only over the bar at the top (not available)", {100, 0 - 44 + 24}, false},
        {"where an unplugged third screen was", {3300, 200}, false},
        {"below the second screen, beside the primary", {1500, 1100}, false},
        {"far away", {-50000, -50000}, false},
    };
    for (const auto& c : cases) {
        const QPoint placed = FloatingPanelPlacement::place(kPanel, c.stored, kTwoScreens);
        // A rejected position is not clamped onto a screen; it falls back to the default as a
        // whole.
        EXPECT_EQ(placed, c.used ? c.stored : kDefault) << c.name;
    }
}

TEST(FloatingPanelPlacement, WithoutScreensThePanelGoesToTheOrigin)
{
    // An empty Screens gives the origin, whether or not a position is stored.
    const FloatingPanelPlacement::Screens none;
    EXPECT_EQ(FloatingPanelPlacement::place(kPanel, std::nullopt, none), QPoint(0, 0));
    EXPECT_EQ(FloatingPanelPlacement::place(kPanel, QPoint(100, 100), none), QPoint(0, 0));
}

TEST(FloatingPanelPlacement, StoredPositionNeedsTwoUsableNumbers)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        std::optional<double> x, y;
        std::optional<QPoint> expected;
    } cases[] = {
        {"both", 120.0, 340.0, QPoint(120, 340)},
        {"negative, as on a screen left of the primary", -900.0, 10.0, QPoint(-900, 10)},
        {"fractions round to the nearest pixel", 10.4, 10.6, QPoint(10, 11)},
        {"only x", 120.0, std::nullopt, std::nullopt},
        {"only y", std::nullopt, 340.0, std::nullopt},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
        {"not a number", nan, 340.0, std::nullopt},
        {"infinite", 120.0, inf, std::nullopt},
        {"beyond int", 1e12, 340.0, std::nullopt},
    };
    // Fractions round to the nearest pixel (10.4 to 10, 10.6 to 11), and 1e12 lies outside int's
    // range.
    for (const auto& c : cases)
        EXPECT_EQ(FloatingPanelPlacement::storedPosition(c.x, c.y), c.expected) << c.name;
}

// Frames of a main window and the panel as both appear at start.
TEST(FloatingPanelPlacement, ClearOfAWindowGoesToTheNearestSideOnTheWindowsScreen)
{
    const int gap = FloatingPanelPlacement::kWindowGap;
    const QList<QRect> areas{kPrimaryArea, kRightArea};
    // Centred on the primary area, its bottom edge at 824.
    const QRect centred(379, 199, 522, 625);
    // The centred window spans x 379 to 901 and y 199 to 824. Below is therefore y = 824 + gap,
    // above is 199 - gap - 44, and left is 379 - gap - 200.
    const struct {
        const char* name;
        QRect window;
        QPoint panel;
        QPoint expected;
    } cases[] = {
        {"apart: the default place below a centred window", centred, kDefault, kDefault},
        {"edge to edge below it", centred, {540, 824}, {540, 824}},
        {"one row over its bottom: below", centred, {540, 823}, {540, 824 + gap}},
        {"over its lower half: below", centred, {540, 500}, {540, 824 + gap}},
        {"over its upper half: above", centred, {540, 300}, {540, 199 - gap - 44}},
        {"near its left edge: left of it", centred, {400, 500}, {379 - gap - 200, 500}},
        {"near its right edge: right of it", centred, {800, 500}, {901 + gap, 500}},
        {"no room below: the nearest of the others", {379, 400, 522, 624}, {540, 900}, {379 - gap - 200, 900}},
        {"half off the area: brought onto it along the side", {0, 100, 522, 625}, {-50, 500}, {0, 725 + gap}},
        {"on the second screen: stays on it", {1800, 300, 522, 625}, {1900, 500}, {1900, 300 - gap - 44}},
        {"straddling both: on the screen with most of it", {1100, 300, 522, 625}, {1150, 500},
         {1280, 300 - gap - 44}},
        {"filling the area: nowhere better", kPrimaryArea, {540, 500}, {540, 500}},
        {"on no screen: left alone", {5000, 5000, 522, 625}, {5100, 5100}, {5100, 5100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint placed = FloatingPanelPlacement::clearOf(QRect(c.panel, kPanel), c.window, areas);
        EXPECT_EQ(placed, c.expected);
        // Only a panel that moved is checked for being off the window and wholly on one area.
        // Cases left in place may still overlap the window, as with the filling-the-area case.
        if (placed != c.panel) {
            EXPECT_FALSE(QRect(placed, kPanel).intersects(c.window));
            EXPECT_TRUE(kPrimaryArea.contains(QRect(placed, kPanel)) || kRightArea.contains(QRect(placed, kPanel)));
        }
    }
}
