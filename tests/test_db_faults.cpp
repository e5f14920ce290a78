// A damaged, foreign, locked, full or read-only database: a database that recorded its schema
// version and lost a table is refused instead of set up anew, and every engine error reaches
// the user with a German sentence that names the file and what to do. Real files; a small
// tmpfs (mounted as root) for the full and the read-only disk.

#include "lindora/base/errors.h"
#include "lindora/db/connection.h"
#include "lindora/service/service.h"
#include "tests/test_storage_fixture.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTest>
#include <SQLiteCpp/Statement.h>
#include <optional>

#ifdef Q_OS_LINUX
#include <sys/mount.h>
#endif

using namespace Qt::StringLiterals;
using namespace lindora;

namespace {

// Runs the service once for a fixed date and turns the outcome into text. An empty string means
// nothing was thrown, so a comparison with an expected sentence also fails when the run wrongly
// succeeds.
QString run_error(const QString& db_path) {
    try {
        LindoraService(db_path).run(QDate(2025, 3, 5));
    } catch (const std::exception& error) {
        return error_message(error);
    }
    return QString();
}

// Reads the version through a connection of its own, so the tests see what is stored in the file.
// Without the create flag a missing file throws instead of passing as a new one with version 0.
int user_version(const QString& path) {
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    return db.execAndGet("PRAGMA user_version").getInt();
}

} // namespace

class DbFaultsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fresh_file_records_the_schema_version() {
        const test::TempDatabase db;
        db.open();
        QCOMPARE(user_version(db.path()), SCHEMA_VERSION);
    }

    // Files of earlier releases have no version yet: what is missing is made, as always.
    void earlier_release_without_a_table_is_upgraded() {
        const test::TempDatabase db;
        {
            // The inner scope closes this connection before the program opens the file. Nothing
            // here sets user_version, so it keeps SQLite's default of 0.
            SQLite::Database raw(db.path().toStdString(),
                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            raw.exec("CREATE TABLE members (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT "
                     "NULL, email TEXT NOT NULL DEFAULT '', birthday_day INTEGER NOT NULL, "
                     "birthday_month INTEGER NOT NULL, birthday_year INTEGER, active INTEGER NOT "
                     "NULL DEFAULT 1, note TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL, "
                     "updated_at TEXT NOT NULL)");
            raw.exec(
                "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL DEFAULT '')");
        }
        ClosingConnection conn = db.open();
        for (const char* table : {"members", "settings", "templates", "send_log"})
            QVERIFY2(conn.db().tableExists(table), table);
        conn.close();
        QCOMPARE(user_version(db.path()), SCHEMA_VERSION);
    }

    void missing_table_is_refused_data() {
        QTest::addColumn<QString>("table");
        for (const char* table : {"members", "settings", "templates", "send_log"})
            QTest::newRow(table) << QString::fromLatin1(table);
    }

    void missing_table_is_refused() {
        QFETCH(QString, table);
        const test::TempDatabase db;
        // Leaves a complete database with its version recorded. Dropping a table below does not
        // touch that version, and this is what separates the case from an earlier release.
        db.open();
        {
            SQLite::Database raw(db.path().toStdString(), SQLite::OPEN_READWRITE);
            raw.exec("DROP TABLE " + table.toStdString());
        }
        // Both values go into one arg call, so a percent sign in the path is not taken for a
        // placeholder.
        const QString expected =
            u"Die Datenbank %1 ist unvollständig: die Tabelle %2 fehlt. "
            u"Bitte die Sicherung zurückspielen."_s.arg(QDir::toNativeSeparators(db.path()), table);
        // Stays empty if open throws nothing, which makes the comparison below fail.
        QString message;
        try {
            db.open();
        } catch (const DatabaseError& error) {
            message = error.message();
        }
        QCOMPARE(message, expected);
        // The run says the same and creates nothing.
        QCOMPARE(run_error(db.path()), expected);
        SQLite::Database raw(db.path().toStdString(), SQLite::OPEN_READONLY);
        QVERIFY(!raw.tableExists(table.toStdString()));
    }

    // Each engine error keeps its own text behind a German sentence with the file's name.
    void engine_errors_are_explained_data() {
        // The first column picks the branch that prepares the file; the other two are fragments
        // that must both occur in the message.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<QString>("engine");
        QTest::newRow("not a database")
            << u"garbage"_s
            << u"ist beschädigt oder keine Datenbank dieses Programms. Bitte die Sicherung "
               u"zurückspielen."_s
            << u"file is not a database"_s;
        QTest::newRow("locked by another program")
            << u"locked"_s
            << u"ist gesperrt: ein anderes Programm hält sie zum Schreiben geöffnet."_s
            << u"database is locked"_s;
        QTest::newRow("disk full")
            << u"full"_s << u"ist kein Platz mehr frei."_s << u"database or disk is full"_s;
        // SQLite's text here is about opening the file, while the German sentence speaks of write
        // protection.
        QTest::newRow("read-only")
            << u"read-only"_s << u"ist schreibgeschützt und kann nicht geändert werden."_s
            << u"unable to open database file"_s;
    }

    void engine_errors_are_explained() {
        QFETCH(QString, fault);
        QFETCH(QString, sentence);
        QFETCH(QString, engine);
        const test::TempDatabase db;
        QString path = db.path();
        // Declared outside the branches so that the lock is still held when the run starts.
        std::optional<SQLite::Database> locker;
        const QString mount_point = db.file(u"klein"_s);
        bool mounted = false;
#ifdef Q_OS_LINUX
        // Runs on every way out, including a failed QVERIFY or a QSKIP, and before db is
        // destroyed. MNT_DETACH lets the unmount succeed even while a file on it is still open.
        const auto unmount = qScopeGuard([&] {
            if (mounted)
                ::umount2(qPrintable(mount_point), MNT_DETACH);
        });
#endif
        if (fault == u"garbage"_s) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(8192, 'x'));
        } else if (fault == u"locked"_s) {
            db.open();
            locker.emplace(path.toStdString(), SQLite::OPEN_READWRITE);
            // A file of an earlier release: the run must write to upgrade it.
            locker->exec("PRAGMA user_version = 0");
            // Takes the write lock at once; a plain BEGIN would wait for the first write and block
            // nobody. The version is reset before it, because inside the open transaction other
            // connections would not see the 0.
            locker->exec("BEGIN IMMEDIATE");
        } else {
            QVERIFY(QDir().mkpath(mount_point));
#ifdef Q_OS_LINUX
            // Needs root. If it fails, or on other systems where mounted stays false, the two disk
            // rows are skipped.
            mounted = ::mount("tmpfs", qPrintable(mount_point), "tmpfs", 0, "size=1m") == 0;
#endif
            if (!mounted)
                QSKIP("no small file system can be mounted here");
            path = mount_point + u"/birthdays.sqlite"_s;
            if (fault == u"full"_s) {
                // Writes 4096-byte blocks until one fails, at most 256 on 1 MiB. QFile buffers, so
                // only the flush shows that the disk is full. The file stays and keeps the space
                // taken.
                QFile filler(mount_point + u"/fueller"_s);
                QVERIFY(filler.open(QIODevice::WriteOnly));
                const QByteArray block(4096, 'x');
                while (filler.write(block) == block.size() && filler.flush()) {
                }
            } else {
                {
                    // The database is created while the disk is still writable. The scope ends the
                    // connection first, since a file open for writing makes the read-only remount
                    // fail.
                    ClosingConnection conn = lindora::connect(path);
                    init_db(conn);
                }
#ifdef Q_OS_LINUX
                QVERIFY(::mount(nullptr, qPrintable(mount_point), nullptr, MS_REMOUNT | MS_RDONLY,
                                nullptr) == 0);
#endif
            }
        }
        const QString message = run_error(path);
        // The full disk has the second opening, the other faults the first. An empty message
        // matches neither, so a run without an error fails here.
        QVERIFY2(message.startsWith(u"Die Datenbank %1 "_s.arg(QDir::toNativeSeparators(path))) ||
                     message.startsWith(u"Auf dem Laufwerk der Datenbank %1 "_s.arg(
                         QDir::toNativeSeparators(path))),
                 qPrintable(message));
        QVERIFY2(message.contains(sentence), qPrintable(message));
        QVERIFY2(message.contains(u"Meldung der Datenbank: "_s) && message.contains(engine),
                 qPrintable(message));
    }
};

QTEST_GUILESS_MAIN(DbFaultsTest)
#include "test_db_faults.moc"
