/*
 * Builds the kinds of request failure and turns each into a sentence for the user. Each factory
 * fills only what its kind uses: a message, a header name, or for tooLarge the byte limit.
 * description() renders that limit in the largest unit that states it exactly.
 */
#include "platform/HttpError.h"

#include "platform/SecretMask.h"

HttpError HttpError::timeout() { return {Kind::timeout, {}}; }
HttpError HttpError::cancelled() { return {Kind::cancelled, {}}; }
HttpError HttpError::network(const QString& detail) { return {Kind::network, detail}; }
HttpError HttpError::invalidHeader(const QByteArray& headerName)
{
    // Only the header's name is kept, never its value, so a value cannot reach the description.
    return {Kind::invalidHeader, QString::fromLatin1(headerName)};
}
HttpError HttpError::refusedAddress(const QString& why) { return {Kind::refusedAddress, why}; }
HttpError HttpError::malformedJson(const QString& detail) { return {Kind::malformedJson, detail}; }
HttpError HttpError::tooLarge(qint64 maxAnswerSize)
{
    HttpError error(Kind::tooLarge, {});
    error.m_maxAnswerSize = maxAnswerSize;
    return error;
}

namespace {

// "4 MiB", "512 KiB" or "1000 bytes": the unit that states the size exactly.
QString sizeText(qint64 bytes)
{
    constexpr qint64 kKiB = 1024;
    // The bytes > 0 test keeps 0 from reading as "0 MiB". 4194304 gives "4 MiB", 524288 gives "512
    // KiB" and 1000 gives "1000 bytes".
    if (bytes > 0 && bytes % (kKiB * kKiB) == 0)
        return QStringLiteral("%1 MiB").arg(bytes / (kKiB * kKiB));
    if (bytes > 0 && bytes % kKiB == 0)
        return QStringLiteral("%1 KiB").arg(bytes / kKiB);
    return QStringLiteral("%1 bytes").arg(bytes);
}

}  // namespace

QString HttpError::description() const
{
    switch (m_kind) {
    case Kind::timeout:
        return QStringLiteral("The request timed out.");
    case Kind::cancelled:
        return QStringLiteral("The request was cancelled.");
    case Kind::network:
        return m_detail.isEmpty() ? QStringLiteral("Network error.") : m_detail;
    case Kind::invalidHeader:
        // For a header that SecretMask treats as a credential, the message speaks of the API key
        // instead of naming the header.
        if (SecretMask::isCredentialHeader(m_detail.toLatin1()))
            return QStringLiteral("The API key contains a line break or another control character; "
                                  "the request was not sent.");
        return QStringLiteral("Header \"%1\" contains a line break or another control character; "
                              "the request was not sent.").arg(m_detail);
    case Kind::refusedAddress:
        return m_detail;
    case Kind::malformedJson:
        return QStringLiteral("The answer is not valid JSON: %1.").arg(m_detail);
    case Kind::tooLarge:
        return QStringLiteral("The answer is larger than %1, the most this request accepts; "
                              "it was not read.").arg(sizeText(m_maxAnswerSize));
    }
    // Reached only with a value outside the enumerators, which the switch does not cover.
    return {};
}
