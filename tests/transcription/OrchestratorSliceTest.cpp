// The transcription of one sealed slice: attempts, waits, the chosen service,
// the slice's file, and what its writes leave in the store.
#include <QCoroTimer>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "OrchestratorFixture.h"
#include "support/PushedRows.h"

using namespace orchestratortest;

namespace {

// This adds nothing to the shared fixture. It only groups the tests for a single slice's
// transcription under their own name.
class OrchestratorSliceTest : public OrchestratorFixture
{
};

// The value of a text part of a multipart body; none when the part is absent.
std::optional<QByteArray> partValue(const QByteArray& body, const QByteArray& name)
{
    // Each text part's header ends with the quoted name followed by a blank line. The part's value
    // starts right after that.
    const QByteArray head = "name=\"" + name + "\"\r\n\r\n";
    const qsizetype at = body.indexOf(head);
    if (at < 0)
        return std::nullopt;
    const qsizetype start = at + head.size();
    // The value runs up to the next CRLF. For example, a part whose header names "prompt" followed
    // by "Talvex, QCoro" and a CRLF gives "Talvex, QCoro".
    return body.mid(start, body.indexOf("\r\n", start) - start);
}

}  // namespace

TEST_F(OrchestratorSliceTest, CompletesASliceWithEveryUsersGlossaryAsPrompt)
{
    // The glossary terms come from two users. The expected prompt holds both users' terms, so the
    // glossary is not limited to the "local" user.
    addGlossary("local", "Talvex", 1);
    addGlossary("account-7", "QCoro", 2);
    addGlossary("local", "gone", 3);
    // The last of local's items is soft-deleted, and it is absent from the expected prompt
    // "Talvex, QCoro".
    db.softDeleteGlossaryItem(db.fetchAllGlossaryItems("local", false).last().id);
    const Recording recording = addRecording();
    const Slice slice = addSlice(recording, 1);

    orchestrator->onSliceReady(slice);
    // The task runs up to its request at once.
    EXPECT_EQ(db.fetchSlice(slice.id)->status, SliceStatus::processing);
    // sliceSettles waits until the stored slice leaves its in-progress state.
    ASSERT_TRUE(sliceSettles(slice));

    const Slice done = *db.fetchSlice(slice.id);
    EXPECT_EQ(done.status, SliceStatus::completed);
    EXPECT_EQ(done.rawText, "text 1");
    EXPECT_EQ(done.provider, "openai_whisper");
    EXPECT_EQ(done.error, std::nullopt);
    // The completed write stamps a fresh updated time, later than the fixture's old time.
    EXPECT_GT(done.updatedAt, longAgo());
    ASSERT_EQ(requestsTo(openAI, kTranscriptions).size(), 1);
    const QByteArray body = requestsTo(openAI, kTranscriptions).first().body;
    EXPECT_EQ(partValue(body, "prompt"), "Talvex, QCoro");
    // No language part is sent.
    EXPECT_EQ(partValue(body, "language"), std::nullopt);
    // The body carries the slice file's bytes, so the audio is read from the slice's own file.
    EXPECT_TRUE(body.contains("m4a audio of slice 1 end"));
    EXPECT_EQ(orchestratorLines(), (QStringList{"Orchestrator: slice 1 sent to openai_whisper",
                                                "Orchestrator: slice 1 completed (attempt 1)"}));
}

