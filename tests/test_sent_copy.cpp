// Copies of the run's mails in the mailbox's sent folder: a real SMTP server
// (tests/support/smtp_fixture) takes the mails, a real Dovecot (tests/support/dovecot_fixture)
// the copies. The copy never decides whether a mail counts as sent, and none is filed twice.
#include "lindora/base/clock.h"
#include "lindora/db/connection.h"
#include "lindora/db/members.h"
#include "lindora/db/sent_copies.h"
#include "lindora/db/stores.h"
#include "lindora/service/sent_copy.h"
#include "lindora/service/service.h"
#include "tests/support/dovecot_fixture.h"
#include "tests/support/oauth_fixture.h"
#include "tests/support/service_database.h"
#include "tests/support/smtp_fixture.h"

#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <SQLiteCpp/Statement.h>

using namespace Qt::StringLiterals;
using namespace lindora;
using namespace lindora::test;

namespace {

const QDate DAY(2025, 3, 5);

QByteArray message_id_of(const QByteArray& message) {
    return message_header(message, "Message-ID");
}

} // namespace

class TestSentCopy : public QObject, private lindora::test::ServiceDatabase {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    SmtpFixture smtp_;
    std::unique_ptr<DovecotFixture> dovecot_;

    // Three birthdays on DAY: three cards, and one info mail (a digest) to each member; mails go to
    // the SMTP fixture, copies to Dovecot on the given port.
    void club(quint16 imap_port, const QString& security = u"starttls"_s) {
        set({{u"smtp_host"_s, u"127.0.0.1"_s},
             {u"smtp_port"_s, QString::number(smtp_.port())},
             {u"smtp_security"_s, u"none"_s},
             {u"sender_email"_s, u"verein@example.org"_s},
             {u"mail_mode"_s, u"direct"_s},
             {u"notify_other_members"_s, u"1"_s},
             {u"member_notice_digest"_s, u"1"_s},
             {u"imap_copy"_s, u"1"_s},
             {u"imap_host"_s, u"localhost"_s},
             {u"imap_port"_s, QString::number(imap_port)},
             {u"imap_security"_s, security},
             {u"imap_username"_s, u"lindora"_s},
             {u"imap_password"_s, u"geheim"_s}});
        ClosingConnection conn = open();
        MemberRepository repo(conn);
        const QList<std::tuple<QString, QString, int, int, bool>> specs = {
            {u"Anna Berg"_s, u"anna@example.org"_s, 5, 3, true},
            {u"Bert Kurz"_s, u"bert@example.org"_s, 5, 3, true},
            {u"Cleo Lang"_s, u"cleo@example.org"_s, 5, 3, true},
            {u"Dora Mai"_s, u"dora@example.org"_s, 24, 12, false},
            {u"Emil Nord"_s, u"emil@example.org"_s, 2, 8, false}};
        for (const auto& [name, email, day, month, share] : specs) {
            Member member;
            member.name = name;
            member.email = email;
            member.birthday_day = day;
            member.birthday_month = month;
            member.birthday_year = 1985;
            member.share_birthday = share;
            repo.save(member);
        }
    }

    // The messages the SMTP server took, as they arrived.
    QList<QByteArray> received() const {
        QList<QByteArray> messages;
        for (int i = 0; i < smtp_.messages().size(); ++i)
            messages.append(smtp_.raw_message(i));
        return messages;
    }

    QMap<QString, int> copy_states() {
        ClosingConnection conn = open();
        SQLite::Statement query(conn, "SELECT status, count(*) FROM sent_copies GROUP BY status");
        QMap<QString, int> states;
        while (query.executeStep())
            states.insert(QString::fromStdString(query.getColumn(0).getString()),
                          query.getColumn(1).getInt());
        return states;
    }

    int sent_rows() {
        ClosingConnection conn = open();
        return conn.db().execAndGet("SELECT count(*) FROM send_log WHERE status = 'sent'").getInt();
    }

