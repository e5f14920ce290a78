// Mails per second over loopback, one connection per mail, plain and STARTTLS: SmtpMailer
// against Python's smtplib sending the same message bytes to the same server in the same run.
// Two servers: a minimal SMTP sink on Qt in a thread of this process (fast enough not to be
// the limit), and aiosmtpd with a handler that stores nothing (tests/support/smtp_server.py
// --sink), whose own cost per connection is about that of a whole dialogue.

#include "lindora/mailer/smtp.h"
#include "tests/support/smtp_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cstdio>

using namespace Qt::StringLiterals;
using lindora::test::SmtpFixture;
using lindora::test::SmtpServerOptions;

namespace {

lindora::OutgoingMail card_mail() {
    // Shaped like a greeting card: plain text, HTML and a 60 kB picture.
    QByteArray picture(60 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < picture.size(); ++i)
        picture[i] = char((i * 131 + 7) & 0xff);
    QString html = u"<html><body><table>"_s;
    for (int i = 0; i < 40; ++i)
        html +=
            u"<tr><td style=\"padding:8px;color:#287461\">Herzlichen Glückwunsch, Jürgen!</td></tr>"_s;
    html += u"<img src=\"cid:geburtstagskarte\"></table></body></html>"_s;
    return lindora::OutgoingMail{u"max@example.org"_s,
                                 u"Alles Gute zum Geburtstag, Jürgen!"_s,
                                 u"Hallo Jürgen,\n\nalles Gute zum Geburtstag!\n\nDein Verein\n"_s,
                                 html,
                                 {lindora::InlineImage{u"geburtstagskarte"_s, picture, u"image"_s,
                                                       u"png"_s, u"karte.png"_s}}};
}

// Answers every command with success and throws the message away; offers STARTTLS with the
// test certificate when asked to.
class SinkServer final : public QTcpServer {
public:
    explicit SinkServer(bool starttls) : starttls_(starttls) {
        const QString dir = lindora::test::smtp_certificate_dir();
        certificate_ = QSslCertificate::fromPath(dir + u"/server.pem"_s).value(0);
        QFile key_file(dir + u"/server.key"_s);
        if (key_file.open(QIODevice::ReadOnly))
            key_ = QSslKey(key_file.readAll(), QSsl::Ec);
    }

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(certificate_);
        socket->setPrivateKey(key_);
        auto buffer = std::make_shared<QByteArray>();
        auto in_data = std::make_shared<bool>(false);
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer, in_data] {
            *buffer += socket->readAll();
            while (true) {
                if (*in_data) {
                    const qsizetype end =
                        buffer->startsWith(".\r\n") ? 0 : buffer->indexOf("\r\n.\r\n");
                    if (end < 0)
                        return;
                    buffer->remove(0, end == 0 ? 3 : end + 5);
                    *in_data = false;
                    socket->write("250 OK\r\n");
                    continue;
                }
                const qsizetype end = buffer->indexOf("\r\n");
                if (end < 0)
                    return;
                const QByteArray verb = buffer->left(std::min<qsizetype>(end, 8)).toUpper();
                buffer->remove(0, end + 2);
                if (verb.startsWith("EHLO")) {
                    socket->write(starttls_ && !socket->isEncrypted()
                                      ? "250-sink\r\n250-STARTTLS\r\n250 8BITMIME\r\n"
                                      : "250-sink\r\n250 8BITMIME\r\n");
                } else if (verb.startsWith("STARTTLS")) {
                    socket->write("220 Ready\r\n");
                    socket->flush();
                    socket->startServerEncryption();
                } else if (verb.startsWith("DATA")) {
                    *in_data = true;
                    socket->write("354 Go ahead\r\n");
                } else if (verb.startsWith("QUIT")) {
                    socket->write("221 Bye\r\n");
                    socket->disconnectFromHost();
                    return;
                } else {
                    socket->write("250 OK\r\n");
                }
            }
        });
        socket->write("220 sink ESMTP\r\n");
    }

private:
    bool starttls_;
    QSslCertificate certificate_;
    QSslKey key_;
};

// Runs a SinkServer on a thread of its own.
class SinkThread final : public QThread {
public:
    explicit SinkThread(bool starttls) : starttls_(starttls) {}
    ~SinkThread() override {
        quit();
        wait();
    }
    quint16 start_listening() {
        start();
        while (port_.load() == 0)
            QThread::yieldCurrentThread();
        return port_.load();
    }

protected:
    void run() override {
        SinkServer server(starttls_);
        if (!server.listen(QHostAddress::LocalHost))
            port_.store(1);
        else
            port_.store(server.serverPort());
        exec();
    }

private:
    bool starttls_;
    std::atomic<quint16> port_{0};
};

