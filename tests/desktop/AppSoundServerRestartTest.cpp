// The real program while the sound server stops and starts again between two
// dictations (a laptop resuming from sleep, a restarted PulseAudio or
// PipeWire): the microphone counts as missing while the server is away and
// as there once it is back, and the next dictation records and its text
// arrives, without a restart of the program.
#include <gtest/gtest.h>

#include "desktop/AppHarness.h"
#include "desktop/PasteTargetProcess.h"
#include "session/SessionFixture.h"
#include "store/DatabaseManager.h"
#include "support/DecodedAudio.h"
#include "support/EventLoop.h"
#include "support/HttpFake.h"
#include "support/QStringPrinter.h"
#include "support/RisingTone.h"

TEST(AppSoundServerRestart, TheNextDictationRecordsOnceTheServerIsBack)
{
    AppHarness app;
    ASSERT_TRUE(app.setUpError().isEmpty()) << app.setUpError().toStdString();
    HttpFake openAI;
    const QStringList polished = {"Before the restart.", "After the restart."};
    int chats = 0;
    openAI.setResponder([&](const HttpFake::Request& request) {
        if (request.path == sessiontest::kChat)
            return sessiontest::chatAnswer(polished.value(chats++));
        return HttpFake::Answer::text(200, "words\n");
    });
    app.useOpenAI(openAI.url());
    app.feedMicrophone(RisingTone::pcm);
    ASSERT_EQ(app.launch(), QString());
    PasteTargetProcess target;
    ASSERT_TRUE(target.start());

    ASSERT_EQ(app.dictate(1), QString());
    EXPECT_TRUE(target.waitForText(polished[0])) << target.text().toStdString();

    app.stopSoundServer();
    EXPECT_TRUE(app.waitForLog("PermissionManager: microphone permission denied"))
        << app.logLines().join('\n').toStdString();
    ASSERT_EQ(app.startSoundServer(), QString());
    app.feedMicrophone(RisingTone::pcm);
    ASSERT_TRUE(waitUntil([&] {
        return app.logLines().filter("PermissionManager: microphone permission granted").size() == 2;
    }, 10000)) << app.logLines().join('\n').toStdString();

    ASSERT_EQ(app.dictate(2), QString());
    EXPECT_TRUE(target.waitForText(polished[0] + polished[1])) << target.text().toStdString();
    EXPECT_TRUE(app.logLines().filter("failed to start recording").isEmpty()) << app.logLines().join('\n').toStdString();
    app.quit();

    // The second recording's audio is the microphone's tone.
    const std::unique_ptr<DatabaseManager> db = app.openDatabase();
    ASSERT_NE(db, nullptr);
    const QList<Recording> recordings = db->fetchAllRecordings(std::nullopt, false);   // newest first
    ASSERT_EQ(recordings.size(), 2);
    const QList<Slice> slices = db->fetchSlices(recordings.first().id, false);
    ASSERT_FALSE(slices.isEmpty());
    const DecodedAudio audio = DecodedAudio::decode(app.recordingsDirectory() + "/" + slices.first().filename);
    ASSERT_TRUE(audio.error.isEmpty()) << audio.error.toStdString();
    EXPECT_GT(audio.seconds(), 1.0);
    EXPECT_TRUE(RisingTone::fedTimeOfSample(audio, qsizetype(audio.samples.size()) / 2))
        << "no clean tone: not the microphone's audio";
}
