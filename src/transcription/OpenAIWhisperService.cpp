/*
 * Sends audio to OpenAI's transcription endpoint as a multipart form and returns the answer text,
 * trimmed. transcribe resolves the address and picks a boundary first, so that the content-type
 * header and the body agree. It then builds an authorised POST that refuses an empty key, fills it
 * with multipartBody and logs it with masked headers. Finally it awaits the send and maps failures
 * to TranscriptionError. Because response_format is "text", the answer body is the transcript
 * itself.
 */
#include "transcription/OpenAIWhisperService.h"

#include <QStringList>

#include "platform/AuthorisedRequest.h"
#include "platform/Graphemes.h"
#include "store/Logger.h"
#include "platform/HttpClient.h"
#include "transcription/MultipartFormData.h"
#include "platform/SecretMask.h"
#include "transcription/ServiceAddresses.h"
#include "transcription/ServiceAnswerLimit.h"

namespace {
// The header log line shows at most this much of a value.
constexpr int kLoggedHeaderLength = 40;
}

OpenAIWhisperService::OpenAIWhisperService(HttpClient& http, SettingReader apiKeyProvider, Logger* logger,
                                           HttpTiming timing)
    : m_http(http), m_apiKeyProvider(std::move(apiKeyProvider)), m_logger(logger), m_timing(timing)
{
}

QString OpenAIWhisperService::name() const { return QString::fromLatin1(kName); }

QByteArray OpenAIWhisperService::multipartBody(const QString& boundary, const QByteArray& audioData,
                                               const std::optional<QString>& language,
                                               const std::optional<QString>& prompt)
{
    // Parts go in the order model, file, language, prompt, response_format. A language given as an
    // empty string is still sent, while an empty prompt is left out.
    MultipartFormData form(boundary);
    form.appendMultipart(QStringLiteral("model"), QString::fromLatin1(kModel));
    form.appendFile(QStringLiteral("file"), QStringLiteral("audio.m4a"), QStringLiteral("audio/m4a"),
                    audioData);
    if (language)
        form.appendMultipart(QStringLiteral("language"), *language);
    if (prompt && !prompt->isEmpty())
        form.appendMultipart(QStringLiteral("prompt"), *prompt);
    form.appendMultipart(QStringLiteral("response_format"), QStringLiteral("text"));
    return form.finished();
}

QCoro::Task<TranscriptionResult> OpenAIWhisperService::transcribe(QByteArray audioData,
                                                                  std::optional<QString> language,
                                                                  std::optional<QString> prompt,
                                                                  CancelToken cancel)
{
    const ServiceAddress address = ServiceAddresses::openAITranscriptions();
    if (!address.ok())
        co_return TranscriptionError(address.error());
    // This form only supplies the boundary and content type; multipartBody builds the body anew
    // with the same boundary, and the two must match for the parts to be split.
    const MultipartFormData form(MultipartFormData::newBoundary());
    std::optional<HttpRequest> request = AuthorisedRequest::post(
        address.value(), m_apiKeyProvider(), form.contentType(),
        m_timing.serviceRequestTimeout, AuthorisedRequest::EmptyKey::refuse);
    // The 401 is made here without a request, so the settings hint reaches the user like a
    // service's refusal.
    if (!request)
        co_return TranscriptionError::apiError(
            401, QStringLiteral("API key is empty. Please set your OpenAI API key in Settings."));
    request->body = multipartBody(form.boundary(), audioData, language, prompt);
    request->maxAnswerSize = kServiceAnswerLimit;
    // Logged after the body is set, so the logged body size is the real one.
    logRequest(*request, audioData.size());

    const HttpResult result = co_await m_http.send(std::move(*request), cancel);
    if (!result.ok())
        co_return TranscriptionError(result.error());
    const HttpAnswer& answer = result.value();
    if (auto failure = TranscriptionError::fromStatus(answer))
        co_return *failure;
    // A body that bodyText cannot give as text is an invalid response.
    const std::optional<QString> text = answer.bodyText();
    if (!text)
        co_return TranscriptionError::invalidResponse();
    co_return text->trimmed();
}

void OpenAIWhisperService::logRequest(const HttpRequest& request, qsizetype audioSize) const
{
    if (!m_logger)
        return;
    // A request without a URL is logged as "?".
    const QString address = request.url.isEmpty() ? QStringLiteral("?") : request.url.toString();
    m_logger->debug(QStringLiteral("WhisperAPI request: ") + QString::fromLatin1(request.method)
                    + QLatin1Char(' ') + address);
    QStringList headers;
    // Each value passes through SecretMask::headerValue before being cut to 40 graphemes, and
    // "..." is appended even to shorter values.
    for (const auto& [name, value] : request.headers) {
        headers << QString::fromLatin1(name) + QStringLiteral(": ")
                + Graphemes::left(SecretMask::headerValue(name, value), kLoggedHeaderLength)
                + QStringLiteral("...");
    }
    m_logger->debug(QStringLiteral("WhisperAPI headers: ") + headers.join(QStringLiteral(" | ")));
    // The body size minus the audio size is the multipart overhead of boundaries and the other
    // parts.
    m_logger->debug(QStringLiteral("WhisperAPI body size: %1 bytes, audioData size: %2 bytes")
                        .arg(request.body.size())
                        .arg(audioSize));
}
