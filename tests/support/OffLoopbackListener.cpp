/*
 * Listens on the first IPv4 address outside loopback where listen succeeds and counts accepted
 * connections; with no such address nothing listens.
 */
#include "support/OffLoopbackListener.h"

#include <QNetworkInterface>
#include <QTcpSocket>

OffLoopbackListener::OffLoopbackListener()
{
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            ++m_connections;
            // Accepted sockets are never read, and are kept open until the server deletes them.
            socket->setParent(&m_server);
        }
    });
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()
            && m_server.listen(address, 0))
            return;
    }
}

QUrl OffLoopbackListener::url() const
{
    return QUrl(QStringLiteral("http://%1:%2").arg(m_server.serverAddress().toString()).arg(m_server.serverPort()));
}
