#pragma once

#include "lindora/settings/settings.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace lindora::test {

// How the test IMAP server is set up.
struct DovecotOptions {
    QString user = QStringLiteral("lindora");
    QString password = QStringLiteral("geheim");
    // The mailbox's folders besides INBOX, created for the user at the first login; the one
    // named sent_folder carries the \Sent mark when special_use is set.
    QStringList folders = {QStringLiteral("Sent"), QStringLiteral("Drafts")};
    QString sent_folder = QStringLiteral("Sent");
    bool special_use = true;
    // Storage limit of the mailbox in KiB; 0: none. A copy over it gets NO [OVERQUOTA].
    int quota_kib = 0;
    // XOAUTH2: bearer tokens checked at the authorization server fixture's introspection
    // endpoint (http://127.0.0.1:port/introspect); 0: no OAuth2.
    quint16 oauth_port = 0;
};

// A real Dovecot (Debian's dovecot-imapd) on 127.0.0.1, started from a configuration of its
// own in a temporary folder, never the system's service: IMAP with STARTTLS on imap_port(),
// implicit TLS on imaps_port(), both with the test CA's certificate for "localhost"; users
// from a password file; Maildir storage in the folder, with the bytes kept as they came.
class DovecotFixture {
public:
    DovecotFixture();
    ~DovecotFixture();
    DovecotFixture(const DovecotFixture&) = delete;
    DovecotFixture& operator=(const DovecotFixture&) = delete;

    // Whether Dovecot can run here for the tests (Linux, dovecot-imapd installed).
    static bool available();
    // False, with error(), when the server did not come up (or is not installed).
    bool start(const DovecotOptions& options = {});
    void stop();
    const QString& error() const { return error_; }

    quint16 imap_port() const { return imap_port_; }
    quint16 imaps_port() const { return imaps_port_; }
    // Settings that reach this server over implicit TLS as the user.
    ImapSettings settings() const;

    struct StoredMail {
        QByteArray bytes;
        QString flags;           // the Maildir flags, e.g. "S" for \Seen
        QDateTime internal_date; // the file's time, which Dovecot sets to the APPEND date
    };
    // The mails of a folder as Dovecot stored them, by the folder's name on disk (Maildir++
    // without the dot: "Sent", "Gr&APw-&AN8-e"; "INBOX" for the inbox).
    QList<StoredMail> mails(const QString& folder_dir) const;
    // The user's Maildir.
    QString maildir() const;
    // The folders' names on disk (Maildir++: "." and the modified UTF-7 name).
    QStringList folder_dirs() const;
    // Dovecot's own log, for failures.
    QString log() const;

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> process_;
    DovecotOptions options_;
    quint16 imap_port_ = 0;
    quint16 imaps_port_ = 0;
    QString error_;
};

// A TCP relay in front of a server (tests/support/imap_cut_proxy.py) that closes both
// connections the moment the server answers OK to an APPEND, before the client hears it.
class ImapCutProxy {
public:
    ImapCutProxy();
    ~ImapCutProxy();
    bool start(quint16 upstream_port);
    void stop();
    quint16 port() const { return port_; }
    // How many answers it has cut off.
    int cuts() const;

private:
    std::unique_ptr<QProcess> process_;
    std::unique_ptr<QTemporaryDir> dir_;
    quint16 port_ = 0;
};

} // namespace lindora::test
