/*
 * Reads the backend address and key from the environment, or from values compiled in when a
 * variable is not set, and derives the account address, the table address and the storage key from
 * the base address. problem() is the single usability check and reports only the first failure, in
 * this order: empty address, malformed address, wrong scheme or user info, a refusal by
 * AddressRule, empty key.
 */
#include "sync/BackendConfig.h"

#include "platform/AddressRule.h"

namespace {

// The address and key this build was configured with (CMake cache values
// TALVEX_BACKEND_URL and TALVEX_BACKEND_KEY, empty by default).
#ifndef TALVEX_BUILT_IN_BACKEND_URL
#define TALVEX_BUILT_IN_BACKEND_URL ""
#endif
#ifndef TALVEX_BUILT_IN_BACKEND_KEY
#define TALVEX_BUILT_IN_BACKEND_KEY ""
#endif

QString environmentOr(const char* variable, const char* builtIn)
{
    // A variable that is set wins even when it is empty, so an empty variable hides the built-in
    // value instead of falling back to it.
    return qEnvironmentVariableIsSet(variable) ? qEnvironmentVariable(variable)
                                               : QString::fromUtf8(builtIn);
}

// The base address's path without trailing slashes, then `suffix`.
QUrl withPath(const QUrl& base, const QString& suffix)
{
    // Example: a base path of "/api//" is chopped to "/api", and the suffix "/auth/v1/token" then
    // gives "/api/auth/v1/token" with no doubled slash.
    QString path = base.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // The base's query and fragment are dropped so that they never trail the joined path.
    QUrl url = base.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    url.setPath(path + suffix);
    return url;
}

}  // namespace

BackendConfig::BackendConfig(QUrl baseUrl, QString publishableKey)
    : m_baseUrl(std::move(baseUrl)), m_publishableKey(std::move(publishableKey))
{
}

BackendConfig BackendConfig::fromEnvironment()
{
    const QString url = environmentOr("TALVEX_BACKEND_URL", TALVEX_BUILT_IN_BACKEND_URL).trimmed();
    // StrictMode leaves a malformed address invalid instead of repairing it, so problem() rejects
    // it.
    return BackendConfig(QUrl(url, QUrl::StrictMode),
                         environmentOr("TALVEX_BACKEND_KEY", TALVEX_BUILT_IN_BACKEND_KEY).trimmed());
}

std::optional<QString> BackendConfig::problem() const
{
    if (m_baseUrl.isEmpty())
        return QStringLiteral("The backend address is not set (TALVEX_BACKEND_URL).");
    const QString scheme = m_baseUrl.scheme().toLower();
    // The scheme is compared in lower case, and an address that carries user info is refused.
    if (!m_baseUrl.isValid() || m_baseUrl.host().isEmpty() || (scheme != "https" && scheme != "http")
        || !m_baseUrl.userInfo().isEmpty())
        return QStringLiteral("The backend address (TALVEX_BACKEND_URL) is not a valid http or https address.");
    if (std::optional<QString> refusal =
            AddressRule::refusal(m_baseUrl, QStringLiteral("The backend address (TALVEX_BACKEND_URL)")))
        return refusal;
    if (m_publishableKey.isEmpty())
        return QStringLiteral("The backend key is not set (TALVEX_BACKEND_KEY).");
    return std::nullopt;
}

QUrl BackendConfig::accountUrl(const QString& path) const
{
    return withPath(m_baseUrl, QStringLiteral("/auth/v1/") + path);
}

QUrl BackendConfig::tableUrl(const QString& table) const
{
    return withPath(m_baseUrl, QStringLiteral("/rest/v1/") + table);
}

QString BackendConfig::storageKey() const
{
    // Only the host's first label is used. Example: the host "abc.example.co" gives
    // "sb-abc-auth-token".
    return QStringLiteral("sb-") + m_baseUrl.host().section(QLatin1Char('.'), 0, 0)
        + QStringLiteral("-auth-token");
}
