// Processing a stored recording again from the recordings screen.
#include <gtest/gtest.h>

#include "OrchestratorFixture.h"
#include "support/PushedRows.h"

using namespace orchestratortest;

namespace {

// Adds two helpers to the shared orchestrator fixture. One drives a retry to its end. The other
// stores a recording that is already marked failed, so each test starts from a row the history
// screen would show.
class OrchestratorRetryTest : public OrchestratorFixture
{
protected:
    // The outer optional is empty when runTask stops before the task ends, which the tests report
    // as "the retry did not end". The inner optional is the orchestrator's own answer, and it is
    // none for an unknown or soft-deleted id.
    std::optional<std::optional<Recording>> retry(const QString& id, RetryMode mode)
    {
        return runTask(orchestrator->retry(id, mode));
    }

    // The status and error are written back to the store, so the returned copy and the stored row
    // agree. The error text differs per test: a slice failure in some, a polishing failure in
    // others.
    Recording failedRecording(const QString& error)
    {
        Recording r = addRecording();
        r.status = RecordingStatus::failed;
        r.error = error;
        db.updateRecording(r);
        return r;
    }
};

}  // namespace

// After a restart the recovery has turned every failed slice whose file is
// still there into a pending one: those are what a retry must transcribe.
TEST_F(OrchestratorRetryTest, RetryFailedTranscribesFailedAndLeftOverSlicesOneAtATime)
{
    // Each slice is answered with "again N" after 60 ms. That delay gives the arrival times a
    // measurable gap, which shows whether the second request waited for the first answer.
    transcribe = [](int slice, int) {
        HttpFake::Answer a = HttpFake::Answer::text(200, "again " + QByteArray::number(slice));
        a.delay = 60ms;
        return a;
    };
    // Three slices cover each case a retry meets: slice 1 is completed and must be reused, slice 2
    // is failed and slice 3 is pending; the last two must be transcribed.
    const Recording recording = failedRecording("2 slice(s) failed");
    addSlice(recording, 1, SliceStatus::completed, QString("one"));
    addSlice(recording, 2, SliceStatus::failed);
    addSlice(recording, 3, SliceStatus::pending);   // failed before the restart

    // The id is passed in upper case, so the retry must find the recording whatever the case of
    // the id.
    const auto result = retry(recording.id.toUpper(), RetryMode::retryFailed);

    ASSERT_TRUE(result) << "the retry did not end";
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->status, RecordingStatus::completed);
    // The raw text joins the slice texts in slice order with single spaces: "one", then "again 2",
    // then "again 3".
    EXPECT_EQ((*result)->rawText, "one again 2 again 3");
    EXPECT_EQ((*result)->cleanedText, "Polished.");
    const QList<HttpFake::Request> sent = requestsTo(openAI, kTranscriptions);
    // There are only two transcription requests: the completed slice 1 keeps its stored text and
    // is not sent again.
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sliceOf(sent[0].body), 2);
    EXPECT_EQ(sliceOf(sent[1].body), 3);
    // The arrivals are request arrival times. A gap of at least the 60 ms answer delay proves
    // slice 3 was sent only after slice 2 had its answer.
    EXPECT_GE(arrivals[1] - arrivals[0], 60) << "the next slice starts after the previous answer";
    EXPECT_FALSE(orchestratorLines().join("\n").contains("no transcription under way"))
        << "the retry itself transcribes them, before the finalising step";
}

// Every slice is already completed, so the earlier failure was in polishing. The retry must skip
// transcription, join "one" and "two" into "one two" and send exactly one chat request.
TEST_F(OrchestratorRetryTest, RetryFailedAfterAPolishingFailurePolishesTheStoredTextsAgain)
{
    const Recording recording = failedRecording("Post-processing failed: timed out");
    addSlice(recording, 1, SliceStatus::completed, QString("one"));
    addSlice(recording, 2, SliceStatus::completed, QString("two"));

    const auto result = retry(recording.id, RetryMode::retryFailed);

    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->status, RecordingStatus::completed);
    EXPECT_EQ((*result)->rawText, "one two");
    EXPECT_TRUE(requestsTo(openAI, kTranscriptions).isEmpty());
    EXPECT_EQ(requestsTo(openAI, kChat).size(), 1);
}

