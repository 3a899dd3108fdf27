// The finalising step: the wait for the slices, the joined and polished text,
// the failures, and cancellation by the controller.
#include <QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "OrchestratorFixture.h"
#include "support/StoreLock.h"

using namespace orchestratortest;

namespace {

// Adds two helpers to the orchestrator fixture: one reads the user's text out of a chat request,
// the other delays a scripted answer.
class OrchestratorFinalizeTest : public OrchestratorFixture
{
protected:
    // The user message of a chat request.
    static QString userMessage(const HttpFake::Request& request)
    {
        // Parses the request body as JSON and takes the content of the second entry of its
        // messages array.
        return QJsonDocument::fromJson(request.body)["messages"].toArray()[1].toObject()["content"]
            .toString();
    }

    static HttpFake::Answer delayed(HttpFake::Answer answer, std::chrono::milliseconds delay)
    {
        // The answer is taken by value, so only this copy is held back by the delay.
        answer.delay = delay;
        return answer;
    }
};

}  // namespace

TEST_F(OrchestratorFinalizeTest, JoinsTheTextsInSliceOrderAndPolishesThem)
{
    const Recording recording = addRecording();
    // Stored out of order; an empty text still takes its place.
    addSlice(recording, 3, SliceStatus::completed, QString("three"));
    addSlice(recording, 1, SliceStatus::completed, QString("one"));
    addSlice(recording, 2, SliceStatus::completed, QString(""));

    const std::optional<Recording> result = finalize(recording);

    ASSERT_TRUE(result);
    const Recording stored = *db.fetchRecording(recording.id);
    EXPECT_EQ(describe(result), describe(stored));
    EXPECT_EQ(stored.status, RecordingStatus::completed);
    EXPECT_EQ(stored.rawText, "one  three");
    EXPECT_EQ(stored.cleanedText, "Polished.");
    EXPECT_EQ(stored.provider, "gpt-4o-mini");
    EXPECT_EQ(stored.duration, 61.5) << "fields of other steps stay";
    // updatedAt must move past the fixture's longAgo() value when the result is written.
    EXPECT_GT(stored.updatedAt, longAgo());
    ASSERT_EQ(requestsTo(openAI, kChat).size(), 1);
    // The joined text must reach the polishing model between triple-quote lines inside the user
    // message.
    EXPECT_TRUE(userMessage(requestsTo(openAI, kChat).first()).contains("\n\"\"\"\none  three\n"));
    EXPECT_EQ(orchestratorLines(),
              (QStringList{"Orchestrator: recording " + recording.id
                               + " transcribed, raw_text length: 10",
                           "Orchestrator: recording " + recording.id
                               + " post-processing completed via gpt-4o-mini"}));
    EXPECT_EQ(orchestrator->progress(), (TranscriptionOrchestrator::Progress{recording.id, 3, 3}));
}

TEST_F(OrchestratorFinalizeTest, WaitsForTheSlicesAndReportsProgress)
{
    // Slice 2 answers after 60 ms and slice 3 after 160 ms, so they finish in slice order and
    // progress can only step from 1 to 2 to 3. Slice 1 is stored as completed, so the first value
    // is 1 of 3.
    transcribe = [](int slice, int) {
        return delayed(HttpFake::Answer::text(200, "t" + QByteArray::number(slice)),
                       slice == 2 ? 60ms : 160ms);
    };
    const Recording recording = addRecording();
    addSlice(recording, 1, SliceStatus::completed, QString("t1"));
    const Slice second = addSlice(recording, 2);
    const Slice third = addSlice(recording, 3);
    orchestrator->onSliceReady(second);
    orchestrator->onSliceReady(third);
    QList<TranscriptionOrchestrator::Progress> seen;
    QObject::connect(orchestrator.get(), &TranscriptionOrchestrator::progressChanged,
                     [&] { seen << orchestrator->progress(); });

    const std::optional<Recording> result = finalize(recording);

    ASSERT_TRUE(result);
    EXPECT_EQ(result->rawText, "t1 t2 t3");
    EXPECT_EQ(result->status, RecordingStatus::completed);
    // Every poll assigns; the values step up one slice at a time, the total stays.
    ASSERT_GE(seen.size(), 3);
    // std::unique drops only neighbouring repeats, which leaves each distinct value once when the
    // values arrive in order.
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen, (QList<TranscriptionOrchestrator::Progress>{{recording.id, 1, 3}, {recording.id, 2, 3}, {recording.id, 3, 3}}));
    // Slice 1 was already complete, and slices 2 and 3 were handed over before finalising. So
    // exactly two transcription requests show that the wait started none of them again.
    EXPECT_EQ(requestsTo(openAI, kTranscriptions).size(), 2) << "slices under way are not sent twice";
}

