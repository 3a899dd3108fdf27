/*
 * Tests how OpenAIWhisperService builds its transcription request and turns each answer into text
 * or an error. Every test drives the service through the ServiceFixture's scripted HTTP server
 * (openAI), then checks the recorded requests, the outcome texts and the log lines byte for byte.
 * The service gets its API key from a lambda over the fixture's key member, so a test changes the
 * key just by assigning it before calling transcribe. Every request carries sampleAudio, and the
 * body check compares those bytes after the multipart framing.
 */
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "ServiceFixture.h"
#include "transcription/OpenAIWhisperService.h"

namespace {

// Fixed key the tests compare against: the Authorization header must carry it whole, while the
// logs must never show more than its "sk-" prefix.
constexpr auto kKey = "sk-proj-QmF0dGVyeUhvcnNlU3RhcGxlQ29ycmVjdA";

// Every byte value, with CR LF and a fake boundary inside, to show the audio
// travels unchanged.
QByteArray sampleAudio()
{
    QByteArray audio("\r\n--not-a-boundary\r\n");
    // b runs over 0..255, so each byte value appears once; appending a single char keeps the zero
    // byte too, which gives 20 + 256 = 276 bytes.
    for (int b = 0; b < 256; ++b)
        audio += char(b);
    return audio;
}

class OpenAIWhisperServiceTest : public ServiceFixture
{
protected:
    // Both optional arguments default to absent; the cancel token passed as {} is a fresh one that
    // these tests never cancel.
    std::optional<TranscriptionResult> transcribe(std::optional<QString> language = std::nullopt,
                                                  std::optional<QString> prompt = std::nullopt)
    {
        return runTask(service.transcribe(sampleAudio(), language, prompt, {}));
    }

    QString key = kKey;
    // The lambda reads key on every call, so assigning key in a test takes effect on the next
    // request without rebuilding the service.
    OpenAIWhisperService service{http, [this] { return key; }, &logger, timing};
};

QByteArray textPart(const QByteArray& boundary, const QByteArray& name, const QByteArray& value)
{
    // Builds one text part in the exact framing the body check expects: two dashes and the
    // boundary, CRLF, the disposition line, a blank line, the value, then CRLF.
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n"
        + value + "\r\n";
}

}  // namespace

TEST_F(OpenAIWhisperServiceTest, SendsTheMultipartBodyByteForByte)
{
    struct Case
    {
        const char* name;
        std::optional<QString> language;
        std::optional<QString> prompt;
        QList<QByteArray> optionalParts;   // between "file" and "response_format"
    };
    // Together the cases pin down that an empty prompt is left out while an empty language is
    // still sent, that a non-ASCII prompt goes as UTF-8, and that language comes before prompt.
    const Case cases[] = {
        {"no language, no prompt", std::nullopt, std::nullopt, {}},
        {"empty prompt is left out", std::nullopt, QString(""), {}},
        {"glossary prompt", std::nullopt, QString("Talvex, Qt6, 北京"), {"prompt"}},
        {"language then prompt", QString("de"), QString("Talvex"), {"language", "prompt"}},
        {"empty language still sent", QString(""), std::nullopt, {"language"}},
    };
    // The boundary must be an upper-case hex UUID in 8-4-4-4-12 groups, with no braces.
    const QRegularExpression uuid("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openAI.setResponder([](const HttpFake::Request&) { return HttpFake::Answer::text(200, "ok"); });
        ASSERT_EQ(outcomeText(transcribe(c.language, c.prompt)), "text: ok");
        const HttpFake::Request& sent = openAI.requests().last();

        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.path, "/v1/audio/transcriptions");
        EXPECT_EQ(sent.header("Authorization"), QByteArray("Bearer ") + kKey);
        const QByteArray contentType = sent.header("Content-Type");
        ASSERT_TRUE(contentType.startsWith("multipart/form-data; boundary="));
        // The prefix was checked just above, so the first '=' is the one after "boundary" and
        // everything after it is the boundary itself.
        const QByteArray boundary = contentType.mid(contentType.indexOf('=') + 1);
        EXPECT_TRUE(uuid.match(QString::fromLatin1(boundary)).hasMatch()) << boundary.constData();

        QByteArray expected = textPart(boundary, "model", "gpt-4o-mini-transcribe");
        expected += "--" + boundary
            + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.m4a\"\r\n"
              "Content-Type: audio/m4a\r\n\r\n"
            + sampleAudio() + "\r\n";
        for (const QByteArray& part : c.optionalParts) {
            // A case lists a name only when that optional is set, so the dereference always finds
            // a value.
            const QString value = part == "language" ? *c.language : *c.prompt;
            expected += textPart(boundary, part, value.toUtf8());
        }
        expected += textPart(boundary, "response_format", "text");
        expected += "--" + boundary + "--\r\n";
        // The whole body is compared, so a missing, extra or reordered part, or any changed audio
        // byte, fails the case.
        EXPECT_EQ(sent.body, expected);
    }
    // A new boundary for every request.
    const auto& all = openAI.requests();
    // all[0] and all[1] are the requests of the first two cases; their boundaries must differ.
    EXPECT_NE(all[0].header("Content-Type"), all[1].header("Content-Type"));
}

