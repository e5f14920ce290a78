// The command-line run as the scheduled task and service managers start and stop it: a
// graceful stop on SIGTERM, one run lock for every path to the database, and no silent
// rebuild of a database that lost a table. The built program, real files, the real SMTP
// server on loopback.

#include "lindora/base/errors.h"
#include "lindora/db/connection.h"
#include "lindora/db/members.h"
#include "lindora/db/stores.h"
#include "lindora/service/run_lock.h"
#include "tests/test_service_support.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <SQLiteCpp/Statement.h>
#include <csignal>
#include <functional>
#include <memory>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace lindora;
using lindora::test::Inbox;

namespace {

using Settings = QList<std::pair<QString, QString>>;

// LINDORA_BINARY_DIR has to be defined as a string literal for the build, since it is joined to
// the rest of the path by literal concatenation.
QString program() {
    return QStringLiteral(LINDORA_BINARY_DIR "/bin/lindora");
}

} // namespace

class RunProcessTest : public QObject {
    Q_OBJECT

private:
    // Made anew by init() and removed by cleanup() around every test function and every data row,
    // so fixed names such as "daten" never meet leftovers.
    std::unique_ptr<QTemporaryDir> dir_;
    // One server for the whole test program. It must be started before prepare() runs, which
    // writes its port into the database, and emptied between tests because the same addresses are
    // used again.
    std::unique_ptr<Inbox> inbox_;

    // Runs init_db on every call, so it is unsuitable where a test needs to see a damaged database
    // as it is; a_missing_table_is_refused opens the file with SQLite directly.
    static ClosingConnection open(const QString& data_dir) {
        ClosingConnection conn = lindora::connect(data_dir + u"/birthdays.sqlite"_s);
        init_db(conn);
        return conn;
    }

    // One birthday on 2025-03-05 with info mails to `others` members: 1 + others mails.
    void prepare(const QString& data_dir, int others) {
        // A failing QVERIFY in this helper by default only returns from prepare(); the test is
        // marked as failed, but its function carries on.
        QVERIFY(QDir().mkpath(data_dir));
        ClosingConnection conn = open(data_dir);
        SettingsRepository settings(conn);
        for (const auto& [key, value] : Settings{{u"smtp_host"_s, u"127.0.0.1"_s},
                                                 {u"smtp_port"_s, QString::number(inbox_->port())},
                                                 {u"smtp_security"_s, u"none"_s},
                                                 {u"sender_email"_s, u"verein@example.org"_s},
                                                 {u"notify_other_members"_s, u"1"_s}})
            settings.set(key, value);
        MemberRepository members(conn);
        // Day and month match the --date=2025-03-05 that the tests pass, so Anna's is the birthday
        // being mailed about.
        Member anna;
        anna.name = u"Anna Berg"_s;
        anna.email = u"anna@example.org"_s;
        anna.birthday_day = 5;
        anna.birthday_month = 3;
        members.save(anna);
        for (int i = 0; i < others; ++i) {
            Member other;
            other.name = u"Mitglied %1"_s.arg(i);
            other.email = u"mitglied%1@example.org"_s.arg(i);
            // The remainder keeps the day between 1 and 28, valid for any number of members: i =
            // 10 gives 11, i = 28 gives 1 again. June keeps these members from having a birthday
            // on the tested date.
            other.birthday_day = 1 + i % 28;
            other.birthday_month = 6;
            members.save(other);
        }
    }

