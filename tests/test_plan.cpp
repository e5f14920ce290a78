// The plan of a day's mails against what the run of that day does, on a real SQLite file (and
// the real SMTP server on loopback where mails go out).

#include "lindora/base/birthday.h"
#include "lindora/base/clock.h"
#include "lindora/db/connection.h"
#include "lindora/db/members.h"
#include "lindora/db/stores.h"
#include "lindora/service/service.h"
#include "tests/support/service_database.h"
#include "tests/test_service_support.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <SQLiteCpp/Statement.h>

using namespace Qt::StringLiterals;
using namespace lindora;
using lindora::test::Inbox;

namespace {

// One mail as the plan and the send log both name it.
struct Mail {
    qint64 member_id = 0;
    QString send_type;
    QString recipient;
    // Kept as ISO text, the form in which the send log returns it, so planned and logged mails
    // compare without conversion.
    QString event_date;
    bool operator==(const Mail&) const = default;
};

using Settings = QList<std::pair<QString, QString>>;

// A planned mail in the tests' short form: "check date, type, recipient, event date" and a
// mark for belated and sent mails.
QString short_form(const PlannedSend& send) {
    QString text = send.check_date.toString(Qt::ISODate) + u' ' + send.send_type + u' ' +
                   send.recipient + u' ' + send.event_date.toString(Qt::ISODate);
    if (send.belated)
        text += u" belated"_s;
    if (send.already_sent)
        text += u" sent"_s;
    return text;
}

// Keeps the order of the plan, so comparing two lists checks the order of the mails as well.
QStringList short_forms(const QList<PlannedSend>& plan) {
    QStringList forms;
    for (const PlannedSend& send : plan)
        forms.append(short_form(send));
    return forms;
}

} // namespace

namespace QTest {
// Lets a failed QCOMPARE print the mails. Qt Test frees the text with delete[], which matches
// qstrdup. The three texts go into one arg call, so a percent sign in an address is not taken for
// a placeholder.
template <> char* toString(const Mail& mail) {
    return qstrdup(QStringLiteral("%1 %2 %3 %4")
                       .arg(mail.member_id)
                       .arg(mail.send_type, mail.recipient, mail.event_date)
                       .toUtf8()
                       .constData());
}
} // namespace QTest

// QObject has to be the first base class for moc. Each test function, and each data row, works on
// a database of its own in a fresh temporary folder.
class PlanTest : public QObject, private lindora::test::ServiceDatabase {
    Q_OBJECT

private:
    // A pointer, so that init can create a new folder and cleanup can delete it, files included,
    // while the test object lives on.
    std::unique_ptr<QTemporaryDir> dir_;

    // Entered long before every check date of the tests, so no birthday counts as too new.
    qint64 add_member(Member member) {
        set_clock_for_testing(QDateTime(QDate(2015, 1, 1), QTime(9, 30)));
        ClosingConnection conn = open();
        const qint64 id = *MemberRepository(conn).save(member).id;
        // Back to the real clock. A test that needs a fixed time must therefore set it after its
        // last add_member, or this line undoes it.
        set_clock_for_testing(std::nullopt);
        return id;
    }

    // Passing std::nullopt as the year gives a member whose age is unknown; the fields not named
    // here keep their defaults.
    qint64 add_member(const QString& name, const QString& email, int day, int month,
                      std::optional<int> year = 1980) {
        Member member;
        member.name = name;
        member.email = email;
        member.birthday_day = day;
        member.birthday_month = month;
        member.birthday_year = year;
        return add_member(member);
    }

    // Writes the log row that a successful run would leave for this planned mail, so that later
    // plans and runs find it already sent. The mail must carry a member id, which is dereferenced
    // unchecked.
    void log_as_sent(const PlannedSend& send) {
        ClosingConnection conn = open();
        const std::optional<Member> member = MemberRepository(conn).get(*send.member_id);
        LogRepository(conn).add(member, send.recipient, send.send_type,
                                send.event_date.toString(Qt::ISODate), u"sent"_s, QString(), false);
    }

    // Rows come in the order in which they were written, whatever their status. Take last_log_id
    // before the run and pass it here to get just that run's rows.
    QList<Mail> logged_since(qint64 after_id) {
        ClosingConnection conn = open();
        SQLite::Statement query(conn, "SELECT member_id, send_type, recipient_email, event_date "
                                      "FROM send_log WHERE id > ? ORDER BY id");
        query.bind(1, static_cast<int64_t>(after_id));
        QList<Mail> rows;
        while (query.executeStep()) {
            rows.append({query.getColumn(0).getInt64(),
                         QString::fromStdString(query.getColumn(1).getString()),
                         QString::fromStdString(query.getColumn(2).getString()),
                         QString::fromStdString(query.getColumn(3).getString())});
        }
        return rows;
    }

