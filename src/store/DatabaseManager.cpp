/*
 * Keeps recordings, their slices and glossary entries in one SQLite file and tracks which rows
 * still need pushing to an account. Construction opens the file in WAL mode, creates the tables
 * and then migrates older files: missing columns, edit counters, lower-case ids and slice owners.
 * Every statement goes through execute(), findsRow() or forEachRow(), which take a prepared
 * statement from the StatementCache, bind SQLiteBinding values by position and print failures.
 * Readers turn rows into records through Row and the parsers, skipping rows that lack a required
 * field. Writes rewritten by asEdit() mark a row dirty for the fetchDirty* readers, and
 * markSynced() clears the mark only while the row's edit count is still the one that was pushed.
 */
#include "store/DatabaseManager.h"

#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "platform/Graphemes.h"
#include "platform/PrivateFiles.h"
#include "store/TimeText.h"

namespace {

// Owner of rows that belong to no account: parsers fall back to it when user_id is not text, and
// deleteUserData() refuses to remove it.
const QString kLocalUser = QStringLiteral("local");

// Failures go to standard output, flushed at once so that nothing is lost or
// reordered when the process stops or its output is captured.
void printLine(const QString& line)
{
    // The newline is added before the conversion so that one fwrite writes the whole line and no
    // other output lands between text and line end.
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

// sqlite3_errmsg describes the connection's most recent failure, so this is called straight after
// the failing prepare or step, before any other statement runs.
QString lastError(sqlite3* db) { return QString::fromUtf8(sqlite3_errmsg(db)); }

QString columnText(sqlite3_stmt* statement, int column)
{
    // A NULL column yields no pointer and zero bytes, hence an empty string; callers that must
    // tell NULL apart check the column type first.
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                             sqlite3_column_bytes(statement, column));
}

// Joins `count` copies of `one` with commas: 3 gives "?, ?, ?", and 2 with "(?, ?)" gives "(?, ?),
// (?, ?)" as markSynced() needs; 0 gives an empty string, which the callers avoid by returning
// early.
QString placeholders(qsizetype count, const QString& one = QStringLiteral("?"))
{
    return QStringList(count, one).join(QStringLiteral(", "));
}

// The listing shape shared by recordings and glossary: one owner or all,
// deleted rows left out unless asked for.
QString listingSql(const QString& table, bool forOneOwner, bool includingDeleted,
                   const QString& order)
{
    // The "1=1" lets the deleted_at clause start with AND whether or not an owner is filtered on;
    // only the one-owner form has a parameter, which the caller binds. Example: glossary, all
    // owners, no deleted rows, "created_at" gives "SELECT * FROM glossary WHERE 1=1 AND deleted_at
    // IS NULL ORDER BY created_at;".
    QString sql = forOneOwner ? QStringLiteral("SELECT * FROM %1 WHERE user_id = ? ").arg(table)
                              : QStringLiteral("SELECT * FROM %1 WHERE 1=1 ").arg(table);
    if (!includingDeleted)
        sql += QStringLiteral("AND deleted_at IS NULL ");
    return sql + QStringLiteral("ORDER BY ") + order + QLatin1Char(';');
}

// Each starts with IF NOT EXISTS, so running them at every start leaves an existing file alone;
// columns added later come from kColumnAdditions and addEditCounters(), which run right after on
// new and old files alike.
const char* const kCreateStatements[] = {
    R"sql(CREATE TABLE IF NOT EXISTS recordings (
    id              TEXT PRIMARY KEY,
    user_id         TEXT NOT NULL DEFAULT 'local',
    created_at      TEXT NOT NULL,
    duration        REAL,
    status          TEXT NOT NULL,
    slice_count     INTEGER DEFAULT 0,
    raw_text        TEXT,
    cleaned_text    TEXT,
    provider        TEXT,
    error           TEXT,
    deleted_at      TEXT,
    updated_at      TEXT NOT NULL
);)sql",
    "CREATE INDEX IF NOT EXISTS idx_recordings_user_created ON recordings(user_id, created_at);",
    "CREATE INDEX IF NOT EXISTS idx_recordings_status ON recordings(status);",
    R"sql(CREATE TABLE IF NOT EXISTS slices (
    id              TEXT PRIMARY KEY,
    user_id         TEXT NOT NULL DEFAULT 'local',
    recording_id    TEXT NOT NULL,
    slice_index     INTEGER NOT NULL,
    filename        TEXT NOT NULL,
    status          TEXT NOT NULL,
    raw_text        TEXT,
    duration        REAL,
    error           TEXT,
    deleted_at      TEXT,
    FOREIGN KEY (recording_id) REFERENCES recordings(id)
);)sql",
    "CREATE INDEX IF NOT EXISTS idx_slices_recording ON slices(recording_id);",
    R"sql(CREATE TABLE IF NOT EXISTS glossary (
    id              TEXT PRIMARY KEY,
    user_id         TEXT NOT NULL DEFAULT 'local',
    content         TEXT NOT NULL,
    deleted_at      TEXT,
    created_at      TEXT NOT NULL,
    updated_at      TEXT NOT NULL
);)sql",
    "CREATE INDEX IF NOT EXISTS idx_glossary_user ON glossary(user_id);",
};

// Attempted at every start; on a file that has the column already each fails
// to compile with a duplicate-column message, which is expected.
const char* const kColumnAdditions[] = {
    "ALTER TABLE slices ADD COLUMN updated_at TEXT;",
    "ALTER TABLE recordings ADD COLUMN last_synced_at TEXT;",
    "ALTER TABLE slices ADD COLUMN last_synced_at TEXT;",
    "ALTER TABLE glossary ADD COLUMN last_synced_at TEXT;",
    "ALTER TABLE slices ADD COLUMN provider TEXT;",
    "ALTER TABLE recordings ADD COLUMN device_id TEXT;",
};

// Each table counts the writes of a row's content in a column of its own,
// "edit_count": local bookkeeping for the marks, never pushed or pulled. Added
// only where it is missing, so a start prints no line for it.
const char* const kSyncedTables[] = {"recordings", "slices", "glossary"};

