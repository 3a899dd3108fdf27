// The backend caps every answer (1,000 rows is a common setting, and a cap can
// be lower than the pages the client asks for), may or may not count its
// rows, and changes while a pull reads it: a pull reads page after page, each
// after the last id of the one before, until it has every row, and moves its
// checkpoints only then. A backend that never ends is stopped with an error.
#include "SyncManagerFixture.h"

using namespace synctest;

namespace {

constexpr int kRows = 2500;

// A long history on the backend: one recording with a slice per 30 s of
// dictation, written by another device.
struct History
{
    QString recordingId = newRecordId();
    QStringList sliceIds;

    void write(FakeBackend& backend, const QString& userId, int from, int count = kRows)
    {
        backend.writeRow("recordings", userId, {{"id", recordingId}, {"status", "completed"}});
        for (int index = from; index < from + count; ++index)
            sliceIds << writeSlice(backend, userId, newRecordId(), index);
    }

    QString writeSlice(FakeBackend& backend, const QString& userId, const QString& id, int index)
    {
        backend.writeRow("slices", userId,
                         {{"id", id}, {"recording_id", recordingId}, {"slice_index", index},
                          {"filename", QString("slice_%1.m4a").arg(index)}, {"status", "completed"},
                          {"raw_text", QString("text %1").arg(index)}});
        return id.toLower();
    }
};

QStringList sortedIds(const QList<Slice>& slices)
{
    QStringList ids;
    for (const Slice& slice : slices)
        ids << slice.id;
    ids.sort();
    return ids;
}

QStringList sorted(QStringList ids)
{
    ids.sort();
    return ids;
}

int selectsOf(const FakeBackend& backend, const QString& table, qsizetype from = 0)
{
    return int(tableRequests(backend, from).count("GET " + table));
}

// A backend whose answers hold at most `cap` rows, counted or not, and a
// device signed in to it as alice.
struct World
{
    World(int cap, bool counted, const SyncTiming& timing = shortTiming()) : device(backend, clock, timing)
    {
        backend.setAnswerCap(cap);
        backend.setCountHonoured(counted);
    }

    TestClock clock;
    FakeBackend backend{clock};
    FakeBackend::User alice = backend.addUser("alice@example.com");
    Device device;
    QString userId = device.signIn(alice);
};

}  // namespace

