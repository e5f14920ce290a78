/*
 * Replaces the program's database with a backup while keeping the send log entries that the backup
 * lacks, so that mails already sent are not sent again. describe_restore words the question for
 * the user, restore_backup does the work under the run lock, and restore_summary reports its
 * result. The work runs in a fixed order: check the source, back up the current file, prepare a
 * copy beside it, merge the logs into that copy, and only then touch the database. Until the
 * install step a failure leaves the current database's contents as they were. A sound database is
 * overwritten only through SQLite's backup interface; a damaged one may be replaced as a file.
 */
#include "lindora/service/restore.h"

#include "lindora/base/errors.h"
#include "lindora/base/german.h"
#include "lindora/db/backup.h"
#include "lindora/db/connection.h"
#include "lindora/db/sqlite_util.h"
#include "lindora/service/outcome_journal.h"
#include "lindora/service/run_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QThread>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <optional>
#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// Serves twice: as SQLite's own lock timeout on the connections opened here, and as the limit for
// the pauses in install_through_engine.
constexpr int BUSY_TIMEOUT_MS = 5000;

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

struct Facts {
    qint64 members = 0;
    qint64 log_rows = 0;
};

// Throws SQLite::Exception when either table is missing or cannot be read. check_source and
// describe_restore both rely on that, so an error must not be turned into a count of zero here.
Facts facts_of(const QString& path) {
    Facts facts;
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY, BUSY_TIMEOUT_MS);
    facts.members = db.execAndGet("SELECT count(*) FROM members").getInt64();
    facts.log_rows = db.execAndGet("SELECT count(*) FROM send_log").getInt64();
    return facts;
}

// A copy that this program can take: readable, sound, one of its databases, not newer.
void check_source(const QString& source) {
    if (!QFileInfo(source).isFile())
        throw Error(u"Die Sicherung %1 ist nicht vorhanden."_s.arg(native(source)));
    const QString findings = check_database_file(source);
    if (!findings.isEmpty())
        throw Error(u"Die Sicherung %1 ist beschädigt und kann nicht wiederhergestellt werden: "
                    u"%2"_s.arg(native(source), findings));
    const int version = database_file_version(source);
    // Only a newer format is refused. An older one passes, because restore_backup runs init_db on
    // the prepared copy before anything is merged into it.
    if (version > SCHEMA_VERSION)
        throw Error(
            u"Die Sicherung %1 stammt von einer neueren Version von Lindora "
            u"(Datenformat %2, diese Version kennt %3) und kann hier nicht "
            u"wiederhergestellt werden. Bitte Lindora zuerst aktualisieren."_s.arg(native(source))
                .arg(version)
                .arg(SCHEMA_VERSION));
    // The counts are thrown away; the call tests that both tables exist, which a sound SQLite file
    // of another program would normally fail.
    try {
        facts_of(source);
    } catch (const SQLite::Exception&) {
        throw Error(u"Die Datei %1 ist keine Datenbank von Lindora."_s.arg(native(source)));
    }
}

// One send log entry without its row id: carry_log inserts it under a new id, as the old one may
// belong to another entry in the copy. An empty member_id stands for NULL in the table.
struct LogRow {
    std::optional<qint64> member_id;
    QString member_name, recipient, send_type, event_date, status, error, sent_at, failure_kind;
    int dry_run = 0;
};

