// Delivery over a day: temporary failures tried again later, refusals for good left alone,
// a server that is gone, and the provider's sending limits; against a real SQLite file and
// the real SMTP server fixture on loopback, with the run's clock pinned.

#include "lindora/base/clock.h"
#include "lindora/db/connection.h"
#include "lindora/db/members.h"
#include "lindora/db/stores.h"
#include "lindora/mailer/smtp.h"
#include "lindora/service/service.h"
#include "tests/support/service_database.h"
#include "tests/support/smtp_fixture.h"

#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <SQLiteCpp/Statement.h>

using namespace Qt::StringLiterals;
using namespace lindora;
using lindora::test::SmtpFixture;
using lindora::test::SmtpServerOptions;

// QTest keeps the value of a data column in a QVariant, so SmtpServerOptions must be a known
// metatype before addColumn and QFETCH use it. The macro has to stand at global scope, outside the
// namespace below.
Q_DECLARE_METATYPE(SmtpServerOptions)

namespace {

// One line of send_log as text. rows() fills it by position and every field is a QString, so a
// change in the order here or in its SELECT would compile and mix up the values.
struct Row {
    QString send_type;
    QString recipient;
    QString status;
    QString error;
    QString failure_kind;
};

// Both the date handed to the runs and the birthday that init() gives Anna, so her card is due in
// each case. The extra members are born on 1 January and are not due themselves.
const QDate DAY(2025, 3, 5);

// Local time on DAY, the form in which the clock is pinned and retry times are compared: at(8, 15)
// is 2025-03-05 08:15:00.
QDateTime at(int hour, int minute, int second = 0) {
    return QDateTime(DAY, QTime(hour, minute, second));
}

} // namespace

// QObject has to stay the first base for moc. The database helpers are inherited privately,
// because only the cases in this class work with them.
class DeliveryTest : public QObject, private lindora::test::ServiceDatabase {
    Q_OBJECT

private:
    // One folder for the whole test object, removed when the object is destroyed; init() gives
    // each case a file of its own inside it.
    QTemporaryDir dir_;
    // Null until start() is called. Cases that need a dead port use a bare QTcpServer and leave
    // this empty, so server_ may be dereferenced only after start().
    std::unique_ptr<SmtpFixture> server_;

    // Day comes before month in the arguments. The year is fixed, so Anna turns 45 on DAY. The
    // connection is local to the call, so the test holds none open while the service works on the
    // same file.
    void add_member(const QString& name, const QString& email, int day, int month) {
        ClosingConnection conn = open();
        Member member;
        member.name = name;
        member.email = email;
        member.birthday_day = day;
        member.birthday_month = month;
        member.birthday_year = 1980;
        MemberRepository(conn).save(member);
    }
    // The fixture is stored before it is started, so that a caller can read server_->error() when
    // this returns false. The service is pointed at the port only after a successful start, when
    // the port is known.
    bool start(const SmtpServerOptions& options = {}) {
        server_ = std::make_unique<SmtpFixture>();
        if (!server_->start(options))
            return false;
        use_server(server_->port());
        return true;
    }
    // Reads the log afresh on each call, in the order of the ids, so rows().last() is the newest
    // attempt. last() needs a non-empty list: the cases use it only after a run that has logged
    // something.
    QList<Row> rows() {
        ClosingConnection conn = open();
        SQLite::Statement query(conn, "SELECT send_type, recipient_email, status, error,"
                                      " failure_kind FROM send_log ORDER BY id");
        QList<Row> out;
        while (query.executeStep()) {
            out.append({QString::fromStdString(query.getColumn(0).getString()),
                        QString::fromStdString(query.getColumn(1).getString()),
                        QString::fromStdString(query.getColumn(2).getString()),
                        QString::fromStdString(query.getColumn(3).getString()),
                        QString::fromStdString(query.getColumn(4).getString())});
        }
        return out;
    }
    // A sender with a short timeout, so that a silent server costs a second, not thirty.
    static MailerFactory quick() {
        return [](const SmtpSettings& smtp) { return std::make_unique<SmtpMailer>(smtp, 1); };
    }

private Q_SLOTS:
    void init() {
        // QTest calls init() before every data row too, so the counter gives each row its own
        // file, case-1.sqlite, case-2.sqlite and so on, and no row sees the log of the one before.
        static int case_number = 0;
        db_path_ = dir_.filePath(u"case-%1.sqlite"_s.arg(++case_number));
        QFile::remove(db_path_);
        // Pinned before the case does anything, so that times derived from the first run are
        // exact: a failure at 08:00 is due again at 08:15.
        set_clock_for_testing(at(8, 0));
        // Mail mode "direct": one card for Anna on the day.
        add_member(u"Anna Berger"_s, u"anna@example.org"_s, DAY.day(), DAY.month());
    }
    // QTest runs this after a failed case as well, so a pinned clock cannot leak into the next
    // one. The case's LindoraService is a local and already gone when the fixture is destroyed.
    void cleanup() {
        set_clock_for_testing(std::nullopt);
        server_.reset();
    }