// Gives each slice still owned by "local" the owner of its recording, but only where that
// recording belongs to an account; slices of local recordings keep "local".
const char* const kAlignSliceOwners =
    "UPDATE slices SET user_id = (SELECT r.user_id FROM recordings r WHERE r.id = "
    "slices.recording_id) WHERE user_id = 'local' AND recording_id IN (SELECT id FROM "
    "recordings WHERE user_id != 'local');";

// Thirteen columns and thirteen placeholders, in the order insertRecording() binds them.
// edit_count and last_synced_at are left to their defaults, 0 and NULL, so a new row is dirty
// until a push marks it.
const char* const kInsertRecording =
    "INSERT INTO recordings (id, user_id, created_at, duration, status, slice_count, raw_text, "
    "cleaned_text, provider, device_id, error, deleted_at, updated_at)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
// updated_at is the tenth placeholder, which asEdit() turns into ?10; the id stays a plain ?,
// which SQLite numbers one past the largest so far, 11, so the binding order in updateRecording()
// still lines up. user_id and created_at are never changed here.
const char* const kUpdateRecording =
    "UPDATE recordings SET\n"
    "    duration = ?, status = ?, slice_count = ?, raw_text = ?, cleaned_text = ?,\n"
    "    provider = ?, device_id = ?, error = ?, deleted_at = ?, updated_at = ?\n"
    "WHERE id = ?;";
// Twelve columns and placeholders, bound in this order by insertSlice(); a new slice likewise
// starts dirty with edit count 0.
const char* const kInsertSlice =
    "INSERT INTO slices (id, user_id, recording_id, slice_index, filename, status, raw_text, "
    "duration, provider, error, deleted_at, updated_at)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
// updated_at is the seventh placeholder (becoming ?7 under asEdit()) and the id the eighth;
// recording, index and file name of a slice are never updated.
const char* const kUpdateSlice =
    "UPDATE slices SET status = ?, raw_text = ?, duration = ?, provider = ?, error = ?, "
    "deleted_at = ?, updated_at = ?\n"
    "WHERE id = ?;";
// Begins after the verb so a caller prefixes it; insertGlossaryItem() puts "INSERT" in front.
const char* const kGlossaryColumns =
    " INTO glossary (id, user_id, content, deleted_at, created_at, updated_at)\n"
    "VALUES (?, ?, ?, ?, ?, ?);";

// A write of a row's content is an edit: the row is dirty until a push marks
// it, its edit count goes up (so no push that read it before can mark it),
// and a stamp (normally now) earlier than the stored one becomes the
// millisecond after it. So no clock (another device's years ahead, one stepped
// back, the same millisecond) can make an edit look synced or older than the
// version it replaced.
QString asEdit(const char* statement)
{
    // The statement must contain "updated_at = ?" exactly; every caller passes one that does, and
    // each keeps the result in a function-level static so the rewrite runs once per process.
    QString sql = QString::fromUtf8(statement);
    const QString plain = QStringLiteral("updated_at = ?");
    const qsizetype at = sql.indexOf(plain);
    // The stamp's parameter is named by its number, as it is read twice.
    const QString stamp = QLatin1Char('?') + QString::number(sql.left(at).count(QLatin1Char('?')) + 1);
    // Times are compared as text. If the stored stamp is NULL the comparison is NULL and the new
    // stamp is kept; if strftime cannot read the stored one, COALESCE keeps the new stamp.
    // Example: stored ...T10:00:05.200Z, new ...T10:00:04.900Z gives ...T10:00:05.201Z. The
    // edit_count column must already exist, which addEditCounters() ensures at construction.
    return sql.replace(at, plain.size(),
                       QStringLiteral("updated_at = CASE WHEN %1 < updated_at\n"
                                      "        THEN COALESCE(strftime('%Y-%m-%dT%H:%M:%fZ', updated_at, "
                                      "'+0.001 seconds'), %1) ELSE %1 END,\n"
                                      "    last_synced_at = NULL, edit_count = edit_count + 1")
                           .arg(stamp));
}

} // namespace

// ---- bindings ---------------------------------------------------------------

DatabaseManager::SQLiteBinding::SQLiteBinding(const QString& text) : value(text) {}
// An empty optional leaves value as default-constructed; bind() sends anything that is not text,
// an integer or a real as NULL.
DatabaseManager::SQLiteBinding::SQLiteBinding(const std::optional<QString>& text)
{
    if (text)
        value = *text;
}
// Times are stored as TimeText text, which is what the SQL comparisons of updated_at and
// last_synced_at work on.
DatabaseManager::SQLiteBinding::SQLiteBinding(const QDateTime& time)
    : value(TimeText::format(time)) {}
DatabaseManager::SQLiteBinding::SQLiteBinding(const std::optional<QDateTime>& time)
{
    if (time)
        value = TimeText::format(*time);
}
DatabaseManager::SQLiteBinding::SQLiteBinding(qint64 integer) : value(integer) {}
DatabaseManager::SQLiteBinding::SQLiteBinding(std::optional<qint64> integer)
{
    if (integer)
        value = *integer;
}
DatabaseManager::SQLiteBinding::SQLiteBinding(std::optional<double> real)
{
    if (real)
        value = *real;
}
// Statuses are stored as their text; on reading, a text the from-text functions do not know makes
// the whole row unparseable.
DatabaseManager::SQLiteBinding::SQLiteBinding(RecordingStatus status) : value(toText(status)) {}
DatabaseManager::SQLiteBinding::SQLiteBinding(SliceStatus status) : value(toText(status)) {}

// ---- connection, schema, migrations -----------------------------------------

DatabaseManager::DatabaseManager(const QString& directory)
    : m_dbPath(directory + QStringLiteral("/talvex.db"))
{
    // The connection and statement cache must exist before createTables(), which also runs the
    // migrations.
    openDatabase();
    createTables();
}

DatabaseManager::~DatabaseManager()
{
    // sqlite3_close_v2 does not close a connection while prepared statements of it remain, so the
    // cache that prepared them is destroyed first.
    m_statements.reset();
    sqlite3_close_v2(m_db);
}

