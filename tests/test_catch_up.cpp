// Belated birthday mails: a run also handles the birthdays of the last days that no run
// handled, against a real SQLite file and a real SMTP server on loopback.

#include "lindora/base/clock.h"
#include "lindora/db/connection.h"
#include "lindora/db/members.h"
#include "lindora/db/stores.h"
#include "lindora/service/service.h"
#include "tests/support/service_database.h"
#include "tests/test_service_support.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <SQLiteCpp/Statement.h>

using namespace Qt::StringLiterals;
using namespace lindora;
using lindora::test::Inbox;

namespace {

// One send-log row as the tests compare it.
struct Logged {
    // What was sent, to whom, for which birthday and with what outcome. The field order matches
    // the SELECT in logged() and the brace lists in the tests, so a change here has to be made in
    // all of them.
    QString send_type;
    QString recipient;
    QString event_date;
    QString status;
    // QCOMPARE on QList<Logged> needs this operator, and it compares all four fields.
    bool operator==(const Logged&) const = default;
};

using Settings = QList<std::pair<QString, QString>>;

} // namespace

namespace QTest {
// QCOMPARE looks for this specialisation in namespace QTest to print both sides of a mismatch. Qt
// Test releases the text with delete[], which is why it is copied with qstrdup(): the temporary
// byte array dies at the end of the statement.
template <> char* toString(const Logged& row) {
    return qstrdup(QStringLiteral("%1 %2 %3 %4")
                       .arg(row.send_type, row.recipient, row.event_date, row.status)
                       .toUtf8()
                       .constData());
}
// due counts members while sent, skipped and failed count mails, so one birthday with six mails
// prints due=1 sent=6.
template <> char* toString(const RunResult& r) {
    return qstrdup(QStringLiteral("due=%1 sent=%2 skipped=%3 failed=%4 dry_run=%5 paused=%6")
                       .arg(r.due_members)
                       .arg(r.sent)
                       .arg(r.skipped)
                       .arg(r.failed)
                       .arg(r.dry_run)
                       .arg(r.paused)
                       .toUtf8()
                       .constData());
}
} // namespace QTest

Q_DECLARE_METATYPE(QList<Logged>)

class CatchUpTest : public QObject, private lindora::test::ServiceDatabase {
    Q_OBJECT

private:
    // Replaced in init() and dropped in cleanup(), so each test and each data row works on its own
    // database folder.
    std::unique_ptr<QTemporaryDir> dir_;
    // One server serves all tests of the class. Its messages would otherwise pile up, so init()
    // forgets them.
    std::unique_ptr<Inbox> inbox_;

    // The member is stored as if entered on `added_on`.
    qint64 add_member(const QString& name, const QString& email, const QDate& birthday,
                      const QDate& added_on = QDate(2020, 1, 1)) {
        // The clock override has to be in place before save(), because the date of entry decides
        // whether a past birthday is made up for: a member entered on 5 March gets no belated mail
        // for 4 March. It is lifted again before returning.
        set_clock_for_testing(QDateTime(added_on, QTime(9, 30)));
        ClosingConnection conn = open();
        Member member;
        member.name = name;
        member.email = email;
        member.birthday_day = birthday.day();
        member.birthday_month = birthday.month();
        member.birthday_year = birthday.year();
        // save() returns the stored member, whose id is then set, so the optional can be
        // dereferenced.
        const qint64 id = *MemberRepository(conn).save(member).id;
        set_clock_for_testing(std::nullopt);
        return id;
    }

    // Rows come back in the order they were written, so tests can compare them by position and cut
    // off older rows with mid().
    QList<Logged> logged() {
        ClosingConnection conn = open();
        SQLite::Statement query(conn, "SELECT send_type, recipient_email, event_date, status "
                                      "FROM send_log ORDER BY id");
        QList<Logged> rows;
        while (query.executeStep()) {
            rows.append({QString::fromStdString(query.getColumn(0).getString()),
                         QString::fromStdString(query.getColumn(1).getString()),
                         QString::fromStdString(query.getColumn(2).getString()),
                         QString::fromStdString(query.getColumn(3).getString())});
        }
        return rows;
    }

