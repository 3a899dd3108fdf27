/*
 * Tests DatabaseManager's recordings and slices tables on a real database file. It covers
 * full-field round trips, which columns updates write, case-insensitive look-ups against
 * exact-match writes, listing filters and orders, the start-up recovery and slice-file queries,
 * transactions, soft deletion spreading to slices, and rows corrupted through a raw second
 * connection. fullRecording() and fullSlice() fill every optional field, so describe() comparisons
 * cover each column, while makeRecording() and makeSlice() give minimal rows. RawDb, opened on
 * dbPath(), both writes malformed values and shows what another connection sees.
 */
#include "DatabaseManagerTest.h"

using namespace dbtest;

// Recording and slice queries on a real file.
class DatabaseRecordings : public StoreTest
{
protected:
    void SetUp() override { store = openStore(); }
    std::unique_ptr<DatabaseManager> store;
};

namespace {

// Every optional field is set. The stamps have millisecond parts, and the texts carry non-ASCII
// characters and single quotes, so the round trip checks precision and value binding.
Recording fullRecording()
{
    Recording r = makeRecording("rec-full", "USER-ABC", at(1, 123));
    r.duration = 12.375;
    r.status = RecordingStatus::transcribed;
    r.sliceCount = 3;
    r.rawText = "raw text, ünïcode ✓ and 'quotes'";
    r.cleanedText = "Cleaned text.";
    r.provider = "deepseek-chat";
    r.deviceId = "device-1";
    r.error = "an error";
    r.deletedAt = at(3, 7);
    r.updatedAt = at(2, 999);
    return r;
}

// Every optional field is set, with a slice index of 4 and a failed status, so that no column
// keeps its default.
Slice fullSlice()
{
    Slice s = makeSlice("slice-full", "rec-full", 4, "USER-ABC");
    s.status = SliceStatus::failed;
    s.rawText = "recognised ✓";
    s.duration = 30.25;
    s.provider = "OpenAI Whisper";
    s.error = "Transcription failed after 3 attempts";
    s.deletedAt = at(5, 1);
    s.updatedAt = at(4, 2);
    return s;
}

} // namespace

TEST_F(DatabaseRecordings, RecordingsRoundTripEveryField)
{
    // The minimal recording keeps makeRecording's defaults, so its optional fields are absent.
    const Recording minimal = makeRecording("rec-min");
    for (const Recording& recording : {fullRecording(), minimal}) {
        store->insertRecording(recording);
        // Each recording is checked right after its own insert, through the look-up that includes
        // deleted rows, because the full one carries a deletion stamp.
        EXPECT_EQ(describe(store->fetchRecordingIncludingDeleted(recording.id)), describe(recording));
    }
    // The plain look-up finds only the minimal recording, since the full one is deleted.
    EXPECT_EQ(describe(store->fetchRecording("rec-min")), describe(minimal));
    const auto all = store->fetchAllRecordings(std::nullopt, true);
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(describe(all[0]), describe(fullRecording()));   // the newer one first

    // The update writes every mutable field as given, owner and creation excepted.
    Recording changed = minimal;
    changed.userId = "SOMEONE-ELSE";
    changed.createdAt = at(40);
    changed.duration = 1.5;
    changed.status = RecordingStatus::failed;
    changed.sliceCount = 2;
    changed.rawText = "r";
    changed.cleanedText = "c";
    changed.provider = "p";
    changed.deviceId = "d";
    changed.error = "e";
    changed.deletedAt = at(9);
    changed.updatedAt = at(8);
    // The owner and creation time given here are ignored by the update, and every other field is
    // written as given.
    store->updateRecording(changed);
    Recording expected = changed;
    expected.userId = minimal.userId;
    expected.createdAt = minimal.createdAt;
    EXPECT_EQ(describe(store->fetchRecordingIncludingDeleted("rec-min")), describe(expected));

    // ...and clears optional fields again; a stamp earlier than the stored
    // one becomes the millisecond after it.
    store->updateRecording(minimal);
    Recording cleared = minimal;
    // The stored update time was at(8), and minimal's own update time is earlier. So the update
    // stores the millisecond after it, at(8, 1), while every optional field goes back to absent.
    cleared.updatedAt = at(8, 1);
    EXPECT_EQ(describe(store->fetchRecording("rec-min")), describe(cleared));
}

