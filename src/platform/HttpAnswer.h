#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

#include "platform/Result.h"
#include "platform/HttpError.h"

// The answer to one request: its status, its whole body and its headers.
struct HttpAnswer
{
    // None when the answer was not an HTTP answer.
    std::optional<int> statusCode;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;

    // The value of the first header of that name (any letter case); none
    // when there is no such header.
    std::optional<QByteArray> header(const QByteArray& name) const;

    // The body as text; none when it is not valid UTF-8.
    std::optional<QString> bodyText() const;
    // The body as text, or `fallback` when it is not valid UTF-8.
    QString bodyTextOr(const QString& fallback) const;
    Result<QJsonDocument, HttpError> bodyJson() const;
};
