/*
 * Copies a SQLite database into dated files, finds those copies again and thins them out. No index
 * is kept: a copy's database, time and reason are read back from its file name, so writing and
 * parsing names must stay in step. A live database goes through the engine's backup interface and
 * an integrity check; finished copies, journals and damaged databases are copied byte for byte.
 * Either way the data goes to a temporary file in the target folder, is synced and then renamed
 * into place. The daily entry point turns exceptions into warnings, while the copying functions
 * throw.
 */
#include "lindora/db/backup.h"

#include "lindora/base/clock.h"
#include "lindora/base/errors.h"
#include "lindora/base/paths.h"
#include "lindora/db/stores.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sqlite3.h>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// Serves twice: as the engine's own busy timeout and as the limit for the summed sleeps in
// backup_to_file.
constexpr int BUSY_TIMEOUT_MS = 5000;
// Pruning keeps the union of the three rules, so one copy may count as daily, weekly and monthly
// at once.
constexpr int KEEP_DAILY = 7;
constexpr int KEEP_WEEKLY = 4;
constexpr int KEEP_MONTHLY = 12;
// Goes into file names, so it is spelled with plain a-z letters, as backup_name_pattern demands.
const QString REASON_DAMAGED = u"beschaedigt"_s;
const QString SETTING_SECOND_FOLDER = u"backup_second_folder"_s;
// Holds the ISO date of the last warning about the second folder, which limits that warning to one
// a day.
const QString SETTING_SECOND_NOTICE = u"backup_second_folder_notice"_s;
// The run's outcome journal beside the database (see OutcomeJournal): a copy of the database
// without it could send a mail again that the journal alone records.
const QStringList COMPANION_SUFFIXES = {u".sent"_s};

// "<name>-YYYY-MM-DD-HHMMSS-<reason>[-n].sqlite"
const QRegularExpression& backup_name_pattern() {
    // The name "post-2024-03-05-081500-taeglich-2.sqlite" yields "post", "2024-03-05", "081500"
    // and "taeglich"; the trailing counter is dropped. A reason with capitals, digits or umlauts
    // would not match, and its copy would be neither listed nor pruned.
    static const QRegularExpression pattern(
        u"\\A(.+)-(\\d{4}-\\d{2}-\\d{2})-(\\d{6})-([a-z-]+?)(?:-\\d+)?\\.sqlite\\z"_s);
    return pattern;
}

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// The file's bytes on the disk before it is renamed into place.
bool sync_descriptor(int handle) {
#ifdef _WIN32
    return ::_commit(handle) == 0;
#else
    return ::fsync(handle) == 0;
#endif
}

bool sync_file(const QString& path) {
    QFile file(path);
    // Windows writes a file's buffers through only for a handle that may write.
    if (!file.open(QIODevice::ReadWrite))
        return false;
    return sync_descriptor(file.handle());
}

// A rename survives a power loss only once the folder's entry is on the disk too.
void sync_folder(const QString& folder) {
#ifdef _WIN32
    Q_UNUSED(folder);
#else
    // Best effort: a folder that cannot be opened is passed over, since the rename itself has
    // already succeeded by then.
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#endif
}

// Replaces target at once: a reader sees the old file or the complete new one.
void replace_file(const QString& from, const QString& to) {
    std::error_code error;
    // Both paths must lie on one file system, which temporary_name ensures by staying in the
    // target's folder. Going through UTF-16 keeps names with umlauts intact on Windows.
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()),
                            std::filesystem::path(to.toStdU16String()), error);
    if (error)
        throw Error(u"Die Datei %1 kann nicht nach %2 umbenannt werden: %3"_s.arg(
            native(from), native(to), QString::fromLocal8Bit(error.message())));
}

// The database's own mode for its copies, never wider than the user's own read and write.
void copy_mode(const QString& from, const QString& to) {
    QFileDevice::Permissions mode = QFile::permissions(from);
    // A database with mode 0644 gives a copy with 0600, one with 0440 gives 0400. If no owner bit
    // is left, the next step falls back to read and write for the owner.
    mode &= QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
            QFileDevice::WriteUser;
    if (mode == QFileDevice::Permissions())
        mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile::setPermissions(to, mode);
}

// For "/d/a.sqlite" this gives "/d/.a.sqlite.tmp". The ending keeps an unfinished copy out of
// list_backups, which looks for "*.sqlite".
QString temporary_name(const QString& target) {
    const QFileInfo info(target);
    return info.absolutePath() + u"/."_s + info.fileName() + u".tmp"_s;
}