TEST_F(DatabaseRecordings, SlicesRoundTripEveryField)
{
    Slice minimal = makeSlice("slice-min", "rec-full", 1);
    for (const Slice& slice : {fullSlice(), minimal}) {
        // The index 4 and the failed status of the full slice are read back as inserted.
        store->insertSlice(slice);   // no recording needed
        EXPECT_EQ(describe(store->fetchSlice(slice.id)), describe(slice));
    }

    // Owner, recording, index and file name stay as inserted.
    Slice changed = minimal;
    changed.userId = "OTHER";
    changed.recordingId = "rec-other";
    changed.sliceIndex = 9;
    changed.filename = "other.m4a";
    changed.status = SliceStatus::completed;
    changed.rawText = "text";
    changed.duration = 2.5;
    changed.provider = "DashScope";
    changed.error = "none really";
    changed.deletedAt = at(7);
    changed.updatedAt = at(6);
    // The update writes only the status, text, duration, provider, error and the two stamps.
    store->updateSlice(changed);
    Slice expected = changed;
    expected.userId = minimal.userId;
    expected.recordingId = minimal.recordingId;
    expected.sliceIndex = minimal.sliceIndex;
    expected.filename = minimal.filename;
    EXPECT_EQ(describe(store->fetchSlice("slice-min")), describe(expected));

    store->updateSlice(minimal);
    Slice cleared = minimal;
    // As with recordings, the stored update time was at(6) and the given one is earlier, so the
    // update stores at(6, 1).
    cleared.updatedAt = at(6, 1);
    EXPECT_EQ(describe(store->fetchSlice("slice-min")), describe(cleared));
}

TEST_F(DatabaseRecordings, LookUpsIgnoreLetterCaseWhileWritesMatchExactly)
{
    Recording recording = makeRecording("abc-1");
    store->insertRecording(recording);
    store->insertSlice(makeSlice("slice-1", "abc-1"));
    ASSERT_TRUE(store->fetchRecording("ABC-1"));
    EXPECT_EQ(store->fetchRecording("ABC-1")->id, "abc-1");
    EXPECT_EQ(store->fetchRecordingIncludingDeleted("Abc-1")->id, "abc-1");
    EXPECT_EQ(store->fetchSlice("SLICE-1")->id, "slice-1");
    // Listing slices by recording matches the recording id exactly, so "ABC-1" finds none of
    // abc-1's slices.
    EXPECT_TRUE(store->fetchSlices("ABC-1", true).isEmpty());

    Recording upper = recording;
    upper.id = "ABC-1";
    upper.rawText = "changed";
    // The update, the slice update and the soft deletion below all name ids in another case. The
    // two fetches after them show that none of the three changed anything, and that the recording
    // is not deleted.
    store->updateRecording(upper);
    Slice upperSlice = makeSlice("SLICE-1", "abc-1");
    upperSlice.rawText = "changed";
    store->updateSlice(upperSlice);
    store->softDeleteRecording("ABC-1");

    EXPECT_EQ(describe(store->fetchRecording("abc-1")), describe(recording));
    EXPECT_EQ(describe(store->fetchSlice("slice-1")), describe(makeSlice("slice-1", "abc-1")));
}

TEST_F(DatabaseRecordings, DuplicateInsertFailsAndKeepsTheStoredRow)
{
    Recording first = makeRecording("rec-1");
    store->insertRecording(first);
    Recording twin = first;
    twin.rawText = "second";
    // printedBy() captures what the store prints. The duplicate insert reports the SQLite
    // unique-constraint message, and the row already stored keeps its first text.
    EXPECT_EQ(printedBy([&] { store->insertRecording(twin); }),
              "[DatabaseManager] Step error: UNIQUE constraint failed: recordings.id\n");
    EXPECT_EQ(describe(store->fetchRecording("rec-1")), describe(first));

    const Slice slice = makeSlice("slice-1", "rec-1");
    store->insertSlice(slice);
    Slice sliceTwin = slice;
    sliceTwin.rawText = "second";
    EXPECT_EQ(printedBy([&] { store->insertSlice(sliceTwin); }),
              "[DatabaseManager] Step error: UNIQUE constraint failed: slices.id\n");
    EXPECT_EQ(describe(store->fetchSlice("slice-1")), describe(slice));
}

