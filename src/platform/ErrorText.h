#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

struct HttpAnswer;

// Error texts made from what a service answered. They become messages, rows,
// tooltips, log lines and pushed rows, so they are bounded first: an error
// page of tens of KB must not land in all of those.
namespace ErrorText {

// The most user-perceived characters kept of a service's text.
inline constexpr int kMaxLength = 300;

// `text` as it is, or its first kMaxLength characters and "…" when longer.
QString bounded(const QString& text);

// The service's own words for the failure when `body` is a JSON object that
// has them: "error"."message", "message", "msg", "error_description" or
// "error" as text, the first that is not blank, trimmed. Not bounded.
std::optional<QString> jsonMessage(const QByteArray& body);

// The bounded error text of an answer: its body's JSON message, else the body
// as text, else `fallback` when the body is not UTF-8 text.
QString fromAnswer(const HttpAnswer& answer, const QString& fallback);

}  // namespace ErrorText
