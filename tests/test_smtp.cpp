// The SMTP dialogue against a real server on 127.0.0.1 (tests/support/smtp_server.py).

#include "lindora/base/errors.h"
#include "lindora/mailer/failure.h"
#include "lindora/mailer/smtp.h"
#include "tests/support/smtp_fixture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <QTimer>

using namespace Qt::StringLiterals;
using lindora::test::SmtpFixture;
using lindora::test::SmtpServerOptions;
using Tls = SmtpServerOptions::Tls;

Q_DECLARE_METATYPE(SmtpServerOptions)
Q_DECLARE_METATYPE(SmtpServerOptions::Misbehaviour)
Q_DECLARE_METATYPE(SmtpServerOptions::Tls)

namespace lindora {
namespace {

// The value of one header line of a message head ("Message-ID" gives "<...>").
QByteArray raw_header_value(const QByteArray& head, const QByteArray& name) {
    for (const QByteArray& line : head.split('\n')) {
        if (line.startsWith(QByteArray(name + ": ")))
            return line.mid(name.size() + 2).trimmed();
    }
    return {};
}

OutgoingMail simple_mail(const QString& recipient = u"max@example.org"_s) {
    OutgoingMail mail;
    mail.recipient = recipient;
    mail.subject = u"Alles Gute, Jürgen!"_s;
    mail.body = u"Hallo Jürgen,\nalles Gute zum Geburtstag.\n"_s;
    return mail;
}

// The verbs of a session's transcript, "AUTH" with its mechanism, "+tls" where encrypted.
QStringList verbs(const QJsonObject& session) {
    QStringList out;
    for (const QJsonValue& entry : session.value(u"transcript"_s).toArray()) {
        const QJsonObject command = entry.toObject();
        QString verb = command.value(u"verb"_s).toString();
        if (verb == u"AUTH"_s)
            verb += u' ' + command.value(u"arg"_s).toString();
        if (command.value(u"tls"_s).toBool())
            verb += u"+tls"_s;
        out.append(verb);
    }
    return out;
}

QString send_error(SmtpMailer& mailer, const OutgoingMail& mail) {
    try {
        mailer.send(mail);
    } catch (const SmtpError& error) {
        return error.message();
    } catch (const std::exception& error) {
        return u"unexpected error kind: "_s + error_message(error);
    }
    return QString();
}

} // namespace
} // namespace lindora

using namespace lindora;

class TestSmtp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void delivers_in_each_mode_data();
    void delivers_in_each_mode();
    void failures_carry_the_reason_data();
    void failures_carry_the_reason();
    void validation_comes_before_any_connection_data();
    void validation_comes_before_any_connection();
    void control_characters_in_addresses_are_refused_data();
    void control_characters_in_addresses_are_refused();
    void line_breaks_in_subject_and_name_create_no_header();
    void non_ascii_addresses_need_smtputf8();
    void every_address_of_the_to_text_is_a_recipient();
    void a_silent_server_times_out();
    void a_closed_port_fails();
    void a_message_taken_counts_even_without_goodbye();
    void send_runs_without_blocking_the_callers_event_queue();
    void unsafe_connection_settings_are_refused_data();
    void unsafe_connection_settings_are_refused();
    void misbehaving_servers_fail_the_mail_in_bounded_time_data();
    void misbehaving_servers_fail_the_mail_in_bounded_time();
    void the_answer_to_the_message_has_its_own_longer_wait();
    void acceptance_is_reported_before_the_goodbye();
    void a_failing_acceptance_callback_ends_the_send_with_its_error();
    void one_connection_carries_all_mails_data();
    void one_connection_carries_all_mails();
    void copies_of_one_mail_differ_only_in_their_own_headers();
    void a_refused_mail_is_reset_and_the_session_goes_on_data();
    void a_refused_mail_is_reset_and_the_session_goes_on();
    void servers_ending_connections_lose_and_duplicate_nothing_data();
    void servers_ending_connections_lose_and_duplicate_nothing();
    void a_pipelined_mail_with_a_refused_recipient_reaches_no_one();
    void a_connection_dropped_while_idle_is_replaced();
    void close_ends_the_session_and_a_later_send_opens_a_new_one();
    void new_connections_resume_the_tls_session();
    void a_mailer_works_on_a_thread_without_an_event_loop();
    void stored_security_values_decide_the_encryption_data();
    void stored_security_values_decide_the_encryption();
    void failures_are_explained_before_the_original_text_data();
    void failures_are_explained_before_the_original_text();
    void addresses_that_would_add_smtp_parameters_are_refused_data();
    void addresses_that_would_add_smtp_parameters_are_refused();
    void a_refused_login_names_the_providers_catch();
    void a_failure_says_whether_trying_later_may_help_data();
    void a_failure_says_whether_trying_later_may_help();
    void a_closed_port_is_unreachable();
};

void TestSmtp::delivers_in_each_mode_data() {
    QTest::addColumn<SmtpServerOptions>("options");
    QTest::addColumn<QString>("security");
    QTest::addColumn<bool>("login");
    QTest::addColumn<QStringList>("expected");

    SmtpServerOptions plain;
    QTest::newRow("plain, no login")
        << plain << u"none"_s << false
        << QStringList{u"EHLO"_s, u"MAIL"_s, u"RCPT"_s, u"DATA"_s, u"QUIT"_s};

    SmtpServerOptions plain_auth;
    plain_auth.auth = true;
    QTest::newRow("plain with login over the unencrypted connection")
        << plain_auth << u"none"_s << true
        << QStringList{u"EHLO"_s, u"AUTH PLAIN"_s, u"MAIL"_s, u"RCPT"_s, u"DATA"_s, u"QUIT"_s};
    QTest::newRow("password set without user name: no login")
        << plain_auth << u"none"_s << false
        << QStringList{u"EHLO"_s, u"MAIL"_s, u"RCPT"_s, u"DATA"_s, u"QUIT"_s};

    SmtpServerOptions starttls;
    starttls.tls = Tls::StartTls;
    starttls.auth = true;
    const QStringList after_second_ehlo{u"EHLO"_s,           u"STARTTLS"_s, u"EHLO+tls"_s,
                                        u"AUTH PLAIN+tls"_s, u"MAIL+tls"_s, u"RCPT+tls"_s,
                                        u"DATA+tls"_s,       u"QUIT+tls"_s};
    QTest::newRow("starttls, login after the second EHLO")
        << starttls << u"starttls"_s << true << after_second_ehlo;
    QTest::newRow("STARTTLS in capitals") << starttls << u"STARTTLS"_s << true << after_second_ehlo;
    QTest::newRow("starttls with a trailing blank")
        << starttls << u"starttls "_s << true << after_second_ehlo;

    SmtpServerOptions login_only = starttls;
    login_only.auth_mechanisms = {u"LOGIN"_s};
    login_only.password = u"Grüße-€-geheim"_s;
    QTest::newRow("AUTH LOGIN when only LOGIN is offered, non-ASCII password")
        << login_only << u"starttls"_s << true
        << QStringList{u"EHLO"_s,     u"STARTTLS"_s, u"EHLO+tls"_s, u"AUTH LOGIN+tls"_s,
                       u"MAIL+tls"_s, u"RCPT+tls"_s, u"DATA+tls"_s, u"QUIT+tls"_s};

    SmtpServerOptions optional_starttls;
    optional_starttls.tls = Tls::StartTls;
    optional_starttls.optional_starttls = true;
    QTest::newRow("starttls offered but optional, no user")
        << optional_starttls << u"starttls"_s << false
        << QStringList{u"EHLO"_s,     u"STARTTLS"_s, u"EHLO+tls"_s, u"MAIL+tls"_s,
                       u"RCPT+tls"_s, u"DATA+tls"_s, u"QUIT+tls"_s};

    SmtpServerOptions implicit;
    implicit.tls = Tls::Implicit;
    implicit.auth = true;
    const QStringList tls_throughout{u"EHLO+tls"_s, u"AUTH PLAIN+tls"_s, u"MAIL+tls"_s,
                                     u"RCPT+tls"_s, u"DATA+tls"_s,       u"QUIT+tls"_s};
    QTest::newRow("implicit TLS with login") << implicit << u"ssl"_s << true << tls_throughout;
    QTest::newRow("SSL in capitals selects implicit TLS")
        << implicit << u"SSL"_s << true << tls_throughout;
    QTest::newRow("SSL with blanks around") << implicit << u" SSL\t"_s << true << tls_throughout;

    SmtpServerOptions old;
    old.refuse_ehlo = true;
    QTest::newRow("HELO where EHLO is refused")
        << old << u"none"_s << false
        << QStringList{u"EHLO"_s, u"HELO"_s, u"MAIL"_s, u"RCPT"_s, u"DATA"_s, u"QUIT"_s};

    SmtpServerOptions slow;
    slow.delay_seconds = 0.3;
    QTest::newRow("slow server within the timeout")
        << slow << u"none"_s << false
        << QStringList{u"EHLO"_s, u"MAIL"_s, u"RCPT"_s, u"DATA"_s, u"QUIT"_s};
}