TEST_F(DatabaseRecordings, ListingsFilterByOwnerDeletionAndStatus)
{
    // Each row is an id, an owner, a creation second, a status and whether it is deleted.
    struct Row { const char* id; const char* owner; int second; RecordingStatus status; bool deleted; };
    const Row rows[] = {
        {"r-1", "local", 1, RecordingStatus::recording, false},
        {"r-2", "local", 3, RecordingStatus::paused, false},
        {"r-3", "ACC-1", 2, RecordingStatus::recording, false},
        {"r-4", "local", 4, RecordingStatus::completed, false},
        {"r-5", "local", 5, RecordingStatus::recording, true},
    };
    for (const Row& row : rows) {
        Recording r = makeRecording(row.id, row.owner, at(row.second));
        r.status = row.status;
        if (row.deleted)
            r.deletedAt = at(row.second);
        store->insertRecording(r);
    }

    struct AllCase { std::optional<QString> owner; bool includingDeleted; QStringList ids; };
    const AllCase allCases[] = {
        {std::nullopt, false, {"r-4", "r-2", "r-3", "r-1"}},
        {std::nullopt, true, {"r-5", "r-4", "r-2", "r-3", "r-1"}},
        {"local", false, {"r-4", "r-2", "r-1"}},
        {"local", true, {"r-5", "r-4", "r-2", "r-1"}},
        {"ACC-1", false, {"r-3"}},
        {"NOBODY", true, {}},
    };
    for (const AllCase& c : allCases)
        EXPECT_EQ(idsOf(store->fetchAllRecordings(c.owner, c.includingDeleted)), c.ids)
            << c.owner.value_or("no owner").toStdString() << " " << c.includingDeleted;

    const QList<RecordingStatus> interrupted{RecordingStatus::recording, RecordingStatus::paused};
    struct StatusCase { QList<RecordingStatus> statuses; std::optional<QString> owner; QStringList ids; };
    const StatusCase statusCases[] = {
        {interrupted, std::nullopt, {"r-1", "r-2", "r-3"}},
        {interrupted, "local", {"r-1", "r-2"}},
        {{RecordingStatus::completed}, "ACC-1", {}},
        {{RecordingStatus::completed}, std::nullopt, {"r-4"}},
        {{}, std::nullopt, {}},
    };
    for (const StatusCase& c : statusCases) {
        // The status listing leaves out deleted rows: r-5 has the status recording and is still
        // not listed. An empty status list matches nothing.
        QStringList ids = idsOf(store->fetchRecordingsWithStatus(c.statuses, c.owner));
        ids.sort();   // the database's order
        EXPECT_EQ(ids, c.ids) << c.owner.value_or("no owner").toStdString();
    }

    // The plain look-up hides deleted recordings, and the IncludingDeleted variant returns them.
    EXPECT_FALSE(store->fetchRecording("r-5"));
    EXPECT_TRUE(store->fetchRecordingIncludingDeleted("r-5"));
}

TEST_F(DatabaseRecordings, SlicesComeInSliceOrderWithoutDeletedOnes)
{
    Slice third = makeSlice("s-c", "rec-1", 3);
    Slice first = makeSlice("s-a", "rec-1", 1);
    Slice deleted = makeSlice("s-b", "rec-1", 2);
    deleted.deletedAt = at(1);
    // The slices are inserted out of index order, and another recording's slice is added that must
    // never appear.
    for (const Slice& s : {third, first, deleted, makeSlice("s-other", "rec-2", 1)})
        store->insertSlice(s);

    // Slices come back by slice index, not by insertion order. The deleted s-b (index 2) appears
    // only when deleted slices are asked for.
    EXPECT_EQ(idsOf(store->fetchSlices("rec-1", false)), QStringList({"s-a", "s-c"}));
    EXPECT_EQ(idsOf(store->fetchSlices("rec-1", true)), QStringList({"s-a", "s-b", "s-c"}));
    EXPECT_EQ(store->fetchSlice("s-b")->deletedAt, at(1));   // the look-up includes deleted ones
    EXPECT_TRUE(store->fetchSlices("rec-none", true).isEmpty());
}

