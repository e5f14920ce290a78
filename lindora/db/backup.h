#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <SQLiteCpp/Database.h>

namespace lindora {

// One copy of the database in a backup folder.
struct BackupInfo {
    QString path;
    QDateTime made;
    qint64 size = 0;
    // What made it: "taeglich", "manuell", "vor-upgrade", "vor-import", "vor-wiederherstellung",
    // or "beschaedigt" for a damaged database kept as it was (never offered for a restore).
    QString reason;
    bool damaged() const { return reason == u"beschaedigt"; }
};

// The backup folder "Sicherungen" beside the database file.
QString backup_folder(const QString& db_path);

// The copies in folder, newest first; with db_path, only those of that database (by its file
// name). Files cut short by an ended process carry a temporary name and are not listed.
QList<BackupInfo> list_backups(const QString& folder, const QString& db_path = QString());
// The newest copy that was not kept as damaged; empty path when there is none.
BackupInfo newest_good_backup(const QString& folder);

// Copies the database at db_path with the engine's online backup (consistent while other
// connections write) to target, checks the copy (PRAGMA integrity_check) and gives it the
// database file's mode, never wider than 0600. Written under a temporary name that is renamed
// only when the copy is complete and checked, so that an end at any moment leaves no copy that
// a restore would take. Throws Error with a German message (the engine's text after it).
// With companions, the files that belong to the database (the outcome journal) are copied
// first, beside target under its name with their suffix.
void backup_to_file(const QString& db_path, const QString& target, bool companions = false);

// A checked copy of the database, with the files beside it that belong to it (the outcome
// journal "<database>.sent"), into folder (default backup_folder(db_path)), named with the
// time and reason; then the folder is thinned out (prune_backups). Returns the copy's path.
QString make_backup(const QString& db_path, const QString& reason,
                    const QString& folder = QString());

// Keeps a database that the engine cannot read as it is: a plain copy of the file (and of its
// write-ahead log) into backup_folder(db_path), with the reason "beschaedigt". Returns the
// copy's path; throws Error when it cannot be written.
QString keep_damaged_database(const QString& db_path);

// Copies a finished backup (with its companions) into another folder, as make_backup writes;
// used for the second folder ("Zusätzlich sichern nach …"). Throws Error when the folder is
// missing or not writable.
void copy_backup_to(const BackupInfo& backup, const QString& folder);

// Keeps the newest copy of each of the 7 newest days, of the 4 newest weeks and of the 12
// newest months that have copies (of the database db_path, or of all when empty); removes the
// others. Returns the removed paths.
QStringList prune_backups(const QString& folder, const QString& db_path = QString());

// Before the day's first run: a copy when the folder holds none of today yet, then the same
// copy into the second folder of the setting backup_second_folder. Never throws: returns the
// German warnings for the user (a failed copy each time; an unreachable second folder once a
// day, marked in backup_second_folder_notice).
QStringList daily_backup(SQLite::Database& conn, const QString& db_path);

// The engine's verdict on the file: empty when PRAGMA integrity_check says "ok", else its
// first findings or the engine's error. Opens the file read-only.
QString check_database_file(const QString& path);

// The schema version recorded in the file (PRAGMA user_version); -1 when it cannot be read.
int database_file_version(const QString& path);

} // namespace lindora