void TestSmtp::delivers_in_each_mode() {
    QFETCH(SmtpServerOptions, options);
    QFETCH(QString, security);
    QFETCH(bool, login);
    QFETCH(QStringList, expected);

    SmtpFixture server;
    QVERIFY2(server.start(options), qPrintable(server.error()));
    SmtpSettings settings = server.settings();
    settings.security = security;
    if (!login)
        settings.username.clear();
    SmtpMailer mailer(settings);
    QCOMPARE(send_error(mailer, simple_mail()), QString());
    mailer.close();

    const QList<QJsonObject> messages = server.messages();
    QCOMPARE(messages.size(), 1);
    const QJsonObject envelope = messages[0].value(u"envelope"_s).toObject();
    QCOMPARE(envelope.value(u"mail_from"_s).toString(), u"verein@example.org"_s);
    QCOMPARE(envelope.value(u"rcpt_tos"_s).toArray(), QJsonArray{u"max@example.org"_s});
    QCOMPARE(messages[0].value(u"message"_s).toObject().value(u"subject"_s).toString(),
             u"Alles Gute, Jürgen!"_s);

    const QList<QJsonObject> sessions = server.sessions(1);
    QCOMPARE(sessions.size(), 1);
    const QJsonObject session = sessions[0];
    QCOMPARE(verbs(session), expected);
    QCOMPARE(session.value(u"authenticated"_s).toBool(), login);
    if (login)
        QCOMPARE(session.value(u"auth_user"_s).toString(), options.user);
    // EHLO names this machine as its resolver knows it.
    QCOMPARE(session.value(u"ehlo"_s).toString(), server.fqdn());
    if (security.toLower() != u"none"_s)
        QCOMPARE(session.value(u"sni"_s).toString(), u"localhost"_s);
}

void TestSmtp::failures_carry_the_reason_data() {
    QTest::addColumn<SmtpServerOptions>("options");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("security");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<QStringList>("error_parts");
    // The verbs the server saw, ending with QUIT where the connection could still take one;
    // empty where the server never got a session going (failed TLS from the first byte).
    QTest::addColumn<QStringList>("expected");

    const QString max = u"max@example.org"_s;
    SmtpServerOptions plain;
    QTest::newRow("STARTTLS not offered")
        << plain << u"localhost"_s << u"starttls"_s << QString() << QString() << max
        << QStringList{u"bietet kein STARTTLS an"_s} << QStringList{u"EHLO"_s, u"QUIT"_s};
    QTest::newRow("AUTH not offered while a user name is set")
        << plain << u"localhost"_s << u"none"_s << u"lindora"_s << u"geheim"_s << max
        << QStringList{u"bietet keine Anmeldung (AUTH) an"_s} << QStringList{u"EHLO"_s, u"QUIT"_s};

    SmtpServerOptions cram;
    cram.auth = true;
    cram.auth_mechanisms = {u"CRAM-MD5"_s};
    QTest::newRow("only an unsupported mechanism")
        << cram << u"localhost"_s << u"none"_s << u"lindora"_s << u"geheim"_s << max
        << QStringList{u"PLAIN oder LOGIN"_s, u"CRAM-MD5"_s} << QStringList{u"EHLO"_s, u"QUIT"_s};

    SmtpServerOptions starttls;
    starttls.tls = Tls::StartTls;
    starttls.auth = true;
    QTest::newRow("wrong password")
        << starttls << u"localhost"_s << u"starttls"_s << u"lindora"_s << u"falsch"_s << max
        << QStringList{u"Anmeldung"_s, u"535"_s, u"Authentication credentials invalid"_s}
        << QStringList{u"EHLO"_s, u"STARTTLS"_s, u"EHLO+tls"_s, u"AUTH PLAIN+tls"_s, u"QUIT+tls"_s};
    QTest::newRow("host name not in the certificate")
        << starttls << u"127.0.0.1"_s << u"starttls"_s << QString() << QString() << max
        << QStringList{u"TLS-Verbindung"_s, u"host name"_s}
        << QStringList{u"EHLO"_s, u"STARTTLS"_s};

    SmtpServerOptions untrusted;
    untrusted.tls = Tls::Implicit;
    untrusted.untrusted_certificate = true;
    // The reason is the TLS library's own text: OpenSSL names the self-signed certificate,
    // Schannel the untrusted root.
#ifdef Q_OS_WIN
    const QString untrusted_reason = u"not trusted"_s;
#else
    const QString untrusted_reason = u"self-signed"_s;
#endif
    QTest::newRow("certificate not trusted")
        << untrusted << u"localhost"_s << u"ssl"_s << QString() << QString() << max
        << QStringList{u"TLS-Verbindung"_s, untrusted_reason} << QStringList{};

    SmtpServerOptions injected;
    injected.tls = Tls::StartTls;
    injected.inject_after_starttls = true;
    QTest::newRow("bytes ahead of the TLS handshake")
        << injected << u"localhost"_s << u"starttls"_s << QString() << QString() << max
        << QStringList{u"vor dem TLS-Handshake"_s} << QStringList{u"EHLO"_s, u"STARTTLS"_s};

    SmtpServerOptions refuse_rcpt;
    refuse_rcpt.refuse_recipient = u"weg@example.org"_s;
    QTest::newRow("recipient refused") << refuse_rcpt << u"localhost"_s << u"none"_s << QString()
                                       << QString() << u"weg@example.org"_s
                                       << QStringList{u"Empfängeradresse <weg@example.org>"_s,
                                                      u"550"_s, u"Recipient address rejected"_s}
                                       << QStringList{u"EHLO"_s, u"MAIL"_s, u"RCPT"_s, u"QUIT"_s};

    SmtpServerOptions refuse_message;
    refuse_message.refuse_message = true;
    QTest::newRow("message refused")
        << refuse_message << u"localhost"_s << u"none"_s << QString() << QString() << max
        << QStringList{u"Nachricht abgelehnt: 554 5.6.0 Message rejected"_s}
        << QStringList{u"EHLO"_s, u"MAIL"_s, u"RCPT"_s, u"DATA"_s, u"QUIT"_s};

    QTest::newRow("non-ASCII address without SMTPUTF8")
        << plain << u"localhost"_s << u"none"_s << QString() << QString() << u"jürgen@example.org"_s
        << QStringList{u"SMTPUTF8"_s} << QStringList{u"EHLO"_s, u"QUIT"_s};
}

void TestSmtp::failures_carry_the_reason() {
    QFETCH(SmtpServerOptions, options);
    QFETCH(QString, host);
    QFETCH(QString, security);
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(QString, recipient);
    QFETCH(QStringList, error_parts);
    QFETCH(QStringList, expected);

    SmtpFixture server;
    QVERIFY2(server.start(options), qPrintable(server.error()));
    SmtpSettings settings = server.settings();
    settings.host = host;
    settings.security = security;
    settings.username = username;
    settings.password = password;
    SmtpMailer mailer(settings);
    const QString error = send_error(mailer, simple_mail(recipient));
    mailer.close();
    for (const QString& part : error_parts)
        QVERIFY2(error.contains(part, Qt::CaseInsensitive), qPrintable(error));
    QVERIFY(server.messages().isEmpty());
    if (expected.isEmpty())
        return;
    const QList<QJsonObject> sessions = server.sessions(1);
    QCOMPARE(sessions.size(), 1);
    QCOMPARE(verbs(sessions[0]), expected);
}

void TestSmtp::validation_comes_before_any_connection_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<QString>("message");

    QTest::newRow("empty host") << QString() << u"a@example.org"_s << u"b@example.org"_s
                                << u"SMTP-Host fehlt."_s;
    QTest::newRow("empty host before empty recipient")
        << QString() << u"a@example.org"_s << QString() << u"SMTP-Host fehlt."_s;
    QTest::newRow("empty sender") << u"127.0.0.1"_s << QString() << u"b@example.org"_s
                                  << u"Absenderadresse fehlt."_s;
    QTest::newRow("empty sender before empty recipient")
        << u"127.0.0.1"_s << QString() << QString() << u"Absenderadresse fehlt."_s;
    QTest::newRow("empty recipient")
        << u"127.0.0.1"_s << u"a@example.org"_s << QString() << u"Empfängeradresse fehlt."_s;
}

