// Which changes of the recordings and glossary screens ask the sync engine
// for a push of the current account: deleting a recording, clearing all, and
// adding, editing or deleting a term each ask for one; a retry or a
// regeneration of a stored recording asks for none (its rows go with the next
// push or sync).
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <vector>

#include "ViewFixture.h"
#include "store/RecordId.h"
#include "support/FakeBackend.h"
#include "support/RunTask.h"
#include "support/ScriptedWebAuthSession.h"
#include "support/TestClock.h"
#include "sync/BackendClient.h"
#include "sync/SyncManager.h"
#include "ui/GlossaryView.h"
#include "ui/RecordingListModel.h"
#include "ui/RecordingListView.h"

using namespace std::chrono_literals;

namespace {

class ScreenPushTest;

// A change a screen makes, and how many pushes it asks for.
struct PushCase
{
    const char* name;
    std::function<void(ScreenPushTest&)> act;
    int pushes;
};

void PrintTo(const PushCase& c, std::ostream* out) { *out << c.name; }

// Alice signed in on the fake backend and current, with a failed and a
// completed recording and two terms, both screens shown. The sync engine
// starts a push as soon as it is asked for one.
class ScreenPushTest : public ViewFixture, public testing::WithParamInterface<PushCase>
{
protected:
    void SetUp() override
    {
        // The engine stamps its checkpoints with the real clock.
        clock.set(QDateTime::currentDateTimeUtc());
        SessionPlatform platform = scriptedPlatform();
        platform.backendClient = [this] {
            return std::make_unique<BackendClient>(prefs, http,
                                                   BackendConfig(backend.url(), FakeBackend::kPublishableKey),
                                                   clock.wallClock());
        };
        platform.syncTiming.pushDebounce = 0ms;
        platform.syncTiming.periodicInterval = 1h;
        build(std::move(platform));
        // The start-up recovery has run once the permission step has.
        ASSERT_TRUE(waitUntil([&] { return !permissions.trustChecks().isEmpty(); }));

        backend.setSignInUser(alice.id);
        ScriptedWebAuthSession browser;
        const auto signedIn = runTask(session->backendClient().signInWithOAuth(browser), 10'000);
        ASSERT_TRUE(signedIn && signedIn->ok());
        aliceId = alice.id.toUpper();
        prefs.setValue(PrefKey::currentUserId, aliceId);

        failed = storeRecording(RecordingStatus::failed, SliceStatus::failed, 1);
        completed = storeRecording(RecordingStatus::completed, SliceStatus::completed, 0);
        int minutesAgo = 2;
        for (const char* term : {"Kubernetes", "gRPC"}) {
            const QDateTime created = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo--);
            session->database().insertGlossaryItem({newRecordId(), aliceId, term, std::nullopt, created, created});
        }

        recordings = std::make_unique<RecordingListView>(*session);
        glossary = std::make_unique<GlossaryView>(*session);
        for (QWidget* screen : {static_cast<QWidget*>(recordings.get()), static_cast<QWidget*>(glossary.get())}) {
            screen->resize(480, 480);
            screen->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(screen));
        }
        ASSERT_EQ(pushesStarted(), 0);
    }

public:
    static std::vector<PushCase> cases()
    {
        return {
            PushCase{"DeletingARecording",
                     [](ScreenPushTest& t) {
                         t.focusRecording(t.completed);
                         QTest::keyClick(&t.recordingList(), Qt::Key_Delete);
                         EXPECT_FALSE(t.session->database().fetchRecording(t.completed));
                     },
                     1},
            PushCase{"ClearingAll",
                     [](ScreenPushTest& t) {
                         click(*t.recordings, "clearAllButton");
                         auto* confirm = t.recordings->findChild<QMessageBox*>("clearAllConfirm");
                         ASSERT_NE(confirm, nullptr);
                         QTest::mouseClick(confirm->findChild<QAbstractButton*>("clearAllConfirmButton"),
                                           Qt::LeftButton);
                         EXPECT_TRUE(t.session->database().fetchAllRecordings(t.aliceId, false).isEmpty());
                     },
                     1},
            PushCase{"AddingATerm",
                     [](ScreenPushTest& t) {
                         auto* field = t.glossary->findChild<QLineEdit*>("glossaryAddField");
                         QTest::keyClicks(field, "Talvex");
                         QTest::keyClick(field, Qt::Key_Return);
                         EXPECT_EQ(t.session->database().fetchAllGlossaryItems(t.aliceId, false).size(), 3);
                     },
                     1},
            PushCase{"EditingATerm",
                     [](ScreenPushTest& t) {
                         t.focusFirstTerm();
                         QTest::keyClick(&t.glossaryList(), Qt::Key_F2);
                         auto* field = t.glossary->findChild<QLineEdit*>("glossaryEditField");
                         ASSERT_NE(field, nullptr);
                         field->selectAll();
                         QTest::keyClick(field, Qt::Key_Backspace);
                         QTest::keyClicks(field, "Kubernetes v2");
                         QTest::keyClick(field, Qt::Key_Return);
                         EXPECT_EQ(t.session->database().fetchAllGlossaryItems(t.aliceId, false).first().content,
                                   "Kubernetes v2");
                     },
                     1},
            PushCase{"DeletingATerm",
                     [](ScreenPushTest& t) {
                         t.focusFirstTerm();
                         QTest::keyClick(&t.glossaryList(), Qt::Key_Delete);
                         EXPECT_EQ(t.session->database().fetchAllGlossaryItems(t.aliceId, false).size(), 1);
                     },
                     1},
            PushCase{"RetryingAFailedRecording",
                     [](ScreenPushTest& t) {
                         t.retryFromMenu(t.failed, "rowMenuRetry");
                         EXPECT_EQ(t.session->database().fetchRecording(t.failed)->status, RecordingStatus::completed);
                     },
                     0},
            PushCase{"RegeneratingACompletedRecording",
                     [](ScreenPushTest& t) {
                         t.retryFromMenu(t.completed, "rowMenuRegenerate");
                         EXPECT_EQ(t.session->database().fetchRecording(t.completed)->rawText, "words 1");
                     },
                     0},
        };
    }

protected:
    // A recording of alice's with one slice and its audio file.
    QString storeRecording(RecordingStatus status, SliceStatus sliceStatus, int minutesAgo)
    {
        Recording r;
        r.id = newRecordId();
        r.userId = aliceId;
        r.createdAt = r.updatedAt = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
        r.duration = 4;
        r.status = status;
        r.sliceCount = 1;
        r.deviceId = session->deviceId();
        if (status == RecordingStatus::completed) {
            r.rawText = "raw words";
            r.cleanedText = "Cleaned words.";
        } else {
            r.error = "1 slice(s) failed";
        }
        EXPECT_TRUE(session->database().insertRecording(r));
        Slice slice;
        slice.id = newRecordId();
        slice.userId = aliceId;
        slice.recordingId = r.id;
        slice.sliceIndex = 1;
        slice.filename = RecordingFileManager::generateSliceFilename(r.id, 1, r.createdAt);
        slice.status = sliceStatus;
        if (sliceStatus == SliceStatus::completed)
            slice.rawText = "raw words";
        slice.updatedAt = r.updatedAt;
        EXPECT_TRUE(session->database().insertSlice(slice));
        QFile file(session->fileManager().recordingsDirectory() + "/" + slice.filename);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("audio");
        return r.id;
    }