TEST_F(OpenAIWhisperServiceTest, TurnsEachAnswerIntoTextOrError)
{
    // The 200 cases show that the transcript is trimmed and that white space alone gives empty
    // text rather than an error. The error cases show that a JSON body's "error" field or a text
    // body becomes the message, and that a body that is not UTF-8 becomes "Unknown error".
    QList<AnswerCase> cases = {
        {"transcript is trimmed", HttpFake::Answer::text(200, "  Hello, world.\n\n"),
         "text: Hello, world."},
        {"white space only is no speech", HttpFake::Answer::text(200, " \n\t "), "text: "},
        {"200 that is not text", HttpFake::Answer::text(200, kNotUtf8),
         "error: Invalid response from transcription API"},
        {"401 with its JSON error", HttpFake::Answer::json(401, R"({"error":"Incorrect API key"})"),
         "error: API error (401): Incorrect API key"},
        {"500 with a text body", HttpFake::Answer::text(500, "upstream failed"),
         "error: API error (500): upstream failed"},
        {"500 that is not text", HttpFake::Answer::text(500, kNotUtf8),
         "error: API error (500): Unknown error"},
    };
    cases += transportCases();
    cases += errorBodyCases("API error (");
    for (const AnswerCase& c : cases) {
        EXPECT_EQ(playCase(openAI, c, [&](CancelToken cancel) {
                      return service.transcribe(sampleAudio(), std::nullopt, std::nullopt, cancel);
                  }),
                  c.expected)
            << c.name;
    }
}

TEST_F(OpenAIWhisperServiceTest, EmptyKeyFailsWithoutSendingOrLogging)
{
    // The key lambda now returns an empty string, so the service must answer with a 401 error of
    // its own: no request reaches the fake and no log line is written.
    key.clear();
    const auto result = transcribe();
    EXPECT_EQ(outcomeText(result),
              "error: API error (401): API key is empty. Please set your OpenAI API key in Settings.");
    EXPECT_EQ(result->error().statusCode(), 401);
    EXPECT_TRUE(openAI.requests().isEmpty());
    EXPECT_TRUE(logMessages().isEmpty());
}

TEST_F(OpenAIWhisperServiceTest, RedirectIsAnErrorAndSendsNothingElsewhere)
{
    // Anything sent to the other server would get a plain 200 text, so a followed redirect would
    // show up as a transcript instead of the expected error.
    elsewhere.setResponder([](const HttpFake::Request&) {
        return HttpFake::Answer::text(200, "a page that is no transcript");
    });
    for (const AnswerCase& c : redirectCases(elsewhere.url().resolved(QUrl("/landing")),
                                             "error: API error (%1): moved")) {
        EXPECT_EQ(playCase(openAI, c, [&](CancelToken cancel) {
                      return service.transcribe(sampleAudio(), std::nullopt, std::nullopt, cancel);
                  }),
                  c.expected)
            << c.name;
    }
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST_F(OpenAIWhisperServiceTest, LogsTheRequestWithoutTheKey)
{
    openAI.enqueue(HttpFake::Answer::text(200, "hi"));
    ASSERT_TRUE(transcribe(std::nullopt, QString("Talvex"))->ok());
    const HttpFake::Request& sent = openAI.requests().last();
    // "multipart/form-data; boundary=" is 30 characters, so mid(30) leaves only the boundary.
    const QString boundary = QString::fromLatin1(sent.header("Content-Type").mid(30));

    // The 40-character cut of the Content-Type keeps the 30 characters of its prefix plus the
    // first 10 of the boundary, then adds "...".
    EXPECT_EQ(logMessages(),
              QStringList({
                  "WhisperAPI request: POST " + openAI.url().toString() + "/v1/audio/transcriptions",
                  // The key shows no more than its "sk-" prefix; other values are cut at 40.
                  "WhisperAPI headers: Authorization: Bearer sk-... | Content-Type: "
                  "multipart/form-data; boundary=" + boundary.left(10) + "...",
                  QString("WhisperAPI body size: %1 bytes, audioData size: %2 bytes")
                      .arg(sent.body.size())
                      .arg(sampleAudio().size()),
              }));
    const QByteArray dayLog = logFile();
    EXPECT_TRUE(dayLog.contains("WhisperAPI headers: Authorization: Bearer sk-..."));
    // The day's log file must show the masked form and never the key's "sk-proj" start.
    EXPECT_FALSE(dayLog.contains("sk-proj")) << dayLog.constData();
}

TEST_F(OpenAIWhisperServiceTest, RefusesAKeyWithControlCharacters)
{
    // Inside the key: a line break at either end is white space the key is sent without.
    for (const QString& bad : {QString("sk-abc\r\nX-Injected: 1"), QString("sk-a\nbc"),
                               QString::fromLatin1("sk-a\0bc", 7), QString("sk-\x7f")}) {
        // The four keys hold: a CR LF that would add a header, a bare line feed, a NUL kept by the
        // explicit length 7, and DEL (0x7f). Each one is a control character.
        key = bad;
        EXPECT_EQ(outcomeText(transcribe()),
                  "error: The API key contains a line break or another control character; "
                  "the request was not sent.");
    }
    // Every refusal happens before sending, so across all four keys the fake receives nothing.
    EXPECT_TRUE(openAI.requests().isEmpty());
}
