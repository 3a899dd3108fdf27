#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QUrlQuery>
#include <QtEndian>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/SingleInstance.h"
#include "support/EventLoop.h"
#include "support/QStringPrinter.h"

using namespace std::chrono_literals;
using Outcome = SingleInstance::Outcome;

namespace {

// Sets a variable, or unsets it for none, for its lifetime.
class ScopedVariable
{
public:
    ScopedVariable(const char* name, const std::optional<QString>& value)
        : m_name(name), m_saved(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        if (value)
            qputenv(name, QFile::encodeName(*value));
        else
            qunsetenv(name);
    }
    ~ScopedVariable()
    {
        if (m_saved)
            qputenv(m_name, *m_saved);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<QByteArray> m_saved;
};

// The sockets anywhere under `folder`.
QStringList socketsUnder(const QString& folder)
{
    QStringList sockets;
    QDirIterator entries(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISSOCK(status.st_mode))
            sockets << path;
    }
    return sockets;
}

// Whether the folder holding `path` is this user's and closed to all others.
bool inPrivateFolder(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(QFileInfo(path).path()).constData(), &status) == 0
        && S_ISDIR(status.st_mode) && status.st_uid == ::getuid() && (status.st_mode & 077) == 0;
}

// Every test has its own lock folder; the socket lives in the runtime folder
// of the private desktop, or beside the lock.
class SingleInstanceTest : public testing::Test
{
protected:
    QString folder() const { return m_dir.path(); }

    // A second guard started on its own thread, as a second launch would be:
    // its hand-over blocks while this thread's event loop serves the first.
    Outcome startElsewhere(const QStringList& arguments, QString* error = nullptr, QString lockFolder = {})
    {
        if (lockFolder.isEmpty())
            lockFolder = folder();
        Outcome outcome = Outcome::failed;
        std::unique_ptr<QThread> thread(QThread::create([&] {
            SingleInstance second(lockFolder, SingleInstanceTiming{1s, 1s});
            outcome = second.start(arguments);
            if (error)
                *error = second.errorString();
        }));
        thread->start();
        EXPECT_TRUE(waitUntil([&] { return thread->isFinished(); }));
        thread->wait();
        return outcome;
    }

    // The launch helper as a separate process with `arguments` to hand over.
    static std::unique_ptr<QProcess> launch(const QStringList& arguments, const QString& folder)
    {
        auto process = std::make_unique<QProcess>();
        process->setProgram(TALVEX_SINGLE_INSTANCE_LAUNCH);
        process->setArguments(QStringList{folder} + arguments);
        process->start();
        return process;
    }

    // Runs the event loop until `process` ends; its exit code, or -1.
    static int exitCodeOf(QProcess& process)
    {
        if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, 10000))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

private:
    QTemporaryDir m_dir;
};

}  // namespace

