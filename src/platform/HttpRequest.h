#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>
#include <QtGlobal>
#include <chrono>
#include <utility>


// One HTTP request as HttpClient sends it. Headers go out in this order.
struct HttpRequest
{
    QByteArray method = "POST";
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // The whole exchange, from sending to the last byte of the answer.
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
    // Whether a 3xx answer is followed (to an address no less safe). Not by
    // default: the 3xx is the answer, so that no request hands what it carries
    // to another address or turns from a POST into a GET unless it asks to.
    bool followRedirects = false;
    // The most the answer's body may hold, in bytes: a sender sets what fits
    // what it asks for. Past it the request ends at once with
    // HttpError::tooLarge and nothing of the body is kept, so that an answer
    // of any size costs no more memory than this.
    qint64 maxAnswerSize = kDefaultMaxAnswerSize;

    // For a request whose sender set none: more than a short JSON or text answer needs.
    static constexpr qint64 kDefaultMaxAnswerSize = 1024 * 1024;
};