TEST_F(OrchestratorSliceTest, WaitsTwoThenFourUnitsBetweenAttempts)
{
    // The waits asked for, each waited in full.
    QList<std::chrono::milliseconds> waits;
    // With a 60 ms unit the expected waits are 2 × 60 = 120 ms before attempt 2 and 4 × 60 = 240
    // ms before attempt 3.
    OrchestratorTiming timing{.retryWaitUnit = 60ms, .pollInterval = 10ms};
    // Each asked-for duration is recorded and then really waited. This lets the test check the
    // sequence without changing the timing.
    timing.wait = [&waits](std::chrono::milliseconds duration) {
        waits.append(duration);
        return QCoro::sleepFor(duration);
    };
    rebuild(timing);
    // Attempts 1 and 2 get 500, and attempt 3 succeeds with "late".
    transcribe = [](int, int attempt) {
        return attempt < 3 ? HttpFake::Answer::text(500, "busy") : HttpFake::Answer::text(200, "late");
    };
    const Slice slice = addSlice(addRecording(), 4);

    orchestrator->onSliceReady(slice);
    ASSERT_TRUE(sliceSettles(slice));

    EXPECT_EQ(db.fetchSlice(slice.id)->rawText, "late");
    EXPECT_EQ(waits, (QList<std::chrono::milliseconds>{120ms, 240ms}));
    EXPECT_EQ(arrivals.size(), 3);
    EXPECT_EQ(orchestratorLines(),
              (QStringList{"Orchestrator: slice 4 sent to openai_whisper",
                           "Orchestrator: slice 4 attempt 1 failed: API error (500): busy",
                           "Orchestrator: slice 4 attempt 2 failed: API error (500): busy",
                           "Orchestrator: slice 4 completed (attempt 3)"}));
}

TEST_F(OrchestratorSliceTest, FailsForGoodAfterThreeFailedAttempts)
{
    // Every attempt fails, but the last one with a different code. The stored error must therefore
    // name attempt 3's cause, 503 "down", and not the first one.
    transcribe = [](int, int attempt) {
        return attempt < 3 ? HttpFake::Answer::text(500, "busy") : HttpFake::Answer::text(503, "down");
    };
    const Slice slice = addSlice(addRecording(), 2);

    orchestrator->onSliceReady(slice);
    ASSERT_TRUE(sliceSettles(slice));

    const Slice failed = *db.fetchSlice(slice.id);
    EXPECT_EQ(failed.status, SliceStatus::failed);
    EXPECT_EQ(failed.error, "Transcription failed after 3 attempts: API error (503): down")
        << "the last attempt's cause";
    // A failed slice gets no text and no provider.
    EXPECT_EQ(failed.rawText, std::nullopt);
    EXPECT_EQ(failed.provider, std::nullopt);
    EXPECT_EQ(requestsTo(openAI, kTranscriptions).size(), 3);
    EXPECT_EQ(orchestratorLines(),
              (QStringList{"Orchestrator: slice 2 sent to openai_whisper",
                           "Orchestrator: slice 2 attempt 1 failed: API error (500): busy",
                           "Orchestrator: slice 2 attempt 2 failed: API error (500): busy",
                           "Orchestrator: slice 2 attempt 3 failed: API error (503): down",
                           "Orchestrator: slice 2 failed permanently"}));
}

// A stored file name is only ever a name inside the recordings folder: one
// that leads elsewhere is no file at all, even when something is there.
TEST_F(OrchestratorSliceTest, ReadsOnlyItsOwnFileInTheRecordingsFolder)
{
    // A real file is placed outside the recordings folder, so the refusal cannot be explained by
    // there being no file.
    const QString outside = files.baseDirectory() + "/outside.m4a";
    writeFile(outside, 9);
    struct Case
    {
        const char* name;
        QString filename;
        const char* reason;
    };
    const Case cases[] = {
        {"no file", "", "No such file or directory"},
        {"parent folder", "../outside.m4a", "not a file name inside the recordings folder"},
        {"absolute path", outside, "not a file name inside the recordings folder"},
    };
    const Recording recording = addRecording();
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++index;
        // No file is written for any case. An empty name in the table means the slice stores no
        // file name at all.
        const Slice slice =
            addSlice(recording, index, SliceStatus::pending, std::nullopt, false,
                     c.filename.isEmpty() ? std::nullopt : std::optional<QString>(c.filename));
        orchestrator->onSliceReady(slice);
        ASSERT_TRUE(sliceSettles(slice));
        const QString cause = QString("Cannot read slice file \"%1\": %2").arg(slice.filename, c.reason);
        // A file that cannot be read still uses up all three attempts, and the error carries the
        // read failure as its cause.
        EXPECT_EQ(db.fetchSlice(slice.id)->error, "Transcription failed after 3 attempts: " + cause);
        EXPECT_TRUE(requestsTo(openAI, kTranscriptions).isEmpty()) << "nothing may be sent";
        EXPECT_TRUE(orchestratorLines().contains(
            QString("Orchestrator: slice %1 attempt 3 failed: ").arg(index) + cause))
            << orchestratorLines().join("\n").toStdString();
    }
}

