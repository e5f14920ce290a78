/*
 * Keeps copies of sent mails in a database store until they are appended to the mailbox's sent
 * folder over IMAP. Control passes through in two stages: record_owed writes the sender's last
 * message to the store within the caller's transaction, and file_owed later works through all that
 * is owed there, including rows left by earlier operations. The ids in recorded_ link the stages,
 * so both must run on the same object for new copies to skip the server search. Server errors end
 * up in the Outcome, from which owed_message builds the user's text, while tell_today limits how
 * often it is shown.
 */
#include "lindora/service/sent_copy.h"

#include "lindora/base/errors.h"
#include "lindora/db/stores.h"
#include "lindora/mailer/imap.h"
#include "lindora/oauth/oauth.h"

#include <QDateTime>
#include <QHash>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

const QString WARNED_KEY = u"imap_copy_warned_on"_s;

} // namespace

// Walks the header line by line and stops at the first match. A message without a blank line is
// searched as a whole. An empty result can mean a missing field or one without a value.
QByteArray message_header(const QByteArray& message, const QByteArray& name) {
    const qsizetype header_end = message.indexOf("\r\n\r\n");
    // The added 2 keeps the line break that ends the last field; the body stays out, so a body
    // line like "To: x" cannot match.
    const QByteArray head = header_end < 0 ? message : message.left(header_end + 2);
    qsizetype at = 0;
    while (at < head.size()) {
        qsizetype end = head.indexOf("\r\n", at);
        if (end < 0)
            end = head.size();
        const QByteArray line = head.mid(at, end - at);
        // The size check protects the index after it, and the colon must follow the name directly:
        // "Date" does not match "Date-Extra: x".
        if (line.size() > name.size() && line[name.size()] == ':' &&
            line.left(name.size()).compare(name, Qt::CaseInsensitive) == 0) {
            QByteArray value = line.mid(name.size() + 1);
            // Folded continuation lines belong to it.
            qsizetype next = end + 2;
            while (next < head.size() && (head[next] == ' ' || head[next] == '\t')) {
                qsizetype next_end = head.indexOf("\r\n", next);
                if (next_end < 0)
                    next_end = head.size();
                // The line break is dropped but the leading blank stays: "Subject: a" continued by
                // " b" becomes " a b", trimmed to "a b".
                value += head.mid(next, next_end - next);
                next = next_end + 2;
            }
            return value.trimmed();
        }
        at = end + 2;
    }
    return {};
}

SentCopies::SentCopies(SQLite::Database& conn, const AppSettings& settings)
    : conn_(conn), settings_(settings.imap), active_(settings.imap.copy), store_(conn) {
    // XOAUTH2 names the signed-in account, as for SMTP, unless the mailbox has a login of
    // its own.
    if (settings_.auth == SMTP_AUTH_OAUTH2 && settings_.username == settings.smtp.username)
        settings_.username = oauth_login_user(settings);
}

void SentCopies::record_owed(const MailSender& sender, const QList<qint64>& log_rows) {
    if (!active_)
        return;
    const QByteArray message = sender.last_message();
    if (message.isEmpty())
        return;
    const QByteArray message_id = message_header(message, "Message-ID");
    const QString recipient = QString::fromUtf8(message_header(message, "To"));
    const QString subject = QString::fromUtf8(message_header(message, "Subject"));
    recorded_.insert(store_.add_owed(message_id, message, recipient, subject, log_rows));
}

SentCopies::Outcome SentCopies::file_owed(const std::function<QString()>& access_token_source,
                                          int timeout) {
    Outcome outcome;
    const QList<SentCopy> owed = store_.owed();
    if (owed.isEmpty())
        return outcome;
    QList<qint64> filed;
    QHash<qint64, QString> failed;
    try {
        ImapClient client(settings_, timeout);
        // The caller passes an empty function when no OAuth sign-in is used.
        if (access_token_source)
            client.set_access_token_source(access_token_source);
        client.connect();
        const ImapFolder folder = client.find_sent_folder();
        outcome.folder = folder.name;
        for (const SentCopy& copy : owed) {
            try {
                // Only a copy owed from before may be there already (the server took it,
                // the program did not hear of it); this operation's Message-IDs are new.
                const bool searched = !recorded_.contains(copy.id) && !copy.message_id.isEmpty();
                if (searched && client.contains_message_id(folder, copy.message_id)) {
                    filed.append(copy.id);
                    continue;
                }
                const QByteArray message = store_.message(copy.id);
                const QDateTime date = QDateTime::fromString(
                    QString::fromLatin1(message_header(message, "Date")), Qt::RFC2822Date);
                client.append(folder, message, date);
                filed.append(copy.id);
            } catch (const std::exception& error) {
                failed.insert(copy.id, error_message(error));
                if (outcome.error.isEmpty())
                    outcome.error = error_message(error);
                // A connection that is gone takes no further copy.
                if (!client.connected())
                    break;
            }
        }
        client.logout();
    } catch (const std::exception& error) {
        if (outcome.error.isEmpty())
            outcome.error = error_message(error);
    }
    // Copies the loop never reached take the first error. With 5 owed, one filed and the
    // connection lost at the second, the last 3 are added here: filed is 1, owed is 4.
    for (const SentCopy& copy : owed) {
        if (!filed.contains(copy.id) && !failed.contains(copy.id))
            failed.insert(copy.id, outcome.error);
    }
    store_.mark_filed(filed);
    store_.mark_failed(failed);
    outcome.filed = int(filed.size());
    outcome.owed = int(failed.size());
    return outcome;
}

QString SentCopies::owed_message(const Outcome& outcome) {
    const QString count =
        outcome.owed == 1 ? u"1 Kopie konnte"_s : u"%1 Kopien konnten"_s.arg(outcome.owed);
    // The library's texts end without a full stop.
    QString reason = outcome.error.trimmed();
    if (!reason.isEmpty() && !reason.endsWith(u'.') && !reason.endsWith(u'!') &&
        !reason.endsWith(u'?'))
        reason += u'.';
    // Both values go into one arg call, so a "%1" inside the server's text is not replaced.
    return u"%1 nicht in „Gesendet“ abgelegt werden: %2 Die Mails selbst sind gesendet; der "
           u"nächste Lauf versucht es erneut."_s.arg(count, reason);
}

// Asking uses up the day, so call it only when copies are left owed.
bool SentCopies::tell_today(const QDate& today) {
    SettingsRepository repo(conn_);
    const QString day = today.toString(Qt::ISODate);
    if (repo.get(WARNED_KEY) == day)
        return false;
    repo.set(WARNED_KEY, day);
    return true;
}

} // namespace lindora