TEST_F(SingleInstanceTest, ALaterLaunchIsRefusedAndHandsItsRequestOver)
{
    SingleInstance first(folder());
    ASSERT_EQ(first.start({}), Outcome::primary);
    EXPECT_EQ(first.errorString(), "");
    EXPECT_TRUE(QFile::exists(folder() + "/talvex.lock"));
    QSignalSpy activations(&first, &SingleInstance::activationRequested);
    QSignalSpy urls(&first, &SingleInstance::urlReceived);

    struct Case
    {
        QStringList arguments;
        int activations;
        QStringList urls;
    };
    const Case cases[] = {
        {{}, 1, {}},
        {{"--verbose", "/home/someone/notes.txt", "https://example.com/talvex"}, 1, {}},
        {{"talvex://auth-callback?code=1"}, 0, {"talvex://auth-callback?code=1"}},
        {{"talvex://first", "-x", "TALVEX://second"}, 0, {"talvex://first", "talvex://second"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        activations.clear();
        urls.clear();
        ASSERT_EQ(startElsewhere(c.arguments), Outcome::forwarded);
        // Acknowledged only after the first one has read it: nothing left to wait for.
        EXPECT_EQ(activations.size(), c.activations);
        QStringList received;
        for (const QList<QVariant>& signal : urls)
            received << signal.first().toUrl().toString();
        EXPECT_EQ(received, c.urls);
    }
}

TEST_F(SingleInstanceTest, TheLockAndSocketGoWithTheRunningInstance)
{
    auto first = std::make_unique<SingleInstance>(folder());
    ASSERT_EQ(first->start({}), Outcome::primary);
    first.reset();
    EXPECT_FALSE(QFile::exists(folder() + "/talvex.lock"));

    SingleInstance next(folder());
    EXPECT_EQ(next.start({}), Outcome::primary);
    EXPECT_EQ(next.errorString(), "");
}

TEST_F(SingleInstanceTest, ACallbackUrlFromAnotherProcessArrivesIntact)
{
    SingleInstance first(folder());
    ASSERT_EQ(first.start({}), Outcome::primary);
    QSignalSpy urls(&first, &SingleInstance::urlReceived);

    const QString callback = QString::fromUtf8(
        "talvex://auth-callback?code=a1%2Fb2%2Bc3%3D&state=x%20y&name=%E4%BD%A0%E5%A5%BD"
        "&plus=1+2#error_description=Access%20denied");
    auto launch2 = launch({callback}, folder());
    ASSERT_EQ(exitCodeOf(*launch2), 0) << launch2->readAllStandardError().toStdString();

    ASSERT_EQ(urls.size(), 1);
    const QUrl received = urls.first().first().toUrl();
    EXPECT_EQ(QString::fromLatin1(received.toEncoded()), callback);
    EXPECT_EQ(QUrlQuery(received).queryItemValue("code", QUrl::FullyDecoded), "a1/b2+c3=");
    EXPECT_EQ(QUrlQuery(received).queryItemValue("name", QUrl::FullyDecoded), QString::fromUtf8("你好"));
}

TEST_F(SingleInstanceTest, ACrashedInstanceDoesNotBlockTheNextStart)
{
    // The helper becomes the running instance and is killed: its lock file
    // and its socket file stay behind.
    auto crashed = launch({}, folder());
    ASSERT_TRUE(crashed->waitForReadyRead(10000));
    ASSERT_EQ(crashed->readLine().trimmed(), "PRIMARY");
    crashed->kill();
    ASSERT_TRUE(crashed->waitForFinished(5000));
    ASSERT_TRUE(QFile::exists(folder() + "/talvex.lock"));
    ASSERT_TRUE(QFile::exists(SingleInstance::socketPaths(folder()).value(0)));

    SingleInstance next(folder());
    ASSERT_EQ(next.start({}), Outcome::primary);
    EXPECT_EQ(next.errorString(), "");   // listening on the dead one's socket name

    QSignalSpy activations(&next, &SingleInstance::activationRequested);
    auto later = launch({}, folder());
    ASSERT_EQ(exitCodeOf(*later), 0) << later->readAllStandardError().toStdString();
    EXPECT_EQ(activations.size(), 1);
}

TEST_F(SingleInstanceTest, AnUnreadableLockFileWithoutAnOwnerIsTakenOver)
{
    // What a crash while the lock file was written leaves.
    QFile empty(folder() + "/talvex.lock");
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();

    SingleInstance guard(folder(), SingleInstanceTiming{200ms, 200ms});
    EXPECT_EQ(guard.start({}), Outcome::primary);
    EXPECT_EQ(guard.errorString(), "");
}

TEST_F(SingleInstanceTest, ALiveLockIsNeverTakenEvenWhenItsOwnerDoesNotAnswer)
{
    QLockFile held(folder() + "/talvex.lock");
    ASSERT_TRUE(held.tryLock(0));

    QString error;
    EXPECT_EQ(startElsewhere({"talvex://auth-callback?code=1"}, &error), Outcome::failed);
    EXPECT_TRUE(error.startsWith("Talvex is already running but does not answer: ")) << error.toStdString();
    EXPECT_TRUE(QFile::exists(folder() + "/talvex.lock"));
}

TEST_F(SingleInstanceTest, ALockFolderThatCannotBeMadeIsAFailure)
{
    QFile file(folder() + "/plain-file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    SingleInstance guard(folder() + "/plain-file/data");
    EXPECT_EQ(guard.start({}), Outcome::failed);
    EXPECT_EQ(guard.errorString(), "cannot create the lock file " + folder() + "/plain-file/data/talvex.lock");
}

TEST_F(SingleInstanceTest, GarbageOnTheSocketIsDroppedAndTheNextLaunchGetsThrough)
{
    QByteArray hugeLength(4, Qt::Uninitialized);
    qToBigEndian(quint32(0xffffffff), hugeLength.data());
    {
        // Dropped at once, long before the receive timeout.
        SingleInstance first(folder(), SingleInstanceTiming{1s, 60s});
        ASSERT_EQ(first.start({}), Outcome::primary);
        QSignalSpy urls(&first, &SingleInstance::urlReceived);
        QLocalSocket huge;
        huge.connectToServer(first.serverName());
        ASSERT_TRUE(huge.waitForConnected(1000));
        huge.write(hugeLength + "talvex://never");
        EXPECT_TRUE(waitUntil([&] { return huge.state() == QLocalSocket::UnconnectedState; }, 2000));
        EXPECT_TRUE(urls.isEmpty());
    }

    SingleInstance first(folder(), SingleInstanceTiming{1s, 300ms});
    ASSERT_EQ(first.start({}), Outcome::primary);
    QSignalSpy activations(&first, &SingleInstance::activationRequested);
    QLocalSocket silent;   // connects and never completes a message
    silent.connectToServer(first.serverName());
    ASSERT_TRUE(silent.waitForConnected(1000));
    silent.write(QByteArray(2, '\0'));   // half of a length
    EXPECT_TRUE(waitUntil([&] { return silent.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_TRUE(activations.isEmpty());

    EXPECT_EQ(startElsewhere({}), Outcome::forwarded);
    EXPECT_EQ(activations.size(), 1);
}


// The socket a sign-in's callback goes through is never in a shared folder,
// where another user could listen in its place: without a runtime folder of
// the user's alone (none set, as in an ssh or su session, one that cannot be
// made, or one others may enter), it goes beside the lock.
TEST_F(SingleInstanceTest, WithoutAPrivateRuntimeFolderTheSocketGoesBesideTheLock)
{
    QTemporaryDir shared;   // the temporary folder of every user
    const ScopedVariable temporary("TMPDIR", shared.path());
    QTemporaryDir open;
    ASSERT_TRUE(QFile::setPermissions(open.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                       | QFile::ReadOther | QFile::ExeOther));
    // Owned by someone else, as /tmp/runtime-<user> can be (changing the
    // owner takes root).
    QTemporaryDir foreign;
    const bool foreignOwned = ::chown(QFile::encodeName(foreign.path()).constData(), 65534, 65534) == 0;
    const struct {
        const char* name;
        std::optional<QString> runtime;
    } cases[] = {
        {"no runtime folder", std::nullopt},
        {"a runtime folder that cannot be made", shared.path() + "/missing/runtime"},
        {"a runtime folder others may enter", open.path()},
        {"a runtime folder of another user", foreign.path()},
    };
    for (const auto& c : cases) {
        if (c.runtime == foreign.path() && !foreignOwned)
            continue;
        SCOPED_TRACE(c.name);
        const ScopedVariable runtime("XDG_RUNTIME_DIR", c.runtime);
        SingleInstance first(folder());
        ASSERT_EQ(first.start({}), Outcome::primary);
        EXPECT_EQ(first.errorString(), "");
        EXPECT_EQ(socketsUnder(shared.path()), QStringList());
        EXPECT_EQ(socketsUnder(open.path()), QStringList());
        EXPECT_EQ(socketsUnder(foreign.path()), QStringList());
        const QStringList sockets = socketsUnder(folder());
        ASSERT_EQ(sockets.size(), 1);
        EXPECT_TRUE(inPrivateFolder(sockets.first())) << sockets.first().toStdString();

        QSignalSpy activations(&first, &SingleInstance::activationRequested);
        EXPECT_EQ(startElsewhere({}), Outcome::forwarded);
        EXPECT_EQ(activations.size(), 1);
    }
}

// Each data folder has its own running instance: neither takes the other's
// socket, nor its launches, nor removes its socket when it ends.
TEST_F(SingleInstanceTest, InstancesOfTwoDataFoldersKeepTheirOwnSockets)
{
    QTemporaryDir otherFolder;
    SingleInstance first(folder());
    ASSERT_EQ(first.start({}), Outcome::primary);
    auto second = std::make_unique<SingleInstance>(otherFolder.path());
    ASSERT_EQ(second->start({}), Outcome::primary);
    EXPECT_TRUE(first.isListening());
    EXPECT_TRUE(second->isListening());
    QSignalSpy toFirst(&first, &SingleInstance::activationRequested);
    QSignalSpy toSecond(second.get(), &SingleInstance::activationRequested);

    EXPECT_EQ(startElsewhere({}), Outcome::forwarded);
    EXPECT_EQ(startElsewhere({}, nullptr, otherFolder.path()), Outcome::forwarded);
    EXPECT_EQ(toFirst.size(), 1);
    EXPECT_EQ(toSecond.size(), 1);

    second.reset();
    QString error;
    EXPECT_EQ(startElsewhere({}, &error), Outcome::forwarded) << error.toStdString();
    EXPECT_EQ(toFirst.size(), 2);
}

// A socket address holds at most 107 bytes: a deep data folder still gets
// its launches through the runtime folder. Without one there is no place for
// the socket; the instance runs on and says why launches cannot reach it.
TEST_F(SingleInstanceTest, ADeepDataFolderStillGetsItsLaunches)
{
    const QString deep = folder() + "/" + QString("d").repeated(60) + "/" + QString("e").repeated(60) + "/Talvex";
    {
        SingleInstance first(deep);
        ASSERT_EQ(first.start({}), Outcome::primary);
        EXPECT_EQ(first.errorString(), "");
        EXPECT_LE(QFile::encodeName(first.serverName()).size(), 107);
        QSignalSpy activations(&first, &SingleInstance::activationRequested);
        EXPECT_EQ(startElsewhere({}, nullptr, deep), Outcome::forwarded);
        EXPECT_EQ(activations.size(), 1);
    }

    const ScopedVariable runtime("XDG_RUNTIME_DIR", std::nullopt);
    SingleInstance first(deep);
    ASSERT_EQ(first.start({}), Outcome::primary);
    EXPECT_FALSE(first.isListening());
    EXPECT_EQ(first.serverName(), "");
    EXPECT_EQ(first.errorString(), "later launches cannot reach this instance: XDG_RUNTIME_DIR is not set; " + deep
                                       + "/talvex.socket is longer than a socket address may be (107 bytes)");
    QString error;
    EXPECT_EQ(startElsewhere({}, &error, deep), Outcome::failed);
    EXPECT_TRUE(error.startsWith("Talvex is already running but does not answer: ")) << error.toStdString();
}

// A launch with thousands of arguments, each logged, flooded the log: a few
// are taken, the rest are ignored with one line.
TEST_F(SingleInstanceTest, OneLaunchHandsOverAFewArgumentsAndTheRestIsIgnoredWithOneLine)
{
    SingleInstance first(folder());
    ASSERT_EQ(first.start({}), Outcome::primary);
    QSignalSpy urls(&first, &SingleInstance::urlReceived);
    QSignalSpy warnings(&first, &SingleInstance::warned);

    QStringList arguments;
    for (int i = 0; i < 2000; ++i)
        arguments << QString("talvex://auth-callback?code=%1").arg(i);
    ASSERT_EQ(startElsewhere(arguments), Outcome::forwarded);
    QStringList received;
    for (const QList<QVariant>& signal : urls)
        received << signal.first().toUrl().toString();
    EXPECT_EQ(received, arguments.mid(0, SingleInstance::kMaxArguments));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings.first().first().toString(),
              "App: a later launch handed over 2000 arguments; the 1996 after the first 4 were ignored");

    // Within the limit: all taken, nothing said.
    warnings.clear();
    urls.clear();
    ASSERT_EQ(startElsewhere(arguments.mid(0, 4)), Outcome::forwarded);
    EXPECT_EQ(urls.size(), 4);
    EXPECT_TRUE(warnings.isEmpty());
}

namespace {

// The foreign-peer helper as another local user; its output once it ends.
class ForeignPeer
{
public:
    explicit ForeignPeer(const QStringList& arguments)
    {
        m_process.start(TALVEX_FOREIGN_PEER, arguments);
    }
    bool waitForLine(const QByteArray& line)
    {
        return m_process.waitForReadyRead(5000) && m_process.readLine().trimmed() == line;
    }
    QByteArray lastLine()
    {
        if (!waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, 10000))
            return "(still running)";
        return m_process.readAllStandardOutput().trimmed() + m_process.readAllStandardError().trimmed();
    }

private:
    QProcess m_process;
};

}  // namespace

// Should another user's process hold the socket (a root, or a shared folder
// after all), a launch hands it nothing: the sign-in's code is not theirs.
TEST_F(SingleInstanceTest, ALaunchSendsNothingToASocketOfAnotherUser)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "standing in for another user takes root";
    QLockFile held(folder() + "/talvex.lock");   // a running instance that cannot listen
    ASSERT_TRUE(held.tryLock(0));
    const QString path = SingleInstance::socketPaths(folder()).value(0);
    ForeignPeer other({"listen", path});
    ASSERT_TRUE(other.waitForLine("LISTENING"));

    QString error;
    EXPECT_EQ(startElsewhere({"talvex://auth-callback?code=secret-code"}, &error), Outcome::failed);
    EXPECT_TRUE(error.contains(path + " is held by another user (uid 65534); nothing was sent")) << error.toStdString();
    EXPECT_EQ(other.lastLine(), "RECEIVED 0");
}

TEST_F(SingleInstanceTest, TheRunningInstanceTakesNoLaunchOfAnotherUser)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "standing in for another user takes root";
    SingleInstance first(folder());
    ASSERT_EQ(first.start({}), Outcome::primary);
    QSignalSpy urls(&first, &SingleInstance::urlReceived);
    QSignalSpy activations(&first, &SingleInstance::activationRequested);
    QSignalSpy warnings(&first, &SingleInstance::warned);

    ForeignPeer other({"send", first.serverName(), "talvex://auth-callback?code=forged"});
    EXPECT_EQ(other.lastLine(), "ANSWER 0");
    EXPECT_TRUE(urls.isEmpty());
    EXPECT_TRUE(activations.isEmpty());
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings.first().first().toString(), "App: refused a launch of another user (uid 65534)");
}
