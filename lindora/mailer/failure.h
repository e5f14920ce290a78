#pragma once

#include "lindora/base/mail_providers.h"

#include <QAbstractSocket>
#include <QList>
#include <QSslError>
#include <QString>
#include <QStringList>

namespace lindora {

// What the SMTP dialogue knew when it failed: enough to tell a volunteer what went wrong and
// what to change.
struct SmtpFailure {
    // Where the dialogue was.
    enum class Stage {
        Connect,   // resolving the name, connecting, and with SSL/TLS the handshake
        Greeting,  // waiting for the server's first reply
        Hello,     // EHLO or HELO
        StartTls,  // asking for STARTTLS, or its handshake
        Login,     // AUTH
        Sender,    // MAIL FROM
        Recipient, // RCPT TO
        Data,      // DATA, or the reply to the message
        Other
    };
    Stage stage = Stage::Other;
    QString host;
    int port = 0;
    SmtpSecurity security = SmtpSecurity::StartTls;
    bool has_username = false;
    QString sender;

    // The socket's error where it reported one; UnknownSocketError otherwise.
    QAbstractSocket::SocketError socket_error = QAbstractSocket::UnknownSocketError;
    bool timed_out = false;
    bool starttls_missing = false;
    // The certificate problems the TLS library found, and the host names the server's
    // certificate holds (subject alternative names, else its common name).
    QList<QSslError::SslError> tls_errors;
    QStringList certificate_names;
    // The server's reply where it answered: its code and its text (enhanced code included).
    int reply_code = 0;
    QString reply_text;
};

// A German explanation with advice for a failure a volunteer can mend (wrong encryption for
// the port, STARTTLS missing, an untrusted certificate or one for another host, a host that
// is not found or does not answer, a refused login, Microsoft's switched-off password login,
// a refused sender, a message too large); empty when none fits.
QString explain_smtp_failure(const SmtpFailure& failure);

// The text a failure reaches the user with: the explanation, then the original text of the
// server or the library unchanged; the original alone when there is no explanation.
QString explained_failure_text(const QString& explanation, const QString& original);

} // namespace lindora