    qint64 last_log_id() {
        ClosingConnection conn = open();
        // MAX over an empty table is NULL; COALESCE turns it into 0, so logged_since(0) then
        // returns the whole log. An aggregate query yields one row even without data, so the step
        // needs no check.
        SQLite::Statement query(conn, "SELECT COALESCE(MAX(id), 0) FROM send_log");
        query.executeStep();
        return query.getColumn(0).getInt64();
    }

    // Covers the main file alone, not its write-ahead log. An unreadable file gives an empty
    // array, so a caller must check for that before it compares two hashes, or two failed reads
    // would count as equal.
    QByteArray file_hash() const {
        QFile file(db_path_);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row. The path has to be in place
    // before set() writes the first settings to the database.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        db_path_ = dir_->filePath(u"birthdays.sqlite"_s);
        // Nothing is sent here but where a test says so: a closed port makes a slip visible.
        set({{u"smtp_host"_s, u"127.0.0.1"_s},
             {u"smtp_port"_s, u"1"_s},
             {u"smtp_security"_s, u"none"_s},
             {u"sender_email"_s, u"verein@example.org"_s}});
    }

    // Also runs after a failed test, so a clock that the test had fixed does not leak into the
    // next one.
    void cleanup() {
        set_clock_for_testing(std::nullopt);
        dir_.reset();
    }