void TestSmtp::validation_comes_before_any_connection() {
    QFETCH(QString, host);
    QFETCH(QString, sender);
    QFETCH(QString, recipient);
    QFETCH(QString, message);

    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    SmtpSettings settings;
    settings.host = host;
    settings.port = listener.serverPort();
    settings.sender_email = sender;
    SmtpMailer mailer(settings);
    try {
        mailer.send(simple_mail(recipient));
        QFAIL("send did not fail");
    } catch (const MailConfigurationError& error) {
        QCOMPARE(error.message(), message);
    }
    // Any connection would have completed before send returned.
    QVERIFY(!listener.waitForNewConnection(0));
}

void TestSmtp::control_characters_in_addresses_are_refused_data() {
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<QString>("message");

    const QString recipient_error = u"Die Empfängeradresse enthält unzulässige Steuerzeichen."_s;
    const QString sender_error = u"Die Absenderadresse enthält unzulässige Steuerzeichen."_s;
    const QString sender = u"verein@example.org"_s;
    QTest::newRow("recipient with CRLF and a header")
        << sender << u"max@example.org\r\nBcc: alle@example.org"_s << recipient_error;
    QTest::newRow("recipient with LF and a command")
        << sender << u"max@example.org>\nRCPT TO:<mehr@example.org"_s << recipient_error;
    QTest::newRow("recipient with CR") << sender << u"max@example.org\r"_s << recipient_error;
    QTest::newRow("recipient with NUL") << sender << u"max@exa\u0000mple.org"_s << recipient_error;
    QTest::newRow("recipient with DEL") << sender << u"max@example.org\u007f"_s << recipient_error;
    QTest::newRow("sender with CRLF and a command")
        << u"verein@example.org>\r\nRCPT TO:<mehr@example.org"_s << u"max@example.org"_s
        << sender_error;
}

void TestSmtp::control_characters_in_addresses_are_refused() {
    QFETCH(QString, sender);
    QFETCH(QString, recipient);
    QFETCH(QString, message);

    SmtpFixture server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    SmtpSettings settings = server.settings();
    settings.sender_email = sender;
    SmtpMailer mailer(settings);
    try {
        mailer.send(simple_mail(recipient));
        QFAIL("send did not fail");
    } catch (const Error& error) {
        QCOMPARE(error.message(), message);
    }
    // Nothing reached the server: the next mail is its first connection.
    SmtpMailer good(server.settings());
    QCOMPARE(send_error(good, simple_mail()), QString());
    good.close();
    QCOMPARE(server.messages().size(), 1);
    QCOMPARE(server.sessions(1).size(), 1);
}

void TestSmtp::line_breaks_in_subject_and_name_create_no_header() {
    SmtpFixture server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    SmtpSettings settings = server.settings();
    settings.sender_name = u"Verein\r\nBcc: alle@example.org"_s;
    SmtpMailer mailer(settings);
    OutgoingMail mail = simple_mail();
    mail.subject = u"Hallo\r\nBcc: alle@example.org\nX-Mehr: ja\rEnde"_s;
    QCOMPARE(send_error(mailer, mail), QString());

    const QJsonObject message = server.messages().value(0).value(u"message"_s).toObject();
    QCOMPARE(message.value(u"header_names"_s).toArray(),
             (QJsonArray{u"Date"_s, u"Message-ID"_s, u"From"_s, u"To"_s, u"Subject"_s,
                         u"MIME-Version"_s, u"Auto-Submitted"_s, u"X-Auto-Response-Suppress"_s,
                         u"Content-Type"_s, u"Content-Transfer-Encoding"_s}));
    QCOMPARE(message.value(u"subject"_s).toString(),
             u"Hallo Bcc: alle@example.org X-Mehr: ja Ende"_s);
    const QJsonObject from = message.value(u"from"_s).toArray().at(0).toObject();
    QCOMPARE(from.value(u"display_name"_s).toString(), u"Verein Bcc: alle@example.org"_s);
    QCOMPARE(from.value(u"address"_s).toString(), u"verein@example.org"_s);
    QCOMPARE(
        server.messages().value(0).value(u"envelope"_s).toObject().value(u"rcpt_tos"_s).toArray(),
        QJsonArray{u"max@example.org"_s});
}

void TestSmtp::non_ascii_addresses_need_smtputf8() {
    SmtpServerOptions options;
    options.smtputf8 = true;
    SmtpFixture server;
    QVERIFY2(server.start(options), qPrintable(server.error()));
    SmtpMailer mailer(server.settings());

    QCOMPARE(send_error(mailer, simple_mail(u"jürgen@bücher.example"_s)), QString());
    QCOMPARE(send_error(mailer, simple_mail(u"max@example.org"_s)), QString());
    const QList<QJsonObject> messages = server.messages();
    QCOMPARE(messages.size(), 2);

    const QJsonObject utf8 = messages[0].value(u"envelope"_s).toObject();
    QCOMPARE(utf8.value(u"rcpt_tos"_s).toArray(), QJsonArray{u"jürgen@bücher.example"_s});
    QVERIFY(utf8.value(u"mail_options"_s).toArray().contains(u"SMTPUTF8"_s));
    const QJsonObject to =
        messages[0].value(u"message"_s).toObject().value(u"to"_s).toArray().at(0).toObject();
    QCOMPARE(to.value(u"address"_s).toString(), u"jürgen@bücher.example"_s);
    // The parser notes the UTF-8 local part, which RFC 6532 allows; nothing else.
    QCOMPARE(messages[0].value(u"message"_s).toObject().value(u"defects"_s).toArray(),
             QJsonArray{u"To: NonASCIILocalPartDefect"_s});

    // Plain ASCII addresses do not ask for the extension even where it is offered.
    QVERIFY(
        messages[1].value(u"envelope"_s).toObject().value(u"mail_options"_s).toArray().isEmpty());
}

void TestSmtp::every_address_of_the_to_text_is_a_recipient() {
    SmtpFixture server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    SmtpMailer mailer(server.settings());
    QCOMPARE(send_error(mailer, simple_mail(u"a@example.org, \"Muster, Max\" <max@example.org>"_s)),
             QString());
    const QJsonObject record = server.messages().value(0);
    QCOMPARE(record.value(u"envelope"_s).toObject().value(u"rcpt_tos"_s).toArray(),
             (QJsonArray{u"a@example.org"_s, u"max@example.org"_s}));
    const QJsonArray to = record.value(u"message"_s).toObject().value(u"to"_s).toArray();
    QCOMPARE(to.size(), 2);
    QCOMPARE(to.at(1).toObject().value(u"display_name"_s).toString(), u"Muster, Max"_s);
}

void TestSmtp::a_silent_server_times_out() {
    SmtpServerOptions options;
    options.silent = true;
    SmtpFixture server;
    QVERIFY2(server.start(options), qPrintable(server.error()));
    SmtpMailer mailer(server.settings(), 2);
    QCOMPARE(mailer.timeout(), 2);
    const QString error = send_error(mailer, simple_mail());
    QVERIFY2(error.startsWith(u"Zeitüberschreitung"_s), qPrintable(error));
    QVERIFY2(error.contains(u"2 Sekunden"_s), qPrintable(error));
}

void TestSmtp::a_closed_port_fails() {
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    SmtpSettings settings;
    settings.host = u"127.0.0.1"_s;
    settings.port = port;
    settings.sender_email = u"verein@example.org"_s;
    SmtpMailer mailer(settings);
    const QString error = send_error(mailer, simple_mail());
    QVERIFY2(error.contains(u"Verbindung zum SMTP-Server 127.0.0.1:%1 fehlgeschlagen"_s.arg(port)),
             qPrintable(error));
}

void TestSmtp::a_message_taken_counts_even_without_goodbye() {
    // Once the server has answered 250 to the message, a failing QUIT must not turn the mail
    // into a failure: it would be sent again on the next run.
    SmtpServerOptions options;
    options.ignore_quit = true;
    SmtpFixture server;
    QVERIFY2(server.start(options), qPrintable(server.error()));
    SmtpMailer mailer(server.settings(), 2);
    QCOMPARE(send_error(mailer, simple_mail()), QString());
    QCOMPARE(server.messages().size(), 1);
}

void TestSmtp::send_runs_without_blocking_the_callers_event_queue() {
    // The dialogue has its own thread: a timer of the caller's thread that is due during
    // send must not fire inside send (no nested event loop).
    SmtpServerOptions options;
    options.delay_seconds = 0.2;
    SmtpFixture server;
    QVERIFY2(server.start(options), qPrintable(server.error()));
    SmtpMailer mailer(server.settings());
    bool fired = false;
    bool fired_inside = false;
    bool sending = false;
    QTimer::singleShot(0, this, [&] {
        fired = true;
        fired_inside = sending;
    });
    sending = true;
    QCOMPARE(send_error(mailer, simple_mail()), QString());
    sending = false;
    QTRY_VERIFY(fired);
    QVERIFY(!fired_inside);
    QCOMPARE(server.messages().size(), 1);
}