TEST_F(OrchestratorSliceTest, ChoosesTheServiceWhenEachSliceStarts)
{
    // With a 50 ms unit the first slice waits 100 ms before its second attempt. That is the window
    // in which the model is changed.
    rebuild({.retryWaitUnit = 50ms, .pollInterval = 10ms});
    // Only attempt 1 fails. The second attempt of the first slice, and any attempt of the second
    // slice on this service, answer "w".
    transcribe = [](int, int attempt) {
        return attempt == 1 ? HttpFake::Answer::text(500, "busy") : HttpFake::Answer::text(200, "w");
    };
    dashScope.setResponder([](const HttpFake::Request&) {
        return HttpFake::Answer::json(
            200, R"({"output":{"choices":[{"message":{"content":[{"text":"d"}]}}]}})");
    });
    const Recording recording = addRecording();
    const Slice first = addSlice(recording, 1);
    const Slice second = addSlice(recording, 2);

    orchestrator->onSliceReady(first);
    // Two lines are expected: "sent" and "attempt 1 failed". After them the first slice is in its
    // wait.
    ASSERT_TRUE(waitUntil([&] { return orchestratorLines().size() == 2; }));   // attempt 1 failed
    // Changed while the first slice waits for its second attempt.
    prefs.setValue(PrefKey::asrModel, "qwen3-asr");
    orchestrator->onSliceReady(second);
    ASSERT_TRUE(sliceSettles(first));
    ASSERT_TRUE(sliceSettles(second));

    // The first slice keeps the service it chose when it started, even for its second attempt.
    // That is why there are two requests to the OpenAI fake.
    EXPECT_EQ(db.fetchSlice(first.id)->provider, "openai_whisper");
    EXPECT_EQ(db.fetchSlice(first.id)->rawText, "w");
    EXPECT_EQ(requestsTo(openAI, kTranscriptions).size(), 2);
    // The second slice starts after the change, so it goes to DashScope and gets "d".
    EXPECT_EQ(db.fetchSlice(second.id)->provider, "dashscope_qwen3_asr");
    EXPECT_EQ(db.fetchSlice(second.id)->rawText, "d");
    EXPECT_EQ(dashScope.requests().size(), 1);
}

// A slice pushed while it was pending carries that push's updated time; the
// text written later must make it dirty again, or it never reaches the backend.
TEST_F(OrchestratorSliceTest, StampsItsWritesSoThatAPushedSliceIsPushedAgain)
{
    const Slice slice = addSlice(addRecording(), 1);
    // The pending slice is pushed and marked synced, so it carries that push's updated time.
    db.markSlicesSynced(pushedRows(db.fetchDirtySlices("local")));
    ASSERT_TRUE(db.fetchDirtySlices("local").isEmpty());

    orchestrator->onSliceReady(slice);
    ASSERT_TRUE(sliceSettles(slice));

    const auto dirty = db.fetchDirtySlices("local");
    ASSERT_EQ(dirty.size(), 1);
    // The slice is dirty again with the new text and a fresh time, so the next push sends it.
    EXPECT_EQ(dirty.first().record.rawText, "text 1");
    EXPECT_GT(dirty.first().record.updatedAt, longAgo());
}

