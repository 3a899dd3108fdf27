/*
 * Polishes text with one chat-completion request. process skips blank input and reads model,
 * prompt, glossary and keys through the readers at each call. resolveEndpoint picks the service
 * and key from the model name. The system message (prompt plus glossary) and the triple-quoted
 * user message go out at temperature 0.3. The result is the trimmed choices[0].message.content, or
 * a PostProcessorError for transport, status, JSON or shape failures.
 */
#include "transcription/PostProcessor.h"

#include <QJsonArray>

#include "platform/AuthorisedRequest.h"
#include "platform/ErrorText.h"
#include "platform/Graphemes.h"
#include "store/Logger.h"
#include "platform/HttpClient.h"
#include "transcription/ServiceAddresses.h"
#include "transcription/ServiceAnswerLimit.h"

PostProcessor::PostProcessor(HttpClient& http, Readers readers, Logger& logger, HttpTiming timing)
    : m_http(http), m_readers(std::move(readers)), m_logger(logger), m_timing(timing)
{
}

// An empty glossary returns the prompt unchanged; otherwise a blank line, the fixed instruction
// and the glossary follow it.
QString PostProcessor::systemMessage(const QString& systemPrompt, const QString& glossary)
{
    if (glossary.isEmpty())
        return systemPrompt;
    return systemPrompt
        + QStringLiteral("\n\nBelow is the user's glossary of frequently used terms. "
                         "Make sure these terms are used correctly in the text:\n")
        + glossary;
}

QString PostProcessor::userMessage(const QString& rawText)
{
    // For rawText "hi" the message ends with a newline, three quotes, a newline, "hi", a newline
    // and three quotes.
    return QStringLiteral("Process the text enclosed in triple quotes below according to the "
                          "instructions above:\n\n\"\"\"\n")
        + rawText + QStringLiteral("\n\"\"\"");
}

std::optional<QString> PostProcessor::messageContent(const QJsonDocument& answer)
{
    const QJsonValue choices = answer.object().value("choices");
    if (!choices.isArray() || choices.toArray().isEmpty())
        return std::nullopt;
    // Missing members along the path read as undefined, so the isString check yields none instead
    // of failing.
    const QJsonValue content =
        choices.toArray().first().toObject().value("message").toObject().value("content");
    if (!content.isString())
        return std::nullopt;
    return content.toString();
}

Result<PostProcessor::Endpoint, HttpError> PostProcessor::resolveEndpoint(const QString& model) const
{
    // An exact match: "DeepSeek-Chat" or any other spelling goes to OpenAI with the OpenAI key.
    const bool deepSeek = model == QLatin1String(kDeepSeekModel);
    const ServiceAddress address =
        deepSeek ? ServiceAddresses::deepSeekChatCompletions() : ServiceAddresses::openAIChatCompletions();
    if (!address.ok())
        return address.error();
    // The key is read now, so a key changed in settings applies from the next request on.
    return Endpoint{address.value(), deepSeek ? m_readers.deepSeekApiKeyProvider() : m_readers.apiKeyProvider()};
}

QCoro::Task<PostProcessorResult> PostProcessor::process(QString rawText, CancelToken cancel)
{
    // Whitespace-only input returns "" with no request, while non-blank text is sent untrimmed.
    if (rawText.trimmed().isEmpty()) {
        m_logger.info(QStringLiteral("PostProcessor: empty text, nothing to polish"));
        co_return QString();
    }
    const QString model = m_readers.modelProvider();
    const QString prompt = m_readers.systemPromptProvider();
    const QString glossary = m_readers.glossaryProvider();
    const QString systemPrompt = systemMessage(prompt, glossary);
    const Result<Endpoint, HttpError> resolved = resolveEndpoint(model);
    if (!resolved.ok())
        co_return PostProcessorError(resolved.error());
    const Endpoint& endpoint = resolved.value();

    const QJsonDocument body(QJsonObject{
        {"model", model},
        {"messages", QJsonArray{QJsonObject{{"role", "system"}, {"content", systemPrompt}},
                                QJsonObject{{"role", "user"}, {"content", userMessage(rawText)}}}},
        {"temperature", 0.3},
    });
    // An empty key is sent too: the service's answer decides.
    HttpRequest request = *AuthorisedRequest::post(endpoint.url, endpoint.key, "application/json",
                                                   m_timing.serviceRequestTimeout,
                                                   AuthorisedRequest::EmptyKey::send);
    request.body = body.toJson(QJsonDocument::Compact);
    // Bounds the answer at kServiceAnswerLimit, 4 MiB.
    request.maxAnswerSize = kServiceAnswerLimit;

    // Only the host is logged, "?" when the URL has none.
    const QString host = endpoint.url.host().isEmpty() ? QStringLiteral("?") : endpoint.url.host();
    m_logger.info(QStringLiteral("PostProcessor: sending to %1 at %2, text length: %3")
                      .arg(model, host)
                      .arg(Graphemes::count(rawText)));
    // The whole body, raw text and glossary included, goes to the info log in indented form.
    m_logger.info(QStringLiteral("PostProcessor: request body:\n")
                  + QString::fromUtf8(body.toJson(QJsonDocument::Indented)));

    // Kept apart from `this` across the wait.
    Logger& logger = m_logger;
    const HttpResult result = co_await m_http.send(std::move(request), cancel);
    if (!result.ok())
        co_return PostProcessorError(result.error());
    const HttpAnswer& answer = result.value();
    // A missing status is reported as code -1; any status other than 200 is an API error carrying
    // the body's error text.
    if (!answer.statusCode || *answer.statusCode != 200) {
        co_return PostProcessorError::apiError(answer.statusCode.value_or(-1),
                                               ErrorText::fromAnswer(answer, QStringLiteral("Unknown error")));
    }
    const auto json = answer.bodyJson();
    if (!json.ok())
        co_return PostProcessorError(json.error());
    const std::optional<QString> content = messageContent(json.value());
    if (!content)
        co_return PostProcessorError::invalidResponse();
    // The content is trimmed, and the logged length counts graphemes of the trimmed text.
    const QString cleaned = content->trimmed();
    logger.info(QStringLiteral("PostProcessor: completed, cleaned text length: %1")
                    .arg(Graphemes::count(cleaned)));
    co_return cleaned;
}
