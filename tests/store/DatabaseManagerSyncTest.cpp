/*
 * Tests the store's sync bookkeeping on recordings, slices and glossary items. A row written
 * locally shows up in the dirty fetch for an owner, and marking the pushed rows records a
 * last-synced time and cleans them. Any later write makes the row dirty again. The Table entries
 * in kTables let the first three tests run one insert, fetch-dirty, mark and write sequence on
 * each table. A RawDb connection reads stamps and plants rows the API cannot write. The remaining
 * tests cover empty and oversized marks, which owner a slice counts under, per-account deletion,
 * clear-all and user stats.
 */
#include "DatabaseManagerTest.h"

using namespace dbtest;
using SyncedRow = DatabaseManager::SyncedRow;

// Dirty rows, marks, clearing and counts.
class DatabaseSync : public StoreTest
{
protected:
    void SetUp() override
    {
        // The store is opened first, so its file and tables exist before any test opens a RawDb on
        // dbPath().
        store = openStore();
        store->insertRecording(makeRecording("rec-1"));   // the slices' recording
    }
    // Owned by the fixture; one test drops every table under it to see which calls reach SQL.
    std::unique_ptr<DatabaseManager> store;
};

namespace {

// The same bookkeeping on each of the three tables.
struct Table
{
    // Doubles as the SQL table name in raw queries and as the trace label.
    const char* name;
    // Inserts a live row owned by "local", using the default owner of the make* builders.
    std::function<void(DatabaseManager&, const QString& id)> insert;
    // A change through the table's update operation, stamped with `time`.
    std::function<void(DatabaseManager&, const QString& id, const QDateTime& time)> change;
    // Recordings and glossary items use their soft-delete call, while slices set deletedAt and
    // updatedAt through updateSlice.
    std::function<void(DatabaseManager&, const QString& id)> softDelete;
    // The dirty rows of "local" as a push reads and sends them.
    std::function<QList<SyncedRow>(DatabaseManager&)> dirty;
    // Receives the rows exactly as `dirty` returned them, the way a push hands back what it sent.
    std::function<void(DatabaseManager&, const QList<SyncedRow>&)> mark;
};

// Unlike the header's idsOf, this one sorts, so comparisons ignore the order the store returns
// rows in; as a non-template it wins overload resolution for QList<SyncedRow>.
QStringList idsOf(const QList<SyncedRow>& rows)
{
    QStringList ids;
    for (const SyncedRow& row : rows)
        ids.append(row.id);
    ids.sort();
    return ids;
}

// Each change reads the stored row, which must exist, and writes it back with only its content and
// stamp altered. Slices hang off the fixture's rec-1.
const Table kTables[] = {
    {"recordings",
     [](DatabaseManager& db, const QString& id) { db.insertRecording(makeRecording(id)); },
     [](DatabaseManager& db, const QString& id, const QDateTime& time) {
         Recording r = *db.fetchRecording(id);
         r.rawText = "changed";
         r.updatedAt = time;
         db.updateRecording(r);
     },
     [](DatabaseManager& db, const QString& id) { db.softDeleteRecording(id); },
     [](DatabaseManager& db) { return pushedRows(db.fetchDirtyRecordings("local")); },
     [](DatabaseManager& db, const QList<SyncedRow>& rows) { db.markRecordingsSynced(rows); }},
    {"slices",
     [](DatabaseManager& db, const QString& id) { db.insertSlice(makeSlice(id, "rec-1")); },
     [](DatabaseManager& db, const QString& id, const QDateTime& time) {
         Slice s = *db.fetchSlice(id);
         s.rawText = "changed";
         s.updatedAt = time;
         db.updateSlice(s);
     },
     [](DatabaseManager& db, const QString& id) {
         Slice s = *db.fetchSlice(id);
         // Both fields get the same current UTC time, so the deletion is itself a stamped change.
         s.deletedAt = s.updatedAt = QDateTime::currentDateTimeUtc();
         db.updateSlice(s);
     },
     [](DatabaseManager& db) { return pushedRows(db.fetchDirtySlices("local")); },
     [](DatabaseManager& db, const QList<SyncedRow>& rows) { db.markSlicesSynced(rows); }},
    {"glossary",
     [](DatabaseManager& db, const QString& id) {
         db.insertGlossaryItem(makeGlossaryItem(id, "term"));
     },
     [](DatabaseManager& db, const QString& id, const QDateTime& time) {
         GlossaryItem g = *db.fetchGlossaryItem(id);
         g.content = "changed";
         g.updatedAt = time;
         db.updateGlossaryItem(g);
     },
     [](DatabaseManager& db, const QString& id) { db.softDeleteGlossaryItem(id); },
     [](DatabaseManager& db) { return pushedRows(db.fetchDirtyGlossaryItems("local")); },
     [](DatabaseManager& db, const QList<SyncedRow>& rows) { db.markGlossaryItemsSynced(rows); }},
};

} // namespace

