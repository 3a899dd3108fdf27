/*
 * Checks service keys by sending one small request per row and showing what came back. runAll
 * starts a new run: it fills every row with a pending entry or a no-key failure, counts the probes
 * it will start, and hands each probe task to runProbe. Each probe builds its request and passes
 * it to exchange, which sends it, measures the latency and turns the HTTP answer into a row
 * through a reader for that service. runProbe writes a result only while the tester exists and its
 * run is still the latest one; the last result of a run clears the running flag.
 */
#include "transcription/APITester.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUrl>

#include "platform/AuthorisedRequest.h"
#include "platform/Graphemes.h"
#include "transcription/DashScopeASRService.h"
#include "platform/HttpClient.h"
#include "transcription/MultipartFormData.h"
#include "transcription/OpenAIWhisperService.h"
#include "transcription/PostProcessor.h"
#include "transcription/ServiceAddresses.h"
#include "transcription/ServiceAnswerLimit.h"

namespace {

using Status = APITester::TestResult::Status;

// The chat probe asks a short question and caps the answer at kChatMaxTokens tokens, so a test run
// costs little.
constexpr auto kChatQuestion = "Who are you? Answer in one sentence.";
constexpr int kChatMaxTokens = 50;
constexpr int kShownSuccessLength = 80;
constexpr int kShownErrorLength = 100;

const QString kNoKey = QStringLiteral("No API key configured");
const QString kNoTestAudio = QStringLiteral("Test audio file not found in bundle");
const QString kEmpty = QStringLiteral("(empty)");

// The row labels, in row order.
const QString kRowModels[] = {
    QStringLiteral("gpt-4o-mini"),
    QStringLiteral("gpt-4o"),
    QString::fromLatin1(OpenAIWhisperService::kModel),
    QString::fromLatin1(DashScopeASRService::kModel),
    QString::fromLatin1(PostProcessor::kDeepSeekModel),
};
// Each value indexes both kRowModels and m_results, so the enum must keep the order of kRowModels;
// for example, dashScope is 3.
enum Row { openAIMini, openAI4o, openAITranscription, dashScope, deepSeek };

// Counts graphemes, so a combined character is never split. A 100-grapheme text becomes its first
// 80 plus "...", which is 83 graphemes.
QString shownSuccess(const QString& text)
{
    if (Graphemes::count(text) <= kShownSuccessLength)
        return text;
    return Graphemes::left(text, kShownSuccessLength) + QStringLiteral("...");
}

// Errors are cut to 100 graphemes and get no ellipsis.
QString shownError(const QString& text) { return Graphemes::left(text, kShownErrorLength); }

// Gives nullopt when the file cannot be opened or a read fails. An empty file gives an empty
// array, not nullopt.
std::optional<QByteArray> readTestAudio(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

// The row of a probe whose service may not be sent to: nothing was sent, so
// it has no latency; the text is ours and shown whole.
APITester::TestResult refusedRow(const QString& model, const HttpError& refusal)
{
    // No latency is passed, so the row shows none.
    return APITester::TestResult::make(model, Status::failure, refusal.description());
}

// The rows decide about empty keys before any probe starts: a probe sends
// whatever key it has.
HttpRequest probeRequest(const QUrl& url, const QString& apiKey, const QByteArray& type,
                         const HttpTiming& timing)
{
    // EmptyKey::send lets an empty key through, because runAll has already given keyless rows
    // their failure.
    HttpRequest request = *AuthorisedRequest::post(url, apiKey, type, timing.serviceTestTimeout,
                                                   AuthorisedRequest::EmptyKey::send);
    // Caps the answer body at the shared service answer limit.
    request.maxAnswerSize = kServiceAnswerLimit;
    return request;
}

}  // namespace

APITester::TestResult APITester::TestResult::make(QString model, Status status, QString message,
                                                  std::optional<double> latency)
{
    // Every row gets a new UUID, even when the model and message repeat.
    return {QUuid::createUuid(), std::move(model), status, std::move(message), latency};
}

APITester::APITester(HttpClient& http, HttpTiming timing, QString testAudioPath, QObject* parent)
    : QObject(parent), m_http(http), m_timing(timing), m_testAudioPath(std::move(testAudioPath))
{
}

// Cancelling ends the requests still under way. runProbe's QPointer check covers any probe that
// finishes after the tester is gone.
APITester::~APITester() { m_runCancel.cancel(); }

void APITester::runAll(const QString& openAIKey, const QString& dashScopeKey,
                       const QString& deepSeekKey)
{
    // A run still under way is dropped: its rows are about to disappear.
    m_runCancel.cancel();
    // A fresh token, so the new run's probes do not start out already cancelled.
    m_runCancel = CancelToken();
    // Probes of an earlier run can still finish; runProbe compares this number with m_run and
    // drops their results.
    const int run = ++m_run;
    setRunning(true);

    // A key of white space alone is no key either.
    const bool probesDashScope = !AuthorisedRequest::sentKey(dashScopeKey).isEmpty();
    const bool probesDeepSeek = !AuthorisedRequest::sentKey(deepSeekKey).isEmpty();
    // Rows are rebuilt in kRowModels order, so the Row values index them.
    m_results.clear();
    // The waiting message is read in the system's language; the others stand as written.
    for (const QString& model : kRowModels)
        m_results << TestResult::make(model, Status::pending, tr("Testing..."));
    if (!probesDashScope)
        m_results[dashScope] = TestResult::make(kRowModels[dashScope], Status::failure, kNoKey);
    if (!probesDeepSeek)
        m_results[deepSeek] = TestResult::make(kRowModels[deepSeek], Status::failure, kNoKey);
    emit resultsChanged();

    // Counted before any probe starts: one without its recording ends at once.
    m_outstanding = 3 + int(probesDashScope) + int(probesDeepSeek);
    // With both optional keys present, five probes are outstanding; with neither, three, which
    // matches the rows left pending. Each probe receives its own copy of this bundle, which holds
    // this run's cancel token.
    const Probe probe{&m_http, m_timing, m_testAudioPath, m_runCancel};
    // Both OpenAI chat rows post to the same address and differ only in the model field.
    const ServiceAddress openAIChat = ServiceAddresses::openAIChatCompletions();
    runProbe(openAIMini, testChat(openAIKey, kRowModels[openAIMini], openAIChat, probe), run);
    runProbe(openAI4o, testChat(openAIKey, kRowModels[openAI4o], openAIChat, probe), run);
    runProbe(openAITranscription, testWhisper(openAIKey, probe), run);
    if (probesDashScope)
        runProbe(dashScope, testDashScopeASR(dashScopeKey, probe), run);
    if (probesDeepSeek) {
        runProbe(deepSeek,
                 testChat(deepSeekKey, kRowModels[deepSeek],
                          ServiceAddresses::deepSeekChatCompletions(), probe),
                 run);
    }
}

QCoro::Task<void> APITester::runProbe(int row, QCoro::Task<TestResult> probe, int run)
{
    // Guards against a probe that finishes after the tester was destroyed.
    const QPointer<APITester> self(this);
    const TestResult result = co_await std::move(probe);
    if (!self || run != m_run)
        co_return;
    m_results[row] = result;
    emit resultsChanged();
    // Only the run's last result clears the running flag.
    if (--m_outstanding == 0)
        setRunning(false);
}

void APITester::setRunning(bool running)
{
    // isRunningChanged is emitted only on a real change.
    if (m_isRunning == running)
        return;
    m_isRunning = running;
    emit isRunningChanged();
}

QCoro::Task<APITester::TestResult> APITester::testChat(QString apiKey, QString model,
                                                       ServiceAddress endpoint, Probe probe)
{
    // The timer starts before the request is built. Rows that fail before sending carry no
    // latency.
    QElapsedTimer started;
    started.start();
    if (!endpoint.ok())
        co_return refusedRow(model, endpoint.error());
    // Strict parsing, plus the scheme and host checks, turns a malformed address into a failure
    // row before anything is sent.
    const QUrl url(endpoint.value().toString(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        co_return TestResult::make(model, Status::failure, QStringLiteral("Invalid endpoint"));

    HttpRequest request = probeRequest(url, apiKey, "application/json", probe.timing);
    request.body = QJsonDocument(QJsonObject{
                                     {"model", model},
                                     {"messages", QJsonArray{QJsonObject{
                                                      {"role", "user"},
                                                      {"content", QLatin1String(kChatQuestion)}}}},
                                     {"max_tokens", kChatMaxTokens},
                                 })
                       .toJson(QJsonDocument::Compact);

    // A body that is not JSON fails. Valid JSON with no message content still counts as success
    // and shows "(empty)".
    co_return co_await exchange(*probe.http, model, std::move(request), started, probe.cancel,
                                [](const HttpAnswer& answer) -> Outcome {
                                    const auto json = answer.bodyJson();
                                    if (!json.ok())
                                        return {Status::failure, shownError(json.error().description())};
                                    const std::optional<QString> content =
                                        PostProcessor::messageContent(json.value());
                                    return {Status::success, content ? shownSuccess(*content) : kEmpty};
                                });
}

QCoro::Task<APITester::TestResult> APITester::testWhisper(QString apiKey, Probe probe)
{
    const QString model = kRowModels[openAITranscription];
    QElapsedTimer started;
    started.start();
    // The audio is read before the address is resolved, so a missing file wins over a refused
    // address.
    const std::optional<QByteArray> audio = readTestAudio(probe.testAudioPath);
    if (!audio)
        co_return TestResult::make(model, Status::failure, kNoTestAudio);

    // Unlike a slice upload: the text parts first, then the file.
    MultipartFormData form(MultipartFormData::newBoundary());
    // The text parts are appended before the file.
    form.appendMultipart(QStringLiteral("model"), model);
    form.appendMultipart(QStringLiteral("response_format"), QStringLiteral("text"));
    form.appendFile(QStringLiteral("file"), QStringLiteral("test.m4a"), QStringLiteral("audio/m4a"),
                    *audio);

    const ServiceAddress address = ServiceAddresses::openAITranscriptions();
    if (!address.ok())
        co_return refusedRow(model, address.error());
    HttpRequest request = probeRequest(address.value(), apiKey, form.contentType(), probe.timing);
    request.body = form.finished();

    // With response_format set to text, the body is read as plain text and trimmed. Any 200 answer
    // counts as success, and "(empty)" is shown when the body is not text.
    co_return co_await exchange(*probe.http, model, std::move(request), started, probe.cancel,
                                [](const HttpAnswer& answer) -> Outcome {
                                    const std::optional<QString> text = answer.bodyText();
                                    return {Status::success,
                                            text ? shownSuccess(text->trimmed()) : kEmpty};
                                });
}

QCoro::Task<APITester::TestResult> APITester::testDashScopeASR(QString apiKey, Probe probe)
{
    const QString model = kRowModels[dashScope];
    QElapsedTimer started;
    started.start();
    const std::optional<QByteArray> audio = readTestAudio(probe.testAudioPath);
    if (!audio)
        co_return TestResult::make(model, Status::failure, kNoTestAudio);

    const ServiceAddress address = ServiceAddresses::dashScopeGeneration();
    if (!address.ok())
        co_return refusedRow(model, address.error());
    HttpRequest request = probeRequest(address.value(), apiKey, "application/json", probe.timing);
    // The request body is built with nullopt as its second argument.
    request.body = QJsonDocument(DashScopeASRService::requestBody(*audio, std::nullopt))
                       .toJson(QJsonDocument::Compact);

    co_return co_await exchange(
        *probe.http, model, std::move(request), started, probe.cancel, [](const HttpAnswer& answer) -> Outcome {
            const auto json = answer.bodyJson();
            if (!json.ok())
                return {Status::failure, shownError(json.error().description())};
            // nullopt here means the answer lacked the expected structure, which is a failure
            // distinct from an empty recognition.
            const std::optional<QStringList> texts = DashScopeASRService::recognizedTexts(json.value());
            if (!texts)
                return {Status::failure, QStringLiteral("Unexpected response format")};
            // The texts "hello" and "world" join to "hello world".
            const QString joined = texts->join(QLatin1Char(' '));
            // Two empty texts join to a space: still nothing was recognised.
            if (joined.trimmed().isEmpty())
                return {Status::failure, QStringLiteral("Empty transcription result")};
            return {Status::success, shownSuccess(joined)};
        });
}

QCoro::Task<APITester::TestResult> APITester::exchange(HttpClient& http, QString model,
                                                       HttpRequest request,
                                                       QElapsedTimer started, CancelToken cancel,
                                                       AnswerReader readAnswer)
{
    // Latency is taken after send returns and converted from nanoseconds to seconds: 1,250,000,000
    // ns becomes 1.25.
    const HttpResult result = co_await http.send(std::move(request), cancel);
    const double latency = double(started.nsecsElapsed()) / 1e9;
    if (!result.ok())
        co_return TestResult::make(model, Status::failure, shownError(result.error().description()),
                                   latency);
    const HttpAnswer& answer = result.value();
    // An answer without a status code fails as "Invalid response".
    if (!answer.statusCode)
        co_return TestResult::make(model, Status::failure, QStringLiteral("Invalid response"), latency);
    // For a 401, the message is "HTTP 401: " followed by up to 100 graphemes of the body, or
    // nothing more if the body is not text.
    if (*answer.statusCode != 200) {
        co_return TestResult::make(model, Status::failure,
                                   QStringLiteral("HTTP %1: ").arg(*answer.statusCode)
                                       + shownError(answer.bodyTextOr(QString())),
                                   latency);
    }
    // Only a 200 answer reaches the service's reader, which decides between success and failure.
    const Outcome outcome = readAnswer(answer);
    co_return TestResult::make(model, outcome.status, outcome.message, latency);
}
