/*
 * Reads parts of an HTTP answer. Headers are found by a case-insensitive linear scan in which the
 * first match wins. The body is decoded strictly as UTF-8, or parsed as JSON with the parser's
 * message and offset kept.
 */
#include "platform/HttpAnswer.h"

#include <QJsonParseError>
#include <QStringDecoder>

std::optional<QByteArray> HttpAnswer::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

std::optional<QString> HttpAnswer::bodyText() const
{
    // Stateless: a sequence cut off at the end is an error, not left pending.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(body);
    // One invalid byte anywhere discards the whole text, so callers fall back instead of getting a
    // partly decoded body.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString HttpAnswer::bodyTextOr(const QString& fallback) const
{
    return bodyText().value_or(fallback);
}

Result<QJsonDocument, HttpError> HttpAnswer::bodyJson() const
{
    QJsonParseError parseError;
    QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return HttpError::malformedJson(
            QStringLiteral("%1 at offset %2").arg(parseError.errorString()).arg(parseError.offset));
    return document;
}
