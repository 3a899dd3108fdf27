// Start-up benchmark: the built program launched (as the desktop tests launch
// it) on a large store and on an empty one, alternately, in the same run. The
// large store holds 10,000 recordings (by default) with two slices each and a
// small file for every slice; 20 of the recordings were left recording. It is
// put back as it was before each of its launches, so that every launch has
// the same recovery to do: the 20 corrections are checked in its log.
//
// Two times per launch, from the start of the process:
// - to "App: initialization complete", seen as the log line reaches the
//   day file;
// - to the end of the start-up recovery: its folder size check, the last
//   reading of the recordings folder, seen as the program closes that folder.
// Both are watched through inotify on a thread of their own, so that they
// are seen at once whatever the bench is doing.
// Usage, inside scripts/desktop-session: startup_bench [recordings] [launches of each kind]
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "desktop/AppHarness.h"
#include "platform/PrivateFiles.h"
#include "store/DatabaseManager.h"
#include "store/RecordId.h"
#include "store/RecordingFileManager.h"
#include "Median.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kGoalMs = 200.0;
constexpr int kInterrupted = 20;
const QString kInitialisedLine = QStringLiteral("App: initialization complete");

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// What one launch of the program does to its data folder, as it happens:
// each closing of the recordings folder after reading it, and the moment the
// initialisation line is in the day log.
class LaunchWatch
{
public:
    LaunchWatch(const QString& recordingsDirectory, const QString& logsDirectory)
        : m_logsDirectory(logsDirectory), m_fd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        m_recordingsWatch = inotify_add_watch(m_fd, QFile::encodeName(recordingsDirectory).constData(),
                                              IN_CLOSE_NOWRITE | IN_ONLYDIR);
        inotify_add_watch(m_fd, QFile::encodeName(logsDirectory).constData(), IN_MODIFY | IN_ONLYDIR);
        // Only what is written from now on counts.
        for (const QFileInfo& log : QDir(logsDirectory).entryInfoList({"*.log"}, QDir::Files))
            m_logs[log.fileName()].offset = log.size();
        m_thread = std::thread([this] { run(); });
    }
    ~LaunchWatch()
    {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }

    // When the program last closed the recordings folder.
    std::optional<Clock::time_point> lastRecordingsClose() const
    {
        const std::lock_guard lock(m_mutex);
        return m_lastRecordingsClose;
    }
    std::optional<Clock::time_point> initialised() const
    {
        const std::lock_guard lock(m_mutex);
        return m_initialised;
    }

private:
    struct Log
    {
        qint64 offset = 0;
        QByteArray tail;   // written since the watch began
    };

    void run()
    {
        alignas(inotify_event) char buffer[16 * 1024];
        while (!m_stop) {
            pollfd ready{m_fd, POLLIN, 0};
            if (poll(&ready, 1, 10) <= 0)
                continue;
            const ssize_t length = read(m_fd, buffer, sizeof buffer);
            const Clock::time_point now = Clock::now();
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                if (event->wd == m_recordingsWatch && event->len == 0) {
                    const std::lock_guard lock(m_mutex);
                    m_lastRecordingsClose = now;
                } else if (event->len > 0 && (event->mask & IN_MODIFY)) {
                    onLogWritten(QFile::decodeName(event->name), now);
                }
            }
        }
    }

    void onLogWritten(const QString& name, Clock::time_point now)
    {
        if (!name.endsWith(QLatin1String(".log")) || initialised())
            return;
        Log& log = m_logs[name];
        QFile file(m_logsDirectory + '/' + name);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(log.offset + log.tail.size()))
            return;
        log.tail += file.readAll();
        if (log.tail.contains(kInitialisedLine.toUtf8())) {
            const std::lock_guard lock(m_mutex);
            m_initialised = now;
        }
    }

    const QString m_logsDirectory;
    const int m_fd;
    int m_recordingsWatch = -1;
    std::map<QString, Log> m_logs;   // the watching thread's own
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
    mutable std::mutex m_mutex;
    std::optional<Clock::time_point> m_lastRecordingsClose;
    std::optional<Clock::time_point> m_initialised;
};