void TestSmtp::unsafe_connection_settings_are_refused_data() {
    QTest::addColumn<QString>("security");
    QTest::addColumn<qint64>("port");
    QTest::addColumn<QString>("message");
    const auto unknown = [](const QString& value) {
        return u"Unbekannte Verschlüsselung \"%1\": erlaubt sind starttls, ssl und none."_s.arg(
            value);
    };
    // Each of these used to open a clear-text connection that would carry the password.
    QTest::newRow("tls") << u"tls"_s << qint64(0) << unknown(u"tls"_s);
    QTest::newRow("start tls") << u"start tls"_s << qint64(0) << unknown(u"start tls"_s);
    QTest::newRow("plain") << u"plain"_s << qint64(0) << unknown(u"plain"_s);
    QTest::newRow("port beyond 32 bits")
        << u"none"_s << qint64(4294967308) << u"Ungültiger SMTP-Port: 4294967308"_s;
    QTest::newRow("negative port") << u"none"_s << qint64(-1) << u"Ungültiger SMTP-Port: -1"_s;
}

void TestSmtp::unsafe_connection_settings_are_refused() {
    QFETCH(QString, security);
    QFETCH(qint64, port);
    QFETCH(QString, message);

    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    SmtpSettings settings;
    settings.host = u"127.0.0.1"_s;
    settings.port = port != 0 ? port : listener.serverPort();
    settings.security = security;
    settings.username = u"lindora"_s;
    settings.password = u"geheim"_s;
    settings.sender_email = u"verein@example.org"_s;
    SmtpMailer mailer(settings);
    try {
        mailer.send(simple_mail());
        QFAIL("send did not fail");
    } catch (const MailConfigurationError& error) {
        QCOMPARE(error.message(), message);
    }
    QVERIFY(!listener.waitForNewConnection(0));
}

void TestSmtp::misbehaving_servers_fail_the_mail_in_bounded_time_data() {
    using Misbehaviour = SmtpServerOptions::Misbehaviour;
    QTest::addColumn<Misbehaviour>("misbehaviour");
    QTest::addColumn<QStringList>("error_parts");
    // One byte a second would hold the run for ever if each byte extended the wait.
    QTest::newRow("one byte a second")
        << Misbehaviour::Slow << QStringList{u"Zeitüberschreitung"_s, u"2 Sekunden"_s};
    QTest::newRow("continuation lines for ever")
        << Misbehaviour::Endless << QStringList{u"überlange Antwort"_s, u"512 Zeilen"_s};
    QTest::newRow("a line behind the reply to MAIL FROM")
        << Misbehaviour::Extra << QStringList{u"außer der Reihe"_s, u"250 2.0.0 extra"_s};
    QTest::newRow("connection dropped on EHLO")
        << Misbehaviour::Drop << QStringList{u"unerwartet geschlossen"_s};
}

void TestSmtp::misbehaving_servers_fail_the_mail_in_bounded_time() {
    QFETCH(SmtpServerOptions::Misbehaviour, misbehaviour);
    QFETCH(QStringList, error_parts);
    SmtpServerOptions options;
    options.misbehaviour = misbehaviour;
    SmtpFixture server;
    QVERIFY2(server.start(options), qPrintable(server.error()));
    // Nor does Qt complain about a socket that is gone (it did after a dropped connection).
    QTest::failOnWarning(QRegularExpression(u"QSocketNotifier"_s));
    SmtpMailer mailer(server.settings(), 2);
    QElapsedTimer clock;
    clock.start();
    const QString error = send_error(mailer, simple_mail());
    qInfo("%s: failed after %lld ms: %s", QTest::currentDataTag(), clock.elapsed(),
          qPrintable(error));
    for (const QString& part : error_parts)
        QVERIFY2(error.contains(part), qPrintable(error));
}

void TestSmtp::the_answer_to_the_message_has_its_own_longer_wait() {
    QCOMPARE(SmtpMailer(SmtpSettings()).data_timeout(), 600);
    SmtpServerOptions options;
    options.delay_seconds = 2;
    SmtpFixture server;
    QVERIFY2(server.start(options), qPrintable(server.error()));
    // The answer comes after twice the ordinary wait, within the one for the message.
    SmtpMailer patient(server.settings(), 1, 4);
    QCOMPARE(send_error(patient, simple_mail()), QString());
    QCOMPARE(server.messages().size(), 1);
    // And that wait is bounded too.
    SmtpMailer impatient(server.settings(), 4, 1);
    const QString error = send_error(impatient, simple_mail());
    QVERIFY2(error.startsWith(u"Zeitüberschreitung"_s) && error.contains(u"1 Sekunden"_s),
             qPrintable(error));
}

void TestSmtp::acceptance_is_reported_before_the_goodbye() {
    SmtpServerOptions options;
    options.quit_delay_seconds = 0.5;
    SmtpFixture server;
    QVERIFY2(server.start(options), qPrintable(server.error()));
    SmtpMailer mailer(server.settings());
    int calls = 0;
    int taken_then = -1;
    int quits_then = -1;
    QThread* thread = nullptr;
    mailer.send_confirmed(simple_mail(), [&] {
        ++calls;
        taken_then = int(server.messages().size());
        // QUIT is held back until this returns; give it the chance to go out anyway.
        QThread::msleep(200);
        quits_then = server.quits();
        thread = QThread::currentThread();
    });
    QCOMPARE(calls, 1);
    QCOMPARE(taken_then, 1);
    QCOMPARE(quits_then, 0);
    QCOMPARE(thread, QThread::currentThread());
    // The connection stays for the next mail; the goodbye comes with close().
    QCOMPARE(server.quits(), 0);
    mailer.close();
    QCOMPARE(server.quits(), 1);

    // A refused message is never reported as taken.
    SmtpServerOptions refusing;
    refusing.refuse_message = true;
    QVERIFY2(server.start(refusing), qPrintable(server.error()));
    SmtpMailer refused(server.settings());
    calls = 0;
    try {
        refused.send_confirmed(simple_mail(), [&] { ++calls; });
        QFAIL("send did not fail");
    } catch (const SmtpError& error) {
        QVERIFY2(error.message().contains(u"554"_s), qPrintable(error.message()));
    }
    QCOMPARE(calls, 0);
}

void TestSmtp::a_failing_acceptance_callback_ends_the_send_with_its_error() {
    SmtpFixture server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    SmtpMailer mailer(server.settings());
    try {
        mailer.send_confirmed(simple_mail(),
                              [] { throw Error(u"Protokoll nicht beschreibbar"_s); });
        QFAIL("send did not fail");
    } catch (const SmtpError& error) {
        QFAIL(qPrintable(u"the callback's error was replaced: "_s + error.message()));
    } catch (const Error& error) {
        QCOMPARE(error.message(), u"Protokoll nicht beschreibbar"_s);
    }
    // The dialogue still ends properly.
    mailer.close();
    QCOMPARE(server.messages().size(), 1);
    const QList<QJsonObject> sessions = server.sessions(1);
    QCOMPARE(sessions.size(), 1);
    QCOMPARE(verbs(sessions[0]).last(), u"QUIT"_s);
}

namespace {

int count_verb(const QJsonObject& session, const QString& verb) {
    int count = 0;
    for (const QJsonValue& entry : session.value(u"transcript"_s).toArray())
        count += entry.toObject().value(u"verb"_s).toString() == verb ? 1 : 0;
    return count;
}

// How often each envelope recipient received a message.
QMap<QString, int> deliveries(const SmtpFixture& server) {
    QMap<QString, int> counts;
    for (const QJsonObject& record : server.messages()) {
        for (const QJsonValue& to :
             record.value(u"envelope"_s).toObject().value(u"rcpt_tos"_s).toArray())
            counts[to.toString()] += 1;
    }
    return counts;
}

} // namespace

void TestSmtp::one_connection_carries_all_mails_data() {
    QTest::addColumn<SmtpServerOptions>("options");
    for (const bool pipelining : {false, true}) {
        const char* const suffix = pipelining ? ", pipelining" : "";
        SmtpServerOptions plain;
        plain.pipelining = pipelining;
        QTest::addRow("plain%s", suffix) << plain;
        SmtpServerOptions starttls = plain;
        starttls.tls = Tls::StartTls;
        starttls.auth = true;
        QTest::addRow("starttls with login%s", suffix) << starttls;
        SmtpServerOptions implicit = starttls;
        implicit.tls = Tls::Implicit;
        QTest::addRow("implicit TLS with login%s", suffix) << implicit;
    }
}