// The start-up recovery's one read of the slices it judges: each slice that
// is not deleted, of a recording that is not deleted, unless it is completed
// with a raw text (an empty one counts).
TEST_F(DatabaseRecordings, UnsettledSliceStatesOfEveryLiveRecordingComeInOneListing)
{
    Recording deletedRecording = makeRecording("rec-c");
    deletedRecording.deletedAt = at(1);
    Recording elsewhere = makeRecording("rec-b", "USER-X");
    elsewhere.deviceId = "DEVICE-B";
    for (const Recording& r : {elsewhere, makeRecording("rec-a"), deletedRecording})
        store->insertRecording(r);
    Slice deleted = makeSlice("s-b2", "rec-b", 2, "USER-X");
    deleted.deletedAt = at(1);
    deleted.status = SliceStatus::failed;
    // An empty raw text counts as text, so this completed slice is settled and left out. s-a2 is
    // completed but has no text at all, so it stays in.
    Slice transcribed = makeSlice("s-a1", "rec-a", 1);
    transcribed.rawText = "";
    transcribed.status = SliceStatus::completed;
    Slice completedWithoutText = makeSlice("s-a2", "rec-a", 2);
    completedWithoutText.status = SliceStatus::completed;
    Slice failedWithText = makeSlice("s-a3", "rec-a", 3);
    failedWithText.rawText = "words";
    failedWithText.status = SliceStatus::failed;
    // s-orphan names no recording, and s-case names "REC-A", which matches rec-a only when case is
    // ignored. Both are left out, so the listing joins on the exact recording id.
    for (const Slice& s : {makeSlice("s-b3", "rec-b", 3, "USER-X"), transcribed, completedWithoutText,
                           failedWithText, deleted, makeSlice("s-c1", "rec-c", 1),
                           makeSlice("s-orphan", "rec-none", 1), makeSlice("s-case", "REC-A", 2)})
        store->insertSlice(s);

    QStringList states;
    // The device id comes from the slice's recording, which is why only rec-b's slice carries one.
    for (const DatabaseManager::SliceState& s : store->fetchUnsettledSliceStates())
        states << QStringList{s.id, s.recordingId, s.filename, toText(s.status), s.hasRawText ? "text" : "no text",
                              s.recordingDeviceId.value_or("no device")}
                      .join(" | ");
    // The listing's order is not relied on, so the lines are sorted before comparing.
    states.sort();
    EXPECT_EQ(states, QStringList({"s-a2 | rec-a | rec-a_slice_2.m4a | completed | no text | no device",
                                   "s-a3 | rec-a | rec-a_slice_3.m4a | failed | text | no device",
                                   "s-b3 | rec-b | rec-b_slice_3.m4a | pending | no text | DEVICE-B"}));
}