// The send log of the database being replaced, the journal's mails counted as sent; as far as
// it can be read.
QList<LogRow> read_log(const QString& db_path, const QSet<qint64>& journal_rows, bool* incomplete) {
    QList<LogRow> rows;
    try {
        SQLite::Database db(db_path.toStdString(), SQLite::OPEN_READONLY, BUSY_TIMEOUT_MS);
        // The replaced database is read as it lies on disk, without an upgrade, so its log may not
        // have the failure_kind column yet. The query then supplies a constant under the same name
        // and the loop below reads both layouts alike.
        bool has_kind = false;
        SQLite::Statement columns(db, "PRAGMA table_info(send_log)");
        while (columns.executeStep())
            has_kind = has_kind || db_detail::text_column(columns, "name") == u"failure_kind"_s;
        SQLite::Statement query(
            db, std::string("SELECT id, member_id, member_name, recipient_email, send_type, "
                            "event_date, status, error, dry_run, sent_at") +
                    (has_kind ? ", failure_kind" : ", '' AS failure_kind") +
                    " FROM send_log ORDER BY id");
        using db_detail::text_column;
        while (query.executeStep()) {
            LogRow row;
            if (!query.getColumn("member_id").isNull())
                row.member_id = query.getColumn("member_id").getInt64();
            row.member_name = text_column(query, "member_name");
            row.recipient = text_column(query, "recipient_email");
            row.send_type = text_column(query, "send_type");
            row.event_date = text_column(query, "event_date");
            row.status = text_column(query, "status");
            row.error = text_column(query, "error");
            row.dry_run = query.getColumn("dry_run").getInt();
            row.sent_at = text_column(query, "sent_at");
            row.failure_kind = text_column(query, "failure_kind");
            // The server took this mail; only its entry could not be written then.
            if (journal_rows.contains(query.getColumn("id").getInt64()) &&
                row.status == u"failed"_s) {
                // If the journal names row 17 and the log still has it as failed, it is carried as
                // sent without error text. Otherwise a later run could take the mail for one still
                // to be sent. Rows with another status stay as they are.
                row.status = u"sent"_s;
                row.error.clear();
                row.failure_kind.clear();
            }
            rows.append(row);
        }
    } catch (const SQLite::Exception&) {
        *incomplete = true;
    }
    // After an error this still returns the rows read up to then. The incomplete flag is only ever
    // set, never reset, so the caller has to pass it in as false.
    return rows;
}

