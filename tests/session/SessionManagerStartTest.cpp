// Starting a dictation: the permission alerts, a recorder that cannot start,
// and the device id every recording carries.
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "SessionFixture.h"
#include "store/LocaleManager.h"

using namespace sessiontest;

namespace {

// One row of the alert table: the permission state to fake, the button the fake alert returns, the
// locale keys the single alert must show, and how many times each settings pane must be opened as
// a result.
struct PermissionCase
{
    const char* name;
    MicrophoneAuthorization microphone;
    bool accessibilityTrusted;
    int answer;   // the button chosen; -1 closes the alert
    const char* titleKey;
    const char* messageKey;
    int microphoneSettingsOpened;
    int accessibilitySettingsOpened;
};

// GoogleTest prints a parameter through PrintTo in failure output; printing only the name keeps
// the output short.
void PrintTo(const PermissionCase& c, std::ostream* out) { *out << c.name; }

class SessionManagerPermission : public SessionFixture,
                                 public testing::WithParamInterface<PermissionCase>
{
};

}  // namespace

TEST_P(SessionManagerPermission, ShowsOneAlertAndRecordsNothing)
{
    const PermissionCase c = GetParam();
    permissions.authorization = c.microphone;
    permissions.trusted = c.accessibilityTrusted;
    alerts.answer = c.answer;
    // The fakes are set before buildReady so the session is built against the denied or untrusted
    // state.
    buildReady();
    // Called here and again at the end, so the final filter sees only lines logged by the toggle.
    freshLines();

    // The toggle is called directly, and the checks that follow do not wait, so the alert is shown
    // and answered within this call.
    session->toggleRecording();

    ASSERT_EQ(alerts.shown.size(), 1);
    const Alert& alert = alerts.shown.first();
    // Looked up: the English table has a text for every key.
    EXPECT_EQ(alert.title, locale.text(c.titleKey));
    // locale.text alone would also match if the lookup returned the key itself; these inequalities
    // rule that out.
    EXPECT_NE(alert.title, c.titleKey);
    EXPECT_EQ(alert.message, locale.text(c.messageKey));
    EXPECT_NE(alert.message, c.messageKey);
    // The order fixes the answers: button 0 opens the settings and button 1 cancels, as the
    // table's answer column assumes.
    EXPECT_EQ(alert.buttons, (QStringList{locale.text("alert.openSettings"),
                                          locale.text("accounts.cancel")}));
    EXPECT_NE(alert.buttons.first(), "alert.openSettings");
    // In BothMissingOnlyMicrophoneOpen, answer 0 opens the microphone pane once, and the
    // accessibility pane stays at 0 even though accessibility is untrusted.
    EXPECT_EQ(permissions.microphoneSettingsOpened(), c.microphoneSettingsOpened);
    EXPECT_EQ(permissions.accessibilitySettingsOpened(), c.accessibilitySettingsOpened);

    // A refused start leaves no trace: the session stays idle, no recording is current or stored,
    // no injection target is kept, and nothing is logged by the session or the injector.
    EXPECT_EQ(session->state(), SessionState::idle);
    EXPECT_FALSE(session->currentRecording());
    EXPECT_TRUE(session->database().fetchAllRecordings(std::nullopt, true).isEmpty());
    EXPECT_FALSE(session->textInjector().targetApp()) << "no target is remembered";
    EXPECT_TRUE(freshLines().filter(QRegularExpression("SessionManager: |TextInjector: ")).isEmpty());
}