    // Lists the subjects in the order the inbox holds its messages, which lets tests check the
    // sending order too.
    QStringList subjects() const {
        QStringList result;
        for (const auto& mail : inbox_->messages())
            result.append(mail.subject);
        return result;
    }

    // Listening without a port number lets the system choose a free one. After close() nobody
    // listens there, so a mail sent to that port fails to connect; planning() uses this for a run
    // whose mail fails.
    static quint16 closed_port() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        const quint16 port = probe.serverPort();
        probe.close();
        return port;
    }

    // Mail mode "both" with two internal recipients and info mails to three other members:
    // six mails for Anna's birthday.
    void six_mail_setup(const QDate& anna_birthday) {
        set({{u"mail_mode"_s, u"both"_s},
             {u"internal_recipients"_s, u"chef@example.org; kasse@example.org"_s},
             {u"notify_other_members"_s, u"1"_s},
             {u"advance_notice_days"_s, u"1"_s}});
        // Anna comes first by entry and by name;
        // partly_sent_birthday_gets_only_the_missing_mails() takes the first listed member to be
        // her.
        add_member(u"Anna Berg"_s, u"anna@example.org"_s, anna_birthday);
        // The other three have birthdays from September to December, far from the March dates
        // under test, so they appear as recipients and never as due members. The six mails are two
        // internal ones, one card and three notices.
        add_member(u"Bert Kurz"_s, u"bert@example.org"_s, QDate(1990, 9, 1));
        add_member(u"Cleo Lang"_s, u"cleo@example.org"_s, QDate(1979, 10, 7));
        add_member(u"Dora Mai"_s, u"dora@example.org"_s, QDate(2001, 12, 24));
    }

