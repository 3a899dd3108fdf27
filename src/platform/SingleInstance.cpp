#include "platform/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTimer>
#include <QtEndian>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/PrivateFiles.h"

namespace {

// A message is its payload's length (4 bytes, big-endian) and the payload:
// each argument in UTF-8 followed by a NUL (command-line arguments hold none).
// The running instance answers one byte once it has read the whole message.
constexpr qsizetype kLengthBytes = 4;
constexpr quint32 kMaxPayloadBytes = 64 * 1024;
constexpr char kAcknowledgement = '\x06';

QByteArray encode(const QStringList& arguments)
{
    QByteArray payload;
    for (const QString& argument : arguments)
        payload += argument.toUtf8() + '\0';
    QByteArray message(kLengthBytes, Qt::Uninitialized);
    qToBigEndian(quint32(payload.size()), message.data());
    return message + payload;
}

QStringList decode(const QByteArray& payload)
{
    QList<QByteArray> parts = payload.split('\0');
    parts.removeLast();   // after the last terminator (or an unterminated rest)
    QStringList arguments;
    for (const QByteArray& part : parts)
        arguments.append(QString::fromUtf8(part));
    return arguments;
}

int remainingMs(const QDeadlineTimer& deadline)
{
    return int(std::max<qint64>(deadline.remainingTime(), 0));
}

// The longest path a socket address holds (without its terminating NUL).
constexpr qsizetype kMaxSocketPathBytes = sizeof(sockaddr_un::sun_path) - 1;

// Whether `folder` is a folder (not a link) of this user's that no other
// user may enter, so that nobody else can put a socket there.
bool isPrivateFolder(const QString& folder)
{
    struct stat status {};
    return QDir::isAbsolutePath(folder) && ::lstat(QFile::encodeName(folder).constData(), &status) == 0
        && S_ISDIR(status.st_mode) && status.st_uid == ::getuid() && (status.st_mode & 077) == 0;
}

// The lock folder as every launch names it, however it was reached.
QString canonicalFolder(const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QDir(folder).absolutePath()) : canonical;
}

// Where the socket may be, and why the other places cannot take it.
struct SocketPlaces
{
    QStringList paths;
    QStringList refused;
};

SocketPlaces socketPlaces(const QString& lockFolder)
{
    SocketPlaces places;
    const auto consider = [&](const QString& folder, const QString& name) {
        if (!isPrivateFolder(folder)) {
            places.refused << QStringLiteral("%1 is not a folder of this user's alone").arg(folder);
            return;
        }
        const QString path = folder + QLatin1Char('/') + name;
        if (QFile::encodeName(path).size() > kMaxSocketPathBytes)
            places.refused << QStringLiteral("%1 is longer than a socket address may be (%2 bytes)")
                                  .arg(path, QString::number(kMaxSocketPathBytes));
        else
            places.paths << path;
    };
    const QString folder = canonicalFolder(lockFolder);
    // A short path of its own for each data folder, so that instances of
    // two data folders keep apart and a deep data folder still fits.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) {
        places.refused << QStringLiteral("XDG_RUNTIME_DIR is not set");
    } else {
        const QByteArray hash = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex();
        consider(QDir::cleanPath(runtime), QStringLiteral("talvex-%1.socket").arg(QString::fromLatin1(hash.left(16))));
    }
    consider(folder, QString::fromLatin1(SingleInstance::kSocketFileName));
    return places;
}

// The user of the process at the other end of `socket`: the one that
// connected, or the one that listens. None when it cannot be told.
std::optional<uid_t> peerUser(const QLocalSocket& socket)
{
    ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return credentials.uid;
}

}  // namespace