// The microphone alert takes precedence: with both permissions missing, only it is shown. An
// answer of -1 opens nothing, like Cancel.
INSTANTIATE_TEST_SUITE_P(
    Alerts, SessionManagerPermission,
    testing::Values(
        PermissionCase{"MicrophoneDeniedOpen", MicrophoneAuthorization::denied, true, 0,
                       "alert.micTitle", "alert.micMessage", 1, 0},
        PermissionCase{"MicrophoneRestrictedCancel", MicrophoneAuthorization::restricted, true, 1,
                       "alert.micTitle", "alert.micMessage", 0, 0},
        PermissionCase{"BothMissingOnlyMicrophoneOpen", MicrophoneAuthorization::denied, false, 0,
                       "alert.micTitle", "alert.micMessage", 1, 0},
        PermissionCase{"BothMissingCancel", MicrophoneAuthorization::denied, false, 1,
                       "alert.micTitle", "alert.micMessage", 0, 0},
        PermissionCase{"AccessibilityMissingOpen", MicrophoneAuthorization::authorized, false, 0,
                       "alert.accTitle", "alert.accMessage", 0, 1},
        PermissionCase{"AccessibilityMissingCancel", MicrophoneAuthorization::authorized, false, 1,
                       "alert.accTitle", "alert.accMessage", 0, 0},
        PermissionCase{"AccessibilityMissingClosed", MicrophoneAuthorization::authorized, false, -1,
                       "alert.accTitle", "alert.accMessage", 0, 0}),
    [](const testing::TestParamInfo<PermissionCase>& info) { return std::string(info.param.name); });

namespace {

class SessionManagerStartTest : public SessionFixture
{
};

}  // namespace

// The alert waits in its own event loop: presses of the hot key meanwhile,
// even once the permission has been granted, neither stack another alert nor
// start a recording beneath it.
TEST_F(SessionManagerStartTest, PressesWhileAnAlertIsOpenAreIgnored)
{
    // With the microphone denied, the first press raises the alert.
    permissions.authorization = MicrophoneAuthorization::denied;
    buildReady();
    // Runs while the fake alert is open, inside its event loop: a press, then the grant, then a
    // second press that no longer meets a missing permission.
    alerts.whileShown = [&] {
        hotkeys.press();
        spinFor(20);
        permissions.authorization = MicrophoneAuthorization::authorized;
        // The re-check makes the manager see the grant, so the second press is held back only by
        // the open alert.
        session->permissionManager().checkMicrophonePermission();
        hotkeys.press();
        spinFor(20);
    };
    freshLines();

    hotkeys.press();
    // A hot-key press is handled asynchronously, so the test waits for the alert; the spin then
    // lets any queued start run.
    ASSERT_TRUE(waitUntil([&] { return !alerts.shown.isEmpty(); }));
    spinFor(20);

    EXPECT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(session->state(), SessionState::idle);
    EXPECT_TRUE(session->database().fetchAllRecordings(std::nullopt, true).isEmpty());
    // One "ignored toggle" line for each of the two presses made inside the alert.
    EXPECT_EQ(freshLines().filter("ignored toggle").size(), 2);

    // Once it is answered, the next press starts as usual.
    alerts.whileShown = {};
    hotkeys.press();
    // The permission was granted inside the alert, so this press reaches recording.
    ASSERT_TRUE(waitForState(SessionState::recording));
    const QString id = session->currentRecording()->id;
    // Cancelling leaves the session idle; the recording's slices are then expected to settle at a
    // count of one.
    session->cancelRecording();
    EXPECT_TRUE(slicesSettle(id, 1));
}

namespace {

// A way to make the recorder fail at start, and the description the failure must carry in both the
// user message and the log line.
struct StartFailureCase
{
    const char* name;
    ToneCapture::Options microphone;
    QString description;
};

void PrintTo(const StartFailureCase& c, std::ostream* out) { *out << c.name; }

class SessionManagerStartFailure : public SessionFixture,
                                   public testing::WithParamInterface<StartFailureCase>
{
};

}  // namespace