// Whether a row names a slice file: by the recordings' statuses (deleted
// slices included), or among every slice of every live recording.
TEST_F(DatabaseRecordings, SliceFileNamesAreFoundByRecordingStatusAndByName)
{
    const auto withStatus = [](const QString& id, const QString& userId, RecordingStatus status) {
        Recording r = makeRecording(id, userId);
        r.status = status;
        return r;
    };
    Recording deletedRecording = withStatus("rec-d", "local", RecordingStatus::failed);
    deletedRecording.deletedAt = at(1);
    for (const Recording& r : {withStatus("rec-f", "local", RecordingStatus::failed),
                               withStatus("rec-p", "USER-X", RecordingStatus::paused),
                               withStatus("rec-c", "local", RecordingStatus::completed), deletedRecording})
        store->insertRecording(r);
    Slice deletedSlice = makeSlice("s-f2", "rec-f", 2);
    deletedSlice.deletedAt = at(1);
    for (const Slice& s : {makeSlice("s-f1", "rec-f", 1), deletedSlice, makeSlice("s-p1", "rec-p", 1, "USER-X"),
                           makeSlice("s-c1", "rec-c", 1), makeSlice("s-d1", "rec-d", 1),
                           makeSlice("s-orphan", "rec-none", 1)})
        store->insertSlice(s);

    // Status matching includes the deleted slice s-f2 of a failed recording. It leaves out rec-d's
    // slice, because that failed recording is itself deleted, and the completed and orphan ones.
    EXPECT_EQ(store->fetchSliceFilenames({RecordingStatus::failed, RecordingStatus::paused}),
              QSet<QString>({"rec-f_slice_1.m4a", "rec-f_slice_2.m4a", "rec-p_slice_1.m4a"}));
    // An empty status set gives an empty result.
    EXPECT_TRUE(store->fetchSliceFilenames({}).isEmpty());
    // Only names of slices of live recordings come back: rec-f_slice_2 counts even though that
    // slice is deleted. The names for the deleted recording, the orphan and the unknown file are
    // dropped.
    EXPECT_EQ(store->fetchNamedFilenames({"rec-c_slice_1.m4a", "rec-f_slice_2.m4a", "rec-d_slice_1.m4a",
                                          "rec-none_slice_1.m4a", "unknown.m4a"}),
              QSet<QString>({"rec-c_slice_1.m4a", "rec-f_slice_2.m4a"}));
    // No names asked gives no names back.
    EXPECT_TRUE(store->fetchNamedFilenames({}).isEmpty());
}

TEST_F(DatabaseRecordings, AStatusWriteKeepsEveryOtherColumn)
{
    store->insertRecording(makeRecording("rec-1"));
    Slice slice = makeSlice("s-1", "rec-1");
    slice.status = SliceStatus::processing;
    slice.duration = 12.5;
    slice.error = "an error";
    slice.updatedAt = at(7, 250);
    store->insertSlice(slice);
    store->insertSlice(makeSlice("s-2", "rec-1", 2));

    // The status write leaves every other column as it was, including the update time at(7, 250),
    // and it touches no other slice.
    store->updateSliceStatus("s-1", SliceStatus::lost);

    slice.status = SliceStatus::lost;
    EXPECT_EQ(describe(store->fetchSlice("s-1")), describe(slice));
    EXPECT_EQ(store->fetchSlice("s-2")->status, SliceStatus::pending);
}

TEST_F(DatabaseRecordings, WritesInATransactionAreCommittedTogether)
{
    // A separate connection shows what is committed.
    RawDb other(dbPath());
    const bool committed = store->writeInTransaction([&] {
        store->insertRecording(makeRecording("rec-1"));
        store->insertSlice(makeSlice("s-1", "rec-1"));
        // Another connection does not see the rows before the commit.
        EXPECT_EQ(other.value("SELECT COUNT(*) FROM slices;"), "0");
    });
    // writeInTransaction returns true once its body's writes are committed.
    EXPECT_TRUE(committed);
    EXPECT_EQ(other.value("SELECT COUNT(*) FROM recordings;"), "1");
    EXPECT_EQ(other.value("SELECT COUNT(*) FROM slices;"), "1");

    // Inside an open transaction there is no second one: the writes still
    // happen, each as the caller's transaction has it.
    bool nestedCommitted = true;
    const QString printed = printedBy([&] {
        store->writeInTransaction([&] {
            // The inner call cannot open a second transaction, so it returns false and prints
            // SQLite's error. Its insert still runs inside the outer transaction and commits with
            // it, which makes the count 2 below.
            nestedCommitted = store->writeInTransaction([&] { store->insertSlice(makeSlice("s-2", "rec-1", 2)); });
        });
    });
    EXPECT_FALSE(nestedCommitted);
    EXPECT_TRUE(printed.startsWith("[DatabaseManager] Step error: cannot start a transaction within a transaction"))
        << printed.toStdString();
    EXPECT_EQ(other.value("SELECT COUNT(*) FROM slices;"), "2");
}

