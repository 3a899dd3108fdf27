#pragma once

#include <QChar>
#include <QList>
#include <QString>
#include <Qt>

// What a key does in every program when it is pressed with Shift alone.
enum class ShiftAloneUse {
    typesCharacter,   // letters, digits, Space: "\u21e7 1" is "!"
    editsOrMoves,     // Tab, Return, the delete keys, the arrows, Escape:
                      // Shift+Tab moves back, Shift+arrows select
    none,             // F1 to F12
};

// A key a shortcut text can name. Keys are named by their position on the
// keyboard, not by the character the current layout gives them: the key at
// the US A position is "A" on every layout.
struct ShortcutKey
{
    QString name;       // as the shortcut text writes it
    int code = 0;       // the virtual key code the name stands for
    int xKeycode = 0;   // the X key code of the position (evdev code + 8)
    ShiftAloneUse withShiftAlone = ShiftAloneUse::none;
    // Escape can be held as a hot key, but the recorder takes it as "cancel".
    bool recordable = true;
};

// A modifier of a shortcut: its glyph in the text, its mask in a hot-key
// combination (HotkeyModifier) and the toolkit's flag for it.
struct ShortcutModifier
{
    QChar glyph;
    int mask = 0;
    Qt::KeyboardModifier flag = Qt::NoModifier;
};

// The one table of shortcut keys and modifiers, shared by the recorder that
// writes shortcut texts, the hot-key manager that reads them and the X11
// key grab.
namespace KeyTable {

// Every key, Escape included.
const QList<ShortcutKey>& keys();
// The four modifiers in the order a shortcut text writes them: ⌃ ⌥ ⇧ ⌘.
const QList<ShortcutModifier>& modifiers();

// Exact, case-sensitive; null when no key has that name.
const ShortcutKey* byName(const QString& name);
const ShortcutKey* byCode(int code);
// The recordable key at an X key code; null for any other position.
const ShortcutKey* recordableAt(int xKeycode);

// Whether `key` held with `modifiers` (a sum of HotkeyModifier masks) as a
// system-wide hot key would take a typed character from every application:
// a key that types one, with no modifier or Shift alone ("\u21e7 1" is "!").
bool takesTypedCharacter(const ShortcutKey& key, int modifiers);
// Whether it would take what the key does from every application: any key
// but F1 to F12, with no modifier or Shift alone (a typed character, or an
// editing or navigation key).
bool takenFromApplications(const ShortcutKey& key, int modifiers);

}