// A fresh temporary file of this user alone; a stale one (an ended process's) goes first.
// The exclusive creation never follows a link someone put in its place.
void create_temporary(const QString& temp) {
    QFile::remove(temp);
    // A rollback journal left from an interrupted copy has to go as well: the engine could take it
    // for the new file's own and roll old pages into it.
    QFile::remove(temp + u"-journal"_s);
#ifndef _WIN32
    // The file is left empty and closed; the engine accepts an empty file as a new database, and
    // copy_plain_file reopens it. Elsewhere, on Windows, those later opens create it.
    const int fd = ::open(QFile::encodeName(temp).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw Error(u"Die Datei %1 kann nicht angelegt werden: %2"_s.arg(
            native(temp), QString::fromLocal8Bit(std::strerror(errno))));
    ::close(fd);
#endif
}

QString integrity_findings(SQLite::Database& db) {
    // The engine answers with a single row "ok" for a sound file, otherwise with up to five
    // findings. An empty result therefore means no findings, and callers test for just that.
    SQLite::Statement check(db, "PRAGMA integrity_check(5)");
    QStringList findings;
    while (check.executeStep())
        findings.append(QString::fromUtf8(check.getColumn(0).getText()));
    if (findings == QStringList{u"ok"_s})
        return {};
    return findings.join(u"; "_s);
}

// Copies a plain file (a finished copy or a companion, nothing the engine has open) under a
// temporary name, then renames it into place.
void copy_plain_file(const QString& from, const QString& to) {
    const QString temp = temporary_name(to);
    create_temporary(temp);
    QFile source(from);
    QFile target(temp);
    // Closes before removing because Windows does not delete an open file. It ends in a throw, so
    // the code after a call to it is not reached.
    const auto fail = [&](const QString& reason) {
        target.close();
        QFile::remove(temp);
        throw Error(u"Die Datei %1 kann nicht nach %2 kopiert werden: %3"_s.arg(
            native(from), native(to), reason));
    };
    if (!source.open(QIODevice::ReadOnly))
        fail(source.errorString());
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(target.errorString());
    QByteArray chunk;
    while (!(chunk = source.read(1 << 20)).isEmpty()) {
        if (target.write(chunk) != chunk.size())
            fail(target.errorString());
    }
    // Qt's buffer must be handed to the system first; syncing the descriptor alone would miss
    // bytes still held in the QFile.
    if (!target.flush())
        fail(target.errorString());
    if (!sync_descriptor(target.handle()))
        fail(QString::fromLocal8Bit(std::strerror(errno)));
    target.close();
    // Set while the file still has its temporary name, so the target does not appear with other
    // permissions first.
    copy_mode(from, temp);
    try {
        replace_file(temp, to);
    } catch (...) {
        QFile::remove(temp);
        throw;
    }
}

QStringList companions_of(const QString& db_path) {
    QStringList paths;
    // Resolves links, so the journal is looked for beside the real database. The canonical path is
    // empty for a missing file, hence the fallback. The result has the order of
    // COMPANION_SUFFIXES, and backup_to_file pairs the two by index.
    const QString canonical = QFileInfo(db_path).canonicalFilePath();
    for (const QString& suffix : COMPANION_SUFFIXES)
        paths.append((canonical.isEmpty() ? db_path : canonical) + suffix);
    return paths;
}

void make_private_folder(const QString& folder) {
    if (!QDir().mkpath(folder))
        throw Error(u"Der Ordner %1 kann nicht angelegt werden."_s.arg(native(folder)));
    // Runs for a folder that already existed too, because mkpath also succeeds then.
    mend_private_folder(folder);
}

QString unique_backup_path(const QString& folder, const QString& base, const QString& reason) {
    // The time is read once, so each candidate shares it: if
    // "post-2024-03-05-081500-import.sqlite" exists, the next tried ends in "-import-2.sqlite",
    // then "-import-3.sqlite".
    const QString stem = u"%1/%2-%3-%4"_s.arg(
        folder, base, current_local_time().toString(u"yyyy-MM-dd-HHmmss"_s), reason);
    QString path = stem + u".sqlite"_s;
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = stem + u"-%1.sqlite"_s.arg(n);
    return path;
}

} // namespace

QString backup_folder(const QString& db_path) {
    return QFileInfo(db_path).absolutePath() + u"/Sicherungen"_s;
}

