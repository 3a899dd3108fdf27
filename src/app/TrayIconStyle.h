#pragma once

#include <QColor>
#include <QIcon>
#include <optional>

class QPalette;
enum class SessionState;

// The tray icon's glyphs, one colour each, in colours that stand out from
// the panel the tray sits on. Whether that panel is light or dark is judged
// from the foreground the tray publishes, else from the desktop's palette,
// which a panel's theme usually follows.
namespace TrayIconStyle {

// The least contrast of a glyph with its panel (WCAG 2's for graphics).
inline constexpr double kGlyphContrast = 3.0;
// The darkest of the light panels and the lightest of the dark ones that
// the glyphs are made to stand out from.
inline const QColor kDarkestLightPanel{0xc0, 0xc0, 0xc0};
inline const QColor kLightestDarkPanel{0x50, 0x50, 0x50};

// The colour of `state`'s glyph: the tray's foreground while idle, when it
// publishes one, else the desktop's text colour; the colour of the state's
// meaning (red, orange, blue) while a dictation is under way. Each is moved
// in lightness as far as the panel needs.
QColor glyphColour(SessionState state, const std::optional<QColor>& trayForeground, const QPalette& desktop);

// The glyph drawn by the image `shape` (a resource), filled with `colour`.
QIcon tinted(const QString& shape, const QColor& colour);

}
