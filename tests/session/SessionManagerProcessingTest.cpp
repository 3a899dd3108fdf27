// A stopped dictation to its end: recognised, polished and inserted; waiting
// in confirming when the insertion fails; failed; empty; cancelled; and the
// return to idle.
#include <QSignalSpy>
#include <algorithm>
#include <gtest/gtest.h>

#include "SessionFixture.h"
#include "store/RecordId.h"
#include "support/RunTask.h"

using namespace sessiontest;

namespace {

// An "é" written as e + combining acute, and a thumbs-up with a skin tone:
// 7 characters in 11 UTF-16 units.
const QString kPolished = QString::fromUtf8("Cafe\u0301 \U0001F44D\U0001F3FD!");
// The controller counts user-perceived characters: C, a, f, é (e plus its accent), space, the
// toned thumbs-up and ! make 7. QString::length() counts UTF-16 units instead: 4 + 1 + 1 + 2 + 2 +
// 1 = 11. A count taken from length() would therefore log "11 chars" and fail these tests.
constexpr int kPolishedCharacters = 7;

// Every test here polishes to kPolished, so each "auto-injecting 7 chars" log line also checks the
// grapheme count.
class SessionManagerProcessingTest : public SessionFixture
{
protected:
    SessionManagerProcessingTest()
    {
        // The fixture's responder calls the `polish` member at request time, so this assignment
        // replaces the default "Polished text." answer for every chat request made after build().
        polish = [](const HttpFake::Request&) { return chatAnswer(kPolished); };
    }

    // A dictation whose insertion fails, waiting in confirming.
    QString reachConfirming()
    {
        // When Editor refuses activation, the insertion fails. The controller then keeps the
        // polished text in confirming instead of returning to idle.
        windows.activation = FakeDesktopWindows::Activation::refused;
        buildReady();
        // dictate() returns as soon as the stop is issued. Recognition and polishing still run
        // while the next line waits.
        const QString id = dictate();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the enclosing
        // function and so only compile in functions returning void.
        EXPECT_TRUE(waitForState(SessionState::confirming));
        return id;
    }
};

}  // namespace

namespace {

// One way the polished text reaches Editor. `name` becomes the test-name suffix and the printed
// parameter.
struct InjectionCase
{
    const char* name;
    bool focusedField;   // else there is nothing to write into and the text is pasted
};

// gtest calls this to print the parameter in failure messages. Without it the struct would be
// shown as raw bytes.
void PrintTo(const InjectionCase& c, std::ostream* out) { *out << c.name; }

class SessionManagerInjects : public SessionManagerProcessingTest,
                              public testing::WithParamInterface<InjectionCase>
{
};

}  // namespace

TEST_P(SessionManagerInjects, RecognisesPolishesInsertsAndReturnsToIdle)
{
    // With no focused field for Editor, the injector cannot write by accessibility and pastes
    // instead. `field` still points at the old field, so its writes stay empty.
    if (!GetParam().focusedField)
        accessibility.focusedFields.clear();
    // Requests are numbered in slice order for first attempts, so slice 1 says "hello" and slice 2
    // says "world". The joined raw text "hello world" therefore also checks their order.
    transcribe = [](int request) {
        return HttpFake::Answer::text(200, request == 1 ? "hello\n" : "world\n");
    };
    buildReady();
    // Drops the start-up lines so the expected log list below begins with the first state change.
    freshLines();
    const QString id = dictate();
    ASSERT_TRUE(waitForState(SessionState::idle));

    // Two slices (one sealed by the pause, one by the stop) give two recognition requests, but
    // their joined text is polished once.
    ASSERT_EQ(requestsTo(kTranscriptions).size(), 2);
    ASSERT_EQ(requestsTo(kChat).size(), 1);
    EXPECT_EQ(chatText(requestsTo(kChat).first()), "hello world");
    if (GetParam().focusedField) {
        EXPECT_EQ(field->writes, QStringList{kPolished});
        EXPECT_EQ(keys.pastes(), 0);
    } else {
        // On the paste path, the fake records the clipboard as it was at each synthesised paste,
        // so this checks what was pasted.
        EXPECT_EQ(keys.clipboardAtPaste, QStringList{kPolished});
    }
    EXPECT_EQ(windows.activated.size(), 1) << "the remembered application was brought back";

    const Recording done = *row(id);
    EXPECT_EQ(done.status, RecordingStatus::completed);
    EXPECT_EQ(done.rawText, "hello world");
    EXPECT_EQ(done.cleanedText, kPolished);
    EXPECT_FALSE(session->currentRecording());
    EXPECT_FALSE(session->cleanedText());
    EXPECT_FALSE(session->errorMessage());
    // The remembered target application is forgotten on the return to idle.
    EXPECT_FALSE(session->textInjector().targetApp());
    EXPECT_EQ(freshLines().filter("SessionManager: "),
              (QStringList{"INFO SessionManager: state idle \u2192 recording",
                           "INFO SessionManager: state recording \u2192 paused",
                           "INFO SessionManager: state paused \u2192 recording",
                           "INFO SessionManager: state \u2192 processing",
                           "INFO SessionManager: transcription done, auto-injecting 7 chars",
                           "INFO SessionManager: auto-inject succeeded",
                           "INFO SessionManager: state \u2192 idle"}));
}