// A failed or lost slice, or slices the recorder sealed but the store
// refused (a full disk): joining the rest would pass part of the dictation
// off as all of it.
TEST_F(OrchestratorFinalizeTest, FailsWithoutPolishingWhenASliceFailedOrIsMissing)
{
    struct Case
    {
        const char* name;
        std::function<void(Recording&)> stage;
        QString error;
        QString line;   // after "Orchestrator: recording <id>"
    };
    // In the second case sliceCount is raised only on the copy handed to finalize, not in the
    // store. With only slice 1 stored, 2 of the 3 expected slices are missing.
    const Case cases[] = {
        {"failed and lost slices",
         [this](Recording& r) {
             // Slice 1 is complete, 2 failed and 3 is lost, so two of the three slices are
             // unusable.
             addSlice(r, 2, SliceStatus::failed);
             addSlice(r, 3, SliceStatus::lost, std::nullopt, false);
         },
         "2 slice(s) failed", " has 2 failed slice(s)"},
        {"sealed slices missing from the store", [](Recording& r) { r.sliceCount = 3; },
         "2 of 3 slice(s) were not saved", " lacks 2 of its 3 slice(s) in the database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recording recording = addRecording();
        addSlice(recording, 1, SliceStatus::completed, QString("one"));
        c.stage(recording);
        // The fixture's log is shared across cases, so only the lines written after this point are
        // compared.
        const qsizetype linesBefore = orchestratorLines().size();

        const std::optional<Recording> result = finalize(recording);

        ASSERT_TRUE(result);
        const Recording stored = *db.fetchRecording(recording.id);
        EXPECT_EQ(describe(result), describe(stored));
        EXPECT_EQ(stored.status, RecordingStatus::failed);
        EXPECT_EQ(stored.error, c.error);
        // A failed recording gets no joined text, and no request goes out, neither to transcribe
        // nor to polish.
        EXPECT_EQ(stored.rawText, std::nullopt);
        EXPECT_TRUE(openAI.requests().isEmpty());
        EXPECT_EQ(orchestratorLines().mid(linesBefore),
                  (QStringList{"Orchestrator: recording " + recording.id + c.line}));
    }
}

// The user's first dictation without a key: the message, not only the log,
// says what to fix.
TEST_F(OrchestratorFinalizeTest, AFailureWithoutAKeySaysSo)
{
    // With the key empty, each transcription attempt fails before sending. After three attempts
    // the slice stores the 401 message, and the recording's error repeats it after the slice
    // count.
    prefs.setValue(PrefKey::apiKey, QString());
    const Recording recording = addRecording();
    const Slice slice = addSlice(recording, 1);
    orchestrator->onSliceReady(slice);

    const std::optional<Recording> result = finalize(recording);

    const QString cause = "API error (401): API key is empty. Please set your OpenAI API key in Settings.";
    ASSERT_TRUE(result);
    EXPECT_EQ(result->error, "1 slice(s) failed: " + cause);
    EXPECT_EQ(db.fetchRecording(recording.id)->error, result->error);
    // The slice error carries the attempt count; the recording error drops that prefix and keeps
    // only the cause after it.
    EXPECT_EQ(db.fetchSlice(slice.id)->error, "Transcription failed after 3 attempts: " + cause);
    EXPECT_TRUE(openAI.requests().isEmpty());
    EXPECT_EQ(orchestratorLines().last(), "Orchestrator: recording " + recording.id + " has 1 failed slice(s)");
}

// Only a cause that every unusable slice shares is named: any other would
// blame one reason for slices that failed for another.
TEST_F(OrchestratorFinalizeTest, AFailureNamesOnlyTheCauseEveryUnusableSliceShares)
{
    // The shared cause is the text after "Transcription failed after 3 attempts: ". The cases show
    // it is named only when every unusable slice is failed and all of them carry the same cause. A
    // lost slice, a differing cause, an error with nothing after the prefix, or no error at all
    // leaves only the count.
    const QString failedAfter = "Transcription failed after 3 attempts";
    const QString down = failedAfter + ": API error (503): down";
    struct Case
    {
        const char* name;
        QList<std::pair<SliceStatus, std::optional<QString>>> unusable;   // status, stored error
        QString error;
    };
    const Case cases[] = {
        {"one cause", {{SliceStatus::failed, down}, {SliceStatus::failed, down}},
         "2 slice(s) failed: API error (503): down"},
        {"two causes", {{SliceStatus::failed, down}, {SliceStatus::failed, failedAfter + ": timed out"}},
         "2 slice(s) failed"},
        {"a lost slice with an earlier failure's error",
         {{SliceStatus::failed, down}, {SliceStatus::lost, down}}, "2 slice(s) failed"},
        {"an error that names no cause", {{SliceStatus::failed, failedAfter}}, "1 slice(s) failed"},
        {"no error", {{SliceStatus::failed, std::nullopt}}, "1 slice(s) failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Recording recording = addRecording();
        addSlice(recording, 1, SliceStatus::completed, QString("one"));
        // Unusable slices take numbers from 2 upward, after the completed slice 1.
        int index = 1;
        for (const auto& [status, error] : c.unusable) {
            Slice slice = addSlice(recording, ++index, status, std::nullopt, status != SliceStatus::lost);
            // The error is set after the slice is added and written back with updateSlice, so it
            // is what the finalising step reads from the store.
            slice.error = error;
            db.updateSlice(slice);
        }

        const std::optional<Recording> result = finalize(recording);

        ASSERT_TRUE(result);
        EXPECT_EQ(db.fetchRecording(recording.id)->error, c.error);
    }
}

// A transcription whose result the store refuses leaves its slice in
// processing; the wait must end with a failure, not send it again for ever.
TEST_F(OrchestratorFinalizeTest, ASliceWhoseTextTheStoreRefusesFailsTheRecording)
{
    std::unique_ptr<StoreLock> lock;
    transcribe = [&](int slice, int) {
        // The lock is taken while the transcription answer is being built, so the store is already
        // locked when the service tries to save slice 2's text.
        lock = std::make_unique<StoreLock>(files.baseDirectory() + "/talvex.db");
        return HttpFake::Answer::text(200, "text " + QByteArray::number(slice));
    };
    Recording recording = addRecording();
    addSlice(recording, 1, SliceStatus::completed, QString("one"));
    const Slice second = addSlice(recording, 2);
    orchestrator->onSliceReady(second);

    const std::optional<Recording> result = finalize(recording);

    ASSERT_TRUE(result) << "the finalising step did not end";
    // Confirms the lock was really held during the run, so the failure comes from the refused
    // write.
    ASSERT_TRUE(lock && lock->held());
    EXPECT_EQ(result->status, RecordingStatus::failed);
    EXPECT_EQ(result->error, "1 slice(s) could not be saved");
    // Only one request: the refused slice is not sent again while the step waits.
    EXPECT_EQ(requestsTo(openAI, kTranscriptions).size(), 1);
    EXPECT_TRUE(requestsTo(openAI, kChat).isEmpty());
    // The lock is released before reading back, so the fetch itself is not refused.
    lock.reset();
    EXPECT_EQ(db.fetchSlice(second.id)->status, SliceStatus::processing) << "refused, so not written";
}

TEST_F(OrchestratorFinalizeTest, PolishingFailureKeepsTheRawText)
{
    // Every chat request is answered with 401, so polishing fails after the joined text exists.
    polish = [](const HttpFake::Request&) { return HttpFake::Answer::text(401, "bad key"); };
    const Recording recording = addRecording();
    addSlice(recording, 1, SliceStatus::completed, QString("one"));

    const std::optional<Recording> result = finalize(recording);

    ASSERT_TRUE(result);
    const Recording stored = *db.fetchRecording(recording.id);
    EXPECT_EQ(describe(result), describe(stored));
    EXPECT_EQ(stored.status, RecordingStatus::failed);
    EXPECT_EQ(stored.error, "Post-processing failed: Post-processing API error (401): bad key");
    // The joined text is still stored and cleanedText stays empty, so the user's words survive a
    // polishing failure.
    EXPECT_EQ(stored.rawText, "one");
    EXPECT_EQ(stored.cleanedText, std::nullopt);
    EXPECT_EQ(orchestratorLines().last(),
              "Orchestrator: post-processing failed: Post-processing API error (401): bad key");
}

// A model asked to polish nothing answers with text of its own; that reply
// must never become what is typed into the user's window.
TEST_F(OrchestratorFinalizeTest, SilentRecordingCompletesEmptyWithoutPolishing)
{
    polish = [](const HttpFake::Request&) {
        return HttpFake::Answer::json(200, chatAnswer("Please provide the text to polish."));
    };
    struct Case
    {
        const char* name;
        int emptySlices;
    };
    // With no slices, or with slices whose texts are all empty, there is no speech; two empty
    // texts joined by one space give " ".
    for (const Case& c : {Case{"no slices", 0}, Case{"two silent slices", 2}}) {
        SCOPED_TRACE(c.name);
        Recording recording = addRecording();
        // A provider left over from an earlier polish is stored first, so the test can see it
        // cleared to null when nothing is polished.
        recording.provider = "gpt-4o";   // from an earlier polish
        db.updateRecording(recording);
        for (int i = 1; i <= c.emptySlices; ++i)
            addSlice(recording, i, SliceStatus::completed, QString(""));

        const std::optional<Recording> result = finalize(recording);

        ASSERT_TRUE(result);
        const Recording stored = *db.fetchRecording(recording.id);
        EXPECT_EQ(describe(result), describe(stored));
        EXPECT_EQ(stored.status, RecordingStatus::completed);
        EXPECT_EQ(stored.rawText, QString(c.emptySlices == 2 ? " " : ""));
        EXPECT_EQ(stored.cleanedText, QString(""));
        EXPECT_EQ(stored.provider, std::nullopt);
        // No chat request goes out, so the model's filler reply is never stored.
        EXPECT_TRUE(requestsTo(openAI, kChat).isEmpty());
        EXPECT_EQ(orchestratorLines().last(),
                  "Orchestrator: recording " + recording.id + " has no speech, nothing to polish");
    }
}

// After a crash a slice can be left processing with nothing working on it;
// the wait would never end.
TEST_F(OrchestratorFinalizeTest, TranscribesASliceThatNothingIsWorkingOn)
{
    const Recording recording = addRecording();
    addSlice(recording, 1, SliceStatus::completed, QString("one"));
    // Slice 2 is left processing and is never handed to onSliceReady, as after a crash.
    addSlice(recording, 2, SliceStatus::processing);

    const std::optional<Recording> result = finalize(recording, {}, 3000);

    ASSERT_TRUE(result) << "the wait did not end";
    EXPECT_EQ(result->status, RecordingStatus::completed);
    // The fixture's transcription answer for slice 2 is "text 2", joined after slice 1's "one".
    EXPECT_EQ(result->rawText, "one text 2");
    EXPECT_EQ(requestsTo(openAI, kTranscriptions).size(), 1);
    EXPECT_EQ(orchestratorLines().first(),
              "Orchestrator: slice 2 has no transcription under way, transcribing it");
}

TEST_F(OrchestratorFinalizeTest, CancelledWhileWaitingStopsWithoutAnyChange)
{
    // The 150 ms delay keeps the slice in flight while the step is cancelled.
    transcribe = [](int, int) { return delayed(HttpFake::Answer::text(200, "late"), 150ms); };
    const Recording recording = addRecording();
    const Slice slice = addSlice(recording, 1);
    orchestrator->onSliceReady(slice);
    const std::string before = describe(db.fetchRecording(recording.id));

    CancelToken cancel;
    int polls = 0;
    QObject::connect(orchestrator.get(), &TranscriptionOrchestrator::progressChanged,
                     [&] { ++polls; });
    auto result = std::make_shared<std::optional<Recording>>();
    // finalizeRecording is started directly with this token so the test can cancel it mid-wait;
    // storeResult puts its result into the shared optional once it ends.
    detail::storeResult(orchestrator->finalizeRecording(recording, cancel), result);
    // Two progress polls show that the step is waiting on the slice before the cancel.
    ASSERT_TRUE(waitUntil([&] { return polls >= 2; }));
    cancel.cancel();
    ASSERT_TRUE(waitUntil([&] { return result->has_value(); }, 1000));
    EXPECT_EQ(db.fetchSlice(slice.id)->status, SliceStatus::processing) << "ended before the slice";
    // The returned recording equals the one passed in: cancelling changes nothing.
    EXPECT_EQ(describe(**result), describe(recording));

    // The slice's own transcription still runs to its end and stores "late". spinFor gives any
    // late write to the recording time to show up, and the row must still match its state from
    // before finalising.
    ASSERT_TRUE(sliceSettles(slice));   // the slice goes on to its end
    spinFor(50);
    EXPECT_EQ(db.fetchSlice(slice.id)->rawText, "late");
    EXPECT_EQ(describe(db.fetchRecording(recording.id)), before);
    EXPECT_EQ(orchestratorLines().filter("recording").size(), 0);
    EXPECT_TRUE(requestsTo(openAI, kChat).isEmpty());
}

TEST_F(OrchestratorFinalizeTest, CancelledWhilePolishingAbortsTheRequestAndWritesNothing)
{
    polish = [](const HttpFake::Request&) {
        HttpFake::Answer never;
        never.silent = true;
        return never;
    };
    const Recording recording = addRecording();
    addSlice(recording, 1, SliceStatus::completed, QString("one"));
    CancelToken cancel;
    // Slice 1 is complete, so the only request is the chat one, and cancelling on the first
    // request received cancels during polishing.
    QObject::connect(&openAI, &HttpFake::requestReceived, [&] { cancel.cancel(); });

    QElapsedTimer elapsed;
    elapsed.start();
    const std::optional<Recording> result = finalize(recording, cancel, 3000);

    // The answer never comes and the time-out is 20 s: only the abort ends it.
    ASSERT_TRUE(result);
    // The silent answer never arrives, so finishing within 2 s shows that the cancel aborted the
    // request.
    EXPECT_LT(elapsed.elapsed(), 2000);
    ASSERT_EQ(requestsTo(openAI, kChat).size(), 1);
    const Recording stored = *db.fetchRecording(recording.id);
    // The joined text was written with status transcribed before polishing began, and that state
    // stays.
    EXPECT_EQ(stored.status, RecordingStatus::transcribed) << "as written before polishing";
    EXPECT_EQ(stored.cleanedText, std::nullopt);
    EXPECT_EQ(describe(result), describe(stored));
    // Waiting a little lets any line written after the abort appear before the log is checked.
    spinFor(50);
    EXPECT_EQ(orchestratorLines(), (QStringList{"Orchestrator: recording " + recording.id
                                                + " transcribed, raw_text length: 3"}));
}

// The copy held across the polishing request is not written back over what
// happened to the row meanwhile.
TEST_F(OrchestratorFinalizeTest, KeepsChangesMadeToTheRecordingWhilePolishing)
{
    polish = [](const HttpFake::Request&) {
        // The 80 ms delay holds the chat answer back while meanwhile changes the row.
        return delayed(HttpFake::Answer::json(200, chatAnswer("Polished.")), 80ms);
    };
    struct Case
    {
        const char* name;
        std::function<void(const Recording&)> meanwhile;
        std::function<void(const Recording&)> check;
    };
    const Case cases[] = {
        {"deleted by the user",
         [&](const Recording& r) { db.softDeleteRecording(r.id); },
         [&](const Recording& r) {
             const Recording after = *db.fetchRecordingIncludingDeleted(r.id);
             EXPECT_TRUE(after.deletedAt.has_value()) << "the deletion must survive";
             EXPECT_EQ(after.cleanedText, std::nullopt);
             EXPECT_FALSE(orchestratorLines().join("\n").contains("post-processing completed"));
         }},
        {"slice count corrected",
         [&](const Recording& r) {
             Recording changed = *db.fetchRecording(r.id);
             changed.sliceCount = 7;
             db.updateRecording(changed);
         },
         [&](const Recording& r) {
             const Recording after = *db.fetchRecording(r.id);
             EXPECT_EQ(after.sliceCount, 7);
             EXPECT_EQ(after.cleanedText, "Polished.");
             EXPECT_EQ(after.status, RecordingStatus::completed);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Recording recording = addRecording();
        addSlice(recording, 1, SliceStatus::completed, QString("one"));
        // meanwhile runs when the chat request reaches the fake, while its answer is still held
        // back.
        const auto onChat = QObject::connect(&openAI, &HttpFake::requestReceived,
                                             [&] { c.meanwhile(recording); });
        ASSERT_TRUE(finalize(recording));
        // Without disconnecting, the next case's chat request would also run this case's meanwhile
        // on a recording that has gone out of scope.
        QObject::disconnect(onChat);
        c.check(recording);
    }
}

// The stop leaves the last slice to be stored and its file finished after the
// finalising step has begun: the step waits for it instead of failing the
// recording for a missing row or sending a file still being written.
TEST_F(OrchestratorFinalizeTest, WaitsForAnExpectedSliceUntilItIsHandedOver)
{
    Recording recording = addRecording();
    // The recording expects two slices but only slice 1 is stored, so without expectSlice the step
    // would count one as missing.
    recording.sliceCount = 2;
    db.updateRecording(recording);
    addSlice(recording, 1, SliceStatus::completed, QString("one"));
    const Recording otherRecording = addRecording();

    int polls = 0;
    OrchestratorTiming timing = orchestratorTiming;
    // The wait hook counts polls and hands over slice 2 on the second one, then sleeps as usual.
    timing.wait = [&](std::chrono::milliseconds duration) {
        // The second slice arrives during the second poll's wait.
        if (++polls == 2)
            orchestrator->onSliceReady(addSlice(recording, 2));
        return QCoro::sleepFor(duration);
    };
    // The orchestrator is rebuilt with the hooked timing, so its waits go through the counter.
    rebuild(timing);
    // Marks slice 2 as on its way, so the step waits for it instead of failing the recording.
    orchestrator->expectSlice(recording.id, 2);
    // Another recording's slice on its way is none of this step's business.
    orchestrator->expectSlice(otherRecording.id, 1);

    const std::optional<Recording> result = finalize(recording);

    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, RecordingStatus::completed) << result->error.value_or("").toStdString();
    EXPECT_EQ(result->rawText, "one text 2");
    // At least two polls show that the step waited rather than failing on its first look.
    EXPECT_GE(polls, 2) << "the step waited until the slice was handed over";
    EXPECT_EQ(requestsTo(openAI, kTranscriptions).size(), 1);
    EXPECT_EQ(orchestrator->progress(), (TranscriptionOrchestrator::Progress{recording.id, 2, 2}));
}

// The polishing request goes out while the joined text is being stored; when
// that write finds the recording deleted, the request is aborted and nothing
// of its answer is used or logged.
TEST_F(OrchestratorFinalizeTest, ARecordingDeletedBeforeItsTextIsStoredAbortsThePolishing)
{
    polish = [](const HttpFake::Request&) {
        return delayed(HttpFake::Answer::json(200, chatAnswer("Polished.")), 80ms);
    };
    const Recording recording = addRecording();
    addSlice(recording, 1, SliceStatus::completed, QString("one"));
    // Deleted on another device: the row alone, its slices still live here.
    Recording deleted = recording;
    deleted.deletedAt = QDateTime::currentDateTimeUtc();
    db.updateRecording(deleted);

    // The step starts from the caller's undeleted copy, so only the store knows of the deletion.
    const std::optional<Recording> result = finalize(recording);
    // Waiting 200 ms lets the 80 ms chat answer arrive, so the checks below show that it was
    // dropped, not merely late.
    spinFor(200);

    ASSERT_TRUE(result);
    // The result is the input recording, unchanged.
    EXPECT_EQ(describe(result), describe(recording));
    const Recording after = *db.fetchRecordingIncludingDeleted(recording.id);
    EXPECT_TRUE(after.deletedAt.has_value());
    // Neither the raw text nor the polished text is written to the deleted row.
    EXPECT_EQ(after.rawText, std::nullopt);
    EXPECT_EQ(after.cleanedText, std::nullopt);
    EXPECT_TRUE(logMessages().filter("PostProcessor: completed").isEmpty()) << logMessages().join("\n").toStdString();
    EXPECT_TRUE(orchestratorLines().isEmpty());
}
