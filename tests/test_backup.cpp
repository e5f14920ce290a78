// Backups and restores: a restored copy never sends a mail again that went out after it was
// made (also when the mail is recorded only in the outcome journal), copies made while a run
// writes or while the process is killed are whole or absent, the retention, a full disk and a
// second folder that cannot be written. Real SQLite files and the real SMTP server on loopback.

#include "lindora/base/clock.h"
#include "lindora/base/errors.h"
#include "lindora/cli/cli.h"
#include "lindora/db/backup.h"
#include "lindora/db/connection.h"
#include "lindora/db/members.h"
#include "lindora/db/stores.h"
#include "lindora/formats/member_import.h"
#include "lindora/service/outcome_journal.h"
#include "lindora/service/restore.h"
#include "lindora/service/run_lock.h"
#include "lindora/service/service.h"
#include "tests/support/service_database.h"
#include "tests/test_service_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <SQLiteCpp/Statement.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace lindora;
using lindora::test::Inbox;

namespace {

const QDate DAY1(2025, 3, 4);
const QDate DAY2(2025, 3, 5);

void pin_day(const QDate& day, const QTime& time = QTime(20, 0)) {
    set_clock_for_testing(QDateTime(day, time));
}

qint64 count_rows(const QString& db, const char* sql) {
    SQLite::Database conn(db.toStdString(), SQLite::OPEN_READONLY);
    return conn.execAndGet(sql).getInt64();
}

} // namespace

class BackupTest : public QObject, private lindora::test::ServiceDatabase {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<Inbox> inbox_;

    // Six mails on DAY2: two reminders, the card, three info mails.
    void club(int extra_members = 0, int note_bytes = 0) {
        use_server(inbox_->port());
        set({{u"mail_mode"_s, u"both"_s},
             {u"internal_recipients"_s, u"chef@example.org, kasse@example.org"_s},
             {u"notify_other_members"_s, u"1"_s}});
        ClosingConnection conn = open();
        MemberRepository repo(conn);
        const QList<std::tuple<QString, QString, int, int>> specs = {
            {u"Anna Berg"_s, u"anna@example.org"_s, 5, 3},
            {u"Bert Kurz"_s, u"bert@example.org"_s, 9, 1},
            {u"Cleo Lang"_s, u"cleo@example.org"_s, 10, 7},
            {u"Dora Mai"_s, u"dora@example.org"_s, 24, 12}};
        for (const auto& [name, email, day, month] : specs) {
            Member member;
            member.name = name;
            member.email = email;
            member.birthday_day = day;
            member.birthday_month = month;
            member.birthday_year = 1985;
            repo.save(member);
        }
        // Inactive ballast: size without mails.
        for (int i = 0; i < extra_members; ++i) {
            Member member;
            member.name = u"Ballast %1"_s.arg(i);
            member.birthday_day = 1;
            member.birthday_month = 1;
            member.active = false;
            member.note = QString(note_bytes, u'x');
            repo.save(member);
        }
    }

    RunResult run_day2(QStringList* warnings = nullptr) {
        pin_day(DAY2, QTime(8, 0));
        LindoraService service(db_path_);
        service.set_warning_handler([warnings](const QString& text) {
            if (warnings)
                warnings->append(text);
        });
        return service.run(DAY2);
    }

private Q_SLOTS:
    void initTestCase() {
        inbox_ = std::make_unique<Inbox>();
        QVERIFY(inbox_->start());
    }

