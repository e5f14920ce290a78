// The built program's run paths end to end: a data folder in a temporary directory, the
// executable started as the scheduled task starts it, and a real SMTP server on loopback.

#include "lindora/base/clock.h"
#include "lindora/db/connection.h"
#include "lindora/db/members.h"
#include "lindora/db/stores.h"
#include "lindora/service/run_lock.h"
#include "tests/support/service_database.h"
#include "tests/test_service_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <SQLiteCpp/Statement.h>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace lindora;
using lindora::test::Inbox;

namespace {

using Settings = QList<std::pair<QString, QString>>;

// What one finished run left behind. A status of -1 stands for a process that crashed or had to be
// killed, so it cannot be mistaken for the exit codes 0, 1 and 2 that the tests expect.
struct Outcome {
    int status = -1;
    QString out;
    QString err;
};

// LINDORA_BINARY_DIR has to be a quoted string literal set by the build, because it is joined to
// the rest of the path at compile time.
QString program() {
#ifdef Q_OS_WIN
    return QStringLiteral(LINDORA_BINARY_DIR "/bin/lindora.exe");
#else
    return QStringLiteral(LINDORA_BINARY_DIR "/bin/lindora");
#endif
}

} // namespace

// Settings travels through a data table as a QVariant, so addColumn and QFETCH need it as a
// metatype. The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Settings)

class EndToEndTest : public QObject, private lindora::test::ServiceDatabase {
    Q_OBJECT

private:
    // Replaced for each test function and each data row, so no database, log or lock file carries
    // over from one to the next.
    std::unique_ptr<QTemporaryDir> dir_;
    // One server for the whole test class, started in initTestCase. Its mails would pile up across
    // tests, so init empties it each time.
    std::unique_ptr<Inbox> inbox_;
    QString data_dir_;

    // The error stream of the run_options rows that have one, by row.
    QMap<QString, QString> failed_lines_;

    // Follows data_dir_, which init sets anew. The inherited db_path_ is a separate copy that init
    // has to bring into line with it.
    QString db_path() const { return data_dir_ + u"/birthdays.sqlite"_s; }

    using ServiceDatabase::use_server;
    // Declaring an overload here would hide the base class's port version, which this one calls;
    // the using line above keeps both visible.
    void use_server(const Inbox& inbox) { use_server(inbox.port()); }

    // One birthday on 2025-03-05, and `others` members with other birthdays; with info mails
    // on, the birthday yields 1 + others mails.
    void add_members(int others) {
        // The connection lives only as long as this function, so a program started afterwards
        // finds the members committed and no connection of this helper still open.
        ClosingConnection conn = open();
        MemberRepository repo(conn);
        Member anna;
        anna.name = u"Anna Berg"_s;
        anna.email = u"anna@example.org"_s;
        anna.birthday_day = 5;
        anna.birthday_month = 3;
        anna.birthday_year = 1985;
        repo.save(anna);
        for (int i = 0; i < others; ++i) {
            Member other;
            other.name = u"Mitglied %1"_s.arg(i, 2, 10, QChar(u'0'));
            other.email = u"mitglied%1@example.org"_s.arg(i);
            // The day stays within 1 to 28, so i = 28 starts again at day 1. All of them fall in
            // June and are never due on the dates used here, which lie in February and March.
            other.birthday_day = 1 + i % 28;
            other.birthday_month = 6;
            repo.save(other);
        }
    }

