/*
 * Sends recorded audio to DashScope's multimodal generation endpoint and returns the recognised
 * text. transcribe resolves the address and builds an authorised JSON POST, refusing an empty key.
 * requestBody embeds the audio as a base64 data address and recognizedTexts pulls the text pieces
 * out of a 200 answer. Transport failures, other statuses, unreadable JSON and answers of the
 * wrong shape all become a TranscriptionError. The language argument is ignored, and a non-empty
 * prompt becomes a system message.
 */
#include "transcription/DashScopeASRService.h"

#include <QJsonArray>

#include "platform/AuthorisedRequest.h"
#include "platform/Graphemes.h"
#include "store/Logger.h"
#include "platform/HttpClient.h"
#include "transcription/ServiceAddresses.h"
#include "transcription/ServiceAnswerLimit.h"

namespace {

// How much of an unreadable answer goes into the log.
constexpr int kLoggedBodyLength = 200;

// Wraps one member in the array-of-one-object form every message content takes, e.g.
// contentWith("text", "hi") gives [{"text":"hi"}].
QJsonArray contentWith(const QString& member, const QString& value)
{
    return QJsonArray{QJsonObject{{member, value}}};
}

}  // namespace

DashScopeASRService::DashScopeASRService(HttpClient& http, SettingReader apiKeyProvider, Logger* logger,
                                         HttpTiming timing)
    : m_http(http), m_apiKeyProvider(std::move(apiKeyProvider)), m_logger(logger), m_timing(timing)
{
}

QString DashScopeASRService::name() const { return QString::fromLatin1(kName); }

QJsonObject DashScopeASRService::requestBody(const QByteArray& audioData,
                                             const std::optional<QString>& prompt)
{
    // Three audio bytes "abc" become "data:audio/m4a;base64,YWJj", so the JSON body grows to about
    // four thirds of the audio size.
    const QString audioAddress =
        QStringLiteral("data:audio/m4a;base64,") + QString::fromLatin1(audioData.toBase64());
    QJsonArray messages;
    // An absent or empty prompt adds no system message, and the audio message is then the only
    // one.
    if (prompt && !prompt->isEmpty()) {
        messages.append(QJsonObject{{"role", "system"},
                                    {"content", contentWith(QStringLiteral("text"), *prompt)}});
    }
    messages.append(QJsonObject{{"role", "user"},
                                {"content", contentWith(QStringLiteral("audio"), audioAddress)}});
    // recognizedTexts reads the answer of this request as output.choices[0].message.content.
    return QJsonObject{
        {"model", QString::fromLatin1(kModel)},
        {"input", QJsonObject{{"messages", messages}}},
        {"parameters",
         QJsonObject{{"result_format", "message"},
                     {"asr_options", QJsonObject{{"enable_lid", true}, {"enable_itn", true}}}}},
    };
}

std::optional<QStringList> DashScopeASRService::recognizedTexts(const QJsonDocument& answer)
{
    // Only the first choice is read; a missing, non-array or empty choices value yields none.
    const QJsonValue choices = answer.object().value("output").toObject().value("choices");
    if (!choices.isArray() || choices.toArray().isEmpty())
        return std::nullopt;
    const QJsonValue message = choices.toArray().first().toObject().value("message");
    const QJsonValue content = message.toObject().value("content");
    // An empty content array passes and gives an empty list, which transcribe treats as no speech.
    if (!message.isObject() || !content.isArray())
        return std::nullopt;
    QStringList texts;
    for (const QJsonValue element : content.toArray()) {
        // A bare value where an object belongs is a broken answer, not silence.
        if (!element.isObject())
            return std::nullopt;
        const QJsonValue text = element.toObject().value("text");
        // Objects without a string "text" are skipped, e.g. [{"text":"a"},{"x":1},{"text":"b"}]
        // gives ["a","b"].
        if (text.isString())
            texts << text.toString();
    }
    return texts;
}

QCoro::Task<TranscriptionResult> DashScopeASRService::transcribe(QByteArray audioData,
                                                                 std::optional<QString> /*language*/,
                                                                 std::optional<QString> prompt,
                                                                 CancelToken cancel)
{
    const ServiceAddress address = ServiceAddresses::dashScopeGeneration();
    // A refused address fails before the key is read or anything is sent.
    if (!address.ok())
        co_return TranscriptionError(address.error());
    std::optional<HttpRequest> request = AuthorisedRequest::post(
        address.value(), m_apiKeyProvider(), "application/json",
        m_timing.serviceRequestTimeout, AuthorisedRequest::EmptyKey::refuse);
    // The 401 is made here without a request, so the settings hint reaches the user like a
    // service's refusal.
    if (!request)
        co_return TranscriptionError::apiError(
            401, QStringLiteral("DashScope API key is empty. Please set it in Settings."));
    request->body = QJsonDocument(requestBody(audioData, prompt)).toJson(QJsonDocument::Compact);
    // Bounds the answer at kServiceAnswerLimit, 4 MiB.
    request->maxAnswerSize = kServiceAnswerLimit;

    // Kept apart from `this`: the logger outlives every request.
    Logger* const logger = m_logger;
    if (logger) {
        logger->debug(QStringLiteral("DashScopeASR: sending %1 bytes audio to %2")
                          .arg(audioData.size())
                          .arg(QString::fromLatin1(kModel)));
    }

    const HttpResult result = co_await m_http.send(std::move(*request), cancel);
    if (!result.ok())
        co_return TranscriptionError(result.error());
    const HttpAnswer& answer = result.value();
    // A missing status becomes an invalid response and a non-200 status an API error carrying the
    // body's error text.
    if (auto failure = TranscriptionError::fromStatus(answer))
        co_return *failure;
    const auto json = answer.bodyJson();
    if (!json.ok())
        co_return TranscriptionError(json.error());

    // A 200 answer without the expected shape is a fault of the service, not
    // silence: it fails, so that the caller tries again.
    const std::optional<QStringList> texts = recognizedTexts(json.value());
    if (!texts) {
        if (logger) {
            // At most 200 graphemes of the body are logged, "(empty)" when it cannot be read as
            // text.
            logger->warning(QStringLiteral("DashScopeASR: unexpected response format. Raw: ")
                            + Graphemes::left(answer.bodyTextOr(QStringLiteral("(empty)")),
                                              kLoggedBodyLength));
        }
        co_return TranscriptionError::invalidResponse();
    }
    const QString joined = texts->join(QLatin1Char(' '));
    // Only an empty list or a single empty piece land here; ["", ""] joins to " ", skips this
    // branch and still returns "" after trimming.
    if (joined.isEmpty()) {
        if (logger)
            logger->info(QStringLiteral("DashScopeASR: no speech detected, returning empty string"));
        co_return QString();
    }
    if (logger) {
        // The logged length counts graphemes of the joined text before trimming.
        logger->info(QStringLiteral("DashScopeASR: transcription completed, text length: %1")
                         .arg(Graphemes::count(joined)));
    }
    co_return joined.trimmed();
}