TEST(SyncManagerPagedPullTest, FullAndIncrementalPullsArriveWholeUnderACap)
{
    struct Case
    {
        const char* name;
        int cap;
        bool counted;          // the backend's count reaches the client
        bool upperCaseIds;     // the backend answers its ids in upper case
        int selectsPerPull;    // of the 2,500 slices
    };
    const Case cases[] = {
        // Counted, the page that holds the rest of the count ends the read.
        {"counted, cap 1,000", 1000, true, false, 3},
        {"counted, cap 300", 300, true, false, 9},
        // Uncounted (a proxy dropped the header), an empty page ends it.
        {"uncounted, cap 1,000", 1000, false, false, 4},
        {"uncounted, cap 300", 300, false, false, 10},
        {"ids in upper case", 1000, true, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world(c.cap, c.counted);
        auto& [clock, backend, alice, device, userId] = world;
        if (c.upperCaseIds)
            backend.addFault({.method = "GET", .kind = FakeBackend::Fault::Kind::upperCaseIds, .times = -1});

        History history;
        history.write(backend, alice.id, 1);
        clock.advance(1h);   // beyond the overlap of the incremental pull below
        qsizetype from = backend.requests().size();
        ASSERT_TRUE(device.sync(userId));
        QStringList lines = device.freshLines();
        EXPECT_TRUE(lines.contains("INFO SyncManager: full sync (24h checkpoint or first sync)"));
        EXPECT_TRUE(lines.contains("DEBUG SyncManager: pulled 2500 slices"));
        EXPECT_EQ(sortedIds(device.db.fetchSlices(history.recordingId, false)), sorted(history.sliceIds));
        EXPECT_EQ(selectsOf(backend, "slices", from), c.selectsPerPull);

        // As many more later on, fetched by the incremental pull of the next sync.
        history.write(backend, alice.id, kRows + 1);
        clock.advance(1s);
        from = backend.requests().size();
        ASSERT_TRUE(device.sync(userId));
        lines = device.freshLines();
        EXPECT_TRUE(lines.contains("INFO SyncManager: incremental sync for " + userId));
        EXPECT_TRUE(lines.contains("DEBUG SyncManager: pulled 2500 slices"));
        EXPECT_EQ(sortedIds(device.db.fetchSlices(history.recordingId, false)), sorted(history.sliceIds));
        EXPECT_EQ(selectsOf(backend, "slices", from), c.selectsPerPull);
        EXPECT_TRUE(device.db.fetchDirtySlices(userId).isEmpty());
        EXPECT_EQ(device.engine.lastError(), std::nullopt);
    }
}

// Other devices write and remove rows while a slow pull reads its pages: no
// row that stays on the backend is passed over, and one written behind the
// pages already read comes with the next pull.
TEST(SyncManagerPagedPullTest, RowsWrittenOrRemovedBetweenPagesSkipNothing)
{
    for (const bool counted : {true, false}) {
        SCOPED_TRACE(counted ? "counted" : "uncounted");
        World world(1000, counted);
        auto& [clock, backend, alice, device, userId] = world;
        History history;
        history.write(backend, alice.id, 1);
        clock.advance(1h);

        const QStringList inOrder = sorted(history.sliceIds);
        const QString behind = "00000000-0000-4000-8000-000000000001";   // before every id read
        const QString ahead = "ffffffff-ffff-4fff-bfff-000000000001";    // after every id
        QStringList removed;
        backend.onSelect([&](const QString& table, int earlierSelects) {
            if (table != "slices" || earlierSelects != 1)
                return;
            // Before the second page: rows of the first page and rows not
            // yet read go; two come, stamped now; then the pull takes long.
            removed = inOrder.mid(0, 10) + inOrder.mid(1500, 5);
            for (const QString& id : removed)
                backend.deleteRow("slices", id);
            history.writeSlice(backend, alice.id, behind, 9001);
            history.writeSlice(backend, alice.id, ahead, 9002);
            clock.advance(15min);
        });

        ASSERT_TRUE(device.sync(userId));
        EXPECT_EQ(device.engine.lastError(), std::nullopt);
        QStringList expected = inOrder;
        for (const QString& id : inOrder.mid(1500, 5))
            expected.removeOne(id);   // gone before their page was read
        expected = sorted(expected << ahead);
        EXPECT_EQ(sortedIds(device.db.fetchSlices(history.recordingId, false)), expected);

        // The next pull goes on from the start of the slow one.
        backend.onSelect({});
        clock.advance(1s);
        ASSERT_TRUE(device.sync(userId));
        EXPECT_TRUE(device.freshLines().contains("INFO SyncManager: incremental sync for " + userId));
        EXPECT_EQ(sortedIds(device.db.fetchSlices(history.recordingId, false)), sorted(expected << behind));
    }
}

// A backend (or a proxy) that answers the first page again and again, or
// rows without end: the pull stops with an error, applies nothing of that
// table and moves no checkpoint.
TEST(SyncManagerPagedPullTest, ABackendThatNeverEndsEndsThePullWithAnError)
{
    using Kind = FakeBackend::Fault::Kind;
    struct Case
    {
        const char* name;
        Kind kind;
        bool counted;
        QString error;
        int maxSelects;   // of glossary, in the failed pull
    };
    const Case cases[] = {
        {"the first page again, counted", Kind::repeatPage, true,
         "Pull: The backend's rows of glossary did not come in the order of their ids.", 2},
        {"the first page again, uncounted", Kind::repeatPage, false,
         "Pull: The backend's rows of glossary did not come in the order of their ids.", 2},
        // The count (one more than each page) plus a page.
        {"new rows without end, counted", Kind::endlessRows, true,
         "Pull: The backend sent more rows of glossary than it counted (1001).", 3},
        // The engine's cap of rows per table and pull, shrunk to 5,000 here.
        {"new rows without end, uncounted", Kind::endlessRows, false,
         "Pull: The backend sent more than 5000 rows of glossary in one pull.", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncTiming timing = shortTiming();
        timing.maxPulledRows = 5000;
        World world(1000, c.counted, timing);
        auto& [clock, backend, alice, device, userId] = world;
        for (int i = 0; i < kRows; ++i)
            backend.writeRow("glossary", alice.id, {{"id", newRecordId()}, {"content", QString("term %1").arg(i)}});
        ASSERT_TRUE(device.sync(userId));
        ASSERT_EQ(device.db.fetchAllGlossaryItems(userId, false).size(), kRows);
        const QVariant pulledAt = device.preferences.value("lastPullTime_" + userId);
        const QVariant fullAt = device.preferences.value("lastFullSyncTime_" + userId);
        ASSERT_TRUE(pulledAt.isValid() && fullAt.isValid());

        backend.addFault({.method = "GET", .path = "/rest/v1/glossary", .kind = c.kind, .times = -1});
        clock.advance(1h);
        const qsizetype from = backend.requests().size();
        ASSERT_TRUE(device.forceFullSync(userId)) << "the pull has not ended";

        EXPECT_EQ(device.engine.lastError(), c.error);
        EXPECT_TRUE(device.freshLines().contains("ERROR SyncManager: pull failed: " + c.error.mid(6)));
        EXPECT_LE(selectsOf(backend, "glossary", from), c.maxSelects);
        EXPECT_EQ(selectsOf(backend, "recordings", from), 0) << "the pull stops at the failed table";
        EXPECT_EQ(device.db.fetchAllGlossaryItems(userId, false).size(), kRows) << "nothing of it is applied";
        EXPECT_EQ(device.preferences.value("lastPullTime_" + userId), pulledAt);
        EXPECT_EQ(device.preferences.value("lastFullSyncTime_" + userId), fullAt);
    }
}

TEST(SyncManagerPagedPullTest, APageThatFailsFailsThePullAndKeepsItsCheckpoint)
{
    World world(1000, true);
    auto& [clock, backend, alice, device, userId] = world;
    History history;
    history.write(backend, alice.id, 1);
    clock.advance(1s);

    // The second page of slices.
    backend.addFault({.method = "GET", .path = "/rest/v1/slices", .after = 1});
    ASSERT_TRUE(device.sync(userId));

    EXPECT_TRUE(device.db.fetchSlices(history.recordingId, false).isEmpty());
    EXPECT_FALSE(device.preferences.value("lastPullTime_" + userId).isValid());
    EXPECT_FALSE(device.preferences.value("lastFullSyncTime_" + userId).isValid());
    EXPECT_TRUE(device.engine.lastError().value_or("").startsWith("Pull: "));

    // The next sync pulls in full again and gets every row.
    clock.advance(1s);
    ASSERT_TRUE(device.sync(userId));
    EXPECT_EQ(sortedIds(device.db.fetchSlices(history.recordingId, false)), sorted(history.sliceIds));
    EXPECT_TRUE(device.preferences.value("lastPullTime_" + userId).isValid());
}