TEST_F(DatabaseSync, RowsAreDirtyUntilMarkedAndAgainAfterAStampedChange)
{
    // Reads last_synced_at, which the store's API does not expose.
    RawDb raw(dbPath());
    for (const Table& table : kTables) {
        SCOPED_TRACE(table.name);
        table.insert(*store, "a-1");
        table.insert(*store, "a-2");
        const QList<SyncedRow> pushed = table.dirty(*store);
        // Containment rather than equality, because for recordings the fixture's rec-1 is dirty as
        // well.
        EXPECT_TRUE(idsOf(pushed).contains("a-1") && idsOf(pushed).contains("a-2"));

        // TimeText strings compare in time order, so these two values bracket the mark's stamp.
        const QString before = TimeText::now();
        table.mark(*store, pushed);
        const QString after = TimeText::now();
        // Covers rec-1 too, since it was part of `pushed`.
        EXPECT_TRUE(table.dirty(*store).isEmpty());
        const QString stamp = raw.value(QString("SELECT last_synced_at FROM %1 WHERE id = 'a-1';")
                                            .arg(table.name));
        EXPECT_TRUE(before <= stamp && stamp <= after) << stamp.toStdString();

        // A change stamped now makes it dirty, and so does a soft deletion.
        table.change(*store, "a-1", QDateTime::currentDateTimeUtc());
        table.softDelete(*store, "a-2");
        // Exact equality: the change and the soft deletion each make their row dirty again.
        EXPECT_EQ(idsOf(table.dirty(*store)), QStringList({"a-1", "a-2"}));
    }
}

TEST_F(DatabaseSync, ChangeMadeWhileThePushWasUnderWayStaysDirty)
{
    RawDb raw(dbPath());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    struct Case
    {
        const char* name;
        QDateTime changedAt;
        // Example: a change stamped an hour before at(0) is stored as at(0, 1), one millisecond
        // after the version the push read.
        QDateTime stored;   // the change's stamp as stored
    };
    // The version the push read is stamped at(0).
    const Case cases[] = {
        {"stamped now", now, now},
        {"stamped in the very millisecond of the version the push read", at(0), at(0)},
        // Newer than what was sent all the same.
        {"stamped before it (the clock stepped back)", at(0).addSecs(-3600), at(0, 1)},
    };
    // Gives each table and case fresh ids, so rows marked in earlier rounds stay out of the dirty
    // list.
    int round = 0;
    for (const Table& table : kTables) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(table.name) + ", " + c.name);
            const QString sent = QString("b-%1-sent").arg(++round);
            const QString changed = QString("b-%1-changed").arg(round);
            table.insert(*store, sent);
            table.insert(*store, changed);
            // Read before the change, so `pushed` carries the inserted version stamped at(0).
            const QList<SyncedRow> pushed = table.dirty(*store);

            // The row changes while the push waits for the backend's answers.
            table.change(*store, changed, c.changedAt);
            // Marks with the stale list; the changed row must survive it because its stored
            // version is not the one sent.
            table.mark(*store, pushed);

            const QList<SyncedRow> dirty = table.dirty(*store);
            // ASSERT so the mark below is known to act on this one row only.
            ASSERT_EQ(idsOf(dirty), QStringList{changed});
            EXPECT_EQ(raw.value(QString("SELECT updated_at FROM %1 WHERE id = '%2';").arg(table.name, changed)),
                      TimeText::format(c.stored));
            // Marking the freshly read version does clean the row, so only the stale mark was
            // refused.
            table.mark(*store, dirty);   // the next push sends and marks it
            EXPECT_TRUE(table.dirty(*store).isEmpty());
        }
    }
}

