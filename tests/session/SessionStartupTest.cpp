// The controller's start-up: the order of its log lines, local mode, the hot
// key, and the delayed panel and permission steps.
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include "SessionFixture.h"
#include "store/RecordId.h"

using namespace sessiontest;

namespace {

// An account user id other than "local", stored as current so start-up has to switch back to local
// mode.
const QString kAccountId = "9F1C2B1E-6D4A-4C8B-9E2F-3A5B7C9D1E0F";

class SessionStartupTest : public SessionFixture
{
protected:
    // A recording an earlier run left unfinished.
    static Recording addInterrupted(DatabaseManager& db, RecordingStatus status)
    {
        Recording r;
        r.id = newRecordId();
        r.userId = "local";
        // Both recordings get no slices, so recovery is expected to mark each of them failed.
        r.createdAt = r.updatedAt = QDateTime::currentDateTimeUtc().addDays(-1);
        r.status = status;
        db.insertRecording(r);
        return r;
    }
};

}  // namespace

TEST_F(SessionStartupTest, LogsInTheOrderOfItsStepsAndRecoversAfterwards)
{
    // Sync is left unset, so this stored account forces local mode during construction.
    prefs.setValue(PrefKey::currentUserId, kAccountId);
    QString first;
    QString second;
    prepareStore([&](DatabaseManager& db, RecordingFileManager&) {
        first = addInterrupted(db, RecordingStatus::recording).id;
        second = addInterrupted(db, RecordingStatus::paused).id;
    });

    // build, not buildReady: the event loop has not run yet, so only the constructor's lines are
    // logged.
    build();
    // Nothing has run on the event loop yet: these are the constructor's lines.
    const QStringList constructed = logLines();
    const QString id = session->deviceId();

    const QString initialized = "INFO App: initialization complete, deviceId: " + id + ", userId: local";
    ASSERT_FALSE(constructed.isEmpty());
    EXPECT_EQ(constructed.last(), initialized);
    const QStringList steps{"INFO HotkeyManager: registered hotkey '\u2318 \u21e7 E'",
                            "INFO SessionManager: found 2 interrupted recording(s)",
                            "INFO SessionManager: sync disabled, forcing local mode",
                            "INFO DeviceId: generated new: " + id, initialized};
    // indexOf returns -1 for a missing step, which the next check catches before the order is
    // judged.
    QList<qsizetype> at;
    for (const QString& step : steps)
        at << constructed.indexOf(step);
    EXPECT_FALSE(at.contains(-1)) << constructed.join('\n').toStdString();
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << constructed.join('\n').toStdString();
    // The device id line must come right before the initialization line, with nothing logged
    // between them.
    EXPECT_EQ(at.last() - at[at.size() - 2], 1) << "the device id is made by the last line";
    EXPECT_TRUE(constructed.filter("Consistency: ").isEmpty()) << "the recovery runs afterwards";

    // Recovery runs on the event loop, so the test waits for its two lines rather than reading
    // them at once.
    ASSERT_TRUE(waitUntil([&] { return logLines().filter("Consistency: ").size() == 2; }));
    const QStringList all = logLines();
    // In the store's order, which is not the order of insertion.
    QStringList recovered = all.mid(all.indexOf(initialized) + 1).filter("Consistency: ");
    QStringList expected{"INFO Consistency: recording " + first + " status corrected: recording \u2192 failed",
                         "INFO Consistency: recording " + second + " status corrected: paused \u2192 failed"};
    recovered.sort();
    expected.sort();
    EXPECT_EQ(recovered, expected);
    EXPECT_EQ(all.filter("App: initialization complete").size(), 1);
}

// With no interrupted rows, no summary line is logged at all, not even a count of zero. The
// permission check is awaited to show the delayed steps have run.
TEST_F(SessionStartupTest, WithoutInterruptedRecordingsThereIsNothingToReport)
{
    build();
    EXPECT_TRUE(logLines().filter("interrupted").isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !permissions.trustChecks().isEmpty(); }));
    EXPECT_TRUE(logLines().filter("Consistency: ").isEmpty());
}

