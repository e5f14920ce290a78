// Opening the database file, the schema, seeding and the upgrades of older databases.

#include "lindora/base/errors.h"
#include "lindora/db/connection.h"
#include "lindora/db/members.h"
#include "lindora/db/schema.h"
#include "lindora/db/stores.h"
#include "tests/test_storage_fixture.h"

#include <QFile>
#include <QTest>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>
#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace lindora;
using lindora::test::column_texts;
using lindora::test::scalar_text;
using lindora::test::TempDatabase;

namespace {

// Every row of every table, for before-and-after comparisons.
QStringList dump(SQLite::Database& db) {
    // Rows are compared as text, so a NULL cell and an empty string look the same in the result.
    QStringList rows;
    for (const char* table : {"members", "settings", "templates", "send_log"}) {
        // A placeholder can stand for a value but not for a table name, so the name is joined into
        // the SQL from the literals above. ORDER BY 1 sorts by the first column, the id or the
        // key, which keeps two dumps comparable whatever order the rows were written in.
        SQLite::Statement query(db, std::string("SELECT * FROM ") + table + " ORDER BY 1");
        while (query.executeStep()) {
            QStringList cells;
            for (int i = 0; i < query.getColumnCount(); ++i) {
                cells.append(QString::fromStdString(query.getColumn(i).getString()));
            }
            // A settings row becomes, for example, "settings: catch_up_days|0". The upgrade test
            // searches for exactly this text, so a change of format has to be made there too.
            rows.append(QString::fromUtf8(table) + u": "_s + cells.join(u'|'));
        }
    }
    return rows;
}

// Writes straight to the table and expects the key to exist: exec() returns the number of changed
// rows, and an unknown key would give 0. A failing QCOMPARE marks the test as failed but returns
// only from this helper, not from its caller.
void set_template(SQLite::Database& db, const QString& key, const QString& subject,
                  const QString& body) {
    SQLite::Statement update(db, "UPDATE templates SET subject = ?, body = ? WHERE key = ?");
    update.bind(1, subject.toStdString());
    update.bind(2, body.toStdString());
    update.bind(3, key.toStdString());
    QCOMPARE(update.exec(), 1);
}

// The key must be one that has a default template, because the result is dereferenced without a
// check.
QString current_template_body(const QString& key) {
    return default_template(key)->body;
}

// Makes the file one of a release before schema versions were recorded, which its next
// opening upgrades.
void make_earlier_release(SQLite::Database& db) {
    // 0 is also what SQLite reports for a file whose version was never set. The rows and tables
    // stay as they are; only the next init_db sees the difference.
    db.exec("PRAGMA user_version = 0");
}

bool in_transaction(SQLite::Database& db) {
    // SQLite leaves autocommit mode at BEGIN and returns to it at COMMIT or ROLLBACK, so 0 means
    // that a transaction is still open.
    return sqlite3_get_autocommit(db.getHandle()) == 0;
}

// Keeps a write transaction open on a connection of its own.
struct WriteLockHolder {
    // The constructor returns with its transaction open and one row deleted but not committed. The
    // holder lives on until the test rolls back or the object is destroyed, and closing the
    // connection discards the deletion as well.
    explicit WriteLockHolder(const QString& path, bool exclusive_file_lock)
        : db(path.toStdString(), SQLite::OPEN_READWRITE) {
        if (exclusive_file_lock) {
            // Rollback journal with an exclusive lock: nobody else can even read.
            db.exec("PRAGMA journal_mode = DELETE");
            // With this mode the connection also keeps its file locks between transactions instead
            // of giving them back after each one.
            db.exec("PRAGMA locking_mode = EXCLUSIVE");
            // In WAL mode BEGIN EXCLUSIVE acts like BEGIN IMMEDIATE and readers carry on. The
            // switch to the rollback journal therefore has to come before this statement, or the
            // two variants of the lock would be the same.
            db.exec("BEGIN EXCLUSIVE");
            db.exec("DELETE FROM settings WHERE key = 'smtp_host'");
        } else {
            // Takes the write lock at once. A plain BEGIN would wait for the first write to do so.
            db.exec("BEGIN IMMEDIATE");
            db.exec("DELETE FROM settings WHERE key = 'smtp_host'");
        }
    }
    // Public, so that the test can end the transaction itself at the moment it chooses.
    SQLite::Database db;
};

} // namespace

// Qt Test runs the private slots one by one and calls a slot ending in _data first to fill the
// rows for the slot of the same name. Each test starts from its own TempDatabase, so none depends
// on what another left behind. temp.open() gives a connection with the schema in place; tests that
// need init_db to fail, or to run at a chosen moment, use lindora::connect and call it themselves.
class TestDbSchema : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fresh_file_gets_tables_indexes_and_defaults() {
        TempDatabase temp;
        QVERIFY(!QFile::exists(temp.path()));
        auto conn = temp.open();
        QVERIFY(QFile::exists(temp.path()));