    void a_temporary_failure_goes_out_later_the_same_day_once_data() {
        QTest::addColumn<SmtpServerOptions>("options");
        SmtpServerOptions later;
        // The failure must hit the first attempt only, since the same server has to accept the
        // retry later in the case.
        later.fail_at = u"END:1"_s;
        QTest::newRow("451 to the message") << later;
        SmtpServerOptions closing;
        closing.fail_at = u"MAIL:1"_s;
        // 421 and 450 are both 4xx replies, which SMTP defines as temporary; all three rows must
        // therefore end in the same failure kind and the same retry time.
        closing.fail_reply = u"421 4.3.2 Service shutting down"_s;
        QTest::newRow("421 and closed") << closing;
        SmtpServerOptions rate;
        rate.fail_at = u"MAIL:1"_s;
        rate.fail_reply = u"450 4.7.0 rate limit exceeded"_s;
        QTest::newRow("450 rate limit") << rate;
    }
    // Walks one mail through its day: failed at 08:00, left alone at 08:10, sent by the retry at
    // 08:16, skipped by the run after that. The fourth argument of run(), true here, makes it
    // count as an automatic run, which respects the waiting time.
    void a_temporary_failure_goes_out_later_the_same_day_once() {
        QFETCH(SmtpServerOptions, options);
        QVERIFY2(start(options), qPrintable(server_->error()));
        LindoraService service(db_path_);
        QCOMPARE(service.run(DAY, false, false, true).failed, 1);
        QCOMPARE(rows().last().failure_kind, u"temporary"_s);
        QCOMPARE(service.next_retry_time(), std::optional<QDateTime>(at(8, 15)));

        // Before its time an automatic run leaves it alone and writes nothing.
        set_clock_for_testing(at(8, 10));
        // With nothing due the result is an empty optional, not a RunResult full of zeros, so a
        // caller can tell "no run" from "a run that sent nothing".
        QVERIFY(!service.run_due_retries());
        const RunResult early = service.run(DAY, false, false, true);
        QCOMPARE(early.deferred, 1);
        // A deferred mail counts neither as sent nor as failed, and it adds no row: the log still
        // holds the single attempt of 08:00.
        QCOMPARE(early.sent + early.failed, 0);
        QCOMPARE(rows().size(), 1);

        set_clock_for_testing(at(8, 16));
        const std::optional<RunResult> retried = service.run_due_retries();
        QVERIFY(retried);
        QCOMPARE(retried->sent, 1);
        // The success clears the retry time, and the next run recognises the mail as sent and
        // skips it. The server's count of one message proves that nobody got the card twice.
        QVERIFY(!service.next_retry_time());
        QCOMPARE(service.run(DAY, false, false, true).skipped, 1);
        QCOMPARE(server_->messages().size(), 1);
    }

    // The log grows 1, 2, 2, 3: failures at 08:00 and 09:00, nothing at 10:00 because the
    // automatic run now leaves the address alone, and a third row from the run started without the
    // automatic flag.
    void a_refusal_for_good_is_tried_once_more_then_left_alone() {
        SmtpServerOptions options;
        options.refuse_recipient = u"anna@example.org"_s;
        QVERIFY2(start(options), qPrintable(server_->error()));
        LindoraService service(db_path_);
        QCOMPARE(service.run(DAY, false, false, true).failed, 1);
        QCOMPARE(rows().last().failure_kind, u"permanent"_s);
        // The repetitions of the tray wait for temporary failures only.
        QVERIFY(!service.next_retry_time());

        set_clock_for_testing(at(9, 0));
        // A permanent refusal has no retry time, yet the next ordinary automatic run gives it a
        // second chance. Only that second failure carries the note that the mail is given up.
        QCOMPARE(service.run(DAY, false, false, true).failed, 1);
        QVERIFY2(rows().last().error.contains(u"Dauerhaft abgelehnt"_s),
                 qPrintable(rows().last().error));

        set_clock_for_testing(at(10, 0));
        const RunResult automatic = service.run(DAY, false, false, true);
        QCOMPARE(automatic.deferred, 1);
        QCOMPARE(automatic.failed, 0);
        QCOMPARE(rows().size(), 2);
        // "Heute prüfen" still tries it.
        QCOMPARE(service.run(DAY).failed, 1);
        QCOMPARE(rows().size(), 3);
    }