// Whether recording `i` of `recordings` was left recording: 20 spread evenly.
bool isInterrupted(int i, int recordings)
{
    const int every = recordings / kInterrupted;
    return every > 0 && i % every == every / 2;
}

int interruptedIn(int recordings)
{
    int count = 0;
    for (int i = 0; i < recordings; ++i)
        count += isInterrupted(i, recordings);
    return count;
}

// The store of a long history in `folder`: every recording done or waiting
// with its two slices and their files, a few left recording by a crash.
void populate(const QString& folder, int recordings)
{
    const QString recordingsFolder = folder + QStringLiteral("/recordings");
    PrivateFiles::makeFolder(recordingsFolder);
    PrivateFiles::makeFolder(folder + QStringLiteral("/logs"));
    DatabaseManager db(folder);
    const QByteArray audio(2048, '\x5a');   // the size of a short slice's header and first frames
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-400);
    db.writeInTransaction([&] {
        for (int i = 0; i < recordings; ++i) {
            Recording r;
            r.id = newRecordId();
            r.userId = QStringLiteral("local");   // as without an account
            r.createdAt = r.updatedAt = start.addSecs(qint64(i) * 600);
            r.sliceCount = 2;
            r.duration = 45.0;
            const bool interrupted = isInterrupted(i, recordings);
            const bool done = !interrupted && i % 4 != 0;
            r.status = interrupted ? RecordingStatus::recording
                : done             ? RecordingStatus::completed
                                   : RecordingStatus::recorded;
            if (done) {
                r.rawText = QStringLiteral("raw text of the dictation");
                r.cleanedText = QStringLiteral("Cleaned text of the dictation.");
                r.provider = QStringLiteral("openai");
            }
            db.insertRecording(r);
            for (int index = 1; index <= 2; ++index) {
                Slice s;
                s.id = newRecordId();
                s.userId = r.userId;
                s.recordingId = r.id;
                s.sliceIndex = index;
                s.filename = RecordingFileManager::generateSliceFilename(r.id, index,
                                                                        r.createdAt.addSecs(30 * index));
                s.duration = index == 1 ? 30.0 : 15.0;
                s.updatedAt = r.updatedAt;
                s.status = done ? SliceStatus::completed : SliceStatus::pending;
                if (done)
                    s.rawText = QStringLiteral("text");
                db.insertSlice(s);
                QFile file(recordingsFolder + '/' + s.filename);   // as the recorder makes it
                if (file.open(QIODevice::WriteOnly, PrivateFiles::kFilePermissions))
                    file.write(audio);
            }
        }
    });
}

void replaceFile(const QString& from, const QString& to)
{
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(to + suffix);
    QFile::copy(from, to);
}

struct Times
{
    double initialised = 0;
    double recovered = 0;
};

