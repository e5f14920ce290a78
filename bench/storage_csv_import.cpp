// CSV import of 10,000 members as the program imports them (preview, the backup before the
// import, one transaction), against the sqlite3 command-line tool inserting the same rows in
// one transaction. Further figures compare the journal modes
// for the import and for a run's send-log work (one lookup and one committed entry per mail):
// the write-ahead log (synchronous NORMAL) with the checkpoint that empties it at the end, so
// that the database file alone holds everything, against the engine's default rollback
// journal (synchronous FULL).

#include "lindora/db/connection.h"
#include "lindora/db/members.h"
#include "lindora/db/stores.h"
#include "lindora/formats/member_import.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <SQLiteCpp/Statement.h>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace lindora;

namespace {

// One member in the form both inputs are built from. The birthday text and the three numbers must
// tell the same date, since csv_for writes the text and sql_for the numbers.
struct Row {
    QString name, email, birthday, group, active, note;
    int day, month, year;
};

// Everything follows from the index, so each run works on the same data. Row 29 gets day 2, month
// 2 and year 1969, hence the birthday "02.02.1969".
QList<Row> make_rows(int count) {
    static const QStringList first = {u"Anna"_s, u"Bernd"_s, u"Jürgen"_s, u"Zoë"_s,
                                      u"Ömer"_s, u"Carla"_s, u"Dieter"_s, u"Eva"_s};
    static const QStringList groups = {u"Chor"_s, u"Vorstand"_s, u"Jugend"_s, QString()};
    QList<Row> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        Row row;
        // Days stop at 28, so each date exists in every month, February included. The month moves
        // on after 28 rows and starts again after 336.
        row.day = 1 + i % 28;
        row.month = 1 + (i / 28) % 12;
        row.year = 1940 + i % 70;
        row.name = u"%1 Mitglied %2"_s.arg(first[i % first.size()]).arg(i);
        row.email = u"mitglied%1@example.org"_s.arg(i);
        row.birthday = u"%1.%2.%3"_s.arg(row.day, 2, 10, QChar(u'0'))
                           .arg(row.month, 2, 10, QChar(u'0'))
                           .arg(row.year);
        row.group = groups[i % groups.size()];
        row.active = i % 10 == 0 ? u"0"_s : u"1"_s;
        // Every seventh note contains a comma, which makes the CSV reader go through its handling
        // of quoted fields.
        row.note = i % 7 == 0 ? u"Notiz, mit Komma"_s : QString();
        rows.append(row);
    }
    return rows;
}

// A failure ends the program with code 2, so that nothing is timed on a missing input.
void write_text(const QString& path, const QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(2);
    }
}

QString csv_for(const QList<Row>& rows) {
    QString text = u"name,email,birthday,group,active,note\r\n"_s;
    for (const Row& row : rows) {
        // Only the note can contain the separator, so only it is checked for quoting. The made-up
        // texts contain no double quotes, so none need doubling; other data would need that too.
        const QString note = row.note.contains(u',') ? u'"' + row.note + u'"' : row.note;
        text += row.name + u',' + row.email + u',' + row.birthday + u',' + row.group + u',' +
                row.active + u',' + note + u"\r\n"_s;
    }
    return text;
}

// Doubles single quotes, as SQL requires: O'Neil becomes 'O''Neil'. The replacement works on a
// copy because replace changes its string in place.
QString sql_literal(const QString& text) {
    return u'\'' + QString(text).replace(u"'"_s, u"''"_s) + u'\'';
}