// A write of a row's content is a change to push whatever time it carries
// and whatever time the last mark has: the stamp of the version it replaces
// (the same millisecond as that version and its mark), an earlier one (the
// clock stepped back), or none of its own (a soft deletion, a clear-all) after
// a clock that ran ahead. An earlier stamp becomes one later than the version
// it replaces, so the backend and the other devices take it as the newer copy.
TEST_F(DatabaseSync, EveryWriteLeavesItsRowDirtyAndNewerWhateverTheClocksSay)
{
    // Plants future stamps and reads them back, neither of which the API allows.
    RawDb raw(dbPath());
    // A stamp far ahead of the test clock, in TimeText's stored format.
    const QString ahead = "2099-01-01T00:00:00.000Z";
    // Synced while the clock ran ahead: the row's stamp and its mark in the future.
    const auto syncAhead = [&](const char* table, const QStringList& ids) {
        // Writes both the row's stamp and its mark, as if it had synced while the clock ran ahead.
        raw.exec(QString("UPDATE %1 SET updated_at = '%2', last_synced_at = '%2' WHERE id IN ('%3');")
                     .arg(table, ahead, ids.join("', '")));
    };
    const auto stampOf = [&](const char* table, const QString& id) {
        return raw.value(QString("SELECT updated_at FROM %1 WHERE id = '%2';").arg(table, id));
    };

    using Write = std::function<void(const Table&, const QString& id)>;
    // The three ways a synced row's content is rewritten: equal stamp, earlier stamp, and no stamp
    // of its own.
    const std::pair<const char*, Write> writes[] = {
        {"a change stamped as the version it replaces",
         [&](const Table& t, const QString& id) { t.change(*store, id, *TimeText::parse(ahead)); }},
        {"a change stamped before it",
         [&](const Table& t, const QString& id) { t.change(*store, id, TimeText::parse(ahead)->addSecs(-3600)); }},
        {"a soft deletion", [&](const Table& t, const QString& id) { t.softDelete(*store, id); }},
    };
    int round = 0;
    for (const Table& table : kTables) {
        for (const auto& [name, write] : writes) {
            SCOPED_TRACE(std::string(table.name) + ", " + name);
            const QString id = QString("c-%1").arg(++round);
            table.insert(*store, id);
            // Cleans the new row; for recordings this also cleans rec-1.
            table.mark(*store, table.dirty(*store));
            syncAhead(table.name, {id});
            // Confirms that a mark equal to the stamp counts as clean before the write is tried.
            ASSERT_TRUE(table.dirty(*store).isEmpty());

            write(table, id);
            EXPECT_EQ(idsOf(table.dirty(*store)), QStringList{id});
            // GE, because a change carrying exactly the old stamp may keep it; string order is
            // time order.
            EXPECT_GE(stampOf(table.name, id), ahead);
            // Once pushed and marked it is clean, its stamp ahead of this clock or not.
            table.mark(*store, table.dirty(*store));
            EXPECT_TRUE(table.dirty(*store).isEmpty());
        }
    }

    // The clear-all of the recordings screen.
    store->insertSlice(makeSlice("c-slice", "rec-1"));
    // Cleans the rows still dirty, so the clear-all alone has to make them dirty again.
    store->markRecordingsSynced(pushedRows(store->fetchDirtyRecordings("local")));
    store->markSlicesSynced(pushedRows(store->fetchDirtySlices("local")));
    syncAhead("recordings", {"rec-1"});
    syncAhead("slices", {"c-slice"});
    ASSERT_TRUE(store->fetchDirtyRecordings("local").isEmpty());
    store->softDeleteAllRecordings("local");
    EXPECT_TRUE(idsOf(store->fetchDirtyRecordings("local")).contains("rec-1"));
    EXPECT_TRUE(idsOf(store->fetchDirtySlices("local")).contains("c-slice"));
    // GT: the clear-all brings no stamp of its own, so it has to move past the future stamp to be
    // the newer copy.
    EXPECT_GT(stampOf("recordings", "rec-1"), ahead);
    EXPECT_GT(stampOf("slices", "c-slice"), ahead);
}

TEST_F(DatabaseSync, EmptyMarkRunsNoStatement)
{
    // With all three tables gone, any statement the store runs fails and prints its error.
    RawDb(dbPath()).exec("DROP TABLE slices; DROP TABLE glossary; DROP TABLE recordings;");
    for (const Table& table : kTables) {
        SCOPED_TRACE(table.name);
        // Printing nothing shows an empty mark issued no statement at all.
        EXPECT_EQ(printedBy([&] { table.mark(*store, {}); }), "");
        // A statement would have failed on the missing table and said so.
        EXPECT_TRUE(printedBy([&] { table.mark(*store, {{"x", 0}}); })
                        .startsWith("[DatabaseManager] "));
    }
}