void TestSmtp::one_connection_carries_all_mails() {
    QFETCH(SmtpServerOptions, options);
    constexpr int MAILS = 5;
    SmtpFixture server;
    QVERIFY2(server.start(options), qPrintable(server.error()));
    SmtpMailer mailer(server.settings());
    for (int i = 0; i < MAILS; ++i)
        QCOMPARE(send_error(mailer, simple_mail(u"m%1@example.org"_s.arg(i))), QString());
    QCOMPARE(server.messages().size(), MAILS);
    QCOMPARE(server.connections(), 1);
    mailer.close();

    const QList<QJsonObject> sessions = server.sessions(1);
    QCOMPARE(sessions.size(), 1);
    const QJsonObject session = sessions[0];
    QCOMPARE(session.value(u"messages"_s).toInt(), MAILS);
    QCOMPARE(count_verb(session, u"AUTH"_s), options.auth ? 1 : 0);
    QCOMPARE(count_verb(session, u"EHLO"_s), options.tls == Tls::StartTls ? 2 : 1);
    QCOMPARE(count_verb(session, u"MAIL"_s), MAILS);
    QCOMPARE(count_verb(session, u"RSET"_s), 0);
    QCOMPARE(verbs(session).last().section(u'+', 0, 0), u"QUIT"_s);
    // With PIPELINING, MAIL FROM and RCPT TO go out together with DATA; without it, every
    // command waits for the reply to the one before.
    for (const QJsonValue& entry : session.value(u"transcript"_s).toArray()) {
        const QJsonObject command = entry.toObject();
        const QString verb = command.value(u"verb"_s).toString();
        const bool expected = options.pipelining && (verb == u"MAIL"_s || verb == u"RCPT"_s);
        QVERIFY2(command.value(u"pipelined"_s).toBool() == expected, qPrintable(verb));
    }
}

void TestSmtp::copies_of_one_mail_differ_only_in_their_own_headers() {
    SmtpFixture server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    SmtpMailer mailer(server.settings());
    OutgoingMail mail = simple_mail();
    mail.html_body = u"<p>Hallo Jürgen</p>"_s;
    const QStringList recipients{u"a@example.org"_s, u"b@example.org"_s};
    for (const QString& recipient : recipients) {
        mail.recipient = recipient;
        QCOMPARE(send_error(mailer, mail), QString());
    }
    // Another text after the copies is sent as it now reads.
    mail.recipient = u"c@example.org"_s;
    mail.body = u"Anderer Text\n"_s;
    QCOMPARE(send_error(mailer, mail), QString());
    mailer.close();
    QCOMPARE(server.messages().size(), 3);

    // Date, Message-ID, From and To of each copy; the rest byte for byte the same.
    const auto split = [&](int index) {
        const QByteArray raw = server.raw_message(index);
        const qsizetype subject = raw.indexOf("\r\nSubject: ");
        return std::pair(raw.left(subject), raw.mid(subject));
    };
    const auto [head_a, rest_a] = split(0);
    const auto [head_b, rest_b] = split(1);
    QCOMPARE(rest_a, rest_b);
    QVERIFY(head_a.contains("To: <a@example.org>"));
    QVERIFY(head_b.contains("To: <b@example.org>"));
    QVERIFY(raw_header_value(head_a, "Message-ID") != raw_header_value(head_b, "Message-ID"));
    const QList<QJsonObject> messages = server.messages();
    const QJsonObject third = messages[2].value(u"message"_s).toObject();
    const QJsonArray parts = third.value(u"tree"_s).toObject().value(u"parts"_s).toArray();
    QCOMPARE(parts[0].toObject().value(u"text"_s).toString(), u"Anderer Text\n"_s);
    QCOMPARE(third.value(u"to"_s).toArray()[0].toObject().value(u"address"_s).toString(),
             u"c@example.org"_s);
}

void TestSmtp::a_refused_mail_is_reset_and_the_session_goes_on_data() {
    QTest::addColumn<SmtpServerOptions>("options");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QStringList>("error_parts");
    // The verbs from the refused mail's MAIL up to the next mail's DATA.
    QTest::addColumn<QStringList>("expected");

    for (const bool pipelining : {false, true}) {
        const char* const suffix = pipelining ? ", pipelining" : "";
        SmtpServerOptions options;
        options.pipelining = pipelining;
        options.refuse_recipient = u"weg@example.org"_s;
        QTest::addRow("recipient refused%s", suffix)
            << options << u"weg@example.org"_s
            << QStringList{u"Empfängeradresse <weg@example.org>"_s, u"550"_s}
            << (pipelining ? QStringList{u"MAIL"_s, u"RCPT"_s, u"DATA"_s, u"RSET"_s, u"MAIL"_s,
                                         u"RCPT"_s, u"DATA"_s}
                           : QStringList{u"MAIL"_s, u"RCPT"_s, u"RSET"_s, u"MAIL"_s, u"RCPT"_s,
                                         u"DATA"_s});
    }
    SmtpServerOptions utf8;
    QTest::addRow("address refused before any command")
        << utf8 << u"jürgen@bücher.example"_s << QStringList{u"SMTPUTF8"_s}
        << QStringList{u"MAIL"_s, u"RCPT"_s, u"DATA"_s};
}

void TestSmtp::a_refused_mail_is_reset_and_the_session_goes_on() {
    QFETCH(SmtpServerOptions, options);
    QFETCH(QString, refused);
    QFETCH(QStringList, error_parts);
    QFETCH(QStringList, expected);

    SmtpFixture server;
    QVERIFY2(server.start(options), qPrintable(server.error()));
    SmtpMailer mailer(server.settings());
    QCOMPARE(send_error(mailer, simple_mail(u"a@example.org"_s)), QString());
    const QString error = send_error(mailer, simple_mail(refused));
    for (const QString& part : error_parts)
        QVERIFY2(error.contains(part), qPrintable(error));
    QCOMPARE(send_error(mailer, simple_mail(u"b@example.org"_s)), QString());
    QCOMPARE(send_error(mailer, simple_mail(u"c@example.org"_s)), QString());
    mailer.close();

    QCOMPARE(deliveries(server),
             (QMap<QString, int>{
                 {u"a@example.org"_s, 1}, {u"b@example.org"_s, 1}, {u"c@example.org"_s, 1}}));
    QCOMPARE(server.connections(), 1);
    const QList<QJsonObject> sessions = server.sessions(1);
    QCOMPARE(sessions.size(), 1);
    QStringList seen = verbs(sessions[0]);
    // From the second MAIL on.
    seen = seen.mid(seen.indexOf(u"MAIL"_s, seen.indexOf(u"MAIL"_s) + 1));
    QCOMPARE(seen.mid(0, expected.size()), expected);
    QCOMPARE(count_verb(sessions[0], u"RSET"_s), expected.count(u"RSET"_s));
}

void TestSmtp::servers_ending_connections_lose_and_duplicate_nothing_data() {
    QTest::addColumn<SmtpServerOptions>("options");
    // The mail (0-based) that fails, or -1.
    QTest::addColumn<int>("failing");
    QTest::addColumn<QStringList>("error_parts");
    QTest::addColumn<int>("connections");

    for (const bool pipelining : {false, true}) {
        const char* const suffix = pipelining ? ", pipelining" : "";
        SmtpServerOptions every_third;
        every_third.pipelining = pipelining;
        every_third.close_after = 3;
        QTest::addRow("closed after every third message%s", suffix)
            << every_third << -1 << QStringList() << 3;
        SmtpServerOptions every_one = every_third;
        every_one.close_after = 1;
        QTest::addRow("closed right behind every message%s", suffix)
            << every_one << -1 << QStringList() << 7;
        SmtpServerOptions limit;
        limit.pipelining = pipelining;
        limit.limit_per_connection = 2;
        QTest::addRow("452 at MAIL after two messages%s", suffix)
            << limit << -1 << QStringList() << 4;
        SmtpServerOptions shutdown_mail;
        shutdown_mail.pipelining = pipelining;
        shutdown_mail.shutdown_at = u"MAIL:3"_s;
        QTest::addRow("421 at the third MAIL%s", suffix)
            << shutdown_mail << -1 << QStringList() << 2;
        SmtpServerOptions shutdown_rcpt = shutdown_mail;
        shutdown_rcpt.shutdown_at = u"RCPT:3"_s;
        QTest::addRow("421 at the third RCPT%s", suffix)
            << shutdown_rcpt << -1 << QStringList() << 2;
    }
    SmtpServerOptions every_third_tls;
    every_third_tls.tls = Tls::StartTls;
    every_third_tls.auth = true;
    every_third_tls.pipelining = true;
    every_third_tls.close_after = 3;
    QTest::addRow("closed after every third message, starttls with login")
        << every_third_tls << -1 << QStringList() << 3;
    SmtpServerOptions shutdown_implicit;
    shutdown_implicit.tls = Tls::Implicit;
    shutdown_implicit.auth = true;
    shutdown_implicit.shutdown_at = u"MAIL:4"_s;
    QTest::addRow("421 at the fourth MAIL, implicit TLS with login")
        << shutdown_implicit << -1 << QStringList() << 2;
    SmtpServerOptions limit_550;
    limit_550.limit_per_connection = 2;
    limit_550.limit_reply = u"550 5.7.1 Too many messages for this session"_s;
    QTest::addRow("550 at MAIL after two messages") << limit_550 << -1 << QStringList() << 4;
    // Once the message has gone out, the mail is not sent again, whatever the answer.
    SmtpServerOptions shutdown_end;
    shutdown_end.shutdown_at = u"END:3"_s;
    QTest::addRow("421 to the third message")
        << shutdown_end << 2 << QStringList{u"Nachricht abgelehnt"_s, u"421 4.3.2"_s} << 2;
}