// The BEGIN and COMMIT around all rows matter for the baseline: without them the tool would commit
// every INSERT on its own and be timed for 10,000 transactions.
QString sql_for(const QList<Row>& rows) {
    QString text = u"BEGIN;\n"_s;
    for (const Row& row : rows) {
        // Numbers and the active flag go in unquoted, texts through sql_literal. A missing note or
        // group becomes an empty string, not NULL.
        text += u"INSERT INTO members (name, email, birthday_day, birthday_month, birthday_year,"
                u" active, note, group_name, created_at, updated_at) VALUES ("_s +
                sql_literal(row.name) + u", "_s + sql_literal(row.email) + u", "_s +
                QString::number(row.day) + u", "_s + QString::number(row.month) + u", "_s +
                QString::number(row.year) + u", "_s + row.active + u", "_s + sql_literal(row.note) +
                u", "_s + sql_literal(row.group) +
                u", '2025-01-01T00:00:00', '2025-01-01T00:00:00');\n"_s;
    }
    return text + u"COMMIT;\n"_s;
}

// Opens a connection of its own, so it sees only what the import has committed.
int member_count(const QString& db_path) {
    SQLite::Database db(db_path.toStdString());
    return db.execAndGet("SELECT count(*) FROM members").getInt();
}

// Call it with no transaction open: SQLite can't leave the write-ahead log inside one. The
// synchronous setting holds for this connection only, so each connection to be measured this way
// needs the call.
void use_rollback_journal(SQLite::Database& db) {
    db.exec("PRAGMA journal_mode = DELETE");
    db.exec("PRAGMA synchronous = FULL");
}

