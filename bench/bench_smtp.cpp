// Mails over loopback, plain and STARTTLS with AUTH: SmtpMailer, which keeps one session for
// all its mails, against Python's smtplib sending the same message bytes to the same server
// in the same run, once over one connection for all mails and once connecting per mail.
// Printed per mail: wall time, CPU time of the client, and connections opened.
// Two servers: a minimal SMTP sink on Qt in a thread of this process (fast enough not to be
// the limit; its own CPU time is not counted), and aiosmtpd with a handler that stores
// nothing (tests/support/smtp_server.py --sink), whose own cost is about that of the
// dialogue.

#include "bench/smtp_sink.h"
#include "lindora/mailer/smtp.h"
#include "tests/support/smtp_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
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

struct Figures {
    bool ok = false;
    double seconds = 0;
    double cpu_seconds = 0;
    int connections = 0;
};

// smtplib's figures for count mails.
Figures run_baseline(const QStringList& arguments) {
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start(u"/usr/bin/python3"_s, arguments);
    Figures figures;
    if (!python.waitForFinished(1800000) || python.exitCode() != 0)
        return figures;
    const QJsonObject result = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    figures.seconds = result.value(u"seconds"_s).toDouble(-1);
    figures.cpu_seconds = result.value(u"cpu_seconds"_s).toDouble(-1);
    figures.connections = result.value(u"connections"_s).toInt();
    figures.ok = figures.seconds > 0;
    return figures;
}

void print_line(const char* label, const char* who, int count, const Figures& figures,
                const Figures& ours) {
    std::printf("  %-20s %-32s %7.3f ms/mail  %6.3f ms CPU/mail  %5d connections (%.4f/mail)",
                label, who, 1000.0 * figures.seconds / count, 1000.0 * figures.cpu_seconds / count,
                figures.connections, double(figures.connections) / count);
    if (&figures != &ours)
        std::printf("  SmtpMailer %.2fx as fast", figures.seconds / ours.seconds);
    std::printf("\n");
}

bool measure(const char* label, bool aiosmtpd, SmtpServerOptions::Tls tls, int count) {
    const bool tls_mode = tls == SmtpServerOptions::Tls::StartTls;
    SmtpServerOptions options;
    options.tls = tls;
    options.sink = true;
    options.auth = tls_mode; // logging in needs TLS first, as with every real provider
    options.pipelining = true;
    // The fixture also makes the certificates that the sink uses.
    SmtpFixture server;
    if (!server.start(options)) {
        std::fprintf(stderr, "%s: server did not start: %s\n", label, qPrintable(server.error()));
        return false;
    }
    lindora::SmtpSettings settings = server.settings();
    std::unique_ptr<lindora::bench::SinkThread> sink;
    if (!aiosmtpd) {
        sink = std::make_unique<lindora::bench::SinkThread>(tls_mode);
        settings.port = sink->start_listening();
        if (tls_mode) {
            settings.username = u"lindora"_s;
            settings.password = u"geheim"_s;
        }
    }
    const auto connections = [&] { return sink ? sink->connections() : server.connections(); };
    const auto server_cpu = [&] { return sink ? sink->cpu_seconds() : 0.0; };
    const lindora::OutgoingMail mail = card_mail();

    {
        // Warm-up: TLS back end, resolver.
        lindora::SmtpMailer warm(settings);
        for (int i = 0; i < 5; ++i)
            warm.send(mail);
    }
    Figures ours;
    {
        const int connections_before = connections();
        const double cpu_before = lindora::bench::process_cpu_seconds() - server_cpu();
        QElapsedTimer timer;
        timer.start();
        lindora::SmtpMailer mailer(settings);
        for (int i = 0; i < count; ++i)
            mailer.send(mail);
        mailer.close();
        ours.seconds = double(timer.nsecsElapsed()) / 1e9;
        ours.cpu_seconds = lindora::bench::process_cpu_seconds() - server_cpu() - cpu_before;
        ours.connections = connections() - connections_before;
    }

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
    if (tls_mode)
        arguments << u"--starttls"_s << u"--cafile"_s
                  << lindora::test::smtp_certificate_dir() + u"/ca.pem"_s << u"--user"_s
                  << settings.username << u"--password"_s << settings.password;
    const Figures reusing = run_baseline(QStringList(arguments) << u"--reuse"_s);
    const Figures per_mail = run_baseline(arguments);
    if (!reusing.ok || !per_mail.ok) {
        std::fprintf(stderr, "%s: baseline failed\n", label);
        return false;
    }
    std::printf("%s, %d mails:\n", label, count);
    print_line(label, "SmtpMailer, one session", count, ours, ours);
    print_line(label, "smtplib, one connection", count, reusing, ours);
    print_line(label, "smtplib, a connection per mail", count, per_mail, ours);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QString::fromUtf8(argv[1]).toInt() : 5000;
    const int aiosmtpd_count = std::max(1, count / 5);
    std::printf(
        "bench_smtp: over 127.0.0.1, message of %lld bytes, servers: Qt sink in-process "
        "(its CPU not counted), aiosmtpd (sink handler); STARTTLS with AUTH PLAIN\n",
        static_cast<long long>(
            lindora::build_mime_message(u"Lindora Verein"_s, u"verein@example.org"_s, card_mail())
                .size()));
    const bool ok =
        measure("qt sink, starttls", false, SmtpServerOptions::Tls::StartTls, count) &&
        measure("qt sink, plain", false, SmtpServerOptions::Tls::None, count) &&
        measure("aiosmtpd, starttls", true, SmtpServerOptions::Tls::StartTls, aiosmtpd_count) &&
        measure("aiosmtpd, plain", true, SmtpServerOptions::Tls::None, aiosmtpd_count);
    return ok ? 0 : 1;
}
