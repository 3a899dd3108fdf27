// The real program on a disk that fills up in the middle of a dictation: the
// data folder is a small file system filled to its last byte while slice 2 is
// being written. The logs folder is a file system of its own, so that the
// test can still read what the program says.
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
    openAI.setResponder([&](const HttpFake::Request& request) {
        if (request.path == "/v1/chat/completions")
            return HttpFake::Answer::json(
                200, R"({"choices":[{"message":{"role":"assistant","content":"Polished."}}]})");
        return HttpFake::Answer::text(200, "words " + QByteArray::number(++transcriptions) + "\n");
    });
    app.setEnvironment("TALVEX_OPENAI_BASE_URL", openAI.url().toString());
    app.setSetting(PrefKey::apiKey, "sk-desktop-test");
    app.setSetting(PrefKey::sliceDuration, 15);
    app.feedMicrophone(RisingTone::pcm);
    ASSERT_EQ(app.launch(), QString());
    PasteTargetProcess target;
    ASSERT_TRUE(target.start());

    app.pressHotkey();
    // Slice 1 is stored and transcribed; slice 2 has a second of audio in its file.
    ASSERT_TRUE(app.waitForLog("AudioRecorder: writing slice_002", 30000)) << app.logLines().join('\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return transcriptions == 1; }, 10000));
    spinFor(1000);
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
    // Nothing of the dictation reaches the user's field.
    EXPECT_TRUE(lines.filter("TextInjector: injected").isEmpty()) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.filter("TextInjector: AX inject verified").isEmpty());
    spinFor(300);
    EXPECT_EQ(target.text(), QString());
    static const QRegularExpression started("AudioRecorder: start, recording: (\\S+)");
    const QString id = started.match(lines.filter(started).value(0)).captured(1);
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