void TestSmtp::servers_ending_connections_lose_and_duplicate_nothing() {
    QFETCH(SmtpServerOptions, options);
    QFETCH(int, failing);
    QFETCH(QStringList, error_parts);
    QFETCH(int, connections);
    constexpr int MAILS = 7;

    SmtpFixture server;
    QVERIFY2(server.start(options), qPrintable(server.error()));
    SmtpMailer mailer(server.settings());
    QMap<QString, int> expected;
    for (int i = 0; i < MAILS; ++i) {
        const QString recipient = u"m%1@example.org"_s.arg(i);
        const QString error = send_error(mailer, simple_mail(recipient));
        if (i == failing) {
            for (const QString& part : error_parts)
                QVERIFY2(error.contains(part), qPrintable(error));
        } else {
            QVERIFY2(error.isEmpty(), qPrintable(u"mail %1: "_s.arg(i) + error));
            expected[recipient] = 1;
        }
    }
    mailer.close();
    QCOMPARE(deliveries(server), expected);
    QCOMPARE(server.connections(), connections);
    // Every connection logged in (where asked) once and saw its messages.
    int taken = 0;
    for (const QJsonObject& session : server.sessions(connections)) {
        taken += session.value(u"messages"_s).toInt();
        QCOMPARE(count_verb(session, u"AUTH"_s), options.auth ? 1 : 0);
    }
    QCOMPARE(taken, int(expected.size()));
}

void TestSmtp::a_pipelined_mail_with_a_refused_recipient_reaches_no_one() {
    // With the envelope pipelined, the server answers DATA with 354 for the recipient it
    // took; the message must not go out to that one alone.
    SmtpServerOptions options;
    options.pipelining = true;
    options.refuse_recipient = u"weg@example.org"_s;
    SmtpFixture server;
    QVERIFY2(server.start(options), qPrintable(server.error()));
    SmtpMailer mailer(server.settings());
    const QString error = send_error(mailer, simple_mail(u"a@example.org, weg@example.org"_s));
    QVERIFY2(error.contains(u"Empfängeradresse <weg@example.org>"_s) && error.contains(u"550"_s),
             qPrintable(error));
    QCOMPARE(send_error(mailer, simple_mail(u"b@example.org"_s)), QString());
    mailer.close();
    QCOMPARE(deliveries(server), (QMap<QString, int>{{u"b@example.org"_s, 1}}));
    // The connection waiting for the message was given up; the next mail had a new one.
    QCOMPARE(server.connections(), 2);
}

void TestSmtp::a_connection_dropped_while_idle_is_replaced() {
    SmtpServerOptions options;
    options.tls = Tls::StartTls;
    options.auth = true;
    options.idle_drop_seconds = 0.3;
    SmtpFixture server;
    QVERIFY2(server.start(options), qPrintable(server.error()));
    SmtpMailer mailer(server.settings());
    QCOMPARE(send_error(mailer, simple_mail(u"a@example.org"_s)), QString());
    // The server's idle timeout passes before the next mail.
    QTRY_COMPARE_WITH_TIMEOUT(server.sessions(1, 100).size(), 1, 10000);
    QCOMPARE(send_error(mailer, simple_mail(u"b@example.org"_s)), QString());
    QCOMPARE(send_error(mailer, simple_mail(u"c@example.org"_s)), QString());
    mailer.close();
    QCOMPARE(deliveries(server),
             (QMap<QString, int>{
                 {u"a@example.org"_s, 1}, {u"b@example.org"_s, 1}, {u"c@example.org"_s, 1}}));
    QCOMPARE(server.connections(), 2);
    const QList<QJsonObject> sessions = server.sessions(2);
    QCOMPARE(sessions.size(), 2);
    // The dropped one got no command after its last mail; the new one logged in again.
    QCOMPARE(verbs(sessions[0]).last(), u"DATA+tls"_s);
    QCOMPARE(count_verb(sessions[1], u"AUTH"_s), 1);
    QCOMPARE(sessions[1].value(u"messages"_s).toInt(), 2);
}

void TestSmtp::close_ends_the_session_and_a_later_send_opens_a_new_one() {
    SmtpFixture server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    {
        // Nothing sent, nothing opened.
        SmtpMailer unused(server.settings());
        unused.close();
    }
    QCOMPARE(server.connections(), 0);

    SmtpMailer mailer(server.settings());
    QCOMPARE(send_error(mailer, simple_mail()), QString());
    mailer.close();
    QCOMPARE(server.sessions(1).size(), 1);
    QCOMPARE(verbs(server.sessions(1)[0]).last(), u"QUIT"_s);
    mailer.close(); // nothing left to end
    QCOMPARE(send_error(mailer, simple_mail()), QString());
    QCOMPARE(server.connections(), 2);
    {
        // The mailer's end says goodbye as well.
        SmtpMailer other(server.settings());
        QCOMPARE(send_error(other, simple_mail()), QString());
    }
    mailer.close();
    const QList<QJsonObject> sessions = server.sessions(3);
    QCOMPARE(sessions.size(), 3);
    for (const QJsonObject& session : sessions)
        QCOMPARE(verbs(session).last(), u"QUIT"_s);
    QCOMPARE(server.messages().size(), 3);
}

void TestSmtp::new_connections_resume_the_tls_session() {
    SmtpServerOptions options;
    options.tls = Tls::StartTls;
    options.auth = true;
    options.close_after = 1;
    SmtpFixture server;
    QVERIFY2(server.start(options), qPrintable(server.error()));
    SmtpMailer mailer(server.settings());
    for (int i = 0; i < 3; ++i)
        QCOMPARE(send_error(mailer, simple_mail(u"m%1@example.org"_s.arg(i))), QString());
    mailer.close();
    const QList<QJsonObject> sessions = server.sessions(3);
    QCOMPARE(sessions.size(), 3);
    QCOMPARE(sessions[0].value(u"tls_resumed"_s).toBool(), false);
#ifdef Q_OS_WIN
    QSKIP("Schannel keeps its TLS sessions to itself");
#endif
    QCOMPARE(sessions[1].value(u"tls_resumed"_s).toBool(), true);
    QCOMPARE(sessions[2].value(u"tls_resumed"_s).toBool(), true);
    // Resumed or not, each connection verified who it talks to and logged in.
    for (const QJsonObject& session : sessions) {
        QCOMPARE(session.value(u"sni"_s).toString(), u"localhost"_s);
        QCOMPARE(count_verb(session, u"AUTH"_s), 1);
    }
}

void TestSmtp::a_mailer_works_on_a_thread_without_an_event_loop() {
    // As the window's run does: the mailer is made and used on a worker thread that never
    // runs an event loop of its own.
    SmtpServerOptions options;
    options.tls = Tls::StartTls;
    SmtpFixture server;
    QVERIFY2(server.start(options), qPrintable(server.error()));
    const SmtpSettings settings = server.settings();
    QStringList errors;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        SmtpMailer mailer(settings);
        for (int i = 0; i < 3; ++i)
            errors.append(send_error(mailer, simple_mail(u"m%1@example.org"_s.arg(i))));
    }));
    worker->start();
    QVERIFY(worker->wait(60000));
    QCOMPARE(errors, (QStringList{QString(), QString(), QString()}));
    QCOMPARE(server.messages().size(), 3);
    QCOMPARE(server.connections(), 1);
    QCOMPARE(verbs(server.sessions(1).value(0)).last(), u"QUIT+tls"_s);
}

void TestSmtp::stored_security_values_decide_the_encryption_data() {
    QTest::addColumn<Tls>("server_tls");
    QTest::addColumn<QString>("security");
    // 1: AUTH over TLS, 0: AUTH in clear, -1: refused before any connection.
    QTest::addColumn<int>("expected");
    // The server offers STARTTLS and takes AUTH with or without it, as a careless one does:
    // only the mailer decides whether the password goes out in clear.
    QTest::newRow("empty: the default STARTTLS") << Tls::StartTls << QString() << 1;
    QTest::newRow("blank and none: explicitly none") << Tls::StartTls << u" none"_s << 0;
    QTest::newRow("NONE in capitals") << Tls::StartTls << u"NONE"_s << 0;
    QTest::newRow("starttls with a blank") << Tls::StartTls << u"starttls "_s << 1;
    QTest::newRow("SSL in capitals") << Tls::Implicit << u"SSL"_s << 1;
    QTest::newRow("tls is no known value") << Tls::StartTls << u"tls"_s << -1;
}