// Connecting, creating the tables and switching the journal happen before the clock starts. Timed
// are reading the file, the preview, the import and, if asked for, the checkpoint. Give it a path
// not used before, or the rows meet members already stored.
double import_seconds(const QString& db_path, const QString& csv_path, bool default_journal,
                      bool checkpoint_at_end = false) {
    auto conn = lindora::connect(db_path);
    init_db(conn);
    if (default_journal) {
        use_rollback_journal(conn);
    }
    QElapsedTimer timer;
    timer.start();
    const MemberImportResult result =
        apply_import(conn, MemberImport::from_file(csv_path).preview(conn));
    // Inside the timed part, so that the cost of bringing the log's pages into the database file
    // is counted.
    if (checkpoint_at_end) {
        checkpoint(conn);
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    // Checked after the time is taken. A single reported problem ends the program, since an import
    // that left rows out would look too fast.
    if (!result.problems.isEmpty()) {
        std::fprintf(stderr, "import errors: %s\n", qPrintable(result.problems.first()));
        std::exit(2);
    }
    return seconds;
}

// A run's send-log work for `mails` mails: the lookup and the committed entry of each.
double log_seconds(const QString& db_path, int mails, bool default_journal) {
    auto conn = lindora::connect(db_path);
    init_db(conn);
    if (default_journal) {
        use_rollback_journal(conn);
    }
    // Expects a new database: the recipients differ by index, so the lookups then find nothing and
    // each turn does both the lookup and the write.
    LogRepository log(conn);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < mails; ++i) {
        const QString recipient = u"mitglied%1@example.org"_s.arg(i);
        if (!log.has_successful_send(1, recipient, u"2025-03-05"_s, u"member_notice"_s)) {
            log.add(std::nullopt, recipient, u"member_notice"_s, u"2025-03-05"_s, u"sent"_s);
        }
    }
    // With the rollback journal, committed entries are already in the database file, so there is
    // nothing left to move.
    if (!default_journal) {
        checkpoint(conn);
    }
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = 10000;
    // The slower journal gets fewer rows to keep the run short; the comparison below is therefore
    // made per member and not on total times.
    const int default_journal_count = 1000;
    QTemporaryDir dir;
    const QList<Row> rows = make_rows(count);
    const QString csv_path = dir.filePath(u"members.csv"_s);
    const QString sql_path = dir.filePath(u"members.sql"_s);
    write_text(csv_path, csv_for(rows));
    write_text(sql_path, sql_for(rows));
    const QString small_csv = dir.filePath(u"small.csv"_s);
    write_text(small_csv, csv_for(rows.mid(0, default_journal_count)));

    // Baseline: the command-line tool on a freshly initialised file, one transaction.
    const QString cli_db = dir.filePath(u"cli.sqlite"_s);
    {
        // The block closes this connection before the sqlite3 tool opens the same file. The script
        // only inserts, so the table must exist by then.
        auto conn = lindora::connect(cli_db);
        init_db(conn);
    }
    QProcess sqlite;
    // The tool reads the SQL from its standard input, which has to be redirected before the
    // process starts.
    sqlite.setStandardInputFile(sql_path);
    QElapsedTimer timer;
    timer.start();
    sqlite.start(u"sqlite3"_s, {cli_db});
    // Also false when the tool can't be started at all. The limit is ten minutes. The time
    // measured includes the start-up of the process.
    if (!sqlite.waitForFinished(600000) || sqlite.exitCode() != 0) {
        std::fprintf(stderr, "sqlite3 failed: %s\n", sqlite.readAllStandardError().constData());
        return 2;
    }
    const double cli_seconds = timer.nsecsElapsed() / 1e9;

    const QString own_db = dir.filePath(u"own.sqlite"_s);
    // Each run gets its own database file, so no import meets the members of another one.
    const double own_seconds = import_seconds(own_db, csv_path, false);
    const QString emptied_db = dir.filePath(u"emptied.sqlite"_s);
    const double emptied_seconds = import_seconds(emptied_db, csv_path, false, true);
    const QString rollback_db = dir.filePath(u"rollback.sqlite"_s);
    const double rollback_seconds = import_seconds(rollback_db, small_csv, true);

    const int log_mails = 2000;
    const int rollback_log_mails = 300;
    const double wal_log_seconds = log_seconds(dir.filePath(u"log-wal.sqlite"_s), log_mails, false);
    const double rollback_log_seconds =
        log_seconds(dir.filePath(u"log-rollback.sqlite"_s), rollback_log_mails, true);

    // Checked before any figure is printed, so that incomplete imports are not reported as fast
    // ones.
    if (member_count(cli_db) != count || member_count(own_db) != count ||
        member_count(emptied_db) != count || member_count(rollback_db) != default_journal_count) {
        std::fprintf(stderr, "row counts differ\n");
        return 2;
    }
    std::printf("CSV import, %d members\n", count);
    std::printf("  preview and apply_import (WAL, synchronous NORMAL):          %8.3f s  "
                "(%6.1f us per member)\n",
                own_seconds, own_seconds * 1e6 / count);
    std::printf("  sqlite3 tool, same rows in one transaction (baseline):     %8.3f s  "
                "(%6.1f us per member)\n",
                cli_seconds, cli_seconds * 1e6 / count);
    std::printf("  ratio import / baseline:                                     %8.2f\n",
                own_seconds / cli_seconds);
    // Both times are first divided by their own row counts. 1 s for 1,000 members is 1000 us each,
    // 0.5 s for 10,000 is 50 us each, so the factor printed would be 20.
    std::printf("  for comparison, the import with rollback journal and "
                "synchronous FULL: %.1f us per member (%d members), %.1fx the WAL import\n",
                rollback_seconds * 1e6 / default_journal_count, default_journal_count,
                (rollback_seconds / default_journal_count) / (own_seconds / count));
    std::printf("  import, WAL, checkpoint (TRUNCATE) at the end:               %8.3f s  "
                "(%6.1f us per member)\n",
                emptied_seconds, emptied_seconds * 1e6 / count);
    std::printf("run's send-log work, lookup and committed entry per mail\n");
    std::printf("  WAL, checkpoint (TRUNCATE) at the end: %.1f us per mail (%d mails)\n",
                wal_log_seconds * 1e6 / log_mails, log_mails);
    // Again per mail, as the two runs handle 300 and 2,000 mails.
    std::printf("  rollback journal, synchronous FULL:    %.1f us per mail (%d mails), %.1fx the "
                "WAL\n",
                rollback_log_seconds * 1e6 / rollback_log_mails, rollback_log_mails,
                (rollback_log_seconds / rollback_log_mails) / (wal_log_seconds / log_mails));
    return 0;
}
