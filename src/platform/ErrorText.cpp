/*
 * Turns a service's failing answer into short text. It takes the JSON message when there is one,
 * else the body as text, else a fallback, and cuts each to kMaxLength graphemes.
 */
#include "platform/ErrorText.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "platform/Graphemes.h"
#include "platform/HttpAnswer.h"

QString ErrorText::bounded(const QString& text)
{
    const QString kept = Graphemes::left(text, kMaxLength);
    // The same size means nothing was cut, so the text comes back unchanged, without an ellipsis.
    if (kept.size() == text.size())
        return text;
    // U+2026 is the single-character ellipsis.
    return kept + QChar(0x2026);
}

std::optional<QString> ErrorText::jsonMessage(const QByteArray& body)
{
    // A body that is not a JSON object gives an empty object, so every candidate is empty and none
    // is returned.
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    // OpenAI and DeepSeek nest theirs; DashScope and the backend's tables say
    // "message", its accounts "msg" or "error_description" beside a bare code.
    const QJsonValue candidates[] = {
        object.value("error").toObject().value("message"),
        object.value("message"),
        object.value("msg"),
        object.value("error_description"),
        object.value("error"),
    };
    for (const QJsonValue& candidate : candidates) {
        const QString message = candidate.toString().trimmed();
        if (!message.isEmpty())
            return message;
    }
    return std::nullopt;
}

QString ErrorText::fromAnswer(const HttpAnswer& answer, const QString& fallback)
{
    if (const std::optional<QString> message = jsonMessage(answer.body))
        return bounded(*message);
    return bounded(answer.bodyTextOr(fallback));
}