    // The automatic runs name what waits and until when; a run that a person starts (the
    // pause honoured, as by a plain --check-now) tries it at once.
    void a_run_by_hand_tries_what_the_automatic_runs_leave() {
        SmtpServerOptions options;
        options.fail_at = u"END:1"_s;
        options.fail_reply = u"451 4.7.0 Bitte spaeter erneut versuchen"_s;
        QVERIFY2(start(options), qPrintable(server_->error()));
        LindoraService service(db_path_);
        const RunResult failed = service.run(DAY, false, false, true);
        QCOMPARE(failed.failed, 1);
        QCOMPARE(failed.unsent.size(), 1);
        QCOMPARE(failed.unsent[0].why, UnsentMail::Why::failed);
        // The result names the same text that went into the log, so what a user is shown and what
        // is logged cannot drift apart.
        QCOMPARE(failed.unsent[0].reason, rows().last().error);

        set_clock_for_testing(at(8, 5));
        const RunResult waits = service.run(DAY, false, false, true);
        QCOMPARE(waits.deferred, 1);
        // The time at the end counts from the failure, not from the current run: 08:00 plus 15
        // minutes is 08:15, although this run takes place at 08:05. The reason is the error of the
        // last logged attempt.
        const UnsentMail expected{UnsentMail::Why::waiting, u"Anna Berger"_s,    u"direct"_s,
                                  u"anna@example.org"_s,    rows().last().error, at(8, 15)};
        QCOMPARE(waits.unsent, QList<UnsentMail>{expected});
        QVERIFY2(rows().last().error.contains(u"451 4.7.0 Bitte spaeter erneut versuchen"_s),
                 qPrintable(rows().last().error));
        // The send type "direct" is worded as a greeting card, the time is cut to hours and
        // minutes, and the last error closes the line in brackets.
        QCOMPARE(unsent_mail_line(expected),
                 u"Grußkarte an anna@example.org (zu Anna Berger): Wartet auf die nächste "
                 u"Wiederholung um 08:15 (zuletzt: "_s +
                     rows().last().error + u')');

        // An explicit marker outranks the fourth argument of run(): that is still true here, but
        // the mail is tried at 08:05, ten minutes before its time.
        service.set_automatic(false);
        const RunResult by_hand = service.run(DAY, false, false, true);
        QCOMPARE(by_hand.sent, 1);
        QVERIFY(by_hand.unsent.isEmpty());
        QCOMPARE(server_->messages().size(), 1);
    }

    void a_refusal_left_alone_is_named_without_the_log_note() {
        SmtpServerOptions options;
        options.refuse_recipient = u"anna@example.org"_s;
        QVERIFY2(start(options), qPrintable(server_->error()));
        LindoraService service(db_path_);
        // With the marker set, a plain run(DAY) counts as automatic, so the two refusals below use
        // up the attempts and the run at 09:00 leaves the mail alone.
        service.set_automatic(true);
        QCOMPARE(service.run(DAY).failed, 1);
        // Taken from the first failure, before any note is appended, so that it can serve as the
        // bare reason in the comparisons below.
        const QString refusal = rows().last().error;
        set_clock_for_testing(at(8, 15));
        QCOMPARE(service.run(DAY).failed, 1);
        QVERIFY(rows().last().error.startsWith(refusal + u" (Dauerhaft abgelehnt"_s));

        set_clock_for_testing(at(9, 0));
        const RunResult left = service.run(DAY);
        QCOMPARE(left.deferred, 1);
        QCOMPARE(left.unsent.size(), 1);
        QCOMPARE(left.unsent[0].why, UnsentMail::Why::left_alone);
        // The newest row holds the refusal followed by the note in brackets; the result must give
        // the refusal alone.
        QCOMPARE(left.unsent[0].reason, refusal);
        // No marker: tried again, and the refusal is named.
        service.set_automatic(std::nullopt);
        const RunResult by_hand = service.run(DAY);
        QCOMPARE(by_hand.failed, 1);
        QCOMPARE(by_hand.unsent.size(), 1);
        QCOMPARE(by_hand.unsent[0].why, UnsentMail::Why::failed);
        QCOMPARE(rows().size(), 3);
    }