void DatabaseManager::openDatabase()
{
    // SQLite gives the -wal and -shm files the database file's mode.
    PrivateFiles::createFile(m_dbPath);
    // A failure is only printed: construction goes on, and the statements that follow fail to
    // prepare and print their own lines.
    if (sqlite3_open_v2(m_dbPath.toUtf8().constData(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        printLine(QStringLiteral("[DatabaseManager] Failed to open database at ") + m_dbPath);
    m_statements = std::make_unique<StatementCache>(m_db);
    // Write-ahead logging; the -wal and -shm files it creates take the mode of the file made just
    // above.
    execute(QStringLiteral("PRAGMA journal_mode=WAL;"));
}

void DatabaseManager::createTables()
{
    // Tables before their indexes, and recordings before slices, which name it in their foreign
    // key.
    for (const char* sql : kCreateStatements)
        execute(QString::fromUtf8(sql));
    // Runs at every start, as the statements in it are written to be repeatable.
    migrateForSync();
}

void DatabaseManager::migrateForSync()
{
    // Run one by one so that a column already present fails only its own statement.
    for (const char* sql : kColumnAdditions)
        execute(QString::fromUtf8(sql));
    // The counters must exist before any asEdit() statement or markSynced() runs, since both use
    // edit_count.
    addEditCounters();
    // Ids are lower-cased before the owner alignment, whose subqueries compare slices.recording_id
    // with recordings.id exactly.
    deduplicateIds();
    if (mayHaveSliceOwnersToAlign())
        execute(QString::fromUtf8(kAlignSliceOwners));
}

void DatabaseManager::addEditCounters()
{
    for (const char* table : kSyncedTables) {
        // A read that fails counts as missing: the addition then says why.
        const bool present = findsRow(QStringLiteral("SELECT 1 FROM pragma_table_info('%1') WHERE name = 'edit_count';")
                                          .arg(QLatin1String(table)))
                                 .value_or(false);
        if (!present)
            execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN edit_count INTEGER NOT NULL DEFAULT 0;")
                        .arg(QLatin1String(table)));
    }
}

// Whether a slice may need its recording's owner: there is a recording of an
// account and a slice marked "local". The alignment looks up the slices of
// every account recording, in a store signed in from the start every slice,
// none of them "local"; this read finds that out at the cost of one pass over
// the slices at most. A read that fails counts as yes, as below.
bool DatabaseManager::mayHaveSliceOwnersToAlign() const
{
    // Two EXISTS probes stop at the first matching row each; a failed read gives nullopt, turned
    // into true so the alignment still runs.
    return findsRow(QStringLiteral("SELECT 1 WHERE EXISTS (SELECT 1 FROM recordings WHERE user_id != 'local')\n"
                                   "  AND EXISTS (SELECT 1 FROM slices WHERE user_id = 'local');"))
        .value_or(true);
}

// Whether an id may need normalising: one read of the id indexes finds an id
// (or a slice's recording id) with an upper-case letter. Every id this
// version writes is lower case, so this is mostly no, and the statements
// below, which go through every row of each table, are left out. A read that
// fails (the file did not open) counts as yes: those statements then run and
// print their lines as ever. The read itself prints nothing.
bool DatabaseManager::mayHaveIdsToNormalise() const
{
    return findsRow(QStringLiteral("SELECT 1 WHERE EXISTS (SELECT 1 FROM recordings WHERE id != LOWER(id))\n"
                                   "  OR EXISTS (SELECT 1 FROM slices WHERE id != LOWER(id))\n"
                                   "  OR EXISTS (SELECT 1 FROM slices WHERE recording_id != LOWER(recording_id))\n"
                                   "  OR EXISTS (SELECT 1 FROM glossary WHERE id != LOWER(id));"))
        .value_or(true);
}

// Steps once and never binds, so `sql` must have no parameters; true when a first row exists,
// false when none, nullopt when preparing or stepping fails, which callers read as a default of
// their choosing.
std::optional<bool> DatabaseManager::findsRow(const QString& sql) const
{
    const StatementCache::Use statement = m_statements->use(sql);
    if (!statement.get())
        return std::nullopt;
    switch (sqlite3_step(statement.get())) {
    case SQLITE_ROW: return true;
    case SQLITE_DONE: return false;
    default: return std::nullopt;
    }
}

void DatabaseManager::deduplicateIds()
{
    // Skipped entirely on a file with no upper-case id, sparing three full passes per table.
    if (!mayHaveIdsToNormalise())
        return;
    for (const QString& table : {QStringLiteral("recordings"), QStringLiteral("slices"),
                                QStringLiteral("glossary")}) {
        // Twins that differ only in case with no lower-case row among them
        // would make the lower-casing below fail on the primary key (and the
        // slices would then name a recording that no longer exists). Keep the
        // one changed last; a missing updated_at counts as oldest; on equal
        // times the smallest id (binary order) stays.
        execute(QStringLiteral(
                    "DELETE FROM %1\n"
                    "WHERE id != LOWER(id)\n"
                    "  AND LOWER(id) NOT IN (SELECT id FROM %1 WHERE id = LOWER(id))\n"
                    "  AND EXISTS (SELECT 1 FROM %1 AS twin\n"
                    "    WHERE LOWER(twin.id) = LOWER(%1.id)\n"
                    "      AND (COALESCE(twin.updated_at, '') > COALESCE(%1.updated_at, '')\n"
                    "        OR (COALESCE(twin.updated_at, '') = COALESCE(%1.updated_at, '')\n"
                    "            AND twin.id < %1.id)));")
                    .arg(table));
        // Where a lower-case row exists already, every upper-case twin goes, whatever its stamp.
        execute(QStringLiteral("DELETE FROM %1\n"
                               "WHERE id != LOWER(id)\n"
                               "  AND LOWER(id) IN (SELECT id FROM %1 WHERE id = LOWER(id));")
                    .arg(table));
        // Now no two rows share a lower-cased id, so this cannot hit the primary key.
        execute(QStringLiteral("UPDATE %1 SET id = LOWER(id) WHERE id != LOWER(id);").arg(table));
    }
    // Slices of a recording deleted as a twin now name the lower-case survivor.
    execute(QStringLiteral("UPDATE slices SET recording_id = LOWER(recording_id) WHERE "
                           "recording_id != LOWER(recording_id);"));
}

// ---- statement runner and row reader -----------------------------------------

void DatabaseManager::bind(sqlite3_stmt* statement, const QList<SQLiteBinding>& bindings)
{
    // SQLite numbers parameters from 1, so the list's first value binds to the first placeholder.
    int position = 1;
    for (const SQLiteBinding& binding : bindings) {
        if (const auto* text = std::get_if<QString>(&binding.value)) {
            const QByteArray utf8 = text->toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the text, as utf8 is gone at the end of this
            // iteration.
            sqlite3_bind_text(statement, position, utf8.constData(), static_cast<int>(utf8.size()),
                              SQLITE_TRANSIENT);
        } else if (const auto* integer = std::get_if<qint64>(&binding.value)) {
            sqlite3_bind_int64(statement, position, *integer);
        } else if (const auto* real = std::get_if<double>(&binding.value)) {
            sqlite3_bind_double(statement, position, *real);
        } else {
            sqlite3_bind_null(statement, position);
        }
        ++position;
    }
}

// Steps once only: true on SQLITE_DONE or a first row, so a statement returning several rows is
// not read past its first. Both prepare and step failures print and go to m_onWriteFailure when
// one is set, including the expected duplicate-column failures of the migrations.
bool DatabaseManager::execute(const QString& sql, const QList<SQLiteBinding>& bindings) const
{
    const StatementCache::Use statement = m_statements->use(sql);
    sqlite3_stmt* raw = statement.get();
    if (!raw) {
        const QString error = lastError(m_db);
        printLine(QStringLiteral("[DatabaseManager] Prepare error: ") + error
                  + QStringLiteral(" | SQL: ") + Graphemes::left(sql, 100));
        if (m_onWriteFailure)
            m_onWriteFailure(error);
        return false;
    }
    bind(raw, bindings);
    const int result = sqlite3_step(raw);
    if (result == SQLITE_DONE || result == SQLITE_ROW)
        return true;
    const QString error = lastError(m_db);
    printLine(QStringLiteral("[DatabaseManager] Step error: ") + error);
    if (m_onWriteFailure)
        m_onWriteFailure(error);
    return false;
}

// Reads the columns straight from the statement: a table of every column per
// row would cost several times what SQLite itself spends on a long list.
class DatabaseManager::Row
{
public:
    // The column names are taken once the statement has stepped, as a first
    // step may prepare it again.
    explicit Row(sqlite3_stmt* statement) : m_statement(statement)
    {
        // Names are copied into std::string so that lookups compare bytes and need no further
        // calls into SQLite.
        const int count = sqlite3_column_count(statement);
        m_names.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            m_names.emplace_back(sqlite3_column_name(statement, i));
    }

    // A value of another kind than asked for counts as missing.
    std::optional<QString> text(const char* name) const
    {
        // NULL is a kind of its own, so a NULL column reads as missing for every accessor.
        const int column = find(name, SQLITE_TEXT);
        return column < 0 ? std::nullopt : std::optional(columnText(m_statement, column));
    }
    std::optional<qint64> integer(const char* name) const
    {
        const int column = find(name, SQLITE_INTEGER);
        return column < 0 ? std::nullopt : std::optional<qint64>(sqlite3_column_int64(m_statement, column));
    }
    std::optional<double> real(const char* name) const
    {
        const int column = find(name, SQLITE_FLOAT);
        // A REAL column stores integers as reals, so duration reads as a double; an integer
        // result, such as SUM over no durations, reads as missing.
        return column < 0 ? std::nullopt : std::optional(sqlite3_column_double(m_statement, column));
    }
    std::optional<QDateTime> time(const char* name) const
    {
        const auto value = text(name);
        // Text that TimeText cannot parse also reads as missing.
        return value ? TimeText::parse(*value) : std::nullopt;
    }

private:
    // Of columns sharing a name the last one counts; -1 when there is none or
    // it holds another kind of value.
    int find(const char* name, int type) const
    {
        // Searching from the end makes the last of same-named columns win; the search stops there
        // even if its kind is wrong, rather than trying an earlier one.
        for (int i = static_cast<int>(m_names.size()) - 1; i >= 0; --i) {
            if (m_names[static_cast<size_t>(i)] == name)
                return sqlite3_column_type(m_statement, i) == type ? i : -1;
        }
        return -1;
    }

    sqlite3_stmt* m_statement;
    std::vector<std::string> m_names;
};

// One Row serves every row of the statement, as the column names stay the same between steps; it
// is built only when a first row arrives.
bool DatabaseManager::forEachParsableRow(const QString& sql, const QList<SQLiteBinding>& bindings,
                                         const std::function<void(const Row&)>& onRow) const
{
    std::optional<Row> row;
    return forEachRow(sql, bindings, [&](sqlite3_stmt* statement) {
        if (!row)
            row.emplace(statement);
        onRow(*row);
    });
}

// False when preparing or stepping fails; rows before a failing step have already reached onRow,
// so callers drop their partial result. Failures here are printed but do not reach
// m_onWriteFailure.
bool DatabaseManager::forEachRow(const QString& sql, const QList<SQLiteBinding>& bindings,
                                 const std::function<void(sqlite3_stmt*)>& onRow) const
{
    const StatementCache::Use statement = m_statements->use(sql);
    sqlite3_stmt* raw = statement.get();
    if (!raw) {
        printLine(QStringLiteral("[DatabaseManager] Query prepare error: ") + lastError(m_db));
        return false;
    }
    bind(raw, bindings);
    int result;
    // Each call to onRow sees the statement positioned on the current row; column values are valid
    // only until the next step.
    while ((result = sqlite3_step(raw)) == SQLITE_ROW)
        onRow(raw);
    if (result != SQLITE_DONE) {
        printLine(QStringLiteral("[DatabaseManager] Step error: ") + lastError(m_db));
        return false;
    }
    return true;
}

// ---- parsers -------------------------------------------------------------------

std::optional<Recording> DatabaseManager::parseRecording(const Row& row)
{
    const auto id = row.text("id");
    const auto statusText = row.text("status");
    const auto status = statusText ? recordingStatusFromText(*statusText) : std::nullopt;
    const auto createdAt = row.time("created_at");
    const auto updatedAt = row.time("updated_at");
    // Id, a known status and both stamps are required; a row missing any of them is skipped by the
    // list readers.
    if (!id || !status || !createdAt || !updatedAt)
        return std::nullopt;
    Recording recording;
    recording.id = *id;
    // Every other column is optional: NULL or a value of another kind becomes empty, or the stated
    // default.
    recording.userId = row.text("user_id").value_or(kLocalUser);
    recording.createdAt = *createdAt;
    recording.duration = row.real("duration");
    recording.status = *status;
    recording.sliceCount = static_cast<int>(row.integer("slice_count").value_or(0));
    recording.rawText = row.text("raw_text");
    recording.cleanedText = row.text("cleaned_text");
    recording.provider = row.text("provider");
    recording.deviceId = row.text("device_id");
    recording.error = row.text("error");
    recording.deletedAt = row.time("deleted_at");
    recording.updatedAt = *updatedAt;
    return recording;
}

std::optional<Slice> DatabaseManager::parseSlice(const Row& row)
{
    const auto id = row.text("id");
    const auto recordingId = row.text("recording_id");
    const auto filename = row.text("filename");
    const auto sliceIndex = row.integer("slice_index");
    const auto statusText = row.text("status");
    const auto status = statusText ? sliceStatusFromText(*statusText) : std::nullopt;
    // A slice needs its id, recording, file name, index and a known status; the rest may be
    // missing.
    if (!id || !recordingId || !filename || !sliceIndex || !status)
        return std::nullopt;
    Slice slice;
    slice.id = *id;
    slice.userId = row.text("user_id").value_or(kLocalUser);
    slice.recordingId = *recordingId;
    slice.sliceIndex = static_cast<int>(*sliceIndex);
    slice.filename = *filename;
    slice.status = *status;
    slice.rawText = row.text("raw_text");
    slice.duration = row.real("duration");
    slice.provider = row.text("provider");
    slice.error = row.text("error");
    slice.deletedAt = row.time("deleted_at");
    // Rows written before slices had an update time read as changed now.
    slice.updatedAt = row.time("updated_at").value_or(QDateTime::currentDateTimeUtc());
    return slice;
}

std::optional<GlossaryItem> DatabaseManager::parseGlossaryItem(const Row& row)
{
    const auto id = row.text("id");
    const auto content = row.text("content");
    const auto createdAt = row.time("created_at");
    const auto updatedAt = row.time("updated_at");
    if (!id || !content || !createdAt || !updatedAt)
        return std::nullopt;
    GlossaryItem item;
    item.id = *id;
    item.userId = row.text("user_id").value_or(kLocalUser);
    item.content = *content;
    item.deletedAt = row.time("deleted_at");
    item.createdAt = *createdAt;
    item.updatedAt = *updatedAt;
    return item;
}

template <typename Record, std::optional<Record> (*parse)(const DatabaseManager::Row&)>
std::optional<DatabaseManager::DirtyRow<Record>> DatabaseManager::parseDirtyRow(const Row& row)
{
    std::optional<Record> record = parse(row);
    if (!record)
        return std::nullopt;
    const QString id = record->id;
    // The edit count is the one read with the record, so markSynced() marks the row only if no
    // edit came in between; the id is copied before the record is moved out.
    return DirtyRow<Record>{std::move(*record), SyncedRow{id, row.integer("edit_count").value_or(0)}};
}

template <typename T>
QList<T> DatabaseManager::parsedRows(const QString& sql, const QList<SQLiteBinding>& bindings,
                                    std::optional<T> (*parse)(const Row&)) const
{
    QList<T> result;
    // Rows that do not parse are skipped; a failed statement gives an empty list.
    const bool complete = forEachParsableRow(sql, bindings, [&](const Row& row) {
        if (auto item = parse(row))
            result.append(std::move(*item));
    });
    // A read that broke off is a failed read, not a shorter result.
    return complete ? result : QList<T>();
}

template <typename T>
std::optional<T> DatabaseManager::parsedFirstRow(const QString& sql, const QList<SQLiteBinding>& bindings,
                                                 std::optional<T> (*parse)(const Row&)) const
{
    std::optional<T> first;
    bool seen = false;
    // Only the first row is parsed, though the rest are still stepped through; a first row that
    // does not parse gives none even if later ones would, and no row at all gives none.
    const bool complete = forEachParsableRow(sql, bindings, [&](const Row& row) {
        if (!seen)
            first = parse(row);
        seen = true;
    });
    return complete ? first : std::nullopt;
}

// ---- recordings ------------------------------------------------------------------

bool DatabaseManager::insertRecording(const Recording& r)
{
    // The given stamps are stored as they are, without asEdit(); a duplicate id makes the insert
    // fail and return false.
    return execute(QString::fromUtf8(kInsertRecording),
                   {r.id, r.userId, r.createdAt, r.duration, r.status, qint64(r.sliceCount), r.rawText,
                    r.cleanedText, r.provider, r.deviceId, r.error, r.deletedAt, r.updatedAt});
}

bool DatabaseManager::updateRecording(const Recording& r)
{
    // Parameters become duration, status, count, raw, cleaned, provider, device, error,
    // deleted_at, ?10 the stamp, then the id as 11.
    static const QString sql = asEdit(kUpdateRecording);
    return execute(sql,
                   {r.duration, r.status, qint64(r.sliceCount), r.rawText, r.cleanedText, r.provider,
                    r.deviceId, r.error, r.deletedAt, r.updatedAt, r.id});
}

std::optional<Recording> DatabaseManager::fetchRecording(const QString& id) const
{
    // LOWER(?) lets an id given in any case find the stored lower-case row; deleted recordings
    // read as absent.
    return parsedFirstRow(
        QStringLiteral("SELECT * FROM recordings WHERE id = LOWER(?) AND deleted_at IS NULL;"),
        {id}, parseRecording);
}

std::optional<Recording> DatabaseManager::fetchRecordingIncludingDeleted(const QString& id) const
{
    return parsedFirstRow(QStringLiteral("SELECT * FROM recordings WHERE id = LOWER(?);"),
                            {id}, parseRecording);
}

QList<Recording> DatabaseManager::fetchRecordingsWithStatus(
    const QList<RecordingStatus>& statuses, const std::optional<QString>& userId) const
{
    // An empty list needs no query and gives an empty result.
    if (statuses.isEmpty())
        return {};
    QList<SQLiteBinding> bindings;
    for (RecordingStatus status : statuses)
        bindings.append(status);
    // Statuses are bound first and the owner last, matching the placeholder order: two statuses
    // with an owner give "status IN (?, ?) AND user_id = ? AND deleted_at IS NULL;".
    QString sql = QStringLiteral("SELECT * FROM recordings WHERE status IN (")
        + placeholders(statuses.size());
    if (userId) {
        sql += QStringLiteral(") AND user_id = ? AND deleted_at IS NULL;");
        bindings.append(*userId);
    } else {
        sql += QStringLiteral(") AND deleted_at IS NULL;");
    }
    return parsedRows(sql, bindings, parseRecording);
}

QList<Recording> DatabaseManager::fetchAllRecordings(const std::optional<QString>& userId,
                                                     bool includingDeleted) const
{
    // Newest recording first; the owner is bound only when listingSql() adds its placeholder.
    return parsedRows(listingSql(QStringLiteral("recordings"), userId.has_value(),
                                 includingDeleted, QStringLiteral("created_at DESC")),
                      userId ? QList<SQLiteBinding>{*userId} : QList<SQLiteBinding>{}, parseRecording);
}

void DatabaseManager::softDeleteRecording(const QString& id)
{
    // The same now is bound as deletion time and as the stamp; asEdit() still moves the stamp past
    // a later stored one.
    static const QString recordings = asEdit("UPDATE recordings SET deleted_at = ?, updated_at = ? WHERE id = ?;");
    static const QString slices = asEdit("UPDATE slices SET deleted_at = ?, updated_at = ? WHERE recording_id = ?;");
    const QString now = TimeText::now();
    execute(recordings, {now, now, id});
    // Every slice of the recording, already deleted or not, gets the new stamp and an edit, so
    // each is pushed again.
    execute(slices, {now, now, id});
}

// ---- slices ------------------------------------------------------------------------

bool DatabaseManager::insertSlice(const Slice& s)
{
    return execute(QString::fromUtf8(kInsertSlice),
                   {s.id, s.userId, s.recordingId, qint64(s.sliceIndex), s.filename, s.status, s.rawText,
                    s.duration, s.provider, s.error, s.deletedAt, s.updatedAt});
}

bool DatabaseManager::updateSlice(const Slice& s)
{
    static const QString sql = asEdit(kUpdateSlice);
    return execute(sql,
                   {s.status, s.rawText, s.duration, s.provider, s.error, s.deletedAt, s.updatedAt, s.id});
}

QList<Slice> DatabaseManager::fetchSlices(const QString& recordingId, bool includingDeleted) const
{
    // The recording id is compared exactly, unlike the LOWER(?) lookups by row id.
    QString sql = QStringLiteral("SELECT * FROM slices WHERE recording_id = ? ");
    if (!includingDeleted)
        sql += QStringLiteral("AND deleted_at IS NULL ");
    sql += QStringLiteral("ORDER BY slice_index;");
    return parsedRows(sql, {recordingId}, parseSlice);
}

QList<DatabaseManager::SliceState> DatabaseManager::fetchUnsettledSliceStates() const
{
    // Only the columns it needs, read straight from the statement. The
    // slices are gone through first and only those left are joined to their
    // recording.
    QList<SliceState> states;
    // CROSS JOIN keeps SQLite from reordering the join, so slices are the outer loop. Settled
    // means completed with text, and column 4 is 1 when raw_text is text; a slice whose recording
    // is deleted or missing is left out.
    const bool complete = forEachRow(
        QStringLiteral("SELECT s.id, s.recording_id, s.filename, s.status,\n"
                       "       typeof(s.raw_text) = 'text', r.device_id\n"
                       "FROM slices s\n"
                       "CROSS JOIN recordings r ON s.recording_id = r.id\n"
                       "WHERE s.deleted_at IS NULL\n"
                       "  AND NOT (s.status = 'completed' AND typeof(s.raw_text) = 'text')\n"
                       "  AND r.deleted_at IS NULL;"),
        {}, [&states](sqlite3_stmt* statement) {
            const auto status = sliceStatusFromText(columnText(statement, 3));
            // A row without a readable status or file name is left out, as
            // the other readers leave it out.
            if (!status || sqlite3_column_type(statement, 0) != SQLITE_TEXT
                || sqlite3_column_type(statement, 2) != SQLITE_TEXT)
                return;
            // Column 5 is the recording's device id, missing when NULL.
            states.append(SliceState{columnText(statement, 0), columnText(statement, 1),
                                     columnText(statement, 2), *status,
                                     sqlite3_column_int(statement, 4) != 0,
                                     sqlite3_column_type(statement, 5) == SQLITE_TEXT
                                         ? std::optional<QString>(columnText(statement, 5))
                                         : std::nullopt});
        });
    return complete ? states : QList<SliceState>();
}

QSet<QString> DatabaseManager::fetchSliceFilenames(const QList<RecordingStatus>& statuses) const
{
    QSet<QString> names;
    // An empty list needs no query and gives an empty set.
    if (statuses.isEmpty())
        return names;
    QList<SQLiteBinding> bindings;
    for (RecordingStatus status : statuses)
        bindings.append(status);
    // Only the recording's deletion is checked here, not the slice's own deleted_at.
    addFilenames(QStringLiteral("SELECT s.filename FROM recordings r\n"
                                "JOIN slices s ON s.recording_id = r.id\n"
                                "WHERE r.status IN (%1) AND r.deleted_at IS NULL;")
                     .arg(placeholders(statuses.size())),
                 bindings, names);
    return names;
}

QSet<QString> DatabaseManager::fetchNamedFilenames(const QStringList& filenames) const
{
    QSet<QString> named;
    // sqlite3_limit with -1 reads the connection's parameter limit without changing it; without a
    // connection it is 0, and one name goes per statement.
    const int limit = m_db ? sqlite3_limit(m_db, SQLITE_LIMIT_VARIABLE_NUMBER, -1) : 0;
    const qsizetype perStatement = std::max<qsizetype>(1, limit);
    // Example: a limit of 32766 and 40000 names give two statements, of 32766 and 7234 names; an
    // empty list runs none. The result holds those given names that a slice of a live recording
    // uses.
    for (qsizetype start = 0; start < filenames.size(); start += perStatement) {
        const QStringList part = filenames.mid(start, perStatement);
        QList<SQLiteBinding> bindings;
        for (const QString& name : part)
            bindings.append(name);
        addFilenames(QStringLiteral("SELECT s.filename FROM slices s\n"
                                    "JOIN recordings r ON s.recording_id = r.id\n"
                                    "WHERE r.deleted_at IS NULL AND s.filename IN (%1);")
                         .arg(placeholders(part.size())),
                     bindings, named);
    }
    return named;
}

void DatabaseManager::addFilenames(const QString& sql, const QList<SQLiteBinding>& bindings,
                                   QSet<QString>& names) const
{
    // A read that breaks off keeps the names found before it; only text values are taken.
    forEachRow(sql, bindings, [&names](sqlite3_stmt* statement) {
        if (sqlite3_column_type(statement, 0) == SQLITE_TEXT)
            names.insert(columnText(statement, 0));
    });
}

void DatabaseManager::updateSliceStatus(const QString& id, SliceStatus status)
{
    // Changes the status alone: no stamp, no edit count and no dirty mark, so the change is not
    // picked up as dirty by this write.
    execute(QStringLiteral("UPDATE slices SET status = ? WHERE id = ?;"), {status, id});
}

std::optional<Slice> DatabaseManager::fetchSlice(const QString& id) const
{
    return parsedFirstRow(QStringLiteral("SELECT * FROM slices WHERE id = LOWER(?);"), {id}, parseSlice);
}

// ---- glossary ------------------------------------------------------------------------

void DatabaseManager::insertGlossaryItem(const GlossaryItem& g)
{
    // Stamps are stored as given, without asEdit().
    execute(QStringLiteral("INSERT") + QString::fromUtf8(kGlossaryColumns),
            {g.id, g.userId, g.content, g.deletedAt, g.createdAt, g.updatedAt});
}

QList<GlossaryItem> DatabaseManager::fetchAllGlossaryItems(const std::optional<QString>& userId,
                                                           bool includingDeleted) const
{
    // Oldest entry first.
    return parsedRows(listingSql(QStringLiteral("glossary"), userId.has_value(),
                                 includingDeleted, QStringLiteral("created_at")),
                      userId ? QList<SQLiteBinding>{*userId} : QList<SQLiteBinding>{},
                      parseGlossaryItem);
}

std::optional<QString> DatabaseManager::fetchGlossaryPrompt(const std::optional<QString>& userId) const
{
    QStringList contents;
    // Deleted entries are left out. Example: "Qt" then "SQLite" give "Qt, SQLite"; no entry gives
    // none, and so does a failed read.
    for (const GlossaryItem& item : fetchAllGlossaryItems(userId, false))
        contents.append(item.content);
    if (contents.isEmpty())
        return std::nullopt;
    return contents.join(QStringLiteral(", "));
}

void DatabaseManager::updateGlossaryItem(const GlossaryItem& g)
{
    // The stamp is the second parameter, so the id becomes 3.
    static const QString sql = asEdit("UPDATE glossary SET content = ?, updated_at = ? WHERE id = ?;");
    execute(sql, {g.content, g.updatedAt, g.id});
}

void DatabaseManager::softDeleteGlossaryItem(const QString& id)
{
    // now is both deletion time and stamp, subject to asEdit()'s move past a later stored stamp.
    static const QString sql = asEdit("UPDATE glossary SET deleted_at = ?, updated_at = ? WHERE id = ?;");
    const QString now = TimeText::now();
    execute(sql, {now, now, id});
}

std::optional<GlossaryItem> DatabaseManager::fetchGlossaryItem(const QString& id) const
{
    // Deleted entries are returned too, unlike fetchRecording().
    return parsedFirstRow(QStringLiteral("SELECT * FROM glossary WHERE id = LOWER(?);"),
                            {id}, parseGlossaryItem);
}

void DatabaseManager::upsertGlossaryItem(const GlossaryItem& g)
{
    // The replaced row's edit count goes on from the one it replaces.
    execute(QStringLiteral("INSERT OR REPLACE INTO glossary (id, user_id, content, deleted_at, created_at, "
                           "updated_at, edit_count)\n"
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                           "COALESCE((SELECT edit_count + 1 FROM glossary WHERE id = ?1), 0));"),
            {g.id, g.userId, g.content, g.deletedAt, g.createdAt, g.updatedAt});
}

// ---- sync bookkeeping ------------------------------------------------------------------

QList<DatabaseManager::DirtyRow<Recording>> DatabaseManager::fetchDirtyRecordings(const QString& userId) const
{
    // Never marked, or changed after its mark; deleted rows are included so that deletions get
    // pushed too.
    return parsedRows(QStringLiteral("SELECT * FROM recordings\n"
                                     "WHERE user_id = ?\n"
                                     "  AND (last_synced_at IS NULL OR updated_at > last_synced_at);"),
                      {userId}, parseDirtyRow<Recording, parseRecording>);
}

QList<DatabaseManager::DirtyRow<Slice>> DatabaseManager::fetchDirtySlices(const QString& userId) const
{
    // Ownership comes from the slice's recording, not from the slice's own user_id.
    return parsedRows(
        QStringLiteral("SELECT s.* FROM slices s\n"
                       "JOIN recordings r ON s.recording_id = r.id\n"
                       "WHERE r.user_id = ?\n"
                       "  AND (s.last_synced_at IS NULL OR s.updated_at > s.last_synced_at);"),
        {userId}, parseDirtyRow<Slice, parseSlice>);
}

QList<DatabaseManager::DirtyRow<GlossaryItem>> DatabaseManager::fetchDirtyGlossaryItems(
    const QString& userId) const
{
    return parsedRows(
        QStringLiteral("SELECT * FROM glossary\n"
                       "WHERE user_id = ?\n"
                       "  AND (last_synced_at IS NULL OR updated_at > last_synced_at);"),
        {userId}, parseDirtyRow<GlossaryItem, parseGlossaryItem>);
}

void DatabaseManager::markRecordingsSynced(const QList<SyncedRow>& rows)
{
    markSynced(QStringLiteral("recordings"), rows);
}

void DatabaseManager::markSlicesSynced(const QList<SyncedRow>& rows)
{
    markSynced(QStringLiteral("slices"), rows);
}

void DatabaseManager::markGlossaryItemsSynced(const QList<SyncedRow>& rows)
{
    markSynced(QStringLiteral("glossary"), rows);
}

void DatabaseManager::markSynced(const QString& table, const QList<SyncedRow>& rows)
{
    if (rows.isEmpty())
        return;
    const QString now = TimeText::now();
    // Each row takes two parameters besides the shared now; a list beyond the
    // connection's parameter limit is marked in several statements.
    const int limit = m_db ? sqlite3_limit(m_db, SQLITE_LIMIT_VARIABLE_NUMBER, -1) : 0;
    // Example: a limit of 32766 gives 16382 rows per statement, 1 + 2 × 16382 = 32765 parameters;
    // a limit of 0 gives (−1)/2 = 0, raised to 1.
    const qsizetype perStatement = std::max<qsizetype>(1, (limit - 1) / 2);
    for (qsizetype start = 0; start < rows.size(); start += perStatement) {
        const QList<SyncedRow> part = rows.mid(start, perStatement);
        // now is the first parameter, followed by id and edit count per row, in the order of the
        // VALUES list.
        QList<SQLiteBinding> bindings{now};
        for (const SyncedRow& row : part) {
            bindings.append(row.id);
            bindings.append(row.edits);
        }
        // The mark is never earlier than the row's stamp, so a row stamped
        // ahead of this clock (by another device) is clean once marked.
        execute(QStringLiteral("UPDATE %1 SET last_synced_at = MAX(?, COALESCE(%1.updated_at, ''))\n"
                               "FROM (VALUES %2) AS pushed\n"
                               "WHERE %1.id = pushed.column1\n"
                               "  AND (pushed.column2 IS NULL OR %1.edit_count = pushed.column2);")
                    .arg(table, placeholders(part.size(), QStringLiteral("(?, ?)"))),
                bindings);
    }
}

bool DatabaseManager::isDirty(SyncedTable table, const QString& id) const
{
    // The enum's value picks the name from this list, so its order must stay recordings, slices,
    // glossary.
    static constexpr const char* names[] = {"recordings", "slices", "glossary"};
    // No row, or a failed read, reads as not dirty.
    return parsedFirstRow<bool>(
               QStringLiteral("SELECT 1 AS dirty FROM %1\n"
                              "WHERE id = LOWER(?)\n"
                              "  AND (last_synced_at IS NULL OR updated_at > last_synced_at);")
                   .arg(QLatin1String(names[static_cast<int>(table)])),
               {id}, [](const Row&) { return std::optional(true); })
        .value_or(false);
}

// ---- transactions ------------------------------------------------------------------------

bool DatabaseManager::writeInTransaction(const std::function<void()>& writes)
{
    // IMMEDIATE takes the write lock at once. If it cannot begin, the writes still run, each
    // committed on its own, and false is returned.
    if (!execute(QStringLiteral("BEGIN IMMEDIATE;"))) {
        writes();
        return false;
    }
    writes();
    // The result tells only whether the transaction began and committed; a failing write inside it
    // neither stops the others nor causes a rollback.
    if (execute(QStringLiteral("COMMIT;")))
        return true;
    execute(QStringLiteral("ROLLBACK;"));
    return false;
}

// ---- clearing and statistics -----------------------------------------------------------

void DatabaseManager::deleteUserData(const QString& userId)
{
    // Rows of "local" are never removed here.
    if (userId == kLocalUser)
        return;
    // Rows are deleted outright, with no stamp or mark to push, slices before their recordings.
    execute(QStringLiteral("DELETE FROM slices WHERE user_id = ?;"), {userId});
    execute(QStringLiteral("DELETE FROM recordings WHERE user_id = ?;"), {userId});
    execute(QStringLiteral("DELETE FROM glossary WHERE user_id = ?;"), {userId});
}

void DatabaseManager::softDeleteAllRecordings(const QString& userId)
{
    // Only rows not deleted yet, so earlier deletion times are kept; slices are matched by their
    // own user_id here.
    static const QString slices =
        asEdit("UPDATE slices SET deleted_at = ?, updated_at = ? WHERE user_id = ? AND deleted_at IS NULL;");
    static const QString recordings =
        asEdit("UPDATE recordings SET deleted_at = ?, updated_at = ? WHERE user_id = ? AND deleted_at IS NULL;");
    const QString now = TimeText::now();
    execute(slices, {now, now, userId});
    execute(recordings, {now, now, userId});
}

DatabaseManager::UserStats DatabaseManager::fetchUserStats(const QString& userId) const
{
    UserStats stats;
    // COUNT always yields one row; a failed read leaves the recording figures as they were.
    const auto recordings = parsedFirstRow<UserStats>(
        QStringLiteral("SELECT COUNT(*) as cnt, COALESCE(SUM(duration),0) as dur FROM recordings "
                       "WHERE user_id = ? AND deleted_at IS NULL;"),
        {userId}, [](const Row& row) {
            UserStats part;
            part.recordingCount = row.integer("cnt").value_or(0);
            // The sum is the integer 0 when no recording has a duration.
            part.totalDuration = row.real("dur").value_or(0);
            return std::optional(part);
        });
    if (recordings) {
        stats.recordingCount = recordings->recordingCount;
        stats.totalDuration = recordings->totalDuration;
    }
    // One row per status.
    const auto sliceCounts = parsedRows<UserStats>(
        QStringLiteral("SELECT status, COUNT(*) as cnt FROM slices WHERE user_id = ? AND "
                       "deleted_at IS NULL GROUP BY status;"),
        {userId}, [](const Row& row) {
            // Each status row fills the total and at most one of completed and failed. Example:
            // completed 3, failed 1 and another status 2 add up to total 6, completed 3, failed 1.
            UserStats part;
            part.totalSlices = row.integer("cnt").value_or(0);
            const auto status = row.text("status");
            if (status == toText(SliceStatus::completed))
                part.completedSlices = part.totalSlices;
            else if (status == toText(SliceStatus::failed))
                part.failedSlices = part.totalSlices;
            return std::optional(part);
        });
    for (const UserStats& part : sliceCounts) {
        stats.totalSlices += part.totalSlices;
        stats.completedSlices += part.completedSlices;
        stats.failedSlices += part.failedSlices;
    }
    // A failed read counts as no entries.
    stats.glossaryCount = parsedFirstRow<qint64>(
        QStringLiteral(
            "SELECT COUNT(*) as cnt FROM glossary WHERE user_id = ? AND deleted_at IS NULL;"),
        {userId}, [](const Row& row) { return std::optional(row.integer("cnt").value_or(0)); })
        .value_or(0);
    return stats;
}
