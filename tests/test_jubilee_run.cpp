// Jubilees and round birthdays in a run: against a real SQLite file and a real SMTP server on
// loopback, with a run killed between two mails.

#include "lindora/base/clock.h"
#include "lindora/db/connection.h"
#include "lindora/db/members.h"
#include "lindora/db/stores.h"
#include "lindora/mailer/smtp.h"
#include "lindora/service/service.h"
#include "tests/support/service_database.h"
#include "tests/test_service_support.h"

#include <QTemporaryDir>
#include <QTest>
#include <SQLiteCpp/Statement.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace lindora;
using lindora::test::Inbox;

namespace {

// The real mailer; the process dies the moment the mail after kill_before would be handed
// over, as a run killed between two mails.
class KilledBefore : public MailSender {
public:
    KilledBefore(const SmtpSettings& smtp, int kill_before) : mailer_(smtp), kill_(kill_before) {}
    void send(const OutgoingMail& mail) override { mailer_.send(mail); }
    void send_confirmed(const OutgoingMail& mail,
                        const MailAcceptedCallback& on_accepted) override {
        if (++count_ == kill_)
            ::kill(::getpid(), SIGKILL);
        mailer_.send_confirmed(mail, on_accepted);
    }
    void close() override { mailer_.close(); }

private:
    SmtpMailer mailer_;
    int kill_;
    int count_ = 0;
};

} // namespace

class JubileeRunTest : public QObject, private lindora::test::ServiceDatabase {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<Inbox> inbox_;

    qint64 add(const QString& name, const QString& email, int day, int month,
               std::optional<int> year, std::optional<MemberSince> since) {
        ClosingConnection conn = open();
        Member member;
        member.name = name;
        member.email = email;
        member.birthday_day = day;
        member.birthday_month = month;
        member.birthday_year = year;
        member.member_since = since;
        return *MemberRepository(conn).save(member).id;
    }

    QStringList logged() {
        ClosingConnection conn = open();
        SQLite::Statement query(conn, "SELECT send_type, recipient_email, event_date, status"
                                      " FROM send_log WHERE dry_run = 0 ORDER BY id");
        QStringList rows;
        while (query.executeStep())
            rows.append(QString::fromStdString(
                query.getColumn(0).getString() + " " + query.getColumn(1).getString() + " " +
                query.getColumn(2).getString() + " " + query.getColumn(3).getString()));
        return rows;
    }