    void a_server_that_is_gone_is_not_knocked_on_for_every_mail_data() {
        QTest::addColumn<bool>("silent");
        QTest::newRow("takes connections and never answers") << true;
        QTest::newRow("refuses connections") << false;
    }
    // Six mails are due: Anna's card and five notices to the other members. Two are really
    // attempted; after that the run gives up on the server and logs the other four as not tried,
    // still as temporary failures so that they are repeated.
    void a_server_that_is_gone_is_not_knocked_on_for_every_mail() {
        QFETCH(bool, silent);
        if (silent) {
            SmtpServerOptions options;
            options.silent = true;
            QVERIFY2(start(options), qPrintable(server_->error()));
        } else {
            // Listening without a port number lets the system pick a free one. The probe is
            // destroyed at the end of this block, so nothing listens on that port any more and
            // connections are refused.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            use_server(probe.serverPort());
        }
        set({{u"notify_other_members"_s, u"1"_s}});
        for (int i = 0; i < 5; ++i)
            add_member(u"Mitglied %1"_s.arg(i), u"m%1@example.org"_s.arg(i), 1, 1);
        // The one-second timeout matters for the silent server, where each real attempt lasts
        // until it expires.
        LindoraService service(db_path_, quick());
        const RunResult result = service.run(DAY, false, false, true);
        QCOMPARE(result.failed, 6);
        const QList<Row> logged = rows();
        QCOMPARE(logged.size(), 6);
        int not_tried = 0;
        for (const Row& row : logged) {
            QCOMPARE(row.status, u"failed"_s);
            QCOMPARE(row.failure_kind, u"temporary"_s);
            not_tried += row.error.startsWith(u"Nicht versucht"_s) ? 1 : 0;
        }
        QCOMPARE(not_tried, 4);
        // All of them are due again in a quarter of an hour.
        QCOMPARE(service.next_retry_time(), std::optional<QDateTime>(at(8, 15)));
    }

    void the_day_ends_the_repetitions_after_three() {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        use_server(probe.serverPort());
        // Closing the probe frees the port the service has just been pointed at, so every attempt
        // below is refused at once.
        probe.close();
        LindoraService service(db_path_, quick());
        // The first attempt and its three repetitions, with waits of 15 minutes, one hour and
        // three hours: 08:00, 08:15, 09:15, 12:15. After the fourth failure no further time is
        // set, and the run at 20:00 defers the mail without a fifth row.
        const QList<QDateTime> times{at(8, 0), at(8, 15), at(9, 15), at(12, 15)};
        for (const QDateTime& time : times) {
            set_clock_for_testing(time);
            QCOMPARE(service.run(DAY, false, false, true).failed, 1);
        }
        QVERIFY(!service.next_retry_time());
        QVERIFY2(rows().last().error.contains(u"viermal"_s), qPrintable(rows().last().error));
        set_clock_for_testing(at(20, 0));
        QCOMPARE(service.run(DAY, false, false, true).deferred, 1);
        QCOMPARE(rows().size(), 4);
    }

    void rows_of_earlier_releases_are_tried_by_the_next_run() {
        QVERIFY(start());
        {
            ClosingConnection conn = open();
            // The insert leaves failure_kind out, as a row from before that column would. Its
            // time, 07:59, is one minute before the pinned clock, so the run at 08:00 also shows
            // that such a row gets no 15-minute wait.
            conn.db().exec("INSERT INTO send_log (member_id, member_name, recipient_email,"
                           " send_type, event_date, status, error, dry_run, sent_at)"
                           " VALUES (1, 'Anna Berger', 'anna@example.org', 'direct',"
                           " '2025-03-05', 'failed', 'alt', 0, '2025-03-05T07:59:00')");
        }
        QCOMPARE(LindoraService(db_path_).run(DAY, false, false, true).sent, 1);
    }