// What happens to the row while its request is on the network stays.
TEST_F(OrchestratorSliceTest, KeepsChangesMadeToTheRowDuringTheRequest)
{
    // The answer comes 100 ms after the request, which leaves time to change the row in between.
    transcribe = [](int, int) {
        HttpFake::Answer a = HttpFake::Answer::text(200, "late text");
        a.delay = 100ms;
        return a;
    };
    struct Case
    {
        const char* name;
        bool completes;   // else nothing shows when the answer has come
        std::function<void(const Slice&)> meanwhile;
        std::function<void(const Slice&)> check;
    };
    // If the recording is deleted mid-request, the task writes nothing: the slice stays
    // processing, with no text and no "completed" line. A corrected duration, by contrast, is kept
    // when the text is written.
    const Case cases[] = {
        {"recording deleted", false,
         [&](const Slice& s) { db.softDeleteRecording(s.recordingId); },
         [&](const Slice& s) {
             const Slice after = *db.fetchSlice(s.id);
             EXPECT_TRUE(after.deletedAt.has_value()) << "the deletion must survive";
             EXPECT_EQ(after.status, SliceStatus::processing);
             EXPECT_EQ(after.rawText, std::nullopt);
             EXPECT_FALSE(orchestratorLines().join("\n").contains("completed"));
         }},
        {"duration corrected", true,
         [&](const Slice& s) {
             Slice changed = *db.fetchSlice(s.id);
             changed.duration = 12.5;
             db.updateSlice(changed);
         },
         [&](const Slice& s) {
             const Slice after = *db.fetchSlice(s.id);
             EXPECT_EQ(after.duration, 12.5);
             EXPECT_EQ(after.rawText, "late text");
             EXPECT_EQ(after.status, SliceStatus::completed);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Slice slice = addSlice(addRecording(), 1);
        const qsizetype sent = openAI.requests().size();
        orchestrator->onSliceReady(slice);
        // The test waits until the request is on the network, then changes the row.
        ASSERT_TRUE(waitUntil([&] { return openAI.requests().size() > sent; }));
        c.meanwhile(slice);
        // The answer arrives 100 ms later; the task then writes, or not.
        if (c.completes)
            ASSERT_TRUE(sliceSettles(slice));
        else
            spinFor(300);
        c.check(slice);
    }
}

// The slice tasks are not kept, so they may outlive their orchestrator.
TEST_F(OrchestratorSliceTest, TasksOfADestroyedOrchestratorStopQuietly)
{
    struct Case
    {
        const char* name;
        HttpFake::Answer answer;
    };
    HttpFake::Answer silent;
    silent.silent = true;
    // The orchestrator is destroyed at one of two points: while the task waits after a 500 answer,
    // or while a request that is never answered is still out.
    const Case cases[] = {
        {"during the wait between attempts", HttpFake::Answer::text(500, "busy")},
        {"during the request", silent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A 30 ms unit gives waits of 60 ms and 120 ms. The 400 ms wait below is longer than both.
        rebuild({.retryWaitUnit = 30ms, .pollInterval = 10ms});
        transcribe = [answer = c.answer](int, int) { return answer; };
        const Slice slice = addSlice(addRecording(), 1);
        const qsizetype sent = openAI.requests().size();
        orchestrator->onSliceReady(slice);
        ASSERT_TRUE(waitUntil([&] { return openAI.requests().size() == sent + 1; }));
        // This short wait lets the first answer, if any, be handled, so the task is in its wait
        // before the teardown.
        spinFor(20);
        orchestrator.reset();
        // The row is captured right after the teardown, so any later write would show up as a
        // difference.
        const QString before = QString::fromStdString(describe(db.fetchSlice(slice.id)));

        spinFor(400);   // past the waits between attempts
        EXPECT_EQ(openAI.requests().size(), sent + 1) << "no further attempt";
        EXPECT_EQ(describe(db.fetchSlice(slice.id)), before.toStdString()) << "no further write";
        // The slice stays processing: the stopped task never marked it completed or failed.
        EXPECT_EQ(db.fetchSlice(slice.id)->status, SliceStatus::processing);
    }
}
