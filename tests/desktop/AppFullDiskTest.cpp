// The real program on a disk that fills up during a dictation: a small file
// system filled to its last byte while a slice is being written. The logs
// folder is never on it, so that the test can still read what the program
// says.
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstdio>
#include <gtest/gtest.h>

#include "desktop/AppHarness.h"
#include "desktop/PasteTargetProcess.h"
#include "platform/Preferences.h"
#include "store/DatabaseManager.h"
#include "support/DecodedAudio.h"
#include "support/EventLoop.h"
#include "support/HttpFake.h"
#include "support/QStringPrinter.h"
#include "support/RisingTone.h"
#include "support/SmallFileSystem.h"

namespace {

const QString kStopLine = "SessionManager: the audio could not be written, stopping the recording: ";

QString dataDirectory(const AppHarness& app)
{
    return QFileInfo(app.recordingsDirectory()).path();
}

// Answers recognition with "words <n>" and polishing with "Polished.".
void answerAsTheServices(HttpFake& openAI, int& transcriptions)
{
    openAI.setResponder([&transcriptions](const HttpFake::Request& request) {
        if (request.path == "/v1/chat/completions")
            return HttpFake::Answer::json(
                200, R"({"choices":[{"message":{"role":"assistant","content":"Polished."}}]})");
        return HttpFake::Answer::text(200, "words " + QByteArray::number(++transcriptions) + "\n");
    });
}

// Waits until the slice file the program is writing for `slice` holds
// `seconds` of audio, as a reader gets it.
bool waitForAudioInSlice(const AppHarness& app, int slice, double seconds)
{
    const QRegularExpression writing(QString::asprintf("AudioRecorder: writing slice_%03d \u2192 (\\S+)$", slice));
    return waitUntil([&] {
        const QString name = writing.match(app.logLines().filter(writing).value(0)).captured(1);
        return !name.isEmpty()
            && DecodedAudio::decode(app.recordingsDirectory() + "/" + name).seconds() >= seconds;
    }, 15000);
}

// Nothing of the dictation reached the user's field, by either way in.
void expectNothingInserted(const QStringList& lines, const PasteTargetProcess& target)
{
    EXPECT_TRUE(lines.filter("TextInjector: injected").isEmpty()) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.filter("TextInjector: AX inject verified").isEmpty());
    spinFor(300);
    EXPECT_EQ(target.text(), QString());
}

// The id of the recording the program started first in `lines`.
QString firstRecordingId(const QStringList& lines)
{
    static const QRegularExpression started("AudioRecorder: start, recording: (\\S+)");
    return started.match(lines.filter(started).value(0)).captured(1);
}

}  // namespace