    // On random dates with a random club, the plan of a day names exactly the mails that a
    // dry run of that day logs, in the same order, and the mails already sent besides.
    void plan_equals_the_dry_run_of_the_day() {
        // The fixed seed gives the same club and dates on every run. Each draw depends on the ones
        // before it, so adding, removing or reordering a draw changes all that follows.
        QRandomGenerator random(20261221);
        // Entry dates from their own generator, so the birthdays stay as they were drawn.
        QRandomGenerator entry_random(39);
        // An entry date is one of these days moved back by one of the year counts below, so
        // anniversaries fall near the tested dates: 31 March 2025 less 25 years is 31 March 2000.
        // From 29 February 2024, addYears(-10) gives 28 February 2014.
        const QList<QDate> entry_days{QDate(2024, 2, 29), QDate(2023, 12, 31), QDate(2024, 1, 1),
                                      QDate(2025, 3, 31), QDate(2024, 1, 28)};
        const QList<int> entry_years{10, 25, 40, 50, 60, 70, 75, 80, 11};
        // The first two differ only in case and a trailing blank, and an empty group is drawn as
        // well, so the same_group scope meets more than exact matches.
        const QStringList groups{u"Team A"_s, u"team a "_s, u"Vorstand"_s, QString()};
        QList<Member> club;
        for (int i = 0; i < 45; ++i) {
            Member member;
            member.name = u"Mitglied %1"_s.arg(i, 2, 10, QChar(u'0'));
            member.email = random.bounded(8) == 0 ? QString() : u"m%1@example.org"_s.arg(i % 40);
            // Many birthdays around the dates below, some on 29 February.
            const int pick = random.bounded(6);
            const QDate around = pick == 0   ? QDate(2024, 2, 29)
                                 : pick == 1 ? QDate(2024, 12, 31)
                                             : QDate(2024, 1, 1).addDays(random.bounded(366));
            // Picks 0 and 1 stay exactly on 29 February and 31 December; the others move by -3 to
            // 3 days, since the upper bound is exclusive.
            const QDate birthday = around.addDays(pick < 2 ? 0 : random.bounded(-3, 4));
            member.birthday_day = birthday.day();
            member.birthday_month = birthday.month();
            // About a quarter have no birth year. The others get 1940 to 2009, drawn apart from
            // the day, so 29 February can also meet a common year.
            if (random.bounded(4) != 0)
                member.birthday_year = 1940 + random.bounded(70);
            member.active = random.bounded(10) != 0;
            member.group_name = groups[random.bounded(groups.size())];
            member.send_card = random.bounded(6) != 0;
            member.share_birthday = random.bounded(5) != 0;
            member.share_age = random.bounded(3) != 0;
            if (entry_random.bounded(2) == 0) {
                const QDate day = entry_days[entry_random.bounded(entry_days.size())].addYears(
                    -entry_years[entry_random.bounded(entry_years.size())]);
                // About a quarter of the entry dates know only the year, with month and day as 0.
                member.member_since = entry_random.bounded(4) == 0
                                          ? MemberSince{day.year(), 0, 0}
                                          : MemberSince{day.year(), day.month(), day.day()};
            }
            add_member(member);
        }
        // 70 on 15 March 2025: reminded 14 days ahead, on 1 March.
        Member seventy;
        seventy.name = u"Mitglied 70"_s;
        seventy.email = u"siebzig@example.org"_s;
        seventy.birthday_day = 15;
        seventy.birthday_month = 3;
        seventy.birthday_year = 1955;
        add_member(seventy);
        set({{u"mail_mode"_s, u"both"_s},
             {u"internal_recipients"_s, u"chef@example.org; kasse@example.org"_s},
             {u"notify_other_members"_s, u"1"_s},
             {u"member_notice_scope"_s, u"same_group"_s},
             {u"advance_notice_days"_s, u"3"_s},
             {u"catch_up_days"_s, u"3"_s},
             {u"jubilee_card"_s, u"1"_s},
             {u"jubilee_member_notice"_s, u"1"_s}});

        QList<QDate> dates{QDate(2023, 2, 28),  QDate(2024, 2, 29), QDate(2024, 2, 28),
                           QDate(2023, 12, 31), QDate(2024, 1, 1),  QDate(2025, 3, 1),
                           QDate(2024, 12, 29), QDate(2024, 1, 15), QDate(2025, 1, 15),
                           QDate(2024, 11, 30)};
        // Fills up to 60 with days from 1 January 2023 to 30 December 2025. A date may come up
        // twice; it then starts with the mails logged the first time.
        while (dates.size() < 60)
            dates.append(QDate(2023, 1, 1).addDays(random.bounded(3 * 365)));

        int planned_mails = 0;
        int sent_before = 0;
        int belated = 0;
        QSet<QString> jubilee_kinds;
        for (const QDate& date : std::as_const(dates)) {
            // Some of the day's mails went out already, from an earlier run.
            for (const PlannedSend& send : LindoraService(db_path_).plan(date)) {
                if (!send.already_sent && random.bounded(4) == 0) {
                    log_as_sent(send);
                    ++sent_before;
                }
            }
            // Planned again, because the entries just logged change which mails are marked as
            // sent.
            const QList<PlannedSend> plan = LindoraService(db_path_).plan(date);
            QList<Mail> expected;
            int already_sent = 0;
            for (const PlannedSend& send : plan) {
                QCOMPARE(send.check_date, date);
                QVERIFY(!send.recipient.isEmpty());
                // The checks before the dereference matter: QVERIFY leaves the test if the mail is
                // missing.
                QVERIFY(send.mail);
                QCOMPARE(send.mail->subject, send.subject);
                QCOMPARE(send.subject.startsWith(u"Nachträglich: "_s), send.belated);
                belated += send.belated ? 1 : 0;
                if (send.send_type.startsWith(u"jubilee"_s) ||
                    send.send_type.startsWith(u"round_birthday"_s))
                    jubilee_kinds.insert(send.send_type);
                // Mails already sent stay in the plan, but the run does not log them again, so
                // they are counted and not expected.
                if (send.already_sent)
                    ++already_sent;
                else
                    expected.append({*send.member_id, send.send_type, send.recipient,
                                     send.event_date.toString(Qt::ISODate)});
            }
            planned_mails += int(expected.size());

            // Read after the mails were logged as sent by hand, so that those rows do not count as
            // the run's own.
            const qint64 before = last_log_id();
            const RunResult result = LindoraService(db_path_).run(date, true);
            // Compares order as well as content. The run is a dry one: it fills the log without
            // contacting the server, which is a closed port here.
            QCOMPARE(logged_since(before), expected);
            QCOMPARE(result.sent, int(expected.size()));
            // Not an equality, because a run may also skip mails for reasons other than an earlier
            // sending.
            QVERIFY(result.skipped >= already_sent);
        }
        // The random club has to have met every kind of case.
        QVERIFY(planned_mails > 100);
        QVERIFY(sent_before > 10);
        QVERIFY(belated > 0);
        QCOMPARE(jubilee_kinds.size(), 4);
    }

