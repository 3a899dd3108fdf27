/*
 * Refuses plain http to any host but this machine ("localhost" in any letter case, or a loopback
 * address); every other scheme passes here untouched.
 */
#include "platform/AddressRule.h"

#include <QHostAddress>

namespace AddressRule {

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    // A host name such as "myhost" parses to a null address, so it fails here.
    return !address.isNull() && address.isLoopback();
}

std::optional<QString> refusal(const QUrl& url, const QString& name)
{
    if (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0 || isLoopbackHost(url.host()))
        return std::nullopt;
    return name + QStringLiteral(" must use https: plain http is allowed only to this machine.");
}

}
