// The run service against a real SQLite file and a real SMTP server on loopback.

#include "lindora/base/clock.h"
#include "lindora/base/errors.h"
#include "lindora/db/connection.h"
#include "lindora/db/members.h"
#include "lindora/db/stores.h"
#include "lindora/mailer/smtp.h"
#include "lindora/service/run_lock.h"
#include "lindora/service/service.h"
#include "tests/support/service_database.h"
#include "tests/test_service_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <SQLiteCpp/Statement.h>
#include <optional>
#ifdef Q_OS_LINUX
#include <sys/mount.h>
#endif

using namespace Qt::StringLiterals;
using namespace lindora;
using lindora::test::Inbox;

namespace {

// Input for one member row. The fields with fixed defaults come first or last so that a braced
// list can stop early: {name, email, 5, 3, 1985, {}} gives an active member without a group.
struct MemberSpec {
    QString name;
    QString email;
    int day = 1;
    int month = 1;
    // Without a value the member is stored with no birth year, as Bert is in the last planning
    // row.
    std::optional<int> year;
    QString group;
    bool active = true;
};

// One send-log row as the tests compare it.
struct Logged {
    // The six fields stand in the column order of the query in logged(), which fills them by
    // position. A new field needs a column there and a place in the text that toString builds.
    QString send_type;
    QString recipient;
    QString event_date;
    QString status;
    // Read from its own column, so the tests check the flag apart from the status text "dry_run".
    bool dry_run = false;
    QString error;
    // Compares all six fields. An error read from the database is an empty string, while the
    // expected rows use QString(); Qt's == treats empty and null strings as equal, so the two
    // match.
    bool operator==(const Logged&) const = default;
};

using Settings = QList<std::pair<QString, QString>>;

} // namespace

namespace QTest {
// QCOMPARE calls this to print both sides when they differ, and it has to stand in namespace
// QTest, where the primary template lives. Qt Test frees the returned text with delete[], which is
// why it is made by qstrdup and not returned from a temporary.
template <> char* toString(const Logged& row) {
    return qstrdup(QStringLiteral("%1 %2 %3 %4 dry=%5 %6")
                       .arg(row.send_type, row.recipient, row.event_date, row.status)
                       .arg(row.dry_run)
                       .arg(row.error)
                       .toUtf8()
                       .constData());
}
// The order is the one used in the braced RunResult values below: due members, sent, skipped,
// failed, dry run, paused. So {1, 0, 6, 0, false, false} prints as due=1 sent=0 skipped=6 failed=0
// dry_run=0 paused=0. The field copies_owed is not part of the text.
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

// Data columns and QFETCH pass their values through Qt's meta-type system. The macro specialises a
// template and must stand outside any namespace of this file. Settings is an alias because the
// preprocessor would split the comma in std::pair<QString, QString> into two macro arguments.
Q_DECLARE_METATYPE(QList<MemberSpec>)
Q_DECLARE_METATYPE(QList<Logged>)
Q_DECLARE_METATYPE(Settings)

class ServiceTest : public QObject, private lindora::test::ServiceDatabase {
    Q_OBJECT

private:
    // Made anew for each test function and each data row. It owns the directory with the database,
    // so resetting it deletes the file and whatever the test put beside it.
    std::unique_ptr<QTemporaryDir> dir_;
    // One SMTP server for the whole class. Its stored mails would carry over from test to test, so
    // init() empties it.
    std::unique_ptr<Inbox> inbox_;

    // The SMTP settings for the test server and a sender.
    void use_server(quint16 port) {
        // The qualified name reaches the base class's method. This method hides it, so a plain
        // use_server(port) would call itself without end.
        ServiceDatabase::use_server(port);
        set({{u"smtp_username"_s, QString()}, {u"sender_name"_s, u"Verein"_s}});
    }

    // Saves the members in the given order and returns their ids in that order. The sharing flags
    // are not part of MemberSpec and keep the defaults of Member; tests that depend on them save
    // through digest_setup() or set the column by SQL.
    QList<qint64> add_members(const QList<MemberSpec>& specs) {
        ClosingConnection conn = open();
        MemberRepository repo(conn);
        QList<qint64> ids;
        for (const MemberSpec& spec : specs) {
            // A new object in each pass, so that no id or field of the member before it is carried
            // into the next row.
            Member member;
            member.name = spec.name;
            member.email = spec.email;
            member.birthday_day = spec.day;
            member.birthday_month = spec.month;
            member.birthday_year = spec.year;
            member.group_name = spec.group;
            member.active = spec.active;
            // The id is read from what save() returns and not from the local member. The
            // dereference relies on a saved member having an id.
            ids.append(*repo.save(member).id);
        }
        return ids;
    }

    // Gives the whole send log in the order the rows were inserted. A run logs mail by mail, so
    // comparing this list checks the order of sending as well as the content.
    QList<Logged> logged() {
        ClosingConnection conn = open();
        // The columns are read by index below, so their order here must stay that of the fields in
        // Logged. They are named one by one because other columns of the table, such as the id,
        // play no part in the comparison.
        SQLite::Statement query(conn, "SELECT send_type, recipient_email, event_date, status, "
                                      "dry_run, error FROM send_log ORDER BY id");
        QList<Logged> rows;
        while (query.executeStep()) {
            rows.append({QString::fromStdString(query.getColumn(0).getString()),
                         QString::fromStdString(query.getColumn(1).getString()),
                         QString::fromStdString(query.getColumn(2).getString()),
                         QString::fromStdString(query.getColumn(3).getString()),
                         query.getColumn(4).getInt() != 0,
                         QString::fromStdString(query.getColumn(5).getString())});
        }
        return rows;
    }

    // One entry per mail, so the size of the list is the number of mails. A mail to several
    // recipients would show up as one entry joined by commas and fail a comparison with single
    // addresses.
    QStringList delivered() const {
        QStringList recipients;
        for (const auto& mail : inbox_->messages())
            recipients.append(mail.recipients.join(u','));
        return recipients;
    }

    // Six mails for one birthday: two internal reminders, the card, three info mails.
    void six_mail_setup() {
        set({{u"mail_mode"_s, u"both"_s},
             {u"internal_recipients"_s, u"chef@example.org, kasse@example.org"_s},
             {u"notify_other_members"_s, u"1"_s}});
        // Only Anna has her birthday on 5 March, the date the tests run for. That gives one due
        // member and 2 internal mails + 1 card + 3 info mails = 6; the other three are there as
        // recipients of the info mails.
        add_members({{u"Anna Berg"_s, u"anna@example.org"_s, 5, 3, 1985, {}},
                     {u"Bert Kurz"_s, u"bert@example.org"_s, 9, 1, 1990, {}},
                     {u"Cleo Lang"_s, u"cleo@example.org"_s, 10, 7, 1979, {}},
                     {u"Dora Mai"_s, u"dora@example.org"_s, 24, 12, 2001, {}}});
    }

    // The recipients in sending order: the internal ones as listed in the setting, then the
    // birthday member, then the other members. It must match six_mail_setup(), since the tests
    // compare it position by position.
    static QStringList six_mail_recipients() {
        return {u"chef@example.org"_s, u"kasse@example.org"_s, u"anna@example.org"_s,
                u"bert@example.org"_s, u"cleo@example.org"_s,  u"dora@example.org"_s};
    }

    // Closed port: every send fails with a refused connection.
    static quint16 closed_port() {
        // With no port given, the system picks a free one. Closing the socket at once leaves a
        // number on which nothing listens, so a connection to it is refused right away and the
        // test needs no timeout.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        const quint16 port = probe.serverPort();
        probe.close();
        return port;
    }

    // Used after a run has returned or thrown, to see that it let go of its database connection in
    // both cases.
    bool db_file_open_in_process() const { return lindora::test::file_open_in_process(db_path_); }

private Q_SLOTS:
    // Qt Test calls this once, before the first init(). If the server does not start, the failed
    // check keeps the test functions from running at all, rather than letting each of them fail on
    // its own.
    void initTestCase() {
        inbox_ = std::make_unique<Inbox>();
        QVERIFY(inbox_->start());
    }

    void cleanupTestCase() { inbox_.reset(); }

    // Runs before every test function and every data row. The order counts: the path needs the
    // directory, and use_server() writes settings into the database at db_path_, so the path must
    // be set before it.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        db_path_ = dir_->filePath(u"birthdays.sqlite"_s);
        inbox_->forget_messages();
        use_server(inbox_->port());
        // Pins the application's clock to 5 March 2025, 8:00. Only a run without an explicit date
        // takes its check date from it, but no result may depend on the day the tests are run.
        set_clock_for_testing(QDateTime(QDate(2025, 3, 5), QTime(8, 0)));
    }

    // Called after a failed test too. The environment variable and the replaced clock belong to
    // the whole process, so they are put back here and not at the end of the test that set them,
    // which a failed check would skip.
    void cleanup() {
        qunsetenv("LINDORA_RUN_LOCK_TIMEOUT_MS");
        set_clock_for_testing(std::nullopt);
        dir_.reset();
    }