TEST_P(SessionManagerStartFailure, StaysIdleWithTheErrorAndKeepsTheRow)
{
    const StartFailureCase c = GetParam();
    // The tone options are set before buildReady, so the recorder is built to fail.
    tone = c.microphone;
    buildReady();
    freshLines();

    session->toggleRecording();

    EXPECT_EQ(session->state(), SessionState::idle);
    // The user sees "Failed to start recording: " with a capital F, and the single SessionManager
    // log line is an ERROR with a lowercase "failed".
    EXPECT_EQ(session->errorMessage(), "Failed to start recording: " + c.description);
    EXPECT_EQ(freshLines().filter("SessionManager: "),
              QStringList{"ERROR SessionManager: failed to start recording: " + c.description});
    // The row is inserted before the recorder starts, so it remains with status recording, matches
    // the in-memory recording field for field, and has no slices.
    ASSERT_TRUE(session->currentRecording());
    const QString failedId = session->currentRecording()->id;
    const std::optional<Recording> stored = row(failedId);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, RecordingStatus::recording);
    EXPECT_EQ(describe(stored), describe(session->currentRecording()));
    EXPECT_TRUE(slices(failedId).isEmpty());

    // The next start replaces the recording; the message stays until that
    // dictation ends.
    tone = ToneCapture::Options{};
    session->toggleRecording();
    EXPECT_EQ(session->state(), SessionState::recording);
    ASSERT_TRUE(session->currentRecording());
    EXPECT_NE(session->currentRecording()->id, failedId);
    // A successful start does not clear the earlier message, and the old row keeps its recording
    // status.
    EXPECT_EQ(session->errorMessage(), "Failed to start recording: " + c.description);
    EXPECT_EQ(row(failedId)->status, RecordingStatus::recording);
}

// CaptureRefuses passes the capture's own error text through; a default AudioFormat makes the
// start fail with "No audio input device".
INSTANTIATE_TEST_SUITE_P(
    Recorder, SessionManagerStartFailure,
    testing::Values(
        StartFailureCase{"CaptureRefuses", {.startError = "Device or resource busy"},
                         "Device or resource busy"},
        StartFailureCase{"NoInputDevice", {.format = AudioFormat{}}, "No audio input device"}),
    [](const testing::TestParamInfo<StartFailureCase>& info) { return std::string(info.param.name); });

namespace {

// The value seeded under the device id preference before build (nullopt writes nothing), and
// whether build must generate a new id.
struct DeviceIdCase
{
    const char* name;
    std::optional<QString> stored;
    bool generated;
};

void PrintTo(const DeviceIdCase& c, std::ostream* out) { *out << c.name; }

class SessionManagerDeviceId : public SessionFixture,
                               public testing::WithParamInterface<DeviceIdCase>
{
};

}  // namespace

TEST_P(SessionManagerDeviceId, IsMadeOnceAndCarriedByEveryRecording)
{
    const DeviceIdCase c = GetParam();
    if (c.stored)
        prefs.setValue(PrefKey::deviceId, *c.stored);
    // build rather than buildReady: the device id is checked as startup leaves it.
    build();

    const QString id = session->deviceId();
    const QStringList lines = logLines();
    // Startup must end by logging this line with the id in use.
    const QString initialized = "INFO App: initialization complete, deviceId: " + id + ", userId: local";
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), initialized);
    if (c.generated) {
        // A generated id is a lowercase hexadecimal 8-4-4-4-12 UUID text, stored in the
        // preferences and logged just before the initialization line.
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                        .match(id).hasMatch()) << id.toStdString();
        EXPECT_EQ(prefs.text(PrefKey::deviceId), id);
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines[lines.size() - 2], "INFO DeviceId: generated new: " + id);
    } else {
        EXPECT_EQ(id, *c.stored);
    }
    // Exactly one DeviceId line when an id is generated, none when it is read; in the Empty case
    // an empty stored string is replaced like an absent one.
    EXPECT_EQ(lines.filter("DeviceId: ").size(), c.generated ? 1 : 0);
    EXPECT_EQ(session->deviceId(), id) << "kept in memory";

    // The start waits until the permission fake has recorded a trust check.
    ASSERT_TRUE(waitUntil([&] { return !permissions.trustChecks().isEmpty(); }));
    const QString recordingId = start();
    // The recording row stores the session's device id.
    EXPECT_EQ(row(recordingId)->deviceId, id);

    // A later launch names the same id and makes none.
    session.reset();
    build(freshPlatform());
    EXPECT_EQ(session->deviceId(), id);
    EXPECT_EQ(logLines().filter("DeviceId: "), QStringList());
    EXPECT_EQ(logLines().last(), initialized);
}