TEST_F(DatabaseRecordings, SoftDeletionStampsTheRecordingAndEverySliceOfItWithOneTime)
{
    store->insertRecording(makeRecording("rec-1"));
    store->insertRecording(makeRecording("rec-2"));
    Slice earlier = makeSlice("s-2", "rec-1", 2);
    earlier.deletedAt = at(1);
    earlier.updatedAt = at(1);
    for (const Slice& s : {makeSlice("s-1", "rec-1", 1), earlier, makeSlice("s-3", "rec-2", 1)})
        store->insertSlice(s);
    // pushedRows() with an id list marks only rec-1 and s-1 as synced. rec-2, s-2 and s-3 stay
    // dirty, and the soft deletion must make rec-1 and s-1 dirty again.
    store->markRecordingsSynced(pushedRows(store->fetchDirtyRecordings("local"), {"rec-1"}));
    store->markSlicesSynced(pushedRows(store->fetchDirtySlices("local"), {"s-1"}));
    ASSERT_EQ(idsOf(store->fetchDirtyRecordings("local")), QStringList{"rec-2"});

    const QDateTime before = QDateTime::currentDateTimeUtc();
    // The recording and every slice of it get one clock time. Even s-2, already deleted at(1), is
    // stamped again, while s-3 of rec-2 is left alone.
    store->softDeleteRecording("rec-1");
    const QDateTime after = QDateTime::currentDateTimeUtc();

    const auto deleted = store->fetchRecordingIncludingDeleted("rec-1");
    ASSERT_TRUE(deleted && deleted->deletedAt);
    EXPECT_EQ(deleted->deletedAt, deleted->updatedAt);
    // The deletion time must fall between the two clock readings, with one millisecond of slack
    // before the first.
    EXPECT_GE(deleted->updatedAt, before.addMSecs(-1));
    EXPECT_LE(deleted->updatedAt, after);
    for (const char* id : {"s-1", "s-2"}) {
        const auto slice = store->fetchSlice(id);
        EXPECT_EQ(slice->deletedAt, deleted->updatedAt) << id;
        EXPECT_EQ(slice->updatedAt, deleted->updatedAt) << id;
    }
    EXPECT_EQ(describe(store->fetchSlice("s-3")), describe(makeSlice("s-3", "rec-2", 1)));

    EXPECT_FALSE(store->fetchRecording("rec-1"));
    EXPECT_EQ(idsOf(store->fetchAllRecordings("local", false)), QStringList{"rec-2"});
    // Once the recording is deleted, its slices drop out of the listing that leaves out deleted
    // ones.
    EXPECT_TRUE(store->fetchSlices("rec-1", false).isEmpty());
    QStringList dirty = idsOf(store->fetchDirtyRecordings("local"));
    dirty.sort();
    // rec-1 is dirty again after its deletion.
    EXPECT_EQ(dirty, QStringList({"rec-1", "rec-2"}));
    QStringList dirtySlices = idsOf(store->fetchDirtySlices("local"));
    dirtySlices.sort();
    // s-1 became dirty through the deletion, and s-2 and s-3 were never marked synced.
    EXPECT_EQ(dirtySlices, QStringList({"s-1", "s-2", "s-3"}));
}

