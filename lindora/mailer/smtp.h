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

    // Stores both; opens nothing. The timeout in seconds bounds the connect and every wait.
    explicit SmtpMailer(SmtpSettings settings, int timeout = DEFAULT_TIMEOUT);

    // Throws MailConfigurationError or ValueError before any network activity, SmtpError for
    // everything the dialogue runs into (with the server's reply code and text where it
    // answered).
    void send(const OutgoingMail& mail) override;

    const SmtpSettings& settings() const { return settings_; }
    int timeout() const { return timeout_; }

    void _validate(const OutgoingMail& mail) const;
    // Called by the dialogue after the last EHLO: authenticates when a user name is set and
    // then goes on with MAIL FROM.
    void _login_if_needed(SmtpConnection& connection) const;

private:
    SmtpSettings settings_;
    int timeout_;
};

// The name this machine gives in EHLO: the canonical name of the local host, or empty when
// none is a valid domain name.
QString local_host_name();

} // namespace lindora