        // The automatic indexes behind PRIMARY KEY and UNIQUE are left out because SQLite names
        // them itself. sqlite_sequence stays in the list: SQLite creates it as soon as a table
        // uses AUTOINCREMENT. Sorting by type puts the indexes before the tables.
        const QStringList objects =
            column_texts(conn, "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE "
                               "'sqlite_autoindex%' ORDER BY type, name");
        QCOMPARE(
            objects,
            (QStringList{u"index idx_members_birthday"_s, u"index idx_send_log_kind_time"_s,
                         u"index idx_send_log_lookup"_s, u"index idx_send_log_sent_at"_s,
                         u"index idx_send_log_status_time"_s, u"index idx_sent_copies_status"_s,
                         u"table members"_s, u"table send_log"_s, u"table sent_copies"_s,
                         u"table sent_copy_rows"_s, u"table settings"_s, u"table sqlite_sequence"_s,
                         u"table templates"_s}));
        // This is the column order of a new file, with group_name before created_at. An upgraded
        // file has its added columns at the end, so code must address columns by name and not by
        // position.
        QCOMPARE(column_texts(conn, "SELECT name FROM pragma_table_info('members') ORDER BY cid"),
                 (QStringList{u"id"_s, u"name"_s, u"email"_s, u"birthday_day"_s,
                              u"birthday_month"_s, u"birthday_year"_s, u"active"_s, u"note"_s,
                              u"group_name"_s, u"created_at"_s, u"updated_at"_s, u"send_card"_s,
                              u"share_birthday"_s, u"share_age"_s, u"member_since"_s}));

        // The equal count rules out extra rows, and the loop below finds every default by its key.
        // Together they show that the table holds the defaults and nothing else.
        QCOMPARE(scalar_text(conn, "SELECT count(*) FROM settings"),
                 QString::number(DEFAULT_SETTINGS.size()));
        SettingsRepository settings(conn);
        QCOMPARE(settings.get(u"smtp_port"_s), u"587"_s);
        QCOMPARE(settings.get(u"smtp_security"_s), u"starttls"_s);
        QCOMPARE(settings.get(u"daily_check_time"_s), u"08:00"_s);
        QCOMPARE(settings.get(u"card_badge"_s), u"Geburtstagsgruß"_s);
        QCOMPARE(settings.get(u"card_image_position"_s), u"below_header"_s);
        // The fallback tells a stored empty value from a missing row: without the row, get would
        // return "missing". QCOMPARE treats a null and an empty QString as equal.
        QCOMPARE(settings.get(u"smtp_host"_s, u"missing"_s), QString());
        for (const auto& entry : DEFAULT_SETTINGS) {
            QCOMPARE(settings.get(entry.key, u"missing"_s), entry.value);
        }
        // rowid follows the order of insertion here, so this also fixes the order in which the
        // templates are seeded.
        QCOMPARE(column_texts(conn, "SELECT key FROM templates ORDER BY rowid"),
                 (QStringList{u"internal"_s, u"direct"_s, u"member_notice"_s, u"internal_advance"_s,
                              u"jubilee_advance"_s, u"round_birthday_advance"_s, u"jubilee_card"_s,
                              u"jubilee_notice"_s}));
        QCOMPARE(TemplateRepository(conn).get(u"member_notice"_s).subject,
                 u"Heute hat {name} Geburtstag"_s);
        QVERIFY(!TemplateRepository(conn).get(u"internal"_s).body.endsWith(u'\n'));

