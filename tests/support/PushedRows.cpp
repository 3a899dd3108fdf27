/*
 * Marks every dirty glossary item, recording and slice of a user as synced, exactly as read.
 */
#include "support/PushedRows.h"

void markAllSynced(DatabaseManager& db, const QString& userId)
{
    db.markGlossaryItemsSynced(pushedRows(db.fetchDirtyGlossaryItems(userId)));
    db.markRecordingsSynced(pushedRows(db.fetchDirtyRecordings(userId)));
    db.markSlicesSynced(pushedRows(db.fetchDirtySlices(userId)));
}
