// A mail that the server has taken is never sent again, whatever happens to the send log at
// that moment: a write lock held elsewhere for seconds, a disk that fills up. And a template
// that cannot be filled fails only its own mails. Real SQLite files, the real SMTP server on
// loopback, and a small tmpfs for the full disk.

#include "lindora/base/errors.h"
#include "lindora/db/connection.h"
#include "lindora/db/members.h"
#include "lindora/db/stores.h"
#include "lindora/mailer/smtp.h"
#include "lindora/service/outcome_journal.h"
#include "lindora/service/run_lock.h"
#include "lindora/service/service.h"
#include "tests/support/service_database.h"
#include "tests/test_service_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <SQLiteCpp/Statement.h>
#include <future>
#include <optional>
#include <thread>

#ifdef Q_OS_LINUX
#include <sys/mount.h>
#endif

using namespace Qt::StringLiterals;
using namespace lindora;
using lindora::test::Inbox;

namespace {

using Settings = QList<std::pair<QString, QString>>;

// Sets an environment variable for one case.
class EnvironmentValue {
public:
    EnvironmentValue(const char* name, const QByteArray& value) : name_(name) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvironmentValue() { qunsetenv(name_); }

private:
    const char* name_;
};

// Fills the file system of path up to the last block.
void fill_disk(const QString& filler) {
    QFile file(filler);
    if (!file.open(QIODevice::Append))
        return;
    const QByteArray block(4096, 'x');
    while (file.write(block) == block.size() && file.flush()) {
    }
    const QByteArray byte(1, 'x');
    while (file.write(byte) == 1 && file.flush()) {
    }
}

// The real mailer, with something done to the database at one mail: before it goes out, or
// the moment the server has taken it.
class FaultAtMail : public MailSender {
public:
    FaultAtMail(const SmtpSettings& smtp, int at_mail, bool at_acceptance,
                std::function<void()> fault)
        : mailer_(smtp), at_mail_(at_mail), at_acceptance_(at_acceptance),
          fault_(std::move(fault)) {}
    void send(const OutgoingMail& mail) override { mailer_.send(mail); }
    void send_confirmed(const OutgoingMail& mail,
                        const MailAcceptedCallback& on_accepted) override {
        const bool here = ++count_ == at_mail_;
        if (here && !at_acceptance_)
            fault_();
        mailer_.send_confirmed(mail, [&] {
            if (here && at_acceptance_)
                fault_();
            on_accepted();
        });
    }
    void close() override { mailer_.close(); }

private:
    SmtpMailer mailer_;
    int at_mail_;
    bool at_acceptance_;
    std::function<void()> fault_;
    int count_ = 0;
};

// The real mailer, reading the send log through a connection of its own each time a mail is
// handed over: what the log holds then for every recipient. After the mail stop_after has
// been taken (and recorded), it sets stop.
class LogAtEachMail : public MailSender {
public:
    LogAtEachMail(const SmtpSettings& smtp, QString db_path,
                  QList<QMap<QString, QStringList>>& seen, int stop_after, bool& stop)
        : mailer_(smtp), db_path_(std::move(db_path)), seen_(seen), stop_after_(stop_after),
          stop_(stop) {}
    void send(const OutgoingMail& mail) override { mailer_.send(mail); }
    void send_confirmed(const OutgoingMail& mail,
                        const MailAcceptedCallback& on_accepted) override {
        ClosingConnection conn = lindora::connect(db_path_);
        SQLite::Statement query(conn, "SELECT recipient_email, status, error FROM send_log"
                                      " ORDER BY id");
        QMap<QString, QStringList> rows;
        while (query.executeStep())
            rows[QString::fromStdString(query.getColumn(0).getString())].append(
                QString::fromStdString(query.getColumn(1).getString() + " " +
                                       query.getColumn(2).getString()));
        rows[u"handed over"_s] = {mail.recipient};
        seen_.append(rows);
        mailer_.send_confirmed(mail, on_accepted);
        if (seen_.size() == stop_after_)
            stop_ = true;
    }
    void close() override { mailer_.close(); }

private:
    SmtpMailer mailer_;
    QString db_path_;
    QList<QMap<QString, QStringList>>& seen_;
    int stop_after_;
    bool& stop_;
};

} // namespace

class ExactlyOnceTest : public QObject, private lindora::test::ServiceDatabase {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<Inbox> inbox_;

