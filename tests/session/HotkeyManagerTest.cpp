/*
 * Tests how HotkeyManager turns shortcut text into a key code and modifier mask, when it refuses a
 * shortcut, how it warns about known system shortcuts, and how it handles a refused grab, a
 * re-registration and a key press. The fixture hands a FakeHotkeyBackend to the manager but keeps
 * a raw pointer to it, so tests can read the held combination, the ordered list of backend calls
 * and simulated presses. LogCapture collects the manager's log lines; in these tests fresh()
 * yields only the lines logged since its previous call. A press only queues the handler, so tests
 * run QCoreApplication::processEvents before checking that it ran. The last test uses the real X11
 * backend, which fails without a display.
 */
#include <QTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "platform/x11/X11HotkeyBackend.h"
#include "session/HotkeyManager.h"
#include "support/FakeHotkeyBackend.h"
#include "support/LogCapture.h"
#include "support/QStringPrinter.h"

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

using Combination = FakeHotkeyBackend::Combination;

// Modifier bits as the backend receives them, combined with OR: kCommand | kShift is 256 + 512 =
// 768, the number in the call log "register 14 768".
constexpr int kCommand = 256;
constexpr int kShift = 512;
constexpr int kOption = 2048;
constexpr int kControl = 4096;

// Each test gets a new manager, backend and log capture, so no registration or log line carries
// over between tests.
class HotkeyManagerTest : public testing::Test
{
protected:
    // The manager owns the backend, so the raw backend pointer is valid only while manager lives;
    // after manager.reset() it must not be used.
    HotkeyManagerTest()
    {
        auto owned = std::make_unique<FakeHotkeyBackend>();
        // The pointer must be taken before the move below, since owned is empty afterwards.
        backend = owned.get();
        manager = std::make_unique<HotkeyManager>(log.logger, std::move(owned));
    }

    // What `shortcut` registers, or none when nothing reached the backend.
    std::optional<Combination> registered(const QString& shortcut)
    {
        // The returned message is ignored, and registered() reports what the backend holds after
        // the call. A refused shortcut therefore shows as none, because the manager releases the
        // earlier key before refusing.
        manager->registerHotkey(shortcut, [] {});
        return backend->registered();
    }

    LogCapture log;
    FakeHotkeyBackend* backend = nullptr;
    std::unique_ptr<HotkeyManager> manager;
};

// Any last piece that is not a known name gives 49, the same code as Space. For example, "⌘ E ⇧"
// ends in a glyph, so it yields {49, kCommand | kShift}, and the E before it is ignored.
TEST_F(HotkeyManagerTest, ParsesGlyphsAnywhereAndTheLastPieceAsTheKeyName)
{
    const struct {
        QString text;
        Combination expected;
    } cases[] = {
        {"\u2318 \u21e7 E", {14, kCommand | kShift}},   // the default
        {"\u21e7 \u2318 E", {14, kCommand | kShift}},
        {"\u2303 \u2325 Space", {49, kControl | kOption}},
        {"\u2303 \u2325 \u21e7 \u2318 F12", {111, kControl | kOption | kShift | kCommand}},
        {"\u2318\u21e7 E", {14, kCommand | kShift}},        // glyphs need no space between them
        {"  \u2318   \u21e7  E ", {14, kCommand | kShift}},   // empty pieces are dropped
        {"\u2318 \u2318 E", {14, kCommand}},                // each glyph counts once
        {"\u2318 E \u21e7", {49, kCommand | kShift}},       // the last piece is the key name
        {"\u2318E", {49, kCommand}},
        {"\u2318", {49, kCommand}},
        {"\u2318 e", {49, kCommand}},                       // names are case-sensitive
        {"\u2318 Home", {49, kCommand}},
        {"\u2318 \u21e5", {49, kCommand}},
        {"\u2318 Delete", {51, kCommand}},
        {"\u2318 Fwd Delete", {117, kCommand}},             // the one name with a space
        {"\u2318 \u21e7 Fwd Delete", {117, kCommand | kShift}},
        {"\u2318 Fwd", {49, kCommand}},
        {"\u2318 Fwd  Delete", {117, kCommand}},
    };
    // The streamed text names the case that failed, because the loop would otherwise report only
    // the line number.
    for (const auto& c : cases)
        EXPECT_EQ(registered(c.text), c.expected) << c.text.toStdString();
}