TEST_F(DatabaseSync, MarkingMoreRowsThanOneStatementTakesMarksThemAll)
{
    // As many rows as one statement may have parameters, so that the mark
    // cannot be a single statement.
    RawDb raw(dbPath());
    // The limit of the same SQLite library the store uses, so the store must split the mark across
    // statements.
    const int count = raw.parameterLimit();
    ASSERT_GT(count, 0);
    // A recursive CTE inserts `count` rows in one statement, without binding a parameter per row.
    raw.exec(QString("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1)\n"
                     "INSERT INTO recordings (id, created_at, status, updated_at)\n"
                     "SELECT printf('bulk-%06d', i), '2025-03-04T05:06:07.000Z', 'recorded', "
                     "'2025-03-04T05:06:07.000Z' FROM n;")
                 .arg(count));
    QList<SyncedRow> pushed;
    pushed.reserve(count);
    for (int i = 1; i <= count; ++i)
        pushed.append({QString("bulk-%1").arg(i, 6, 10, QChar('0')), 0});

    // No output means no chunk failed.
    EXPECT_EQ(printedBy([&] { store->markRecordingsSynced(pushed); }), "");
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM recordings WHERE last_synced_at IS NULL;"),
              "1");   // only the fixture's own recording
}

TEST_F(DatabaseSync, SlicesAreDirtyForTheOwnerOfTheirRecording)
{
    store->insertRecording(makeRecording("rec-acc", "ACC-1"));
    store->insertSlice(makeSlice("s-local", "rec-1"));
    // The slice's own owner is "local" while its recording belongs to ACC-1.
    store->insertSlice(makeSlice("s-acc", "rec-acc", 1, "local"));   // own owner says "local"
    store->insertSlice(makeSlice("s-orphan", "rec-missing"));
    // A row with a mark and no updated_at, planted raw because the API always stamps.
    RawDb(dbPath()).exec(
        "INSERT INTO slices (id, recording_id, slice_index, filename, status, last_synced_at) "
        "VALUES ('s-synced-once', 'rec-1', 2, 'f.m4a', 'pending', '2025-03-04T05:06:07.000Z');");

    // s-orphan, whose recording is missing, and s-synced-once are dirty for no owner; s-acc counts
    // under its recording's owner, not "local".
    EXPECT_EQ(idsOf(store->fetchDirtySlices("local")), QStringList{"s-local"});
    EXPECT_EQ(idsOf(store->fetchDirtySlices("ACC-1")), QStringList{"s-acc"});
}

TEST_F(DatabaseSync, DeleteUserDataRemovesOnlyAnAccountsOwnRows)
{
    store->insertSlice(makeSlice("s-local", "rec-1"));
    store->insertGlossaryItem(makeGlossaryItem("g-local", "mine"));
    store->insertRecording(makeRecording("rec-acc", "ACC-1"));
    store->insertSlice(makeSlice("s-acc", "rec-acc", 1, "ACC-1"));
    store->insertSlice(makeSlice("s-stray", "rec-acc", 2, "local"));
    store->insertGlossaryItem(makeGlossaryItem("g-acc", "theirs", "ACC-1"));
    store->insertRecording(makeRecording("rec-other", "ACC-2"));

    RawDb raw(dbPath());
    // Schema plus every row, so the comparison below catches any change.
    const QStringList everything = raw.snapshot();
    store->deleteUserData("local");
    // Deleting "local" data leaves the file untouched, local rows included.
    EXPECT_EQ(raw.snapshot(), everything);

    store->deleteUserData("ACC-1");
    // Only rec-acc goes; rec-other belongs to ACC-2.
    EXPECT_EQ(raw.rows("SELECT id FROM recordings ORDER BY id;"), QStringList({"rec-1", "rec-other"}));
    // Slices go by their own owner.
    EXPECT_EQ(raw.rows("SELECT id FROM slices ORDER BY id;"), QStringList({"s-local", "s-stray"}));
    EXPECT_EQ(raw.rows("SELECT id FROM glossary ORDER BY id;"), QStringList{"g-local"});
}