// Every entry the copy lacks: the same mail, outcome and time are one entry.
int carry_log(SQLite::Database& copy, const QList<LogRow>& rows, const QString& db_path) {
    // Entries and the raised member sequence are committed together; if an exception leaves the
    // function, the transaction's destructor rolls everything back.
    SQLite::Transaction transaction(copy, SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement member(copy, "SELECT 1 FROM members WHERE id = :id");
    // IS also matches NULL with NULL, which = never does, so entries without a member are
    // recognised too. Status is part of the comparison: a mail that failed in the copy and was
    // sent in the replaced log gets a second entry. The query also sees rows inserted earlier in
    // this loop, so two identical old rows are carried once.
    SQLite::Statement present(
        copy, "SELECT 1 FROM send_log WHERE member_id IS :member_id AND recipient_email = "
              ":recipient AND event_date = :event_date AND send_type = :send_type AND status = "
              ":status AND dry_run = :dry_run AND sent_at = :sent_at LIMIT 1");
    SQLite::Statement insert(
        copy, "INSERT INTO send_log (member_id, member_name, recipient_email, send_type, "
              "event_date, status, error, dry_run, sent_at, failure_kind) VALUES (:member_id, "
              ":member_name, :recipient, :send_type, :event_date, :status, :error, :dry_run, "
              ":sent_at, :failure_kind)");
    // Remembers for each member id whether the copy has that member, so a member with many entries
    // is looked up once.
    QHash<qint64, bool> known;
    int carried = 0;
    using db_detail::bind_text;
    for (const LogRow& row : rows) {
        std::optional<qint64> member_id = row.member_id;
        if (member_id) {
            // A member the copy does not have (added after it was made) keeps the entry by
            // name only, as a deleted member's would.
            auto found = known.find(*member_id);
            if (found == known.end()) {
                member.bind(":id", static_cast<int64_t>(*member_id));
                found = known.insert(*member_id, member.executeStep());
                member.reset();
            }
            if (!found.value())
                member_id.reset();
        }
        // Both statements use the same parameter names. SQLite keeps bindings across a reset, so a
        // missing member must be bound to NULL explicitly, or the previous row's member would
        // remain in place.
        for (SQLite::Statement* statement : {&present, &insert}) {
            if (member_id)
                statement->bind(":member_id", static_cast<int64_t>(*member_id));
            else
                statement->bind(":member_id");
            bind_text(*statement, ":recipient", row.recipient);
            bind_text(*statement, ":event_date", row.event_date);
            bind_text(*statement, ":send_type", row.send_type);
            bind_text(*statement, ":status", row.status);
            statement->bind(":dry_run", row.dry_run);
            bind_text(*statement, ":sent_at", row.sent_at);
        }
        const bool exists = present.executeStep();
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
        // has to come before the next row, whether or not an entry was found.
        present.reset();
        if (exists)
            continue;
        // Only the insert has these three. They take no part in the comparison, so an entry
        // differing in nothing but its error text counts as present.
        bind_text(insert, ":member_name", row.member_name);
        bind_text(insert, ":error", row.error);
        bind_text(insert, ":failure_kind", row.failure_kind);
        insert.exec();
        insert.reset();
        ++carried;
    }
    // A member added after the copy was made must not come back under an identifier that the
    // carried entries name for someone else.
    try {
        // sqlite_sequence holds the highest id given out so far. With 40 in the copy and 45 in the
        // replaced database it is raised to 45 and the next new member gets 46, not 41. The max
        // keeps the copy's value where that is higher.
        SQLite::Database old(db_path.toStdString(), SQLite::OPEN_READONLY, BUSY_TIMEOUT_MS);
        SQLite::Statement sequence(old, "SELECT seq FROM sqlite_sequence WHERE name = 'members'");
        if (sequence.executeStep()) {
            SQLite::Statement raise(copy, "UPDATE sqlite_sequence SET seq = max(seq, :seq) "
                                          "WHERE name = 'members'");
            raise.bind(":seq", sequence.getColumn(0).getInt64());
            // No row changed means that the copy has no sequence entry for members yet, as when
            // none was ever added; the entry is then created.
            if (raise.exec() == 0) {
                SQLite::Statement add(copy, "INSERT INTO sqlite_sequence (name, seq) VALUES "
                                            "('members', :seq)");
                add.bind(":seq", sequence.getColumn(0).getInt64());
                add.exec();
            }
        }
    } catch (const SQLite::Exception&) {
        // A damaged file: the log rows above are what could be saved.
    }
    transaction.commit();
    return carried;
}

// The prepared copy into the database file through the engine, in one transaction: other
// connections see the old or the new data, never a mix, and keep working.
void install_through_engine(const QString& prepared, const QString& db_path) {
    // Neither connection may create a file, so a missing database is an error here and not a new
    // empty one. The caller takes this path only when the file exists.
    SQLite::Database source(prepared.toStdString(), SQLite::OPEN_READONLY, BUSY_TIMEOUT_MS);
    SQLite::Database target(db_path.toStdString(), SQLite::OPEN_READWRITE, BUSY_TIMEOUT_MS);
    sqlite3_backup* backup =
        sqlite3_backup_init(target.getHandle(), "main", source.getHandle(), "main");
    if (backup == nullptr)
        throw Error(u"Die Sicherung konnte nicht in die Datenbank %1 geschrieben werden: %2"_s.arg(
            native(db_path), QString::fromUtf8(sqlite3_errmsg(target.getHandle()))));
    int code = SQLITE_OK;
    // Counts only the pauses, not the time spent inside a step: at most 101 tries with 100 pauses
    // of 50 ms, that is 5 seconds of pauses.
    for (int waited = 0;; waited += 50) {
        // -1 asks for all remaining pages in one step, so success is SQLITE_DONE and not
        // SQLITE_OK. Busy and locked are the two results after which SQLite allows the same step
        // again.
        code = sqlite3_backup_step(backup, -1);
        if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || waited >= BUSY_TIMEOUT_MS)
            break;
        QThread::msleep(50);
    }
    // Needed on failure as well: it rolls back an unfinished copy and frees the handle before the
    // two connections close. The step's code is kept for the check that follows.
    sqlite3_backup_finish(backup);
    if (code != SQLITE_DONE)
        throw Error(u"Die Sicherung konnte nicht in die Datenbank %1 geschrieben werden: %2"_s.arg(
            native(db_path), QString::fromUtf8(sqlite3_errstr(code))));
    checkpoint(target);
}

// Missing files are no error, so this can run before the copy exists, after a failure at any
// point, and after the copy was renamed into place.
void remove_prepared(const QString& prepared) {
    for (const QString& suffix :
         {u""_s, u"-wal"_s, u"-shm"_s, u"-journal"_s, u".sent"_s, u".reserve"_s})
        QFile::remove(prepared + suffix);
}

} // namespace