    void plan_of_special_days_data() {
        QTest::addColumn<Settings>("settings");
        QTest::addColumn<QDate>("check_date");
        QTest::addColumn<int>("days");
        QTest::addColumn<QStringList>("expected");

        const Settings internal{{u"mail_mode"_s, u"internal"_s},
                                {u"internal_recipients"_s, u"chef@example.org"_s}};
        // A copy that gets one more setting. mail_mode has to stay the first entry of each list,
        // because the test reads the mode from there.
        Settings ahead3 = internal;
        ahead3.append({u"advance_notice_days"_s, u"3"_s});
        Settings ahead7 = internal;
        ahead7.append({u"advance_notice_days"_s, u"7"_s});
        const Settings direct{{u"mail_mode"_s, u"direct"_s}};

        // Leap (29.02.2000) is the member of every row.
        QTest::newRow("29 February in a common year: on 28 February")
            << direct << QDate(2023, 2, 28) << 1
            << QStringList{u"2023-02-28 direct leap@example.org 2023-02-28"_s};
        // In a leap year the birthday has its own day, so the card must not go out a day early.
        QTest::newRow("29 February in a leap year: not on 28 February")
            << direct << QDate(2024, 2, 28) << 1 << QStringList{};
        QTest::newRow("29 February in a leap year: on the day")
            << direct << QDate(2024, 2, 29) << 1
            << QStringList{u"2024-02-29 direct leap@example.org 2024-02-29"_s};
        QTest::newRow("reminder 3 days ahead of 29 February in a common year")
            << ahead3 << QDate(2023, 2, 25) << 1
            << QStringList{u"2023-02-25 internal_advance chef@example.org 2023-02-28"_s};
        // 28 December plus 7 days is 4 January, so the event date already lies in the next year.
        QTest::newRow("the year end: reminder for the new year's birthday")
            << ahead7 << QDate(2024, 12, 28) << 1
            << QStringList{u"2024-12-28 internal_advance chef@example.org 2025-01-04"_s};
        // Nine days from 27 December reach 4 January inclusive: the reminder falls on the second
        // day, the birthday mail on the last.
        QTest::newRow("days across the year end, in day order")
            << ahead7 << QDate(2024, 12, 27) << 9
            << QStringList{u"2024-12-28 internal_advance chef@example.org 2025-01-04"_s,
                           u"2025-01-04 internal chef@example.org 2025-01-04"_s};
        // The 31 days run to 3 March, past the end of February. The card appears once, on 28
        // February, and not again on 1 March.
        QTest::newRow("31 days from February of a common year")
            << direct << QDate(2023, 2, 1) << 31
            << QStringList{u"2023-02-28 direct leap@example.org 2023-02-28"_s};
    }

    void plan_of_special_days() {
        QFETCH(Settings, settings);
        QFETCH(QDate, check_date);
        QFETCH(int, days);
        QFETCH(QStringList, expected);
        add_member(u"Leap"_s, u"leap@example.org"_s, 29, 2, 2000);
        add_member(u"Neujahr"_s, u"neu@example.org"_s, 4, 1, 1990);
        set(settings);
        // The direct mode sends no reminders; Neujahr's card is out of every window there.
        QStringList plan = short_forms(LindoraService(db_path_).plan(check_date, days));
        // The mode is the second half of the first setting, so a row needs at least one entry and
        // mail_mode at its head.
        if (settings.constFirst().second == u"direct"_s)
            plan.removeIf([](const QString& line) { return line.contains(u"neu@"_s); });
        QCOMPARE(plan, expected);
    }

    // A birthday of the days before that no run handled comes as belated, with the subject
    // that says so; once its mails are out it is no longer planned.
    void belated_birthday_is_planned_until_sent() {
        set({{u"mail_mode"_s, u"direct"_s}, {u"catch_up_days"_s, u"3"_s}});
        add_member(u"Anna Berg"_s, u"anna@example.org"_s, 3, 3, 1990);

        // 5 March is two days after the birthday and within the three catch-up days.
        const QList<PlannedSend> plan = LindoraService(db_path_).plan(QDate(2025, 3, 5));
        QCOMPARE(short_forms(plan),
                 QStringList{u"2025-03-05 direct anna@example.org 2025-03-03 belated"_s});
        QVERIFY(plan.constFirst().subject.startsWith(u"Nachträglich: "_s));

        // The log entry carries the event date, 3 March, and not the day of sending, so it settles
        // the belated mail and the one of the birthday itself.
        log_as_sent(plan.constFirst());
        QCOMPARE(short_forms(LindoraService(db_path_).plan(QDate(2025, 3, 5))), QStringList{});
        // On the birthday itself the sent card stays in the plan, marked as sent.
        QCOMPARE(short_forms(LindoraService(db_path_).plan(QDate(2025, 3, 3))),
                 QStringList{u"2025-03-03 direct anna@example.org 2025-03-03 sent"_s});
    }

