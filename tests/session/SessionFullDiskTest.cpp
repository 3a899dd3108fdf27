// A dictation on a disk that fills up while the user speaks: the store and
// the slice files are refused from then on.
#include <QDir>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "SessionFixture.h"
#include "support/DecodedAudio.h"
#include "support/RunTask.h"
#include "support/SmallFileSystem.h"

using namespace sessiontest;

namespace {

class SessionFullDiskTest : public SessionFixture
{
protected:
    void SetUp() override
    {
        if (!disk.mounted())
            GTEST_SKIP() << "needs a small file system: " << disk.error().toStdString();
    }

    ~SessionFullDiskTest() override
    {
        session.reset();   // before its folder goes
        disk.unmount();
    }

    QString recordingsDir() const { return home.talvexDataDir() + "/recordings"; }

    // The audio of `index` in the recording's slice file, as a reader gets it.
    double secondsInFile(const QString& id, int index) const
    {
        const QStringList names = QDir(recordingsDir())
            .entryList({QString("*_%1_%2.m4a").arg(id).arg(index, 3, 10, QChar('0'))}, QDir::Files);
        return names.size() == 1 ? DecodedAudio::decode(recordingsDir() + "/" + names.first()).seconds() : -1.0;
    }

    SmallFileSystem disk{home.talvexDataDir(), 2 * 1024 * 1024};
};

}  // namespace

// The disk fills while slice 2 is being written: the first buffer its file
// refuses stops the dictation. Recording on would only capture audio that
// goes nowhere, and the user would learn of it at the stop.
TEST_F(SessionFullDiskTest, TheFirstRefusedWriteStopsTheDictationAndTheAudioIsFoundAgainAfterARestart)
{
    buildReady();
    const QString id = start();
    // Slice 1 is stored (sealed by a pause); slice 2 has audio in its file
    // when the disk fills.
    ASSERT_TRUE(waitUntil([&] { return secondsInFile(id, 1) >= 0.4; }, 8000));
    session->pauseRecording();
    session->resumeRecording();
    ASSERT_TRUE(waitUntil([&] { return secondsInFile(id, 2) >= 0.4; }, 8000));
    // And its text stored, before the disk fills.
    ASSERT_TRUE(waitUntil([&] {
        const QList<Slice> stored = slices(id);
        return !stored.isEmpty() && stored.first().status == SliceStatus::completed;
    }));
    std::optional<QString> shownAtTheStop;
    QObject::connect(session.get(), &SessionManager::stateChanged, [&] {
        if (session->state() == SessionState::processing)
            shownAtTheStop = session->errorMessage();
    });
    freshLines();
    ASSERT_TRUE(disk.fill());
    // No stop of the test's own.
    ASSERT_TRUE(waitForState(SessionState::idle));

    const QStringList lines = freshLines();
    static const QRegularExpression refusal(
        "^WARN SessionManager: the audio could not be written, stopping the recording: "
        "(Slice file .+: writing audio failed \\(No space left on device\\))$");
    const qsizetype at = lines.indexOf(refusal);
    ASSERT_GE(at, 0) << lines.join('\n').toStdString();
    const QString reason = refusal.match(lines[at]).captured(1);
    // The refusal stops the recording itself, at once: nothing of the slice
    // timer (30 s) comes between the full disk and the stop.
    EXPECT_EQ(lines.value(at + 1), "INFO SessionManager: state \u2192 processing");
    EXPECT_TRUE(lines.mid(0, at).filter(QRegularExpression("slice ready|cannot open")).isEmpty())
        << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter("INFO AudioRecorder: slice ready (stop), slice_002 sealed, ").size(), 1);

    const QString audioFailure = "The audio could not be written: " + reason;
    EXPECT_EQ(shownAtTheStop, audioFailure) << "in view from the stop on";
    EXPECT_EQ(session->errorMessage(), "1 of 2 slice(s) were not saved. " + audioFailure
                                           + ". Could not save to the database: database or disk is full");
    EXPECT_EQ(field->value, QString()) << "no part of the dictation is inserted";
    EXPECT_EQ(keys.pastes(), 0);
    EXPECT_TRUE(requestsTo(kChat).isEmpty());
    const double kept = secondsInFile(id, 2);
    EXPECT_GE(kept, 0.4);

    // Space again, and a new start: the refused slice is found from its file.
    session.reset();
    disk.removeBallast();
    build(freshPlatform());
    ASSERT_TRUE(waitUntil([&] { return row(id) && row(id)->status == RecordingStatus::recorded; }));
    const QList<Slice> found = slices(id);
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].status, SliceStatus::completed);
    EXPECT_EQ(found[1].sliceIndex, 2);
    EXPECT_EQ(found[1].status, SliceStatus::pending);
    EXPECT_NEAR(found[1].duration.value_or(0), kept, 0.1);
    EXPECT_EQ(row(id)->sliceCount, 2);

    // And a retry makes the whole dictation of it.
    const auto retried = runTask(session->orchestrator().retry(id, RetryMode::retryFailed));
    ASSERT_TRUE(retried && *retried) << "the retry did not end";
    EXPECT_EQ((*retried)->status, RecordingStatus::completed);
    EXPECT_EQ((*retried)->rawText, "words 1 words 2");
}