struct Figures {
    double ours = 0;
    double baseline = 0;
    double baseline_fresh = 0;
};

// Seconds that smtplib needs for count mails, or a negative number on failure.
double run_baseline(const QStringList& arguments) {
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start(u"/usr/bin/python3"_s, arguments);
    if (!python.waitForFinished(600000) || python.exitCode() != 0)
        return -1;
    return QJsonDocument::fromJson(python.readAllStandardOutput())
        .object()
        .value(u"seconds"_s)
        .toDouble(-1);
}

bool measure(const char* label, bool aiosmtpd, SmtpServerOptions::Tls tls, int count,
             Figures& figures) {
    SmtpServerOptions options;
    options.tls = tls;
    options.sink = true;
    // The fixture also makes the certificates that the sink uses.
    SmtpFixture server;
    if (!server.start(options)) {
        std::fprintf(stderr, "%s: server did not start: %s\n", label, qPrintable(server.error()));
        return false;
    }
    lindora::SmtpSettings settings = server.settings();
    std::unique_ptr<SinkThread> sink;
    if (!aiosmtpd) {
        sink = std::make_unique<SinkThread>(tls == SmtpServerOptions::Tls::StartTls);
        settings.port = sink->start_listening();
    }
    const lindora::OutgoingMail mail = card_mail();
    lindora::SmtpMailer mailer(settings);

    for (int i = 0; i < 5; ++i) // warm-up: TLS back end, resolver
        mailer.send(mail);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i)
        mailer.send(mail);
    const double ours_seconds = double(timer.nsecsElapsed()) / 1e9;

    QTemporaryDir dir;
    const QString message_path = dir.path() + u"/message.eml"_s;
    QFile file(message_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(lindora::build_mime_message(settings.sender_name, settings.sender_email, mail));
    file.close();
    QStringList arguments{QStringLiteral(LINDORA_SOURCE_DIR) + u"/bench/smtp_baseline.py"_s,
                          u"--host"_s,
                          settings.host,
                          u"--port"_s,
                          QString::number(settings.port),
                          u"--count"_s,
                          QString::number(count),
                          u"--message"_s,
                          message_path,
                          u"--sender"_s,
                          settings.sender_email,
                          u"--recipient"_s,
                          mail.recipient};
    if (tls == SmtpServerOptions::Tls::StartTls)
        arguments << u"--starttls"_s << u"--cafile"_s
                  << lindora::test::smtp_certificate_dir() + u"/ca.pem"_s;
    const double baseline_seconds = run_baseline(arguments);
    // smtplib loops usually share one SSL context; SmtpMailer builds its own per mail.
    const bool tls_mode = tls == SmtpServerOptions::Tls::StartTls;
    const double fresh_seconds = tls_mode ? run_baseline(arguments << u"--fresh-context"_s) : 0;
    if (baseline_seconds <= 0 || fresh_seconds < 0) {
        std::fprintf(stderr, "%s: baseline failed\n", label);
        return false;
    }

    figures.ours = count / ours_seconds;
    figures.baseline = count / baseline_seconds;
    std::printf("%-18s %5d mails  SmtpMailer %8.1f mails/s (%6.3f ms/mail)   smtplib %8.1f mails/s "
                "(%6.3f ms/mail)   ratio %.2f\n",
                label, count, figures.ours, 1000.0 * ours_seconds / count, figures.baseline,
                1000.0 * baseline_seconds / count, figures.ours / figures.baseline);
    if (tls_mode) {
        figures.baseline_fresh = count / fresh_seconds;
        std::printf("%-18s %5d mails  smtplib with a new SSL context per mail %8.1f mails/s "
                    "(%6.3f ms/mail)   ratio %.2f\n",
                    "", count, figures.baseline_fresh, 1000.0 * fresh_seconds / count,
                    figures.ours / figures.baseline_fresh);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QString::fromUtf8(argv[1]).toInt() : 300;
    std::printf(
        "bench_smtp: one connection per mail over 127.0.0.1, message of %lld bytes, "
        "servers: Qt sink in-process, aiosmtpd (sink handler)\n",
        static_cast<long long>(
            lindora::build_mime_message(u"Lindora Verein"_s, u"verein@example.org"_s, card_mail())
                .size()));
    Figures figures;
    const bool ok =
        measure("qt sink, plain", false, SmtpServerOptions::Tls::None, count, figures) &&
        measure("qt sink, starttls", false, SmtpServerOptions::Tls::StartTls, count, figures) &&
        measure("aiosmtpd, plain", true, SmtpServerOptions::Tls::None, count, figures) &&
        measure("aiosmtpd, starttls", true, SmtpServerOptions::Tls::StartTls, count, figures);
    return ok ? 0 : 1;
}