// One launch with `folder` as the data folder; the folder goes back after.
std::optional<Times> launchOnce(AppHarness& app, const QString& dataFolder, const QString& folder,
                                const QString& pristineDatabase, int corrections)
{
    if (!QDir().rename(folder, dataFolder)) {
        std::fprintf(stderr, "cannot move %s into place\n", qPrintable(folder));
        return std::nullopt;
    }
    if (!pristineDatabase.isEmpty())
        replaceFile(pristineDatabase, dataFolder + QStringLiteral("/talvex.db"));
    std::optional<Times> times;
    {
        LaunchWatch watch(dataFolder + QStringLiteral("/recordings"), dataFolder + QStringLiteral("/logs"));
        const Clock::time_point start = Clock::now();
        const QString failure = app.launch();
        const qsizetype corrected = app.logLines().filter(QStringLiteral("status corrected")).size();
        if (!failure.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(failure));
        } else if (corrected != corrections) {
            std::fprintf(stderr, "the recovery corrected %lld recordings, not %d\n", qint64(corrected), corrections);
        } else if (const auto initialised = watch.initialised(), recovered = watch.lastRecordingsClose();
                   !initialised || !recovered) {
            std::fprintf(stderr, "the launch was not seen: %s\n",
                         initialised ? "no reading of the recordings folder" : "no initialisation line");
        } else {
            times = Times{msBetween(start, *initialised), msBetween(start, *recovered)};
        }
        // Every wait of the program's start (permission step) has passed; the
        // recovery ran before it on the same thread.
        app.quit();
    }
    if (app.isRunning() || !QDir().rename(dataFolder, folder)) {
        std::fprintf(stderr, "the program did not end, or its folder cannot be moved back\n");
        return std::nullopt;
    }
    return times;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    const int recordings = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int launches = argc > 2 ? std::atoi(argv[2]) : 5;

    AppHarness app;
    if (!app.setUpError().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(app.setUpError()));
        return 1;
    }
    // The harness's data folder takes each store in turn.
    const QString dataFolder = QFileInfo(app.recordingsDirectory()).path();
    const QString largeFolder = dataFolder + QStringLiteral(".large");
    const QString emptyFolder = dataFolder + QStringLiteral(".empty");
    const QString pristine = dataFolder + QStringLiteral(".large.db");
    std::fprintf(stderr, "preparing %d recordings...\n", recordings);
    populate(largeFolder, recordings);
    QFile::copy(largeFolder + QStringLiteral("/talvex.db"), pristine);
    PrivateFiles::makeFolder(emptyFolder + QStringLiteral("/recordings"));
    PrivateFiles::makeFolder(emptyFolder + QStringLiteral("/logs"));

    // The program's own standard output (the store's expected lines of the
    // second start) would hide the figures.
    std::fflush(stdout);
    const int savedStdout = dup(STDOUT_FILENO);
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(devNull, STDOUT_FILENO);
    close(devNull);

    std::vector<double> initialised[2], recovered[2];   // [0] empty, [1] large
    bool failed = false;
    // A first launch of each, not counted, makes the empty store and the
    // device id and brings the files into the page cache.
    for (int round = -1; round < launches && !failed; ++round) {
        // The order alternates from round to round as well.
        for (int turn = 0; turn < 2 && !failed; ++turn) {
            const int kind = (round + turn) % 2 == 0 ? 1 : 0;
            const std::optional<Times> times =
                launchOnce(app, dataFolder, kind ? largeFolder : emptyFolder, kind ? pristine : QString(),
                           kind ? interruptedIn(recordings) : 0);
            if (!times) {
                failed = true;
                break;
            }
            std::fprintf(stderr, "  %s store: initialised %6.1f ms, recovered %6.1f ms%s\n",
                         kind ? "large" : "empty", times->initialised, times->recovered,
                         round < 0 ? " (warm-up, not counted)" : "");
            if (round < 0)
                continue;
            initialised[kind].push_back(times->initialised);
            recovered[kind].push_back(times->recovered);
        }
    }

    std::fflush(stdout);
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    if (failed)
        return 1;

    const double initEmpty = median(initialised[0]), initLarge = median(initialised[1]);
    const double recEmpty = median(recovered[0]), recLarge = median(recovered[1]);
    std::printf("Start of the built program with %d recordings (%d slices and files, %d interrupted)\n"
                "against an empty store, median of %d alternated launches of each, from the launch:\n",
                recordings, 2 * recordings, interruptedIn(recordings), launches);
    std::printf("                                   empty store   large store   difference\n");
    std::printf("  to \"App: initialization complete\" %8.1f ms   %8.1f ms  %8.1f ms\n", initEmpty, initLarge,
                initLarge - initEmpty);
    std::printf("  to the end of the recovery        %8.1f ms   %8.1f ms  %8.1f ms   goal <= %.0f ms: %s\n",
                recEmpty, recLarge, recLarge - recEmpty, kGoalMs,
                recLarge - recEmpty <= kGoalMs ? "met" : "MISSED");
    return 0;
}