    // Follows one birthday through three runs on the same date: the first sends, the second finds
    // everything in the log, the third is forced and sends again.
    void birthday_sends_six_mails_in_order_once_and_again_with_force() {
        six_mail_setup();
        LindoraService service(db_path_);
        const QDate day(2025, 3, 5);

        // One member due and six mails sent, none skipped or failed. The third parameter of run(),
        // left out here, is the force flag.
        QCOMPARE(service.run(day), (RunResult{1, 6, 0, 0, false, false}));
        QCOMPARE(delivered(), six_mail_recipients());
        const QList<Logged> first = logged();
        QCOMPARE(first.size(), 6);
        const QStringList types = {u"internal"_s,      u"internal"_s,      u"direct"_s,
                                   u"member_notice"_s, u"member_notice"_s, u"member_notice"_s};
        // Row i of the log must belong to mail i, with the type and the recipient at the same
        // position of the two lists. All rows carry the birthday as event date and an empty error.
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(first[i], (Logged{types[i], six_mail_recipients()[i], u"2025-03-05"_s,
                                       u"sent"_s, false, QString()}));
        }
        const auto mails = inbox_->messages();
        // Index 0 is the first internal reminder and index 2 the card, following the order checked
        // above.
        QCOMPARE(mails[0].subject, u"Geburtstag heute: Anna Berg"_s);
        QVERIFY(mails[2].images.isEmpty()); // no picture configured
        QVERIFY(mails[2].html.contains(u"Herzlichen Glückwunsch, Anna Berg!"_s));

        // The same day again: everything is in the send log.
        QCOMPARE(service.run(day), (RunResult{1, 0, 6, 0, false, false}));
        // Skipped mails leave no row behind: the log stays at six although the second run counted
        // six skipped mails.
        QCOMPARE(logged().size(), 6);
        QCOMPARE(inbox_->messages().size(), 6);