    // Environment for the child process only; the test's own environment is unchanged.
    QProcessEnvironment environment(const Settings& extra = {}) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"LINDORA_DATA_DIR"_s, data_dir_);
        // With this removed, LINDORA_DATA_DIR is the folder the child is told about, and the
        // Windows profile of whoever runs the tests is not named to it.
        env.remove(u"APPDATA"_s);
        // Inserted last, so a test's extra value replaces an inherited variable of the same name.
        for (const auto& [key, value] : extra)
            env.insert(key, value);
        return env;
    }

    // Starts the program, blocks until it ends and collects both streams. Settings and members
    // must already be in the database, and the server must already be listening.
    Outcome run_program(const QStringList& arguments, const Settings& extra_env = {}) {
        QProcess process;
        process.setProcessEnvironment(environment(extra_env));
        process.start(program(), arguments);
        // Three minutes is the limit for a hanging program. After the kill a second wait lets the
        // process really end, so that the exit status read below is that of the killed process.
        if (!process.waitForFinished(180000)) {
            process.kill();
            process.waitForFinished();
        }
        // An exit code means something only after a normal exit, so a crash or a kill is turned
        // into -1.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    // status of each send-log row, keyed by recipient (the tests use one event per recipient).
    QMap<QString, QStringList> log_by_recipient() {
        ClosingConnection conn = open();
        SQLite::Statement query(conn, "SELECT recipient_email, status FROM send_log ORDER BY id");
        QMap<QString, QStringList> rows;
        while (query.executeStep()) {
            // The first access to a recipient creates an empty list. As rows come in id order, a
            // mail that failed and was sent later reads {"failed", "sent"}.
            rows[QString::fromStdString(query.getColumn(0).getString())].append(
                QString::fromStdString(query.getColumn(1).getString()));
        }
        return rows;
    }

    // A logged error as the error stream shows it: one line.
    static QString one_line(QString text) {
        // The pair has to be replaced before the single characters: "a\r\nb" becomes "a b", while
        // the other order would leave two spaces and no longer match the printed line.
        return text.replace(u"\r\n"_s, u" "_s).replace(u'\n', u' ').replace(u'\r', u' ').trimmed();
    }

    // Every row: recipient, send type, status, error, time.
    QList<QStringList> log_rows() {
        ClosingConnection conn = open();
        // The column order is a contract with the callers, which use bare indexes: row[0]
        // recipient, row[1] send type, row[2] status, row[3] error, row[4] time.
        SQLite::Statement query(conn, "SELECT recipient_email, send_type, status, error, sent_at"
                                      " FROM send_log ORDER BY id");
        QList<QStringList> rows;
        while (query.executeStep()) {
            QStringList row;
            for (int i = 0; i < 5; ++i)
                row.append(QString::fromStdString(query.getColumn(i).getString()));
            rows.append(row);
        }
        return rows;
    }

    // Counts rows, not recipients: an address logged as sent twice counts as two, which is how a
    // double entry shows up in the run tests below.
    int log_count(const QString& status) {
        int count = 0;
        for (const QStringList& statuses : log_by_recipient())
            count += int(statuses.count(status));
        return count;
    }

    // Mails per recipient as the server saw them, to be held against the send log. A mail with
    // several recipients would count under one key of joined addresses.
    static QMap<QString, int> arrivals(const Inbox& inbox) {
        QMap<QString, int> counts;
        for (const auto& mail : inbox.messages())
            counts[mail.recipients.join(u',')] += 1;
        return counts;
    }

private Q_SLOTS:
    void initTestCase() {
        // Checked first because a failure in initTestCase keeps Qt Test from running the test
        // functions, so a missing binary gives one clear message with its path.
        QVERIFY2(QFileInfo(program()).isExecutable(), qPrintable(program()));
        inbox_ = std::make_unique<Inbox>();
        QVERIFY(inbox_->start());
    }

    void cleanupTestCase() { inbox_.reset(); }

    // Qt Test calls this before each test function and each data row. The order matters: the path
    // and folder must exist before use_server stores the server for the program.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        data_dir_ = dir_->filePath(u"daten"_s);
        // The inherited helpers work on db_path_, so it has to point into the new folder before
        // any of them is used.
        db_path_ = db_path();
        QVERIFY(QDir().mkpath(data_dir_));
        // As the program makes it: a wider folder would be mended, and told, at every start.
        QVERIFY(QFile::setPermissions(data_dir_, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ExeOwner));
        // The server outlives the single test; without this, mails of earlier tests would be
        // counted in inbox_->count().
        inbox_->forget_messages();
        use_server(*inbox_);
    }

    void cleanup() { dir_.reset(); }

    // One row per combination of options and settings. Mails and log rows are separate columns
    // because they differ: a dry run logs a row but delivers nothing, and so does a mail that
    // fails.
    void run_options_data() {
        QTest::addColumn<Settings>("settings");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("mails");
        QTest::addColumn<int>("log_rows");

        const Settings paused = {{u"automation_paused"_s, u"1"_s}};
        const QString sent = u"due=1 sent=1 skipped=0 failed=0 dry_run=False paused=False\n"_s;
        const QString dry = u"due=1 sent=1 skipped=0 failed=0 dry_run=True paused=False\n"_s;
        QTest::newRow("check-now")
            << Settings{} << QStringList{u"--check-now"_s, u"--date"_s, u"2025-03-05"_s} << sent
            << 0 << 1 << 1;
        // A pause is no failure: nothing counts as due, nothing is logged, and the exit status
        // stays 0.
        QTest::newRow("check-now while paused")
            << paused << QStringList{u"--check-now"_s, u"--date=2025-03-05"_s}
            << u"due=0 sent=0 skipped=0 failed=0 dry_run=False paused=True\n"_s << 0 << 0 << 0;
        // With --force the run goes ahead and also reports paused=False, so the expected line is
        // the same as that of an ordinary run.
        QTest::newRow("check-now force while paused")
            << paused << QStringList{u"--check-now"_s, u"--force"_s, u"--date=2025-03-05"_s} << sent
            << 0 << 1 << 1;
        // A dry run ignores the pause without --force. Its sent=1 counts the mail that would have
        // gone out, while the inbox stays empty.
        QTest::newRow("dry-run while paused")
            << paused << QStringList{u"--dry-run"_s, u"--date=2025-03-05"_s} << dry << 0 << 0 << 1;
        // The date is given here in the ISO basic form without hyphens, which has to be accepted
        // as well.
        QTest::newRow("check-now dry-run")
            << Settings{} << QStringList{u"--check-now"_s, u"--dry-run"_s, u"--date=20250305"_s}
            << dry << 0 << 0 << 1;
        // 2025-W10-3 is the Wednesday of ISO week 10, which begins on Monday 3 March, so it is 5
        // March 2025 again. One mail in all shows that --send-test adds none of its own.
        QTest::newRow("check-now with send-test only runs")
            << Settings{}
            << QStringList{u"--check-now"_s, u"--send-test"_s, u"test@example.org"_s,
                           u"--date=2025-W10-3"_s}
            << sent << 0 << 1 << 1;
        // init has stored a working server, and this setting takes its host away again. A single
        // failed mail is enough to make the exit status 1.
        QTest::newRow("failed mail")
            << Settings{{u"smtp_host"_s, QString()}}
            << QStringList{u"--check-now"_s, u"--date=2025-03-05"_s}
            << u"due=1 sent=0 skipped=0 failed=1 dry_run=False paused=False\n"_s << 1 << 0 << 1;
        // What the counters do not say goes to the error stream, one line per mail.
        failed_lines_.insert(u"failed mail"_s,
                             u"Grußkarte an anna@example.org (zu Anna Berg): Fehlgeschlagen: "
                             u"SMTP-Host fehlt.\n"_s);
        // The missing host does no harm here, since a dry run reports success without needing a
        // server.
        QTest::newRow("failed mail in a dry run")
            << Settings{{u"smtp_host"_s, QString()}}
            << QStringList{u"--dry-run"_s, u"--date=2025-03-05"_s} << dry << 0 << 0 << 1;
        // One day after the birthday. With catch_up_days not set by the test, the missed day is
        // not made up for.
        QTest::newRow("nothing due")
            << Settings{} << QStringList{u"--check-now"_s, u"--date=2025-03-06"_s}
            << u"due=0 sent=0 skipped=0 failed=0 dry_run=False paused=False\n"_s << 0 << 0 << 0;
    }

    void run_options() {
        QFETCH(Settings, settings);
        QFETCH(QStringList, arguments);
        QFETCH(QString, line);
        QFETCH(int, status);
        QFETCH(int, mails);
        QFETCH(int, log_rows);
        add_members(0);
        set(settings);

        const Outcome outcome = run_program(arguments);
        QCOMPARE(outcome.out, line);
        QCOMPARE(outcome.status, status);
        // Rows without an entry in failed_lines_ get an empty string from value(), so for them the
        // error stream has to be empty.
        QCOMPARE(outcome.err, failed_lines_.value(QString::fromUtf8(QTest::currentDataTag())));
        QCOMPARE(inbox_->count(), mails);
        int rows = 0;
        // The fetched variable log_rows hides the method of the same name in this function, so the
        // rows are added up through log_by_recipient instead.
        for (const QStringList& statuses : log_by_recipient())
            rows += int(statuses.size());
        QCOMPARE(rows, log_rows);
    }

    // A second run after a failed first one, as a person types it (plain --check-now) and as
    // the task starts it (--scheduled): the result line, one line per unsent mail on the
    // error stream, the exit status and the send log.
    void second_run_after_a_failure_data() {
        QTest::addColumn<QString>("first_failure");
        QTest::addColumn<bool>("scheduled");
        QTest::addColumn<int>("others");
        QTest::addColumn<QString>("second_line");
        QTest::addColumn<int>("second_status");
        QTest::addColumn<QString>("waiting_text");
        // The distinct statuses in the log after both runs, in order of first appearance, not one
        // entry per row.
        QTest::addColumn<QStringList>("statuses");
        const QString sent_one = u"due=1 sent=1 skipped=0 failed=0 dry_run=False paused=False\n"_s;
        const QString none = u"due=1 sent=0 skipped=0 failed=0 dry_run=False paused=False\n"_s;
        // Only the beginning of the message; the time depends on when the first run failed and is
        // added where the text is compared.
        const QString waits = u"Wartet auf die nächste Wiederholung um "_s;
        QTest::newRow("(a) 550, a person's run sends it")
            << u"550"_s << false << 0 << sent_one << 0 << QString()
            << QStringList{u"failed"_s, u"sent"_s};
        // The scheduled run neither tries nor counts the waiting mail, so failed is 0, yet the
        // exit status is 1 because a due mail is still unsent. No new log row is written.
        QTest::newRow("(b) 550, the task's run leaves it")
            << u"550"_s << true << 0 << none << 1 << waits << QStringList{u"failed"_s};
        QTest::newRow("(c) 451, a person's run sends it")
            << u"451"_s << false << 0 << sent_one << 0 << QString()
            << QStringList{u"failed"_s, u"sent"_s};
        QTest::newRow("(c) 451, the task's run waits")
            << u"451"_s << true << 0 << none << 1 << waits << QStringList{u"failed"_s};
        // The two other members add two info mails to the card, so three mails fail first and
        // three are sent afterwards. The statuses still read failed, sent because repeats are
        // dropped.
        QTest::newRow("(d) server stopped, a person's run sends everything")
            << u"stopped"_s << false << 2
            << u"due=1 sent=3 skipped=0 failed=0 dry_run=False paused=False\n"_s << 0 << QString()
            << QStringList{u"failed"_s, u"sent"_s};
    }

    // Lets a first run fail in the way the row names, repairs the server setting and repeats the
    // run with the same arguments. With scheduled set, both runs are the task's.
    void second_run_after_a_failure() {
        QFETCH(QString, first_failure);
        QFETCH(bool, scheduled);
        QFETCH(int, others);
        QFETCH(QString, second_line);
        QFETCH(int, second_status);
        QFETCH(QString, waiting_text);
        QFETCH(QStringList, statuses);
        add_members(others);
        if (others > 0)
            set({{u"notify_other_members"_s, u"1"_s}});
        const int mails = 1 + others;
        QStringList arguments{u"--check-now"_s, u"--date=2025-03-05"_s};
        if (scheduled)
            arguments.append(u"--scheduled"_s);

        // The first run fails every mail.
        lindora::test::SmtpFixture refusing;
        // Declared outside the branches, like the refusing server above, so that whichever of them
        // is used lasts until the first run is over.
        QTcpServer stopped;
        if (first_failure == u"stopped"_s) {
            // Listening briefly gets a free port from the system. Once closed, nobody answers
            // there and the connection is refused.
            QVERIFY(stopped.listen(QHostAddress::LocalHost));
            use_server(stopped.serverPort());
            stopped.close();
        } else {
            lindora::test::SmtpServerOptions options;
            if (first_failure == u"550"_s) {
                // Refuses this one address for good, an SMTP 5xx reply, in contrast to the
                // temporary 4xx reply of the other branch.
                options.refuse_recipient = u"anna@example.org"_s;
            } else {
                options.fail_at = u"RCPT:1"_s;
                options.fail_reply = u"451 4.7.0 Bitte spaeter erneut versuchen"_s;
            }
            QVERIFY2(refusing.start(options), qPrintable(refusing.error()));
            use_server(refusing.port());
        }
        const Outcome first = run_program(arguments);
        QCOMPARE(first.out,
                 u"due=1 sent=0 skipped=0 failed=%1 dry_run=False paused=False\n"_s.arg(mails));
        QCOMPARE(first.status, 1);
        // Read before the second run, because the error text and time of these rows are needed
        // later to build the expected waiting message.
        const QList<QStringList> failed_rows = log_rows();
        QCOMPARE(failed_rows.size(), mails);
        QStringList expected;
        for (const QStringList& row : failed_rows) {
            QCOMPARE(row[2], u"failed"_s);
            // One line per mail is expected, in the order of the log. The send type "direct" is
            // the card to the member; the other rows here are info mails.
            expected.append(u"%1 an %2 (zu Anna Berg): Fehlgeschlagen: %3"_s.arg(
                row[1] == u"direct"_s ? u"Grußkarte"_s : u"Geburtstagsinfo"_s, row[0],
                one_line(row[3])));
        }
        QCOMPARE(first.err.split(u'\n', Qt::SkipEmptyParts), expected);
        // Makes sure that the mail failed because of the server's reply and not for some other
        // reason that would also give failed=1.
        if (first_failure == u"550"_s)
            QVERIFY2(failed_rows[0][3].contains(u"550"_s), qPrintable(failed_rows[0][3]));
        if (first_failure == u"451"_s)
            QVERIFY2(failed_rows[0][3].contains(u"451 4.7.0 Bitte spaeter erneut versuchen"_s),
                     qPrintable(failed_rows[0][3]));

        // The fault is mended: the address exists now, the server runs.
        inbox_->forget_messages();
        use_server(*inbox_);
        const Outcome second = run_program(arguments);
        QCOMPARE(second.out, second_line);
        QCOMPARE(second.status, second_status);
        // An empty waiting_text marks the rows in which the second run sends everything and so has
        // nothing to say on the error stream.
        if (waiting_text.isEmpty()) {
            QCOMPARE(second.err, QString());
            QCOMPARE(inbox_->count(), mails);
        } else {
            // The next try is due 15 minutes after the logged failure. The seconds are cut off,
            // not rounded: a failure at 10:50:30 is announced for 11:05.
            const QDateTime failed_at =
                QDateTime::fromString(failed_rows[0][4], u"yyyy-MM-ddTHH:mm:ss"_s);
            QCOMPARE(second.err,
                     u"Grußkarte an anna@example.org (zu Anna Berg): %1%2 (zuletzt: "
                     u"%3)\n"_s.arg(waiting_text, failed_at.addSecs(15 * 60).toString(u"HH:mm"_s),
                                    one_line(failed_rows[0][3])));
            // Waiting means that the server is not even tried: it works by now, and still nothing
            // may arrive.
            QCOMPARE(inbox_->count(), 0);
        }
        // Drops repeated statuses but keeps their order, so three failed rows followed by three
        // sent ones become {"failed", "sent"}.
        QStringList logged;
        for (const QStringList& row : log_rows()) {
            if (!logged.contains(row[2]))
                logged.append(row[2]);
        }
        QCOMPARE(logged, statuses);
    }

    // (e) The day's limit reached: the mails it holds are named, and that is no failure.
    void mails_held_by_the_day_limit_are_named() {
        // One card and two info mails are planned against a limit of one per day: the first run
        // sends the card and holds the two others.
        add_members(2);
        set({{u"notify_other_members"_s, u"1"_s}, {u"send_limit_per_day"_s, u"1"_s}});
        // The order is part of the test. The second, scheduled run finds the card already sent and
        // counts it as skipped, while the two info mails are held again and named again.
        for (const bool scheduled : {false, true}) {
            QStringList arguments{u"--check-now"_s, u"--date=2025-03-05"_s};
            if (scheduled)
                arguments.append(u"--scheduled"_s);
            const Outcome outcome = run_program(arguments);
            QCOMPARE(outcome.out, scheduled ? u"due=1 sent=0 skipped=1 failed=0 dry_run=False "
                                              u"paused=False\n"_s
                                            : u"due=1 sent=1 skipped=0 failed=0 dry_run=False "
                                              u"paused=False\n"_s);
            // Held mails appear in none of the counters and do not turn the exit status into a
            // failure.
            QCOMPARE(outcome.status, 0);
            const QString held =
                u" (zu Anna Berg): Zurückgehalten: Das Tageslimit des Anbieters ist erreicht; "
                u"ein späterer Lauf sendet sie"_s;
            QCOMPARE(outcome.err.split(u'\n', Qt::SkipEmptyParts),
                     (QStringList{u"2 Mails zurückgehalten: Das Tageslimit des Anbieters von 1 "
                                  u"Mails ist erreicht. Ein späterer Lauf sendet sie."_s,
                                  u"Geburtstagsinfo an mitglied0@example.org"_s + held,
                                  u"Geburtstagsinfo an mitglied1@example.org"_s + held}));
        }
        // The whole log is compared, so a held mail must leave no row of any status.
        QCOMPARE(log_by_recipient(),
                 (QMap<QString, QStringList>{{u"anna@example.org"_s, {u"sent"_s}}}));
        QCOMPARE(inbox_->count(), 1);
    }

    void birthday_on_29_february_in_a_common_year() {
        ClosingConnection conn = open();
        Member lea;
        lea.name = u"Lea Schalt"_s;
        lea.email = u"lea@example.org"_s;
        lea.birthday_day = 29;
        lea.birthday_month = 2;
        lea.birthday_year = 2000;
        MemberRepository(conn).save(lea);
        // conn would otherwise stay open until the end of the function, that is, while the program
        // works on the same database.
        conn.close();
        // 2023 has no 29 February, so the birthday is expected on the 28th.
        const Outcome outcome = run_program({u"--check-now"_s, u"--date"_s, u"2023-02-28"_s});
        QCOMPARE(outcome.out, u"due=1 sent=1 skipped=0 failed=0 dry_run=False paused=False\n"_s);
        // value(0) gives an empty mail if none arrived, so the comparison fails cleanly where an
        // index would be out of range.
        QCOMPARE(inbox_->messages().value(0).recipients, QStringList{u"lea@example.org"_s});
    }

    // One member stored with a month beyond 32 bits (cut, it would be March): warned about on
    // stderr, skipped, and the result line and status are those of the others.
    void stored_birthday_without_a_date_is_skipped_with_a_warning() {
        add_members(2);
        set({{u"notify_other_members"_s, u"1"_s}});
        {
            ClosingConnection conn = open();
            // Plain SQL puts in a value past MemberRepository. 4294967299 is 2^32 + 3, so cut to
            // 32 bits it would read as 5 March, the very day of the run. The block closes the
            // connection before the program starts.
            conn.db().exec("INSERT INTO members (name, email, birthday_day, birthday_month,"
                           " created_at, updated_at) VALUES ('Karl Kaputt', 'karl@example.org',"
                           " 5, 4294967299, '', '')");
        }
        // The dry run comes first on purpose: its log rows must not make the real run treat the
        // three mails as already sent.
        for (const QString& option : {u"--dry-run"_s, u"--check-now"_s}) {
            const Outcome outcome = run_program({option, u"--date=2025-03-05"_s});
            QCOMPARE(outcome.out,
                     u"due=1 sent=3 skipped=0 failed=0 dry_run=%1 paused=False\n"_s.arg(
                         option == u"--dry-run"_s ? u"True"_s : u"False"_s));
            QCOMPARE(outcome.status, 0);
            // Exactly one line, although this member could matter twice, as the one with a
            // birthday and as a recipient of the info mail.
            QCOMPARE(outcome.err.count(u'\n'), 1);
            QVERIFY2(outcome.err.contains(u"„Karl Kaputt“"_s) &&
                         outcome.err.contains(u"Tag 5, Monat 4294967299"_s),
                     qPrintable(outcome.err));
        }
        const QMap<QString, int> got = arrivals(*inbox_);
        // Karl's address is missing here too, so he gets no info mail about Anna either. The list
        // is in alphabetical order because QMap sorts its keys.
        QCOMPARE(got.keys(), (QStringList{u"anna@example.org"_s, u"mitglied0@example.org"_s,
                                          u"mitglied1@example.org"_s}));
    }

    void birthday_while_the_machine_was_off_is_sent_late_once() {
        set({{u"catch_up_days"_s, u"3"_s},
             {u"mail_mode"_s, u"both"_s},
             {u"internal_recipients"_s, u"chef@example.org"_s},
             {u"notify_other_members"_s, u"1"_s}});
        // Entered long before the birthday on 2025-03-05.
        set_clock_for_testing(QDateTime(QDate(2025, 1, 10), QTime(18, 0)));
        add_members(1);
        // Withdrawn at once, so that no later step or test works with the date in January.
        set_clock_for_testing(std::nullopt);

        // Off on the 5th and the 6th, started again on the 7th.
        const QStringList run = {u"--check-now"_s, u"--date=2025-03-07"_s};
        const Outcome first = run_program(run);
        QCOMPARE(first.status, 0);
        QCOMPARE(first.out, u"due=1 sent=3 skipped=0 failed=0 dry_run=False paused=False\n"_s);
        const auto mails = inbox_->messages();
        // Guards the indexes below. The three are the internal reminder, the card and one info
        // mail, expected in just this order.
        QCOMPARE(mails.size(), 3);
        QCOMPARE(mails[0].recipients, QStringList{u"chef@example.org"_s});
        QCOMPARE(mails[0].subject, u"Nachträglich: Geburtstag heute: Anna Berg"_s);
        QCOMPARE(mails[1].recipients, QStringList{u"anna@example.org"_s});
        QCOMPARE(mails[1].subject, u"Nachträglich: Alles Gute zum Geburtstag, Anna Berg!"_s);
        QCOMPARE(mails[2].subject, u"Nachträglich: Heute hat Anna Berg Geburtstag"_s);
        // The age belongs to the birthday being made up for: 2025 - 1985 = 40.
        QVERIFY(mails[0].text.contains(u"Alter: 40"_s));
        {
            ClosingConnection conn = open();
            // All rows carry the birthday itself as event date, not the 7th on which they were
            // sent. DISTINCT leaves a single value only if they agree.
            QCOMPARE(QString::fromStdString(
                         conn.db()
                             .execAndGet("SELECT group_concat(DISTINCT event_date) FROM send_log")
                             .getString()),
                     u"2025-03-05"_s);
        }

        const Outcome again = run_program(run);
        QCOMPARE(again.out, u"due=0 sent=0 skipped=0 failed=0 dry_run=False paused=False\n"_s);
        // The 8th is still within three days of the 5th, so it is the log of the sent mails that
        // keeps the birthday from being due again.
        const Outcome next_day = run_program({u"--check-now"_s, u"--date=2025-03-08"_s});
        QCOMPARE(next_day.out, u"due=0 sent=0 skipped=0 failed=0 dry_run=False paused=False\n"_s);
        QCOMPARE(inbox_->count(), 3);
    }

    void send_test_mail() {
        const Outcome outcome = run_program({u"--send-test=test@example.org"_s});
        QCOMPARE(outcome.status, 0);
        QCOMPARE(outcome.out, u"Testmail an test@example.org gesendet.\n"_s);
        QCOMPARE(inbox_->count(), 1);
        // No member was added, so the name in the mail has to come from the program's own sample
        // data.
        QVERIFY(inbox_->messages()[0].html.contains(u"Max Mustermann"_s));
        // A test mail must leave no trace in the send log.
        QVERIFY(log_by_recipient().isEmpty());
    }

    // Every error that ends a run or the test mail: message on stderr, status 1, nothing on
    // stdout.
    void failures_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message_part");
        QTest::addColumn<int>("status");

        const QStringList run = {u"--check-now"_s, u"--date=2025-03-05"_s};
        QTest::newRow("date that is no ISO date")
            << u"none"_s << QStringList{u"--check-now"_s, u"--date=05.03.2025"_s} << u"05.03.2025"_s
            << 1;
        QTest::newRow("data folder is a file") << u"file"_s << run << QString() << 1;
        QTest::newRow("template that cannot be filled")
            << u"template"_s << run << u"Unbekannter Platzhalter"_s << 1;
        QTest::newRow("unreadable card picture") << u"picture"_s << run << u"Kartenbild"_s << 1;
        QTest::newRow("password that cannot be unprotected")
            << u"password"_s << run << QString() << 1;
        QTest::newRow("another run holds the lock")
            << u"lock"_s << run << u"anderer Versandlauf"_s << 1;
        QTest::newRow("test mail without server")
            << u"no host"_s << QStringList{u"--send-test"_s, u"test@example.org"_s}
            << u"SMTP-Host fehlt."_s << 1;
        // Status 2 tells a wrong command line apart from a run that failed, which gives 1.
        QTest::newRow("unknown option")
            << u"none"_s << QStringList{u"--check-later"_s} << QString() << 2;
    }

    void failures() {
        QFETCH(QString, setup);
        QFETCH(QStringList, arguments);
        QFETCH(QString, message_part);
        QFETCH(int, status);

        // Both are optionals at function level, so that the lock stays held and the picture stays
        // unreadable while the program runs, and both are released when the test ends.
        std::optional<RunLock> held;
        std::optional<lindora::test::UnreadableFile> unreadable;
        Settings env;
        if (setup == u"none"_s || setup == u"file"_s) {
            // Nothing may be created for these: start from no data folder at all.
            QVERIFY(QDir(data_dir_).removeRecursively());
            if (setup == u"file"_s) {
                // A plain file now has the name of the data folder, so the program cannot create a
                // folder there.
                QFile file(data_dir_);
                QVERIFY(file.open(QIODevice::WriteOnly));
            }
        } else {
            set({{u"mail_mode"_s, u"both"_s},
                 {u"internal_recipients"_s, u"chef@example.org"_s},
                 {u"notify_other_members"_s, u"1"_s}});
            // With these settings one run plans four mails: the internal reminder, the card and
            // two info mails. The counts checked below rest on that.
            add_members(2);
        }
        if (setup == u"template"_s) {
            ClosingConnection conn = open();
            // Only the template of the info mails gets the unknown placeholder, so the reminder
            // and the card can still be filled.
            TemplateRepository(conn).set(u"member_notice"_s, u"Info {vorname2}"_s, u"Text"_s);
        } else if (setup == u"picture"_s) {
            const QString picture = dir_->filePath(u"karte.png"_s);
            unreadable.emplace(picture);
            QVERIFY(unreadable->ok());
            set({{u"card_image_enabled"_s, u"1"_s}, {u"card_image_path"_s, picture}});
        } else if (setup == u"lock"_s) {
            // Held by the test process itself, so the program meets a lock that is not given up
            // during its run.
            held.emplace(db_path());
            // Shortens the program's wait for the lock to 300 ms, so this row ends quickly.
            env = {{u"LINDORA_RUN_LOCK_TIMEOUT_MS"_s, u"300"_s}};
        } else if (setup == u"no host"_s) {
            set({{u"smtp_host"_s, QString()}});
        } else if (setup == u"password"_s) {
            // Protected on Windows: not readable here, nor by another Windows account.
            set({{u"smtp_username"_s, u"verein"_s}, {u"smtp_password"_s, u"dpapi:AAAA"_s}});
        }

        const Outcome outcome = run_program(arguments, env);
        QCOMPARE(outcome.status, status);
        // A template that cannot be filled fails only its own mails: the run goes on.
        QCOMPARE(outcome.out,
                 setup == u"template"_s
                     ? u"due=1 sent=2 skipped=0 failed=2 dry_run=False paused=False\n"_s
                     : QString());
        // Needed beside the next check, because contains() is true for an empty message_part
        // whatever the error stream holds.
        QVERIFY(!outcome.err.isEmpty());
        QVERIFY2(outcome.err.contains(message_part), qPrintable(outcome.err));

        if (setup == u"none"_s) {
            // A bad date or an unknown option has to be refused before the program creates
            // anything on disk.
            QVERIFY(!QFileInfo::exists(data_dir_));
        } else if (setup == u"template"_s) {
            // The internal reminder and the card went out and stay logged; the two info mails
            // are logged as failed.
            QCOMPARE(inbox_->count(), 2);
            QCOMPARE(log_count(u"sent"_s), 2);
            QCOMPARE(log_count(u"failed"_s), 2);
            QCOMPARE(log_by_recipient().size(), 4);
        } else if (setup == u"picture"_s) {
            // The internal reminder goes out before the picture is needed. The run then ends
            // without a result line, but the mail already sent stays logged.
            QCOMPARE(inbox_->count(), 1);
            QCOMPARE(log_by_recipient().keys(), QStringList{u"chef@example.org"_s});
        } else if (setup == u"lock"_s || setup == u"password"_s) {
            // These two faults stop the run before the first mail, so there is neither a delivery
            // nor a row, not even a failed one.
            QCOMPARE(inbox_->count(), 0);
            QVERIFY(log_by_recipient().isEmpty());
        }
    }

    // What a volunteer reads on the command line and in the send log: the explanation with
    // advice, then the socket's own text, in German too.
    void a_refused_connection_is_explained_in_german() {
        quint16 port = 0;
        {
            // The probe only finds a free port. It is closed at the end of the block, so that the
            // program's connection is refused.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        use_server(port);
        add_members(0);
        const QString advice =
            u"Der Server 127.0.0.1 nimmt an Port %1 keine Verbindung an."_s.arg(port);
        const QString own_text =
            u"Meldung: Verbindung zum SMTP-Server 127.0.0.1:%1 fehlgeschlagen: Verbindung verweigert"_s
                .arg(port);

        const Outcome test_mail = run_program({u"--send-test"_s, u"test@example.org"_s});
        QCOMPARE(test_mail.status, 1);
        // The advice has to come first and the technical text after it; the same is checked for
        // the logged error below.
        QVERIFY2(test_mail.err.startsWith(advice), qPrintable(test_mail.err));
        QVERIFY2(test_mail.err.contains(own_text), qPrintable(test_mail.err));

        // The same fault on the way of a real run, where the text ends up in the send log instead
        // of only on the error stream.
        const Outcome run = run_program({u"--check-now"_s, u"--date=2025-03-05"_s});
        QCOMPARE(run.status, 1);
        ClosingConnection conn = open();
        SQLite::Statement query(conn, "SELECT error FROM send_log WHERE status = 'failed'");
        QVERIFY(query.executeStep());
        const QString logged = QString::fromStdString(query.getColumn(0).getString());
        QVERIFY2(logged.startsWith(advice), qPrintable(logged));
        QVERIFY2(logged.contains(own_text), qPrintable(logged));
    }

    // The scheduled task and the tray's daily check start at the same minute. However they
    // overlap, every planned mail arrives exactly once.
    void two_runs_started_together_send_each_mail_once() {
#ifdef Q_OS_WIN
        // Under Wine the program, started from a test, does not exit after a run of ten
        // mails or more (the result line is written); the single-mail runs above do.
        QSKIP("program does not exit under Wine after many mails");
#endif
        Inbox slow(100);
        QVERIFY(slow.start());
        use_server(slow);
        set({{u"notify_other_members"_s, u"1"_s}});
        // Nine info mails and the card make ten, enough work for the second run to start while the
        // first is still busy.
        add_members(9);

        QProcess first;
        QProcess second;
        int number = 0;
        // Both are started before either is waited for; waiting inside this loop would run them
        // one after the other.
        for (QProcess* process : {&first, &second}) {
            process->setProcessEnvironment(environment());
            // Output into files: nothing depends on the test reading two pipes in turn.
            process->setStandardOutputFile(dir_->filePath(u"out-%1.txt"_s.arg(++number)));
            // Uses the number already raised in the line for the output file, so both files of a
            // process share it. Swapping the two lines would break the pairs.
            process->setStandardErrorFile(dir_->filePath(u"err-%1.txt"_s.arg(number)));
            process->start(program(), {u"--check-now"_s, u"--date=2025-03-05"_s});
        }
        for (QProcess* process : {&first, &second}) {
            QVERIFY(process->waitForFinished(180000));
            // The run that finds everything already sent is a success too.
            QCOMPARE(process->exitCode(), 0);
        }
        // Which process comes first is open, so the four files are read as one text and each
        // result line may come from either of them.
        QString lines;
        for (const QString& name :
             {u"out-1.txt"_s, u"out-2.txt"_s, u"err-1.txt"_s, u"err-2.txt"_s}) {
            QFile file(dir_->filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            lines += QString::fromUtf8(file.readAll());
        }
        QVERIFY2(lines.contains(u"due=1 sent=10 skipped=0 failed=0"_s), qPrintable(lines));
        // One run sends all ten and the other skips all ten: the runs do not share the work
        // between them but follow one another as a whole.
        QVERIFY2(lines.contains(u"due=1 sent=0 skipped=10 failed=0"_s), qPrintable(lines));

        const QMap<QString, int> received = arrivals(slow);
        QCOMPARE(received.size(), 10);
        // Ten different recipients alone would not show a duplicate, so each count is checked and
        // the address is named on failure.
        for (auto it = received.cbegin(); it != received.cend(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
        QCOMPARE(log_count(u"sent"_s), 10);
    }

    // A run killed in the middle leaves every mail it finished logged; the next run sends the
    // rest, and only the one mail in flight may arrive twice.
    void killed_run_leaves_finished_mails_logged() {
#ifdef Q_OS_WIN
        // Under Wine the program, started from a test, does not exit after a run of ten
        // mails or more (the result line is written); the single-mail runs above do.
        QSKIP("program does not exit under Wine after many mails");
#endif
        Inbox slow(150);
        QVERIFY(slow.start());
        use_server(slow);
        set({{u"notify_other_members"_s, u"1"_s}});
        // Twenty mails in all, so that a kill after the sixth lands well before the end.
        add_members(19);

        QProcess doomed;
        doomed.setProcessEnvironment(environment());
        doomed.start(program(), {u"--check-now"_s, u"--date=2025-03-05"_s});
        // The kill has to wait for real deliveries; right after the start there would be nothing
        // logged to look at.
        QVERIFY(slow.wait_for(6));
        doomed.kill(); // SIGKILL
        QVERIFY(doomed.waitForFinished(30000));

        // Read only after the process has ended, so neither number can still change between the
        // two reads.
        const int logged = log_count(u"sent"_s);
        const int received = slow.count();
        // The server may have taken one mail that the run had no time to log. A larger gap would
        // mean finished mails lost from the log, and more logged than received would mean mails
        // recorded but never delivered.
        QVERIFY2(logged >= received - 1 && logged <= received,
                 qPrintable(u"logged %1, received %2"_s.arg(logged).arg(received)));
        // Otherwise the killed run would already have finished and the next one would have nothing
        // to send.
        QVERIFY(logged < 20);

        // The killed run's lock ended with its process and does not hold up the next run.
        const Outcome next = run_program({u"--check-now"_s, u"--date=2025-03-05"_s},
                                         {{u"LINDORA_RUN_LOCK_TIMEOUT_MS"_s, u"20000"_s}});
        QCOMPARE(next.err, QString());
        // The two numbers always add up to 20: with 6 mails logged the next run sends 14 and skips
        // 6.
        QCOMPARE(next.out, u"due=1 sent=%1 skipped=%2 failed=0 dry_run=False paused=False\n"_s
                               .arg(20 - logged)
                               .arg(logged));
        QCOMPARE(next.status, 0);

        // The server was not emptied in between, so this covers the mails of both runs.
        const QMap<QString, int> arrived = arrivals(slow);
        QCOMPARE(arrived.size(), 20);
        int twice = 0;
        for (const int count : arrived) {
            QVERIFY(count == 1 || count == 2);
            twice += count == 2 ? 1 : 0;
        }
        // The mail in flight at the kill is the only one that may be repeated, and the log still
        // ends with one sent row for each of the 20.
        QVERIFY(twice <= 1);
        QCOMPARE(log_count(u"sent"_s), 20);
    }

    // A mail is recorded when the server has taken it, before QUIT goes out: runs killed
    // while the server takes its time over the goodbye never send a mail twice.
    void runs_killed_while_saying_goodbye_send_no_mail_twice() {
#ifdef Q_OS_WIN
        QSKIP("program does not exit under Wine after many mails");
#endif
        lindora::test::SmtpServerOptions options;
        // The slow goodbye is the window in which the kill has to fall. It must stay clearly
        // longer than the random wait of up to 299 ms below.
        options.quit_delay_seconds = 2;
        // One message per connection: the mailer keeps its session between mails, and the
        // server's refusal of the next MAIL makes it say goodbye and open a new connection,
        // so that every mail but the first of a run has a goodbye right behind the one before.
        options.limit_per_connection = 1;
        lindora::test::SmtpFixture server;
        QVERIFY2(server.start(options), qPrintable(server.error()));
        use_server(server.port());
        set({{u"notify_other_members"_s, u"1"_s}});
        constexpr int MAILS = 30;
        add_members(MAILS - 1);

        // Asks the server afresh on each call, over all runs so far. Each mail is expected to have
        // one recipient, so the first one serves as its key.
        const auto deliveries = [&server] {
            QMap<QString, int> counts;
            for (const QJsonObject& record : server.messages()) {
                const QJsonArray to = record[u"envelope"_s].toObject()[u"rcpt_tos"_s].toArray();
                counts[to.at(0).toString()] += 1;
            }
            return counts;
        };

        int kills = 0;
        int twice = 0;
        int unlogged = 0;
        // Every round kills a run during a goodbye, until the server has counted 30 of them. The
        // limit of 35 kills ends the loop if the runs make no progress.
        while (server.quits() < MAILS && kills < MAILS + 5) {
            // The server keeps counting from run to run, so only a rise above this value shows a
            // goodbye of the run just started.
            const int quits_before = server.quits();
            QProcess doomed;
            doomed.setProcessEnvironment(environment());
            doomed.setStandardOutputFile(QProcess::nullDevice());
            doomed.setStandardErrorFile(QProcess::nullDevice());
            doomed.start(program(), {u"--check-now"_s, u"--date=2025-03-05"_s});
            QVERIFY(doomed.waitForStarted());
            QDeadlineTimer deadline(60000);
            // Ends on the first new goodbye, after a minute, or when the process is gone. The two
            // checks after it accept only the first case.
            while (server.quits() == quits_before && !deadline.hasExpired() &&
                   doomed.state() == QProcess::Running)
                QThread::msleep(5);
            QCOMPARE(doomed.state(), QProcess::Running);
            QVERIFY(server.quits() > quits_before);
            // Somewhere within the server's slow goodbye.
            QThread::msleep(QRandomGenerator::global()->bounded(300));
            doomed.kill(); // SIGKILL
            QVERIFY(doomed.waitForFinished(30000));
            ++kills;

            const QMap<QString, QStringList> rows = log_by_recipient();
            const QMap<QString, int> arrived = deliveries();
            for (auto it = arrived.cbegin(); it != arrived.cend(); ++it) {
                // Looks at all mails so far in each round, so one duplicate is counted again in
                // every later round. Only zero is meaningful, not the size of the number.
                twice += it.value() > 1 ? 1 : 0;
                // A recipient without a row gives an empty list and count 0, so a missing entry
                // and a double one both count as wrong.
                unlogged += rows.value(it.key()).count(u"sent"_s) != 1 ? 1 : 0;
            }
            // Checked after each kill and not just at the end, where a later run could have
            // covered up a gap.
            QCOMPARE(log_count(u"sent"_s), int(arrived.size()));
        }
        // Printed before the comparisons, so the numbers are in the output even when one of them
        // fails.
        qInfo("kills tried: %d, mails delivered: %d, delivered twice: %d, delivered but not "
              "logged once: %d",
              kills, int(deliveries().size()), twice, unlogged);
        QCOMPARE(twice, 0);
        QCOMPARE(unlogged, 0);
        // Shows that the loop ended because everything was delivered and not because of its limit
        // on kills.
        QCOMPARE(int(deliveries().size()), MAILS);
        QCOMPARE(log_count(u"sent"_s), MAILS);
        // No run left a mail for the next one.
        const Outcome last = run_program({u"--check-now"_s, u"--date=2025-03-05"_s});
        QCOMPARE(last.out,
                 u"due=1 sent=0 skipped=%1 failed=0 dry_run=False paused=False\n"_s.arg(MAILS));
    }
};

// Gives the tests a QCoreApplication without any window system. The moc file has to be included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(EndToEndTest)
#include "test_e2e.moc"