// The name lambda turns each case into a test-name suffix, giving …/AccessibilityWrite and
// …/Paste.
INSTANTIATE_TEST_SUITE_P(Injection, SessionManagerInjects,
                         testing::Values(InjectionCase{"AccessibilityWrite", true},
                                         InjectionCase{"Paste", false}),
                         [](const testing::TestParamInfo<InjectionCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(SessionManagerProcessingTest, FailedInsertionWaitsInConfirming)
{
    windows.activation = FakeDesktopWindows::Activation::refused;
    buildReady();
    freshLines();
    const QString id = dictate();
    ASSERT_TRUE(waitForState(SessionState::confirming));

    EXPECT_EQ(session->cleanedText(), kPolished);
    // Guards the next check: if the length equalled 7, a UTF-16 count would pass unnoticed.
    ASSERT_NE(kPolished.length(), kPolishedCharacters);
    EXPECT_EQ(session->characterCount(), kPolishedCharacters);
    // The target pairs the frontmost application's name with the title of its window 7, both set
    // up by the fixture.
    EXPECT_EQ(session->injectionTarget(), (InjectionTarget{"Editor", "notes.txt"}));
    // describe() prints both sides, so any field of the held recording that differs from the
    // stored row shows in the failure.
    EXPECT_EQ(describe(session->currentRecording()), describe(row(id)));
    // The row is already completed although nothing was inserted: the text is stored before the
    // insertion is tried.
    EXPECT_EQ(row(id)->status, RecordingStatus::completed);
    EXPECT_FALSE(session->errorMessage());
    EXPECT_TRUE(field->writes.isEmpty());
    const QStringList lines = freshLines().filter("SessionManager: ");
    // Makes sure there are two lines for mid() to take from the end.
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.mid(lines.size() - 2),
              (QStringList{"INFO SessionManager: transcription done, auto-injecting 7 chars",
                           "WARN SessionManager: auto-inject failed, entering confirming state"}));
}

TEST_F(SessionManagerProcessingTest, InjectFromConfirmingInsertsAndReturnsToIdle)
{
    reachConfirming();
    // Activation now works, so the manual insertion from confirming can reach the field.
    windows.activation = FakeDesktopWindows::Activation::obeyed;
    freshLines();

    // injectText() runs synchronously: the state is checked right after it without any waiting.
    session->injectText();

    EXPECT_EQ(field->writes, QStringList{kPolished});
    EXPECT_EQ(session->state(), SessionState::idle);
    EXPECT_FALSE(session->errorMessage());
    EXPECT_FALSE(session->cleanedText());
    // Only the return to idle is logged here; the auto-inject lines belong to the automatic path
    // alone.
    EXPECT_EQ(freshLines().filter("SessionManager: "),
              QStringList{"INFO SessionManager: state \u2192 idle"});
}

TEST_F(SessionManagerProcessingTest, FailedInjectFromConfirmingLeavesTheMessageAfterTheReturn)
{
    // Activation is still refused, so this manual insertion fails as well.
    reachConfirming();

    session->injectText();

    EXPECT_EQ(session->state(), SessionState::idle);
    EXPECT_EQ(session->errorMessage(), "Failed to inject text. Try copying to clipboard instead.");
    EXPECT_FALSE(session->cleanedText());
    EXPECT_FALSE(session->currentRecording());
    EXPECT_TRUE(field->writes.isEmpty());

    // The message is still there while the next recording runs.
    start();
    EXPECT_EQ(session->errorMessage(), "Failed to inject text. Try copying to clipboard instead.");
}

TEST_F(SessionManagerProcessingTest, CopyPutsTheTextOnTheClipboardAndReturnsToIdle)
{
    const QString id = reachConfirming();
    freshLines();

    session->copyText();

    EXPECT_EQ(clipboardText(), kPolished);
    EXPECT_EQ(session->state(), SessionState::idle);
    EXPECT_FALSE(session->cleanedText());
    EXPECT_EQ(freshLines().filter("SessionManager: "),
              QStringList{"INFO SessionManager: state \u2192 idle"});
    // Copying leaves the stored row untouched; the text stays in the store as well.
    EXPECT_EQ(row(id)->cleanedText, kPolished);
}

TEST_F(SessionManagerProcessingTest, DismissKeepsTheTextOnlyInTheStore)
{
    const QString id = reachConfirming();
    // The row's printed form before the dismissal, compared afterwards to show that nothing was
    // rewritten.
    const std::string stored = describe(row(id));
    freshLines();

    session->cancelInjection();

    EXPECT_EQ(session->state(), SessionState::idle);
    EXPECT_FALSE(session->cleanedText());
    EXPECT_EQ(freshLines().filter("SessionManager: "),
              (QStringList{"INFO SessionManager: injection cancelled, text preserved in DB",
                           "INFO SessionManager: state \u2192 idle"}));
    EXPECT_EQ(describe(row(id)), stored);
    EXPECT_TRUE(field->writes.isEmpty());
    // The fixture cleared the clipboard, so the text would only be there if the dismissal had
    // copied it.
    EXPECT_NE(clipboardText(), kPolished);
}

namespace {

// An empty `transcribe` or `polish` keeps the fixture's answer. `error` is both the text expected
// in the row and the message shown.
struct FailureCase
{
    const char* name;
    std::function<HttpFake::Answer(int)> transcribe;
    std::function<HttpFake::Answer(const HttpFake::Request&)> polish;
    QString error;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

// A gateway's error page of some 40 KB on one line, whose end must reach no
// row, message or log line.
const QByteArray kPageEnd = "request id 7f3a9c";
// The repeated paragraph is 50 bytes, so 800 copies make 40,000 bytes. kPageEnd therefore sits
// about 40 KB in, far beyond any cut.
const QByteArray kErrorPage = "<html><head><title>502 Bad Gateway</title></head><body>"
                              + QByteArray("<p>The upstream server did not answer in time.</p>").repeated(800)
                              + "<p>" + kPageEnd + "</p></body></html>";
// The expected form of the page once shortened: its first 300 bytes followed by an ellipsis.
const QString kErrorPageCut = QString::fromLatin1(kErrorPage.left(300)) + "\u2026";

class SessionManagerFailedProcessing : public SessionManagerProcessingTest,
                                       public testing::WithParamInterface<FailureCase>
{
};

}  // namespace

TEST_P(SessionManagerFailedProcessing, ShowsTheRecordingsErrorAndKeepsIt)
{
    const FailureCase c = GetParam();
    // Each hook replaces the default only when the case supplies one.
    if (c.transcribe)
        transcribe = c.transcribe;
    if (c.polish)
        polish = c.polish;
    buildReady();
    freshLines();
    const QString id = dictate();
    // A failure returns to idle directly; it never waits in confirming.
    ASSERT_TRUE(waitForState(SessionState::idle));

    const Recording failed = *row(id);
    EXPECT_EQ(failed.status, RecordingStatus::failed);
    EXPECT_EQ(failed.error, c.error);
    EXPECT_EQ(session->errorMessage(), c.error);
    // The failed recording stays held as the current one after this return to idle.
    EXPECT_EQ(describe(session->currentRecording()), describe(failed)) << "kept until the next return to idle";
    EXPECT_TRUE(field->writes.isEmpty());
    EXPECT_EQ(keys.pastes(), 0);
    EXPECT_TRUE(session->textInjector().targetApp()) << "no return to idle ran";
    const QStringList logged = freshLines();
    // The service's words after the row's own beginning, logged as they stand there.
    const QString cause = c.error.mid(c.error.indexOf(": ") + 2);
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const QString& line) {
        return line.startsWith("ERROR Orchestrator: ") && line.endsWith(": " + cause);
    })) << logged.join('\n').toStdString();
    // Neither the slice rows nor the log may carry the tail of the 40 KB page.
    for (const Slice& slice : slices(id))
        EXPECT_FALSE(slice.error.value_or("").contains(kPageEnd));
    EXPECT_FALSE(logged.join('\n').contains(kPageEnd));
    const QStringList lines = logged.filter("SessionManager: ");
    ASSERT_FALSE(lines.isEmpty());
    // A failed dictation logs its own return line with "(failed)"; the plain idle line of a
    // successful end must not appear.
    EXPECT_EQ(lines.last(), "INFO SessionManager: state processing \u2192 idle (failed)");
    EXPECT_FALSE(lines.contains("INFO SessionManager: state \u2192 idle"));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SessionManagerFailedProcessing,
    testing::Values(
        FailureCase{"SliceFailsEveryAttempt",
                    [](int request) {
                        // The second slice's three attempts fail; the first succeeds.
                        return request == 1 ? HttpFake::Answer::text(200, "hello")
                                            : HttpFake::Answer::text(500, "overloaded");
                    },
                    {}, "1 slice(s) failed: API error (500): overloaded"},
        FailureCase{"PolishingFails", {},
                    [](const HttpFake::Request&) { return HttpFake::Answer::text(401, "bad key"); },
                    "Post-processing failed: Post-processing API error (401): bad key"},
        FailureCase{"SliceGetsAnErrorPage",
                    [](int request) {
                        // Slice 1's first attempt succeeds. Every later request, retries included,
                        // gets the gateway page.
                        return request == 1 ? HttpFake::Answer::text(200, "hello")
                                            : HttpFake::Answer::text(502, kErrorPage);
                    },
                    {}, "1 slice(s) failed: API error (502): " + kErrorPageCut},
        FailureCase{"PolishingGetsAnErrorPage", {},
                    [](const HttpFake::Request&) { return HttpFake::Answer::text(502, kErrorPage); },
                    "Post-processing failed: Post-processing API error (502): " + kErrorPageCut}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

namespace {

// A dictation whose polishing failed, and retries of stored recordings as the
// recordings screen starts them.
class SessionManagerRetriedFailure : public SessionManagerProcessingTest
{
protected:
    SessionManagerRetriedFailure()
    {
        // The flag is read when each chat request arrives, so a test can flip it between retries.
        polish = [this](const HttpFake::Request&) {
            return polishingFails ? HttpFake::Answer::text(401, "bad key") : chatAnswer(kPolished);
        };
    }

    // The failed dictation's recording id; its message is shown.
    QString failDictation()
    {
        buildReady();
        const QString id = dictate();
        EXPECT_TRUE(waitForState(SessionState::idle));
        // The polishing failure is what the controller shows after the failed dictation.
        EXPECT_EQ(session->errorMessage(), kFailure);
        return id;
    }

    // The status the retry left the recording in.
    std::optional<RecordingStatus> retry(const QString& id)
    {
        // runTask drives the retry to its end. The result is nullopt when the task did not end or
        // ended without a recording.
        const auto result = runTask(session->orchestrator().retry(id, RetryMode::retryFailed));
        if (!result || !*result)
            return std::nullopt;
        return (*result)->status;
    }

    // The same text the PolishingFails case expects: the row's prefix followed by the service's
    // answer.
    const QString kFailure = "Post-processing failed: Post-processing API error (401): bad key";
    bool polishingFails = true;
};

}  // namespace

// The message of a failed dictation stays until the next dictation ends,
// unless a retry completes that very recording first.
TEST_F(SessionManagerRetriedFailure, ARetryThatCompletesTheFailedRecordingTakesItsMessageAway)
{
    const QString failed = failDictation();
    // Another failed recording of the history, whose slice has its text.
    Recording other = *row(failed);
    other.id = newRecordId();
    other.sliceCount = 1;
    session->database().insertRecording(other);
    Slice otherSlice = slices(failed).first();
    otherSlice.id = newRecordId();
    otherSlice.recordingId = other.id;
    session->database().insertSlice(otherSlice);
    // The spy counts errorMessageChanged emissions from here on, separating the retries that leave
    // the message from the one that clears it.
    QSignalSpy changes(session.get(), &SessionManager::errorMessageChanged);

    polishingFails = false;
    EXPECT_EQ(retry(other.id), RecordingStatus::completed);
    EXPECT_EQ(session->errorMessage(), kFailure) << "another recording's retry";
    polishingFails = true;
    EXPECT_EQ(retry(failed), RecordingStatus::failed);
    EXPECT_EQ(session->errorMessage(), kFailure) << "a retry that fails again";
    // Neither the other recording's completion nor a repeated failure touched the message.
    EXPECT_EQ(changes.size(), 0);

    polishingFails = false;
    // Only a retry that completes the recording whose failure is shown takes that message away.
    EXPECT_EQ(retry(failed), RecordingStatus::completed);
    EXPECT_EQ(session->errorMessage(), std::nullopt);
    EXPECT_EQ(changes.size(), 1) << "the panel and the strip are told";
    EXPECT_EQ(session->state(), SessionState::idle);
}

// A message of another kind shown since is not the retried recording's.
TEST_F(SessionManagerRetriedFailure, AMessageOfAnotherKindOutlivesTheRetry)
{
    const QString failed = failDictation();
    // The capture factory reads `tone` when each capture is created, so this setting reaches the
    // next start without rebuilding.
    tone.startError = "Device or resource busy";
    // The capture refuses to start, so this toggle leaves a message of its own instead of a
    // recording.
    session->toggleRecording();
    const QString startFailure = "Failed to start recording: Device or resource busy";
    ASSERT_EQ(session->errorMessage(), startFailure);

    polishingFails = false;
    EXPECT_EQ(retry(failed), RecordingStatus::completed);
    // The retry completed the failed recording, but the message now shown is the start failure,
    // which the retry does not own.
    EXPECT_EQ(session->errorMessage(), startFailure);
}

// Without a hot key nothing starts: its failure stays in view until a
// registration succeeds, beside a dictation's own message, through returns
// to idle and retries, which take away only what is theirs.
TEST_F(SessionManagerRetriedFailure, AHotkeyFailureStaysUntilAHotkeyIsRegistered)
{
    // The message names the shortcut as the user typed it.
    const QString kRefused = "Failed to register hotkey '\u2303 \u2325 R'. It may be in use by another application.";
    polishingFails = false;
    buildReady();
    start();
    QSignalSpy changes(session.get(), &SessionManager::errorMessageChanged);
    // The fake refuses the next registration with this status and reason; the reason does not
    // appear in the shown message.
    hotkeys.refuseWith({HotkeyStatus::badAccess, "another X client has grabbed this key combination"});
    EXPECT_EQ(session->registerHotkey("\u2303 \u2325 R"), kRefused);
    EXPECT_EQ(session->errorMessage(), kRefused) << "shown while the dictation goes on";
    EXPECT_EQ(changes.size(), 1);

    session->stopRecording();   // the Done button
    // Polishing succeeds and activation is obeyed, so the text is written once and the controller
    // returns to idle.
    ASSERT_TRUE(waitUntil([&] { return field->writes.size() == 1; }));
    EXPECT_EQ(session->state(), SessionState::idle);
    EXPECT_EQ(session->errorMessage(), kRefused) << "the return to idle keeps it";

    polishingFails = true;
    const QString failed = dictate();
    ASSERT_TRUE(waitForState(SessionState::idle));
    // Both failures are shown together, joined by a newline, the hot key's first.
    EXPECT_EQ(session->errorMessage(), kRefused + "\n" + kFailure);

    polishingFails = false;
    EXPECT_EQ(retry(failed), RecordingStatus::completed);
    EXPECT_EQ(session->errorMessage(), kRefused) << "the retry takes its own failure only";

    // An empty refusal lets the next registration through.
    hotkeys.refuseWith({});
    changes.clear();
    // The call returns a conflict warning, but a registration that succeeds clears the hot key
    // failure.
    EXPECT_EQ(session->registerHotkey("\u2318 Space"),
              "'\u2318 Space' may conflict with Spotlight Search. You can still use it, but the system "
              "shortcut might take priority.");
    EXPECT_EQ(session->errorMessage(), std::nullopt) << "a warning is no failure";
    EXPECT_EQ(changes.size(), 1);
    // Pressing the newly registered key starts a dictation, showing the registration took effect.
    hotkeys.press();
    EXPECT_TRUE(waitForState(SessionState::recording)) << "the new hot key works";
}

TEST_F(SessionManagerProcessingTest, NothingSaidReturnsToIdleWithoutInserting)
{
    // Each slice recognises to nothing but a newline, so the joined text is empty.
    transcribe = [](int) { return HttpFake::Answer::text(200, "\n"); };
    buildReady();
    freshLines();
    const QString id = dictate();
    ASSERT_TRUE(waitForState(SessionState::idle));

    const Recording done = *row(id);
    EXPECT_EQ(done.status, RecordingStatus::completed);
    // An empty dictation still completes, storing an empty text rather than none.
    EXPECT_EQ(done.cleanedText, "");
    EXPECT_TRUE(requestsTo(kChat).isEmpty());
    EXPECT_TRUE(field->writes.isEmpty());
    EXPECT_EQ(keys.pastes(), 0);
    // With nothing to insert, the remembered application is never brought back.
    EXPECT_TRUE(windows.activated.isEmpty());
    EXPECT_FALSE(session->errorMessage());
    EXPECT_FALSE(session->currentRecording());
    EXPECT_FALSE(session->textInjector().targetApp());
    const QStringList lines = freshLines().filter("SessionManager: ");
    EXPECT_TRUE(lines.filter("auto-inject").isEmpty());
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), "INFO SessionManager: state \u2192 idle");
}