QList<BackupInfo> list_backups(const QString& folder, const QString& db_path) {
    // Just the base name of db_path matters, so the file need not exist. An empty db_path lists
    // the copies of every database in the folder.
    const QString base = db_path.isEmpty() ? QString() : QFileInfo(db_path).completeBaseName();
    QList<BackupInfo> backups;
    const QDir dir(folder);
    for (const QFileInfo& file :
         dir.entryInfoList({u"*.sqlite"_s}, QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        const auto match = backup_name_pattern().match(file.fileName());
        if (!match.hasMatch() || (!base.isEmpty() && match.captured(1) != base))
            continue;
        const QDateTime made(QDate::fromString(match.captured(2), Qt::ISODate),
                             QTime::fromString(match.captured(3), u"HHmmss"_s));
        // The pattern checks digits, not the calendar: "2024-02-30" matches but is no date, and
        // such a file is ignored and so never pruned.
        if (!made.isValid())
            continue;
        backups.append({file.absoluteFilePath(), made, file.size(), match.captured(4)});
    }
    // Newest first is a promise to the callers: newest_good_backup takes the first match, and
    // prune_backups relies on equal days, weeks and months being adjacent. The path settles equal
    // times, so the order does not depend on the folder listing.
    std::stable_sort(backups.begin(), backups.end(), [](const BackupInfo& a, const BackupInfo& b) {
        return a.made != b.made ? a.made > b.made : a.path > b.path;
    });
    return backups;
}

BackupInfo newest_good_backup(const QString& folder) {
    for (const BackupInfo& backup : list_backups(folder))
        if (!backup.damaged())
            return backup;
    // An entry with an empty path stands for "none found"; callers have to test the path.
    return {};
}

// The target's folder must exist. The target itself appears last, after the copy has passed its
// check and been synced, so a failure leaves any older file of that name as it was. A journal
// copied beforehand stays behind on failure; make_backup clears it away.
void backup_to_file(const QString& db_path, const QString& target, bool companions) {
    if (!QFileInfo(db_path).isFile())
        throw Error(u"Die Datenbank %1 ist nicht vorhanden."_s.arg(native(db_path)));
    if (companions) {
        // First: a listed copy always has its journal beside it.
        const QStringList paths = companions_of(db_path);
        for (qsizetype i = 0; i < paths.size(); ++i)
            if (QFileInfo::exists(paths[i]))
                copy_plain_file(paths[i], target + COMPANION_SUFFIXES[i]);
    }
    const QString temp = temporary_name(target);
    const auto failed = [&](const QString& reason) {
        return Error(u"Die Sicherung nach %1 ist fehlgeschlagen: %2"_s.arg(native(target), reason));
    };
    create_temporary(temp);
    try {
        {
            // The inner block closes both connections before the file is synced and renamed. When
            // something throws, they are likewise closed before the handlers remove the temporary
            // files.
            SQLite::Database source(db_path.toStdString(), SQLite::OPEN_READONLY, BUSY_TIMEOUT_MS);
            SQLite::Database copy(temp.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            sqlite3_backup* backup =
                sqlite3_backup_init(copy.getHandle(), "main", source.getHandle(), "main");
            if (backup == nullptr)
                throw failed(QString::fromUtf8(sqlite3_errmsg(copy.getHandle())));
            // All pages in one step under one read transaction: a consistent state of the
            // file, also while a run of another connection commits (the write-ahead log lets
            // it go on). A lock held elsewhere is waited for, up to the busy timeout.
            int code = SQLITE_OK;
            // With a lock that does not clear, this makes 101 attempts with 100 sleeps of 50 ms
            // between them. Time the engine spends waiting inside a step is not counted.
            for (int waited = 0;; waited += 50) {
                code = sqlite3_backup_step(backup, -1);
                if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || waited >= BUSY_TIMEOUT_MS)
                    break;
                QThread::msleep(50);
            }
            // Must run on each path once the handle exists, so nothing between init and here may
            // throw. The step's code is the one judged below, since finish does not report a mere
            // busy or locked state.
            sqlite3_backup_finish(backup);
            if (code != SQLITE_DONE) {
                QString reason = QString::fromUtf8(sqlite3_errstr(code));
                // The low byte is the primary result code; extended codes carry details in the
                // higher bits.
                if ((code & 0xff) == SQLITE_FULL)
                    reason = u"Auf dem Laufwerk ist kein Platz mehr frei (%1)"_s.arg(reason);
                throw failed(reason);
            }
            // A copy is one self-contained file; the write-ahead mode would open it with
            // files beside it.
            copy.exec("PRAGMA journal_mode = DELETE");
            // Checks the copy, not the source, so page damage that came along is found before the
            // copy gets its listed name.
            const QString findings = integrity_findings(copy);
            if (!findings.isEmpty())
                throw failed(u"Die Prüfung der Kopie meldet Fehler (%1). Die Datenbank selbst "
                             u"ist vermutlich beschädigt."_s.arg(findings));
        }
        // The content has to be on the disk before the rename; otherwise a power loss could leave
        // the final name on an incomplete file.
        if (!sync_file(temp))
            throw failed(u"Die Kopie kann nicht auf das Laufwerk geschrieben werden."_s);
        copy_mode(db_path, temp);
        replace_file(temp, target);
        sync_folder(QFileInfo(target).absolutePath());
    } catch (const SQLite::Exception& error) {
        QFile::remove(temp);
        QFile::remove(temp + u"-journal"_s);
        const int code = error.getErrorCode() & 0xff;
        throw failed(code == SQLITE_FULL ? u"Auf dem Laufwerk ist kein Platz mehr frei (%1)"_s.arg(
                                               QString::fromUtf8(error.what()))
                                         : QString::fromUtf8(error.what()));
    } catch (...) {
        QFile::remove(temp);
        QFile::remove(temp + u"-journal"_s);
        throw;
    }
}

QString make_backup(const QString& db_path, const QString& reason, const QString& folder) {
    const QString target_folder = folder.isEmpty() ? backup_folder(db_path) : folder;
    make_private_folder(target_folder);
    const QString path =
        unique_backup_path(target_folder, QFileInfo(db_path).completeBaseName(), reason);
    try {
        backup_to_file(db_path, path, true);
    } catch (...) {
        // The journal's copy may already be in place when copying the database fails; without its
        // database it would be left over, as pruning goes by the database copies.
        for (const QString& suffix : COMPANION_SUFFIXES)
            QFile::remove(path + suffix);
        throw;
    }
    // Comes after success, so a failed copy costs none of the older ones.
    prune_backups(target_folder, db_path);
    return path;
}

// Copies bytes because backup_to_file rejects a database whose check reports findings. Nothing is
// pruned here.
QString keep_damaged_database(const QString& db_path) {
    const QString folder = backup_folder(db_path);
    make_private_folder(folder);
    const QString path =
        unique_backup_path(folder, QFileInfo(db_path).completeBaseName(), REASON_DAMAGED);
    // Beside the copy under the engine's own name, so that opening the copy reads it too.
    if (QFileInfo(db_path + u"-wal"_s).size() > 0)
        copy_plain_file(db_path + u"-wal"_s, path + u"-wal"_s);
    copy_plain_file(db_path, path);
    sync_folder(folder);
    return path;
}

void copy_backup_to(const BackupInfo& backup, const QString& folder) {
    const QFileInfo info(folder);
    // The folder is not created: an unplugged drive should be reported, not replaced by a new
    // folder at its path.
    if (folder.isEmpty() || !info.isDir())
        throw Error(u"Der Ordner %1 ist nicht erreichbar."_s.arg(native(folder)));
    if (!info.isWritable())
        throw Error(u"In den Ordner %1 kann nicht geschrieben werden."_s.arg(native(folder)));
    const QString target = folder + u'/' + QFileInfo(backup.path).fileName();
    // Journals go first here too, so the copy does not show up under its listed name before its
    // journal.
    for (const QString& suffix : COMPANION_SUFFIXES)
        if (QFileInfo::exists(backup.path + suffix))
            copy_plain_file(backup.path + suffix, target + suffix);
    copy_plain_file(backup.path, target);
    sync_folder(folder);
    const auto match = backup_name_pattern().match(QFileInfo(backup.path).fileName());
    // Pruning needs a name to filter by, not a real file: "post" becomes "post.sqlite", which
    // list_backups reduces to "post" again. Other databases' copies in a shared folder stay
    // untouched.
    prune_backups(folder, match.hasMatch() ? match.captured(1) + u".sqlite"_s : QString());
}

QStringList prune_backups(const QString& folder, const QString& db_path) {
    const QList<BackupInfo> backups = list_backups(folder, db_path);
    QSet<QString> keep;
    // Keeps the newest copy of each bucket until count buckets are filled. Because the list is
    // sorted, comparing with the previous key is enough. Buckets without copies use up no place,
    // so four weekly copies may span more than four weeks.
    const auto keep_newest = [&](int count, const std::function<qint64(const QDate&)>& bucket) {
        qint64 last = -1;
        int kept = 0;
        for (const BackupInfo& backup : backups) {
            if (kept >= count)
                break;
            const qint64 key = bucket(backup.made.date());
            if (key != last) {
                keep.insert(backup.path);
                last = key;
                ++kept;
            }
        }
    };
    // Daily: every kind of copy of the day (the one before an import beside the day's first).
    QSet<QString> days;
    for (const BackupInfo& backup : backups) {
        const QDate day = backup.made.date();
        // One entry per day and reason, such as "2024-03-05/import"; the first ten characters give
        // the day back below.
        const QString key = day.toString(Qt::ISODate) + u'/' + backup.reason;
        if (days.contains(key))
            continue;
        QSet<QDate> newer_days;
        for (const QString& seen : std::as_const(days))
            newer_days.insert(QDate::fromString(seen.left(10), Qt::ISODate));
        newer_days.insert(day);
        // The limit counts days, not copies: seven days with two reasons each keep 14 copies. The
        // eighth day ends the loop, as everything after it is at least as old.
        if (newer_days.size() > KEEP_DAILY)
            break;
        days.insert(key);
        keep.insert(backup.path);
    }
    keep_newest(KEEP_WEEKLY, [](const QDate& day) {
        int year = 0;
        // The week's own year is used, not the date's: 2024-12-30 lies in week 1 of 2025 and gives
        // 202501, the same bucket as 2025-01-02.
        const int week = day.weekNumber(&year);
        return qint64(year) * 100 + week;
    });
    keep_newest(KEEP_MONTHLY,
                [](const QDate& day) { return qint64(day.year()) * 100 + day.month(); });
    QStringList removed;
    for (const BackupInfo& backup : backups) {
        if (keep.contains(backup.path))
            continue;
        // The side files go only after the copy itself is gone; a copy that cannot be removed
        // keeps its journal and is not reported as removed.
        if (QFile::remove(backup.path)) {
            for (const QString& suffix : COMPANION_SUFFIXES)
                QFile::remove(backup.path + suffix);
            // Belongs to copies made by keep_damaged_database, which may have a log beside them.
            QFile::remove(backup.path + u"-wal"_s);
            removed.append(backup.path);
        }
    }
    return removed;
}

// Failures come back as warnings so that the run can go on. The connection serves the settings;
// the copy opens the database by its path.
QStringList daily_backup(SQLite::Database& conn, const QString& db_path) {
    QStringList warnings;
    const QDate today = current_date();
    const QString folder = backup_folder(db_path);
    const auto of_today = [&](const QString& where) {
        // A copy made today for another reason also counts, unless it is marked damaged.
        for (const BackupInfo& backup : list_backups(where, db_path))
            if (backup.made.date() == today && !backup.damaged())
                return backup;
        return BackupInfo();
    };
    BackupInfo made = of_today(folder);
    if (made.path.isEmpty()) {
        try {
            make_backup(db_path, u"taeglich"_s, folder);
            // Looks the new copy up again to get its full entry. If midnight passed meanwhile, it
            // bears the next day's date and is not found, which the empty path check below covers.
            made = of_today(folder);
        } catch (const std::exception& error) {
            warnings.append(u"Die tägliche Sicherung der Datenbank ist fehlgeschlagen; der Lauf "
                            u"geht trotzdem weiter. %1"_s.arg(error_message(error)));
            return warnings;
        }
    }
    try {
        SettingsRepository settings(conn);
        const QString second = settings.get(SETTING_SECOND_FOLDER).trimmed();
        // Also reached when today's copy already existed, so a drive plugged in later in the day
        // still gets it on the next call.
        if (second.isEmpty() || made.path.isEmpty() || !of_today(second).path.isEmpty())
            return warnings;
        try {
            copy_backup_to(made, second);
        } catch (const std::exception& error) {
            // Told once a day: a USB stick that is not plugged in is no fault of the run.
            if (settings.get(SETTING_SECOND_NOTICE) != today.toString(Qt::ISODate)) {
                settings.set(SETTING_SECOND_NOTICE, today.toString(Qt::ISODate));
                warnings.append(
                    u"Der zweite Sicherungsordner ist nicht erreichbar: %1 Die "
                    u"Sicherung liegt nur in %2."_s.arg(error_message(error), native(folder)));
            }
        }
    } catch (const std::exception& error) {
        // Catches failures of the settings themselves, which must not stop the run either.
        warnings.append(error_message(error));
    }
    return warnings;
}

// Empty means no findings; a missing or unreadable file gives the engine's error text instead,
// since opening read-only creates nothing.
QString check_database_file(const QString& path) {
    try {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY, BUSY_TIMEOUT_MS);
        return integrity_findings(db);
    } catch (const SQLite::Exception& error) {
        return QString::fromUtf8(error.what());
    }
}

int database_file_version(const QString& path) {
    try {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY, BUSY_TIMEOUT_MS);
        // A database whose version was never set gives 0, which keeps it apart from the -1 for a
        // file that cannot be read.
        return db.execAndGet("PRAGMA user_version").getInt();
    } catch (const SQLite::Exception&) {
        return -1;
    }
}

} // namespace lindora