    // Pushes of alice's rows started so far.
    int pushesStarted() { return int(logLines().filter("SyncManager: pushing dirty data for " + aliceId).size()); }
    int pushesCompleted() { return int(logLines().filter("SyncManager: push completed").size()); }

    // Lets every push asked for so far start: each waits on a zero-length
    // precise timer first, and such timers fire in the order they started.
    static void letAskedPushesStart()
    {
        QTimer marker;
        marker.setTimerType(Qt::PreciseTimer);
        marker.setSingleShot(true);
        bool fired = false;
        QObject::connect(&marker, &QTimer::timeout, [&] { fired = true; });
        marker.start(0);
        ASSERT_TRUE(waitUntil([&] { return fired; }));
    }

    QListView& recordingList() const { return *recordings->findChild<QListView*>("recordingList"); }
    QListView& glossaryList() const { return *glossary->findChild<QListView*>("glossaryList"); }

    // Makes the recording's row current in the list, with the keyboard focus.
    void focusRecording(const QString& id)
    {
        const int row = qobject_cast<RecordingListModel*>(recordingList().model())->rowOf(id);
        ASSERT_GE(row, 0);
        recordingList().setFocus();
        recordingList().setCurrentIndex(recordingList().model()->index(row, 0));
    }

    // Runs an entry of the recording's row menu, and waits for the retry it
    // starts to end.
    void retryFromMenu(const QString& id, const char* entry)
    {
        focusRecording(id);
        QTest::keyClick(&recordingList(), Qt::Key_Menu);
        auto* menu = recordings->findChild<QMenu*>("rowMenu");
        ASSERT_NE(menu, nullptr);
        auto* action = menu->findChild<QAction*>(entry);
        ASSERT_NE(action, nullptr) << entry;
        action->trigger();
        menu->close();
        ASSERT_TRUE(session->orchestrator().isRetrying(id));
        ASSERT_TRUE(waitUntil([&] { return !session->orchestrator().isRetrying(id); }));
    }

    // Makes the first term's row current in its list, with the keyboard focus.
    void focusFirstTerm()
    {
        glossaryList().setFocus();
        glossaryList().setCurrentIndex(glossaryList().model()->index(0, 0));
    }

    TestClock clock;
    FakeBackend backend{clock};
    FakeBackend::User alice = backend.addUser("alice@example.com");
    QString aliceId;
    QString failed;
    QString completed;
    std::unique_ptr<RecordingListView> recordings;
    std::unique_ptr<GlossaryView> glossary;
};

}  // namespace

TEST_P(ScreenPushTest, AsksForAPushForEachChangeButNoneForARetry)
{
    const PushCase& c = GetParam();
    c.act(*this);
    if (c.pushes > 0) {
        ASSERT_TRUE(waitUntil([&] { return pushesStarted() == c.pushes && pushesCompleted() == c.pushes; }));
    }
    letAskedPushesStart();
    EXPECT_EQ(pushesStarted(), c.pushes);
}

INSTANTIATE_TEST_SUITE_P(Changes, ScreenPushTest, testing::ValuesIn(ScreenPushTest::cases()),
                         [](const testing::TestParamInfo<PushCase>& info) { return std::string(info.param.name); });