TEST(AppFullDisk, TheDictationStopsAtTheFirstRefusedWriteAndItsAudioIsKept)
{
    AppHarness app;
    ASSERT_TRUE(app.setUpError().isEmpty()) << app.setUpError().toStdString();
    SmallFileSystem data(dataDirectory(app), 2 * 1024 * 1024);
    if (!data.mounted())
        GTEST_SKIP() << "needs a small file system: " << data.error().toStdString();
    SmallFileSystem logs(dataDirectory(app) + "/logs", 4 * 1024 * 1024);
    ASSERT_TRUE(logs.mounted()) << logs.error().toStdString();

    HttpFake openAI;
    int transcriptions = 0;
    answerAsTheServices(openAI, transcriptions);
    app.useOpenAI(openAI.url());
    app.setSetting(PrefKey::sliceDuration, 15);
    app.feedMicrophone(RisingTone::pcm);
    ASSERT_EQ(app.launch(), QString());
    PasteTargetProcess target;
    ASSERT_TRUE(target.start());

    app.pressHotkey();
    // Slice 1 is stored and transcribed; slice 2 has half a second of audio in its file.
    ASSERT_TRUE(app.waitForLog("AudioRecorder: writing slice_002", 30000)) << app.logLines().join('\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return transcriptions == 1; }, 10000));
    ASSERT_TRUE(waitForAudioInSlice(app, 2, 0.5)) << app.logLines().join('\n').toStdString();
    ASSERT_TRUE(data.fill());
    QElapsedTimer sinceFull;
    sinceFull.start();

    // The stop comes from the refused write itself, not from the next slice
    // timer or the user: a 15 s slice would otherwise run on for seconds.
    ASSERT_TRUE(waitUntil([&] { return !app.logLines().filter(kStopLine).isEmpty(); }, 5000))
        << app.logLines().join('\n').toStdString();
    const qint64 stoppedAfterMs = sinceFull.elapsed();
    std::printf("[ AppFullDisk ] the stop line came %lld ms after the disk was full "
                "(an upper bound for the time from the first refused write)\n",
                static_cast<long long>(stoppedAfterMs));
    RecordProperty("stopAfterFullMs", std::to_string(stoppedAfterMs));
    ASSERT_TRUE(app.waitForLog("SessionManager: state processing \u2192 idle (failed)", 20000))
        << app.logLines().join('\n').toStdString();

    const QStringList lines = app.logLines();
    const auto stopAt = lines.indexOf(QRegularExpression("^WARN " + QRegularExpression::escape(kStopLine) + ".+"));
    ASSERT_GE(stopAt, 0) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.value(stopAt + 1), "INFO SessionManager: state \u2192 processing");
    EXPECT_TRUE(lines.filter("AudioRecorder: writing slice_003").isEmpty()) << lines.join('\n').toStdString();
    expectNothingInserted(lines, target);
    const QString id = firstRecordingId(lines);
    ASSERT_FALSE(id.isEmpty());
    app.quit();

    // Space again and a new start: the audio that reached files is found
    // through the recording's slice rows, ready for a retry.
    data.removeBallast();
    ASSERT_EQ(app.launch(), QString());
    app.quit();
    const auto db = app.openDatabase();
    ASSERT_TRUE(db);
    const auto recording = db->fetchRecording(id);
    ASSERT_TRUE(recording);
    EXPECT_EQ(recording->status, RecordingStatus::recorded);
    const QList<Slice> slices = db->fetchSlices(id, false);
    ASSERT_EQ(slices.size(), 2);
    EXPECT_EQ(slices[0].status, SliceStatus::completed);
    EXPECT_EQ(slices[1].sliceIndex, 2);
    EXPECT_EQ(slices[1].status, SliceStatus::pending);
    const DecodedAudio second = DecodedAudio::decode(app.recordingsDirectory() + "/" + slices[1].filename);
    EXPECT_TRUE(second.error.isEmpty()) << second.error.toStdString();
    EXPECT_GE(second.seconds(), 0.5) << "slice 2's audio up to the full disk is kept";
}

// The disk fills just before the user stops: the last buffers the stop
// flushes, and the finishing of the last slice's file, are refused. Only the
// slice files' disk is full, so that nothing but the lost audio can fail the
// dictation: its text lacks the end of what was said and must not be
// inserted.
TEST(AppFullDisk, ADiskFullAtTheStopFailsTheDictationAndInsertsNothing)
{
    AppHarness app;
    ASSERT_TRUE(app.setUpError().isEmpty()) << app.setUpError().toStdString();
    SmallFileSystem recordings(app.recordingsDirectory(), 2 * 1024 * 1024);
    if (!recordings.mounted())
        GTEST_SKIP() << "needs a small file system: " << recordings.error().toStdString();

    HttpFake openAI;
    int transcriptions = 0;
    answerAsTheServices(openAI, transcriptions);
    app.useOpenAI(openAI.url());
    app.feedMicrophone(RisingTone::pcm);
    ASSERT_EQ(app.launch(), QString());
    PasteTargetProcess target;
    ASSERT_TRUE(target.start());

    app.pressHotkey();
    ASSERT_TRUE(waitForAudioInSlice(app, 1, 0.5)) << app.logLines().join('\n').toStdString();
    ASSERT_TRUE(recordings.fill());
    app.pressHotkey();
    ASSERT_TRUE(app.waitForLog("SessionManager: state processing \u2192 idle (failed)", 20000))
        << app.logLines().join('\n').toStdString();

    const QStringList lines = app.logLines();
    const QStringList told = lines.filter("SessionManager: the audio could not be written");
    ASSERT_EQ(told.size(), 1) << lines.join('\n').toStdString();
    // Usually the stop comes first; a buffer refused in the moment before it
    // stops the dictation itself, which must end the same way.
    std::printf("[ AppFullDisk ] the loss was told %s\n",
                told.first().contains(kStopLine) ? "before the stop" : "at the stop");
    EXPECT_EQ(transcriptions, 1) << "what reached the file is transcribed and kept";
    expectNothingInserted(lines, target);
    const QString id = firstRecordingId(lines);
    ASSERT_FALSE(id.isEmpty());
    app.quit();

    const auto db = app.openDatabase();
    ASSERT_TRUE(db);
    const QList<Slice> slices = db->fetchSlices(id, false);
    ASSERT_EQ(slices.size(), 1);
    EXPECT_EQ(slices[0].rawText, "words 1");
    EXPECT_TRUE(QFileInfo::exists(app.recordingsDirectory() + "/" + slices[0].filename));
}
