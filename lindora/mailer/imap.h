#pragma once

#include "lindora/base/errors.h"
#include "lindora/mailer/imap_response.h"
#include "lindora/model/settings.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace lindora {

class ImapWorker;

// The IMAP dialogue failed: a German explanation, then the server's or the library's text.
class ImapError : public Error {
public:
    using Error::Error;
};

// A folder of the mailbox: its name as the user reads it and as the server spells it.
struct ImapFolder {
    QString name;
    QByteArray wire; // modified UTF-7
    // Found by its \Sent mark (RFC 6154) rather than by its name or the setting.
    bool special_use = false;
    bool operator==(const ImapFolder&) const = default;
};

// The names a sent folder usually has, in the order they are tried when no folder carries
// the \Sent mark.
const QStringList& usual_sent_folder_names();

// A small IMAP client for filing copies of sent mails: implicit TLS ("ssl"), STARTTLS
// ("starttls", the empty text) or plain TCP ("none" only, never otherwise a login in clear);
// LOGIN or AUTHENTICATE PLAIN (with SASL-IR where offered), XOAUTH2; LIST with RETURN
// (SPECIAL-USE), EXAMINE, UID SEARCH, APPEND, LOGOUT. One connection for the client's life.
// Every call blocks its caller; the dialogue runs event-driven on a private thread, every
// wait bounded by the timeout. Nothing of the settings or the mail reaches the wire other
// than as a quoted string or a literal.
class ImapClient {
public:
    static constexpr int DEFAULT_TIMEOUT = 30;

    explicit ImapClient(ImapSettings settings, int timeout = DEFAULT_TIMEOUT);
    // Logs out (bounded by the timeout) when still connected.
    ~ImapClient();
    ImapClient(const ImapClient&) = delete;
    ImapClient& operator=(const ImapClient&) = delete;

    // With auth "oauth2": asked once, at the login, for the access token of XOAUTH2.
    void set_access_token_source(std::function<QString()> source) {
        access_token_source_ = std::move(source);
    }

    // Connects, protects the connection and logs in. Throws MailConfigurationError for
    // settings that cannot work, ImapError for what the server or the network says.
    void connect();
    bool connected() const;
    // What the server offers, upper case, as it said after the login.
    const QStringList& capabilities() const { return capabilities_; }

    // The folder named by the setting; else the one marked \Sent; else the first of the
    // usual names that the mailbox has. ImapError when there is none.
    ImapFolder find_sent_folder();
    // Whether the folder holds a mail with this Message-ID (angle brackets included).
    bool contains_message_id(const ImapFolder& folder, const QByteArray& message_id);
    // Files the message, exactly these bytes, marked \Seen and dated `date`.
    void append(const ImapFolder& folder, const QByteArray& message, const QDateTime& date);
    // Says LOGOUT and closes the connection.
    void logout();

    const ImapSettings& settings() const { return settings_; }

private:
    struct Answer;
    Answer _command(const QList<QByteArray>& segments, int timeout_ms = 0);
    void _login();
    void _read_capabilities(const Answer& answer);
    [[noreturn]] void _refused(const QString& what, const Answer& answer) const;
    QString _server_name() const;
    // A string argument: quoted where it can be, else a literal (LITERAL+ where offered).
    void _append_string(QList<QByteArray>& segments, const QByteArray& text) const;

    ImapSettings settings_;
    int timeout_;
    std::function<QString()> access_token_source_;
    std::unique_ptr<ImapWorker> worker_;
    QStringList capabilities_;
    QByteArray examined_; // the folder EXAMINE selected last
};

// The IMAP date-time of APPEND: "05-Jan-2027 08:00:12 +0100".
QByteArray imap_date_time(const QDateTime& time);

} // namespace lindora