// Cancelling while the slices are still being recognised: they finish on their
// own, but the recording is neither joined, polished, inserted nor rewritten.
TEST_F(SessionManagerProcessingTest, CancelWhileSlicesRunChangesNothingLater)
{
    // The 200 ms delay keeps both recognition requests in flight when the cancel comes.
    transcribe = [](int request) {
        return delayed(HttpFake::Answer::text(200, "late " + QByteArray::number(request)), 200ms);
    };
    buildReady();
    const QString id = dictate();
    // The row as stopped, before any slice text arrives.
    const std::string recorded = describe(row(id));
    freshLines();

    // The cancel takes effect at once: the state is checked without waiting.
    session->cancelProcessing();

    EXPECT_EQ(session->state(), SessionState::idle);
    // Idle is announced before the cancel line is logged.
    EXPECT_EQ(freshLines().filter("SessionManager: "),
              (QStringList{"INFO SessionManager: state \u2192 idle",
                           "INFO SessionManager: processing cancelled by user, recording preserved as 'recorded'"}));
    // Both slices still reach a final status after the cancel.
    ASSERT_TRUE(slicesSettle(id, 2));
    spinFor(100);   // ten polls of the finalising step

    std::optional<Recording> after = row(id);
    ASSERT_TRUE(after);
    // The recording stays recorded, so it can be processed again later.
    EXPECT_EQ(after->status, RecordingStatus::recorded);
    EXPECT_EQ(after->rawText, std::nullopt);
    EXPECT_EQ(after->cleanedText, std::nullopt);
    // The late slice text is kept in its slice row; only the recording is not joined.
    EXPECT_EQ(slices(id).first().rawText, "late 1");
    EXPECT_TRUE(requestsTo(kChat).isEmpty());
    EXPECT_TRUE(field->writes.isEmpty());
    EXPECT_EQ(keys.pastes(), 0);
    EXPECT_EQ(session->state(), SessionState::idle);
    EXPECT_FALSE(session->errorMessage());
    EXPECT_FALSE(session->currentRecording());
    EXPECT_TRUE(freshLines().filter("SessionManager: ").isEmpty());
    // Checks the whole log, not just the fresh lines: the recording was never marked transcribed.
    EXPECT_TRUE(logLines().filter("transcribed, raw_text").isEmpty());
}

