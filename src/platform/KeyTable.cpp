/*
 * Keeps one table of shortcut keys and one of modifiers, each built on first use and handed out by
 * reference for the life of the program. The lookups scan the key table in order and return a
 * pointer into it, or null when no row matches. The two predicates combine a key's ShiftAloneUse
 * with a test that the modifier mask holds nothing but Shift. Callers check those predicates
 * before taking a key system-wide.
 */
#include "platform/KeyTable.h"

#include <algorithm>

#include "platform/HotkeyBackend.h"

namespace KeyTable {

const QList<ShortcutKey>& keys()
{
    constexpr ShiftAloneUse types = ShiftAloneUse::typesCharacter;
    constexpr ShiftAloneUse edits = ShiftAloneUse::editsOrMoves;
    // Each row is name, virtual key code, X key code, Shift-alone use and, for Escape only,
    // recordable false. F1 to F12 leave the use out and so get ShiftAloneUse::none from the
    // struct's default. As a function-local static, the table is built once on the first call.
    static const QList<ShortcutKey> table = {
        {"Space", 49, 65, types}, {"Return", 36, 36, edits}, {"Tab", 48, 23, edits},
        {"Delete", 51, 22, edits},        // the backspace key
        {"Fwd Delete", 117, 119, edits},  // the delete key; the one name with a space
        {"Escape", 53, 9, edits, false},  // the recorder's cancel
        {"\u2191", 126, 111, edits}, {"\u2193", 125, 116, edits},
        {"\u2190", 123, 113, edits}, {"\u2192", 124, 114, edits},
        {"A", 0, 38, types}, {"B", 11, 56, types}, {"C", 8, 54, types}, {"D", 2, 40, types},
        {"E", 14, 26, types}, {"F", 3, 41, types}, {"G", 5, 42, types}, {"H", 4, 43, types},
        {"I", 34, 31, types}, {"J", 38, 44, types}, {"K", 40, 45, types}, {"L", 37, 46, types},
        {"M", 46, 58, types}, {"N", 45, 57, types}, {"O", 31, 32, types}, {"P", 35, 33, types},
        {"Q", 12, 24, types}, {"R", 15, 27, types}, {"S", 1, 39, types}, {"T", 17, 28, types},
        {"U", 32, 30, types}, {"V", 9, 55, types}, {"W", 13, 25, types}, {"X", 7, 53, types},
        {"Y", 16, 29, types}, {"Z", 6, 52, types},
        {"0", 29, 19, types}, {"1", 18, 10, types}, {"2", 19, 11, types}, {"3", 20, 12, types},
        {"4", 21, 13, types}, {"5", 23, 14, types}, {"6", 22, 15, types}, {"7", 26, 16, types},
        {"8", 28, 17, types}, {"9", 25, 18, types},
        {"F1", 122, 67}, {"F2", 120, 68}, {"F3", 99, 69}, {"F4", 118, 70}, {"F5", 96, 71},
        {"F6", 97, 72}, {"F7", 98, 73}, {"F8", 100, 74}, {"F9", 101, 75}, {"F10", 109, 76},
        {"F11", 103, 95}, {"F12", 111, 96},
    };
    return table;
}

const QList<ShortcutModifier>& modifiers()
{
    // Keep the row order: it is the order in which a shortcut text writes the glyphs.
    static const QList<ShortcutModifier> table = {
        {QChar(0x2303), HotkeyModifier::control, Qt::ControlModifier},   // ⌃
        {QChar(0x2325), HotkeyModifier::option, Qt::AltModifier},        // ⌥
        {QChar(0x21e7), HotkeyModifier::shift, Qt::ShiftModifier},       // ⇧
        {QChar(0x2318), HotkeyModifier::command, Qt::MetaModifier},      // ⌘: Super
    };
    return table;
}

namespace {

template <typename Matches>
const ShortcutKey* find(Matches matches)
{
    // The first match wins, so a repeated name or code would hide every later row with it. The
    // returned address points into the static list and stays valid.
    const auto found = std::find_if(keys().cbegin(), keys().cend(), matches);
    return found == keys().cend() ? nullptr : &*found;
}

// Clears the Shift bit and requires nothing else: no modifier or Shift alone gives true, while
// Control with Shift gives false.
bool shiftAtMost(int modifiers) { return (modifiers & ~HotkeyModifier::shift) == 0; }

}

const ShortcutKey* byName(const QString& name)
{
    return find([&](const ShortcutKey& key) { return key.name == name; });
}

const ShortcutKey* byCode(int code)
{
    return find([&](const ShortcutKey& key) { return key.code == code; });
}

const ShortcutKey* recordableAt(int xKeycode)
{
    // Escape's row is not recordable, so its X key code yields null, just like an unknown
    // position.
    return find([&](const ShortcutKey& key) { return key.recordable && key.xKeycode == xKeycode; });
}

bool takesTypedCharacter(const ShortcutKey& key, int modifiers)
{
    // "A" with Shift alone gives true; Tab with Shift alone gives false, because it edits or moves
    // rather than types.
    return key.withShiftAlone == ShiftAloneUse::typesCharacter && shiftAtMost(modifiers);
}

bool takenFromApplications(const ShortcutKey& key, int modifiers)
{
    // Tab with no modifier gives true; F1 gives false with any modifiers; "A" with Control gives
    // false.
    return key.withShiftAlone != ShiftAloneUse::none && shiftAtMost(modifiers);
}

}
