#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <gtest/gtest.h>
#include <optional>

#include "app/TrayIconStyle.h"
#include "session/SessionManager.h"
#include "ui/Style.h"

namespace {

// Panels as trays draw them: plain ones, and those of common themes
// (Adwaita, Breeze, Breeze Dark), out to the edges the glyphs are made for.
const QList<QColor> kLightPanels{"#ffffff", "#f6f5f4", "#eff0f1", "#dcdcdc", TrayIconStyle::kDarkestLightPanel};
const QList<QColor> kDarkPanels{"#000000", "#1d1d1d", "#2a2e32", "#3c3c3c", TrayIconStyle::kLightestDarkPanel};

QPalette desktop(const char* window, const char* text)
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(window));
    palette.setColor(QPalette::WindowText, QColor(text));
    return palette;
}

const QPalette kLightDesktop = desktop("#efefef", "#000000");
const QPalette kDarkDesktop = desktop("#353535", "#ffffff");

}  // namespace

// Each state's glyph stands out from every panel of the kind the tray's
// foreground, or else the desktop's palette, tells of; the tray's own
// foreground is the idle glyph's colour as it is.
TEST(TrayIconStyle, EveryGlyphStandsOutFromThePanelsOfItsKind)
{
    const struct {
        const char* name;
        std::optional<QColor> trayForeground;
        const QPalette& palette;
        const QList<QColor>& panels;
    } looks[] = {
        {"a tray naming a light foreground, on a light desktop", QColor("#eeeeec"), kLightDesktop, kDarkPanels},
        {"a tray naming a dark foreground, on a dark desktop", QColor("#2e3436"), kDarkDesktop, kLightPanels},
        {"no colours named, a light desktop", std::nullopt, kLightDesktop, kLightPanels},
        {"no colours named, a dark desktop", std::nullopt, kDarkDesktop, kDarkPanels},
    };
    for (const auto& look : looks) {
        SCOPED_TRACE(look.name);
        for (const SessionState state : {SessionState::idle, SessionState::recording, SessionState::paused,
                                         SessionState::processing, SessionState::confirming}) {
            SCOPED_TRACE(int(state));
            const QColor glyph = TrayIconStyle::glyphColour(state, look.trayForeground, look.palette);
            for (const QColor& panel : look.panels) {
                EXPECT_GE(Style::contrast(glyph, panel), TrayIconStyle::kGlyphContrast)
                    << glyph.name().toStdString() << " on " << panel.name().toStdString();
            }
            if (state == SessionState::idle && look.trayForeground) {
                EXPECT_EQ(glyph, *look.trayForeground);
            }
        }
    }
}

// The glyph keeps its shape, edges and all, in one colour, at the sizes trays ask for.
TEST(TrayIconStyle, TintedKeepsTheShapeInTheGivenColour)
{
    const QString shape = QStringLiteral(":/icons/tray-recording.svg");
    const QColor colour("#ff6b61");
    const QIcon icon = TrayIconStyle::tinted(shape, colour);
    for (const int size : {16, 22, 44}) {
        SCOPED_TRACE(size);
        const QImage tinted = icon.pixmap(QSize(size, size), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage source =
            QIcon(shape).pixmap(QSize(size, size), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(tinted.size(), QSize(size, size));
        int opaque = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const QRgb pixel = tinted.pixel(x, y);
                ASSERT_NEAR(qAlpha(pixel), qAlpha(source.pixel(x, y)), 1) << x << ',' << y;
                if (qAlpha(pixel) == 255) {
                    ++opaque;
                    EXPECT_EQ(QColor(pixel), colour) << x << ',' << y;
                }
            }
        }
        EXPECT_GT(opaque, size * size / 8);
    }
}