    // The copies in the sent folder are the received messages, each once, byte for byte.
    void verify_copies_match(const QList<DovecotFixture::StoredMail>& copies) {
        const QList<QByteArray> messages = received();
        QCOMPARE(copies.size(), messages.size());
        QSet<QByteArray> expected(messages.cbegin(), messages.cend());
        QSet<QByteArray> ids;
        for (const DovecotFixture::StoredMail& copy : copies) {
            QVERIFY(expected.contains(copy.bytes));
            QVERIFY2(copy.flags.contains(u'S'), qPrintable(copy.flags));
            const QDateTime date = QDateTime::fromString(
                QString::fromLatin1(message_header(copy.bytes, "Date")), Qt::RFC2822Date);
            QCOMPARE(copy.internal_date.toSecsSinceEpoch(), date.toSecsSinceEpoch());
            ids.insert(message_id_of(copy.bytes));
        }
        QCOMPARE(ids.size(), copies.size());
    }

private Q_SLOTS:
    void initTestCase() {
        if (!DovecotFixture::available())
            QSKIP("Dovecot runs on Linux only");
        SmtpServerOptions options;
        QVERIFY2(smtp_.start(options), qPrintable(smtp_.error()));
    }

    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        db_path_ = dir_->filePath(u"birthdays.sqlite"_s);
        dovecot_ = std::make_unique<DovecotFixture>();
        QVERIFY2(dovecot_->start(), qPrintable(dovecot_->error()));
        smtp_.stop();
        QVERIFY2(smtp_.start(), qPrintable(smtp_.error()));
    }

    void cleanup() {
        if (QTest::currentTestFailed())
            qWarning().noquote() << dovecot_->log();
        dovecot_.reset();
        dir_.reset();
    }

    void the_runs_mails_are_filed_once() {
        club(dovecot_->imap_port());
        LindoraService service(db_path_);
        const RunResult result = service.run(DAY);
        // Three cards; the info mails as digests: one to each of the five members, naming the
        // birthdays of the others (twelve rows).
        QCOMPARE(result.sent, 15);
        QCOMPARE(result.copies_owed, 0);
        QVERIFY(service.copy_warning().isEmpty());
        // A digest is one mail, and one copy.
        QCOMPARE(received().size(), 8);
        verify_copies_match(dovecot_->mails(u"Sent"_s));
        QCOMPARE(copy_states(), (QMap<QString, int>{{COPY_FILED, 8}}));
        {
            ClosingConnection conn = open();
            QCOMPARE(conn.db()
                         .execAndGet("SELECT count(*) FROM sent_copies WHERE message IS NOT NULL")
                         .getInt(),
                     0);
            // The log page's view: every sent row has its copy filed.
            const QHash<qint64, QString> states =
                SentCopyStore(conn).states_of_log_rows(0, 1000000);
            QCOMPARE(states.size(), 15);
            for (const QString& state : states)
                QCOMPARE(state, COPY_FILED);
        }

        // The next run sends nothing and files nothing.
        QCOMPARE(service.run(DAY).sent, 0);
        QCOMPARE(dovecot_->mails(u"Sent"_s).size(), 8);
    }

    void a_failed_login_leaves_copies_owed_and_tells_once_a_day() {
        club(dovecot_->imaps_port(), u"ssl"_s);
        set({{u"imap_password"_s, u"falsch"_s}});
        LindoraService service(db_path_);
        const RunResult result = service.run(DAY);
        // The mails went out and count as sent.
        QCOMPARE(result.sent, 15);
        QCOMPARE(result.failed, 0);
        QCOMPARE(sent_rows(), 15);
        QCOMPARE(result.copies_owed, 8);
        QVERIFY2(service.copy_warning().startsWith(
                     u"8 Kopien konnten nicht in „Gesendet“ abgelegt werden: Die Anmeldung am "
                     u"IMAP-Server ist fehlgeschlagen."_s),
                 qPrintable(service.copy_warning()));
        QVERIFY(dovecot_->mails(u"Sent"_s).isEmpty());

        // Told once per day: a second run tries again and keeps quiet.
        QCOMPARE(service.run(DAY).copies_owed, 8);
        QVERIFY(service.copy_warning().isEmpty());
        QCOMPARE(received().size(), 8);

        // With the right password the next run files them, and sends nothing again.
        set({{u"imap_password"_s, u"geheim"_s}});
        const RunResult later = service.run(DAY);
        QCOMPARE(later.sent, 0);
        QCOMPARE(later.copies_owed, 0);
        QCOMPARE(received().size(), 8);
        verify_copies_match(dovecot_->mails(u"Sent"_s));
        QCOMPARE(copy_states(), (QMap<QString, int>{{COPY_FILED, 8}}));
    }

    void a_connection_lost_after_append_files_no_second_copy() {
        ImapCutProxy proxy;
        QVERIFY(proxy.start(dovecot_->imap_port()));
        // Plain IMAP, so that the relay sees the dialogue.
        club(proxy.port(), u"none"_s);
        LindoraService service(db_path_);
        const RunResult result = service.run(DAY);
        QCOMPARE(result.sent, 15);
        QCOMPARE(proxy.cuts(), 1);
        // Dovecot has the first copy; the run did not hear of it.
        QCOMPARE(dovecot_->mails(u"Sent"_s).size(), 1);
        QCOMPARE(result.copies_owed, 8);

        set({{u"imap_port"_s, QString::number(dovecot_->imap_port())},
             {u"imap_security"_s, u"starttls"_s}});
        const RunResult next = service.run(DAY);
        QCOMPARE(next.sent, 0);
        QCOMPARE(next.copies_owed, 0);
        verify_copies_match(dovecot_->mails(u"Sent"_s));
    }

    void the_test_mail_is_copied() {
        club(dovecot_->imap_port());
        LindoraService service(db_path_);
        service.send_test(u"pruefer@example.org"_s);
        const QList<DovecotFixture::StoredMail> copies = dovecot_->mails(u"Sent"_s);
        QCOMPARE(copies.size(), 1);
        QVERIFY(message_header(copies.first().bytes, "Subject").contains("[Test]"));
        verify_copies_match(copies);
    }

    // One sign-in for both: XOAUTH2 at the SMTP server and at the mailbox, each with a
    // token the authorization server issued and checks.
    void xoauth2_serves_mail_and_mailbox() {
        OAuthFixture oauth;
        QVERIFY(oauth.start());
        // Without rotation the run stores no new refresh token (no keyring needed here).
        oauth.control(u"set"_s, u"rotate=0"_s);
        SmtpFixture smtp;
        SmtpServerOptions smtp_options;
        smtp_options.tls = SmtpServerOptions::Tls::StartTls;
        smtp_options.auth = true;
        smtp_options.auth_mechanisms = {u"XOAUTH2"_s};
        smtp_options.xoauth2_tokens_file = oauth.tokens_file();
        QVERIFY2(smtp.start(smtp_options), qPrintable(smtp.error()));
        DovecotFixture dovecot;
        DovecotOptions options;
        options.user = u"verein@example.org"_s;
        options.oauth_port = oauth.port();
        QVERIFY2(dovecot.start(options), qPrintable(dovecot.error()));
        const QString refresh = oauth.control(u"issue"_s).value(u"refresh_token"_s).toString();
        QVERIFY(!refresh.isEmpty());

        const SmtpSettings server = smtp.settings();
        set({{u"smtp_host"_s, server.host},
             {u"smtp_port"_s, QString::number(server.port)},
             {u"smtp_security"_s, server.security},
             {u"sender_email"_s, u"verein@example.org"_s},
             {u"smtp_auth"_s, u"oauth2"_s},
             {u"oauth_provider"_s, u"microsoft"_s},
             {u"oauth_client_id"_s, u"lindora-test-client"_s},
             {u"oauth_token_url"_s, oauth.token_url()},
             {u"oauth_refresh_token"_s, refresh},
             {u"mail_mode"_s, u"direct"_s},
             {u"imap_copy"_s, u"1"_s},
             {u"imap_host"_s, u"localhost"_s},
             {u"imap_port"_s, QString::number(dovecot.imaps_port())},
             {u"imap_security"_s, u"ssl"_s}});
        {
            ClosingConnection conn = open();
            Member anna;
            anna.name = u"Anna Berg"_s;
            anna.email = u"anna@example.org"_s;
            anna.birthday_day = 5;
            anna.birthday_month = 3;
            MemberRepository(conn).save(anna);
        }
        LindoraService service(db_path_);
        const RunResult result = service.run(DAY);
        QCOMPARE(result.sent, 1);
        QCOMPARE(result.copies_owed, 0);
        const QList<DovecotFixture::StoredMail> copies = dovecot.mails(u"Sent"_s);
        QCOMPARE(copies.size(), 1);
        QCOMPARE(copies.first().bytes, smtp.raw_message(0));
        QVERIFY2(dovecot.log().contains(u"method=XOAUTH2"_s), qPrintable(dovecot.log()));
    }

    void copies_off_records_nothing() {
        club(dovecot_->imap_port());
        set({{u"imap_copy"_s, u"0"_s}});
        LindoraService service(db_path_);
        QCOMPARE(service.run(DAY).sent, 15);
        QVERIFY(copy_states().isEmpty());
        QVERIFY(dovecot_->mails(u"Sent"_s).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSentCopy)
#include "test_sent_copy.moc"