TEST_F(DatabaseSync, ClearAllSoftDeletesTheOwnersLiveRowsWithOneTime)
{
    Recording earlier = makeRecording("rec-gone");
    earlier.deletedAt = at(1);
    store->insertRecording(earlier);
    store->insertRecording(makeRecording("rec-acc", "ACC-1"));
    Slice earlierSlice = makeSlice("s-gone", "rec-1", 2);
    earlierSlice.deletedAt = at(1);
    for (const Slice& s : {makeSlice("s-live", "rec-1"), earlierSlice,
                           makeSlice("s-stray", "rec-acc", 1, "local"),
                           makeSlice("s-acc", "rec-acc", 2, "ACC-1")})
        store->insertSlice(s);

    store->softDeleteAllRecordings("local");

    RawDb raw(dbPath());
    // The single time the clear-all used, read back to compare every row against.
    const QString now = raw.value("SELECT deleted_at FROM recordings WHERE id = 'rec-1';");
    ASSERT_TRUE(TimeText::parse(now)) << now.toStdString();
    // The middle column is SQLite's 1 or 0 for the comparison. rec-1 gets deleted_at equal to
    // updated_at, rec-acc of ACC-1 is untouched, and rec-gone keeps its at(1) deletion with a
    // different stamp.
    EXPECT_EQ(raw.rows("SELECT id, deleted_at = updated_at, deleted_at FROM recordings ORDER BY id;"),
              QStringList({"rec-1|1|" + now, "rec-acc|NULL|NULL",
                           "rec-gone|0|2025-03-04T05:06:01.000Z"}));
    // s-stray goes, since slices follow their own owner, and s-acc stays; every new deletion
    // shares `now`.
    EXPECT_EQ(raw.rows("SELECT id, deleted_at FROM slices ORDER BY id;"),
              QStringList({"s-acc|NULL", "s-gone|2025-03-04T05:06:01.000Z", "s-live|" + now,
                           "s-stray|" + now}));
    // The already deleted slice keeps its at(0) stamp as well as its deletion time.
    EXPECT_EQ(raw.value("SELECT updated_at FROM slices WHERE id = 's-gone';"),
              "2025-03-04T05:06:00.000Z");
}

TEST_F(DatabaseSync, UserStatsCountLiveRowsByTheirOwnOwner)
{
    struct R { const char* id; const char* owner; std::optional<double> duration; bool deleted; };
    for (const R& r : {R{"r-a", "local", 2.5, false}, R{"r-b", "local", 4.0, false},
                       R{"r-c", "local", std::nullopt, false}, R{"r-d", "local", 100.0, true},
                       R{"r-e", "ACC-1", std::nullopt, false}}) {
        Recording recording = makeRecording(r.id, r.owner);
        recording.duration = r.duration;
        if (r.deleted)
            recording.deletedAt = at(1);
        store->insertRecording(recording);
    }
    struct S { const char* id; const char* recording; SliceStatus status; bool deleted; };
    int index = 0;
    for (const S& s : {S{"s-1", "r-a", SliceStatus::completed, false},
                       S{"s-2", "r-a", SliceStatus::completed, false},
                       S{"s-3", "r-b", SliceStatus::failed, false},
                       S{"s-4", "r-b", SliceStatus::pending, false},
                       S{"s-5", "r-b", SliceStatus::completed, true},
                       S{"s-6", "r-e", SliceStatus::lost, false}}) {   // "local" slice of an account recording
        // ++index gives each slice a distinct index.
        Slice slice = makeSlice(s.id, s.recording, ++index, "local");
        slice.status = s.status;
        if (s.deleted)
            slice.deletedAt = at(1);
        store->insertSlice(slice);
    }
    store->insertGlossaryItem(makeGlossaryItem("g-1", "one"));
    store->insertGlossaryItem(makeGlossaryItem("g-2", "two"));
    GlossaryItem deleted = makeGlossaryItem("g-3", "three");
    deleted.deletedAt = at(1);
    store->insertGlossaryItem(deleted);

    // rec-1 of the fixture is a live local recording without duration.
    using Stats = DatabaseManager::UserStats;
    // The 4 matches the live local recordings rec-1, r-a, r-b and r-c, and the 5 the live local
    // slices s-1 to s-4 plus s-6. s-6 counts under "local" although its recording r-e is ACC-1's.
    // 6.5 = 2.5 + 4.0: deleted r-d's 100 is left out and missing durations add nothing.
    EXPECT_EQ(store->fetchUserStats("local"), (Stats{4, 5, 2, 2, 1, 6.5}));
    // ACC-1 has r-e and no slices, since s-6 counts under its own owner.
    EXPECT_EQ(store->fetchUserStats("ACC-1"), (Stats{1, 0, 0, 0, 0, 0.0}));
    // An owner with no rows gets the value-initialised Stats.
    EXPECT_EQ(store->fetchUserStats("NOBODY"), Stats{});
}
