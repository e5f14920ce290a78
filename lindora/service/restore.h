#pragma once

#include <QString>

namespace lindora {

struct RestoreResult {
    // The copy of the database that the restore replaced; empty when there was none.
    QString replaced_backup;
    // Send-log entries of the replaced database that the restored copy lacked.
    int carried_log_rows = 0;
    // The replaced database's send log could not be read to its end (it was damaged).
    bool log_incomplete = false;
};

// The German sentence naming what a restore of source would replace at db_path, for the
// question before it. Throws Error when source is no usable copy (see restore_backup).
QString describe_restore(const QString& db_path, const QString& source);

// Puts the copy source in place of the database at db_path so that no mail goes out twice:
// under the run lock (refused at once, with an Error, while another run holds it); the
// copy is checked, refused when a newer program version wrote it, upgraded when an older one
// did; the database being replaced is first kept as a backup (kept as damaged when it cannot
// be read); the outcome journal is applied, and every send-log entry of the replaced database
// that the copy lacks is carried into it. Members, settings and templates come from the copy.
// Works while other connections (the window's) are open: they see the restored data.
RestoreResult restore_backup(const QString& db_path, const QString& source);

// The German sentence for the user after a restore.
QString restore_summary(const RestoreResult& result, const QString& source);

} // namespace lindora
