/*
 * Serves scripted HTTP answers on loopback. accept hands each new socket to read, which keeps that
 * connection's unparsed bytes and peels complete requests off them, recording, signalling and
 * answering each in arrival order. nextAnswer takes the responder's answer if one is set, else the
 * queue's front. respond drops silent answers, parks tagged ones in m_held until release names
 * them, and passes the rest to send, which waits out the delay and then writes the full encoding,
 * a truncated prefix, or a paced stream.
 */
#include "support/HttpFake.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <memory>

namespace {

// The bytes of a partial request are stored on the socket itself, so each connection keeps its own
// buffer between readyRead calls.
constexpr auto kBufferProperty = "httpFakeBuffer";
// A streamed body goes out a piece at a time, while less than the window
// waits to be written.
constexpr qint64 kStreamPiece = 64 * 1024;
constexpr qint64 kStreamWindow = 256 * 1024;

// The status line and header fields of `answer`, then `framing` (the field
// that tells where the body ends) and the empty line.
QByteArray head(const HttpFake::Answer& answer, const QByteArray& framing)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + " Fake\r\n";
    for (const auto& [name, value] : answer.headers)
        out += name + ": " + value + "\r\n";
    // The first CRLF ends the framing line and the second is the empty line: status 200, no
    // headers and "Content-Length: 2" give "HTTP/1.1 200 Fake\r\nContent-Length: 2\r\n\r\n".
    return out + framing + "\r\n\r\n";
}

// One complete request at the front of `buffer`, removed from it; none while
// it is still incomplete.
std::optional<HttpFake::Request> takeRequest(QByteArray& buffer)
{
    // Nothing is parsed until the empty line after the headers has arrived.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return std::nullopt;
    // Split on LF alone; the CR is trimmed from the start line and chopped from each header line
    // below.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    HttpFake::Request request;
    const QList<QByteArray> start = lines.first().trimmed().split(' ');
    request.method = start.value(0);
    request.path = start.value(1);
    // Without a Content-Length field the request is taken to have an empty body.
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
        if (line.left(colon).compare("content-length", Qt::CaseInsensitive) == 0)
            length = line.mid(colon + 1).trimmed().toLongLong();
    }
    const qsizetype bodyStart = headEnd + 4;
    // With the headers ending at offset 100 and Content-Length 10, 114 bytes must be buffered;
    // with fewer, the buffer is left whole for the next read.
    if (buffer.size() < bodyStart + length)
        return std::nullopt;
    request.body = buffer.mid(bodyStart, length);
    // Only this request is removed, so a pipelined next request stays at the front for read's
    // loop.
    buffer.remove(0, bodyStart + length);
    return request;
}

}  // namespace

QByteArray HttpFake::encode(const Answer& answer)
{
    // The body length is always declared here, so dropAfter counts over status line, headers and
    // body together.
    return head(answer, "Content-Length: " + QByteArray::number(answer.body.size())) + answer.body;
}