private Q_SLOTS:
    // When this check fails, Qt Test skips the test functions, so none of them runs without a
    // server.
    void initTestCase() {
        inbox_ = std::make_unique<Inbox>();
        QVERIFY(inbox_->start());
    }

    void cleanupTestCase() { inbox_.reset(); }

    // Runs before each test function and each data row. The path is set before use_server() and
    // open(), neither of which takes one.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        db_path_ = dir_->filePath(u"birthdays.sqlite"_s);
        inbox_->forget_messages();
        use_server(inbox_->port());
        // The subject shows what the texts are filled with.
        ClosingConnection conn = open();
        // For a birthday of 4 March 1985 handled in 2025 the subject becomes "Gruß an Anna:
        // 04.03.1985, 40, 0": full birth date, age reached and days in advance.
        TemplateRepository(conn).set(u"direct"_s,
                                     u"Gruß an {vorname}: {datum}, {alter}, {tage_vorher}"_s,
                                     u"Hallo {vorname}, alles Gute zum {alter}."_s);
    }

    // Also runs after a failed test, so a clock override cannot leak into the next one.
    void cleanup() {
        set_clock_for_testing(std::nullopt);
        dir_.reset();
    }

    void planning_data() {
        QTest::addColumn<QString>("catch_up_days");
        QTest::addColumn<QDate>("birthday");
        QTest::addColumn<QDate>("added_on");
        // A run on this date (invalid: none) before the one under test, and whether its mail
        // fails.
        QTest::addColumn<QDate>("earlier_run");
        // Has a meaning only together with a valid earlier_run.
        QTest::addColumn<bool>("earlier_fails");
        QTest::addColumn<QDate>("check_date");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("dry_run");
        QTest::addColumn<RunResult>("expected");
        // Event date of the one card of the run under test; empty: none.
        QTest::addColumn<QString>("event_date");
        // Stays empty for a dry run, since planning() returns before it looks at subjects.
        QTest::addColumn<QString>("subject");

        // A default-constructed QDate is invalid, which planning() reads as "no earlier run".
        const QDate none;
        const QDate long_ago(2020, 1, 1);
        const QDate day(2025, 3, 5);
        const QDate one_ago(1985, 3, 4);
        const QDate three_ago(1985, 3, 2);
        const RunResult nothing{};
        // In order: due, sent, skipped, failed, dry_run, paused.
        const RunResult one_card{1, 1, 0, 0, false, false};
        // The belated prefix stands before the filled template. The age is the one reached on the
        // missed day, 2025 - 1985 = 40.
        const QString yesterday_subject = u"Nachträglich: Gruß an Anna: 04.03.1985, 40, 0"_s;

        QTest::newRow("1 day ago, off") << u"0"_s << one_ago << long_ago << none << false << day
                                        << false << false << nothing << QString() << QString();
        QTest::newRow("1 day ago, 1 day")
            << u"1"_s << one_ago << long_ago << none << false << day << false << false << one_card
            << u"2025-03-04"_s << yesterday_subject;
        QTest::newRow("1 day ago, 3 days")
            << u"3"_s << one_ago << long_ago << none << false << day << false << false << one_card
            << u"2025-03-04"_s << yesterday_subject;
        QTest::newRow("3 days ago, off") << u"0"_s << three_ago << long_ago << none << false << day
                                         << false << false << nothing << QString() << QString();
        // With one day the window reaches back to 4 March, so 2 March lies outside.
        QTest::newRow("3 days ago, 1 day")
            << u"1"_s << three_ago << long_ago << none << false << day << false << false << nothing
            << QString() << QString();
        // The window includes its oldest day: 5 March minus 3 is 2 March.
        QTest::newRow("3 days ago, 3 days")
            << u"3"_s << three_ago << long_ago << none << false << day << false << false << one_card
            << u"2025-03-02"_s << u"Nachträglich: Gruß an Anna: 02.03.1985, 40, 0"_s;
        // A birthday on the check date itself is ordinary work and gets no prefix, even with
        // catching up switched on.
        QTest::newRow("today is no belated birthday")
            << u"3"_s << QDate(1985, 3, 5) << long_ago << none << false << day << false << false
            << one_card << u"2025-03-05"_s << u"Gruß an Anna: 05.03.1985, 40, 0"_s;
        QTest::newRow("handled on its day")
            << u"3"_s << one_ago << long_ago << QDate(2025, 3, 4) << false << day << false << false
            << nothing << QString() << QString();
        // A failed attempt does not count as handled. The later mail keeps the event date of the
        // birthday, not the date of sending.
        QTest::newRow("failed on its day, sent a day later")
            << u"1"_s << one_ago << long_ago << QDate(2025, 3, 4) << true << day << false << false
            << one_card << u"2025-03-04"_s << yesterday_subject;
        // Force lifts the repeat check for today's mails but not for belated ones, so nothing is
        // due here.
        QTest::newRow("handled on its day, forced")
            << u"3"_s << one_ago << long_ago << QDate(2025, 3, 4) << false << day << true << false
            << nothing << QString() << QString();
        // Force does not switch catching up off either: a birthday without an earlier run still
        // gets its card.
        QTest::newRow("missed, forced")
            << u"3"_s << one_ago << long_ago << none << false << day << true << false << one_card
            << u"2025-03-04"_s << yesterday_subject;
        QTest::newRow("missed, dry run")
            << u"3"_s << one_ago << long_ago << none << false << day << false << true
            << RunResult{1, 1, 0, 0, true, false} << u"2025-03-04"_s << QString();
        // Entered on 5 March for a birthday on 4 March: the member was not yet stored on that day.
        // The next row shows that entry on the birthday itself is early enough.
        QTest::newRow("member added after the birthday")
            << u"3"_s << one_ago << QDate(2025, 3, 5) << none << false << day << false << false
            << nothing << QString() << QString();
        QTest::newRow("member added on the birthday")
            << u"3"_s << one_ago << QDate(2025, 3, 4) << none << false << day << false << false
            << one_card << u"2025-03-04"_s << yesterday_subject;
        // In a common year the birthday falls on 28 February, one day before the check date. The
        // event date says so, while the text keeps the real birth date of 29.02.1992.
        QTest::newRow("29 February, common year, 28 February missed")
            << u"1"_s << QDate(1992, 2, 29) << long_ago << none << false << QDate(2025, 3, 1)
            << false << false << one_card << u"2025-02-28"_s
            << u"Nachträglich: Gruß an Anna: 29.02.1992, 33, 0"_s;
        // One day before 2 March is 1 March, so 28 February is no longer reached.
        QTest::newRow("29 February, common year, out of reach")
            << u"1"_s << QDate(1992, 2, 29) << long_ago << none << false << QDate(2025, 3, 2)
            << false << false << nothing << QString() << QString();
        // In 2024 the day exists, so the event date is 29 February itself, and the age is 2024 -
        // 1992 = 32.
        QTest::newRow("29 February, leap year")
            << u"1"_s << QDate(1992, 2, 29) << long_ago << none << false << QDate(2024, 3, 1)
            << false << false << one_card << u"2024-02-29"_s
            << u"Nachträglich: Gruß an Anna: 29.02.1992, 32, 0"_s;
        // The age belongs to the year of the birthday, not of the run: 2025 - 1990 = 35, although
        // the check date lies in 2026.
        QTest::newRow("year end") << u"3"_s << QDate(1990, 12, 31) << long_ago << none << false
                                  << QDate(2026, 1, 2) << false << false << one_card
                                  << u"2025-12-31"_s
                                  << u"Nachträglich: Gruß an Anna: 31.12.1990, 35, 0"_s;
        // The value is not cut down to the largest allowed one. Any window of three days or more
        // would reach 2 March and send a card.
        QTest::newRow("value out of range is off")
            << u"14"_s << three_ago << long_ago << none << false << day << false << false << nothing
            << QString() << QString();
    }

    void planning() {
        QFETCH(QString, catch_up_days);
        QFETCH(QDate, birthday);
        QFETCH(QDate, added_on);
        QFETCH(QDate, earlier_run);
        QFETCH(bool, earlier_fails);
        QFETCH(QDate, check_date);
        QFETCH(bool, force);
        QFETCH(bool, dry_run);
        QFETCH(RunResult, expected);
        QFETCH(QString, event_date);
        QFETCH(QString, subject);

        set({{u"catch_up_days"_s, catch_up_days}});
        add_member(u"Anna Berg"_s, u"anna@example.org"_s, birthday, added_on);
        LindoraService service(db_path_);
        if (earlier_run.isValid()) {
            if (earlier_fails)
                use_server(closed_port());
            // Makes sure the earlier run saw the birthday at all; otherwise the row would test a
            // missed day instead of a handled or failed one.
            QCOMPARE(service.run(earlier_run).due_members, 1);
            // Back to the working server, and the earlier card is forgotten, so that the inbox
            // holds just the mails of the run under test.
            use_server(inbox_->port());
            inbox_->forget_messages();
        }
        // The earlier run has left rows of its own, sent or failed. They are counted here and
        // skipped below.
        const qsizetype rows_before = logged().size();

        QCOMPARE(service.run(check_date, dry_run, force), expected);

        const QList<Logged> added = logged().mid(rows_before);
        if (event_date.isEmpty()) {
            QVERIFY(added.isEmpty());
            QCOMPARE(inbox_->count(), 0);
            return;
        }
        QCOMPARE(added, (QList<Logged>{{u"direct"_s, u"anna@example.org"_s, event_date,
                                        dry_run ? u"dry_run"_s : u"sent"_s}}));
        // Has to return before the last check: a dry run does not mark the birthday as handled, so
        // repeating it would report one mail again.
        if (dry_run) {
            QCOMPARE(inbox_->count(), 0);
            return;
        }
        QCOMPARE(subjects(), QStringList{subject});
        // Handled once: the next run on the same day finds it in the send log.
        QCOMPARE(service.run(check_date, dry_run, force).sent, 0);
    }

    void belated_birthday_gets_the_mails_of_its_day() {
        six_mail_setup(QDate(1985, 3, 3));
        set({{u"catch_up_days"_s, u"3"_s}});
        LindoraService service(db_path_);

        // The machine was off on 3 and 4 March; no advance reminder is made up for.
        QCOMPARE(service.run(QDate(2025, 3, 5)), (RunResult{1, 6, 0, 0, false, false}));
        // The log follows the sending order: internal reminders, the card, then the notices to
        // other members. The mail indexes below depend on it.
        const QList<std::pair<QString, QString>> plan = {
            {u"internal"_s, u"chef@example.org"_s},
            {u"internal"_s, u"kasse@example.org"_s},
            {u"direct"_s, u"anna@example.org"_s},
            {u"member_notice"_s, u"bert@example.org"_s},
            {u"member_notice"_s, u"cleo@example.org"_s},
            {u"member_notice"_s, u"dora@example.org"_s}};
        QList<Logged> expected;
        for (const auto& [type, recipient] : plan)
            expected.append({type, recipient, u"2025-03-03"_s, u"sent"_s});
        QCOMPARE(logged(), expected);

        const auto mails = inbox_->messages();
        // Comes before the indexing, because a failed QCOMPARE leaves the test and so keeps the
        // indexes in range.
        QCOMPARE(mails.size(), 6);
        QCOMPARE(mails[0].subject, u"Nachträglich: Geburtstag heute: Anna Berg"_s);
        QCOMPARE(mails[2].subject, u"Nachträglich: Gruß an Anna: 03.03.1985, 40, 0"_s);
        // The wording still says "Heute"; the prefix alone marks the mail as belated.
        QCOMPARE(mails[3].subject, u"Nachträglich: Heute hat Anna Berg Geburtstag"_s);
        for (const auto& mail : mails)
            QVERIFY2(mail.subject.startsWith(u"Nachträglich: "_s), qPrintable(mail.subject));
        QVERIFY(mails[0].text.contains(u"Geburtstag: 03.03.1985\nAlter: 40"_s));
        // The body of the card is the same as on the day itself.
        QCOMPARE(mails[2].text, u"Hallo Anna, alles Gute zum 40."_s);

        // Later runs within the window leave it alone.
        QCOMPARE(service.run(QDate(2025, 3, 5)), (RunResult{0, 0, 0, 0, false, false}));
        // 6 March minus 3 is 3 March, so the birthday is still in the window and the send log
        // alone keeps it from being repeated.
        QCOMPARE(service.run(QDate(2025, 3, 6)), (RunResult{0, 0, 0, 0, false, false}));
        QCOMPARE(inbox_->count(), 6);
    }

    void partly_sent_birthday_gets_only_the_missing_mails() {
        six_mail_setup(QDate(1985, 3, 4));
        set({{u"catch_up_days"_s, u"1"_s}});
        {
            // On its day only the card went out.
            ClosingConnection conn = open();
            const Member anna = MemberRepository(conn).list(true).constFirst();
            // Stands in for a card sent on the day. The run below matches it and counts it as
            // skipped: one due member, five mails sent, one skipped. A birthday with nothing left
            // to send is not even due.
            LogRepository(conn).add(anna, u"anna@example.org"_s, u"direct"_s, u"2025-03-04"_s,
                                    u"sent"_s);
        }
        QCOMPARE(LindoraService(db_path_).run(QDate(2025, 3, 5)),
                 (RunResult{1, 5, 1, 0, false, false}));
        QCOMPARE(inbox_->count(), 5);
        for (const auto& mail : inbox_->messages())
            QVERIFY(mail.recipients != QStringList{u"anna@example.org"_s});
    }

    void force_repeats_only_todays_mails() {
        add_member(u"Anna Berg"_s, u"anna@example.org"_s, QDate(1985, 3, 4));
        add_member(u"Bert Kurz"_s, u"bert@example.org"_s, QDate(1990, 3, 5));
        add_member(u"Cleo Lang"_s, u"cleo@example.org"_s, QDate(1979, 3, 3));
        LindoraService service(db_path_);
        // Catching up is not switched on yet. With three days this run would also pick up Cleo's 3
        // March and send two cards.
        QCOMPARE(service.run(QDate(2025, 3, 4)).sent, 1); // Anna on her day
        inbox_->forget_messages();
        set({{u"catch_up_days"_s, u"3"_s}});

        // Bert today, Cleo belated, Anna was handled.
        QCOMPARE(service.run(QDate(2025, 3, 5)), (RunResult{2, 2, 0, 0, false, false}));
        // The same day again with force: Bert's card goes out a second time, Cleo's belated one
        // does not.
        QCOMPARE(service.run(QDate(2025, 3, 5), false, true),
                 (RunResult{1, 1, 0, 0, false, false}));
        // Today's mails go out before the belated ones, and the forced repeat comes last.
        QCOMPARE(subjects(), (QStringList{u"Gruß an Bert: 05.03.1990, 35, 0"_s,
                                          u"Nachträglich: Gruß an Cleo: 03.03.1979, 46, 0"_s,
                                          u"Gruß an Bert: 05.03.1990, 35, 0"_s}));
    }

    void progress_counts_the_belated_mails() {
        add_member(u"Bert Kurz"_s, u"bert@example.org"_s, QDate(1990, 3, 5));
        add_member(u"Cleo Lang"_s, u"cleo@example.org"_s, QDate(1979, 3, 3));
        set({{u"catch_up_days"_s, u"3"_s}});
        LindoraService service(db_path_);
        QList<RunProgress> reports;
        service.set_run_hooks({[&](const RunProgress& progress) { reports.append(progress); }, {}});
        QCOMPARE(service.run(QDate(2025, 3, 5)).sent, 2);
        QVERIFY(!reports.isEmpty());
        QVERIFY(reports.last().finished);
        // Bert today and Cleo belated: known as two from the first report on.
        for (const RunProgress& progress : reports) {
            // A plan that grew during the run would show here as an early report with planned at
            // 1.
            QCOMPARE(progress.planned, 2);
        }
        QCOMPARE(reports.last().done, 2);
    }

    void dry_run_never_blocks_the_belated_mail_and_pause_stops_it() {
        set({{u"catch_up_days"_s, u"2"_s}});
        add_member(u"Anna Berg"_s, u"anna@example.org"_s, QDate(1985, 3, 4));
        LindoraService service(db_path_);
        const QDate day(2025, 3, 5);

        set({{u"automation_paused"_s, u"1"_s}});
        // The fourth argument makes this a run that the pause setting stops: it reports paused,
        // with nothing due and nothing logged.
        QCOMPARE(service.run(day, false, false, true), (RunResult{0, 0, 0, 0, false, true}));
        QVERIFY(logged().isEmpty());
        set({{u"automation_paused"_s, u"0"_s}});

        QCOMPARE(service.run(day, true), (RunResult{1, 1, 0, 0, true, false}));
        // The dry run before has logged a row, yet the mail is still due, both here and in the
        // real run below.
        QCOMPARE(service.run(day, true), (RunResult{1, 1, 0, 0, true, false}));
        QCOMPARE(inbox_->count(), 0);
        QCOMPARE(service.run(day), (RunResult{1, 1, 0, 0, false, false}));
        // Once the mail is really sent, a dry run finds nothing due either.
        QCOMPARE(service.run(day, true), (RunResult{0, 0, 0, 0, true, false}));
        QCOMPARE(inbox_->count(), 1);
    }

    void member_without_address_is_not_caught_up() {
        set({{u"catch_up_days"_s, u"1"_s}});
        add_member(u"Anna Berg"_s, QString(), QDate(1985, 3, 4));
        // Without an address there is no card to make up for. The member is neither due nor
        // counted as skipped or failed.
        QCOMPARE(LindoraService(db_path_).run(QDate(2025, 3, 5)),
                 (RunResult{0, 0, 0, 0, false, false}));
        QVERIFY(logged().isEmpty());
    }
};

// Creates a QCoreApplication, which the network classes need, without requiring a display.
QTEST_GUILESS_MAIN(CatchUpTest)
#include "test_catch_up.moc"
