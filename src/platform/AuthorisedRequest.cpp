/*
 * Builds POST requests that carry a bearer key. The stored key is trimmed, an empty result can
 * stop the request, and redirects are turned off so the key goes to this one address only.
 */
#include "platform/AuthorisedRequest.h"

std::optional<HttpRequest> AuthorisedRequest::post(const QUrl& url, const QString& key,
                                                   const QByteArray& contentType,
                                                   std::chrono::milliseconds timeout,
                                                   EmptyKey emptyKey)
{
    const QString sent = sentKey(key);
    // The key is trimmed first, so a key made only of spaces counts as empty here.
    if (sent.isEmpty() && emptyKey == EmptyKey::refuse)
        return std::nullopt;
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.timeout = timeout;
    request.headers = {{"Authorization", "Bearer " + sent.toUtf8()}, {"Content-Type", contentType}};
    request.followRedirects = false;
    return request;
}

QString AuthorisedRequest::sentKey(const QString& storedKey)
{
    return storedKey.trimmed();
}