    void the_minute_limit_paces_the_run_data() {
        QTest::addColumn<QString>("limit");
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("failed");
        // Five mails are due, Anna's card and four notices, against a server that takes two a
        // minute. With the limit set all five go out; without it two are sent and the server
        // refuses three.
        QTest::newRow("paced to the limit") << u"2"_s << 5 << 0;
        QTest::newRow("no limit set: the server refuses for the time being") << u""_s << 2 << 3;
    }
    void the_minute_limit_paces_the_run() {
        QFETCH(QString, limit);
        QFETCH(int, sent);
        QFETCH(int, failed);
        SmtpServerOptions options;
        options.rate_limit_per_minute = 2;
        QVERIFY2(start(options), qPrintable(server_->error()));
        set({{u"notify_other_members"_s, u"1"_s}, {u"send_limit_per_minute"_s, limit}});
        for (int i = 0; i < 4; ++i)
            add_member(u"Mitglied %1"_s.arg(i), u"m%1@example.org"_s.arg(i), 1, 1);
        LindoraService service(db_path_);
        QStringList texts;
        RunHooks hooks;
        hooks.progress = [&](const RunProgress& progress) {
            // The server's minute follows the run's clock.
            server_->set_minute(current_local_time().toString(u"HH:mm"_s));
            if (!progress.text.isEmpty())
                texts.append(progress.text);
        };
        service.set_run_hooks(hooks);
        const RunResult result = service.run(DAY, false, false, true);
        QCOMPARE(result.sent, sent);
        QCOMPARE(result.failed, failed);
        if (!limit.isEmpty()) {
            // Two mails go at 08:00, two at 08:01 and the last at 08:02, which makes two waits and
            // so two texts. The waits have carried the pinned clock on by those two minutes.
            QCOMPARE(texts.size(), 2);
            QCOMPARE(texts.first(), u"Wartet auf das Versandlimit des Anbieters …"_s);
            QVERIFY(current_local_time() >= at(8, 2));
        }
    }

    void the_day_limit_sends_cards_first_and_holds_the_rest_data() {
        QTest::addColumn<QString>("limit");
        QTest::addColumn<QStringList>("sent_types");
        QTest::newRow("one") << u"1"_s << QStringList{u"direct"_s};
        // The limit picks by importance, but what was picked keeps its usual sending order: with a
        // limit of one the card wins over the internal mail, with three the internal mail is
        // logged before the card. One of the three notices fills the last place.
        QTest::newRow("three") << u"3"_s
                               << QStringList{u"internal"_s, u"direct"_s, u"member_notice"_s};
    }
    // Five mails are due: one internal, one card and three notices. A limit of one holds back four
    // and a limit of three holds back two; held-back mails are not failures and leave no row,
    // which the comparison of the logged types shows.
    void the_day_limit_sends_cards_first_and_holds_the_rest() {
        QFETCH(QString, limit);
        QFETCH(QStringList, sent_types);
        QVERIFY(start());
        set({{u"mail_mode"_s, u"both"_s},
             {u"internal_recipients"_s, u"vorstand@example.org"_s},
             {u"notify_other_members"_s, u"1"_s},
             {u"send_limit_per_day"_s, limit},
             {u"catch_up_days"_s, u"1"_s}});
        for (int i = 0; i < 3; ++i)
            add_member(u"Mitglied %1"_s.arg(i), u"m%1@example.org"_s.arg(i), 1, 1);
        LindoraService service(db_path_);
        QStringList warnings;
        service.set_warning_handler([&](const QString& text) { warnings.append(text); });
        const RunResult result = service.run(DAY, false, false, true);
        QCOMPARE(result.sent, sent_types.size());
        QCOMPARE(result.failed, 0);
        QCOMPARE(result.held_back, 5 - sent_types.size());
        QStringList types;
        for (const Row& row : rows())
            types.append(row.send_type);
        QCOMPARE(types, sent_types);
        // However many mails are held back, the run reports them in a single warning that starts
        // with their number, for example "4 Mails zurückgehalten".
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings[0].startsWith(u"%1 %2 zurückgehalten"_s.arg(result.held_back)
                                            .arg(result.held_back == 1 ? u"Mail"_s : u"Mails"_s)),
                 qPrintable(warnings[0]));
        // A later run of the same day finds the limit used up.
        set_clock_for_testing(at(12, 0));
        QCOMPARE(service.run(DAY, false, false, true).held_back, result.held_back);

        // The next day's run sends what was held back, as belated mails.
        set({{u"send_limit_per_day"_s, QString()}});
        set_clock_for_testing(QDateTime(DAY.addDays(1), QTime(8, 0)));
        // catch_up_days is 1, so the run for 6 March also looks back at 5 March. With the limit
        // emptied it sends the four or two mails left over, which brings the server to five
        // messages over both days.
        const RunResult next = service.run(DAY.addDays(1), false, false, true);
        QCOMPARE(next.sent, 5 - sent_types.size());
        QCOMPARE(server_->messages().size(), 5);
        QVERIFY(
            server_->messages().last()[u"message"_s].toObject()[u"subject"_s].toString().startsWith(
                u"Nachträglich: "_s));
    }
};

// The cases need a QCoreApplication for sockets and timers but no display. The class is declared
// in a source file, so the moc output must be included after it for the Q_OBJECT code to be built.
QTEST_GUILESS_MAIN(DeliveryTest)
#include "test_delivery.moc"