        // Forcing ignores the log when planning but still writes to it: 6 + 6 = 12 rows and 12
        // mails. The earlier rows are kept, not replaced.
        QCOMPARE(service.run(day, false, true), (RunResult{1, 6, 0, 0, false, false}));
        QCOMPARE(inbox_->messages().size(), 12);
        QCOMPARE(logged().size(), 12);
    }

    // The two kinds of log rows act in one direction only. Rows of a dry run do not count as sent
    // for a real run, while rows of a real run do count for a later dry run.
    void dry_run_logs_and_never_blocks_the_real_run() {
        six_mail_setup();
        LindoraService service(db_path_);
        const QDate day(2025, 3, 5);

        // A dry run reports the planned mails in the sent field, with the dry-run flag set to tell
        // them from real ones. That is why the result says 6 while the inbox stays empty.
        QCOMPARE(service.run(day, true), (RunResult{1, 6, 0, 0, true, false}));
        QCOMPARE(inbox_->messages().size(), 0);
        const QList<Logged> dry = logged();
        QCOMPARE(dry.size(), 6);
        for (const Logged& row : dry) {
            QCOMPARE(row.status, u"dry_run"_s);
            QVERIFY(row.dry_run);
        }

        // Six dry-run rows are in the log at this point, and still nothing is skipped.
        QCOMPARE(service.run(day), (RunResult{1, 6, 0, 0, false, false}));
        QCOMPARE(delivered(), six_mail_recipients());
        // A dry run afterwards plans nothing new, and with force everything again.
        QCOMPARE(service.run(day, true), (RunResult{1, 0, 6, 0, true, false}));
        // The forced dry run plans all six once more but delivers nothing, so the inbox still
        // holds only the six mails of the real run.
        QCOMPARE(service.run(day, true, true), (RunResult{1, 6, 0, 0, true, false}));
        QCOMPARE(inbox_->messages().size(), 6);
    }

    // Rows with status "failed" do not block a mail, but a retry needs a run for the same check
    // date. A run on the following day plans from its own date and does not catch up on the
    // birthday.
    void failed_mail_is_tried_again_on_the_same_check_date_only() {
        six_mail_setup();
        // Replaces the port that init() stored. The service reads it from the database, so the
        // same service object can be switched back further down without being made again.
        use_server(closed_port());
        LindoraService service(db_path_);
        const QDate day(2025, 3, 5);

        QCOMPARE(service.run(day), (RunResult{1, 0, 0, 6, false, false}));
        for (const Logged& row : logged()) {
            QCOMPARE(row.status, u"failed"_s);
            QVERIFY(!row.error.isEmpty());
            QVERIFY(!row.dry_run);
        }

        use_server(inbox_->port());
        // The day after, the birthday is no longer due.
        QCOMPARE(service.run(day.addDays(1)), (RunResult{0, 0, 0, 0, false, false}));
        // The date is 5 March again, so the birthday is due. The six failed rows are ignored and
        // all six mails go out in the usual order.
        QCOMPARE(service.run(day), (RunResult{1, 6, 0, 0, false, false}));
        QCOMPARE(delivered(), six_mail_recipients());
    }

    // The missing host is found when the mail is to be sent, so the run returns normally with one
    // failed mail and its reason in the log. send_test(), in contrast, passes the same error on to
    // the caller.
    void sending_without_a_server_is_a_failed_mail() {
        set({{u"smtp_host"_s, QString()}});
        add_members({{u"Anna Berg"_s, u"anna@example.org"_s, 5, 3, 1985, {}}});
        QCOMPARE(LindoraService(db_path_).run(QDate(2025, 3, 5)),
                 (RunResult{1, 0, 0, 1, false, false}));
        QCOMPARE(logged(), (QList<Logged>{{u"direct"_s, u"anna@example.org"_s, u"2025-03-05"_s,
                                           u"failed"_s, false, u"SMTP-Host fehlt."_s}}));
    }

    // The two entry points treat a missing address differently. run() skips the card and logs
    // nothing; send_direct_cards() counts it as failed and logs a row with an empty recipient.
    void member_without_address() {
        set({{u"mail_mode"_s, u"direct"_s}});
        add_members({{u"Anna Berg"_s, QString(), 5, 3, 1985, {}}});
        LindoraService service(db_path_);
        const QDate day(2025, 3, 5);

        QCOMPARE(service.run(day), (RunResult{1, 0, 1, 0, false, false}));
        QVERIFY(logged().isEmpty());

        QCOMPARE(service.send_direct_cards(day), (RunResult{1, 0, 0, 1, false, false}));
        QCOMPARE(logged(), (QList<Logged>{{u"direct"_s, QString(), u"2025-03-05"_s, u"failed"_s,
                                           false, u"Empfängeradresse fehlt."_s}}));
        // The dry run reports the missing address as a failure as well, and marks its row as a dry
        // run so that it can be told from the real attempt before it.
        QCOMPARE(service.send_direct_cards(day, true), (RunResult{1, 0, 0, 1, true, false}));
        QCOMPARE(logged().last().dry_run, true);
        QCOMPARE(inbox_->messages().size(), 0);
    }

    // Both entry points look up and write the same log under the same send types, so a mail sent
    // by one is skipped by the other, whichever comes first.
    void direct_cards_and_run_share_the_send_log() {
        set({{u"mail_mode"_s, u"both"_s},
             {u"internal_recipients"_s, u"chef@example.org"_s},
             {u"notify_other_members"_s, u"1"_s}});
        add_members({{u"Anna Berg"_s, u"anna@example.org"_s, 5, 3, 1985, {}},
                     {u"Bert Kurz"_s, u"bert@example.org"_s, 9, 1, 1990, {}}});
        LindoraService service(db_path_);
        const QDate day(2025, 3, 5);

        // No internal mails here, whatever the mode; the card and the info mail.
        QCOMPARE(service.send_direct_cards(day), (RunResult{1, 2, 0, 0, false, false}));
        QCOMPARE(delivered(), (QStringList{u"anna@example.org"_s, u"bert@example.org"_s}));
        // Three mails are planned. The card and the info mail are in the log already, which makes
        // two skipped, and only the internal reminder is left to send.
        QCOMPARE(service.run(day), (RunResult{1, 1, 2, 0, false, false}));
        QCOMPARE(delivered().last(), u"chef@example.org"_s);
        QCOMPARE(service.send_direct_cards(day), (RunResult{1, 0, 2, 0, false, false}));
    }

    // Supplies the rows for pause(); Qt Test pairs the two by the suffix _data. A paused call
    // reports zero due members, since it stops before looking for birthdays, and keeps the dry-run
    // flag it was given.
    void pause_data() {
        QTest::addColumn<bool>("direct_cards");
        QTest::addColumn<bool>("respect_pause");
        QTest::addColumn<bool>("dry_run");
        QTest::addColumn<RunResult>("expected");
        QTest::newRow("run respecting the pause")
            << false << true << false << RunResult{0, 0, 0, 0, false, true};
        QTest::newRow("dry run respecting the pause")
            << false << true << true << RunResult{0, 0, 0, 0, true, true};
        QTest::newRow("run ignoring the pause")
            << false << false << false << RunResult{1, 1, 0, 0, false, false};
        QTest::newRow("cards respecting the pause")
            << true << true << false << RunResult{0, 0, 0, 0, false, true};
        QTest::newRow("cards ignoring the pause")
            << true << false << false << RunResult{1, 1, 0, 0, false, false};
    }

    void pause() {
        QFETCH(bool, direct_cards);
        QFETCH(bool, respect_pause);
        QFETCH(bool, dry_run);
        QFETCH(RunResult, expected);
        set({{u"automation_paused"_s, u"1"_s}});
        add_members({{u"Anna Berg"_s, u"anna@example.org"_s, 5, 3, 1985, {}}});
        int mailers_made = 0;
        // The second constructor argument replaces the way the service gets its mailer. This one
        // counts the calls and then returns the real SMTP mailer. It holds a reference to the
        // counter, which must therefore be declared before the service.
        LindoraService service(db_path_, [&](const SmtpSettings& smtp) {
            ++mailers_made;
            return std::make_unique<SmtpMailer>(smtp);
        });
        const QDate day(2025, 3, 5);
        const RunResult result = direct_cards
                                     ? service.send_direct_cards(day, dry_run, false, respect_pause)
                                     : service.run(day, dry_run, false, respect_pause);
        QCOMPARE(result, expected);
        // The pause has to take effect before a mailer is even made. Without a pause, the single
        // card needs exactly one mailer, one log row and one mail.
        QCOMPARE(mailers_made, result.paused ? 0 : 1);
        QCOMPARE(logged().size(), result.paused ? 0 : 1);
        QCOMPARE(inbox_->messages().size(), result.paused ? 0 : 1);
    }

    // The test mail is built from fixed sample data and not from a member; the database has none
    // here. The configured headline is filled with the sample name and the age 42. Since nothing
    // is logged, a test mail can never make a later run skip a real one.
    void send_test_ignores_the_pause_and_logs_nothing() {
        set({{u"automation_paused"_s, u"1"_s},
             {u"card_headline"_s, u"{name} wird heute {alter}!"_s}});
        LindoraService(db_path_).send_test(u"test@example.org"_s);
        const auto mails = inbox_->messages();
        QCOMPARE(mails.size(), 1);
        QCOMPARE(mails[0].recipients, QStringList{u"test@example.org"_s});
        QCOMPARE(mails[0].subject, u"[Test] Alles Gute zum Geburtstag, Max Mustermann!"_s);
        QVERIFY2(mails[0].html.contains(u"Max Mustermann wird heute 42!"_s),
                 qPrintable(mails[0].html));
        QVERIFY(logged().isEmpty());
    }

    // There is no log row to carry the reason in this case, so the caller must get the exception
    // with its message.
    void send_test_reports_the_mail_layer_error() {
        set({{u"smtp_host"_s, QString()}});
        try {
            LindoraService(db_path_).send_test(u"test@example.org"_s);
            QFAIL("no error");
        } catch (const MailConfigurationError& error) {
            QCOMPARE(error.message(), u"SMTP-Host fehlt."_s);
        }
        QVERIFY(logged().isEmpty());
    }

    // What a run plans, seen through dry runs: send type, recipient and event date in order.
    void planning_data() {
        // Each row gives settings, members and a check date, then the number of due members and
        // the expected plan. The date in a plan entry is the date of the birthday, not of the run.
        QTest::addColumn<Settings>("settings");
        QTest::addColumn<QList<MemberSpec>>("members");
        QTest::addColumn<QDate>("check_date");
        QTest::addColumn<int>("due");
        QTest::addColumn<QStringList>("planned"); // "type recipient event_date"

        const Settings internal7 = {{u"mail_mode"_s, u"internal"_s},
                                    {u"internal_recipients"_s, u"chef@example.org"_s},
                                    {u"advance_notice_days"_s, u"7"_s}};
        // With 7 days of notice, 28 December 2024 + 7 days = 4 January 2025: the event date falls
        // into the next year. The following row checks 4 January itself, where the type changes
        // from internal_advance to internal.
        const QList<MemberSpec> january = {{u"Jan Neu"_s, u"jan@example.org"_s, 4, 1, 1990, {}}};
        QTest::newRow("reminder 7 days ahead across the year end")
            << internal7 << january << QDate(2024, 12, 28) << 1
            << QStringList{u"internal_advance chef@example.org 2025-01-04"_s};
        QTest::newRow("the birthday itself after the reminder")
            << internal7 << january << QDate(2025, 1, 4) << 1
            << QStringList{u"internal chef@example.org 2025-01-04"_s};
        // Reminders are internal mails, so mode direct leaves them out even though recipients and
        // days are set. The member then does not count as due either.
        QTest::newRow("no reminder with mail mode direct")
            << Settings{{u"mail_mode"_s, u"direct"_s},
                        {u"internal_recipients"_s, u"chef@example.org"_s},
                        {u"advance_notice_days"_s, u"7"_s}}
            << january << QDate(2024, 12, 28) << 0 << QStringList{};
        QTest::newRow("no reminder without internal recipients")
            << Settings{{u"mail_mode"_s, u"both"_s}, {u"advance_notice_days"_s, u"7"_s}} << january
            << QDate(2024, 12, 28) << 0 << QStringList{};
        // In mode both, a missing internal list drops only the internal mail. The birthday is
        // still due and the card is still planned.
        QTest::newRow("both without internal recipients: the card only")
            << Settings{{u"mail_mode"_s, u"both"_s}} << january << QDate(2025, 1, 4) << 1
            << QStringList{u"direct jan@example.org 2025-01-04"_s};

        const Settings internal3 = {{u"mail_mode"_s, u"internal"_s},
                                    {u"internal_recipients"_s, u"chef@example.org"_s},
                                    {u"advance_notice_days"_s, u"3"_s}};
        // Born on 29 February. In a common year the birthday is kept on 28 February, in a leap
        // year on its own date. The four rows that follow check both cases on the day itself and
        // three days ahead.
        const QList<MemberSpec> leap = {{u"Lea Schalt"_s, u"lea@example.org"_s, 29, 2, 2000, {}}};
        QTest::newRow("29 February on 28 February of a common year")
            << internal3 << leap << QDate(2023, 2, 28) << 1
            << QStringList{u"internal chef@example.org 2023-02-28"_s};
        // 25 February 2023 + 3 days = 28 February, the substitute date, so the reminder is due. In
        // 2024 the same reminder comes on 26 February, since 26 + 3 = 29.
        QTest::newRow("29 February reminded 3 days ahead in a common year")
            << internal3 << leap << QDate(2023, 2, 25) << 1
            << QStringList{u"internal_advance chef@example.org 2023-02-28"_s};
        QTest::newRow("29 February reminded 3 days ahead in a leap year")
            << internal3 << leap << QDate(2024, 2, 26) << 1
            << QStringList{u"internal_advance chef@example.org 2024-02-29"_s};
        // The notice period is matched to the day. Here the birthday is one day away and not
        // three, so there is neither a birthday mail nor a reminder.
        QTest::newRow("29 February not due on 28 February of a leap year")
            << internal3 << leap << QDate(2024, 2, 28) << 0 << QStringList{};

        // An unknown mode switches off cards, internal mails and reminders alike: Bert's birthday
        // is one day ahead and yet not counted. Info mails have a setting of their own and do not
        // depend on the mode.
        QTest::newRow("unknown mail mode: info mails only")
            << Settings{{u"mail_mode"_s, u"keiner"_s},
                        {u"internal_recipients"_s, u"chef@example.org"_s},
                        {u"advance_notice_days"_s, u"1"_s},
                        {u"notify_other_members"_s, u"1"_s}}
            << QList<MemberSpec>{{u"Anna"_s, u"anna@example.org"_s, 5, 3, 1985, {}},
                                 {u"Bert"_s, u"bert@example.org"_s, 6, 3, 1985, {}}}
            << QDate(2025, 3, 5) << 1
            << QStringList{u"member_notice bert@example.org 2025-03-05"_s};

        const Settings notice_all = {{u"mail_mode"_s, u"internal"_s},
                                     {u"internal_recipients"_s, u"bert@example.org"_s},
                                     {u"notify_other_members"_s, u"1"_s},
                                     {u"member_notice_scope"_s, u"all"_s}};
        // Addresses are compared trimmed and without regard to case. Anna Zwei has the birthday
        // member's own address and gets nothing, and of the two spellings of Cleo's address the
        // first is used. Ohne has a blank address, Inaktiv is not active. Bert gets two mails
        // because they differ in type.
        QTest::newRow("scope all: active members, addresses once, own address excluded")
            << notice_all
            << QList<MemberSpec>{{u"Anna"_s, u"Anna@Example.org"_s, 5, 3, 1985, u"Team A"_s},
                                 {u"Bert"_s, u"  bert@example.org "_s, 1, 1, 1985, {}},
                                 {u"Cleo"_s, u"CLEO@example.org"_s, 2, 1, 1985, u"Team B"_s},
                                 {u"Cleo Zwei"_s, u"cleo@EXAMPLE.org"_s, 3, 1, 1985, {}},
                                 {u"Anna Zwei"_s, u"anna@example.ORG"_s, 4, 1, 1985, {}},
                                 {u"Ohne"_s, u" "_s, 5, 1, 1985, {}},
                                 {u"Inaktiv"_s, u"inaktiv@example.org"_s, 6, 1, 1985, {}, false}}
            << QDate(2025, 3, 5) << 1
            << QStringList{u"internal bert@example.org 2025-03-05"_s,
                           u"member_notice bert@example.org 2025-03-05"_s,
                           u"member_notice CLEO@example.org 2025-03-05"_s};

        const Settings same_group = {{u"mail_mode"_s, u"direct"_s},
                                     {u"notify_other_members"_s, u"1"_s},
                                     {u"member_notice_scope"_s, u"same_group"_s}};
        // "Team A " and "team a" are the same group once trimmed and compared without case. Cleo
        // is in another group and Dora in none, so only Bert is told.
        QTest::newRow("scope same_group: group without regard to case and blanks")
            << same_group
            << QList<MemberSpec>{{u"Anna"_s, u"anna@example.org"_s, 5, 3, 1985, u"Team A "_s},
                                 {u"Bert"_s, u"bert@example.org"_s, 1, 1, 1985, u"team a"_s},
                                 {u"Cleo"_s, u"cleo@example.org"_s, 2, 1, 1985, u"Team B"_s},
                                 {u"Dora"_s, u"dora@example.org"_s, 3, 1, 1985, {}}}
            << QDate(2025, 3, 5) << 1
            << QStringList{u"direct anna@example.org 2025-03-05"_s,
                           u"member_notice bert@example.org 2025-03-05"_s};
        // Two members without a group do not form a group together: Dora gets no info mail
        // although both fields are empty.
        QTest::newRow("scope same_group: birthday member without group")
            << same_group
            << QList<MemberSpec>{{u"Anna"_s, u"anna@example.org"_s, 5, 3, 1985, {}},
                                 {u"Dora"_s, u"dora@example.org"_s, 3, 1, 1985, {}}}
            << QDate(2025, 3, 5) << 1 << QStringList{u"direct anna@example.org 2025-03-05"_s};
        // Shows the order of a mixed day. Today's birthdays come first, sorted by name and not by
        // entry (Anna before Zora), each with the internal mail and then the card; the reminder
        // for the next day follows. All three members count as due.
        QTest::newRow("two birthdays and a reminder on one day")
            << Settings{{u"mail_mode"_s, u"both"_s},
                        {u"internal_recipients"_s, u"chef@example.org"_s},
                        {u"advance_notice_days"_s, u"1"_s}}
            << QList<MemberSpec>{{u"Zora"_s, u"zora@example.org"_s, 5, 3, 1985, {}},
                                 {u"Anna"_s, u"anna@example.org"_s, 5, 3, 1985, {}},
                                 {u"Bert"_s, u"bert@example.org"_s, 6, 3, std::nullopt, {}}}
            << QDate(2025, 3, 5) << 3
            << QStringList{u"internal chef@example.org 2025-03-05"_s,
                           u"direct anna@example.org 2025-03-05"_s,
                           u"internal chef@example.org 2025-03-05"_s,
                           u"direct zora@example.org 2025-03-05"_s,
                           u"internal_advance chef@example.org 2025-03-06"_s};
    }

    // Runs each planning row as a dry run, which writes the plan into the log without sending. The
    // number of sent mails must therefore equal the length of the expected list, and none may be
    // skipped, since the log starts empty.
    void planning() {
        QFETCH(Settings, settings);
        QFETCH(QList<MemberSpec>, members);
        QFETCH(QDate, check_date);
        QFETCH(int, due);
        QFETCH(QStringList, planned);
        set(settings);
        add_members(members);

        const RunResult result = LindoraService(db_path_).run(check_date, true);
        QCOMPARE(result, (RunResult{due, int(planned.size()), 0, 0, true, false}));
        QStringList seen;
        // Joins type, recipient and event date into the form used in the data rows. The list keeps
        // the order of the log, so a wrong order fails the same comparison as a wrong entry.
        for (const Logged& row : logged()) {
            QCOMPARE(row.status, u"dry_run"_s);
            seen.append(row.send_type + u' ' + row.recipient + u' ' + row.event_date);
        }
        QCOMPARE(seen, planned);
    }

    // The log recognises a reminder by its event date. 28 December + 7 days and 1 January + 3 days
    // both give 4 January 2025, so the second run finds the reminder already sent and skips it.
    void changed_advance_days_send_no_second_reminder() {
        set({{u"mail_mode"_s, u"internal"_s},
             {u"internal_recipients"_s, u"chef@example.org"_s},
             {u"advance_notice_days"_s, u"7"_s}});
        add_members({{u"Jan Neu"_s, u"jan@example.org"_s, 4, 1, 1990, {}}});
        LindoraService service(db_path_);
        QCOMPARE(service.run(QDate(2024, 12, 28)), (RunResult{1, 1, 0, 0, false, false}));
        set({{u"advance_notice_days"_s, u"3"_s}});
        QCOMPARE(service.run(QDate(2025, 1, 1)), (RunResult{1, 0, 1, 0, false, false}));
        QCOMPARE(inbox_->messages().size(), 1);
        // The one mail that went out is the first, which names the 7 days that were configured
        // then.
        QVERIFY(inbox_->messages()[0].subject.contains(u"7"_s));
    }

    // The lookup in the log compares addresses exactly, case included, unlike the comparison that
    // removes duplicates among info mail recipients. A changed spelling therefore leads to one
    // more mail.
    void address_in_other_case_is_a_new_recipient() {
        set({{u"mail_mode"_s, u"internal"_s}, {u"internal_recipients"_s, u"Chef@example.org"_s}});
        add_members({{u"Anna Berg"_s, u"anna@example.org"_s, 5, 3, 1985, {}}});
        LindoraService service(db_path_);
        const QDate day(2025, 3, 5);
        QCOMPARE(service.run(day), (RunResult{1, 1, 0, 0, false, false}));
        QCOMPARE(service.run(day), (RunResult{1, 0, 1, 0, false, false}));
        set({{u"internal_recipients"_s, u"chef@example.org"_s}});
        QCOMPARE(service.run(day), (RunResult{1, 1, 0, 0, false, false}));
        QCOMPARE(delivered(), (QStringList{u"Chef@example.org"_s, u"chef@example.org"_s}));
    }

    // A fault while building a mail ends the run there; what went out before stays logged,
    // and the connection is closed. A template that cannot be filled fails only its own mails.
    void build_fault_ends_the_run_at_that_mail_data() {
        // message_part is a text that must appear in the log's error or in the exception's
        // message, depending on ends_run. It is kept short so that the test does not depend on the
        // full wording.
        QTest::addColumn<Settings>("settings");
        QTest::addColumn<QString>("message_part");
        QTest::addColumn<bool>("ends_run");
        QTest::newRow("info mail template")
            << Settings{{u"notify_other_members"_s, u"1"_s}} << u"{"_s << false;
        QTest::newRow("card picture")
            << Settings{{u"card_image_enabled"_s, u"1"_s}} << u"Kartenbild"_s << true;
    }

    void build_fault_ends_the_run_at_that_mail() {
        QFETCH(Settings, settings);
        QFETCH(QString, message_part);
        set({{u"mail_mode"_s, u"both"_s}, {u"internal_recipients"_s, u"chef@example.org"_s}});
        set(settings);
        {
            ClosingConnection conn = open();
            // The closing brace is left out on purpose, so the subject cannot be filled. Both data
            // rows store this template, but the picture row leaves info mails off and never
            // reaches it.
            TemplateRepository(conn).set(u"member_notice"_s, u"Info {name"_s, u"Text"_s);
        }
        const QString picture = dir_->filePath(u"karte.png"_s);
        // The path is stored for both rows too, but only the picture row switches the picture on.
        // Thus each row meets exactly one of the two faults. The object stays in scope for the
        // whole run.
        const lindora::test::UnreadableFile unreadable(picture);
        QVERIFY(unreadable.ok());
        set({{u"card_image_path"_s, picture}});
        add_members({{u"Anna Berg"_s, u"anna@example.org"_s, 5, 3, 1985, {}},
                     {u"Bert Kurz"_s, u"bert@example.org"_s, 5, 3, 1990, {}}});

        QFETCH(bool, ends_run);

        LindoraService service(db_path_);
        QString message;
        try {
            const RunResult result = service.run(QDate(2025, 3, 5));
            // Two birthdays: internal and card each, and one info mail to the other member.
            QCOMPARE(result, (RunResult{2, 4, 0, 2, false, false}));
        } catch (const std::exception& error) {
            message = error_message(error);
        }
        // The message stays empty when run() returns normally, so this checks that an exception
        // came exactly in the rows that expect one.
        QCOMPARE(message.isEmpty(), !ends_run);
        QList<Logged> rows = logged();
        QVERIFY(!rows.isEmpty());
        // One info mail about each of the two birthdays fails. Their rows are checked and taken
        // out, so that the checks further down can ask of all remaining rows that they were sent.
        if (!ends_run) {
            QList<Logged> failed;
            for (const Logged& row : rows) {
                if (row.send_type == u"member_notice"_s)
                    failed.append(row);
            }
            QCOMPARE(failed.size(), 2);
            for (const Logged& row : failed) {
                QCOMPARE(row.status, u"failed"_s);
                QVERIFY2(row.error.contains(message_part), qPrintable(row.error));
                // Removes by value, using the comparison of Logged. The loop walks over the
                // separate list of failed rows, so changing rows here does not disturb it.
                rows.removeOne(row);
            }
        }
        QVERIFY2(ends_run || message.isEmpty(), qPrintable(message));
        QVERIFY2(!ends_run || message.contains(message_part), qPrintable(message));
        for (const Logged& row : rows)
            QCOMPARE(row.status, u"sent"_s);
        // The internal mail comes before the card. In the picture row it is thus the mail that
        // went out before the fault, and the card that could not be built has left no failed row.
        QCOMPARE(rows.first().recipient, u"chef@example.org"_s);
        QCOMPARE(inbox_->messages().size(), rows.size());
        // Holds after the exception as well: the connection must be closed on the way out and not
        // only at the regular end of a run.
        QVERIFY(!db_file_open_in_process());
        const RunLock free_again(db_path_, 0); // throws while another holder remains
    }

    // Three birthdays on one day: cards to the three, Anna Berger, Eva Roth and Max Weiß (in
    // birthday order), and one info mail per other member naming those it may name.
    void digest_setup() {
        set({{u"notify_other_members"_s, u"1"_s}});
        // Saves through the repository directly because MemberSpec has no sharing flags. Max is
        // entered before Eva, so a digest that names Eva first shows that the names are sorted and
        // not taken in order of entry.
        ClosingConnection conn = open();
        MemberRepository repo(conn);
        // The month is fixed at March, so the number passed is the day. Four members share 5
        // March; Dora on the 24th serves as a recipient without a birthday that day and, in a
        // later test, as the only birthday of a day.
        const auto add = [&](const QString& name, const QString& email, int day,
                             std::optional<int> year, bool share_birthday, bool share_age) {
            Member member;
            member.name = name;
            member.email = email;
            member.birthday_day = day;
            member.birthday_month = 3;
            member.birthday_year = year;
            member.share_birthday = share_birthday;
            member.share_age = share_age;
            repo.save(member);
        };
        add(u"Anna Berger"_s, u"anna@example.org"_s, 5, 1985, true, true);
        add(u"Max Weiß"_s, u"max@example.org"_s, 5, 1990, true, false);
        add(u"Eva Roth"_s, u"eva@example.org"_s, 5, 2000, true, true);
        // Did not agree to be named: gets her card and the others' news, is never named.
        add(u"Zoe Still"_s, u"zoe@example.org"_s, 5, 1970, false, true);
        add(u"Dora Mai"_s, u"dora@example.org"_s, 24, 1999, true, true);
    }

    // The prefix fits both "Heute hat" for one birthday and "Heute haben" for several, but not the
    // cards. A second info mail to the same recipient would replace the first in the hash, so it
    // suits tests that expect one per recipient.
    QHash<QString, lindora::test::ReceivedMail> notices_by_recipient() const {
        QHash<QString, lindora::test::ReceivedMail> notices;
        for (const auto& mail : inbox_->messages()) {
            if (mail.subject.startsWith(u"Heute ha"_s))
                notices.insert(mail.recipients.join(u','), mail);
        }
        return notices;
    }

    // The digest is on for a database created by this program, but is stored as off when a file
    // with settings lacks the key, so that existing users keep getting single mails.
    void new_database_digests_and_upgraded_one_does_not() {
        {
            ClosingConnection conn = open();
            QCOMPARE(load_app_settings(SettingsRepository(conn)).member_notice_digest, true);
        }
        // An earlier release's file: settings there, this key not yet.
        const QString earlier = dir_->filePath(u"earlier.sqlite"_s);
        {
            // Opened without the application's own connect(), so that the file holds just this one
            // table with one setting when init_db() first sees it.
            SQLite::Database db(earlier.toStdString(),
                                SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            db.exec("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL "
                    "DEFAULT '')");
            db.exec("INSERT INTO settings VALUES ('notify_other_members', '1')");
        }
        // The second pass opens the file when the key is already there. The value must still be 0,
        // so setting up the database again does not switch the digest on.
        for (int pass = 0; pass < 2; ++pass) {
            ClosingConnection conn = lindora::connect(earlier);
            init_db(conn);
            QCOMPARE(SettingsRepository(conn).get(u"member_notice_digest"_s), u"0"_s);
        }
    }

    void digest_names_the_days_birthdays_once() {
        digest_setup();
        LindoraService service(db_path_);
        const QDate day(2025, 3, 5);
        // 4 cards; info rows: Dora 3, Zoe 3, Anna 2, Max 2, Eva 2.
        QCOMPARE(service.run(day), (RunResult{4, 16, 0, 0, false, false}));
        // The result counts log rows, 4 cards + 12 info rows = 16, while the inbox counts mails.
        // The 12 rows are covered by five digests, one per recipient.
        QCOMPARE(inbox_->count(), 4 + 5);
        const auto notices = notices_by_recipient();
        QCOMPARE(notices.size(), 5);
        const auto dora = notices.value(u"dora@example.org"_s);
        QCOMPARE(dora.subject, u"Heute haben Anna Berger, Eva Roth und Max Weiß Geburtstag"_s);
        QVERIFY2(
            dora.text.contains(u"heute haben Anna Berger, Eva Roth und Max Weiß Geburtstag."_s),
            qPrintable(dora.text));
        // Born in 1985 and 40 in 2025. Anna agreed to share her age, so her line has both the full
        // date and the age.
        QVERIFY(dora.text.contains(u"Anna Berger – 05.03.1985, 40 Jahre\n"_s));
        // Max keeps his age to himself: neither the age nor the year.
        QVERIFY(dora.text.contains(u"Max Weiß – 05.03.\n"_s));
        QVERIFY(!dora.text.contains(u"1990"_s) && !dora.html.contains(u"1990"_s));
        QVERIFY(dora.html.contains(u"Heute haben Anna Berger, Eva Roth und Max Weiß Geburtstag"_s));
        // Counts one entry in the HTML part for each person named, to show that the list has three
        // of them and not just a heading.
        QCOMPARE(dora.html.count(u"Geburtstagskind"_s), 3);
        // Zoe has her birthday too but is never named, so there is no entry of her own to leave
        // out and her digest equals Dora's. The three who are named each get a digest about the
        // other two.
        QCOMPARE(notices.value(u"zoe@example.org"_s).subject, dora.subject);
        QCOMPARE(notices.value(u"anna@example.org"_s).subject,
                 u"Heute haben Eva Roth und Max Weiß Geburtstag"_s);
        QCOMPARE(notices.value(u"eva@example.org"_s).subject,
                 u"Heute haben Anna Berger und Max Weiß Geburtstag"_s);
        // Her name may appear only in mail addressed to herself, such as her card.
        for (const auto& mail : inbox_->messages())
            QVERIFY2(!mail.text.contains(u"Zoe"_s) ||
                         mail.recipients.first() == u"zoe@example.org"_s,
                     qPrintable(mail.subject));

        // The log keeps a row per member and recipient: the next run skips all of them.
        const QList<Logged> rows = logged();
        QCOMPARE(rows.size(), 16);
        // Dora received a single digest, yet the log holds a row for each of the three birthdays
        // in it. These rows let a later run tell which birthdays she already knows of.
        QCOMPARE(std::count_if(rows.cbegin(), rows.cend(),
                               [](const Logged& row) {
                                   return row.send_type == u"member_notice"_s &&
                                          row.recipient == u"dora@example.org"_s &&
                                          row.status == u"sent"_s;
                               }),
                 3);
        QCOMPARE(service.run(day), (RunResult{4, 0, 16, 0, false, false}));
        QCOMPARE(inbox_->count(), 9);

        // A member entered later the same day: the others hear of her alone, as on any day.
        add_members({{u"Nina Neu"_s, u"nina@example.org"_s, 5, 3, 1995, {}}});
        {
            ClosingConnection conn = open();
            // Set by SQL because add_members() cannot pass the flag. Without consent to be named,
            // Nina would not appear in the others' mails.
            conn.db().exec("UPDATE members SET share_birthday = 1 WHERE name = 'Nina Neu'");
        }
        // Empties the inbox so that notices_by_recipient() sees only mails of the next run, not
        // the digests of the first.
        inbox_->forget_messages();
        service.run(day);
        const auto later = notices_by_recipient();
        // Dora has rows for the other three already. One birthday is left for her, and that gives
        // the single info mail instead of a digest.
        QCOMPARE(later.value(u"dora@example.org"_s).subject, u"Heute hat Nina Neu Geburtstag"_s);
        // Nina herself hears of the three at once.
        QCOMPARE(later.value(u"nina@example.org"_s).subject, dora.subject);
    }

    void digest_off_or_one_birthday_sends_single_info_mails() {
        digest_setup();
        set({{u"member_notice_digest"_s, u"0"_s}});
        LindoraService service(db_path_);
        QCOMPARE(service.run(QDate(2025, 3, 5)), (RunResult{4, 16, 0, 0, false, false}));
        // Without the digest each log row is a mail of its own: four cards, and 3 + 3 + 2 + 2 + 2
        // = 12 info mails.
        QCOMPARE(inbox_->count(), 4 + 12);
        // One birthday, digest on: the info mail as before.
        set({{u"member_notice_digest"_s, u"1"_s}});
        inbox_->forget_messages();
        // On 24 March only Dora is due: one card to her and an info mail to each of the other
        // four. With one birthday, the subject is that of the single mail even though the digest
        // is on.
        QCOMPARE(service.run(QDate(2025, 3, 24)).sent, 1 + 4);
        QCOMPARE(notices_by_recipient().value(u"anna@example.org"_s).subject,
                 u"Heute hat Dora Mai Geburtstag"_s);
    }

    // A digest that cannot be delivered marks every row it covers as failed, so none of its
    // birthdays is lost for the next run.
    void failed_digest_is_sent_by_the_next_run() {
        digest_setup();
        use_server(closed_port());
        LindoraService service(db_path_);
        const QDate day(2025, 3, 5);
        const RunResult first = service.run(day);
        QCOMPARE(first.sent, 0);
        // Counted in rows as well: 4 cards + 12 info rows, although only nine mails were
        // attempted.
        QCOMPARE(first.failed, 16);
        for (const Logged& row : logged())
            QCOMPARE(row.status, u"failed"_s);
        use_server(inbox_->port());
        QCOMPARE(service.run(day).sent, 16);
        // The second run groups the rows into digests again and does not send them one by one: 4 +
        // 5 = 9 mails.
        QCOMPARE(inbox_->count(), 9);
        QCOMPARE(notices_by_recipient().value(u"dora@example.org"_s).subject,
                 u"Heute haben Anna Berger, Eva Roth und Max Weiß Geburtstag"_s);
    }

    // An SVG picture can carry scripts: the cards go without it, and the run says so once.
    void svg_card_picture_is_left_out_with_one_warning() {
        const QString picture = dir_->filePath(u"karte.svg"_s);
        {
            // The block closes the file before the run reads it, so that the whole content has
            // been written by then.
            QFile file(picture);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
                       "<script>alert(1)</script></svg>\n");
        }
        set({{u"card_image_enabled"_s, u"1"_s}, {u"card_image_path"_s, picture}});
        add_members({{u"Anna Berg"_s, u"anna@example.org"_s, 5, 3, 1985, {}},
                     {u"Bert Kurz"_s, u"bert@example.org"_s, 5, 3, 1990, {}}});
        LindoraService service(db_path_);
        QStringList warnings;
        // The service reports warnings through this handler and not through the result. The lambda
        // refers to the list, which must live as long as the service may call it.
        service.set_warning_handler([&](const QString& text) { warnings.append(text); });
        QCOMPARE(service.run(QDate(2025, 3, 5)), (RunResult{2, 2, 0, 0, false, false}));
        // Two cards leave the picture out, yet the warning comes once per run and not once per
        // card.
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings[0].contains(u"SVG-Grafik"_s), qPrintable(warnings[0]));
        for (const auto& mail : inbox_->messages()) {
            QVERIFY(mail.images.isEmpty());
            // The HTML must not refer to an embedded image either, because the mail has no such
            // part and the reader would show a broken picture.
            QVERIFY(!mail.html.contains(u"cid:"_s));
        }
    }

    void bad_settings_never_stop_a_run_data() {
        QTest::addColumn<Settings>("settings");
        QTest::addColumn<RunResult>("expected");
        // Unusable values for looks, days, scope or position are replaced by something usable, and
        // the mails go out. An unusable port cannot be replaced, so the mail fails, but run()
        // still returns a result.
        QTest::newRow("colours") << Settings{{u"card_primary_color"_s, u"rot"_s},
                                             {u"card_secondary_color"_s, u"#12"_s},
                                             {u"card_background_color"_s, QString()}}
                                 << RunResult{1, 1, 0, 0, false, false};
        QTest::newRow("advance days") << Settings{{u"advance_notice_days"_s, u"zwei"_s}}
                                      << RunResult{1, 1, 0, 0, false, false};
        // The value is compared exactly, so this spelling counts as unknown and the info mail goes
        // to all members. Read as same_group it would reach no one, since Bert has no group; the
        // second mail shows the difference.
        QTest::newRow("scope") << Settings{{u"member_notice_scope"_s, u"Same_Group"_s},
                                           {u"notify_other_members"_s, u"1"_s}}
                               << RunResult{1, 2, 0, 0, false, false};
        QTest::newRow("picture position") << Settings{{u"card_image_position"_s, u"links"_s}}
                                          << RunResult{1, 1, 0, 0, false, false};
        QTest::newRow("port text")
            << Settings{{u"smtp_host"_s, u"127.0.0.1"_s}, {u"smtp_port"_s, u"Port"_s}}
            << RunResult{1, 0, 0, 1, false, false};
        QTest::newRow("negative port")
            << Settings{{u"smtp_port"_s, u"-1"_s}} << RunResult{1, 0, 0, 1, false, false};
    }

    void bad_settings_never_stop_a_run() {
        QFETCH(Settings, settings);
        QFETCH(RunResult, expected);
        set(settings);
        add_members({{u"Anna Berg"_s, u"anna@example.org"_s, 5, 3, 1985, u"Team"_s},
                     {u"Bert Kurz"_s, u"bert@example.org"_s, 9, 1, 1990, {}}});
        QCOMPARE(LindoraService(db_path_).run(QDate(2025, 3, 5)), expected);
        QCOMPARE(inbox_->messages().size(), expected.sent);
        // Each planned mail leaves one row, whether it was sent or failed.
        QCOMPARE(logged().size(), expected.sent + expected.failed);
    }

    // A member stored with a day and month that name no date (written by another program, or
    // an older release) is skipped with a warning; everyone else's mails go out.
    void stored_birthday_without_a_date_harms_no_one_data() {
        // The values are put into the INSERT as SQL text. That way a row can hold numbers beyond
        // 32 bits or a word, which the fields of MemberSpec could not carry.
        QTest::addColumn<QString>("day");   // SQL literal as stored
        QTest::addColumn<QString>("month"); // SQL literal as stored
        QTest::addColumn<QString>("shown"); // the stored date as the warning names it

        QTest::newRow("31 February") << u"31"_s << u"2"_s << u"Tag 31, Monat 2, Jahr 1985"_s;
        QTest::newRow("month 13") << u"5"_s << u"13"_s << u"Tag 5, Monat 13, Jahr 1985"_s;
        QTest::newRow("day 0") << u"0"_s << u"3"_s << u"Tag 0, Monat 3, Jahr 1985"_s;
        QTest::newRow("negative month") << u"5"_s << u"-9"_s << u"Tag 5, Monat -9, Jahr 1985"_s;
        // Cut to 32 bits these would be 5 March, the check date.
        QTest::newRow("month beyond 32 bits")
            << u"5"_s << u"4294967299"_s << u"Tag 5, Monat 4294967299, Jahr 1985"_s;
        // 4294967301 is 2 to the power of 32 plus 5, and the month in the row above is the same
        // power plus 3. The warning must show the stored number in full.
        QTest::newRow("day beyond 32 bits")
            << u"4294967301"_s << u"3"_s << u"Tag 4294967301, Monat 3, Jahr 1985"_s;
        // SQLite keeps text that is no number even in a column declared as integer, so reading the
        // day must be ready for a word.
        QTest::newRow("text as day") << u"'fünf'"_s << u"3"_s << u"Tag fünf, Monat 3, Jahr 1985"_s;
    }

    void stored_birthday_without_a_date_harms_no_one() {
        QFETCH(QString, day);
        QFETCH(QString, month);
        QFETCH(QString, shown);
        set({{u"mail_mode"_s, u"both"_s},
             {u"internal_recipients"_s, u"chef@example.org"_s},
             {u"advance_notice_days"_s, u"1"_s},
             {u"notify_other_members"_s, u"1"_s}});
        add_members({{u"Anna Berg"_s, u"anna@example.org"_s, 5, 3, 1985, {}},
                     {u"Bert Kurz"_s, u"bert@example.org"_s, 6, 3, 1990, {}}});
        {
            ClosingConnection conn = open();
            // Inserted by SQL so that the impossible date gets into the table without passing
            // through MemberRepository.
            conn.db().exec((u"INSERT INTO members (name, email, birthday_day, birthday_month,"
                            u" birthday_year, created_at, updated_at) VALUES ('Karl Kaputt',"
                            u" 'karl@example.org', %1, %2, 1985, '', '')"_s.arg(day, month))
                               .toStdString());
        }
        // Anna's three mails for the day, then the reminder for Bert on 6 March. Karl has an
        // address and info mails are on, yet no info mail to him is planned: he is left out as a
        // recipient as well.
        const QList<Logged> planned = {
            {u"internal"_s, u"chef@example.org"_s, u"2025-03-05"_s, u"sent"_s, false, {}},
            {u"direct"_s, u"anna@example.org"_s, u"2025-03-05"_s, u"sent"_s, false, {}},
            {u"member_notice"_s, u"bert@example.org"_s, u"2025-03-05"_s, u"sent"_s, false, {}},
            {u"internal_advance"_s, u"chef@example.org"_s, u"2025-03-06"_s, u"sent"_s, false, {}}};

        // The dry run comes first because its rows do not hold back the real run. Both passes thus
        // plan the same four mails for two due members, and each gives exactly one warning.
        for (const bool dry : {true, false}) {
            QStringList warnings;
            LindoraService service(db_path_);
            service.set_warning_handler([&](const QString& text) { warnings.append(text); });
            QCOMPARE(service.run(QDate(2025, 3, 5), dry), (RunResult{2, 4, 0, 0, dry, false}));
            QCOMPARE(warnings.size(), 1);
            QVERIFY2(warnings[0].contains(u"„Karl Kaputt“"_s) && warnings[0].contains(shown),
                     qPrintable(warnings[0]));
        }
        QCOMPARE(delivered(), (QStringList{u"chef@example.org"_s, u"anna@example.org"_s,
                                           u"bert@example.org"_s, u"chef@example.org"_s}));
        // The first four rows belong to the dry run, so the real run's rows start at index 4.
        QCOMPARE(logged().mid(4), planned);
        // "Heute senden" skips the member as well.
        QStringList warnings;
        LindoraService service(db_path_);
        service.set_warning_handler([&](const QString& text) { warnings.append(text); });
        // The card and Bert's info mail were sent by the run and are skipped. Only Anna is due,
        // because this call plans no reminders.
        QCOMPARE(service.send_direct_cards(QDate(2025, 3, 5)),
                 (RunResult{1, 0, 2, 0, false, false}));
        QCOMPARE(warnings.size(), 1);
    }

    // A year the calendar cannot hold counts as no year: no age, not a cut number. Without
    // an age the template's age line is left out rather than standing empty.
    void stored_year_outside_the_calendar_counts_as_none_data() {
        QTest::addColumn<QString>("year"); // SQL literal as stored
        // An empty value means that the mail must have no age line at all.
        QTest::addColumn<QString>("age_line");
        QTest::newRow("year 1985") << u"1985"_s << u"Alter: 40"_s;
        QTest::newRow("year 0") << u"0"_s << QString();
        QTest::newRow("negative year") << u"-1"_s << QString();
        // The first year with five digits is treated like a missing one, as are zero and negative
        // years.
        QTest::newRow("year 10000") << u"10000"_s << QString();
        // Cut to 32 bits this would be 1985.
        QTest::newRow("year beyond 32 bits") << u"4294969281"_s << QString();
    }

    void stored_year_outside_the_calendar_counts_as_none() {
        QFETCH(QString, year);
        QFETCH(QString, age_line);
        set({{u"mail_mode"_s, u"internal"_s}, {u"internal_recipients"_s, u"chef@example.org"_s}});
        {
            ClosingConnection conn = open();
            conn.db().exec((u"INSERT INTO members (name, email, birthday_day, birthday_month,"
                            u" birthday_year, created_at, updated_at) VALUES ('Anna Berg',"
                            u" 'anna@example.org', 5, 3, %1, '', '')"_s.arg(year))
                               .toStdString());
        }
        QStringList warnings;
        LindoraService service(db_path_);
        service.set_warning_handler([&](const QString& text) { warnings.append(text); });
        QCOMPARE(service.run(QDate(2025, 3, 5)), (RunResult{1, 1, 0, 0, false, false}));
        // A year that cannot be used is dropped without a warning, unlike an impossible day or
        // month, because the birthday itself can still be kept.
        QCOMPARE(warnings, QStringList());
        // value(0) returns an empty mail if none arrived, so the checks below fail with a message
        // instead of reading past the end of the list.
        const QString text = inbox_->messages().value(0).text;
        if (age_line.isEmpty()) {
            QVERIFY2(!text.contains(u"Alter:"_s), qPrintable(text));
            // The date ends after the month: the unusable year is not printed either.
            QVERIFY2(text.contains(u"Geburtstag: 05.03.\n"_s), qPrintable(text));
        } else {
            QVERIFY2(text.contains(age_line), qPrintable(text));
        }
    }

    // A backup that copies birthdays.sqlite alone, while the window keeps its connection
    // open, holds every entry of the run: nothing is left behind in the write-ahead log.
    void the_database_file_alone_holds_the_run() {
        six_mail_setup();
        // SQLite moves the write-ahead log into the main file at the latest when the last
        // connection closes. This open connection prevents that, so the run has to bring its
        // entries over itself before it ends.
        ClosingConnection window = open();
        QCOMPARE(LogRepository(window).list().size(), 0);
        QCOMPARE(LindoraService(db_path_).run(QDate(2025, 3, 5)),
                 (RunResult{1, 6, 0, 0, false, false}));
        // The connection opened before the run must see the new rows too, as a window left open
        // would.
        QCOMPARE(LogRepository(window).list().size(), 6);

        const QString copy = dir_->filePath(u"sicherung.sqlite"_s);
        // Copies the main file only. Opening the copy with no log file beside it shows exactly
        // what such a backup contains.
        QVERIFY(QFile::copy(db_path_, copy));
        QVERIFY(!QFileInfo::exists(copy + u"-wal"_s));
        SQLite::Database backup(copy.toStdString(), SQLite::OPEN_READONLY);
        QCOMPARE(backup.execAndGet("SELECT count(*) FROM send_log WHERE status = 'sent'").getInt(),
                 6);
        QCOMPARE(backup.execAndGet("SELECT count(*) FROM members").getInt(), 4);
    }

    void run_gives_up_when_another_run_holds_the_lock() {
        six_mail_setup();
        // Shortens the wait for the lock to 200 ms, so that the expected refusal comes quickly.
        // cleanup() removes the variable again.
        qputenv("LINDORA_RUN_LOCK_TIMEOUT_MS", "200");
        {
            // The lock is held by an object in this same process, and it still has to keep the
            // service out. It is released at the end of the block, after which the last run of the
            // test can send.
            const RunLock other(db_path_);
            try {
                LindoraService(db_path_).run(QDate(2025, 3, 5));
                QFAIL("no error");
            } catch (const Error& error) {
                QVERIFY2(error.message().contains(u"anderer Versandlauf"_s),
                         qPrintable(error.message()));
            }
            // A paused run does not wait for the lock.
            set({{u"automation_paused"_s, u"1"_s}});
            // The arguments are date, dry run, force and respect for the pause. The lock is still
            // held here, so a result instead of an exception shows that the pause is checked
            // before the lock.
            QVERIFY(LindoraService(db_path_).run(QDate(2025, 3, 5), false, false, true).paused);
            set({{u"automation_paused"_s, u"0"_s}});
        }
        QVERIFY(logged().isEmpty());
        QCOMPARE(inbox_->messages().size(), 0);
        QVERIFY(!db_file_open_in_process());
        QCOMPARE(LindoraService(db_path_).run(QDate(2025, 3, 5)).sent, 6);
    }

    void a_run_sends_over_one_session_and_ends_it_data() {
        QTest::addColumn<QString>("refused");
        QTest::addColumn<bool>("dry_run");
        QTest::addColumn<bool>("broken_template");
        // The number of mails the server took, which is not always the sent count of the result: a
        // dry run reports six while the server gets none.
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("connections");
        QTest::addColumn<int>("resets");
        QTest::newRow("every mail taken") << QString() << false << false << 6 << 1 << 0;
        // Five of the six mails are taken. The refused one is cleared with a single RSET, and the
        // rest follow over the same connection instead of a new one.
        QTest::newRow("a recipient refused in the middle")
            << u"anna@example.org"_s << false << false << 5 << 1 << 1;
        QTest::newRow("dry run: no connection") << QString() << true << false << 0 << 0 << 0;
        // These mails fail while they are being built, before any command for them is sent. The
        // server sees the other three and no RSET.
        QTest::newRow("info mails with a template that cannot be filled")
            << QString() << false << true << 3 << 1 << 0;
    }

    void a_run_sends_over_one_session_and_ends_it() {
        QFETCH(QString, refused);
        QFETCH(bool, dry_run);
        QFETCH(bool, broken_template);
        QFETCH(int, sent);
        QFETCH(int, connections);
        QFETCH(int, resets);
        lindora::test::SmtpServerOptions options;
        options.pipelining = true;
        options.refuse_recipient = refused;
        // A server of its own, because the checks need its connection count and the commands of
        // each session. use_server() below points the settings away from the shared inbox.
        lindora::test::SmtpFixture server;
        QVERIFY2(server.start(options), qPrintable(server.error()));
        use_server(server.port());
        six_mail_setup();
        if (broken_template) {
            ClosingConnection conn = open();
            TemplateRepository(conn).set(u"member_notice"_s, u"Info {name"_s, u"Text"_s);
        }

        LindoraService service(db_path_);
        try {
            const RunResult result = service.run(QDate(2025, 3, 5), dry_run);
            QCOMPARE(result.sent, dry_run ? 6 : sent);
            // The three info mails fail; the run goes on.
            QCOMPARE(result.failed, broken_template ? 3 : refused.isEmpty() ? 0 : 1);
        } catch (const Error& error) {
            QFAIL(qPrintable(error.message()));
        }
        QCOMPARE(int(server.messages().size()), sent);
        QCOMPARE(server.connections(), connections);
        // A dry run never connects, so there is no session whose commands could be checked.
        if (connections == 0)
            return;
        // The run said goodbye before it returned, also when it ended early.
        const QList<QJsonObject> sessions = server.sessions(1);
        // All mails of the run share this one session, so its transcript covers everything that
        // was said to the server.
        QCOMPARE(sessions.size(), 1);
        const QJsonArray transcript = sessions[0].value(u"transcript"_s).toArray();
        QCOMPARE(transcript.last().toObject().value(u"verb"_s).toString(), u"QUIT"_s);
        int rsets = 0;
        for (const QJsonValue& entry : transcript)
            rsets += entry.toObject().value(u"verb"_s).toString() == u"RSET"_s ? 1 : 0;
        QCOMPARE(rsets, resets);
    }

    // A send log that cannot take the row ends the run before the mail goes out, every time
    // the fault is there: nothing arrives that the log does not know of, nothing twice.
    void a_log_that_cannot_be_written_sends_nothing_data() {
        // The three faults reach the log in different ways: no room for the row, no permission to
        // write at the moment, and a table the statement does not fit.
        QTest::addColumn<QString>("fault");
        QTest::newRow("disk full") << u"disk full"_s;
        QTest::newRow("locked by another connection") << u"locked"_s;
        QTest::newRow("send_log without a column") << u"column missing"_s;
    }

    void a_log_that_cannot_be_written_sends_nothing() {
        QFETCH(QString, fault);
        // A lock held for the whole run: each run gives up after a second of trying.
        qputenv("LINDORA_LOG_RETRY_MS", "1000");
        // Removes the variable however the test ends. The QVERIFY, QCOMPARE and QSKIP macros
        // return from the function, and a plain call at the end would then be passed over.
        const auto retry_back = qScopeGuard([] { qunsetenv("LINDORA_LOG_RETRY_MS"); });
        const QString mount_point = dir_->filePath(u"voll"_s);
        // Stays false on systems other than Linux and where mounting is not permitted; the
        // disk-full row is then skipped.
        bool mounted = false;
#ifdef Q_OS_LINUX
        // Set up before the mount, so that every way out of the function undoes it. That is before
        // cleanup() deletes the directory around it. MNT_DETACH takes the mount out of the tree
        // even while a file in it is still open.
        const auto unmount = qScopeGuard([&] {
            if (mounted)
                ::umount2(qPrintable(mount_point), MNT_DETACH);
        });
#endif
        if (fault == u"disk full"_s) {
            QVERIFY(QDir().mkpath(mount_point));
#ifdef Q_OS_LINUX
            mounted = ::mount("tmpfs", qPrintable(mount_point), "tmpfs", 0, "size=1m") == 0;
#endif
            if (!mounted)
                QSKIP("no small file system can be mounted here");
            // Moves the database onto the small file system. The file there is a new one without
            // the settings from init(), so the server has to be entered again.
            db_path_ = mount_point + u"/birthdays.sqlite"_s;
            use_server(inbox_->port());
        }
        set({{u"notify_other_members"_s, u"1"_s}});
        add_members({{u"Anna Berg"_s, u"anna@example.org"_s, 5, 3, 1985, {}},
                     {u"Bert Kurz"_s, u"bert@example.org"_s, 9, 1, 1990, {}}});

        // The fault strikes after the run has opened and read the database, just before its
        // first mail: the mailer is made then.
        const QString filler = mount_point + u"/fueller"_s;
        // Declared outside the factory so that the lock outlasts the factory call and holds until
        // the loop resets it after the run.
        std::optional<SQLite::Database> locker;
        const MailerFactory factory = [&](const SmtpSettings& smtp) {
            if (fault == u"disk full"_s) {
                QFile file(filler);
                if (file.open(QIODevice::WriteOnly)) {
                    const QByteArray block(4096, 'x');
                    // Writes until the 1 MB file system is full. QFile buffers what it is given,
                    // so the flush is needed to notice that the system takes no more.
                    while (file.write(block) == block.size() && file.flush()) {
                    }
                }
            } else if (fault == u"locked"_s) {
                locker.emplace(db_path_.toStdString(), SQLite::OPEN_READWRITE);
                // Takes SQLite's write lock at once, without changing anything. The run's attempts
                // to insert a log row are refused for as long as this transaction is open.
                locker->exec("BEGIN IMMEDIATE");
            } else {
                SQLite::Database other(db_path_.toStdString(), SQLite::OPEN_READWRITE);
                other.exec("ALTER TABLE send_log DROP COLUMN error");
            }
            // The mailer is a working one in spite of the fault. If the run went on without its
            // log row, the mail would arrive and the empty inbox check would fail.
            return std::make_unique<SmtpMailer>(smtp);
        };

        // Three attempts with the fault set up anew each time, because the outcome has to be the
        // same on every run and not only on the first.
        for (int attempt = 1; attempt <= 3; ++attempt) {
            QString message;
            try {
                LindoraService(db_path_, factory).run(QDate(2025, 3, 5));
            } catch (const std::exception& error) {
                message = error_message(error);
            }
            qInfo("%s, run %d: %s; delivered %lld", qPrintable(fault), attempt, qPrintable(message),
                  qint64(inbox_->messages().size()));
            QVERIFY2(!message.isEmpty(), "the run went on without its log");
            QCOMPARE(inbox_->messages().size(), 0);
            // Closing the connection ends its transaction and frees the lock. The repairs come
            // before logged() is called, which has to read a database in working order.
            locker.reset();
            QFile::remove(filler);
            if (fault == u"column missing"_s) {
                ClosingConnection conn = lindora::connect(db_path_);
                // The column returns at the end of the table. That does no harm to logged(), which
                // selects its columns by name.
                conn.db().exec("ALTER TABLE send_log ADD COLUMN error TEXT NOT NULL DEFAULT ''");
            }
            QVERIFY(logged().isEmpty());
            QVERIFY(!db_file_open_in_process());
        }
        // With the fault gone, each mail goes out once.
        QCOMPARE(LindoraService(db_path_).run(QDate(2025, 3, 5)).sent, 2);
        QCOMPARE(delivered().size(), 2);
        QCOMPARE(logged().size(), 2);
    }

    // The server has taken a mail, and then the log cannot record it for longer than the run
    // keeps trying: the run stops there, since every further mail would go out unrecorded as
    // well, and the mail is kept in the journal beside the database, so the next run does not
    // send it again.
    void a_mail_taken_but_not_recorded_ends_the_run() {
        qputenv("LINDORA_LOG_RETRY_MS", "1000");
        const auto retry_back = qScopeGuard([] { qunsetenv("LINDORA_LOG_RETRY_MS"); });
        set({{u"mail_mode"_s, u"both"_s},
             {u"internal_recipients"_s, u"chef@example.org, kasse@example.org"_s}});
        add_members({{u"Anna Berg"_s, u"anna@example.org"_s, 5, 3, 1985, {}}});

        // The real mailer; another program takes the database's write lock the moment the
        // server has answered.
        class LockedAtAcceptance : public MailSender {
        public:
            LockedAtAcceptance(const SmtpSettings& smtp, QString path)
                : mailer_(smtp), path_(std::move(path)) {}
            void send(const OutgoingMail& mail) override { mailer_.send(mail); }
            // The lock is taken inside the callback, after the server's acceptance and before the
            // run learns of it. on_accepted() then meets a locked database, with the mail already
            // beyond recall.
            void send_confirmed(const OutgoingMail& mail,
                                const MailAcceptedCallback& on_accepted) override {
                mailer_.send_confirmed(mail, [&] {
                    locker_.emplace(path_.toStdString(), SQLite::OPEN_READWRITE);
                    locker_->exec("BEGIN IMMEDIATE");
                    on_accepted();
                });
            }

        private:
            SmtpMailer mailer_;
            QString path_;
            // Holds the lock for as long as the mailer exists. It goes when the run ends and the
            // mailer is destroyed, so the checks after the run can read the database.
            std::optional<SQLite::Database> locker_;
        };
        QString message;
        try {
            // The service is a temporary object. If run() throws, it is destroyed before the
            // handler is entered, and the next steps start without its connection.
            LindoraService(db_path_, [this](const SmtpSettings& smtp) {
                return std::make_unique<LockedAtAcceptance>(smtp, db_path_);
            }).run(QDate(2025, 3, 5));
        } catch (const std::exception& error) {
            message = error_message(error);
        }
        // The message ends with SQLite's own text and also names the file in which the mail was
        // noted.
        QVERIFY2(message.endsWith(u"Meldung der Datenbank: database is locked"_s),
                 qPrintable(message));
        QVERIFY2(message.contains(u"birthdays.sqlite.sent"_s), qPrintable(message));
        // Three mails were planned. The run stopped after the first, so the second internal
        // recipient and Anna got nothing yet.
        QCOMPARE(delivered(), QStringList{u"chef@example.org"_s});
        // This is the row written before the mail was handed over. The lock kept it from being
        // changed to "sent", so the log alone would have the mail sent again; the journal prevents
        // that.
        QCOMPARE(logged(), (QList<Logged>{{u"internal"_s, u"chef@example.org"_s, u"2025-03-05"_s,
                                           u"failed"_s, false, u"Versand nicht abgeschlossen"_s}}));
        QVERIFY(!db_file_open_in_process());

        // The next run records the taken mail first and sends only the two others.
        QCOMPARE(LindoraService(db_path_).run(QDate(2025, 3, 5)),
                 (RunResult{1, 2, 1, 0, false, false}));
        QCOMPARE(delivered(), (QStringList{u"chef@example.org"_s, u"kasse@example.org"_s,
                                           u"anna@example.org"_s}));
        // The same first row now says "sent" and its error is gone. It was corrected and not
        // followed by a second one; as a sent mail it is the one counted as skipped above.
        QCOMPARE(logged().first(), (Logged{u"internal"_s, u"chef@example.org"_s, u"2025-03-05"_s,
                                           u"sent"_s, false, QString()}));
    }

    // The row written before a mail says "failed" until the server has taken it: a run that
    // ends in between leaves nothing that blocks the next run.
    void an_unfinished_attempt_blocks_no_retry() {
        const QList<qint64> ids =
            add_members({{u"Anna Berg"_s, u"anna@example.org"_s, 5, 3, 1985, {}}});
        {
            ClosingConnection conn = open();
            // Only the id and the name are filled in, enough for a log row that belongs to the
            // stored member.
            Member anna;
            anna.id = ids.first();
            anna.name = u"Anna Berg"_s;
            // Writes by hand what a run leaves behind when it ends between the first log entry and
            // the server's answer: the same status and the same error text.
            LogRepository(conn).add(anna, u"anna@example.org"_s, u"direct"_s, u"2025-03-05"_s,
                                    u"failed"_s, u"Versand nicht abgeschlossen"_s);
        }
        QCOMPARE(LindoraService(db_path_).run(QDate(2025, 3, 5)),
                 (RunResult{1, 1, 0, 0, false, false}));
        QCOMPARE(delivered(), QStringList{u"anna@example.org"_s});
        // Looks at the newest entry only; it must report the mail as sent with no error left over
        // from the attempt before.
        QCOMPARE(logged().last(), (Logged{u"direct"_s, u"anna@example.org"_s, u"2025-03-05"_s,
                                          u"sent"_s, false, QString()}));
    }

    // Without an argument the check date comes from the clock that init() set to 5 March 2025,
    // which is Anna's birthday.
    void default_check_date_is_today() {
        add_members({{u"Anna Berg"_s, u"anna@example.org"_s, 5, 3, 1985, {}}});
        QCOMPARE(LindoraService(db_path_).run(), (RunResult{1, 1, 0, 0, false, false}));
        QCOMPARE(logged().first().event_date, u"2025-03-05"_s);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file has to be
// included at the end because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(ServiceTest)
#include "test_service.moc"
