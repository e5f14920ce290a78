#pragma once

#include "lindora/mailer/message.h"
#include "lindora/settings.h"

#include <QString>

namespace lindora {

class SmtpConnection;

// Delivers one mail per call over a connection of its own: implicit TLS ("ssl"), STARTTLS
// ("starttls") or plain TCP (anything else), with AUTH PLAIN or LOGIN when a user name is set.
// send() blocks its caller; the dialogue runs on a private thread with its own event loop.
class SmtpMailer : public MailSender {
public:
    static constexpr int DEFAULT_TIMEOUT = 30;
    static constexpr int DEFAULT_DATA_TIMEOUT = 600;

    // Stores them; opens nothing. The timeout in seconds bounds the connect and every wait
    // for a complete reply, each from its start; data_timeout bounds sending the message
    // and waiting for the server's answer to it.
    explicit SmtpMailer(SmtpSettings settings, int timeout = DEFAULT_TIMEOUT,
                        int data_timeout = DEFAULT_DATA_TIMEOUT);

    // Throws MailConfigurationError or ValueError before any network activity, SmtpError for
    // everything the dialogue runs into (with the server's reply code and text where it
    // answered).
    void send(const OutgoingMail& mail) override;
    // Calls on_accepted on the caller's thread as soon as the server has answered 250 to the
    // message, and says QUIT only after it has returned. What it throws is rethrown by
    // send_confirmed once the connection is closed.
    void send_confirmed(const OutgoingMail& mail, const MailAcceptedCallback& on_accepted) override;

    const SmtpSettings& settings() const { return settings_; }
    int timeout() const { return timeout_; }
    int data_timeout() const { return data_timeout_; }

    void _validate(const OutgoingMail& mail) const;
    // Called by the dialogue after the last EHLO: authenticates when a user name is set and
    // then goes on with MAIL FROM.
    void _login_if_needed(SmtpConnection& connection) const;

private:
    SmtpSettings settings_;
    int timeout_;
    int data_timeout_;
};

// The name this machine gives in EHLO: the canonical name of the local host, or empty when
// none is a valid domain name.
QString local_host_name();

} // namespace lindora
