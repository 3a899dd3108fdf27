/*
 * Tests DatabaseManager's glossary table on a store file that StoreTest's openStore() opens for
 * each test. Items come from makeGlossaryItem with stamps from at(seconds, milliseconds). They are
 * compared through describe(), so every field counts, and listings are compared through idsOf().
 * The tests cover round trips, owner and deletion filters, the comma-joined prompt, what an edit
 * and a soft deletion write, the dirty state that markGlossaryItemsSynced clears, and rows written
 * directly through RawDb that every read must skip.
 */
#include "DatabaseManagerTest.h"

using namespace dbtest;

class DatabaseGlossary : public StoreTest
{
protected:
    void SetUp() override { store = openStore(); }
    std::unique_ptr<DatabaseManager> store;
};

TEST_F(DatabaseGlossary, EntriesRoundTripAndListOldestFirst)
{
    // Every optional stamp is set, including the deletion, and the creation time has a millisecond
    // part, so the round trip covers each column at millisecond precision.
    GlossaryItem full = makeGlossaryItem("g-full", "Kubernetes ✓", "ACC-1", at(3, 250));
    full.updatedAt = at(4, 1);
    full.deletedAt = at(5, 2);
    const GlossaryItem newer = makeGlossaryItem("g-new", "Talvex", "local", at(2));
    const GlossaryItem older = makeGlossaryItem("g-old", "SQLite", "local", at(1));
    for (const GlossaryItem& item : {full, newer, older})
        store->insertGlossaryItem(item);

    // A look-up ignores letter case and also returns deleted entries, since "g-full" has a
    // deletion stamp.
    EXPECT_EQ(describe(store->fetchGlossaryItem("G-FULL")), describe(full));   // deleted, any case
    EXPECT_EQ(describe(store->fetchGlossaryItem("g-old")), describe(older));
    EXPECT_FALSE(store->fetchGlossaryItem("g-none"));

    // An owner of nullopt means every owner. Listings run oldest first by creation time: g-old at
    // 1, g-new at 2, g-full at 3.
    struct Case { std::optional<QString> owner; bool includingDeleted; QStringList ids; };
    const Case cases[] = {
        {"local", false, {"g-old", "g-new"}},
        {"ACC-1", false, {}},
        {"ACC-1", true, {"g-full"}},
        {std::nullopt, false, {"g-old", "g-new"}},
        {std::nullopt, true, {"g-old", "g-new", "g-full"}},
    };
    // The streamed owner and flag identify which case failed.
    for (const Case& c : cases)
        EXPECT_EQ(idsOf(store->fetchAllGlossaryItems(c.owner, c.includingDeleted)), c.ids)
            << c.owner.value_or("no owner").toStdString() << " " << c.includingDeleted;
}