// A dictation on a full disk: the store refused a slice's row and the stop's
// write of the slice count. Only the next start finds that slice again, from
// its file; a retry before then must fail as the dictation did rather than
// complete with the slices it can see.
TEST_F(OrchestratorRetryTest, ARetryBeforeTheRefusedSlicesAreFoundAgainFailsLikeTheDictation)
{
    // The recording is stored with no slice count. Only slice 1 gets a row; slice 2's row is the
    // one the store refused.
    Recording dictation = addRecording();   // stored without its slice count
    addSlice(dictation, 1, SliceStatus::completed, QString("one"));
    dictation.sliceCount = 2;                // as the controller hands it over
    // With a count of 2 and one stored row, finalising fails with "1 of 2", while the stored count
    // stays 0.
    ASSERT_EQ(finalize(dictation)->error, "1 of 2 slice(s) were not saved");
    ASSERT_EQ(db.fetchRecording(dictation.id)->sliceCount, 0);

    // The retry reads the stored row, whose count is 0, and finds one completed slice. It must
    // still fail with the dictation's error rather than treat one slice as the whole recording.
    const auto result = retry(dictation.id, RetryMode::retryFailed);

    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->status, RecordingStatus::failed);
    EXPECT_EQ((*result)->error, "1 of 2 slice(s) were not saved");
    // The raw text stays absent, so the refused retry wrote no joined text.
    EXPECT_EQ(db.fetchRecording(dictation.id)->rawText, std::nullopt);
    EXPECT_TRUE(openAI.requests().isEmpty()) << "nothing polished";
}

// A soft-deleted recording is treated like one that never existed: in both modes and for both ids
// the inner result is none, nothing is logged and nothing is sent.
TEST_F(OrchestratorRetryTest, UnknownOrDeletedRecordingIsLeftAlone)
{
    const Recording deleted = failedRecording("1 slice(s) failed");
    addSlice(deleted, 1, SliceStatus::failed);
    db.softDeleteRecording(deleted.id);
    for (const RetryMode mode : {RetryMode::retryFailed, RetryMode::regenerate}) {
        for (const QString& id : {QString("no-such-id"), deleted.id}) {
            const auto result = retry(id, mode);
            ASSERT_TRUE(result);
            EXPECT_EQ(*result, std::nullopt);
        }
    }
    EXPECT_TRUE(openAI.requests().isEmpty());
    EXPECT_TRUE(orchestratorLines().isEmpty());
    // Reading with the flag set to true still returns the deleted recording's slice, and it is
    // still failed, so the retry did not reset it to pending.
    EXPECT_EQ(db.fetchSlices(deleted.id, true).first().status, SliceStatus::failed);
}

// Regenerate throws away every stored slice text. The default answer gives "text 1" and "text 2",
// which are joined into "text 1 text 2" and polished again.
TEST_F(OrchestratorRetryTest, RegenerateTranscribesEverySliceAndPolishesAgain)
{
    Recording recording = addRecording();
    recording.status = RecordingStatus::completed;
    recording.rawText = "old one old two";
    recording.cleanedText = "Old.";
    db.updateRecording(recording);
    const Slice first = addSlice(recording, 1, SliceStatus::completed, QString("old one"));
    Slice second = addSlice(recording, 2, SliceStatus::completed, QString("old two"));
    second.error = "Transcription failed after 3 attempts";   // from an earlier failure
    db.updateSlice(second);

    const auto result = retry(recording.id, RetryMode::regenerate);

    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->status, RecordingStatus::completed);
    EXPECT_EQ((*result)->rawText, "text 1 text 2");
    EXPECT_EQ((*result)->cleanedText, "Polished.");
    EXPECT_EQ(db.fetchSlice(first.id)->rawText, "text 1");
    EXPECT_EQ(db.fetchSlice(second.id)->error, std::nullopt);
    EXPECT_EQ(requestsTo(openAI, kTranscriptions).size(), 2);
}