        // foreign_keys and busy_timeout belong to the connection and have to be set at each
        // opening, while WAL mode is stored in the file. The timeout is in milliseconds.
        QCOMPARE(scalar_text(conn, "PRAGMA foreign_keys"), u"1"_s);
        QCOMPARE(scalar_text(conn, "PRAGMA journal_mode"), u"wal"_s);
        QCOMPARE(scalar_text(conn, "PRAGMA busy_timeout"), u"5000"_s);
        // Seeding must have committed by the time the connection is handed out, or the caller's
        // first write would join a transaction it did not start.
        QVERIFY(!in_transaction(conn));
    }

    void init_db_again_changes_nothing() {
        TempDatabase temp;
        auto conn = temp.open();
        MemberRepository members(conn);
        Member anna = lindora::test::make_member(u"Anna"_s, 3, 7, 1985, u"anna@example.org"_s);
        anna = members.save(anna);
        LogRepository(conn).add(anna, u"anna@example.org"_s, u"direct"_s, u"2025-07-03"_s,
                                u"sent"_s);
        // A value other than the default, so that a second seeding that overwrote it would show up
        // in the dump.
        SettingsRepository(conn).set(u"mail_mode"_s, u"both"_s);

        const QStringList before = dump(conn);
        const int changes_before = sqlite3_total_changes(conn.db().getHandle());
        init_db(conn);
        init_db(conn);
        // The counter covers rows inserted, updated or deleted on this connection, also when an
        // update stores the same value again. It would catch needless writes that the comparison
        // of the dumps cannot see.
        QCOMPARE(sqlite3_total_changes(conn.db().getHandle()), changes_before);
        QCOMPARE(dump(conn), before);
    }

    void changed_values_survive_and_removed_rows_return() {
        TempDatabase temp;
        {
            auto conn = temp.open();
            SettingsRepository(conn).set(u"smtp_port"_s, u"2525"_s);
            // Emptying a field is a choice of the user as well. Seeding has to go by whether the
            // row exists, not by whether its value is empty.
            SettingsRepository(conn).set(u"card_badge"_s, QString());
            conn.db().exec("DELETE FROM settings WHERE key = 'sender_name'");
            conn.db().exec("DELETE FROM templates WHERE key = 'member_notice'");
            // Without the reset the next opening would find the current version and skip the
            // seeding, and the two deleted rows would stay away.
            make_earlier_release(conn);
            TemplateRepository(conn).set(u"direct"_s, u"Hallo"_s, u"Eigener Text"_s);
        }
        auto conn = temp.open();
        SettingsRepository settings(conn);
        QCOMPARE(settings.get(u"smtp_port"_s), u"2525"_s);
        // An empty result shows that the row is still there and was not refilled; a lost row would
        // give "missing".
        QCOMPARE(settings.get(u"card_badge"_s, u"missing"_s), QString());
        QCOMPARE(settings.get(u"sender_name"_s), u"Lindora"_s);
        // The full count shows that the deleted row came back once and that the changed ones were
        // not doubled.
        QCOMPARE(scalar_text(conn, "SELECT count(*) FROM settings"),
                 QString::number(DEFAULT_SETTINGS.size()));
        QCOMPARE(scalar_text(conn, "SELECT subject FROM templates WHERE key = 'member_notice'"),
                 u"Heute hat {name} Geburtstag"_s);
        QCOMPARE(TemplateRepository(conn).get(u"direct"_s).body, u"Eigener Text"_s);
    }

    void upgrade_adds_the_catch_up_default_and_touches_nothing_else() {
        TempDatabase temp;
        QStringList before;
        {
            // A database of the release before: its settings without catch_up_days, some of
            // them changed by the user.
            auto conn = temp.open();
            SettingsRepository settings(conn);
            settings.set(u"advance_notice_days"_s, u"3"_s);
            settings.set(u"mail_mode"_s, u"both"_s);
            settings.set(u"internal_recipients"_s, u"chef@example.org"_s);
            settings.set(u"card_headline"_s, u"Hallo {vorname}"_s);
            // Taking the row out of a current database gives the state of a file that never had
            // this setting.
            conn.db().exec("DELETE FROM settings WHERE key = 'catch_up_days'");
            make_earlier_release(conn);
            // The version number is not part of the dump, so the upgrade may raise it without
            // disturbing the comparison.
            before = dump(conn);
        }
        auto conn = temp.open();
        QStringList after = dump(conn);
        // removeOne returns false if the expected row is missing. With that row taken out, the
        // rest must equal the earlier dump, so any other added, lost or altered row makes the test
        // fail.
        QVERIFY(after.removeOne(u"settings: catch_up_days|0"_s));
        QCOMPARE(after, before);
        // A value once chosen stays.
        SettingsRepository(conn).set(u"catch_up_days"_s, u"3"_s);
        init_db(conn);
        QCOMPARE(SettingsRepository(conn).get(u"catch_up_days"_s), u"3"_s);
    }

    void send_log_gains_the_time_index() {
        TempDatabase temp;
        {
            // A file of an earlier release: the send log without the time index.
            SQLite::Database old(temp.path().toStdString(),
                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            // Running the statements directly goes past init_db and its upgrade steps, which are
            // left for temp.open() below.
            for (const char* statement : SCHEMA) {
                old.exec(statement);
            }
            // The ids are 1, 2 and 3 in the order a, b, c. Two rows share 08:00 and the row with
            // the highest id has the earlier time, so sorting by id alone or by time alone would
            // not settle the expected order.
            old.exec("INSERT INTO send_log (recipient_email, send_type, event_date, status,"
                     " sent_at) VALUES ('a@example.org', 'direct', '2024-07-03', 'sent',"
                     " '2024-07-03T08:00:00'), ('b@example.org', 'direct', '2024-07-03', 'sent',"
                     " '2024-07-03T08:00:00'), ('c@example.org', 'direct', '2024-07-03', 'sent',"
                     " '2024-07-03T07:00:00')");
        }
        auto conn = temp.open();
        // Matches the indexed columns in the stored SQL instead of the index name, so it also
        // notices a second index over the same columns under another name.
        const char* index_count =
            "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql LIKE "
            "'%send_log (sent_at, id)%'";
        QCOMPARE(scalar_text(conn, index_count), u"1"_s);
        QStringList order;
        for (const LogEntry& entry : LogRepository(conn).list()) {
            order.append(entry.recipient_email);
        }
        // Newest time first and, at equal times, the higher id first: b (08:00, id 2), a (08:00,
        // id 1), c (07:00, id 3).
        QCOMPARE(order, (QStringList{u"b@example.org"_s, u"a@example.org"_s, u"c@example.org"_s}));

        // The newest entries come from the index, without sorting the whole log.
        SQLite::Statement plan(conn, "EXPLAIN QUERY PLAN SELECT * FROM send_log"
                                     " ORDER BY sent_at DESC, id DESC LIMIT 500");
        QString details;
        while (plan.executeStep()) {
            details += QString::fromStdString(plan.getColumn("detail").getString()) + u"; "_s;
        }
        QVERIFY2(details.contains(u"idx_send_log_sent_at"_s), qPrintable(details));
        // SQLite reports a TEMP B-TREE when it has to sort the rows itself. Its absence shows that
        // the index already delivers both sort columns in order, read backwards for DESC.
        QVERIFY2(!details.contains(u"TEMP B-TREE"_s), qPrintable(details));

        // Again, and as an earlier release opens the file: nothing changes.
        const QStringList before = dump(conn);
        init_db(conn);
        // The statements run here against tables that already exist, so each entry in SCHEMA has
        // to tolerate being executed again.
        for (const char* statement : SCHEMA) {
            conn.db().exec(statement);
        }
        QCOMPARE(dump(conn), before);
        QCOMPARE(scalar_text(conn, index_count), u"1"_s);
    }

    // Every real mail looks up its earlier attempts: through the lookup index, never by
    // walking a time index over the whole log.
    void earlier_attempts_are_looked_up_by_the_lookup_index() {
        TempDatabase temp;
        auto conn = temp.open();
        // Without statistics, as the program keeps its file (it never runs ANALYZE).
        SQLite::Statement plan(conn, std::string("EXPLAIN QUERY PLAN ") +
                                         LogRepository::failed_attempts_sql());
        QStringList steps;
        while (plan.executeStep()) {
            // Column 3 of EXPLAIN QUERY PLAN is the readable description of the step; the columns
            // before it hold numbers.
            steps.append(QString::fromStdString(plan.getColumn(3).getString()));
        }
        const QString all = steps.join(u" | "_s);
        // The expected text stops before the closing bracket, so the query may use further columns
        // of the index after these four. All four must be matched by equality, in this order.
        QVERIFY2(all.contains(u"USING INDEX idx_send_log_lookup (member_id=? AND "
                              u"recipient_email=? AND event_date=? AND send_type=?"_s),
                 qPrintable(all));
        // These fragments are parts of the names of the time indexes. Finding one would mean that
        // the planner had chosen such an index for some step.
        QVERIFY2(!all.contains(u"sent_at"_s) && !all.contains(u"kind_time"_s), qPrintable(all));
    }

    // The rows of one mail (an info mail naming several birthdays) are written with one
    // commit: all of them, or none when one is refused.
    void log_rows_written_together_are_stored_together() {
        TempDatabase temp;
        auto conn = temp.open();
        LogRepository log(conn);
        MemberRepository members(conn);
        const Member anna = members.save(lindora::test::make_member(u"Anna"_s, 5, 3));
        const Member bert = members.save(lindora::test::make_member(u"Bert"_s, 5, 3));
        // RAISE(ABORT) undoes only the statement that failed and leaves the transaction open.
        // Anna's row, inserted just before, would therefore survive unless write_together rolls
        // everything back.
        conn.db().exec("CREATE TRIGGER refuse_bert BEFORE INSERT ON send_log"
                       " WHEN NEW.member_name = 'Bert'"
                       " BEGIN SELECT RAISE(ABORT, 'Protokoll gesperrt'); END");
        // The same writes run twice, first with the trigger in place and then without it, so the
        // trigger alone decides between nothing stored and everything stored.
        const auto write_both = [&] {
            log.write_together([&] {
                const qint64 first = log.add(anna, u"cleo@example.org"_s, u"member_notice"_s,
                                             u"2025-03-05"_s, u"failed"_s);
                log.add(bert, u"cleo@example.org"_s, u"member_notice"_s, u"2025-03-05"_s,
                        u"failed"_s);
                // Uses the id of a row that is not committed yet, which works because the update
                // runs in the same transaction. It also shows that changes to existing rows belong
                // to the group, not just inserts.
                log.set_outcome(first, u"sent"_s);
            });
        };
        QVERIFY_THROWS_EXCEPTION(SQLite::Exception, write_both());
        // An open transaction left here would keep the write lock and make the next write_together
        // start inside it.
        QVERIFY(!in_transaction(conn));
        QCOMPARE(scalar_text(conn, "SELECT count(*) FROM send_log"), u"0"_s);

        conn.db().exec("DROP TRIGGER refuse_bert");
        write_both();
        QVERIFY(!in_transaction(conn));
        // A second connection sees committed data only, so reading through it proves that the rows
        // really reached the file.
        SQLite::Database other(temp.path().toStdString());
        // group_concat joins the rows in the order it receives them, hence the inner query sorted
        // by id. Anna's status was changed to sent within the group, and Bert's stayed as
        // inserted.
        QCOMPARE(QString::fromStdString(
                     other
                         .execAndGet("SELECT group_concat(member_name || ':' || status, ' ')"
                                     " FROM (SELECT * FROM send_log ORDER BY id)")
                         .getString()),
                 u"Anna:sent Bert:failed"_s);
    }

    void members_table_without_group_gains_the_column() {
        TempDatabase temp;
        {
            // The members table as earlier releases created it.
            SQLite::Database old(temp.path().toStdString(),
                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            // Only this table is created; opening the file has to add the other tables as well as
            // the missing columns.
            old.exec("CREATE TABLE members (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                     " name TEXT NOT NULL, email TEXT NOT NULL DEFAULT '',"
                     " birthday_day INTEGER NOT NULL, birthday_month INTEGER NOT NULL,"
                     " birthday_year INTEGER, active INTEGER NOT NULL DEFAULT 1,"
                     " note TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL,"
                     " updated_at TEXT NOT NULL)");
            // Zoe carries the values that an upgrade could easily lose: a NULL year, active = 0
            // and a note. Anna has a year and an empty note as the counterpart.
            old.exec("INSERT INTO members (name, email, birthday_day, birthday_month,"
                     " birthday_year, active, note, created_at, updated_at) VALUES"
                     " ('Zoe', 'zoe@example.org', 1, 1, NULL, 0, 'alt', '2020-01-01T00:00:00',"
                     " '2020-01-01T00:00:00'),"
                     " ('Anna', '', 3, 5, 1990, 1, '', '2020-01-01T00:00:00',"
                     " '2020-01-01T00:00:00')");
        }
        auto conn = temp.open();
        // Appended after the earlier release's last column.
        const QStringList columns =
            column_texts(conn, "SELECT name FROM pragma_table_info('members') ORDER BY cid");
        // If updated_at were missing, indexOf would give -1 and the test would look at column 0,
        // the id, and fail. If it were the last column, value() would return an empty string and
        // not read past the end.
        QCOMPARE(columns.value(columns.indexOf(u"updated_at"_s) + 1), u"group_name"_s);
        const QList<Member> members = MemberRepository(conn).list();
        QCOMPARE(members.size(), 2);
        QCOMPARE(members[0].name, u"Zoe"_s);
        QCOMPARE(members[0].note, u"alt"_s);
        QVERIFY(!members[0].active);
        // The NULL year has to arrive as an empty optional and not as the number 0.
        QVERIFY(!members[0].birthday_year);
        QCOMPARE(members[1].name, u"Anna"_s);
        QCOMPARE(members[1].birthday_year, std::optional<int>(1990));
        for (const Member& member : members) {
            QCOMPARE(member.group_name, QString());
        }
        // Saving reads and writes by column name, also in the upgraded column order.
        Member anna = members[1];
        anna.group_name = u"Vorstand"_s;
        MemberRepository(conn).save(anna);
        QCOMPARE(MemberRepository(conn).get(*anna.id)->group_name, u"Vorstand"_s);
        // SQLite has no ADD COLUMN IF NOT EXISTS and refuses a second column of the same name, so
        // a repeated run must notice that group_name is already there.
        init_db(conn);
        QCOMPARE(scalar_text(conn, "SELECT count(*) FROM pragma_table_info('members')"
                                   " WHERE name = 'group_name'"),
                 u"1"_s);
    }

    // The earlier release's members said nothing about their data: they keep card, info
    // mails and age; the club's defaults for new members are seeded as for a new file.
    void members_of_the_earlier_release_gain_their_say() {
        TempDatabase temp;
        {
            SQLite::Database old(temp.path().toStdString(),
                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            // This release already had group_name, in the place where a new file has it, but none
            // of the four later columns.
            old.exec("CREATE TABLE members (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                     " name TEXT NOT NULL, email TEXT NOT NULL DEFAULT '',"
                     " birthday_day INTEGER NOT NULL, birthday_month INTEGER NOT NULL,"
                     " birthday_year INTEGER, active INTEGER NOT NULL DEFAULT 1,"
                     " note TEXT NOT NULL DEFAULT '', group_name TEXT NOT NULL DEFAULT '',"
                     " created_at TEXT NOT NULL, updated_at TEXT NOT NULL)");
            old.exec(
                "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL DEFAULT '')");
            // With only one setting present, the upgrade has to fill in the others around it and
            // leave 2525 alone.
            old.exec("INSERT INTO settings VALUES ('smtp_port', '2525')");
            old.exec("INSERT INTO members (name, birthday_day, birthday_month, created_at,"
                     " updated_at) VALUES ('Zoe', 1, 1, '', '')");
        }
        auto conn = temp.open();
        // The old table has 11 columns, cid 0 to 10, so cid > 10 selects just the added ones. Each
        // text reads name, type, not-null flag and default. SQLite accepts a new NOT NULL column
        // only with a default that is not NULL, and existing rows take that default. notnull is
        // quoted because it is also an SQL keyword.
        QCOMPARE(column_texts(conn, "SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' ||"
                                    " dflt_value FROM pragma_table_info('members') WHERE cid > 10"
                                    " ORDER BY cid"),
                 (QStringList{u"send_card INTEGER 1 1"_s, u"share_birthday INTEGER 1 1"_s,
                              u"share_age INTEGER 1 1"_s, u"member_since TEXT 1 ''"_s}));
        const Member zoe = MemberRepository(conn).list().value(0);
        QVERIFY(zoe.send_card && zoe.share_birthday && zoe.share_age);
        SettingsRepository settings(conn);
        QCOMPARE(settings.get(u"smtp_port"_s), u"2525"_s);
        QCOMPARE(settings.get(u"default_send_card"_s), u"1"_s);
        // The column default for existing members is 1 while the setting for new members is 0. The
        // two must stay separate: tying them together would withdraw what the existing members
        // share today.
        QCOMPARE(settings.get(u"default_share_birthday"_s), u"0"_s);
        QCOMPARE(settings.get(u"default_share_age"_s), u"0"_s);
        QCOMPARE(settings.get(u"log_retention_years"_s), u"0"_s);
        const QStringList before = dump(conn);
        init_db(conn);
        QCOMPARE(dump(conn), before);
    }

    void template_migration_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("migrated");

        // Looping over pointers keeps the identity of each list, so that comparing addresses can
        // pick the prefix of the row name.
        for (const auto* list : {&OLD_DEFAULT_TEMPLATES, &PREVIOUS_DEFAULT_TEMPLATES}) {
            const char* name = list == &OLD_DEFAULT_TEMPLATES ? "old" : "previous";
            for (const auto& entry : *list) {
                // Three rows per template: the exact pair must be replaced, while a change in the
                // body alone or in the subject alone marks the text as the user's own and keeps
                // it.
                QTest::addRow("%s %s exact", name, qPrintable(entry.key))
                    << entry.key << entry.subject << entry.body << true;
                // replace() changes the string in place, so it works on a copy and leaves the list
                // of defaults untouched.
                QTest::addRow("%s %s body differs by one character", name, qPrintable(entry.key))
                    << entry.key << entry.subject << QString(entry.body).replace(u'{', u'(')
                    << false;
                QTest::addRow("%s %s subject differs", name, qPrintable(entry.key))
                    << entry.key << entry.subject + u" "_s << entry.body << false;
            }
        }
        // Subject and body are an exact old default here, but for a different template. The
        // comparison has to include the key, or this text would be replaced.
        QTest::newRow("old internal pair under another key")
            << u"member_notice"_s << OLD_DEFAULT_TEMPLATES[0].subject
            << OLD_DEFAULT_TEMPLATES[0].body << false;
        QTest::newRow("umlauts written out, not transcribed")
            << u"direct"_s << u"Alles Gute zum Geburtstag, {name}!"_s
            << u"Hallo {name},\n\nalles Gute zum Geburtstag!\n\nViele Grüße"_s << false;
    }

    void template_migration() {
        QFETCH(QString, key);
        QFETCH(QString, subject);
        QFETCH(QString, body);
        QFETCH(bool, migrated);

        TempDatabase temp;
        {
            auto conn = temp.open();
            // The old text is put into a current database and only the version is set back, so the
            // second opening has this one thing to decide.
            set_template(conn, key, subject, body);
            make_earlier_release(conn);
        }
        auto conn = temp.open();
        const TemplateText stored = TemplateRepository(conn).get(key);
        if (migrated) {
            QCOMPARE(stored.subject, default_template(key)->subject);
            QCOMPARE(stored.body, current_template_body(key));
        } else {
            // Text that is kept must come back unchanged to the character, including the extra
            // space at the end of the subject.
            QCOMPARE(stored.subject, subject);
            QCOMPARE(stored.body, body);
        }
    }

    void setting_migration_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");

        QTest::newRow("old headline") << u"card_headline"_s << u"Herzlichen Glueckwunsch, {name}!"_s
                                      << u"Herzlichen Glückwunsch, {name}!"_s;
        // Only the capital N differs from the old default. The comparison is therefore sensitive
        // to case, and a text that is merely similar stays with its old spelling.
        QTest::newRow("headline differing by a letter")
            << u"card_headline"_s << u"Herzlichen Glueckwunsch, {Name}!"_s
            << u"Herzlichen Glueckwunsch, {Name}!"_s;
        QTest::newRow("own headline")
            << u"card_headline"_s << u"Hurra, {vorname}!"_s << u"Hurra, {vorname}!"_s;
        QTest::newRow("old subtitle")
            << u"card_subtitle"_s
            << u"Wir wuenschen dir einen schoenen Geburtstag und alles Gute fuer das neue "
               u"Lebensjahr."_s
            << u"Wir wünschen dir einen schönen Geburtstag und alles Gute für das neue "
               u"Lebensjahr."_s;
        // One extra space is enough to count as the user's own text, so the value must not be
        // trimmed before it is compared.
        QTest::newRow("old subtitle with a trailing space")
            << u"card_subtitle"_s
            << u"Wir wuenschen dir einen schoenen Geburtstag und alles Gute fuer das neue "
               u"Lebensjahr. "_s
            << u"Wir wuenschen dir einen schoenen Geburtstag und alles Gute fuer das neue "
               u"Lebensjahr. "_s;
        // The replacement belongs to card_headline; the same text under card_badge stays as it is.
        QTest::newRow("old headline under another key")
            << u"card_badge"_s << u"Herzlichen Glueckwunsch, {name}!"_s
            << u"Herzlichen Glueckwunsch, {name}!"_s;
    }

    void setting_migration() {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QString, expected);

        TempDatabase temp;
        {
            auto conn = temp.open();
            SettingsRepository(conn).set(key, stored);
            make_earlier_release(conn);
        }
        auto conn = temp.open();
        // Where the value must be kept, expected repeats stored, so one comparison serves both
        // kinds of row.
        QCOMPARE(SettingsRepository(conn).get(key), expected);
    }

    // The correction applies when the mode is exactly "internal" and the recipients are empty or
    // only whitespace. It then sets the mode to "direct" and empties the date of the last check.
    // In the other rows both values stay.
    void empty_internal_mode_correction_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("recipients");
        QTest::addColumn<QString>("expected_mode");
        QTest::addColumn<bool>("check_cleared");

        QTest::newRow("internal, spaces and line breaks")
            << u"internal"_s << u"  \n \r\n\t "_s << u"direct"_s << true;
        QTest::newRow("internal, empty") << u"internal"_s << u""_s << u"direct"_s << true;
        // A comma is not whitespace, so this field counts as filled in, although it contains no
        // address.
        QTest::newRow("internal, single comma")
            << u"internal"_s << u","_s << u"internal"_s << false;
        QTest::newRow("internal with a recipient")
            << u"internal"_s << u"chef@example.org"_s << u"internal"_s << false;
        QTest::newRow("both, empty") << u"both"_s << u""_s << u"both"_s << false;
        // The mode is compared as stored, without changing case or trimming spaces, as this row
        // and the next one show.
        QTest::newRow("other letter case") << u"Internal"_s << u""_s << u"Internal"_s << false;
        QTest::newRow("internal with a space")
            << u"internal "_s << u""_s << u"internal "_s << false;
    }

    void empty_internal_mode_correction() {
        QFETCH(QString, mode);
        QFETCH(QString, recipients);
        QFETCH(QString, expected_mode);
        QFETCH(bool, check_cleared);

        TempDatabase temp;
        {
            auto conn = temp.open();
            SettingsRepository settings(conn);
            settings.set(u"mail_mode"_s, mode);
            settings.set(u"internal_recipients"_s, recipients);
            // A date has to be stored first, or a cleared value could not be told from one that
            // was never set.
            settings.set(u"last_background_check"_s, u"2025-03-07"_s);
            make_earlier_release(conn);
        }
        auto conn = temp.open();
        SettingsRepository settings(conn);
        QCOMPARE(settings.get(u"mail_mode"_s), expected_mode);
        // The correction changes the mode and the date but not the recipients, even when they are
        // only spaces and line breaks.
        QCOMPARE(settings.get(u"internal_recipients"_s), recipients);
        QCOMPARE(settings.get(u"last_background_check"_s),
                 check_cleared ? QString() : u"2025-03-07"_s);
    }

    void upgrade_steps_run_once_and_opening_writes_nothing() {
        TempDatabase temp;
        {
            auto conn = temp.open();
            SettingsRepository settings(conn);
            // The pair that the mode correction reacts to. It is stored again after the upgrade to
            // see whether the step runs a second time.
            settings.set(u"mail_mode"_s, u"internal"_s);
            settings.set(u"internal_recipients"_s, QString());
            make_earlier_release(conn);
        }
        {
            // The earlier release's file is upgraded once.
            auto conn = temp.open();
            QCOMPARE(SettingsRepository(conn).get(u"mail_mode"_s), u"direct"_s);
            // The recorded version is what keeps the upgrade steps from running at later openings.
            QCOMPARE(conn.db().execAndGet("PRAGMA user_version").getInt(), SCHEMA_VERSION);
            // The user's later choice, however odd, is theirs.
            SettingsRepository(conn).set(u"mail_mode"_s, u"internal"_s);
            SettingsRepository(conn).set(u"last_background_check"_s, u"2025-03-07"_s);
        }
        // Returns an empty array if the file cannot be opened. Two such failures would compare as
        // equal, hence the check below that the first reading is not empty.
        const auto file_bytes = [&temp] {
            QFile file(temp.path());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        // Read after the connection above has closed. When the last connection to a WAL database
        // closes, SQLite moves the log into the main file, so these bytes hold the complete state.
        const QByteArray before = file_bytes();
        QVERIFY(!before.isEmpty());
        {
            auto conn = temp.open();
            SettingsRepository settings(conn);
            QCOMPARE(settings.get(u"mail_mode"_s), u"internal"_s);
            QCOMPARE(settings.get(u"last_background_check"_s), u"2025-03-07"_s);
            // The counter starts at 0 for a new connection, so this includes the work of init_db
            // during the opening.
            QCOMPARE(sqlite3_total_changes(conn.db().getHandle()), 0);
        }
        // The counter covers rows only. Comparing the bytes also catches writes outside the rows,
        // such as a version number stored anew.
        QCOMPARE(file_bytes(), before);
    }

    void failing_seeding_step_commits_nothing() {
        TempDatabase temp;
        {
            auto conn = temp.open();
            SettingsRepository settings(conn);
            settings.set(u"mail_mode"_s, u"internal"_s);
            settings.set(u"card_headline"_s, u"Herzlichen Glueckwunsch, {name}!"_s);
            // Gives the earlier steps something to restore, together with the old headline above.
            // If they committed on their own, the dump after the failure would show it.
            conn.db().exec("DELETE FROM settings WHERE key IN ('smtp_port', 'sender_name')");
            conn.db().exec("DELETE FROM templates WHERE key = 'direct'");
            // The last step, the mail-mode correction, fails.
            conn.db().exec("CREATE TRIGGER refuse_mode BEFORE UPDATE ON settings"
                           " WHEN NEW.key = 'mail_mode'"
                           " BEGIN SELECT RAISE(ABORT, 'Modus gesperrt'); END");
            make_earlier_release(conn);
        }
        // Reads through a plain SQLite connection, because temp.open() would start the upgrade too
        // early. The lambda ends at once and closes that connection before the actual test.
        const QStringList before = [&] {
            SQLite::Database raw(temp.path().toStdString());
            return dump(raw);
        }();

        // connect and init_db are called separately so that the connection outlives the failure
        // and can be used for the second attempt.
        auto conn = lindora::connect(temp.path());
        try {
            init_db(conn);
            QFAIL("init_db did not fail");
        } catch (const SQLite::Exception& error) {
            // Checks the text from the trigger, so that an error with another cause does not pass
            // for the planned one.
            QVERIFY2(QString::fromUtf8(error.what()).contains(u"Modus gesperrt"_s), error.what());
        }
        QVERIFY(!in_transaction(conn));
        // The steps before the failing one had already changed rows within the transaction. Equal
        // dumps show that these changes were rolled back too.
        QCOMPARE(dump(conn), before);

        // Once the cause is gone, the same connection does all steps.
        conn.db().exec("DROP TRIGGER refuse_mode");
        // The failed run must not have raised the version either, or this call would find nothing
        // left to do.
        init_db(conn);
        SettingsRepository settings(conn);
        QCOMPARE(settings.get(u"smtp_port"_s), u"587"_s);
        QCOMPARE(settings.get(u"mail_mode"_s), u"direct"_s);
        QCOMPARE(settings.get(u"card_headline"_s), u"Herzlichen Glückwunsch, {name}!"_s);
        QCOMPARE(scalar_text(conn, "SELECT count(*) FROM templates"), u"8"_s);
    }

    void closing_connection_ends_the_transaction_data() {
        // 0 leaves the scope normally, 1 throws, 2 closes explicitly and 3 moves the connection
        // before throwing. rows_after is the number of probe rows found in the file afterwards.
        QTest::addColumn<int>("ending");
        QTest::addColumn<int>("rows_after");
        QTest::newRow("scope ends normally: commit") << 0 << 1;
        QTest::newRow("exception leaves the scope: rollback") << 1 << 0;
        QTest::newRow("explicit close: commit") << 2 << 1;
        QTest::newRow("moved, then the new owner's scope fails: rollback") << 3 << 0;
    }

    void closing_connection_ends_the_transaction() {
        QFETCH(int, ending);
        QFETCH(int, rows_after);

        TempDatabase temp;
        // Creates and fills the file and closes it again at once, so that the opening below has no
        // upgrade work and the probe row is the only change.
        temp.open();
        try {
            auto conn = temp.open();
            // No COMMIT follows anywhere in this test: the way the connection ends has to decide
            // what becomes of the row.
            conn.db().exec("BEGIN");
            conn.db().exec("INSERT INTO settings (key, value) VALUES ('probe', 'x')");
            if (ending == 1) {
                throw std::runtime_error("abort");
            }
            if (ending == 2) {
                conn.close();
                QVERIFY(!conn.is_open());
                // Once closed, the connection has no database to hand out, and db() reports that
                // with an exception.
                QVERIFY_THROWS_EXCEPTION(lindora::Error, conn.db());
            }
            if (ending == 3) {
                // The move leaves conn empty and owner responsible for the transaction. The
                // exception then destroys owner first, which rolls back, and conn must have
                // nothing left to commit.
                ClosingConnection owner = std::move(conn);
                QVERIFY(!conn.is_open());
                throw std::runtime_error("abort");
            }
        } catch (const std::runtime_error&) {
            // The other two endings must not get here, so an unexpected runtime_error from the
            // connection fails the test.
            QVERIFY(ending == 1 || ending == 3);
        }
        // The file is free again: nobody holds a lock or an open transaction.
        SQLite::Database check(temp.path().toStdString(), SQLite::OPEN_READWRITE);
        QCOMPARE(scalar_text(check, "SELECT count(*) FROM settings WHERE key = 'probe'"),
                 QString::number(rows_after));
        // Needs the write lock at once. This plain connection has no busy timeout, so a lock left
        // behind would fail here without waiting.
        check.exec("BEGIN IMMEDIATE");
        check.exec("ROLLBACK");
    }

    void file_that_is_no_database_is_left_alone() {
        TempDatabase temp;
        QByteArray content;
        // 58 bytes repeated 200 times give 11,600 bytes, far more than the 100-byte header by
        // which SQLite recognises its files. An empty file would not do, because SQLite accepts it
        // as a new database.
        for (int i = 0; i < 200; ++i) {
            content += "Name,E-Mail,Geburtstag\r\nAnna,anna@example.org,03.07.1985\r\n";
        }
        {
            QFile file(temp.path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        // Opening a file does not yet make SQLite read it, so the error may come from connect or
        // from init_db, whichever reads first. Both stand inside the try block.
        try {
            auto conn = lindora::connect(temp.path());
            init_db(conn);
            QFAIL("a text file opened as a database");
        } catch (const SQLite::Exception& error) {
            QCOMPARE(QString::fromUtf8(error.what()), u"file is not a database"_s);
        }
        QFile file(temp.path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
        // Switching to WAL mode would be the first step that could leave a second file beside the
        // user's own.
        QVERIFY(!QFile::exists(temp.path() + u"-wal"_s));
    }

    void missing_folder_is_the_engines_error() {
        TempDatabase temp;
        // SQLite creates a missing file but not a missing folder. The error arrives as
        // SQLite::Exception and is not turned into a lindora::Error.
        QVERIFY_THROWS_EXCEPTION(SQLite::Exception,
                                 lindora::connect(temp.file(u"missing/birthdays.sqlite"_s)));
    }

    // Waits out the busy timeout (5 s per attempt).
    void locked_database_reports_the_engines_error_data() {
        QTest::addColumn<bool>("exclusive_file_lock");
        QTest::newRow("writer holds the write lock") << false;
        QTest::newRow("exclusive lock in rollback-journal mode") << true;
    }

    void locked_database_reports_the_engines_error() {
        QFETCH(bool, exclusive_file_lock);
        TempDatabase temp;
        {
            auto conn = temp.open();
            // Gives the upgrade a row to write. Its absence at the end shows that the blocked
            // attempt stored nothing.
            conn.db().exec("DELETE FROM settings WHERE key = 'smtp_port'");
            // An earlier release's file, which the next opening upgrades.
            make_earlier_release(conn);
        }
        {
            // The connection above has to be closed by now, because SQLite can leave WAL mode only
            // while no other connection uses the file.
            WriteLockHolder holder(temp.path(), exclusive_file_lock);
            // The connection opens even though the file is busy; the seeding then fails.
            auto conn = lindora::connect(temp.path());
            try {
                init_db(conn);
                QFAIL("init_db wrote into a locked database");
            } catch (const SQLite::Exception& error) {
                QCOMPARE(QString::fromUtf8(error.what()), u"database is locked"_s);
            }
            // A failed attempt to get the lock must not leave a transaction behind on the new
            // connection.
            QVERIFY(!in_transaction(conn));
            // Brings back smtp_host, which the holder had deleted, so that the counts below show
            // only what init_db did.
            holder.db.exec("ROLLBACK");
        }
        SQLite::Database check(temp.path().toStdString());
        QCOMPARE(scalar_text(check, "SELECT count(*) FROM settings WHERE key = 'smtp_port'"),
                 u"0"_s);
        // One row fewer than the defaults: smtp_port is still missing, and smtp_host is back after
        // the rollback.
        QCOMPARE(scalar_text(check, "SELECT count(*) FROM settings"),
                 QString::number(DEFAULT_SETTINGS.size() - 1));
    }

    void reader_does_not_block_a_writer() {
        TempDatabase temp;
        auto window = temp.open();
        // A plain BEGIN takes no snapshot yet. The first read, the count on the next line, fixes
        // what this connection sees, so it has to come before the other connection writes.
        window.db().exec("BEGIN");
        QCOMPARE(scalar_text(window, "SELECT count(*) FROM members"), u"0"_s);

        auto run = temp.open();
        // Has to succeed while the read transaction is open. This depends on WAL mode, where a
        // writer appends to the log and leaves the pages in use by readers alone.
        MemberRepository(run).save(lindora::test::make_member(u"Anna"_s, 3, 7));
        // The reader keeps its snapshot until its transaction ends.
        QCOMPARE(scalar_text(window, "SELECT count(*) FROM members"), u"0"_s);
        // Ends the snapshot; the next read starts a new one and finds the saved member.
        window.db().exec("COMMIT");
        QCOMPARE(MemberRepository(window).list().size(), 1);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file has to be
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestDbSchema)
#include "test_db_schema.moc"