    void club() {
        set({{u"mail_mode"_s, u"both"_s}, {u"internal_recipients"_s, u"chef@example.org"_s}});
        // 25 years on 4 April 2025, 30 days after 5 March.
        add(u"Anna Berg"_s, u"anna@example.org"_s, 9, 9, 1970, MemberSince{2000, 4, 4});
        // 70 on 19 March 2025, 14 days after 5 March.
        add(u"Otto Alt"_s, u"otto@example.org"_s, 19, 3, 1955, std::nullopt);
        // Joined in 1985 only: named on 15 January of the 40th year.
        add(u"Jahr Nur"_s, u"jahr@example.org"_s, 1, 6, 1960, MemberSince{1985, 0, 0});
        // 25 years on 5 March 2025.
        add(u"Tag Heute"_s, u"tag@example.org"_s, 1, 8, 1980, MemberSince{2000, 3, 5});
    }

private Q_SLOTS:
    void initTestCase() {
        inbox_ = std::make_unique<Inbox>();
        QVERIFY(inbox_->start());
    }
    void cleanupTestCase() { inbox_.reset(); }
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        db_path_ = dir_->filePath(u"birthdays.sqlite"_s);
        inbox_->forget_messages();
        use_server(inbox_->port());
        set_clock_for_testing(QDateTime(QDate(2025, 3, 5), QTime(8, 0)));
    }
    void cleanup() {
        set_clock_for_testing(std::nullopt);
        dir_.reset();
    }

    // Reminders ahead, the card and info mail off by default, each once across two runs.
    void reminders_ahead_go_once() {
        club();
        LindoraService service(db_path_);
        const QDate day(2025, 3, 5);
        service.run(day);
        // In the members' birthday order.
        QCOMPARE(logged(), (QStringList{
                               u"round_birthday_advance chef@example.org 2025-03-19 sent"_s,
                               u"jubilee_advance chef@example.org 2025-04-04 sent"_s,
                           }));
        const auto mails = inbox_->messages();
        QCOMPARE(mails.size(), 2);
        QCOMPARE(mails[1].subject, u"Jubiläum: 25 Jahre Mitglied – Anna Berg"_s);
        QVERIFY2(mails[1].text.contains(u"Anna Berg ist am 04.04.2025 25 Jahre Mitglied "
                                        u"(Mitglied seit 04.04.2000)."_s),
                 qPrintable(mails[1].text));
        QCOMPARE(mails[0].subject, u"Runder Geburtstag in 14 Tagen: Otto Alt wird 70"_s);
        service.run(day);
        QCOMPARE(inbox_->count(), 2);
        QCOMPARE(logged().size(), 2);

        // The member known by the year alone, on the day set for it.
        inbox_->forget_messages();
        service.run(QDate(2025, 1, 15));
        QCOMPARE(inbox_->count(), 1);
        QVERIFY2(inbox_->messages()[0].text.contains(
                     u"Jahr Nur ist im Laufe des Jahres 2025 40 Jahre Mitglied"_s),
                 qPrintable(inbox_->messages()[0].text));
        QVERIFY(logged().contains(u"jubilee_advance chef@example.org 2025-01-15 sent"_s));
    }

    // The card on the day and the info mail (both switched on), once even when the run is
    // killed between them.
    void card_on_the_day_survives_a_kill() {
        set({{u"mail_mode"_s, u"direct"_s},
             {u"jubilee_card"_s, u"1"_s},
             {u"jubilee_member_notice"_s, u"1"_s}});
        add(u"Tag Heute"_s, u"tag@example.org"_s, 1, 8, 1980, MemberSince{2000, 3, 5});
        add(u"Bert Kurz"_s, u"bert@example.org"_s, 9, 1, 1990, std::nullopt);
        const QDate day(2025, 3, 5);

        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            LindoraService killed(db_path_, [](const SmtpSettings& smtp) {
                return std::make_unique<KilledBefore>(smtp, 2);
            });
            killed.run(day);
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        QVERIFY(inbox_->wait_for(1));
        QCOMPARE(inbox_->messages()[0].recipients, QStringList{u"tag@example.org"_s});
        QCOMPARE(inbox_->messages()[0].subject,
                 u"25 Jahre bei uns – herzlichen Dank, Tag Heute!"_s);
        QVERIFY(inbox_->messages()[0].html.contains(u"Tag Heute"_s));

        LindoraService service(db_path_);
        service.run(day);
        service.run(day);
        QCOMPARE(inbox_->count(), 2);
        QCOMPARE(inbox_->messages()[1].recipients, QStringList{u"bert@example.org"_s});
        QCOMPARE(inbox_->messages()[1].subject, u"Tag Heute: 25 Jahre Mitglied"_s);
        // The killed run's mail stays recorded as not finished; the next run sent it.
        QCOMPARE(logged(), (QStringList{u"jubilee_card tag@example.org 2025-03-05 sent"_s,
                                        u"jubilee_notice bert@example.org 2025-03-05 failed"_s,
                                        u"jubilee_notice bert@example.org 2025-03-05 sent"_s}));
    }

    // A database of the release before entry dates: upgraded on opening, every member kept,
    // and the day's mails, sent before the upgrade, not sent again.
    void upgrade_of_an_earlier_database_sends_nothing_new() {
        club();
        set({{u"notify_other_members"_s, u"1"_s}});
        add(u"Geburtstag Heute"_s, u"heute@example.org"_s, 5, 3, 1990, std::nullopt);
        const QDate day(2025, 3, 5);
        LindoraService(db_path_).run(day);
        const int sent = inbox_->count();
        QVERIFY(sent > 2);
        {
            // As that release left it: no column, no jubilee settings or templates, version 2.
            ClosingConnection conn = lindora::connect(db_path_);
            conn.db().exec("DELETE FROM send_log WHERE send_type IN ('jubilee_advance',"
                           " 'round_birthday_advance')");
            conn.db().exec("ALTER TABLE members DROP COLUMN member_since");
            conn.db().exec("DELETE FROM settings WHERE key LIKE 'jubilee%' OR key ="
                           " 'round_birthdays' OR key = 'round_birthday_notice_days'");
            conn.db().exec("DELETE FROM templates WHERE key LIKE 'jubilee%' OR key ="
                           " 'round_birthday_advance'");
            conn.db().exec("PRAGMA user_version = 2");
        }
        inbox_->forget_messages();
        LindoraService(db_path_).run(day);
        // Round birthdays stay off until the club switches them on.
        QCOMPARE(inbox_->count(), 0);
        ClosingConnection conn = open();
        QCOMPARE(SettingsRepository(conn).get(u"round_birthday_notice_days"_s), u"0"_s);
        QCOMPARE(conn.db().execAndGet("PRAGMA user_version").getInt(), SCHEMA_VERSION);
        const QList<Member> members = MemberRepository(conn).list();
        QCOMPARE(members.size(), 5);
        for (const Member& member : members)
            QCOMPARE(member.member_since, std::nullopt);
        QCOMPARE(SettingsRepository(conn).get(u"jubilee_years"_s),
                 u"10, 25, 40, 50, 60, 70, 75, 80"_s);
    }

    // Off by default: on the day nothing goes to the member or the others; inactive members
    // and members who keep their data to themselves get nothing either.
    void defaults_and_consent_hold_back() {
        set({{u"mail_mode"_s, u"both"_s}, {u"internal_recipients"_s, u"chef@example.org"_s}});
        add(u"Tag Heute"_s, u"tag@example.org"_s, 1, 8, 1980, MemberSince{2000, 3, 5});
        add(u"Bert Kurz"_s, u"bert@example.org"_s, 9, 1, 1990, std::nullopt);
        {
            ClosingConnection conn = open();
            MemberRepository repo(conn);
            Member gone = *repo.get(
                add(u"Weg Gegangen"_s, u"weg@example.org"_s, 1, 1, 1970, MemberSince{2000, 4, 4}));
            gone.active = false;
            repo.save(gone);
        }
        LindoraService service(db_path_);
        service.run(QDate(2025, 3, 5));
        QCOMPARE(inbox_->count(), 0);
        set({{u"jubilee_member_notice"_s, u"1"_s}});
        {
            ClosingConnection conn = open();
            conn.db().exec("UPDATE members SET share_birthday = 0 WHERE name = 'Tag Heute'");
        }
        service.run(QDate(2025, 3, 5));
        QCOMPARE(inbox_->count(), 0);
    }
};

QTEST_GUILESS_MAIN(JubileeRunTest)
#include "test_jubilee_run.moc"