void TestSmtp::stored_security_values_decide_the_encryption() {
    QFETCH(Tls, server_tls);
    QFETCH(QString, security);
    QFETCH(int, expected);

    SmtpServerOptions options;
    options.tls = server_tls;
    options.optional_starttls = true;
    options.auth = true;
    options.auth_before_tls = true;
    SmtpFixture server;
    QVERIFY2(server.start(options), qPrintable(server.error()));
    SmtpSettings settings = server.settings();
    settings.security = security;
    SmtpMailer mailer(settings);
    if (expected < 0) {
        try {
            mailer.send(simple_mail());
            QFAIL("send did not fail");
        } catch (const MailConfigurationError& error) {
            QCOMPARE(error.message(),
                     u"Unbekannte Verschlüsselung \"tls\": erlaubt sind starttls, ssl und none."_s);
        }
        QCOMPARE(server.connections(), 0);
        return;
    }
    QCOMPARE(send_error(mailer, simple_mail()), QString());
    mailer.close();
    const QJsonObject session = server.sessions(1).value(0);
    QVERIFY(session.value(u"authenticated"_s).toBool());
    QCOMPARE(session.value(u"auth_tls"_s).toBool(), expected == 1);
}

void TestSmtp::failures_are_explained_before_the_original_text_data() {
    QTest::addColumn<SmtpServerOptions>("options");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("security");
    QTest::addColumn<bool>("login");
    QTest::addColumn<bool>("closed_port");
    QTest::addColumn<QStringList>("explanation");
    QTest::addColumn<QStringList>("original");

    SmtpServerOptions plain;
    SmtpServerOptions implicit;
    implicit.tls = Tls::Implicit;
    SmtpServerOptions starttls;
    starttls.tls = Tls::StartTls;
    const QString localhost = u"localhost"_s;

#ifdef Q_OS_WIN
    const QString self_signed = u"not trusted"_s;
#else
    const QString wrong_version = u"wrong version number"_s;
    const QString self_signed = u"self-signed"_s;
#endif
#ifndef Q_OS_WIN
    // Schannel does not fail on the plain greeting but waits for a hello until the time-out,
    // whose explanation names the usual ports as well.
    QTest::newRow("SSL/TLS against a plain port")
        << plain << localhost << u"ssl"_s << false << false
        << QStringList{u"nicht sofort verschlüsselt"_s, u"Port 587"_s, u"„STARTTLS (empfohlen)“"_s}
        << QStringList{u"TLS-Verbindung zum SMTP-Server localhost:"_s, wrong_version};
#endif
    QTest::newRow("STARTTLS against an implicit TLS port")
        << implicit << localhost << u"starttls"_s << false << false
        << QStringList{u"Zeitüberschreitung: Der Server localhost hat sich an Port"_s,
                       u"nicht gemeldet"_s, u"Port 465 „SSL/TLS“"_s}
        << QStringList{u"hat nicht innerhalb von 2 Sekunden geantwortet"_s};
    QTest::newRow("STARTTLS not offered")
        << plain << localhost << u"starttls"_s << false << false
        << QStringList{u"keine Verschlüsselung mit STARTTLS an"_s, u"Port 587"_s}
        << QStringList{u"bietet kein STARTTLS an"_s};
    QTest::newRow("no encryption where the server requires it")
        << starttls << localhost << u"none"_s << false << false
        << QStringList{u"verlangt eine verschlüsselte Verbindung"_s}
        << QStringList{u"Absenderadresse <verein@example.org> abgelehnt: 530"_s, u"STARTTLS"_s};

    SmtpServerOptions untrusted = implicit;
    untrusted.untrusted_certificate = true;
    QTest::newRow("self-signed certificate") << untrusted << localhost << u"ssl"_s << false
                                             << false
                                             // The steps of the system it runs on.
                                             << QStringList {
        u"Dem Zertifikat des Servers wird nicht vertraut"_s,
#ifdef Q_OS_WIN
            u"„Aktueller Benutzer“"_s, u"„Vertrauenswürdige Stammzertifizierungsstellen“"_s
    }
#else
            u"/usr/local/share/ca-certificates"_s, u"„sudo update-ca-certificates“"_s
    }
#endif
    << QStringList{u"TLS-Verbindung zum SMTP-Server localhost:"_s, self_signed};
    QTest::newRow("host name not in the certificate")
        << starttls << u"127.0.0.1"_s << u"starttls"_s << false << false
        << QStringList{u"gilt nicht für „127.0.0.1“, sondern für „localhost“"_s}
        << QStringList{u"TLS-Verbindung zum SMTP-Server 127.0.0.1:"_s};
    QTest::newRow("host not found")
        << plain << u"smtp.example .org"_s << u"none"_s << false << false
        << QStringList{u"Der Server „smtp.example .org“ wurde nicht gefunden"_s, u"Leerzeichen"_s}
        << QStringList{u"Verbindung zum SMTP-Server smtp.example .org:"_s};
    QTest::newRow("connection refused")
        << plain << u"127.0.0.1"_s << u"none"_s << false << true
        << QStringList{u"Der Server 127.0.0.1 nimmt an Port"_s, u"keine Verbindung an"_s,
                       u"Firewall"_s}
        << QStringList{u"Verbindung zum SMTP-Server 127.0.0.1:"_s, u"fehlgeschlagen"_s};

    const auto refusing_login = [&](const QString& reply) {
        SmtpServerOptions options = starttls;
        options.auth = true;
        options.auth_reply = reply;
        return options;
    };
    const QStringList wrong_password{u"hat die Anmeldung abgelehnt"_s, u"App-Passwort"_s,
                                     u"vollständige E-Mail-Adresse"_s};
    QTest::newRow("login refused 535 5.7.8")
        << refusing_login(u"535 5.7.8 Error: authentication failed"_s) << localhost << u"starttls"_s
        << true << false << wrong_password
        << QStringList{u"Anmeldung am SMTP-Server"_s, u"535 5.7.8 Error: authentication failed"_s};
    QTest::newRow("login refused 534 5.7.9")
        << refusing_login(u"534 5.7.9 Application-specific password required"_s) << localhost
        << u"starttls"_s << true << false
        << QStringList{u"verlangt ein App-Passwort statt des normalen Passworts"_s}
        << QStringList{u"534 5.7.9 Application-specific password required"_s};
    QTest::newRow("login refused 535 without an enhanced code")
        << refusing_login(u"535 Incorrect authentication data"_s) << localhost << u"starttls"_s
        << true << false << wrong_password << QStringList{u"535 Incorrect authentication data"_s};
    const QStringList microsoft{u"Microsoft lässt für dieses Postfach keinen Versand"_s,
                                u"„Authentifiziertes SMTP“"_s, u"Anmeldung mit Microsoft"_s};
    QTest::newRow("Microsoft: SMTP AUTH disabled")
        << refusing_login(u"535 5.7.139 Authentication unsuccessful, SmtpClientAuthentication is "
                          u"disabled for the Mailbox."_s)
        << localhost << u"starttls"_s << true << false << microsoft
        << QStringList{u"535 5.7.139 Authentication unsuccessful"_s};
    QTest::newRow("Microsoft: basic authentication disabled")
        << refusing_login(u"535 5.7.3 Authentication unsuccessful, basic authentication is "
                          u"disabled."_s)
        << localhost << u"starttls"_s << true << false << microsoft
        << QStringList{u"basic authentication is disabled"_s};

    const auto refusing_sender = [&](const QString& reply) {
        SmtpServerOptions options;
        options.mail_reply = reply;
        return options;
    };
    QTest::newRow("Microsoft: not authenticated 5.7.57")
        << refusing_sender(u"530 5.7.57 Client not authenticated to send mail."_s) << localhost
        << u"none"_s << false << false
        << (QStringList(microsoft) << u"Benutzername und Passwort ein"_s)
        << QStringList{u"530 5.7.57 Client not authenticated"_s};
    const QStringList own_sender{u"nimmt „verein@example.org“ nicht als Absender an"_s,
                                 u"Adresse des Kontos"_s};
    QTest::newRow("sender refused 550 5.7.1")
        << refusing_sender(u"550 5.7.1 Sender address rejected: not owned by user lindora"_s)
        << localhost << u"none"_s << false << false << own_sender
        << QStringList{u"Absenderadresse <verein@example.org> abgelehnt: 550 5.7.1"_s};
    QTest::newRow("sender refused 553")
        << refusing_sender(u"553 5.7.1 <verein@example.org>: Sender address rejected"_s)
        << localhost << u"none"_s << false << false << own_sender
        << QStringList{u"553 5.7.1 <verein@example.org>: Sender address rejected"_s};

    SmtpServerOptions too_large;
    too_large.data_reply = u"552 5.3.4 Message size exceeds fixed maximum message size"_s;
    QTest::newRow("message too large 552")
        << too_large << localhost << u"none"_s << false << false
        << QStringList{u"Die Mail ist dem Server zu groß"_s, u"Bild der Grußkarte"_s}
        << QStringList{u"Nachricht abgelehnt: 552 5.3.4 Message size exceeds"_s};
}