TEST_F(HotkeyManagerTest, EveryKeyNameHasItsKeyCode)
{
    const std::pair<const char*, int> names[] = {
        {"Space", 49}, {"Return", 36}, {"Tab", 48}, {"Delete", 51}, {"Escape", 53},
        {"Fwd Delete", 117}, {"\u2191", 126}, {"\u2193", 125}, {"\u2190", 123}, {"\u2192", 124},
        {"A", 0}, {"B", 11}, {"C", 8}, {"D", 2}, {"E", 14}, {"F", 3}, {"G", 5}, {"H", 4},
        {"I", 34}, {"J", 38}, {"K", 40}, {"L", 37}, {"M", 46}, {"N", 45}, {"O", 31}, {"P", 35},
        {"Q", 12}, {"R", 15}, {"S", 1}, {"T", 17}, {"U", 32}, {"V", 9}, {"W", 13}, {"X", 7},
        {"Y", 16}, {"Z", 6}, {"0", 29}, {"1", 18}, {"2", 19}, {"3", 20}, {"4", 21}, {"5", 23},
        {"6", 22}, {"7", 26}, {"8", 28}, {"9", 25}, {"F1", 122}, {"F2", 120}, {"F3", 99},
        {"F4", 118}, {"F5", 96}, {"F6", 97}, {"F7", 98}, {"F8", 100}, {"F9", 101}, {"F10", 109},
        {"F11", 103}, {"F12", 111},
    };
    // The loop covers every name in the table, and each maps to exactly one code.
    for (const auto& [name, code] : names) {
        // The control glyph in front supplies a modifier, so no name is refused for lacking one or
        // for Shift alone. Every expectation is therefore {code, kControl}.
        const QString text = QString::fromUtf8("\u2303 ") + QString::fromUtf8(name);
        EXPECT_EQ(registered(text), (Combination{code, kControl})) << name;
    }
}

TEST_F(HotkeyManagerTest, RefusesAShortcutWithoutAModifier)
{
    // A valid shortcut is held first so the test can show that each refusal releases it.
    ASSERT_TRUE(registered("\u2318 \u21e7 E"));
    // The cases include empty text, text of spaces only and a piece that names no key, and each is
    // refused in the same way.
    for (const QString text : {"E", "Space", "Fwd Delete", "", "  ", "\u21e5"}) {
        const std::optional<QString> result = manager->registerHotkey(text, [] {});
        EXPECT_EQ(result, "Failed to register hotkey '" + text
                              + "'. A shortcut needs at least one modifier key (\u2303, \u2325, \u21e7 or \u2318).");
        EXPECT_FALSE(backend->isRegistered()) << text.toStdString();
        // value(0) returns an empty string when no ERROR line was logged, so a missing line fails
        // the comparison instead of reading out of range.
        EXPECT_EQ(log.fresh().filter("ERROR").value(0),
                  "ERROR HotkeyManager: failed to register hotkey '" + text + "': no modifier key");
    }
    // The earlier key was released first; no bare key ever reached the window system.
    EXPECT_THAT(backend->calls(), ElementsAre("register 14 768", "unregister"));
}

