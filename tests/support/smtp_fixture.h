#pragma once

#include "lindora/settings/settings.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace lindora::test {

// How the test SMTP server behaves (tests/support/smtp_server.py).
struct SmtpServerOptions {
    enum class Tls {
        None,     // plain TCP, STARTTLS not offered
        StartTls, // STARTTLS offered and required before MAIL (unless optional_starttls)
        Implicit  // TLS from the first byte
    };
    Tls tls = Tls::None;
    bool optional_starttls = false;
    // AUTH offered with these mechanisms (names outside PLAIN and LOGIN are only announced).
    // Over plain TCP AUTH is offered as well; with STARTTLS only after the handshake.
    bool auth = false;
    QString user = QStringLiteral("lindora");
    QString password = QStringLiteral("geheim");
    QStringList auth_mechanisms = {QStringLiteral("PLAIN"), QStringLiteral("LOGIN")};
    bool auth_before_tls = false; // with STARTTLS: AUTH offered before the handshake too
    bool smtputf8 = false;
    QString refuse_recipient;    // RCPT TO this address gets 550
    bool refuse_message = false; // every message gets 554 after DATA
    // Replies (code and text) that refuse, as a provider would: every AUTH, every MAIL FROM,
    // every message after DATA.
    QString auth_reply;
    QString mail_reply;
    QString data_reply;
    bool silent = false;                // takes connections and never greets
    double delay_seconds = 0;           // wait before answering each message
    bool inject_after_starttls = false; // a plaintext reply right behind "220" to STARTTLS
    bool untrusted_certificate = false; // a self-signed certificate nobody trusts
    bool sink = false;                  // record nothing (benchmarks)
    // The test's own process left without TLS: the test CA is not made trusted there.
    bool keep_client_without_tls = false;
    bool refuse_ehlo = false;      // an old server: EHLO gets 502, HELO works
    bool ignore_quit = false;      // never answers QUIT
    double quit_delay_seconds = 0; // marks each QUIT (quits()), then waits to answer
    // A hand-made server that goes wrong: replies one byte a second, continuation lines for
    // ever after EHLO, a second line behind the reply to MAIL FROM, or the connection closed
    // on EHLO.
    enum class Misbehaviour { None, Slow, Endless, Extra, Drop };
    Misbehaviour misbehaviour = Misbehaviour::None;
    bool pipelining = false;      // PIPELINING offered in the answer to EHLO
    int close_after = 0;          // connection closed right behind every Nth message's 250
    double idle_drop_seconds = 0; // a client silent this long after a reply: 421, dropped
    QString shutdown_at;          // "MAIL:3", "RCPT:n", "DATA:n", "END:n": 421 and closed
    int limit_per_connection = 0; // MAIL after this many messages on one connection ...
    QString limit_reply;          // ... gets this reply (default 452 4.5.3)
    // "END:2,RCPT:3": the Nth such command over all connections (END: the end of a
    // message) gets fail_reply; the connection stays open unless the reply is a 421.
    QString fail_at;
    QString fail_reply; // default "451 4.3.0 Temporary failure, try again later"
    // MAIL after this many messages within one minute gets "450 4.7.0 rate limit"; the
    // minute is the server's clock unless set_minute() names one.
    int rate_limit_per_minute = 0;
    // AUTH XOAUTH2 (offered when auth_mechanisms names it) passes only with an access token
    // that the authorization server fixture lists in this file as valid for the user.
    QString xoauth2_tokens_file;
    bool xoauth2_disabled = false; // even a valid token gets Microsoft's "SMTP AUTH disabled"
};

// A real SMTP server on 127.0.0.1, in a Python process of its own. start() waits for the
// server's ready line; every message it takes is available from messages() as soon as the
// client has its 250. The fixture's CA is added to the process's default
// QSslConfiguration, so that "localhost" verifies; the system CAs stay trusted.
class SmtpFixture {
public:
    SmtpFixture();
    ~SmtpFixture();
    SmtpFixture(const SmtpFixture&) = delete;
    SmtpFixture& operator=(const SmtpFixture&) = delete;

    // False, with error(), when the server did not come up.
    bool start(const SmtpServerOptions& options = {});
    void stop();

    quint16 port() const { return port_; }
    const QString& error() const { return error_; }
    // The local host's canonical name as the server's own getaddrinfo sees it.
    const QString& fqdn() const { return fqdn_; }
    QString output_dir() const { return out_ ? out_->path() : QString(); }

    // Settings that reach this server: host "localhost" (the name in its certificate), its
    // port, the matching security and, with AUTH, its user and password; sender
    // "Lindora Verein" <verein@example.org>.
    SmtpSettings settings() const;

    // One record per message taken, in order: "envelope" (mail_from, rcpt_tos, mail_options,
    // rcpt_options), "session" (ehlo, tls, sni, authenticated, auth_user, transcript of
    // {verb, arg, tls}, auth_tls), "message" (the view of Python's email package: header_names,
    // subject, from/to as [{display_name, address}], tree of parts with content_type,
    // charset, transfer_encoding, content_id, disposition, filename, text or data_base64,
    // parts; defects, bare_lf, bare_cr, max_line_length, ends_with_crlf).
    QList<QJsonObject> messages() const;
    // The bytes of message n (0-based) as they arrived, dot-stuffing removed.
    QByteArray raw_message(int index) const;
    // How many QUIT commands have come in so far (with quit_delay_seconds only).
    int quits() const;
    // How many connections the server has accepted so far.
    int connections() const;
    // The minute that the rate limit counts in from now on (any text, e.g. the pinned
    // clock's "2025-03-05T08:15"), so that tests need not wait for a real one to pass.
    void set_minute(const QString& minute) const;
    // Waits (bounded) until count connections have ended and returns the records of all
    // ended ones: ehlo, tls, sni, tls_resumed, authenticated, auth_user, messages (taken on
    // it), transcript (each command with verb, arg, tls, and pipelined: sent before the
    // reply to the one ahead of it), auth_tls (every AUTH came over TLS; null without AUTH).
    QList<QJsonObject> sessions(int count, int timeout_ms = 15000);

    // Adds the test CA to the default QSslConfiguration; start() does it as well.
    static void trust_test_ca();
    // The decoded view (as in "message" above) of a message built without sending it.
    static QJsonObject decode_message(const QByteArray& message, bool smtputf8_headers = false);

private:
    bool read_line(QByteArray& line, int timeout_ms);

    std::unique_ptr<QTemporaryDir> out_;
    std::unique_ptr<QProcess> process_;
    SmtpServerOptions options_;
    quint16 port_ = 0;
    QString fqdn_;
    QString error_;
    int sessions_seen_ = 0;
};

// The folder with the test CA and certificates, shared by all fixtures of the process.
QString smtp_certificate_dir();

} // namespace lindora::test
