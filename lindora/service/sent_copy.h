#pragma once

#include "lindora/db/sent_copies.h"
#include "lindora/mailer/message.h"
#include "lindora/settings/settings.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>

namespace SQLite {
class Database;
}

namespace lindora {

// The copies of one operation's sent mails in the mailbox's sent folder. A copy never
// decides whether a mail counts as sent: it is recorded as owed in the commit that records
// the mail as sent, filed after the operation's mails over one IMAP connection, and what
// cannot be filed stays owed for the next operation. A copy owed from an earlier operation
// is looked for by its Message-ID first, so that a copy the server took just before the
// program ended is not filed twice.
class SentCopies {
public:
    SentCopies(SQLite::Database& conn, const AppSettings& settings);

    // Copies are on (and the operation really sends).
    bool active() const { return active_; }

    // Inside the commit that records a mail as sent: the copy of the mail the sender took
    // last, for these send-log rows. Nothing when the sender does not know the message.
    void record_owed(const MailSender& sender, const QList<qint64>& log_rows);

    // What filing did.
    struct Outcome {
        int filed = 0;
        // Copies still owed afterwards, with the first reason.
        int owed = 0;
        QString error;
        // The folder the copies went to, as the user reads its name.
        QString folder;
    };
    // Files every owed copy, this operation's and earlier ones'. Never throws for what the
    // server or the network does; that is in the outcome.
    Outcome file_owed(const std::function<QString()>& access_token_source, int timeout);

    // The German message for copies that could not be filed ("3 Kopien konnten nicht in
    // „Gesendet“ abgelegt werden: …").
    static QString owed_message(const Outcome& outcome);
    // True once per day: the day's first run with copies left owed tells of them, the
    // others keep quiet (stored under imap_copy_warned_on).
    bool tell_today(const QDate& today);

private:
    SQLite::Database& conn_;
    ImapSettings settings_;
    bool active_ = false;
    SentCopyStore store_;
    // Recorded by this operation: new Message-IDs, no search needed.
    QSet<qint64> recorded_;
};

// A header field's value in a message (the first of that name, unfolded); empty when absent.
QByteArray message_header(const QByteArray& message, const QByteArray& name);

} // namespace lindora