TEST_F(DatabaseGlossary, PromptJoinsTheLiveEntriesInCreationOrder)
{
    // "second" is the creation second, and a deleted entry is stamped deleted at that same second.
    struct Entry { const char* content; const char* owner; int second; bool deleted; };
    struct Case
    {
        const char* name;
        std::vector<Entry> entries;
        std::optional<QString> owner;
        std::optional<QString> prompt;
    };
    const Case cases[] = {
        {"no entry gives no prompt", {}, "local", std::nullopt},
        {"only a deleted entry", {{"Gone", "local", 1, true}}, "local", std::nullopt},
        {"another owner's entry only", {{"Theirs", "ACC-1", 1, false}}, "local", std::nullopt},
        {"one entry", {{"Talvex", "local", 1, false}}, "local", "Talvex"},
        {"older first", {{"Newer", "local", 2, false}, {"Older", "local", 1, false}}, "local",
         "Older, Newer"},
        {"deleted entry left out",
         {{"A", "local", 1, false}, {"Gone", "local", 2, true}, {"B", "local", 3, false}}, "local",
         "A, B"},
        {"no owner joins every owner by creation time",
         {{"Local late", "local", 3, false}, {"Account", "ACC-1", 2, false},
          {"Local early", "local", 1, false}, {"Gone", "ACC-1", 4, true}},
         std::nullopt, "Local early, Account, Local late"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own database in a fresh directory, so entries from earlier cases
        // never reach the prompt. The fixture's store is not used here.
        QTemporaryDir dir;
        DatabaseManager db(dir.path());
        int n = 0;
        for (const Entry& e : c.entries) {
            // Ids follow insertion order (g-1, g-2, ...), while the prompt follows creation time.
            // In "older first", Newer is inserted first as g-1 at second 2 and Older second as g-2
            // at second 1, and the prompt is still "Older, Newer".
            GlossaryItem item = makeGlossaryItem(QString("g-%1").arg(++n), e.content, e.owner,
                                                 at(e.second));
            if (e.deleted)
                item.deletedAt = at(e.second);
            db.insertGlossaryItem(item);
        }
        // With no live entry for the owner the prompt is nullopt rather than an empty string. With
        // no owner, the entries at seconds 1, 2 and 3 are joined, and the one deleted at second 4
        // is dropped.
        EXPECT_EQ(db.fetchGlossaryPrompt(c.owner), c.prompt);
    }
}

TEST_F(DatabaseGlossary, EditWritesContentAndTimeAndDeletionStampsNow)
{
    const GlossaryItem item = makeGlossaryItem("g-1", "Talvx", "local", at(1));
    store->insertGlossaryItem(item);

    GlossaryItem edited = item;
    edited.content = "Talvex";
    edited.updatedAt = at(5);
    edited.userId = "ACC-1";          // not written by the edit
    edited.createdAt = at(9);         // nor this
    edited.deletedAt = at(9);         // nor this
    // The edit writes only the content and the update time. The owner, creation time and deletion
    // stamp given here stay as they were inserted.
    store->updateGlossaryItem(edited);
    GlossaryItem expected = item;
    expected.content = "Talvex";
    expected.updatedAt = at(5);
    EXPECT_EQ(describe(store->fetchGlossaryItem("g-1")), describe(expected));

    // Soft deletion matches the id exactly, unlike the case-insensitive fetch.
    store->softDeleteGlossaryItem("G-1");   // exact id only: nothing happens
    EXPECT_EQ(describe(store->fetchGlossaryItem("g-1")), describe(expected));

    const QDateTime before = QDateTime::currentDateTimeUtc();
    // The deletion time comes from the clock. The check below allows one millisecond before
    // "before".
    store->softDeleteGlossaryItem("g-1");
    const auto deleted = store->fetchGlossaryItem("g-1");
    ASSERT_TRUE(deleted && deleted->deletedAt);
    // Deletion stamps deletedAt and updatedAt with the same instant and leaves the content alone.
    EXPECT_EQ(deleted->deletedAt, deleted->updatedAt);
    EXPECT_GE(deleted->updatedAt, before.addMSecs(-1));
    EXPECT_EQ(deleted->content, "Talvex");
    EXPECT_TRUE(store->fetchAllGlossaryItems("local", false).isEmpty());
}

TEST_F(DatabaseGlossary, UpsertReplacesTheWholeRowAndMakesItDirty)
{
    const GlossaryItem item = makeGlossaryItem("g-1", "Old", "local", at(1));
    store->insertGlossaryItem(item);
    // pushedRows() turns the dirty listing into what the mark takes. After the mark nothing is
    // dirty, which is the starting point for the upsert checks.
    store->markGlossaryItemsSynced(pushedRows(store->fetchDirtyGlossaryItems("local")));
    ASSERT_TRUE(store->fetchDirtyGlossaryItems("local").isEmpty());

    GlossaryItem pulled = item;
    pulled.content = "New";
    pulled.deletedAt = at(2);
    pulled.createdAt = at(0);
    // The upsert replaces every column, including the creation time and the deletion stamp, and
    // makes the row dirty again even though its update time has not changed.
    store->upsertGlossaryItem(pulled);   // same update time as before, yet dirty
    EXPECT_EQ(describe(store->fetchGlossaryItem("g-1")), describe(pulled));
    EXPECT_EQ(idsOf(store->fetchDirtyGlossaryItems("local")), QStringList{"g-1"});
    // Replaced again after a push read it: that push's mark leaves it dirty.
    const auto read = pushedRows(store->fetchDirtyGlossaryItems("local"));
    pulled.content = "Newer";
    store->upsertGlossaryItem(pulled);
    store->markGlossaryItemsSynced(read);
    EXPECT_EQ(idsOf(store->fetchDirtyGlossaryItems("local")), QStringList{"g-1"});

    // An id differing only in case is another row until the next start.
    GlossaryItem upper = makeGlossaryItem("G-1", "Upper", "local", at(3));
    store->upsertGlossaryItem(upper);
    // The listing includes deleted rows, so g-1 (deleted at 2) appears. It comes before G-1
    // because its creation time at(0) is older than at(3).
    EXPECT_EQ(idsOf(store->fetchAllGlossaryItems("local", true)), QStringList({"g-1", "G-1"}));
    // A fresh insert of the id works like an insert.
    store->upsertGlossaryItem(makeGlossaryItem("g-2", "Fresh", "local", at(4)));
    EXPECT_EQ(store->fetchGlossaryItem("g-2")->content, "Fresh");
}

TEST_F(DatabaseGlossary, UnreadableEntriesAreLeftOut)
{
    store->insertGlossaryItem(makeGlossaryItem("g-good", "Good", "local", at(1)));
    // RawDb is a second connection to the same file. It writes values that the store's own API
    // would not produce.
    RawDb raw(dbPath());
    for (const char* change : {"created_at = 'yesterday'", "updated_at = '2025-03-04'",
                               "content = X'00'"}) {
        SCOPED_TRACE(change);
        // A valid row is inserted before each case, and then one column is corrupted, so each case
        // tests a single bad value.
        raw.exec("INSERT INTO glossary (id, content, created_at, updated_at) VALUES ('g-bad', 'Bad', "
                 "'2025-03-04T05:06:00.000Z', '2025-03-04T05:06:00.000Z');");
        raw.exec(QString("UPDATE glossary SET %1 WHERE id = 'g-bad';").arg(change));
        // Every read path skips the bad row: the listing, the look-up, the prompt and the dirty
        // listing.
        EXPECT_EQ(idsOf(store->fetchAllGlossaryItems(std::nullopt, true)), QStringList{"g-good"});
        EXPECT_FALSE(store->fetchGlossaryItem("g-bad"));
        EXPECT_EQ(store->fetchGlossaryPrompt(std::nullopt), "Good");
        EXPECT_EQ(idsOf(store->fetchDirtyGlossaryItems("local")), QStringList{"g-good"});
        // Removing the row lets the next case insert the same id again without a duplicate.
        raw.exec("DELETE FROM glossary WHERE id = 'g-bad';");
    }
    // An owner that is not text reads as "local".
    raw.exec("UPDATE glossary SET user_id = X'07' WHERE id = 'g-good';");
    // Only the owner column is unreadable here, and the rest of the row is still read.
    EXPECT_EQ(store->fetchGlossaryItem("g-good")->userId, "local");
}