    // Planning writes nothing: not the log, not the settings, not a byte of the file.
    void plan_writes_nothing() {
        set({{u"mail_mode"_s, u"both"_s},
             {u"internal_recipients"_s, u"chef@example.org"_s},
             {u"notify_other_members"_s, u"1"_s},
             {u"catch_up_days"_s, u"2"_s}});
        add_member(u"Anna Berg"_s, u"anna@example.org"_s, 5, 3, 1990);
        add_member(u"Bert Kurz"_s, u"bert@example.org"_s, 4, 3, 1991);
        {
            // Moves what setting up has written from the write-ahead log into the main file. The
            // block closes the connection before the hash is taken, so the comparison starts from
            // a settled file.
            ClosingConnection conn = open();
            checkpoint(conn.db(), true);
        }
        const QByteArray before = file_hash();
        QVERIFY(!before.isEmpty());
        const QList<PlannedSend> plan = LindoraService(db_path_).plan(QDate(2025, 3, 5), 31);
        // Both birthdays, Bert's also as belated on the two days after, and the reminders.
        QVERIFY(plan.size() > 6);
        QCOMPARE(file_hash(), before);
        // A write would land in the write-ahead log first and leave the main file's hash
        // unchanged, so the log must be missing or empty too.
        QVERIFY(!QFile::exists(db_path_ + u"-wal"_s) || QFile(db_path_ + u"-wal"_s).size() == 0);
    }

    // The subjects and bodies of the plan are those of the mails the run sends.
    void planned_mail_is_the_sent_mail() {
        Inbox inbox;
        QVERIFY(inbox.start());
        set({{u"smtp_port"_s, QString::number(inbox.port())},
             {u"mail_mode"_s, u"both"_s},
             {u"internal_recipients"_s, u"chef@example.org"_s},
             {u"notify_other_members"_s, u"1"_s}});
        add_member(u"Anna Berg"_s, u"anna@example.org"_s, 5, 3, 1990);
        // Bert's own birthday is months away, so he only gets the notice about Anna. With her card
        // and the internal mail to chef that makes three.
        add_member(u"Bert Kurz"_s, u"bert@example.org"_s, 1, 9, 1991);
        const QDate day(2025, 3, 5);
        // Set after the members were added, since add_member resets the clock. plan() without a
        // date takes its day from it.
        set_clock_for_testing(QDateTime(day, QTime(9, 0)));
        const QList<PlannedSend> plan = LindoraService(db_path_).plan();
        QCOMPARE(plan.size(), 3);
        QCOMPARE(LindoraService(db_path_).run(day).sent, 3);
        // The server receives on its own schedule, so the messages are read only once all three
        // are in.
        QVERIFY(inbox.wait_for(3));
        const auto received = inbox.messages();
        for (int i = 0; i < plan.size(); ++i) {
            QCOMPARE(received[i].recipients, QStringList{plan[i].recipient});
            QCOMPARE(received[i].subject, plan[i].subject);
            // Mail transport may add or drop line ends at the close of a text, so only the trimmed
            // bodies are compared.
            QCOMPARE(received[i].text.trimmed(), plan[i].mail->body.trimmed());
        }
        // Afterwards the same mails are planned, all marked as sent.
        const QList<PlannedSend> after = LindoraService(db_path_).plan();
        QCOMPARE(after.size(), 3);
        for (const PlannedSend& send : after)
            QVERIFY(send.already_sent);
    }

    void round_birthdays_data() {
        QTest::addColumn<int>("age");
        QTest::addColumn<bool>("round");
        // From 90 on, years between the tens count as round too, such as 91 and 97, while 86 and
        // 89 do not. Below that only particular ages count: 65 and 75 are round, 45 and 55 are
        // not.
        for (const int age : {18, 30, 40, 50, 60, 65, 70, 75, 80, 85, 90, 91, 97, 100, 104})
            QTest::addRow("%d", age) << age << true;
        for (const int age : {0, 1, 17, 19, 20, 25, 29, 31, 45, 55, 64, 66, 86, 89})
            QTest::addRow("%d", age) << age << false;
    }

    void round_birthdays() {
        QFETCH(int, age);
        QFETCH(bool, round);
        QCOMPARE(is_round_birthday(age), round);
    }
};

// Creates a QCoreApplication without a graphical interface, so the tests run without a display.
QTEST_GUILESS_MAIN(PlanTest)
#include "test_plan.moc"
