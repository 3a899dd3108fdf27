#pragma once

#include <QString>
#include <QUrl>
#include <optional>

// Where a request of ours may go: an address from the environment (the
// backend's, a cloud service's, the update feed's) may name any host, and
// what goes there (a key, a session, what the user said, the feed that
// decides an update) must not cross a network in clear. So: https anywhere,
// plain http only to this machine.
namespace AddressRule {

// "localhost" or an address of the loopback network.
bool isLoopbackHost(const QString& host);

// Why no request may go to `url` (plain http to another machine), naming it
// as `name` ("The backend address (TALVEX_BACKEND_URL)"); none when one may.
// Other schemes are the caller's to judge.
std::optional<QString> refusal(const QUrl& url, const QString& name);

}