    void cleanupTestCase() {
        inbox_.reset();
        set_clock_for_testing(std::nullopt);
    }

    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        db_path_ = dir_->filePath(u"birthdays.sqlite"_s);
        inbox_->forget_messages();
    }

    void cleanup() {
        dir_.reset();
        set_clock_for_testing(std::nullopt);
    }

    // Day 1 ends with a copy, day 2's run sends, the day-1 copy is restored, day 2 runs again:
    // nothing goes out twice, by the function, by the command line, and with the last mail
    // known only to the outcome journal when the restore starts.
    void a_restored_copy_sends_nothing_twice_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("journal_only");
        QTest::newRow("function") << u"function"_s << false;
        QTest::newRow("command line") << u"command line"_s << false;
        QTest::newRow("function, mail only in the journal") << u"function"_s << true;
        QTest::newRow("command line, mail only in the journal") << u"command line"_s << true;
    }

    void a_restored_copy_sends_nothing_twice() {
        QFETCH(QString, way);
        QFETCH(bool, journal_only);
        club();
        pin_day(DAY1);
        QCOMPARE(LindoraService(db_path_).run(DAY1).sent, 0);
        const QString day1_copy = make_backup(db_path_, u"manuell"_s);
        QCOMPARE(check_database_file(day1_copy), QString());

        QCOMPARE(run_day2().sent, 6);
        QCOMPARE(inbox_->count(), 6);
        // After the copy: a member renamed; the copy's name comes back.
        {
            ClosingConnection conn = open();
            conn.db().exec("UPDATE members SET name = 'Anna Neu' WHERE name = 'Anna Berg'");
        }
        if (journal_only) {
            // The last mail's entry could not be written: only the journal knows it went out.
            ClosingConnection conn = open();
            const qint64 row = conn.db()
                                   .execAndGet("SELECT max(id) FROM send_log WHERE status = 'sent'")
                                   .getInt64();
            conn.db().exec("UPDATE send_log SET status = 'failed', error = 'Versand nicht "
                           "abgeschlossen' WHERE id = " +
                           std::to_string(row));
            OutcomeJournal(canonical_database_path(db_path_)).add(row);
        }

        pin_day(DAY2, QTime(9, 0));
        if (way == u"function"_s) {
            const RestoreResult result = restore_backup(db_path_, day1_copy);
            QCOMPARE(result.carried_log_rows, 6);
            QVERIFY(QFileInfo::exists(result.replaced_backup));
            QVERIFY(!result.log_incomplete);
        } else {
            qputenv("LINDORA_DATA_DIR", dir_->path().toUtf8());
            const auto unset = qScopeGuard([] { qunsetenv("LINDORA_DATA_DIR"); });
            QCOMPARE(lindora::main(QStringList{u"--restore"_s, day1_copy}), 0);
        }
        QVERIFY(OutcomeJournal(canonical_database_path(db_path_)).pending().isEmpty());
        QCOMPARE(count_rows(db_path_, "SELECT count(*) FROM members WHERE name = 'Anna Berg'"), 1);
        const RunResult again = run_day2();
        QCOMPARE(again.sent, 0);
        QCOMPARE(again.skipped, 6);
        QCOMPARE(inbox_->count(), 6);
        // The replaced database is kept: it still has the renamed member.
        bool kept = false;
        for (const BackupInfo& backup : list_backups(backup_folder(db_path_)))
            kept = kept || (backup.reason == u"vor-wiederherstellung"_s &&
                            count_rows(backup.path, "SELECT count(*) FROM members WHERE name = "
                                                    "'Anna Neu'") == 1);
        QVERIFY(kept);
    }

    // A file of an earlier release gets a copy before it is upgraded (once), an import one
    // before it is applied; a new file and an up-to-date one get none.
    void copies_before_an_upgrade_and_an_import() {
        const QString folder = backup_folder(db_path_);
        pin_day(DAY1, QTime(10, 0));
        club();
        QVERIFY(list_backups(folder).isEmpty());
        {
            SQLite::Database(db_path_.toStdString(), SQLite::OPEN_READWRITE)
                .exec("PRAGMA user_version = 0");
            open();
            open();
        }
        QList<BackupInfo> backups = list_backups(folder);
        QCOMPARE(backups.size(), 1);
        QCOMPARE(backups.first().reason, u"vor-upgrade"_s);
        // The copy is the file as the earlier release left it.
        QCOMPARE(count_rows(backups.first().path, "PRAGMA user_version"), 0);

        pin_day(DAY1, QTime(12, 0));
        ClosingConnection conn = open();
        const MemberImport source(QByteArray("Name;E-Mail;Geburtstag\nEva Neu;eva@example.org;"
                                             "01.02.1990\n"));
        const MemberImportResult result =
            apply_import(conn, source.preview(conn), DuplicatePolicy::Skip);
        QCOMPARE(result.imported, 1);
        backups = list_backups(folder);
        QCOMPARE(backups.size(), 2);
        QCOMPARE(backups.first().reason, u"vor-import"_s);
        QCOMPARE(count_rows(backups.first().path, "SELECT count(*) FROM members"), 4);
    }

    // What the restore refuses, leaving the database as it was: a copy of a newer version, a
    // damaged copy, a run under way.
    void a_restore_refuses_what_it_cannot_take() {
        club();
        pin_day(DAY1);
        const QString copy = make_backup(db_path_, u"manuell"_s);
        const QString newer = dir_->filePath(u"newer.sqlite"_s);
        QVERIFY(QFile::copy(copy, newer));
        SQLite::Database(newer.toStdString(), SQLite::OPEN_READWRITE)
            .exec("PRAGMA user_version = 99");
        const QString damaged = dir_->filePath(u"damaged.sqlite"_s);
        QVERIFY(QFile::copy(copy, damaged));
        {
            QFile file(damaged);
            QVERIFY(file.open(QIODevice::ReadWrite));
            file.seek(4096 + 8);
            file.write(QByteArray(3000, '\xff'));
        }
        const auto refused = [&](const QString& source, const QString& words) {
            try {
                restore_backup(db_path_, source);
            } catch (const Error& error) {
                QVERIFY2(error.message().contains(words), qPrintable(error.message()));
                return;
            }
            QFAIL("restored");
        };
        refused(newer, u"neueren Version"_s);
        refused(damaged, u"beschädigt"_s);
        {
            RunLock lock(db_path_);
            refused(copy, u"Versandlauf"_s);
        }
        QCOMPARE(count_rows(db_path_, "SELECT count(*) FROM members"), 4);

        // A copy of an earlier release is upgraded as at start.
        const QString older = dir_->filePath(u"older.sqlite"_s);
        QVERIFY(QFile::copy(copy, older));
        SQLite::Database(older.toStdString(), SQLite::OPEN_READWRITE)
            .exec("PRAGMA user_version = 0");
        restore_backup(db_path_, older);
        QCOMPARE(count_rows(db_path_, "PRAGMA user_version"), qint64(SCHEMA_VERSION));
    }

    // One copy a day however many runs; over 400 days 7 daily, 4 weekly and 12 monthly
    // copies stay, and they are the newest of their day, week and month.
    void retention_over_four_hundred_days() {
        club();
        const QDate first(2024, 1, 1);
        const QString folder = backup_folder(db_path_);
        // The journal beside the database goes with every copy, and with it when pruned.
        OutcomeJournal journal(canonical_database_path(db_path_));
        for (int i = 0; i < 400; ++i) {
            const QDate day = first.addDays(i);
            for (const QTime& time : {QTime(8, 0), QTime(18, 30)}) {
                pin_day(day, time);
                ClosingConnection conn = open();
                QCOMPARE(daily_backup(conn, db_path_), QStringList());
            }
            QVERIFY(list_backups(folder).size() <= 7 + 4 + 12);
        }
        const QDate last = first.addDays(399);
        QSet<QDate> days;
        for (const BackupInfo& backup : list_backups(folder)) {
            days.insert(backup.made.date());
            QCOMPARE(backup.made.time(), QTime(8, 0));
            QVERIFY(QFileInfo::exists(backup.path + u".sent"_s));
        }
        for (int i = 0; i < 7; ++i)
            QVERIFY(days.contains(last.addDays(-i)));
        // The newest of each of the last 12 months (the first of each month but the current
        // one's newest day is the last day).
        int months = 0;
        for (QDate month(last.year(), last.month(), 1); months < 12; month = month.addMonths(-1)) {
            const QDate newest =
                month.addMonths(1).addDays(-1) > last ? last : month.addMonths(1).addDays(-1);
            QVERIFY2(days.contains(newest), qPrintable(newest.toString(Qt::ISODate)));
            ++months;
        }
        QVERIFY(days.size() <= 7 + 4 + 12);
        QVERIFY(!days.contains(first));
        QCOMPARE(QDir(folder).entryList({u"*.sent"_s}, QDir::Files).size(), days.size());
    }

    // A child process makes copies while this one writes to the database, and is killed at a
    // random moment: every listed copy is whole, and the newest restores.
    void a_kill_during_a_backup_leaves_no_partial_copy() {
        club(3000, 4000);
        const QString folder = backup_folder(db_path_);
        auto* random = QRandomGenerator::global();
        for (int round = 0; round < 12; ++round) {
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                for (int i = 0;; ++i) {
                    try {
                        make_backup(db_path_, u"manuell"_s);
                    } catch (...) {
                    }
                }
                ::_exit(0);
            }
            {
                ClosingConnection conn = open();
                QTest::qWait(int(random->bounded(20, 400)));
                conn.db().exec("UPDATE members SET note = note || 'y' WHERE id % 7 = 0");
            }
            ::kill(child, SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);
            for (const BackupInfo& backup : list_backups(folder))
                QCOMPARE(check_database_file(backup.path), QString());
        }
        const QList<BackupInfo> backups = list_backups(folder);
        QVERIFY(!backups.isEmpty());
        restore_backup(db_path_, backups.first().path);
        QCOMPARE(check_database_file(db_path_), QString());
    }

    // A full disk during the day's copy (a file size limit stands in for it): the run sends,
    // the failure is told, no copy is left that a restore would take.
    void a_full_disk_during_the_backup_does_not_stop_the_run() {
        club(600, 4000);
        QVERIFY(QFileInfo(db_path_).size() > 2 * 1024 * 1024);
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        ::getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limit = previous;
        limit.rlim_cur = 2 * 1024 * 1024;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        QStringList warnings;
        RunResult result;
        {
            const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_FSIZE, &previous); });
            result = run_day2(&warnings);
        }
        QCOMPARE(result.sent, 6);
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains(u"Sicherung"_s) &&
                     warnings.first().contains(u"fehlgeschlagen"_s),
                 qPrintable(warnings.first()));
        QVERIFY(list_backups(backup_folder(db_path_)).isEmpty());
        // The next run, with room again, makes the day's copy.
        warnings.clear();
        QCOMPARE(run_day2(&warnings).sent, 0);
        QCOMPARE(warnings, QStringList());
        QCOMPARE(list_backups(backup_folder(db_path_)).size(), 1);
    }

    // A second folder that cannot be written is told once a day and fails no run; one that
    // can is filled like the first.
    void a_second_folder_that_cannot_be_written_is_told_once_a_day() {
        club();
        const QString second = dir_->filePath(u"stick"_s);
        QVERIFY(QDir().mkpath(second));
        if (QProcess::execute(u"chattr"_s, {u"+i"_s, second}) != 0)
            QSKIP("chattr +i is not available here");
        const auto writable = qScopeGuard([&] {
            QProcess::execute(u"chattr"_s, {u"-i"_s, second});
        });
        {
            ClosingConnection conn = open();
            SettingsRepository(conn).set(u"backup_second_folder"_s, second);
        }
        QStringList warnings;
        QCOMPARE(run_day2(&warnings).sent, 6);
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains(u"zweite Sicherungsordner"_s),
                 qPrintable(warnings.first()));
        warnings.clear();
        QCOMPARE(run_day2(&warnings).sent, 0);
        QCOMPARE(warnings, QStringList());
        QCOMPARE(list_backups(backup_folder(db_path_)).size(), 1);

        QProcess::execute(u"chattr"_s, {u"-i"_s, second});
        QCOMPARE(run_day2(&warnings).sent, 0);
        QCOMPARE(warnings, QStringList());
        QCOMPARE(list_backups(second).size(), 1);
        QCOMPARE(check_database_file(list_backups(second).first().path), QString());
    }
};

QTEST_GUILESS_MAIN(BackupTest)
#include "test_backup.moc"
