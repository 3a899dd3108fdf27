#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <optional>

class QDeadlineTimer;
class QLocalSocket;

// Waits of the hand-over between two launches; tests shrink them.
struct SingleInstanceTiming
{
    // A second launch reaching the running instance and getting its answer.
    std::chrono::milliseconds forwardTimeout = std::chrono::seconds(3);
    // The running instance waiting for a connected launch's whole message.
    std::chrono::milliseconds receiveTimeout = std::chrono::seconds(3);
};

// Keeps Talvex to one running instance per data folder. The first launch
// holds a lock file in the given folder and listens on a local socket of its
// own in a folder of the user's alone; a later launch hands its command-line
// arguments (a "talvex://" callback URL of the browser sign-in, or nothing)
// to it and exits. Either side talks only to a process of the same user. A
// lock or socket left by a crashed instance does not block the next start.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Outcome {
        primary,     // this is the running instance; it keeps the lock until destroyed
        forwarded,   // the running instance has the arguments; exit
        failed,      // neither; errorString() says why
    };

    static constexpr auto kLockFileName = "talvex.lock";
    // The socket's name beside the lock.
    static constexpr auto kSocketFileName = "talvex.socket";
    static constexpr auto kUrlScheme = "talvex";
    // A later launch hands over at most this many arguments (the desktop
    // passes one link); the rest are ignored with one log line.
    static constexpr int kMaxArguments = 4;

    explicit SingleInstance(const QString& lockFolder, SingleInstanceTiming timing = {},
                            QObject* parent = nullptr);

    // Where the socket of the instance holding the lock in `lockFolder` may
    // be, in the order tried: in the user's runtime folder (XDG_RUNTIME_DIR)
    // named by a hash of the lock folder, then beside the lock. Each only
    // when its folder is the user's alone (0700, not a link) and the path
    // fits a socket address. Never a shared folder such as /tmp.
    static QStringList socketPaths(const QString& lockFolder);

    // Becomes the running instance, or hands `arguments` (the command line
    // without the program) to it. Blocks for at most the forward timeout, so
    // it is called before the event loop runs.
    Outcome start(const QStringList& arguments);

    // Why start() failed, or why a running instance cannot receive (it then
    // stays the running instance); empty otherwise.
    QString errorString() const { return m_error; }
    // Whether later launches can reach this running instance.
    bool isListening() const { return m_server.isListening(); }
    // The socket it listens on; empty when it does not.
    QString serverName() const { return isListening() ? m_server.fullServerName() : QString(); }

    // The "talvex:" URLs among `arguments`, in order.
    static QList<QUrl> callbackUrls(const QStringList& arguments);

signals:
    // A later launch without a callback URL: bring the main window up.
    void activationRequested();
    // A later launch with a callback URL, one signal per URL.
    void urlReceived(const QUrl& url);
    // A line for the app's log: what a later launch sent that was not taken.
    void warned(const QString& line);

private:
    Outcome becomePrimary();
    bool forward(const QStringList& arguments);
    // None when the instance at `path` took the arguments, else why not.
    std::optional<QString> forwardTo(const QString& path, const QStringList& arguments,
                                     const QDeadlineTimer& deadline);
    void accept();
    void receive(QLocalSocket* socket);
    void deliver(const QStringList& arguments);

    const QString m_lockFolder;
    const SingleInstanceTiming m_timing;
    QLockFile m_lock;
    QLocalServer m_server;   // after the lock: closed before the lock is released
    QString m_error;
};