    // Starts from the environment of the test, so the child keeps PATH, locale and library
    // settings, and replaces only the data folder.
    static QProcessEnvironment environment(const QString& data_dir) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"LINDORA_DATA_DIR"_s, data_dir);
        return env;
    }

    // Counts mails by their joined recipient list. The size of the map is the number of different
    // recipient lists reached, and a value above 1 is a mail that arrived more than once. This
    // works because every expected mail of a run has recipients of its own.
    QMap<QString, int> arrivals() const {
        QMap<QString, int> counts;
        for (const auto& mail : inbox_->messages())
            counts[mail.recipients.join(u',')] += 1;
        return counts;
    }

    // The changes (file name and inotify event) in the given folders while `run` runs.
    static QStringList changes_during(const QStringList& folders,
                                      const std::function<void()>& run) {
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch < 0)
            return {u"inotify unavailable"_s};
        for (const QString& folder : folders)
            ::inotify_add_watch(watch, QFile::encodeName(folder).constData(),
                                IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO);
        run();
        QStringList changes;
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t got = ::read(watch, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const QString name = event->len ? QFile::decodeName(event->name) : QString();
                const char* what = (event->mask & IN_MODIFY)   ? "written"
                                   : (event->mask & IN_CREATE) ? "created"
                                   : (event->mask & IN_DELETE) ? "deleted"
                                                               : "moved";
                changes.append(name + u' ' + QString::fromLatin1(what));
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
        ::close(watch);
        return changes;
    }

    // Counts what the program recorded as sent, independently of what the server received; the
    // SIGTERM test needs both to agree.
    static int sent_rows(const QString& data_dir) {
        ClosingConnection conn = open(data_dir);
        return conn.db().execAndGet("SELECT count(*) FROM send_log WHERE status = 'sent'").getInt();
    }

