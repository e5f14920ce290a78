#include "tests/test_service_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>

using namespace Qt::StringLiterals;

namespace lindora::test {

namespace {

// Depth first, as a mail client walks the parts.
void collect_parts(const QJsonObject& part, ReceivedMail& mail) {
    const QString type = part[u"content_type"_s].toString();
    if (part.contains(u"parts"_s)) {
        for (const QJsonValue& child : part[u"parts"_s].toArray())
            collect_parts(child.toObject(), mail);
    } else if (type == u"text/plain"_s && mail.text.isEmpty()) {
        mail.text = part[u"text"_s].toString();
    } else if (type == u"text/html"_s && mail.html.isEmpty()) {
        mail.html = part[u"text"_s].toString();
    } else if (type.startsWith(u"image/"_s)) {
        mail.images.append(type);
    }
}

} // namespace

Inbox::Inbox(int delay_ms, bool keep_messages) {
    options_.delay_seconds = delay_ms / 1000.0;
    options_.sink = !keep_messages;
}

bool Inbox::start() {
    const bool started = server_.start(options_);
    if (!started)
        qWarning("SMTP fixture: %s", qPrintable(server_.error()));
    return started;
}

QList<ReceivedMail> Inbox::messages() const {
    QList<ReceivedMail> mails;
    for (const QJsonObject& record : server_.messages()) {
        ReceivedMail mail;
        const QJsonObject envelope = record[u"envelope"_s].toObject();
        for (const QJsonValue& rcpt : envelope[u"rcpt_tos"_s].toArray())
            mail.recipients.append(rcpt.toString());
        mail.sender = envelope[u"mail_from"_s].toString();
        const QJsonObject message = record[u"message"_s].toObject();
        mail.subject = message[u"subject"_s].toString();
        collect_parts(message[u"tree"_s].toObject(), mail);
        mails.append(mail);
    }
    return mails;
}

int Inbox::count() const {
    return int(
        QDir(server_.output_dir()).entryList({u"[0-9][0-9][0-9][0-9].json"_s}, QDir::Files).size());
}

bool Inbox::wait_for(int wanted, int timeout_ms) const {
    const QDeadlineTimer deadline(timeout_ms);
    while (count() < wanted) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

} // namespace lindora::test
