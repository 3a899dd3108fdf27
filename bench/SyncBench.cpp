// Sync benchmark: an account holding 10,000 rows on the loopback fake backend
// (2,000 glossary entries, 3,000 recordings, 5,000 slices). Each run measures,
// on a fresh backend and device:
//   1. a full pull into an empty store,
//   2. the same full pull again (every row already stored, nothing written),
//   3. a push of 1,000 changed rows (200 entries, 300 recordings, 500 slices),
// each split into its phases: the engine's own log lines time its steps, and
// the table requests are timed alone (the raw request, and the decoding of
// its answer) on the same backend right before the pull.
// Usage: sync_bench [runs]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "Median.h"
#include "RunLoop.h"
#include "platform/HttpClient.h"
#include "store/RecordId.h"
#include "store/RecordingFileManager.h"
#include "store/TimeText.h"
#include "support/FakeBackend.h"
#include "support/ScriptedWebAuthSession.h"
#include "support/SyncDevice.h"
#include "support/TempHome.h"
#include "support/TestClock.h"

namespace {

// The row counts double as markers in the engine's log lines ("SyncManager: pulled 2000" and so
// on), so they must stay distinct from one another for timeFullPull to tell the tables apart.
constexpr int kGlossary = 2'000;
constexpr int kRecordings = 3'000;
constexpr int kSlices = 5'000;
// Each pushed count must not exceed its table's count, because changeRows indexes the fetched
// lists directly. The three must also differ, since timePush finds each table's step by its
// "pushing N" line.
constexpr int kPushedGlossary = 200;
constexpr int kPushedRecordings = 300;
constexpr int kPushedSlices = 500;
// This order fixes both the timing order in runOnce and the printing order in main.
const char* const kTables[] = {"glossary", "recordings", "slices"};

double msSince(const QElapsedTimer& timer) { return timer.nsecsElapsed() / 1e6; }

// Builds exactly `length` characters by joining 20-character windows of `words`. Window i starts
// at (i * 13) % (words.size() - 20), so every window stays inside the text. Only seed % 7 matters:
// seed 10 starts at i = 3, which is offset 39. A length of zero or less gives an empty string.
QString prose(int length, int seed)
{
    static const QString words = QStringLiteral(
        "the quick brown fox jumps over the lazy dog while the meeting notes keep growing and "
        "every sentence of the dictation lands where the cursor was when the key went down ");
    QString text;
    for (int i = seed % 7; text.size() < length; ++i)
        text += words.mid((i * 13) % (words.size() - 20), 20);
    return text.left(length);
}

// Rows as another device of the account pushed them, over the last 30 days.
void fillBackend(FakeBackend& fake, const QString& userId, const QDateTime& now)
{
    // Row i is stamped 200 s after a point 30 days back. The last slice, i = 4999, lands 999,800 s
    // (about 11.6 days) later, so every stamp falls in the past 30 days.
    auto stamp = [&](int i) { return TimeText::format(now.addSecs(-30 * 86'400 + i * 200)); };
    for (int i = 0; i < kGlossary; ++i) {
        fake.writeRow("glossary", userId,
                      {{"id", newRecordId()}, {"content", QStringLiteral("term %1").arg(i)},
                       {"created_at", stamp(i)}, {"updated_at", stamp(i)}, {"deleted_at", QJsonValue::Null}});
    }
    // The recording ids are kept so that the slices below can point at them.
    QStringList recordingIds;
    for (int i = 0; i < kRecordings; ++i) {
        recordingIds << newRecordId();
        fake.writeRow("recordings", userId,
                      {{"id", recordingIds.last()}, {"status", "completed"}, {"duration", 30.5 + i % 60},
                       {"slice_count", 2}, {"raw_text", prose(600, i)}, {"cleaned_text", prose(550, i + 1)},
                       {"provider", "openai"}, {"device_id", "bench-device"}, {"error", QJsonValue::Null},
                       {"created_at", stamp(i)}, {"updated_at", stamp(i)}, {"deleted_at", QJsonValue::Null}});
    }
    for (int i = 0; i < kSlices; ++i) {
        // Slice i belongs to recording i % 3000 and has index i / 3000. Slices 0–2999 get index 0
        // and slices 3000–4999 get index 1, so only the first 2000 recordings receive a second
        // slice.
        const QString recordingId = recordingIds[i % kRecordings];
        const int index = i / kRecordings;
        fake.writeRow("slices", userId,
                      {{"id", newRecordId()}, {"recording_id", recordingId}, {"slice_index", index},
                       {"filename", RecordingFileManager::generateSliceFilename(recordingId, index, now)},
                       {"status", "completed"}, {"raw_text", prose(300, i)}, {"duration", 30.0},
                       {"provider", "openai"}, {"error", QJsonValue::Null}, {"updated_at", stamp(i)},
                       {"deleted_at", QJsonValue::Null}});
    }
}

// The times of the engine's log lines, by the start of their text.
class LogTimes
{
public:
    // Captures the logger's entry count at construction, so lookups see only lines logged after
    // it. That is what keeps a second pull from matching the first pull's lines. The logger must
    // outlive this object.
    explicit LogTimes(const Logger& logger) : m_logger(logger), m_from(int(logger.entries().size())) {}

    // Returns the earliest matching line, so a short prefix such as "SyncManager: pulled" matches
    // the first table's line.
    std::optional<QDateTime> of(const QString& start) const
    {
        const auto& entries = m_logger.entries();
        for (int i = m_from; i < entries.size(); ++i) {
            if (entries[i].message.startsWith(start))
                return entries[i].timestamp;
        }
        return std::nullopt;
    }
    // Milliseconds from the line starting `from` to the one starting `to`.
    double between(const QString& from, const QString& to) const
    {
        const auto a = of(from), b = of(to);
        // Gives -1 when either line is missing, so a negative figure in the output means the
        // engine never logged that step.
        return a && b ? double(a->msecsTo(*b)) : -1;
    }

private:
    const Logger& m_logger;
    int m_from;
};

struct TableTimes
{
    double request = 0;    // the GET alone, to the last byte
    double decoding = 0;   // its answer to a list of objects
    double select = 0;     // the client's select: request and decoding
};

// One table's GET, timed alone and then through the client.
TableTimes timeTable(SyncDevice& device, HttpClient& http, const QString& table)
{
    TableTimes times;
    // Dereferences the stored session, so the device must already be signed in; runOnce signs in
    // before any timing.
    const BackendSession session = *device.client().storedSession();
    HttpRequest request;
    request.method = "GET";
    QUrl url = device.client().config().tableUrl(table);
    url.setQuery(QStringLiteral("select=*"));
    request.url = url;
    // These are the same key and bearer headers the client sends, so the raw GET is answered as
    // the client's select would be.
    request.headers = {{"Apikey", device.client().config().publishableKey().toUtf8()},
                       {"Authorization", "Bearer " + session.accessToken.toUtf8()}};
    request.timeout = std::chrono::minutes(5);
    QElapsedTimer timer;
    timer.start();
    const auto answer = runLoop(http.send(request));
    times.request = msSince(timer);
    if (!answer.ok()) {
        std::fprintf(stderr, "the GET of %s failed\n", qPrintable(table));
        std::exit(1);
    }
    timer.restart();
    // Converting every row to an object and counting its fields forces the whole answer to be
    // decoded inside the timed span. It also supplies the non-empty check below.
    const QJsonArray rows = QJsonDocument::fromJson(answer.value().body).array();
    qsizetype objects = 0;
    for (const QJsonValue& row : rows)
        objects += row.toObject().size();
    times.decoding = msSince(timer);

    timer.restart();
    const auto selected = runLoop(device.client().select(table, std::nullopt, device.userId(),
                                                       SyncTiming().maxPulledRows, std::chrono::minutes(5)));
    times.select = msSince(timer);
    // The client's select must return as many rows as the raw GET. Any mismatch, or an answer with
    // no fields, ends the bench.
    if (!selected.ok() || selected.value().size() != rows.size() || objects == 0) {
        std::fprintf(stderr, "the select of %s failed\n", qPrintable(table));
        std::exit(1);
    }
    return times;
}

struct PullTimes
{
    double total = 0;
    // From the log: the request and decoding of a table, then its applying
    // together with the next table's request and decoding.
    double glossaryFetch = 0, glossaryApplyRecordingsFetch = 0, recordingsApplySlicesFetch = 0, slicesApply = 0;
};

PullTimes timeFullPull(SyncDevice& device)
{
    // Created before the sync starts, so only this pull's log lines are considered.
    const LogTimes log(device.log.logger);
    QElapsedTimer timer;
    timer.start();
    runLoop(device.engine.forceFullSync(device.userId()));
    QCoreApplication::processEvents();   // the logger appends its list later
    if (device.engine.lastError()) {
        std::fprintf(stderr, "the full sync failed: %s\n", qPrintable(*device.engine.lastError()));
        std::exit(1);
    }
    PullTimes times;
    times.total = msSince(timer);
    // The bare "pulled" prefix hits the first table's line, which is taken to be the glossary's,
    // pulled first.
    times.glossaryFetch = log.between("SyncManager: pulling (full)", "SyncManager: pulled");
    // Each span runs from one table's "pulled N" line to the next table's. It therefore holds the
    // applying of the first table plus the fetch of the next; printPull separates the two.
    times.glossaryApplyRecordingsFetch = log.between("SyncManager: pulled " + QString::number(kGlossary),
                                          "SyncManager: pulled " + QString::number(kRecordings));
    times.recordingsApplySlicesFetch = log.between("SyncManager: pulled " + QString::number(kRecordings),
                                      "SyncManager: pulled " + QString::number(kSlices));
    times.slicesApply = log.between("SyncManager: pulled " + QString::number(kSlices),
                                      "SyncManager: pull completed");
    return times;
}

// Changes `count` rows of each table as the user would, stamped now.
void changeRows(SyncDevice& device)
{
    const QString user = device.userId();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    device.db.writeInTransaction([&] {
        // Entries are edited in the order the store returns them; items[i] assumes at least
        // kPushedGlossary entries.
        const auto items = device.db.fetchAllGlossaryItems(user, false);
        for (int i = 0; i < kPushedGlossary; ++i) {
            GlossaryItem item = items[i];
            item.content += " (edited)";
            item.updatedAt = now;
            device.db.updateGlossaryItem(item);
        }
        const auto recordings = device.db.fetchAllRecordings(user, false);
        for (int i = 0; i < kPushedRecordings; ++i) {
            Recording recording = recordings[i];
            recording.cleanedText = recording.cleanedText.value_or(QString()) + " (edited)";
            recording.updatedAt = now;
            device.db.updateRecording(recording);
        }
        // Slices are edited recording by recording until kPushedSlices are done. The return leaves
        // the transaction's lambda, not changeRows.
        int changed = 0;
        for (const Recording& recording : recordings) {
            for (Slice slice : device.db.fetchSlices(recording.id, false)) {
                if (changed == kPushedSlices)
                    return;
                slice.rawText = slice.rawText.value_or(QString()) + " (edited)";
                slice.updatedAt = now;
                device.db.updateSlice(slice);
                ++changed;
            }
        }
    });
}

struct PushTimes
{
    double total = 0;
    double readingDirty = 0;   // the three dirty queries, timed alone
    double glossary = 0, recordings = 0, slices = 0;   // from the log: read, send, mark
    int requests = 0;
};

PushTimes timePush(SyncDevice& device, const FakeBackend& fake)
{
    const QString user = device.userId();
    PushTimes times;
    QElapsedTimer timer;
    timer.start();
    // Counts the dirty rows outside the push, both to time the three queries and to check that
    // exactly 1,000 rows wait to be sent.
    const qsizetype dirty = device.db.fetchDirtyGlossaryItems(user).size()
                            + device.db.fetchDirtyRecordings(user).size() + device.db.fetchDirtySlices(user).size();
    times.readingDirty = msSince(timer);
    if (dirty != kPushedGlossary + kPushedRecordings + kPushedSlices) {
        std::fprintf(stderr, "%lld dirty rows in place of %d\n", static_cast<long long>(dirty),
                     kPushedGlossary + kPushedRecordings + kPushedSlices);
        std::exit(1);
    }

    const LogTimes log(device.log.logger);
    // Only requests that arrive after this point are put down to the push.
    const qsizetype requestsBefore = fake.requests().size();
    timer.restart();
    // The push ends with one of these lines.
    auto ended = [&] {
        return log.of("SyncManager: push completed") || log.of("SyncManager: push attempt")
               || log.of("SyncManager: push failed");
    };
    QEventLoop loop;
    // Connected before schedulePush so that no ending line is missed. The loop waits until one of
    // the three endings is logged.
    QObject::connect(&device.log.logger, &Logger::entriesChanged, &loop, [&] {
        if (ended())
            loop.quit();
    });
    // The zero debounce set in runOnce makes the push start without delay.
    device.engine.schedulePush(user);   // no debounce in this bench
    loop.exec();
    times.total = msSince(timer);
    // Only a completed push counts; an attempt or failure line ends the wait but stops the bench.
    if (!log.of("SyncManager: push completed")) {
        std::fprintf(stderr, "the push failed\n");
        std::exit(1);
    }
    times.requests = int(fake.requests().size() - requestsBefore);
    // The spans assume glossary, then recordings, then slices are pushed, each announced by a
    // "pushing N" line.
    times.glossary = log.between("SyncManager: pushing dirty data", "SyncManager: pushing "
                                                                     + QString::number(kPushedRecordings));
    times.recordings = log.between("SyncManager: pushing " + QString::number(kPushedRecordings),
                                   "SyncManager: pushing " + QString::number(kPushedSlices));
    times.slices = log.between("SyncManager: pushing " + QString::number(kPushedSlices),
                               "SyncManager: push completed");
    return times;
}

struct Run
{
    std::map<QString, TableTimes> tables;
    PullTimes first, second;
    PushTimes push;
};

Run runOnce()
{
    // Every run gets a fresh home, clock, backend and device, so no run inherits another's stored
    // rows.
    TempHome home;
    TestClock clock(QDateTime::currentDateTimeUtc());
    FakeBackend fake(clock);
    const FakeBackend::User user = fake.addUser("bench@example.com");
    fillBackend(fake, user.id, clock.now());

    HttpClient http;
    SyncTiming timing;
    timing.pushDebounce = std::chrono::milliseconds(0);
    SyncDevice device(http, BackendConfig(fake.url(), FakeBackend::kPublishableKey), timing);
    ScriptedWebAuthSession browser;
    // The fake backend must know whom to sign in before the scripted browser flow runs.
    fake.setSignInUser(user.id);
    QString failure;
    if (!device.signIn(browser, &failure)) {
        std::fprintf(stderr, "sign-in failed: %s\n", qPrintable(failure));
        std::exit(1);
    }

    Run run;
    run.first = timeFullPull(device);
    // Only glossary entries and recordings are checked, which is 5,000 of the 10,000 rows.
    const qsizetype stored = device.db.fetchAllGlossaryItems(device.userId(), true).size()
                             + device.db.fetchAllRecordings(device.userId(), true).size();
    if (stored != kGlossary + kRecordings) {
        std::fprintf(stderr, "%lld rows stored after the pull\n", static_cast<long long>(stored));
        std::exit(1);
    }
    // The second pull finds every row already stored.
    run.second = timeFullPull(device);
    // Timed after the pulls, so that they see the backend as warm as the
    // second pull did.
    for (const char* table : kTables)
        run.tables[table] = timeTable(device, http, table);
    // Brings the fake backend's clock up to the wall clock that changeRows stamps its edits with.
    clock.set(QDateTime::currentDateTimeUtc());
    changeRows(device);
    run.push = timePush(device, fake);
    return run;
}

// Takes one figure from each run and returns their median.
template <typename Field>
double medianOf(const std::vector<Run>& runs, Field field)
{
    std::vector<double> values;
    for (const Run& run : runs)
        values.push_back(field(run));
    return median(values);
}

// `which` selects either the first or the second pull of each run.
void printPull(const char* title, const std::vector<Run>& runs, PullTimes Run::*which, double goal)
{
    auto m = [&](double PullTimes::*field) {
        return medianOf(runs, [&](const Run& r) { return (r.*which).*field; });
    };
    auto select = [&](const char* table) {
        return medianOf(runs, [&](const Run& r) { return r.tables.at(table).select; });
    };
    std::printf("%s: %.0f ms (goal %.0f ms; runs:", title, m(&PullTimes::total), goal);
    for (const Run& run : runs)
        std::printf(" %.0f", (run.*which).total);
    std::printf(")\n");
    // The log times each table's fetch together with the applying of the
    // table before it; the fetch timed alone is taken off.
    std::printf("  glossary   fetched %5.0f ms (log), applied %5.0f ms\n", m(&PullTimes::glossaryFetch),
                m(&PullTimes::glossaryApplyRecordingsFetch) - select("recordings"));
    std::printf("  recordings fetched %5.0f ms (alone), applied %5.0f ms\n", select("recordings"),
                m(&PullTimes::recordingsApplySlicesFetch) - select("slices"));
    // Slices are the last table, so their log span has no next fetch and is shown as is.
    std::printf("  slices     fetched %5.0f ms (alone), applied %5.0f ms (log)\n", select("slices"),
                m(&PullTimes::slicesApply));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A non-numeric or zero argument still gives one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<Run> results;
    for (int i = 0; i < runs; ++i)
        results.push_back(runOnce());

    std::printf("Sync of %d backend rows (%d glossary, %d recordings, %d slices), median of %d runs\n",
                kGlossary + kRecordings + kSlices, kGlossary, kRecordings, kSlices, runs);
    std::printf("Table fetches alone (every row; the request to its last byte, its JSON decoded, and the\n"
                "client's select doing both):\n");
    for (const char* table : kTables) {
        auto m = [&](double TableTimes::*field) {
            return medianOf(results, [&](const Run& r) { return r.tables.at(table).*field; });
        };
        std::printf("  %-10s request %6.0f ms, decoding %6.0f ms; client select %6.0f ms\n", table,
                    m(&TableTimes::request), m(&TableTimes::decoding), m(&TableTimes::select));
    }
    printPull("Full pull into an empty store", results, &Run::first, 3000);
    printPull("The same full pull again", results, &Run::second, 1500);

    auto p = [&](double PushTimes::*field) { return medianOf(results, [&](const Run& r) { return r.push.*field; }); };
    std::printf("Push of %d changed rows: %.0f ms (goal 5000 ms; runs:",
                kPushedGlossary + kPushedRecordings + kPushedSlices, p(&PushTimes::total));
    for (const Run& run : results)
        std::printf(" %.0f", run.push.total);
    std::printf(")\n");
    std::printf("  reading the dirty rows (alone) %6.1f ms\n", p(&PushTimes::readingDirty));
    std::printf("  glossary   (%d requests) %6.0f ms\n", kPushedGlossary, p(&PushTimes::glossary));
    std::printf("  recordings (%d requests) %6.0f ms\n", kPushedRecordings, p(&PushTimes::recordings));
    std::printf("  slices     (%d requests) %6.0f ms\n", kPushedSlices, p(&PushTimes::slices));
    // The request count comes from the first run only; max(1, …) keeps a run with no requests from
    // dividing by zero.
    std::printf("  requests received by the backend: %d; per request %.2f ms\n", results.front().push.requests,
                p(&PushTimes::total) / std::max(1, results.front().push.requests));
    return 0;
}