namespace {

// Stored preferences for one case: the current user, the sync flag (each may be absent), and
// whether local mode must be forced.
struct LocalModeCase
{
    const char* name;
    std::optional<QString> currentUserId;
    std::optional<bool> enableSync;
    bool forced;
};

// Shows the case name in Google Test failure output.
void PrintTo(const LocalModeCase& c, std::ostream* out) { *out << c.name; }

class SessionStartupLocalMode : public SessionStartupTest,
                                public testing::WithParamInterface<LocalModeCase>
{
};

}  // namespace

// With account sync off, an account left current goes back to local data
// (sync on: SessionAccountStartupTest).
TEST_P(SessionStartupLocalMode, MakesLocalCurrent)
{
    const LocalModeCase c = GetParam();
    if (c.currentUserId)
        prefs.setValue(PrefKey::currentUserId, *c.currentUserId);
    if (c.enableSync)
        prefs.setValue(PrefKey::enableSync, *c.enableSync);

    build();

    const QStringList lines = logLines();
    // Forcing is logged only when an account was current and sync was not on. A missing sync flag
    // counts as off.
    EXPECT_EQ(lines.filter("SessionManager: sync disabled, forcing local mode").size(), c.forced ? 1 : 0);
    EXPECT_EQ(prefs.currentUserId(), "local");
    // The constructor's last line reports the user it settled on.
    EXPECT_TRUE(lines.last().endsWith(", userId: local")) << lines.last().toStdString();
    if (c.enableSync) {
        EXPECT_EQ(prefs.enableSync(), *c.enableSync) << "the flag itself is left alone";
    }

    ASSERT_TRUE(waitUntil([&] { return !permissions.trustChecks().isEmpty(); }));
    // A recording started after the switch belongs to the local user.
    const QString id = start();
    EXPECT_EQ(row(id)->userId, "local");
}

INSTANTIATE_TEST_SUITE_P(
    Sync, SessionStartupLocalMode,
    testing::Values(LocalModeCase{"AccountWithSyncOff", kAccountId, false, true},
                    LocalModeCase{"AccountWithoutSyncFlag", kAccountId, std::nullopt, true},
                    LocalModeCase{"LocalAlready", QString("local"), true, false},
                    LocalModeCase{"NothingStored", std::nullopt, std::nullopt, false}),
    [](const testing::TestParamInfo<LocalModeCase>& info) { return std::string(info.param.name); });

TEST_F(SessionStartupTest, RegistersTheStoredShortcutWhosePressesToggle)
{
    prefs.setValue(PrefKey::shortcut, "\u2303 \u2325 R");
    buildReady();

    ASSERT_TRUE(hotkeys.registered());
    // The stored shortcut text is turned into a key code with control and option as modifiers.
    EXPECT_EQ(*hotkeys.registered(),
              (FakeHotkeyBackend::Combination{15, HotkeyModifier::control | HotkeyModifier::option}));
    EXPECT_EQ(session->shortcut(), "\u2303 \u2325 R");

    hotkeys.press();
    // The press is handled later, so the state is unchanged right after it.
    EXPECT_EQ(session->state(), SessionState::idle) << "a press runs in a task of its own";
    ASSERT_TRUE(waitForState(SessionState::recording));
    // A short wait gives the recording time to run before the second press stops it.
    spinFor(50);
    hotkeys.press();
    ASSERT_TRUE(waitUntil([&] { return session->state() != SessionState::recording; }));
    EXPECT_TRUE(waitForState(SessionState::idle));
    // Stopping leads back to idle with the fake service's result written to the field once.
    EXPECT_EQ(field->writes, QStringList{"Polished text."});
}