// Without the audio of every slice the stored texts are all that is left;
// wiping them would end in a failed recording, pushed to the backend.
TEST_F(OrchestratorRetryTest, RegenerateRefusesARecordingWithoutEveryAudioFile)
{
    // Each case describes slice 2: its status, whether its audio file is written, and an optional
    // stored file name.
    struct Case
    {
        const char* name;
        SliceStatus status;
        bool withFile;
        std::optional<QString> filename;
    };
    // These are three ways a completed recording can lack slice 2's audio: the slice is lost, its
    // file is missing, or its name points outside the recordings folder even though a file exists
    // there.
    const Case cases[] = {
        {"lost slice", SliceStatus::lost, false, std::nullopt},
        {"file gone (recorded elsewhere)", SliceStatus::completed, false, std::nullopt},
        {"name outside the recordings folder", SliceStatus::completed, true, QString("../x.m4a")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recording recording = addRecording();
        recording.status = RecordingStatus::completed;
        recording.rawText = "one two";
        recording.cleanedText = "One two.";
        db.updateRecording(recording);
        const Slice kept = addSlice(recording, 1, SliceStatus::completed, QString("one"));
        // A lost slice has no text, while the other cases keep "two". That way slice 2's stored
        // text is part of what must survive unchanged.
        const Slice odd = addSlice(recording, 2, c.status,
                                   c.status == SliceStatus::lost ? std::nullopt
                                                                 : std::optional<QString>("two"),
                                   c.withFile, c.filename);
        if (c.filename)   // something is there, outside the folder
            writeFile(files.baseDirectory() + "/x.m4a", 2);
        // The recording is read again, so the expected value is the row exactly as stored after
        // its slices were added.
        recording = *db.fetchRecording(recording.id);
        markAllSynced(db, "local");

        const auto result = retry(recording.id, RetryMode::regenerate);

        ASSERT_TRUE(result && *result);
        // The describe strings compare whole rows, so any changed field, not only the texts, makes
        // these checks fail.
        EXPECT_EQ(describe(*result), describe(recording)) << "returned as it was";
        EXPECT_EQ(describe(db.fetchRecording(recording.id)), describe(recording));
        EXPECT_EQ(describe(db.fetchSlice(kept.id)), describe(kept));
        EXPECT_EQ(describe(db.fetchSlice(odd.id)), describe(odd));
        EXPECT_TRUE(db.fetchDirtyRecordings("local").isEmpty()) << "nothing to push";
        EXPECT_TRUE(db.fetchDirtySlices("local").isEmpty());
        EXPECT_TRUE(openAI.requests().isEmpty());
        EXPECT_EQ(orchestratorLines().last(),
                  "Orchestrator: recording " + recording.id
                      + " not regenerated: 1 slice(s) lost or without audio file");
        EXPECT_EQ(logger.entries().last().level, LogLevel::warning);
    }
}

// Offline, with a bad key or a failing model the earlier result must survive:
// a text is replaced only by a new successful one.
TEST_F(OrchestratorRetryTest, RegenerateThatFailsKeepsTheEarlierTexts)
{
    // Stage sets up the failure for one case. The slice texts list what each slice must hold
    // afterwards, and the error is the recording's expected error text.
    struct Case
    {
        const char* name;
        std::function<void()> stage;
        QStringList sliceTexts;   // afterwards, in slice order
        QString error;
    };
    // In the first case only slice 2 fails, so slice 1 takes "new 1" and slice 2 keeps "old two".
    // With no key both slices fail and keep their texts. When polishing fails both slices get new
    // texts, but the recording keeps its old ones.
    const Case cases[] = {
        {"the service fails for one slice",
         [this] {
             transcribe = [](int slice, int) {
                 return slice == 2 ? HttpFake::Answer::text(503, "busy")
                                   : HttpFake::Answer::text(200, "new " + QByteArray::number(slice));
             };
         },
         {"new 1", "old two"}, "1 slice(s) failed: API error (503): busy"},
        {"no key", [this] { prefs.setValue(PrefKey::apiKey, QString()); }, {"old one", "old two"},
         "2 slice(s) failed: API error (401): API key is empty. Please set your OpenAI API key in Settings."},
        {"polishing fails",
         [this] { polish = [](const HttpFake::Request&) { return HttpFake::Answer::text(500, "down"); }; },
         {"text 1", "text 2"}, "Post-processing failed: Post-processing API error (500): down"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The key and both responders are reset on each pass because the previous case's stage
        // changed them. Stage runs after the reset, so it can override them.
        prefs.setValue(PrefKey::apiKey, "sk-openai-test");
        transcribe = [](int slice, int) { return HttpFake::Answer::text(200, "text " + QByteArray::number(slice)); };
        polish = [](const HttpFake::Request&) {
            return HttpFake::Answer::json(200, orchestratortest::chatAnswer("Polished."));
        };
        c.stage();
        Recording recording = addRecording();
        recording.status = RecordingStatus::completed;
        recording.rawText = "old one old two";
        recording.cleanedText = "Old one, old two.";
        recording.provider = "gpt-4o";
        db.updateRecording(recording);
        const Slice first = addSlice(recording, 1, SliceStatus::completed, QString("old one"));
        const Slice second = addSlice(recording, 2, SliceStatus::completed, QString("old two"));

        const auto result = retry(recording.id, RetryMode::regenerate);

        ASSERT_TRUE(result && *result);
        const Recording stored = *db.fetchRecording(recording.id);
        // The returned recording must be exactly the stored row, failure status included.
        EXPECT_EQ(describe(**result), describe(stored));
        EXPECT_EQ(stored.status, RecordingStatus::failed);
        EXPECT_EQ(stored.error, c.error);
        // Even when both slices were transcribed again, as in the polishing case, the recording
        // keeps "old one old two". Its text changes only when the whole regenerate succeeds.
        EXPECT_EQ(stored.rawText, "old one old two");
        EXPECT_EQ(stored.cleanedText, "Old one, old two.");
        EXPECT_EQ(stored.provider, "gpt-4o");
        // Each missing slice text becomes "none", so it can be compared inside the string list.
        EXPECT_EQ((QStringList{db.fetchSlice(first.id)->rawText.value_or("none"),
                               db.fetchSlice(second.id)->rawText.value_or("none")}),
                  c.sliceTexts);
    }
}

// The polishing answer comes after the orchestrator is gone: the request is
// aborted with it, so nothing of the retry runs on (no log line, no write),
// and the retry ends without waiting for that answer.
TEST_F(OrchestratorRetryTest, EndingTheOrchestratorAbortsARetrysPolishing)
{
    // The polishing answer is held back 300 ms. That leaves the request pending while the handler
    // below destroys the orchestrator.
    polish = [](const HttpFake::Request&) {
        HttpFake::Answer late = HttpFake::Answer::json(200, chatAnswer("Polished late."));
        late.delay = 300ms;
        return late;
    };
    for (const RetryMode mode : {RetryMode::retryFailed, RetryMode::regenerate}) {
        SCOPED_TRACE(mode == RetryMode::retryFailed ? "retry failed" : "regenerate");
        // A fresh orchestrator is built on each pass because the handler destroyed the previous
        // one.
        rebuild(orchestratorTiming);
        Recording recording = failedRecording("Post-processing failed: timed out");
        // Regenerate accepts only a completed recording, so for that mode the failed row is turned
        // into a completed one with no error.
        if (mode == RetryMode::regenerate) {
            recording.status = RecordingStatus::completed;
            recording.error = std::nullopt;
            db.updateRecording(recording);
        }
        addSlice(recording, 1, SliceStatus::completed, QString("one"));
        // The marker is logged right after the orchestrator is destroyed. Any log line after it
        // can only come from the retry running on.
        const QString marker = "test: orchestrator ended";
        std::optional<Recording> rowAtTheEnd;
        // This fires when a request arrives. On the polishing request it destroys the
        // orchestrator, logs the marker and takes a snapshot of the recording row.
        const auto onArrival = QObject::connect(&openAI, &HttpFake::requestReceived,
                                                [&](const HttpFake::Request& r) {
            // Transcription requests are ignored, so the teardown happens only at the polishing
            // step.
            if (r.path != kChat)
                return;
            orchestrator.reset();
            logger.info(marker);
            rowAtTheEnd = db.fetchRecording(recording.id);
        });

        const auto result = runTask(orchestrator->retry(recording.id, mode));
        // The handler captures this pass's locals by reference. It must be disconnected before
        // they go out of scope, or it would fire in later passes or tests.
        QObject::disconnect(onArrival);

        ASSERT_TRUE(result) << "the retry did not end";
        ASSERT_TRUE(rowAtTheEnd) << "no polishing request";
        const QStringList lines = logMessages();
        // Everything after the last marker must be empty, so the ended retry logged nothing.
        EXPECT_EQ(lines.mid(lines.lastIndexOf(marker) + 1), QStringList()) << "logged after the end";
        // The row must match the snapshot taken at destruction, so no write followed it.
        EXPECT_EQ(describe(db.fetchRecording(recording.id)), describe(rowAtTheEnd));
    }
}

// One rule decides what the history offers and what a retry accepts: a
// retry needs a recording that stopped short of its text and a live slice,
// a regenerate a completed recording with every slice's audio. A refused
// request changes nothing and says why in a warning line.
TEST_F(OrchestratorRetryTest, WhatMayBeProcessedAgainDependsOnTheRecordingAndItsSlices)
{
    // A slice defaults to having its file and not being deleted, so most cases only name a status.
    struct StoredSlice
    {
        SliceStatus status;
        bool withFile = true;
        bool deleted = false;
    };
    struct Case
    {
        const char* name;
        RecordingStatus status;
        QList<StoredSlice> slices;
        bool canRetry;
        bool canRegenerate;
        const char* refusal;   // of the mode not allowed (regenerate when both are refused)
    };
    const StoredSlice done{SliceStatus::completed};
    // A soft-deleted only slice counts as having no slice. A failed recording is never offered for
    // regenerate, even when every slice is present.
    const Case cases[] = {
        {"completed with every file", RecordingStatus::completed, {done, done}, false, true,
         "not retried: it is completed"},
        {"completed, a lost slice", RecordingStatus::completed, {done, {SliceStatus::lost, false}}, false,
         false, "not regenerated: 1 slice(s) lost or without audio file"},
        {"completed, a file missing", RecordingStatus::completed, {done, {SliceStatus::completed, false}},
         false, false, "not regenerated: 1 slice(s) lost or without audio file"},
        {"completed without a slice", RecordingStatus::completed, {}, false, false,
         "not regenerated: it has no slice"},
        {"completed, its only slice deleted", RecordingStatus::completed,
         {{SliceStatus::completed, true, true}}, false, false, "not regenerated: it has no slice"},
        {"failed with a failed slice", RecordingStatus::failed, {done, {SliceStatus::failed}}, true, false,
         "not regenerated: it is failed"},
        {"failed without a slice", RecordingStatus::failed, {}, false, false,
         "not regenerated: it is failed"},
        {"recorded, slices left pending", RecordingStatus::recorded, {{SliceStatus::pending}}, true, false,
         "not regenerated: it is recorded"},
        {"transcribed", RecordingStatus::transcribed, {done}, true, false,
         "not regenerated: it is transcribed"},
        {"still recording", RecordingStatus::recording, {done}, false, false,
         "not regenerated: it is recording"},
        {"paused", RecordingStatus::paused, {done}, false, false, "not regenerated: it is paused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recording recording = addRecording();
        recording.status = c.status;
        recording.rawText = "old words";
        // The cleaned text exists only for completed recordings and the error only for failed
        // ones, mirroring what those statuses carry.
        recording.cleanedText = c.status == RecordingStatus::completed ? std::optional<QString>("Old words.")
                                                                       : std::nullopt;
        recording.error = c.status == RecordingStatus::failed ? std::optional<QString>("1 slice(s) failed")
                                                              : std::nullopt;
        db.updateRecording(recording);
        int index = 0;
        for (const StoredSlice& shape : c.slices) {
            // Only completed slices get a text. Failed and pending ones have none, as they would
            // after a real dictation.
            const bool hasText = shape.status == SliceStatus::completed;
            const Slice slice = addSlice(recording, ++index, shape.status,
                                         hasText ? std::optional<QString>("old") : std::nullopt, shape.withFile);
            // The slice is soft-deleted by setting its deletion time and writing the row back.
            if (shape.deleted) {
                Slice gone = slice;
                gone.deletedAt = QDateTime::currentDateTimeUtc();
                db.updateSlice(gone);
            }
        }
        // The recording is read again, so "nothing written" compares against the stored row rather
        // than the local copy.
        recording = *db.fetchRecording(recording.id);

        EXPECT_EQ(orchestrator->canRetry(recording), c.canRetry);
        EXPECT_EQ(orchestrator->canRegenerate(recording), c.canRegenerate);

        // This picks the mode the case must refuse: retry when regenerate is allowed, otherwise
        // regenerate. No case allows both.
        const RetryMode refused = c.canRegenerate ? RetryMode::retryFailed : RetryMode::regenerate;
        const int requestsBefore = int(openAI.requests().size());
        const auto result = retry(recording.id, refused);
        ASSERT_TRUE(result && *result);
        EXPECT_EQ(describe(db.fetchRecording(recording.id)), describe(recording)) << "nothing written";
        EXPECT_EQ(openAI.requests().size(), requestsBefore);
        EXPECT_EQ(orchestratorLines().last(), "Orchestrator: recording " + recording.id + " " + c.refusal);
        EXPECT_EQ(logger.entries().last().level, LogLevel::warning);
        // When neither mode is allowed, the retry mode is also tried, and it must be refused with
        // its own message.
        if (!c.canRetry && !c.canRegenerate) {
            const auto other = retry(recording.id, RetryMode::retryFailed);
            ASSERT_TRUE(other && *other);
            EXPECT_EQ(describe(db.fetchRecording(recording.id)), describe(recording));
            EXPECT_TRUE(orchestratorLines().last().contains(" not retried: ")) << orchestratorLines().last().toStdString();
        }

        // The allowed mode must then run through: a retry sends the pending or failed slices, and
        // a regenerate sends all of them. Both end completed with the polished text.
        if (c.canRetry || c.canRegenerate) {
            const auto processed =
                retry(recording.id, c.canRetry ? RetryMode::retryFailed : RetryMode::regenerate);
            ASSERT_TRUE(processed && *processed);
            EXPECT_EQ((*processed)->status, RecordingStatus::completed);
            EXPECT_EQ(db.fetchRecording(recording.id)->cleanedText, "Polished.");
        }
    }
}

// A second retry or regenerate of a recording whose retry is still under way
// is refused; the start and the end of the first are announced.
TEST_F(OrchestratorRetryTest, ASecondRetryOfARecordingUnderWayIsRefused)
{
    // Each answer is held under the name "answer" until it is released. This keeps the first retry
    // under way while the second ones are tried.
    transcribe = [](int slice, int) {
        HttpFake::Answer held = HttpFake::Answer::text(200, "again " + QByteArray::number(slice));
        held.heldAs = "answer";
        return held;
    };
    const Recording recording = failedRecording("1 slice(s) failed");
    addSlice(recording, 1, SliceStatus::failed);
    QStringList announced;
    // Each announcement reads isRetrying as the signal fires, which tells the start apart from the
    // end.
    QObject::connect(orchestrator.get(), &TranscriptionOrchestrator::retryingChanged, [&](const QString& id) {
        announced << id + (orchestrator->isRetrying(id) ? " started" : " ended");
    });

    // storeResult starts the task without waiting for it. It fills the shared optional only when
    // the task ends, so the test can go on while the retry is held.
    auto first = std::make_shared<std::optional<std::optional<Recording>>>();
    detail::storeResult(orchestrator->retry(recording.id.toUpper(), RetryMode::retryFailed), first);
    // The retry was started with the upper-case id but is found under the stored id. The "under
    // way" check therefore matches whatever the case of the id.
    EXPECT_TRUE(orchestrator->isRetrying(recording.id));
    EXPECT_EQ(announced, QStringList{recording.id + " started"});

    for (const RetryMode mode : {RetryMode::retryFailed, RetryMode::regenerate}) {
        const auto second = retry(recording.id, mode);
        // Both refusals come back at once, with a value, while the held answer keeps the first
        // retry running.
        ASSERT_TRUE(second && *second) << "refused at once";
        EXPECT_EQ(orchestratorLines().last(),
                  "Orchestrator: recording " + recording.id + " not "
                      + (mode == RetryMode::retryFailed ? "retried" : "regenerated")
                      + ": it is being processed again already");
    }
    EXPECT_FALSE(first->has_value());

    // waitUntil keeps trying until the held answer has arrived and can be released.
    ASSERT_TRUE(waitUntil([&] { return openAI.release("answer"); }));
    ASSERT_TRUE(waitUntil([&] { return first->has_value(); }));
    EXPECT_EQ((**first)->status, RecordingStatus::completed);
    EXPECT_FALSE(orchestrator->isRetrying(recording.id));
    EXPECT_EQ(announced, (QStringList{recording.id + " started", recording.id + " ended"}));
    // One request means the refused retries sent nothing of their own.
    EXPECT_EQ(requestsTo(openAI, kTranscriptions).size(), 1);
}

// The dictation being finished is not offered for a retry: its slices are
// still under way. Once its processing is cancelled it may be.
TEST_F(OrchestratorRetryTest, TheRecordingBeingFinishedIsNotRetried)
{
    // The service never answers, so finalising the dictation stays in progress for as long as the
    // test needs.
    transcribe = [](int, int) {
        HttpFake::Answer never;
        never.silent = true;
        return never;
    };
    const Recording recording = addRecording();
    addSlice(recording, 1, SliceStatus::pending);
    // Nothing is working on this recording yet, so a recorded recording with a pending slice is
    // retryable, as after a crash.
    ASSERT_TRUE(orchestrator->canRetry(recording)) << "left recorded, as after a crash";

    // Announcing that slice 2 is coming already blocks a retry, before the slice itself has
    // arrived.
    orchestrator->expectSlice(recording.id, 2);
    EXPECT_FALSE(orchestrator->canRetry(recording)) << "its last slice is being sealed";
    orchestrator->onSliceReady(addSlice(recording, 2, SliceStatus::pending));
    const CancelToken processing;
    auto finished = std::make_shared<std::optional<Recording>>();
    // Finalising is started under the cancel token and not awaited. Its result lands in the shared
    // optional when it ends.
    detail::storeResult(orchestrator->finalizeRecording(recording, processing), finished);
    EXPECT_FALSE(orchestrator->canRetry(recording)) << "being finished";

    processing.cancel();
    // The cancel alone makes the recording retryable again, before the finalising task notices the
    // cancel and ends.
    EXPECT_TRUE(orchestrator->canRetry(recording)) << "cancelled, before its step notices";
    ASSERT_TRUE(waitUntil([&] { return finished->has_value(); }));
    EXPECT_TRUE(orchestrator->canRetry(recording));
}