INSTANTIATE_TEST_SUITE_P(
    FirstUse, SessionManagerDeviceId,
    testing::Values(DeviceIdCase{"Absent", std::nullopt, true},
                    DeviceIdCase{"Empty", QString(), true},
                    DeviceIdCase{"Stored", QString("0f8fad5b-d9cb-469f-a165-70867728950e"), false}),
    [](const testing::TestParamInfo<DeviceIdCase>& info) { return std::string(info.param.name); });

namespace {

// A stored slice duration (an invalid QVariant writes nothing), the seconds the recorder must use,
// and whether a warning is expected.
struct SliceDurationCase
{
    const char* name;
    QVariant stored;   // invalid: absent
    double used;
    bool warned = false;   // a warning names the value and the default
};

void PrintTo(const SliceDurationCase& c, std::ostream* out) { *out << c.name; }

class SessionManagerSliceDuration : public SessionFixture,
                                    public testing::WithParamInterface<SliceDurationCase>
{
};

}  // namespace

// Read at every start; a value the settings screen does not offer (a
// hand-edited settings file) could overflow the slice timer and cut one
// slice, each a paid request, per pass of the event loop.
TEST_P(SessionManagerSliceDuration, IsCopiedIntoTheRecorderAtStart)
{
    const SliceDurationCase c = GetParam();
    buildReady();
    // The value is written after buildReady, so it is picked up only if it is read at start.
    if (c.stored.isValid())
        prefs.setValue(PrefKey::sliceDuration, c.stored);
    freshLines();

    const QString id = start();
    // 50 ms is far below any accepted duration of at least 15 s, so a slice cut during this spin
    // means the timer misfired.
    spinFor(50);

    EXPECT_EQ(session->audioRecorder().sliceDuration, c.used);
    EXPECT_TRUE(slices(id).isEmpty());
    const QStringList warnings = freshLines().filter(QRegularExpression("^WARN SessionManager: sliceDuration"));
    if (c.warned) {
        // The warning quotes the stored value as text and names the fallback of 30.
        EXPECT_EQ(warnings, QStringList{"WARN SessionManager: sliceDuration \"" + c.stored.toString()
                                        + "\" in the settings is not a whole number of seconds from 15 to 300, "
                                          "using the default 30"});
    } else {
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    }
    // Cancelling the recording ends the dictation that start() began.
    session->cancelRecording();
}

// Bounds 15 and 300 are kept; 14, 301, zero, negatives and text fall back to 30. 536870912 s is
// about 5.4e11 ms, well beyond a 32-bit millisecond interval.
INSTANTIATE_TEST_SUITE_P(
    Settings, SessionManagerSliceDuration,
    testing::Values(SliceDurationCase{"Absent", QVariant(), 30},
                    SliceDurationCase{"Stored", 45, 45},
                    SliceDurationCase{"Shortest", 15, 15},
                    SliceDurationCase{"Longest", 300, 300},
                    SliceDurationCase{"Zero", 0, 30, true},
                    SliceDurationCase{"Negative", -15, 30, true},
                    SliceDurationCase{"BelowTheRange", 14, 30, true},
                    SliceDurationCase{"AboveTheRange", 301, 30, true},
                    SliceDurationCase{"OverflowingTheTimer", 536870912, 30, true},
                    SliceDurationCase{"NotANumber", "thirty", 30, true}),
    [](const testing::TestParamInfo<SliceDurationCase>& info) { return std::string(info.param.name); });
