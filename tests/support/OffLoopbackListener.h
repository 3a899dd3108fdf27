#pragma once

#include <QTcpServer>
#include <QUrl>

// Stands for another machine: a TCP listener on an address of this machine
// outside the loopback network, where a plain-http request would travel as
// it would to another host. Counts the connections made to it.
class OffLoopbackListener
{
public:
    OffLoopbackListener();

    // False when this machine has no address outside the loopback network.
    bool isListening() const { return m_server.isListening(); }
    // "http://<address>:<port>", no trailing slash.
    QUrl url() const;
    // Connections accepted so far (the event loop must have run).
    int connections() const { return m_connections; }

private:
    QTcpServer m_server;
    int m_connections = 0;
};
