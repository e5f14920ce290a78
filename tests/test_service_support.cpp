#include "tests/test_service_support.h"

#include "tests/support/host_process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

using namespace Qt::StringLiterals;

namespace lindora::test {

namespace {

// Arguments: output folder, delay in ms, 1 to keep messages. Prints the port, then serves.
constexpr char SERVER_SCRIPT[] = R"PY(
import asyncio, email, email.policy, json, os, sys
from aiosmtpd.smtp import SMTP

out_dir, delay, keep = sys.argv[1], int(sys.argv[2]) / 1000.0, sys.argv[3] == "1"

class Handler:
    def __init__(self):
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        if delay:
            await asyncio.sleep(delay)
        self.count += 1
        record = {"rcpt": envelope.rcpt_tos, "from": envelope.mail_from}
        if keep:
            msg = email.message_from_bytes(envelope.content, policy=email.policy.default)
            text = msg.get_body(("plain",))
            html = msg.get_body(("html",))
            record.update({
                "subject": str(msg["subject"] or ""),
                "text": text.get_content() if text is not None else "",
                "html": html.get_content() if html is not None else "",
                "images": [p.get_content_type() for p in msg.walk()
                           if p.get_content_maintype() == "image"],
            })
        name = os.path.join(out_dir, "%08d" % self.count)
        with open(name + ".tmp", "w", encoding="utf-8") as f:
            json.dump(record, f)
        os.rename(name + ".tmp", name + ".json")
        return "250 OK"

async def main():
    handler = Handler()
    loop = asyncio.get_running_loop()
    # The test process holds our stdin; when it ends, however it ends, so does the server.
    loop.add_reader(sys.stdin.fileno(), lambda: sys.stdin.buffer.read1() or os._exit(0))
    server = await loop.create_server(
        lambda: SMTP(handler, hostname="localhost", enable_SMTPUTF8=True), "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    await server.serve_forever()

asyncio.run(main())
)PY";

QStringList message_files(const QString& folder) {
    return QDir(folder).entryList({u"*.json"_s}, QDir::Files, QDir::Name);
}

} // namespace

Inbox::Inbox(int delay_ms, bool keep_messages)
    : delay_ms_(delay_ms), keep_messages_(keep_messages) {}

Inbox::~Inbox() {
    stop();
}

bool Inbox::start() {
    if (!dir_.isValid())
        return false;
    const QString script = dir_.filePath(u"server.py"_s);
    const QString messages = dir_.filePath(u"messages"_s);
    QDir().mkpath(messages);
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly) || file.write(SERVER_SCRIPT) < 0)
        return false;
    file.close();
    server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const HostCommand command =
        host_command(u"/usr/bin/python3"_s, {script, messages, QString::number(delay_ms_),
                                             keep_messages_ ? u"1"_s : u"0"_s});
    server_.start(command.program, command.arguments);
    if (!server_.waitForStarted(10000))
        return false;
    const QDeadlineTimer deadline(20000);
    while (!server_.canReadLine() && !deadline.hasExpired()) {
        if (!server_.waitForReadyRead(int(deadline.remainingTime())))
            break;
    }
    if (!server_.canReadLine())
        return false;
    port_ = quint16(server_.readLine().trimmed().toUInt());
    return port_ != 0;
}

void Inbox::stop() {
    if (server_.state() != QProcess::NotRunning) {
        server_.kill();
        server_.waitForFinished(5000);
    }
}

QList<ReceivedMail> Inbox::messages() const {
    const QString folder = dir_.filePath(u"messages"_s);
    QList<ReceivedMail> mails;
    for (const QString& name : message_files(folder)) {
        QFile file(folder + u'/' + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
        ReceivedMail mail;
        for (const QJsonValue& rcpt : record[u"rcpt"_s].toArray())
            mail.recipients.append(rcpt.toString());
        mail.sender = record[u"from"_s].toString();
        mail.subject = record[u"subject"_s].toString();
        mail.text = record[u"text"_s].toString();
        mail.html = record[u"html"_s].toString();
        for (const QJsonValue& image : record[u"images"_s].toArray())
            mail.images.append(image.toString());
        mails.append(mail);
    }
    return mails;
}

int Inbox::count() const {
    return int(message_files(dir_.filePath(u"messages"_s)).size());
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