QByteArray HttpFake::Request::header(const QByteArray& name) const
{
    for (const auto& [n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

HttpFake::Answer HttpFake::Answer::text(int status, const QByteArray& body)
{
    Answer a;
    a.status = status;
    a.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    a.body = body;
    return a;
}

HttpFake::Answer HttpFake::Answer::json(int status, const QByteArray& body)
{
    Answer a;
    a.status = status;
    a.headers = {{"Content-Type", "application/json"}};
    a.body = body;
    return a;
}

HttpFake::HttpFake(QObject* parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpFake::accept);
    // Port 0 lets the system pick a free port, which url() reads back; failing to listen ends the
    // test process.
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qFatal("HttpFake: cannot listen on 127.0.0.1: %s", qPrintable(m_server.errorString()));
}

HttpFake::~HttpFake() = default;

QUrl HttpFake::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

void HttpFake::enqueue(const Answer& answer) { m_queue.push_back(answer); }

void HttpFake::setResponder(Responder responder) { m_responder = std::move(responder); }

void HttpFake::accept()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void HttpFake::read(QTcpSocket* socket)
{
    QByteArray buffer = socket->property(kBufferProperty).toByteArray() + socket->readAll();
    while (std::optional<Request> request = takeRequest(buffer)) {
        m_requests.append(*request);
        emit requestReceived(*request);
        // Each request is answered before the next one is parsed, so answers leave in request
        // order unless held or delayed.
        respond(socket, nextAnswer(*request));
    }
    socket->setProperty(kBufferProperty, buffer);
}

HttpFake::Answer HttpFake::nextAnswer(const Request& request)
{
    // While a responder is set, queued answers stay untouched.
    if (m_responder)
        return m_responder(request);
    if (m_queue.empty())
        return Answer::text(599, "HttpFake: no scripted answer");
    Answer answer = m_queue.front();
    m_queue.pop_front();
    return answer;
}

void HttpFake::respond(QTcpSocket* socket, const Answer& answer)
{
    // Nothing is written and the socket stays open, so the client waits for ever.
    if (answer.silent)
        return;
    if (!answer.heldAs.isEmpty()) {
        // The QPointer becomes null if the connection closes and is deleted meanwhile, which
        // release checks.
        m_held.append({QPointer<QTcpSocket>(socket), answer});
        return;
    }
    send(socket, answer);
}

bool HttpFake::release(const QString& tag)
{
    bool released = false;
    for (auto it = m_held.begin(); it != m_held.end();) {
        if (it->second.heldAs != tag) {
            ++it;
            continue;
        }
        // A held answer whose connection is gone is discarded but still counts as released.
        if (it->first)
            send(it->first, it->second);
        it = m_held.erase(it);
        released = true;
    }
    return released;
}

void HttpFake::send(QTcpSocket* socket, const Answer& answer)
{
    QPointer<QTcpSocket> target(socket);
    // Even with no delay the write happens from the event loop, after read has returned; for a
    // held answer the delay counts from release.
    QTimer::singleShot(answer.delay, this, [this, target, answer] {
        if (!target)
            return;
        if (answer.stream) {
            stream(target, answer);
            return;
        }
        const QByteArray bytes = encode(answer);
        if (answer.dropAfter) {
            // dropAfter 0 writes nothing and just closes.
            target->write(bytes.left(*answer.dropAfter));
            target->disconnectFromHost();
            return;
        }
        target->write(bytes);
    });
}

void HttpFake::stream(QTcpSocket* socket, const Answer& answer)
{
    const Answer::Stream body = *answer.stream;
    const bool chunked = !body.declaresLength;
    // What the fake has given away is then close to what went out.
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kStreamWindow);
    socket->write(head(answer, chunked ? QByteArray("Transfer-Encoding: chunked")
                                       : "Content-Length: " + QByteArray::number(body.size)));
    // Shared by the first call below and the connection's copy.
    const auto left = std::make_shared<qint64>(body.size);
    // For 100 KiB, the first call writes a 64 KiB and a 36 KiB piece, since fewer than 256 KiB are
    // waiting, leaves 0 and sends the chunked terminator; later bytesWritten calls then write
    // nothing.
    const auto pump = [this, socket, left, chunked, filler = QByteArray(kStreamPiece, 'x')] {
        while (*left > 0 && socket->bytesToWrite() < kStreamWindow) {
            const qint64 n = std::min(*left, kStreamPiece);
            const QByteArray piece = filler.left(n);
            // A chunk's size is written in hex: a 64 KiB piece is preceded by "10000\r\n".
            socket->write(chunked ? QByteArray::number(n, 16) + "\r\n" + piece + "\r\n" : piece);
            *left -= n;
            m_streamed += n;
        }
        if (*left == 0 && chunked) {
            socket->write("0\r\n\r\n");
            *left = -1;
        }
    };
    // The socket is the connection's context, so pump is disconnected when the socket is
    // destroyed.
    connect(socket, &QTcpSocket::bytesWritten, socket, pump);
    pump();
}