// Cancelling while the text is being polished: the answer that comes later
// is not used, and the raw text the finalising step stored is cleared again.
TEST_F(SessionManagerProcessingTest, CancelWhilePolishingChangesNothingLater)
{
    // The answer is held back 200 ms so the cancel lands while the text is being polished.
    polish = [](const HttpFake::Request&) { return delayed(chatAnswer(kPolished), 200ms); };
    buildReady();
    const QString id = dictate();
    // Waiting for the chat request ensures the finalising step has joined the slices.
    ASSERT_TRUE(waitUntil([&] { return !requestsTo(kChat).isEmpty(); }));
    // The raw text is stored before polishing starts: "words 1" and "words 2" joined.
    EXPECT_EQ(row(id)->rawText, "words 1 words 2");

    session->cancelProcessing();
    // Longer than the 200 ms delay, so the late answer has arrived and been dropped.
    spinFor(400);

    std::optional<Recording> after = row(id);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, RecordingStatus::recorded);
    // The cancel clears the raw text the finalising step had stored.
    EXPECT_EQ(after->rawText, std::nullopt);
    EXPECT_EQ(after->cleanedText, std::nullopt);
    EXPECT_EQ(after->sliceCount, 2);
    EXPECT_TRUE(field->writes.isEmpty());
    EXPECT_EQ(keys.pastes(), 0);
    EXPECT_EQ(session->state(), SessionState::idle);
    EXPECT_FALSE(session->errorMessage());
    EXPECT_TRUE(logLines().filter("post-processing completed").isEmpty());
    EXPECT_TRUE(logLines().filter("PostProcessor: completed").isEmpty());
}

