#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "store/DatabaseManager.h"

// What a push that read dirty rows marks with: the rows as it read them,
// or only those with the given ids.
template <typename Record>
QList<DatabaseManager::SyncedRow> pushedRows(const QList<DatabaseManager::DirtyRow<Record>>& rows,
                                             const QStringList& only = {})
{
    QList<DatabaseManager::SyncedRow> pushed;
    for (const DatabaseManager::DirtyRow<Record>& row : rows) {
        if (only.isEmpty() || only.contains(row.read.id))
            pushed.append(row.read);
    }
    return pushed;
}

// Marks every dirty row of `userId`, as a push that has just sent them all.
void markAllSynced(DatabaseManager& db, const QString& userId);
