// The backend caps every answer (1,000 rows is a common setting, and a cap can
// be lower than the pages the client asks for): a pull reads page after page
// until it has every row, and moves its checkpoints only then.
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

    void write(FakeBackend& backend, const QString& userId, int from)
    {
        backend.writeRow("recordings", userId, {{"id", recordingId}, {"status", "completed"}});
        for (int index = from; index < from + kRows; ++index) {
            const QString id = newRecordId();
            sliceIds << id;
            backend.writeRow("slices", userId,
                             {{"id", id}, {"recording_id", recordingId}, {"slice_index", index},
                              {"filename", QString("slice_%1.m4a").arg(index)}, {"status", "completed"},
                              {"raw_text", QString("text %1").arg(index)}});
        }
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

}  // namespace

TEST(SyncManagerPagedPullTest, FullAndIncrementalPullsArriveWholeUnderACap)
{
    for (const int cap : {1000, 300}) {
        SCOPED_TRACE(cap);
        TestClock clock;
        FakeBackend backend{clock};
        backend.setAnswerCap(cap);
        const FakeBackend::User alice = backend.addUser("alice@example.com");
        Device device{backend, clock};
        const QString userId = device.signIn(alice);

        History history;
        history.write(backend, alice.id, 1);
        clock.advance(1h);   // beyond the overlap of the incremental pull below
        ASSERT_TRUE(device.sync(userId));
        QStringList lines = device.freshLines();
        EXPECT_TRUE(lines.contains("INFO SyncManager: full sync (24h checkpoint or first sync)"));
        EXPECT_TRUE(lines.contains("DEBUG SyncManager: pulled 2500 slices"));
        EXPECT_EQ(sortedIds(device.db.fetchSlices(history.recordingId, false)), sorted(history.sliceIds));

        // As many more later on, fetched by the incremental pull of the next sync.
        history.write(backend, alice.id, kRows + 1);
        clock.advance(1s);
        ASSERT_TRUE(device.sync(userId));
        lines = device.freshLines();
        EXPECT_TRUE(lines.contains("INFO SyncManager: incremental sync for " + userId));
        EXPECT_TRUE(lines.contains("DEBUG SyncManager: pulled 2500 slices"));
        EXPECT_EQ(sortedIds(device.db.fetchSlices(history.recordingId, false)), sorted(history.sliceIds));
        EXPECT_TRUE(device.db.fetchDirtySlices(userId).isEmpty());
    }
}

TEST(SyncManagerPagedPullTest, APageThatFailsFailsThePullAndKeepsItsCheckpoint)
{
    TestClock clock;
    FakeBackend backend{clock};
    backend.setAnswerCap(1000);
    const FakeBackend::User alice = backend.addUser("alice@example.com");
    Device device{backend, clock};
    const QString userId = device.signIn(alice);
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