    // Six mails on 2025-03-05: two internal reminders, the card, three info mails.
    void six_mails() {
        set({{u"smtp_host"_s, u"127.0.0.1"_s},
             {u"smtp_port"_s, QString::number(inbox_->port())},
             {u"smtp_security"_s, u"none"_s},
             {u"sender_email"_s, u"verein@example.org"_s},
             {u"mail_mode"_s, u"both"_s},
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
    }

    static QStringList six_recipients() {
        return {u"chef@example.org"_s, u"kasse@example.org"_s, u"anna@example.org"_s,
                u"bert@example.org"_s, u"cleo@example.org"_s,  u"dora@example.org"_s};
    }

    QMap<QString, int> arrivals() const {
        QMap<QString, int> counts;
        for (const auto& mail : inbox_->messages())
            counts[mail.recipients.join(u',')] += 1;
        return counts;
    }

    // status of each send-log row by recipient
    QMap<QString, QStringList> log_by_recipient() {
        ClosingConnection conn = open();
        SQLite::Statement query(conn, "SELECT recipient_email, status FROM send_log ORDER BY id");
        QMap<QString, QStringList> rows;
        while (query.executeStep())
            rows[QString::fromStdString(query.getColumn(0).getString())].append(
                QString::fromStdString(query.getColumn(1).getString()));
        return rows;
    }

    // Every one of the six arrived once and is logged as sent (a failed attempt before it
    // may stand in the log too).
    void verify_each_once() {
        QMap<QString, int> expected;
        for (const QString& recipient : six_recipients())
            expected[recipient] = 1;
        QCOMPARE(arrivals(), expected);
        const QMap<QString, QStringList> rows = log_by_recipient();
        for (const QString& recipient : six_recipients()) {
            QVERIFY2(rows.value(recipient).count(u"sent"_s) == 1, qPrintable(recipient));
        }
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
    }

    void cleanup() { dir_.reset(); }

    // Another program takes the write lock the moment the server has taken the third mail,
    // and holds it for lock_ms. Within the minute the run waits and goes on; beyond what it
    // waits (made short here) it ends with the mail kept in the journal, and the next run
    // records it before it sends anything.
    void a_lock_held_after_acceptance_loses_no_mail_data() {
        QTest::addColumn<int>("lock_ms");
        QTest::addColumn<QByteArray>("retry_ms");
        QTest::addColumn<bool>("run_completes");
        QTest::newRow("9 s, the run waits") << 9000 << QByteArray() << true;
        QTest::newRow("60 s, the run waits") << 60000 << QByteArray() << true;
        // The first try and the last wait out the engine's busy timeout of 5 s each.
        QTest::newRow("longer than the run waits") << 12000 << QByteArray("1500") << false;
    }

    void a_lock_held_after_acceptance_loses_no_mail() {
        QFETCH(int, lock_ms);
        QFETCH(QByteArray, retry_ms);
        QFETCH(bool, run_completes);
        const EnvironmentValue retry("LINDORA_LOG_RETRY_MS", retry_ms);
        six_mails();

        std::thread holder;
        const auto join = qScopeGuard([&] {
            if (holder.joinable())
                holder.join();
        });
        const std::string path = db_path_.toStdString();
        const auto take_lock = [&] {
            std::promise<void> taken;
            holder = std::thread([&path, &taken, lock_ms] {
                SQLite::Database other(path, SQLite::OPEN_READWRITE);
                other.exec("BEGIN IMMEDIATE");
                other.exec("UPDATE settings SET value = value WHERE key = 'smtp_host'");
                taken.set_value();
                std::this_thread::sleep_for(std::chrono::milliseconds(lock_ms));
                other.exec("COMMIT");
            });
            taken.get_future().wait();
        };

        QString message;
        RunResult result;
        QElapsedTimer timer;
        timer.start();
        try {
            result = LindoraService(db_path_, [&](const SmtpSettings& smtp) {
                         return std::make_unique<FaultAtMail>(smtp, 3, true, take_lock);
                     }).run(QDate(2025, 3, 5));
        } catch (const std::exception& error) {
            message = error_message(error);
        }
        const qint64 first_ms = timer.elapsed();
        if (holder.joinable())
            holder.join();
        qInfo("lock %d ms: run took %lld ms, %s", lock_ms, first_ms,
              message.isEmpty() ? "completed" : qPrintable(message));
        QCOMPARE(message.isEmpty(), run_completes);
        if (run_completes) {
            QCOMPARE(result, (RunResult{1, 6, 0, 0, false, false}));
        } else {
            QVERIFY2(message.contains(u"birthdays.sqlite.sent"_s), qPrintable(message));
            QVERIFY2(message.contains(u"gesperrt"_s), qPrintable(message));
            QCOMPARE(inbox_->count(), 3);
            const QList<qint64> kept = OutcomeJournal(canonical_database_path(db_path_)).pending();
            QCOMPARE(kept.size(), 1);
            // The next run records the kept mail and sends the other three.
            QCOMPARE(LindoraService(db_path_).run(QDate(2025, 3, 5)),
                     (RunResult{1, 3, 3, 0, false, false}));
        }
        verify_each_once();
        QVERIFY(OutcomeJournal(canonical_database_path(db_path_)).pending().isEmpty());
        // And nothing goes out again.
        QCOMPARE(LindoraService(db_path_).run(QDate(2025, 3, 5)),
                 (RunResult{1, 0, 6, 0, false, false}));
        QCOMPARE(inbox_->count(), 6);
    }

    // The same for an info mail that names several of the day's birthdays: its rows are kept
    // in the journal, and the next run sends it no second time.
    void a_lock_held_after_a_digest_was_taken_loses_no_mail() {
        const EnvironmentValue retry("LINDORA_LOG_RETRY_MS", QByteArray("1500"));
        set({{u"smtp_host"_s, u"127.0.0.1"_s},
             {u"smtp_port"_s, QString::number(inbox_->port())},
             {u"smtp_security"_s, u"none"_s},
             {u"sender_email"_s, u"verein@example.org"_s},
             {u"mail_mode"_s, u"direct"_s},
             {u"notify_other_members"_s, u"1"_s},
             {u"member_notice_digest"_s, u"1"_s}});
        {
            ClosingConnection conn = open();
            MemberRepository repo(conn);
            const QList<std::tuple<QString, QString, int>> specs = {
                {u"Anna Berg"_s, u"anna@example.org"_s, 5},
                {u"Bert Kurz"_s, u"bert@example.org"_s, 5},
                {u"Cleo Lang"_s, u"cleo@example.org"_s, 10}};
            for (const auto& [name, email, day] : specs) {
                Member member;
                member.name = name;
                member.email = email;
                member.birthday_day = day;
                member.birthday_month = 3;
                member.share_birthday = true;
                repo.save(member);
            }
        }
        std::thread holder;
        const auto join = qScopeGuard([&] {
            if (holder.joinable())
                holder.join();
        });
        const std::string path = db_path_.toStdString();
        const auto take_lock = [&] {
            std::promise<void> taken;
            holder = std::thread([&path, &taken] {
                SQLite::Database other(path, SQLite::OPEN_READWRITE);
                other.exec("BEGIN IMMEDIATE");
                other.exec("UPDATE settings SET value = value WHERE key = 'smtp_host'");
                taken.set_value();
                std::this_thread::sleep_for(std::chrono::milliseconds(12000));
                other.exec("COMMIT");
            });
            taken.get_future().wait();
        };
        // Two cards and two single info mails, then the digest to Cleo as the fifth mail.
        QString message;
        try {
            LindoraService(db_path_, [&](const SmtpSettings& smtp) {
                return std::make_unique<FaultAtMail>(smtp, 5, true, take_lock);
            }).run(QDate(2025, 3, 5));
        } catch (const std::exception& error) {
            message = error_message(error);
        }
        if (holder.joinable())
            holder.join();
        QVERIFY2(message.contains(u"birthdays.sqlite.sent"_s), qPrintable(message));
        QCOMPARE(arrivals().value(u"cleo@example.org"_s), 1);
        QCOMPARE(OutcomeJournal(canonical_database_path(db_path_)).pending().size(), 2);
        // The next run records both rows of the digest and sends nothing again.
        LindoraService(db_path_).run(QDate(2025, 3, 5));
        QCOMPARE(arrivals().value(u"cleo@example.org"_s), 1);
        QCOMPARE(inbox_->count(), 5);
        QCOMPARE(log_by_recipient().value(u"cleo@example.org"_s).count(u"sent"_s), 2);
        QVERIFY(OutcomeJournal(canonical_database_path(db_path_)).pending().isEmpty());
    }

    // The disk fills up at one mail of the run: before it goes out (the row written in
    // advance is there, its outcome is not) or the moment the server has taken it. With space
    // again, the next run sends the rest, and no mail arrives twice.
    void a_disk_that_fills_during_a_run_loses_no_mail_data() {
        QTest::addColumn<int>("at_mail");
        QTest::addColumn<bool>("at_acceptance");
        // Without the run's reserve the outcome cannot be written at all: the journal keeps it.
        QTest::addColumn<bool>("reserve_gone");
        for (int mail = 1; mail <= 5; ++mail) {
            QTest::addRow("before mail %d goes out", mail) << mail << false << false;
            QTest::addRow("when mail %d is taken", mail) << mail << true << false;
            QTest::addRow("when mail %d is taken, no reserve left", mail) << mail << true << true;
        }
    }

    void a_disk_that_fills_during_a_run_loses_no_mail() {
        QFETCH(int, at_mail);
        QFETCH(bool, at_acceptance);
        QFETCH(bool, reserve_gone);
        const QString mount_point = dir_->filePath(u"klein"_s);
        QVERIFY(QDir().mkpath(mount_point));
        bool mounted = false;
#ifdef Q_OS_LINUX
        mounted = ::mount("tmpfs", qPrintable(mount_point), "tmpfs", 0, "size=4m") == 0;
        const auto unmount = qScopeGuard([&] {
            if (mounted)
                ::umount2(qPrintable(mount_point), MNT_DETACH);
        });
#endif
        if (!mounted)
            QSKIP("no small file system can be mounted here");
        db_path_ = mount_point + u"/birthdays.sqlite"_s;
        const EnvironmentValue retry("LINDORA_LOG_RETRY_MS", "500");
        six_mails();
        const QString filler = mount_point + u"/fueller"_s;

        QString message;
        try {
            LindoraService(db_path_, [&](const SmtpSettings& smtp) {
                return std::make_unique<FaultAtMail>(smtp, at_mail, at_acceptance, [&] {
                    if (reserve_gone)
                        QFile::remove(OutcomeJournal::reserve_path(db_path_));
                    fill_disk(filler);
                });
            }).run(QDate(2025, 3, 5));
        } catch (const std::exception& error) {
            message = error_message(error);
        }
        const int first = inbox_->count();
        const QMap<QString, QStringList> after_first = log_by_recipient();
        int sent_rows = 0;
        for (const QStringList& statuses : after_first)
            sent_rows += int(statuses.count(u"sent"_s));
        QVERIFY(first >= at_mail);
        if (reserve_gone) {
            QVERIFY2(message.contains(u"birthdays.sqlite.sent"_s), qPrintable(message));
            QCOMPARE(first, at_mail);
        }
        QVERIFY(QFile::remove(filler));
        const qsizetype kept = OutcomeJournal(db_path_).pending().size();
        qInfo("full at mail %d (%s): first run delivered %d, logged sent %d, kept %lld; %s",
              at_mail, at_acceptance ? "taken" : "before", first, sent_rows, qint64(kept),
              message.isEmpty() ? "completed" : qPrintable(message));

        LindoraService(db_path_).run(QDate(2025, 3, 5));
        verify_each_once();
        QCOMPARE(LindoraService(db_path_).run(QDate(2025, 3, 5)),
                 (RunResult{1, 0, 6, 0, false, false}));
    }

    // When a mail is handed over, every mail before it is recorded as sent and its own rows
    // stand as attempts not yet finished, and nothing else: rows written ahead for a mail
    // expected next never outlive the run, also when the run stops early.
    void each_mail_is_recorded_before_the_next_goes_data() {
        QTest::addColumn<bool>("digest");
        QTest::addColumn<int>("stop_after");
        QTest::newRow("whole run") << false << 6;
        QTest::newRow("stopped after the first mail") << false << 1;
        QTest::newRow("stopped after the card") << false << 3;
        // Two birthdays: 4 reminders, 2 cards, 2 info mails to the one not due, digests of
        // both to the other two.
        QTest::newRow("digests") << true << 10;
        QTest::newRow("digests, stopped after the cards") << true << 6;
        QTest::newRow("digests, stopped after the first") << true << 9;
    }

    void each_mail_is_recorded_before_the_next_goes() {
        QFETCH(bool, digest);
        QFETCH(int, stop_after);
        six_mails();
        if (digest) {
            set({{u"member_notice_digest"_s, u"1"_s}});
            ClosingConnection conn = open();
            conn.db().exec("UPDATE members SET birthday_day = 5, birthday_month = 3"
                           " WHERE name = 'Bert Kurz'");
        }
        QList<QMap<QString, QStringList>> seen;
        bool stop = false;
        LindoraService service(db_path_, [&](const SmtpSettings& smtp) {
            return std::make_unique<LogAtEachMail>(smtp, db_path_, seen, stop_after, stop);
        });
        service.set_run_hooks({{}, [&] { return stop; }});
        service.run(QDate(2025, 3, 5));
        QCOMPARE(inbox_->count(), stop_after);
        QCOMPARE(seen.size(), stop_after);
        const QString not_finished = u"failed Versand nicht abgeschlossen"_s;
        qsizetype recorded = 0;
        for (const auto& rows : std::as_const(seen)) {
            const QString current = rows.value(u"handed over"_s).value(0);
            qsizetype sent = 0;
            qsizetype own = 0;
            for (auto row = rows.cbegin(); row != rows.cend(); ++row) {
                if (row.key() == u"handed over"_s)
                    continue;
                for (const QString& status : row.value()) {
                    const bool ok =
                        status == u"sent "_s || (status == not_finished && row.key() == current);
                    QVERIFY2(ok, qPrintable(current + u": "_s + row.key() + u" = "_s +
                                            row.value().join(u" | "_s)));
                    (status == not_finished ? own : sent) += 1;
                }
            }
            QVERIFY2(own >= 1, qPrintable(current));
            QCOMPARE(sent, recorded);
            recorded += own;
        }
        // After the run: the rows of the mails that went, sent, and no other row.
        qsizetype rows = 0;
        for (const QStringList& statuses : log_by_recipient()) {
            QCOMPARE(statuses, QStringList(statuses.size(), u"sent"_s));
            rows += statuses.size();
        }
        QCOMPARE(rows, recorded);
    }

    // A template that cannot be filled fails the mails that use it, with the template's
    // problem; the other mails of the run still go out, and the result counts them.
    void an_unfillable_template_fails_only_its_mails_data() {
        QTest::addColumn<QString>("send_type");
        QTest::addColumn<Settings>("settings");
        QTest::addColumn<int>("failed");
        QTest::newRow("info mail subject") << u"member_notice"_s << Settings{} << 3;
        QTest::newRow("internal reminder body") << u"internal"_s << Settings{} << 2;
        QTest::newRow("card headline")
            << u"direct"_s << Settings{{u"card_headline"_s, u"Hallo {Name}"_s}} << 1;
    }

    void an_unfillable_template_fails_only_its_mails() {
        QFETCH(QString, send_type);
        QFETCH(Settings, settings);
        QFETCH(int, failed);
        six_mails();
        set(settings);
        if (settings.isEmpty()) {
            ClosingConnection conn = open();
            if (send_type == u"internal"_s)
                TemplateRepository(conn).set(send_type, u"Erinnerung"_s, u"Heute {vorname2}"_s);
            else
                TemplateRepository(conn).set(send_type, u"Info {name"_s, u"Text"_s);
        }
        QString warnings;
        LindoraService service(db_path_);
        service.set_warning_handler([&](const QString& text) { warnings += text; });
        QCOMPARE(service.run(QDate(2025, 3, 5)),
                 (RunResult{1, 6 - failed, 0, failed, false, false}));
        QCOMPARE(inbox_->count(), 6 - failed);
        int failed_rows = 0;
        {
            ClosingConnection conn = open();
            SQLite::Statement rows(conn, "SELECT send_type, status, error FROM send_log");
            while (rows.executeStep()) {
                const QString type = QString::fromStdString(rows.getColumn(0).getString());
                const QString status = QString::fromStdString(rows.getColumn(1).getString());
                const QString error = QString::fromStdString(rows.getColumn(2).getString());
                if (type == send_type) {
                    ++failed_rows;
                    QCOMPARE(status, u"failed"_s);
                    QVERIFY2(
                        error.startsWith(
                            u"Die Vorlage „%1“ kann nicht ausgefüllt werden: "_s.arg(send_type)),
                        qPrintable(error));
                } else {
                    QCOMPARE(status, u"sent"_s);
                }
            }
        }
        QCOMPARE(failed_rows, failed);
        QVERIFY2(warnings.contains(send_type), qPrintable(warnings));
        // The next run tries them again and sends nothing twice.
        QCOMPARE(LindoraService(db_path_).run(QDate(2025, 3, 5)),
                 (RunResult{1, 0, 6 - failed, failed, false, false}));
    }
};

QTEST_GUILESS_MAIN(ExactlyOnceTest)
#include "test_exactly_once.moc"