// Shift alone on any key but F1 to F12 would take that key from every
// application: the character it types, or its editing and moves (Shift+Tab
// moves the focus back, Shift+arrows select); with another modifier it is a
// shortcut like any other.
TEST_F(HotkeyManagerTest, RefusesShiftAloneOnAnyKeyButTheFunctionKeys)
{
    // The kind of refusal picks the wording of both the returned message and the warning.
    enum Refusal { none, typing, editing };
    const struct {
        QString text;
        Refusal refusal;
        std::optional<Combination> registered;
    } cases[] = {
        {"\u21e7 1", typing, std::nullopt},   // "!"
        {"\u21e7 E", typing, std::nullopt},
        {"\u21e7 Space", typing, std::nullopt},
        {"\u21e7 Home", typing, std::nullopt},   // names no key: Space
        {"\u21e7 \u21e7 0", typing, std::nullopt},
        {"\u21e7 Tab", editing, std::nullopt},
        {"\u21e7 Return", editing, std::nullopt},
        {"\u21e7 Delete", editing, std::nullopt},
        {"\u21e7 Fwd Delete", editing, std::nullopt},
        {"\u21e7 \u2191", editing, std::nullopt},
        {"\u21e7 \u2193", editing, std::nullopt},
        {"\u21e7 \u2190", editing, std::nullopt},
        {"\u21e7 \u2192", editing, std::nullopt},
        {"\u21e7 Escape", editing, std::nullopt},
        {"\u2303 \u21e7 1", none, Combination{18, kControl | kShift}},
        {"\u2325 \u21e7 E", none, Combination{14, kOption | kShift}},
        {"\u21e7 \u2318 Space", none, Combination{49, kShift | kCommand}},
        {"\u2303 \u21e7 Tab", none, Combination{48, kControl | kShift}},
        {"\u21e7 \u2318 \u2191", none, Combination{126, kShift | kCommand}},
        {"\u2325 \u21e7 Return", none, Combination{36, kOption | kShift}},
        {"\u21e7 F1", none, Combination{122, kShift}},
        {"\u21e7 F5", none, Combination{96, kShift}},
        {"\u21e7 F12", none, Combination{111, kShift}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Each case starts from a held shortcut, so a refusal must log the unregistration before
        // its warning.
        ASSERT_TRUE(registered("\u2318 \u21e7 E"));
        // This discards the setup's lines, leaving only this case's lines for the check below.
        log.fresh();
        const std::optional<QString> result = manager->registerHotkey(c.text, [] {});
        // For refused cases, std::nullopt shows that the old key was released and nothing new is
        // held.
        EXPECT_EQ(backend->registered(), c.registered);
        if (c.refusal == none) {
            EXPECT_EQ(result, std::nullopt);
            continue;
        }
        const QString why = c.refusal == typing ? "A key that types a character" : "An editing or navigation key";
        const QString taken = c.refusal == typing ? "a typed character" : "an editing or navigation key";
        EXPECT_EQ(result, "Failed to register hotkey '" + c.text + "'. " + why
                              + " needs \u2303, \u2325 or \u2318 as well as \u21e7.");
        EXPECT_THAT(log.fresh(), ElementsAre("INFO HotkeyManager: unregistered hotkey",
                                             "WARN HotkeyManager: refused hotkey '" + c.text + "': with \u21e7 alone it would take "
                                                 + taken + " from every application"));
    }
}

// A conflict does not stop registration. The warning is returned, logged once at WARN, and
// returned again by checkConflicts for the same text.
TEST_F(HotkeyManagerTest, WarnsAboutTheKnownSystemShortcutsAndStillRegisters)
{
    const struct {
        QString text;
        QString function;
        Combination expected;
    } conflicts[] = {
        {"\u2318 Space", "Spotlight Search", {49, kCommand}},
        {"\u2303 Space", "Input Source Switching", {49, kControl}},
        {"\u2303 \u2191", "Mission Control", {126, kControl}},
        {"\u2303 \u2193", "Application Windows", {125, kControl}},
        {"\u2318 Tab", "Application Switcher", {48, kCommand}},
    };
    for (const auto& c : conflicts) {
        const QString warning = "'" + c.text + "' may conflict with " + c.function
            + ". You can still use it, but the system shortcut might take priority.";
        // Clearing the log here lets the WARN filter see only this registration's lines.
        log.fresh();
        EXPECT_EQ(manager->registerHotkey(c.text, [] {}), warning);
        EXPECT_EQ(backend->registered(), c.expected) << c.text.toStdString();
        EXPECT_EQ(log.fresh().filter("WARN"), QStringList{"WARN HotkeyManager: " + warning});
        EXPECT_EQ(manager->checkConflicts(c.text), warning);
    }
}

// A conflict is the same keys, however the text writes them; the warning
// quotes the text as the user has it.
TEST_F(HotkeyManagerTest, AnyTextOfTheSameKeysConflicts)
{
    // Matching uses the parsed keys, so extra spaces or an unknown key name, which falls back to
    // Space, can still hit a conflict. Adding Shift or another modifier avoids it.
    const struct {
        QString text;
        std::optional<QString> function;
    } cases[] = {
        {"\u2318 Tab", "Application Switcher"},          // as the recorder writes it
        {"\u2318  Space", "Spotlight Search"},
        {" \u2303 Space ", "Input Source Switching"},
        {"\u2303 \u2191", "Mission Control"},
        {"\u2318 \u21e5", "Spotlight Search"},            // "\u21e5" names no key: Space is held
        {"\u2318 \u21e7 E", std::nullopt},
        {"\u2318 \u21e7 Space", std::nullopt},
        {"\u2303 \u2325 \u2191", std::nullopt},
        {"\u21e7 Tab", std::nullopt},
        {"\u2325 Tab", std::nullopt},
    };
    for (const auto& c : cases) {
        log.fresh();
        // The expected warning quotes the case text exactly as written, spaces included.
        const std::optional<QString> warning = c.function
            ? std::optional<QString>("'" + c.text + "' may conflict with " + *c.function
                                     + ". You can still use it, but the system shortcut might take priority.")
            : std::nullopt;
        EXPECT_EQ(manager->checkConflicts(c.text), warning) << c.text.toStdString();
        // Each checkConflicts call logs exactly one WARN line for a conflict and none otherwise.
        EXPECT_EQ(log.fresh().filter("WARN").size(), warning ? 1 : 0) << c.text.toStdString();
    }
}

TEST_F(HotkeyManagerTest, ARefusedRegistrationReturnsOnlyTheFailureAndHoldsNothing)
{
    // The backend rejects the next registration with this status. The manager logs only the status
    // number, 10, not the backend's text.
    backend->refuseWith({HotkeyStatus::badAccess, "another X client has grabbed this key combination"});
    int presses = 0;
    // The conflict warning is logged first, but the return value carries only the failure.
    const auto result = manager->registerHotkey("\u2318 Space", [&] { ++presses; });

    EXPECT_EQ(result, "Failed to register hotkey '\u2318 Space'. It may be in use by another application.");
    EXPECT_FALSE(backend->isRegistered());
    EXPECT_THAT(log.lines(),
                ElementsAre("WARN HotkeyManager: '\u2318 Space' may conflict with Spotlight Search. You can still "
                            "use it, but the system shortcut might take priority.",
                            "ERROR HotkeyManager: failed to register hotkey '\u2318 Space', status: 10"));

    // Nothing was held, so the next registration has nothing to release.
    backend->refuseWith({});
    // An empty refusal lets registrations succeed again.
    EXPECT_EQ(manager->registerHotkey("\u2318 \u21e7 E", [&] { ++presses; }), std::nullopt);
    // No "unregister" appears between the two registers because the refused grab left nothing
    // held.
    EXPECT_THAT(backend->calls(), ElementsAre("register 49 256", "register 14 768"));
    EXPECT_THAT(log.lines().filter("unregistered"), IsEmpty());
}

TEST_F(HotkeyManagerTest, RegisteringAgainReleasesTheOldKeyFirstAndOnlyTheNewHandlerRuns)
{
    int first = 0;
    int second = 0;
    manager->registerHotkey("\u2318 \u21e7 E", [&] { ++first; });
    manager->registerHotkey("\u2303 \u2325 Space", [&] { ++second; });

    // The old key is unregistered before the new one is registered; 6144 is kControl | kOption.
    EXPECT_THAT(backend->calls(), ElementsAre("register 14 768", "unregister", "register 49 6144"));
    EXPECT_THAT(log.lines(), ElementsAre("INFO HotkeyManager: registered hotkey '\u2318 \u21e7 E'",
                                         "INFO HotkeyManager: unregistered hotkey",
                                         "INFO HotkeyManager: registered hotkey '\u2303 \u2325 Space'"));
    // A press reaches only the current handler, and only once the event loop runs.
    backend->press();
    QCoreApplication::processEvents();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST_F(HotkeyManagerTest, APressRunsTheHandlerInATaskQueuedAfterTheWaitingWork)
{
    std::vector<std::string> order;
    manager->registerHotkey("\u2318 \u21e7 E", [&] { order.push_back("handler"); });
    log.fresh();

    // This task is queued before the press, so a handler queued in FIFO order must run after it.
    QTimer::singleShot(0, [&] { order.push_back("queued before"); });
    backend->press();
    // The log line is written during the press, but the handler is deferred.
    EXPECT_THAT(order, IsEmpty()) << "the handler ran inside the press delivery";
    EXPECT_THAT(log.fresh(), ElementsAre("INFO HotkeyManager: hotkey triggered"));

    QCoreApplication::processEvents();
    EXPECT_THAT(order, ElementsAre("queued before", "handler"));

    // Each press queues its own run, so the two presses add two handler calls, three in all.
    backend->press();
    backend->press();
    QCoreApplication::processEvents();
    EXPECT_EQ(std::count(order.begin(), order.end(), "handler"), 3);
}

TEST_F(HotkeyManagerTest, APressPendingWhenTheManagerGoesRunsNothing)
{
    int presses = 0;
    manager->registerHotkey("\u2318 \u21e7 E", [&] { ++presses; });
    backend->press();
    // Destroying the manager while its handler run is still queued must leave nothing to call, so
    // the count stays 0.
    manager.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(presses, 0);
}

}

// Without an X display (the offscreen platform) the real key grab fails,
// and the manager says so as it does for any refused registration.
TEST(HotkeyManagerOnX11Offscreen, ReportsTheFailedRegistration)
{
    LogCapture log;
    // A real X11HotkeyBackend is used here; with the offscreen platform its grab fails and logs
    // status -1.
    HotkeyManager manager(log.logger, std::make_unique<X11HotkeyBackend>());
    EXPECT_EQ(manager.registerHotkey("\u2318 \u21e7 E", [] {}),
              "Failed to register hotkey '\u2318 \u21e7 E'. It may be in use by another application.");
    EXPECT_THAT(log.lines(), testing::ElementsAre("ERROR HotkeyManager: failed to register hotkey '\u2318 \u21e7 E', "
                                                  "status: -1"));
}