QString describe_restore(const QString& db_path, const QString& source) {
    // Refuses a source with the same errors as restore_backup, so the user is not asked to confirm
    // a restore that would be turned down. restore_backup checks again, as the file may have
    // changed in between.
    check_source(source);
    const Facts copy = facts_of(source);
    const QLocale german(QLocale::German, QLocale::Germany);
    // A copy of the backup folder says its time in its name; another file has its own.
    QDateTime time = QFileInfo(source).lastModified();
    for (const BackupInfo& backup : list_backups(QFileInfo(source).absolutePath()))
        if (QFileInfo(backup.path) == QFileInfo(source))
            time = backup.made;
    const QString made = time.toString(u"dd.MM.yyyy HH:mm"_s);
    QString replaced = u"Ersetzt wird die Datenbank %1"_s.arg(native(db_path));
    if (QFileInfo(db_path).isFile()) {
        try {
            const Facts current = facts_of(db_path);
            replaced += u" (%1 %2, %3 %4 im Versandprotokoll)"_s.arg(
                german.toString(current.members),
                for_count(current.members, u"Mitglied"_s, u"Mitglieder"_s),
                german.toString(current.log_rows),
                for_count(current.log_rows, u"Eintrag"_s, u"Einträge"_s));
        } catch (const SQLite::Exception&) {
            // An unreadable current database does not stop the description, since replacing such a
            // file is one of the uses of a restore.
            replaced += u" (nicht lesbar)"_s;
        }
    } else {
        replaced += u" (nicht vorhanden)"_s;
    }
    return replaced +
           u" durch die Sicherung %1 vom %2 (%3 %4). Mitglieder, Einstellungen und "
           u"Vorlagen kommen aus der Sicherung; Einträge des Versandprotokolls, die ihr fehlen, "
           u"werden übernommen, damit keine Mail doppelt versendet wird. Die bisherige "
           u"Datenbank wird vorher gesichert."_s.arg(
               native(source), made, german.toString(copy.members),
               for_count(copy.members, u"Mitglied"_s, u"Mitglieder"_s));
}