void TestSmtp::failures_are_explained_before_the_original_text() {
    QFETCH(SmtpServerOptions, options);
    QFETCH(QString, host);
    QFETCH(QString, security);
    QFETCH(bool, login);
    QFETCH(bool, closed_port);
    QFETCH(QStringList, explanation);
    QFETCH(QStringList, original);

    SmtpFixture server;
    QVERIFY2(server.start(options), qPrintable(server.error()));
    SmtpSettings settings = server.settings();
    if (closed_port)
        server.stop();
    settings.host = host;
    settings.security = security;
    if (!login) {
        settings.username.clear();
        settings.password.clear();
    }
    SmtpMailer mailer(settings, 2);
    const QString error = send_error(mailer, simple_mail());
    mailer.close();

    // The explanation comes first, then the original text unchanged.
    const qsizetype split = error.indexOf(u"\n\nMeldung: "_s);
    QVERIFY2(split > 0, qPrintable(error));
    const QString advice = error.left(split);
    const QString own_text = error.mid(split + 11);
    for (const QString& part : explanation)
        QVERIFY2(advice.contains(part), qPrintable(u"missing \"%1\" in: %2"_s.arg(part, error)));
    for (const QString& part : original)
        QVERIFY2(own_text.contains(part), qPrintable(u"missing \"%1\" in: %2"_s.arg(part, error)));
    if (!closed_port)
        QVERIFY(server.messages().isEmpty());
}

void TestSmtp::addresses_that_would_add_smtp_parameters_are_refused_data() {
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<QString>("message");
    const QString sender = u"verein@example.org"_s;
    const QString injection = u"b@example.org> NOTIFY=SUCCESS ORCPT=rfc822;x@evil.example"_s;
    QTest::newRow("recipient with parameters behind it")
        << sender << injection
        << u"Die Empfängeradresse „%1“ ist ungültig: Die Zeichen „<“ und „>“ sind nicht "
           u"erlaubt."_s.arg(injection);
    QTest::newRow("recipient with a blank")
        << sender << u"max muster@example.org"_s
        << u"Die Empfängeradresse „max muster@example.org“ ist ungültig: Sie enthält ein "
           u"Leerzeichen."_s;
    QTest::newRow("second recipient of a list")
        << sender << u"a@example.org, <b@example.org NOTIFY=NEVER>"_s
        << u"Die Empfängeradresse „b@example.org NOTIFY=NEVER“ ist ungültig: Sie enthält ein "
           u"Leerzeichen."_s;
    QTest::newRow("recipient without a domain")
        << sender << u"max"_s
        << u"Die Empfängeradresse „max“ ist ungültig: Erwartet wird eine Adresse wie "
           u"name@example.org."_s;
    QTest::newRow("sender with parameters behind it")
        << u"verein@example.org> SIZE=1 BODY=8BITMIME"_s << u"max@example.org"_s
        << u"Die Absenderadresse „verein@example.org> SIZE=1 BODY=8BITMIME“ ist ungültig: Die "
           u"Zeichen „<“ und „>“ sind nicht erlaubt."_s;
}

void TestSmtp::addresses_that_would_add_smtp_parameters_are_refused() {
    QFETCH(QString, sender);
    QFETCH(QString, recipient);
    QFETCH(QString, message);

    SmtpFixture server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    SmtpSettings settings = server.settings();
    settings.sender_email = sender;
    SmtpMailer mailer(settings);
    try {
        mailer.send(simple_mail(recipient));
        QFAIL("send did not fail");
    } catch (const Error& error) {
        QCOMPARE(error.message(), message);
    }
    QCOMPARE(server.connections(), 0);
    // Only that mail fails: the next one of the same mailer goes out.
    if (sender == server.settings().sender_email) {
        QCOMPARE(send_error(mailer, simple_mail()), QString());
        mailer.close();
        const QList<QJsonObject> messages = server.messages();
        QCOMPARE(messages.size(), 1);
        const QJsonObject envelope = messages[0].value(u"envelope"_s).toObject();
        QCOMPARE(envelope.value(u"rcpt_tos"_s).toArray(), QJsonArray{u"max@example.org"_s});
        QVERIFY(envelope.value(u"rcpt_options"_s).toArray().isEmpty());
    }
}

void TestSmtp::a_refused_login_names_the_providers_catch() {
    // Against a provider's server the advice names its own switch.
    SmtpFailure failure;
    failure.stage = SmtpFailure::Stage::Login;
    failure.host = u"mail.gmx.net"_s;
    failure.port = 587;
    failure.has_username = true;
    failure.reply_code = 535;
    failure.reply_text = u"Authentication credentials invalid"_s;
    const QString explanation = explain_smtp_failure(failure);
    QVERIFY2(explanation.startsWith(u"Der Server hat die Anmeldung abgelehnt."_s),
             qPrintable(explanation));
    QVERIFY2(explanation.contains(u"GMX: "_s + provider_by_id(u"gmx"_s)->hint),
             qPrintable(explanation));
    failure.host = u"smtp.verein.example"_s;
    QVERIFY(!explain_smtp_failure(failure).contains(u"GMX"_s));
    // Nothing to add where the dialogue gives no hint.
    failure.reply_code = 451;
    failure.stage = SmtpFailure::Stage::Data;
    QCOMPARE(explain_smtp_failure(failure), QString());
    QCOMPARE(explained_failure_text(QString(), u"451 später"_s), u"451 später"_s);
}

void TestSmtp::a_failure_says_whether_trying_later_may_help_data() {
    QTest::addColumn<SmtpServerOptions>("options");
    QTest::addColumn<int>("failure");
    SmtpServerOptions temporary;
    temporary.fail_at = u"END:1"_s;
    QTest::newRow("451 to the message") << temporary << int(SendFailure::Temporary);
    SmtpServerOptions closing;
    closing.fail_at = u"RCPT:1"_s;
    closing.fail_reply = u"421 4.7.0 Try again later, closing connection"_s;
    QTest::newRow("421 to the recipient") << closing << int(SendFailure::Temporary);
    SmtpServerOptions rate;
    rate.rate_limit_per_minute = 0;
    rate.limit_per_connection = 0;
    rate.fail_at = u"MAIL:1"_s;
    rate.fail_reply = u"450 4.7.0 rate limit exceeded"_s;
    QTest::newRow("450 rate limit") << rate << int(SendFailure::Temporary);
    SmtpServerOptions refused;
    refused.refuse_recipient = u"max@example.org"_s;
    QTest::newRow("550 to the recipient") << refused << int(SendFailure::Permanent);
    SmtpServerOptions rejected;
    rejected.refuse_message = true;
    QTest::newRow("554 to the message") << rejected << int(SendFailure::Permanent);
    SmtpServerOptions dropped;
    dropped.misbehaviour = SmtpServerOptions::Misbehaviour::Drop;
    QTest::newRow("dropped after the greeting") << dropped << int(SendFailure::Temporary);
    SmtpServerOptions silent;
    silent.silent = true;
    QTest::newRow("no greeting") << silent << int(SendFailure::Unreachable);
    SmtpServerOptions untrusted;
    untrusted.tls = SmtpServerOptions::Tls::Implicit;
    untrusted.untrusted_certificate = true;
    QTest::newRow("TLS handshake") << untrusted << int(SendFailure::Unreachable);
}

void TestSmtp::a_failure_says_whether_trying_later_may_help() {
    QFETCH(SmtpServerOptions, options);
    QFETCH(int, failure);
    SmtpFixture server;
    QVERIFY2(server.start(options), qPrintable(server.error()));
    SmtpMailer mailer(server.settings(), 1);
    try {
        mailer.send(simple_mail());
        QFAIL("sent");
    } catch (const SmtpError& error) {
        QCOMPARE(int(error.failure()), failure);
    }
}

void TestSmtp::a_closed_port_is_unreachable() {
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    SmtpSettings settings;
    settings.host = u"127.0.0.1"_s;
    settings.port = port;
    settings.sender_email = u"verein@example.org"_s;
    SmtpMailer mailer(settings);
    try {
        mailer.send(simple_mail());
        QFAIL("sent");
    } catch (const SmtpError& error) {
        QCOMPARE(error.failure(), SendFailure::Unreachable);
    }
}

QTEST_GUILESS_MAIN(TestSmtp)
#include "test_smtp.moc"