private Q_SLOTS:
    void initTestCase() {
        // Checked first, so a program that was not built fails here with its path instead of as a
        // start failure in every test.
        QVERIFY2(QFileInfo(program()).isExecutable(), qPrintable(program()));
        // The argument is a delay in milliseconds. Twelve mails sent one after another take at
        // least about 720 ms, which lets many of the random signals in sigterm_stops_gracefully
        // fall in the middle of a run.
        inbox_ = std::make_unique<Inbox>(60);
        QVERIFY(inbox_->start());
    }

    void cleanupTestCase() { inbox_.reset(); }

    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        inbox_->forget_messages();
    }

    void cleanup() { dir_.reset(); }

    // SIGTERM at random moments of 30 runs of 12 mails: each stopped run finishes the mail in
    // flight, logs it and ends with status 1 and "Versandlauf abgebrochen."; the next run sends
    // the rest. No mail arrives twice, none is lost.
    void sigterm_stops_gracefully() {
        // Printed with the totals before the final comparisons, so a failing series can be
        // repeated with the same delays.
        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        int duplicates = 0;
        int lost = 0;
        int graceful = 0;
        int finished_before = 0;
        for (int cycle = 0; cycle < 30; ++cycle) {
            // Every cycle mails the same addresses; without this the mails of earlier cycles would
            // count as duplicates.
            inbox_->forget_messages();
            // A fresh folder gives each cycle an empty send_log, so the first run has all 12 mails
            // to send.
            const QString data = dir_->filePath(u"lauf%1"_s.arg(cycle));
            prepare(data, 11);
            QProcess run;
            run.setProcessEnvironment(environment(data));
            run.start(program(), {u"--check-now"_s, u"--date=2025-03-05"_s});
            QVERIFY(run.waitForStarted());
            // bounded(900) yields 0 to 899, so the signal comes 100 to 999 ms after the start.
            QThread::msleep(100 + random.bounded(900));
            ::kill(pid_t(run.processId()), SIGTERM);
            QVERIFY(run.waitForFinished(60000));
            const QString err = QString::fromUtf8(run.readAllStandardError());
            // Status 1 counts as a graceful stop only with the message; status 0 means the run was
            // done before the signal took effect. Any other end, such as death by the signal, adds
            // to neither counter, but the checks after the second run still apply to it.
            if (run.exitStatus() == QProcess::NormalExit && run.exitCode() == 1) {
                QVERIFY2(err.contains(u"Versandlauf abgebrochen."_s), qPrintable(err));
                ++graceful;
            } else if (run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0) {
                ++finished_before;
            }
            // Uses the same data folder, so it must learn from the database which mails are
            // already out and send only the others.
            QProcess again;
            again.setProcessEnvironment(environment(data));
            again.start(program(), {u"--check-now"_s, u"--date=2025-03-05"_s});
            QVERIFY(again.waitForFinished(60000));
            QCOMPARE(again.exitCode(), 0);
            const QMap<QString, int> received = arrivals();
            for (const int count : received)
                duplicates += count > 1 ? count - 1 : 0;
            // Twelve different recipients are expected: if 11 were reached, this adds 1. Repeated
            // mails do not hide a missing one, because size() counts each recipient once.
            lost += 12 - int(received.size());
            QCOMPARE(sent_rows(data), 12);
        }
        qInfo("seed %u: 30 runs, %d stopped gracefully, %d done before the signal; %d duplicates, "
              "%d lost",
              seed, graceful, finished_before, duplicates, lost);
        QCOMPARE(duplicates, 0);
        QCOMPARE(lost, 0);
        // Guards against an empty success: had no signal stopped a run, the zero totals would say
        // nothing about stopping.
        QVERIFY(graceful > 0);
    }

    // A second signal does not wait for the mail in flight.
    void second_signal_ends_at_once() {
        // A server of its own that holds each mail for 20 seconds, long enough to tell waiting for
        // the mail from ending at once.
        Inbox slow(20000);
        QVERIFY(slow.start());
        const QString data = dir_->filePath(u"daten"_s);
        prepare(data, 1);
        {
            // prepare() has stored the port of the shared inbox, so this has to follow it. The
            // inner block ends the connection before the program opens the database.
            ClosingConnection conn = open(data);
            SettingsRepository(conn).set(u"smtp_port"_s, QString::number(slow.port()));
        }
        QProcess run;
        run.setProcessEnvironment(environment(data));
        run.start(program(), {u"--check-now"_s, u"--date=2025-03-05"_s});
        QVERIFY(run.waitForStarted());
        QThread::msleep(1500); // the first mail is with the server, which takes 20 s
        ::kill(pid_t(run.processId()), SIGTERM);
        // Still running after the first signal: it is waiting for the mail in flight.
        QVERIFY(!run.waitForFinished(500));
        ::kill(pid_t(run.processId()), SIGTERM);
        // About 2 of the 20 seconds have passed, so an end within 5 seconds cannot come from the
        // mail being completed.
        QVERIFY(run.waitForFinished(5000));
        // QProcess reports a process killed by a signal as CrashExit; a normal exit with any
        // status would fail here.
        QCOMPARE(run.exitStatus(), QProcess::CrashExit);
    }

    // Two runs at once through two paths to one database file share one lock: every mail
    // arrives once.
    void two_paths_to_one_database_share_the_lock_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("symbolic link to the folder") << u"folder link"_s;
        QTest::newRow("symbolic link to the file") << u"file link"_s;
        QTest::newRow("hard link to the file") << u"hard link"_s;
        QTest::newRow("folder name with dot segments") << u"dots"_s;
    }

    void two_paths_to_one_database_share_the_lock() {
        QFETCH(QString, kind);
        const QString first = dir_->filePath(u"daten"_s);
        // Nine others and Anna make the 10 mails expected below. The database must exist before
        // the links to it are made.
        prepare(first, 9);
        QString second = dir_->filePath(u"zweiter"_s);
        if (kind == u"folder link"_s) {
            QVERIFY(QFile::link(first, second));
        } else if (kind == u"dots"_s) {
            // Resolves to the first folder, so nothing has to be created; only the spelling of the
            // path differs.
            second = dir_->path() + u"/./daten/../daten"_s;
        } else {
            // A real second folder in which only the database file is shared, so the folder paths
            // alone do not reveal that both runs use one database.
            QVERIFY(QDir().mkpath(second));
            const QByteArray from = QFile::encodeName(first + u"/birthdays.sqlite"_s);
            const QByteArray to = QFile::encodeName(second + u"/birthdays.sqlite"_s);
            QVERIFY(kind == u"file link"_s ? ::symlink(from.constData(), to.constData()) == 0
                                           : ::link(from.constData(), to.constData()) == 0);
        }
        QProcess runs[2];
        const QString folders[2] = {first, second};
        for (int i = 0; i < 2; ++i) {
            runs[i].setProcessEnvironment(environment(folders[i]));
            // Both runs start before either is waited for, so that they compete. Writing to files
            // means neither depends on this test emptying a pipe meanwhile.
            runs[i].setStandardOutputFile(dir_->filePath(u"out-%1.txt"_s.arg(i)));
            runs[i].setStandardErrorFile(dir_->filePath(u"err-%1.txt"_s.arg(i)));
            runs[i].start(program(), {u"--check-now"_s, u"--date=2025-03-05"_s});
        }
        QString lines;
        for (int i = 0; i < 2; ++i) {
            QVERIFY(runs[i].waitForFinished(120000));
            QFile out(dir_->filePath(u"out-%1.txt"_s.arg(i)));
            QFile err(dir_->filePath(u"err-%1.txt"_s.arg(i)));
            QVERIFY(out.open(QIODevice::ReadOnly) && err.open(QIODevice::ReadOnly));
            lines += QString::fromUtf8(out.readAll() + err.readAll());
            // The run that finds everything already sent also ends with 0; only the hard link
            // makes both fail.
            QCOMPARE(runs[i].exitCode(), kind == u"hard link"_s ? 1 : 0);
        }
        const QMap<QString, int> received = arrivals();
        int duplicates = 0;
        for (const int count : received)
            duplicates += count - 1;
        qInfo("%s: %lld recipients, %d duplicates", qPrintable(kind), qint64(received.size()),
              duplicates);
        if (kind == u"hard link"_s) {
            // Two names of one file cannot be told apart by their path: refused under both.
            QCOMPARE(received.size(), 0);
            QCOMPARE(lines.count(u"unter mehreren Dateinamen erreichbar"_s), 2);
            return;
        }
        // Either run may get the lock first, so the output of both is searched together: one sends
        // all 10 mails, the other skips all 10.
        QVERIFY2(lines.contains(u"sent=10 skipped=0"_s), qPrintable(lines));
        QVERIFY2(lines.contains(u"sent=0 skipped=10"_s), qPrintable(lines));
        QCOMPARE(received.size(), 10);
        QCOMPARE(duplicates, 0);
    }

    // A database on a network share that does not pass the lock on: the lock file still
    // names the computer of a run in progress, and a run of another computer is refused.
    void a_run_of_another_computer_is_refused_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<qint64>("age_seconds");
        QTest::addColumn<bool>("refused");
        // Claims of 5 seconds and of one hour are refused, one of three hours is not, so the age
        // limit lies between one and three hours. A claim naming this computer does not block even
        // when fresh.
        QTest::newRow("another computer, now") << u"vereinsrechner"_s << qint64(5) << true;
        QTest::newRow("another computer, an hour ago")
            << u"vereinsrechner"_s << qint64(3600) << true;
        QTest::newRow("another computer, killed long ago")
            << u"vereinsrechner"_s << qint64(3 * 3600) << false;
        QTest::newRow("this computer") << QSysInfo::machineHostName() << qint64(5) << false;
    }

    void a_run_of_another_computer_is_refused() {
        QFETCH(QString, host);
        QFETCH(qint64, age_seconds);
        QFETCH(bool, refused);
        const QString db = dir_->filePath(u"birthdays.sqlite"_s);
        // Writes by hand the claim a run would leave, with host, process id and start time in
        // seconds. No database file is made; only its path is needed.
        QFile claim(run_lock_path(db));
        QVERIFY(claim.open(QIODevice::WriteOnly));
        claim.write("host=" + host.toUtf8() + "\npid=4242\nsince=" +
                    QByteArray::number(QDateTime::currentSecsSinceEpoch() - age_seconds) + "\n");
        // Closing writes the buffered text to disk before RunLock reads the file.
        claim.close();
        QString message;
        try {
            // The lock lives only to the end of the try block, so the size check below sees the
            // file after its release.
            const RunLock lock(db, 0);
        } catch (const Error& error) {
            message = error.message();
        }
        QCOMPARE(message.isEmpty(), !refused);
        if (refused) {
            QVERIFY2(message.contains(u"„vereinsrechner“"_s) && message.contains(u"Netzlaufwerk"_s),
                     qPrintable(message));
        } else {
            // The run's end leaves no claim behind.
            QCOMPARE(QFileInfo(run_lock_path(db)).size(), 0);
        }
    }

    // A database that recorded its schema version and lost a table is refused: status 1, a
    // message naming the file and the table, nothing created, nothing sent. A file of an
    // earlier release (no version) is still set up as before.
    void a_missing_table_is_refused_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<bool>("earlier_release");
        QTest::newRow("members") << u"members"_s << false;
        QTest::newRow("send_log") << u"send_log"_s << false;
        QTest::newRow("templates") << u"templates"_s << false;
        QTest::newRow("earlier release without send_log") << u"send_log"_s << true;
    }

    void a_missing_table_is_refused() {
        QFETCH(QString, table);
        QFETCH(bool, earlier_release);
        const QString data = dir_->filePath(u"daten"_s);
        prepare(data, 1);
        QProcess first;
        first.setProcessEnvironment(environment(data));
        first.start(program(), {u"--check-now"_s, u"--date=2025-03-05"_s});
        QVERIFY(first.waitForFinished(60000));
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(inbox_->count(), 2);
        {
            SQLite::Database db(QString(data + u"/birthdays.sqlite"_s).toStdString(),
                                SQLite::OPEN_READWRITE);
            db.exec("PRAGMA foreign_keys = OFF");
            db.exec("DROP TABLE " + table.toStdString());
            if (earlier_release)
                db.exec("PRAGMA user_version = 0");
        }
        QProcess again;
        again.setProcessEnvironment(environment(data));
        again.start(program(), {u"--check-now"_s, u"--date=2025-03-05"_s});
        QVERIFY(again.waitForFinished(60000));
        const QString err = QString::fromUtf8(again.readAllStandardError());
        const QString out = QString::fromUtf8(again.readAllStandardOutput());
        SQLite::Database db(QString(data + u"/birthdays.sqlite"_s).toStdString(),
                            SQLite::OPEN_READONLY);
        const bool exists = db.tableExists(table.toStdString());
        if (earlier_release) {
            // As before: the log is made anew, and the two mails go out again.
            QCOMPARE(again.exitCode(), 0);
            QVERIFY(exists);
            QCOMPARE(db.execAndGet("PRAGMA user_version").getInt(), SCHEMA_VERSION);
            return;
        }
        QCOMPARE(again.exitCode(), 1);
        QCOMPARE(out, QString());
        QCOMPARE(err, u"Die Datenbank %1 ist unvollständig: die Tabelle %2 fehlt. Bitte die "
                      u"Sicherung zurückspielen.\n"_s.arg(
                          QFileInfo(data + u"/birthdays.sqlite"_s).absoluteFilePath(), table));
        QVERIFY(!exists);
        QCOMPARE(inbox_->count(), 2);
    }

    // A run with nothing to send (another day, or the day's mails already sent) writes no
    // file: not the database, not the journal, no backup, and the disk reserve of the first
    // run stays as it is. What the run may touch: SQLite's shared-memory index of the
    // write-ahead log (made and removed by every opening) and the run lock's holder note.
    void an_idle_run_writes_no_file_data() {
        QTest::addColumn<QString>("date");
        QTest::newRow("no birthday that day") << u"2025-03-20"_s;
        QTest::newRow("the day's mails already sent") << u"2025-03-05"_s;
    }

    void an_idle_run_writes_no_file() {
        QFETCH(QString, date);
        const QString data = dir_->filePath(u"daten"_s);
        prepare(data, 1);
        const auto run = [&](const QString& day) {
            QProcess process;
            process.setProcessEnvironment(environment(data));
            process.start(program(), {u"--check-now"_s, u"--date="_s + day});
            QVERIFY(process.waitForFinished(60000));
            QCOMPARE(process.exitCode(), 0);
        };
        run(u"2025-03-05"_s);
        QCOMPARE(inbox_->count(), 2);
        const QString reserve = data + u"/birthdays.sqlite.reserve"_s;
        QCOMPARE(QFileInfo(reserve).size(), 1024 * 1024);
        QStringList folders{data};
        for (const QString& sub : QDir(data).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            folders.append(data + u'/' + sub);
        QStringList changes = changes_during(folders, [&] { run(date); });
        // The watch sees the run: SQLite's index is made at the opening.
        QVERIFY2(changes.contains(u"birthdays.sqlite-shm created"_s),
                 qPrintable(changes.join(u", ")));
        changes.removeIf([](const QString& change) {
            return change.startsWith(u"birthdays.sqlite-wal "_s) ||
                   change.startsWith(u"birthdays.sqlite-shm "_s) ||
                   change == u"birthdays.sqlite.lock written"_s;
        });
        QCOMPARE(changes, QStringList());
        QCOMPARE(inbox_->count(), 2);

        // Given back (a full disk) or cut short, it is made again by the next run, once.
        QVERIFY(QFile::remove(reserve));
        run(date);
        QCOMPARE(QFileInfo(reserve).size(), 1024 * 1024);
        QVERIFY(QFile::resize(reserve, 1000));
        run(date);
        QCOMPARE(QFileInfo(reserve).size(), 1024 * 1024);
    }
};

QTEST_GUILESS_MAIN(RunProcessTest)
#include "test_run_process.moc"