// The return to idle clears the waiting text and everything about it, the
// message of an earlier failure included, before it announces idle: an
// observer of the state never sees idle with the old text.
TEST_F(SessionManagerProcessingTest, ReturnToIdleAnnouncesIdleWithEverythingCleared)
{
    // First a failed dictation, whose message stays through the next one.
    int polishes = 0;
    // The first dictation's polishing fails; the second succeeds.
    polish = [&polishes](const HttpFake::Request&) {
        return ++polishes == 1 ? HttpFake::Answer::text(401, "bad key") : chatAnswer(kPolished);
    };
    // Refused activation makes the second dictation wait in confirming.
    windows.activation = FakeDesktopWindows::Activation::refused;
    buildReady();
    dictate();
    ASSERT_TRUE(waitForState(SessionState::idle));
    ASSERT_TRUE(session->errorMessage());
    dictate();
    ASSERT_TRUE(waitForState(SessionState::confirming));
    // The first failure's message survives into confirming and must be cleared by the return.
    ASSERT_TRUE(session->errorMessage());
    ASSERT_TRUE(session->textInjector().targetApp());

    QStringList seenAtStateChange;
    // Connected only now, so only the return to idle is recorded. Every value is read at the
    // moment the state signal arrives.
    QObject::connect(session.get(), &SessionManager::stateChanged, [&] {
        seenAtStateChange << toText(session->state()) << text(session->cleanedText())
                          << QString::number(session->characterCount())
                          << (session->currentRecording() ? "recording" : "no recording")
                          << (session->injectionTarget() ? "target" : "no target")
                          << (session->errorMessage() ? "message" : "no message")
                          << (session->textInjector().targetApp() ? "app" : "no app");
    });
    freshLines();

    session->copyText();

    // Exactly one state change, with every field already cleared when idle is announced.
    EXPECT_EQ(seenAtStateChange,
              (QStringList{"idle", "none", "0", "no recording", "no target", "no message", "no app"}));
    EXPECT_EQ(session->state(), SessionState::idle);
    EXPECT_FALSE(session->cleanedText());
    EXPECT_FALSE(session->injectionTarget());
    EXPECT_EQ(session->characterCount(), 0);
    EXPECT_FALSE(session->currentRecording());
    EXPECT_FALSE(session->errorMessage());
    EXPECT_FALSE(session->textInjector().targetApp());
    const QStringList lines = freshLines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), "INFO SessionManager: state \u2192 idle");
    // The push it schedules goes to the sync engine, which does nothing for
    // "local" (and, until account sync is built, for anyone): nothing to see.
}

// The controller can go while a text is being polished: the answer that
// comes afterwards must not reach the components it took with it.
TEST_F(SessionManagerProcessingTest, GoingAwayWhilePolishingLeavesNothingBehind)
{
    // A 100 ms delay lets the controller be destroyed while the answer is still pending.
    polish = [](const HttpFake::Request&) { return delayed(chatAnswer(kPolished), 100ms); };
    buildReady();
    const QString id = dictate();
    // The chat request has been sent, so polishing is under way.
    ASSERT_TRUE(waitUntil([&] { return !requestsTo(kChat).isEmpty(); }));

    session.reset();
    // 300 ms covers the 100 ms delay, so the answer arrives after the controller is gone.
    spinFor(300);   // the answer comes meanwhile

    // The store is opened afresh in the same private home, since the controller and its database
    // are gone.
    RecordingFileManager files;
    const std::optional<Recording> left = DatabaseManager(files.baseDirectory()).fetchRecording(id);
    ASSERT_TRUE(left);
    // The row stays as the finalising step left it: transcribed, with no polished text written by
    // the late answer.
    EXPECT_EQ(left->status, RecordingStatus::transcribed);
    EXPECT_EQ(left->cleanedText, std::nullopt);
}