RestoreResult restore_backup(const QString& db_path, const QString& source) {
    // Declared outside the try block so that the lock is held until the function returns. A run
    // writing to the log after read_log would otherwise lose those entries.
    std::optional<RunLock> lock;
    try {
        lock.emplace(db_path, 0);
    } catch (const Error& error) {
        throw Error(u"Die Sicherung kann jetzt nicht wiederhergestellt werden: ein Versandlauf "
                    u"arbeitet gerade mit der Datenbank %1. Bitte warten, bis er beendet ist, "
                    u"und es dann erneut versuchen. (%2)"_s.arg(native(db_path), error.message()));
    }
    // Comes before the first write, so an unusable source leaves no backup and no prepared file
    // behind.
    check_source(source);
    RestoreResult result;
    const bool existing = QFileInfo(db_path).isFile();
    // True only for an existing database that passed the check. It decides below whether a failed
    // install ends the restore or the file may be replaced.
    bool readable = false;
    if (existing) {
        if (check_database_file(db_path).isEmpty()) {
            // Either kind of backup is made before the database is touched; if it throws, the
            // restore ends with the database still in place.
            result.replaced_backup = make_backup(db_path, u"vor-wiederherstellung"_s);
            readable = true;
        } else {
            result.replaced_backup = keep_damaged_database(db_path);
        }
    }

    // The copy is prepared beside the database, under a hidden name: upgraded as at start, the
    // mails its own journal records counted as sent, then the replaced log carried in.
    const QString prepared =
        QFileInfo(db_path).absolutePath() + u"/."_s + QFileInfo(db_path).fileName() + u".restore"_s;
    // For daten.db the copy is .daten.db.restore in the same folder. Remains of an interrupted
    // restore must go first: QFile::copy does not overwrite, so an old .sent file would stay and
    // its row numbers would be applied to the wrong copy.
    remove_prepared(prepared);
    try {
        backup_to_file(source, prepared);
        if (QFileInfo::exists(source + u".sent"_s))
            QFile::copy(source + u".sent"_s, prepared + u".sent"_s);
        // Row numbers mean something only in their own database: row 17 of the backup and row 17
        // of the replaced log can be different mails. This journal's rows are therefore marked in
        // the copy, and the other's are applied while the replaced log is read.
        const OutcomeJournal own(prepared);
        const QList<qint64> own_rows = own.pending();
        OutcomeJournal journal(canonical_database_path(db_path));
        QSet<qint64> journal_rows;
        for (const qint64 row : journal.pending())
            journal_rows.insert(row);
        {
            ClosingConnection copy = connect(prepared);
            // Must precede the merge, because carry_log writes the failure_kind column, which an
            // older copy may not have before the upgrade.
            init_db(copy);
            // Done before carry_log, which compares the status: a mail that both journals name is
            // then sent on both sides and is not carried as a second entry.
            if (!own_rows.isEmpty()) {
                SQLite::Statement mark(copy, "UPDATE send_log SET status = 'sent', error = '' "
                                             "WHERE id = :id AND status = 'failed'");
                for (const qint64 row : own_rows) {
                    mark.bind(":id", static_cast<int64_t>(row));
                    mark.exec();
                    mark.reset();
                }
            }
            if (existing) {
                const QList<LogRow> rows = read_log(db_path, journal_rows, &result.log_incomplete);
                result.carried_log_rows = carry_log(copy, rows, db_path);
            }
            // Closed before the install, which opens the same file again or renames it.
            copy.close();
        }
        // Through the engine also into a damaged file where it still can: connections that
        // other parts of the program hold open then see the restored data, not a removed file.
        bool installed = false;
        if (existing) {
            try {
                install_through_engine(prepared, db_path);
                installed = true;
            } catch (const std::exception&) {
                // A sound database is never deleted to force the restore through; the error goes
                // to the caller instead. With a damaged one the code goes on to replace the file.
                if (readable)
                    throw;
            }
        }
        // Reached when there was no database file or the engine could not write into a damaged
        // one. Side files of the old database go first, since SQLite could take a leftover -wal or
        // -journal for one belonging to the new file.
        if (!installed) {
            // Nothing of the damaged file is worth keeping in place (it is kept as a backup).
            for (const QString& suffix : {u"-wal"_s, u"-shm"_s, u"-journal"_s})
                QFile::remove(db_path + suffix);
            if (QFileInfo::exists(db_path) && !QFile::remove(db_path))
                throw Error(u"Die beschädigte Datenbank %1 kann nicht ersetzt werden."_s.arg(
                    native(db_path)));
            // QFile::rename does not overwrite, which is why the old file had to be removed before
            // this.
            if (!QFile::rename(prepared, db_path))
                throw Error(
                    u"Die Sicherung kann nicht als %1 abgelegt werden."_s.arg(native(db_path)));
        }
        // Its rows were those of the replaced database; they are in the carried log now.
        journal.clear();
    } catch (const SQLite::Exception& error) {
        // The journal is cleared only after the install, so a failure before that leaves its rows
        // for another attempt. SQLite's errors become the program's own Error; everything else
        // passes through the second handler unchanged.
        remove_prepared(prepared);
        throw Error(u"Die Sicherung %1 konnte nicht wiederhergestellt werden: %2"_s.arg(
            native(source), QString::fromUtf8(error.what())));
    } catch (...) {
        remove_prepared(prepared);
        throw;
    }
    remove_prepared(prepared);
    return result;
}

QString restore_summary(const RestoreResult& result, const QString& source) {
    QString text = u"Die Sicherung %1 wurde wiederhergestellt."_s.arg(native(source));
    if (!result.replaced_backup.isEmpty())
        text += u" Die bisherige Datenbank liegt als %1."_s.arg(native(result.replaced_backup));
    text += u" %1 des Versandprotokolls %2 übernommen."_s.arg(
        count_of(result.carried_log_rows, u"Eintrag"_s, u"Einträge"_s),
        for_count(result.carried_log_rows, u"wurde"_s, u"wurden"_s));
    // Entries that could not be read cannot keep a later run from sending those mails again, so
    // the user is asked to check the log first.
    if (result.log_incomplete)
        text += u" Das Versandprotokoll der bisherigen Datenbank war nicht vollständig lesbar; "
                u"bitte vor dem nächsten Lauf im Protokoll prüfen, was schon versendet wurde."_s;
    return text;
}

} // namespace lindora