SingleInstance::SingleInstance(const QString& lockFolder, SingleInstanceTiming timing,
                               QObject* parent)
    : QObject(parent)
    , m_lockFolder(lockFolder)
    , m_timing(timing)
    , m_lock(lockFolder + QLatin1Char('/') + QLatin1String(kLockFileName))
{
    // Stale only when its owner is gone, however long a running instance lives.
    m_lock.setStaleLockTime(0);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

QStringList SingleInstance::socketPaths(const QString& lockFolder)
{
    return socketPlaces(lockFolder).paths;
}

QList<QUrl> SingleInstance::callbackUrls(const QStringList& arguments)
{
    QList<QUrl> urls;
    for (const QString& argument : arguments) {
        const QUrl url(argument);
        if (url.isValid() && url.scheme() == QLatin1String(kUrlScheme))
            urls.append(url);
    }
    return urls;
}

SingleInstance::Outcome SingleInstance::start(const QStringList& arguments)
{
    m_error.clear();
    PrivateFiles::makeFolder(m_lockFolder);
    if (m_lock.tryLock(0))   // also takes over a lock whose owner is gone
        return becomePrimary();
    if (m_lock.error() != QLockFile::LockFailedError) {
        m_error = QStringLiteral("cannot create the lock file %1").arg(m_lock.fileName());
        return Outcome::failed;
    }
    if (forward(arguments))
        return Outcome::forwarded;
    // Nobody answered. QLockFile cannot judge a lock file it cannot read (a
    // crash while it was written); the file system lock on it can: the
    // removal succeeds only when no live process holds it.
    if (m_lock.removeStaleLockFile() && m_lock.tryLock(0))
        return becomePrimary();
    m_error = QStringLiteral("Talvex is already running but does not answer: %1").arg(m_error);
    return Outcome::failed;
}

SingleInstance::Outcome SingleInstance::becomePrimary()
{
    const SocketPlaces places = socketPlaces(m_lockFolder);
    QStringList failures = places.refused;
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    for (const QString& path : places.paths) {
        // Holding the lock, a socket file left at the path is a dead
        // instance's: remove it rather than rely on listen() replacing it.
        QLocalServer::removeServer(path);
        if (m_server.listen(path)) {
            m_error.clear();
            return Outcome::primary;
        }
        failures << QStringLiteral("cannot listen on %1: %2").arg(path, m_server.errorString());
    }
    m_error = QStringLiteral("later launches cannot reach this instance: ") + failures.join(QStringLiteral("; "));
    return Outcome::primary;
}

bool SingleInstance::forward(const QStringList& arguments)
{
    const QDeadlineTimer deadline(m_timing.forwardTimeout);
    const SocketPlaces places = socketPlaces(m_lockFolder);
    QStringList failures = places.refused;
    for (const QString& path : places.paths) {
        const std::optional<QString> failure = forwardTo(path, arguments, deadline);
        if (!failure)
            return true;
        failures << *failure;
    }
    m_error = failures.join(QStringLiteral("; "));
    return false;
}

std::optional<QString> SingleInstance::forwardTo(const QString& path, const QStringList& arguments,
                                                 const QDeadlineTimer& deadline)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(remainingMs(deadline)))
        return path + QStringLiteral(": ") + socket.errorString();
    // The folder is the user's alone; should another user listen there all
    // the same, the arguments (a sign-in's code) are not theirs to read.
    const std::optional<uid_t> peer = peerUser(socket);
    if (peer != ::getuid()) {
        socket.abort();
        return QStringLiteral("%1 is held by another user (%2); nothing was sent")
            .arg(path, peer ? QStringLiteral("uid %1").arg(*peer) : QStringLiteral("unknown"));
    }
    socket.write(encode(arguments));
    socket.flush();
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(remainingMs(deadline)))
            return path + QStringLiteral(": ") + socket.errorString();
    }
    if (socket.read(1) != QByteArray(1, kAcknowledgement))
        return path + QStringLiteral(": unexpected answer");
    return std::nullopt;
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        const std::optional<uid_t> peer = peerUser(*socket);
        if (peer != ::getuid()) {
            emit warned(QStringLiteral("App: refused a launch of another user (%1)")
                            .arg(peer ? QStringLiteral("uid %1").arg(*peer) : QStringLiteral("unknown")));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { receive(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A launch that never completes its message does not keep its connection.
        QTimer::singleShot(m_timing.receiveTimeout, socket, &QLocalSocket::abort);
        receive(socket);
    }
}

void SingleInstance::receive(QLocalSocket* socket)
{
    if (socket->bytesAvailable() < kLengthBytes)
        return;
    const quint32 length = qFromBigEndian<quint32>(socket->peek(kLengthBytes).constData());
    if (length > kMaxPayloadBytes) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < kLengthBytes + qint64(length))
        return;
    socket->skip(kLengthBytes);
    const QStringList arguments = decode(socket->read(length));
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);   // one message per connection
    socket->write(QByteArray(1, kAcknowledgement));
    socket->disconnectFromServer();
    deliver(arguments);
}

void SingleInstance::deliver(const QStringList& arguments)
{
    if (arguments.size() > kMaxArguments) {
        emit warned(QStringLiteral("App: a later launch handed over %1 arguments; the %2 after the first %3 "
                                   "were ignored")
                        .arg(arguments.size())
                        .arg(arguments.size() - kMaxArguments)
                        .arg(kMaxArguments));
    }
    const QList<QUrl> urls = callbackUrls(arguments.mid(0, kMaxArguments));
    if (urls.isEmpty())
        emit activationRequested();
    for (const QUrl& url : urls)
        emit urlReceived(url);
}