// A start that leaves no hot key says so where the user looks: the
// controller's error, not the log alone. A warning about a system shortcut
// still leaves a working hot key, and so is no error.
TEST_F(SessionStartupTest, AHotkeyThatCannotBeRegisteredIsTheVisibleErrorFromTheStart)
{
    const struct {
        const char* name;
        QString shortcut;
        bool refusedByTheDesktop;
        std::optional<QString> error;
    } cases[] = {
        {"held by another program", "\u2318 \u21e7 E", true,
         "Failed to register hotkey '\u2318 \u21e7 E'. It may be in use by another application."},
        {"unreadable text", "Hyper+Banana", false,
         "Failed to register hotkey 'Hyper+Banana'. A shortcut needs at least one modifier key "
         "(\u2303, \u2325, \u21e7 or \u2318)."},
        {"would take a typed character", "\u21e7 1", false,
         "Failed to register hotkey '\u21e7 1'. A key that types a character needs \u2303, \u2325 or "
         "\u2318 as well as \u21e7."},
        {"a known system shortcut", "\u2318 Space", false, std::nullopt},
        {"a free combination", "\u2303 \u2325 R", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prefs.setValue(PrefKey::shortcut, c.shortcut);
        // Each case gets a new backend. The reference is taken before the pointer is moved into
        // the platform, so grabs stays usable.
        auto hotkeys = std::make_unique<FakeHotkeyBackend>();
        const FakeHotkeyBackend& grabs = *hotkeys;
        if (c.refusedByTheDesktop)
            hotkeys->refuseWith({HotkeyStatus::badAccess, "another X client has grabbed this key combination"});
        SessionPlatform platform = freshPlatform();
        platform.hotkeys = std::move(hotkeys);
        build(std::move(platform));

        EXPECT_EQ(session->errorMessage(), c.error);
        // The key is registered exactly when no error is shown. The system-shortcut case registers
        // and shows none.
        EXPECT_EQ(grabs.isRegistered(), !c.error.has_value());
        // The session is destroyed before the next case, so each case builds from scratch.
        session.reset();
    }
}

// The panel step is announced to the panel's owner at its delay, before the
// permission step, which was scheduled first.
TEST_F(SessionStartupTest, PanelStepIsDueAtItsDelayAndBeforeThePermissionStep)
{
    startupTiming.panelStep = 100ms;
    startupTiming.permissionStep = 200ms;
    QElapsedTimer clock;
    clock.start();
    build();
    std::optional<qint64> panelStepAt;
    // Connecting after build() is in time, because both steps wait on timers that need the event
    // loop.
    QObject::connect(session.get(), &SessionManager::panelStepDue, [&] {
        EXPECT_FALSE(panelStepAt.has_value()) << "announced once";
        panelStepAt = clock.elapsed();
    });
    std::optional<qint64> permissionsReadAt;
    bool panelStepBeforePermissions = false;
    // The first accessibility change marks the moment the permission step read the permissions.
    QObject::connect(&session->permissionManager(), &PermissionManager::accessibilityGrantedChanged,
                     [&] {
                         if (permissionsReadAt)
                             return;
                         permissionsReadAt = clock.elapsed();
                         panelStepBeforePermissions = panelStepAt.has_value();
                     });

    // Permissions are not read during construction; that waits for the delayed step.
    EXPECT_TRUE(permissions.trustChecks().isEmpty());

    // Seen no earlier than it came: a step that ran early shows below its delay.
    ASSERT_TRUE(waitUntil([&] { return panelStepAt.has_value(); }));
    EXPECT_GE(*panelStepAt, 100);

    ASSERT_TRUE(waitUntil([&] { return permissionsReadAt.has_value(); }));
    EXPECT_GE(*permissionsReadAt, 200);
    EXPECT_TRUE(panelStepBeforePermissions);
    EXPECT_TRUE(session->permissionManager().microphoneGranted());
    EXPECT_TRUE(session->permissionManager().accessibilityGranted());
    // The trust checks must all have run without asking the user.
    EXPECT_FALSE(permissions.trustChecks().contains(true)) << "checked without a prompt";
}

// Without overrides, the panel step waits 300 ms, the permission step 500 ms, and the clock
// returns the current local time.
TEST(SessionStartupTiming, WaitsThreeTenthsForThePanelAndHalfASecondForPermissions)
{
    const StartupTiming timing;
    EXPECT_EQ(timing.panelStep, 300ms);
    EXPECT_EQ(timing.permissionStep, 500ms);
    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime now = timing.clock();
    EXPECT_GE(now, before);
    EXPECT_LE(now, QDateTime::currentDateTime());
}
