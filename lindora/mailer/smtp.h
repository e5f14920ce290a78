#pragma once

#include "lindora/mailer/message.h"
#include "lindora/model/settings.h"

#include <QSslConfiguration>
#include <QString>
#include <exception>
#include <functional>
#include <memory>

namespace lindora {

class SmtpSession;
class SmtpWorker;

// Delivers mails to the configured server over implicit TLS ("ssl"), STARTTLS ("starttls", and
// the empty text) or plain TCP ("none" only), with AUTH PLAIN or LOGIN when a user name is set.
// Failures carry a German explanation with advice ahead of the server's or library's text. One
// session serves every mail of the mailer: the connection stays open between mails and ends with
// QUIT in close() (or when the mailer goes); a connection that the server closes or that
// becomes unusable is replaced by a new one for the next mail. send() blocks its caller; the
// dialogue runs on a private thread with its own event loop for the mailer's lifetime.
class SmtpMailer : public MailSender {
public:
    static constexpr int DEFAULT_TIMEOUT = 30;
    static constexpr int DEFAULT_DATA_TIMEOUT = 600;

    // Stores them; opens nothing. The timeout in seconds bounds the connect and every wait
    // for a complete reply, each from its start; data_timeout bounds sending the message
    // and waiting for the server's answer to it.
    explicit SmtpMailer(SmtpSettings settings, int timeout = DEFAULT_TIMEOUT,
                        int data_timeout = DEFAULT_DATA_TIMEOUT);
    // Ends the session as close() does.
    ~SmtpMailer() override;
    SmtpMailer(const SmtpMailer&) = delete;
    SmtpMailer& operator=(const SmtpMailer&) = delete;

    // Throws MailConfigurationError or ValueError before any network activity, SmtpError for
    // everything the dialogue runs into (with the server's reply code and text where it
    // answered). Returns once the server has taken the message; one attempt per mail.
    void send(const OutgoingMail& mail) override;
    // As send, and calls on_accepted on the caller's thread as soon as the server has
    // answered 250 to the message; what it throws, send_confirmed throws.
    void send_confirmed(const OutgoingMail& mail, const MailAcceptedCallback& on_accepted) override;
    // Says QUIT (waiting at most the timeout for the answer) and closes the connection, if
    // one is open. The next send opens a new one.
    void close() override;
    QByteArray last_message() const override { return last_message_; }

    // With auth "oauth2": called once, at the first mail, for the access token of XOAUTH2.
    // What it throws fails that mail and every later one of the mailer. The token is kept
    // in memory only.
    void set_access_token_source(std::function<QString()> source) {
        access_token_source_ = std::move(source);
    }

    const SmtpSettings& settings() const { return settings_; }
    int timeout() const { return timeout_; }
    int data_timeout() const { return data_timeout_; }

    void _validate(const OutgoingMail& mail) const;
    // Called by the dialogue after the last EHLO of a new connection: authenticates when a
    // user name is set and then lets the session go on with the mail.
    void _login_if_needed(SmtpSession& connection) const;

private:
    SmtpSettings settings_;
    int timeout_;
    int data_timeout_;
    std::function<QString()> access_token_source_;
    QString access_token_;
    std::exception_ptr access_token_failure_;
    // The dialogue's thread, started by the first send.
    std::unique_ptr<SmtpWorker> worker_;
    // The content of the last mail sent, with the recipient left empty, and its MIME form:
    // the copies of one info mail to many members differ only in their recipient.
    OutgoingMail content_of_;
    QByteArray content_;
    QByteArray last_message_;
};

// The name this machine gives in EHLO: the canonical name of the local host, or empty when
// none is a valid domain name.
QString local_host_name();

// The TLS configuration of the mail connections (SMTP, IMAP): the peer verified against the
// system's trusted certificates, also those the user added there.
QSslConfiguration verifying_tls_configuration();

} // namespace lindora