TEST_F(DatabaseRecordings, UnreadableRowsAreLeftOutOfEveryListingAndLookUp)
{
    store->insertRecording(makeRecording("rec-good"));
    store->insertSlice(makeSlice("slice-good-1", "rec-good", 1));
    store->insertSlice(makeSlice("slice-good-3", "rec-good", 3));
    RawDb raw(dbPath());
    const char* const badRecordings[] = {
        "status = 'Completed'",                       // status text in another case
        "status = 'done'",
        "status = X'636f6d706c65746564'",             // "completed" as a blob
        "created_at = 'yesterday'",
        "updated_at = '2025-03-04 05:06:07.000Z'",    // not the time form
        "created_at = '2025-03-04T05:06:07.000'",     // no zone
    };
    for (const char* change : badRecordings) {
        SCOPED_TRACE(change);
        // A valid row is inserted before each case, and then one column is corrupted, so each case
        // tests a single unreadable value.
        raw.exec("INSERT INTO recordings (id, created_at, status, updated_at) VALUES "
                 "('rec-bad', '2025-03-04T05:06:00.000Z', 'recording', '2025-03-04T05:06:00.000Z');");
        raw.exec(QString("UPDATE recordings SET %1 WHERE id = 'rec-bad';").arg(change));
        EXPECT_EQ(idsOf(store->fetchAllRecordings(std::nullopt, true)), QStringList{"rec-good"});
        EXPECT_FALSE(store->fetchRecording("rec-bad"));
        EXPECT_FALSE(store->fetchRecordingIncludingDeleted("rec-bad"));
        // In the time cases the row still has the status recording, so its absence here shows that
        // an unreadable time alone keeps it out of the status listing.
        EXPECT_EQ(idsOf(store->fetchRecordingsWithStatus(
                      {RecordingStatus::recording, RecordingStatus::completed}, std::nullopt)),
                  QStringList{});
        // The dirty listing skips the bad row as well, so sync never reads it.
        EXPECT_EQ(idsOf(store->fetchDirtyRecordings("local")), QStringList{"rec-good"});
        raw.exec("DELETE FROM recordings WHERE id = 'rec-bad';");
    }

    const char* const badSlices[] = {
        "slice_index = 'two'",
        "slice_index = 2.5",
        "status = 'Pending'",
        "filename = X'00'",
        "recording_id = X'00'",
    };
    for (const char* change : badSlices) {
        SCOPED_TRACE(change);
        raw.exec("INSERT INTO slices (id, recording_id, slice_index, filename, status, updated_at) "
                 "VALUES ('slice-bad', 'rec-good', 2, 'f.m4a', 'pending', '2025-03-04T05:06:00.000Z');");
        raw.exec(QString("UPDATE slices SET %1 WHERE id = 'slice-bad';").arg(change));
        // slice-bad has index 2 and would sit between the two good slices if it were readable.
        EXPECT_EQ(idsOf(store->fetchSlices("rec-good", true)),
                  QStringList({"slice-good-1", "slice-good-3"}));
        EXPECT_FALSE(store->fetchSlice("slice-bad"));
        // The dirty listing also drops the slice whose recording id is a blob, a slice that the
        // per-recording listing could not reach anyway.
        EXPECT_EQ(idsOf(store->fetchDirtySlices("local")), QStringList({"slice-good-1", "slice-good-3"}));
        raw.exec("DELETE FROM slices WHERE id = 'slice-bad';");
    }
}

TEST_F(DatabaseRecordings, OptionalValuesOfAnotherKindReadAsAbsent)
{
    store->insertRecording(fullRecording());
    store->insertSlice(fullSlice());
    RawDb raw(dbPath());
    // Only optional columns get values of the wrong kind, so the rows stay readable and only those
    // fields change how they read.
    raw.exec("UPDATE recordings SET user_id = X'01', duration = 'long', slice_count = 'many', "
             "raw_text = X'02', deleted_at = 'some day' WHERE id = 'rec-full';");
    raw.exec("UPDATE slices SET user_id = X'01', duration = 'long', raw_text = X'02', "
             "updated_at = 'later', deleted_at = 'some day' WHERE id = 'slice-full';");

    Recording recording = fullRecording();
    // A non-text owner reads as "local", an unreadable slice count as 0, and the other optional
    // values as absent.
    recording.userId = "local";
    recording.duration.reset();
    recording.sliceCount = 0;
    recording.rawText.reset();
    recording.deletedAt.reset();
    EXPECT_EQ(describe(store->fetchRecordingIncludingDeleted("rec-full")), describe(recording));

    const QDateTime before = QDateTime::currentDateTimeUtc();
    const auto slice = store->fetchSlice("slice-full");
    ASSERT_TRUE(slice);
    EXPECT_GE(slice->updatedAt, before);   // an unreadable update time reads as now
    Slice expected = fullSlice();
    expected.userId = "local";
    expected.duration.reset();
    expected.rawText.reset();
    expected.deletedAt.reset();
    // The expected update time is copied from the read, since it comes from the clock at read
    // time.
    expected.updatedAt = slice->updatedAt;
    EXPECT_EQ(describe(slice), describe(expected));
}
