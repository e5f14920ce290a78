// Memory and size of greeting cards with a camera's 12 MP photo as the card picture: a run
// of five cards as the service sends them now (the picture prepared once for the run), and,
// as the baseline in the same run, the same five cards with the photo's file attached as it
// is, read again for every card, as earlier releases did. Each side runs in a child process
// of its own, so that its peak memory is its own.

#include "lindora/db/connection.h"
#include "lindora/db/members.h"
#include "lindora/db/stores.h"
#include "lindora/mailer/message.h"
#include "lindora/mailer/smtp.h"
#include "lindora/service/service.h"
#include "tests/photo_fixture.h"
#include "tests/support/smtp_fixture.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace lindora;

namespace {

constexpr int CARDS = 5;

// The process's peak resident memory (VmHWM); getrusage would report the parent's peak,
// which an exec'd child inherits.
long peak_kib() {
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// Child: sends the five cards one way and prints "peak_growth_kib mail_bytes seconds".
int child(const QString& mode, const QString& db, const QString& photo, quint16 port) {
    SmtpSettings smtp;
    smtp.host = u"127.0.0.1"_s;
    smtp.port = port;
    smtp.security = u"none"_s;
    smtp.sender_email = u"verein@example.org"_s;
    // Warm up what both sides share (the SMTP client, the image plugins) before the start.
    SmtpMailer(smtp).send({u"x@example.org"_s, u"s"_s, u"b"_s, {}, {}});
    const long before = peak_kib();
    QElapsedTimer timer;
    timer.start();
    qint64 mail_bytes = 0;
    if (mode == u"old") {
        SmtpMailer mailer(smtp);
        for (int i = 0; i < CARDS; ++i) {
            QFile file(photo);
            if (!file.open(QIODevice::ReadOnly))
                return 2;
            OutgoingMail mail{u"m%1@example.org"_s.arg(i),
                              u"Alles Gute"_s,
                              u"Hallo"_s,
                              u"<img src=\"cid:geburtstagskarte\">"_s,
                              {{u"geburtstagskarte"_s, file.readAll(), u"image"_s, u"jpeg"_s,
                                QFileInfo(photo).fileName()}}};
            mail_bytes = build_mime_message(u"Verein"_s, smtp.sender_email, mail).size();
            mailer.send(mail);
        }
        mailer.close();
    } else {
        const RunResult result = LindoraService(db).run(QDate(2025, 3, 5));
        if (result.sent != CARDS)
            return 3;
        OutgoingMail probe{u"x@example.org"_s, u"Alles Gute"_s, u"Hallo"_s, u"<p></p>"_s, {}};
        AppSettings settings;
        settings.card.image_enabled = true;
        settings.card.image_path = photo;
        probe.inline_images = _inline_images(settings, u"direct"_s);
        mail_bytes = build_mime_message(u"Verein"_s, smtp.sender_email, probe).size();
    }
    std::printf("%ld %lld %.3f\n", peak_kib() - before, mail_bytes, timer.elapsed() / 1000.0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 6 && args[1] == u"--child")
        return child(args[2], args[3], args[4], quint16(args[5].toUInt()));

    test::SmtpServerOptions options;
    options.sink = true;
    test::SmtpFixture server;
    if (!server.start(options)) {
        std::fprintf(stderr, "%s\n", qPrintable(server.error()));
        return 2;
    }
    QTemporaryDir dir;
    const QString photo = dir.filePath(u"Sommerfest.jpg"_s);
    if (!test::write_photo(photo, 4000, 3000))
        return 2;
    const QString db = dir.filePath(u"b.sqlite"_s);
    {
        ClosingConnection conn = connect(db);
        init_db(conn);
        SettingsRepository settings(conn);
        settings.set(u"smtp_host"_s, u"127.0.0.1"_s);
        settings.set(u"smtp_port"_s, QString::number(server.port()));
        settings.set(u"smtp_security"_s, u"none"_s);
        settings.set(u"sender_email"_s, u"verein@example.org"_s);
        settings.set(u"card_image_enabled"_s, u"1"_s);
        settings.set(u"card_image_path"_s, photo);
        MemberRepository members(conn);
        for (int i = 0; i < CARDS; ++i) {
            Member member;
            member.name = u"Mitglied %1"_s.arg(i);
            member.email = u"m%1@example.org"_s.arg(i);
            member.birthday_day = 5;
            member.birthday_month = 3;
            members.save(member);
        }
    }

    struct Figures {
        double peak_mib = 0;
        double mail_kib = 0;
        double seconds = 0;
    };
    const auto measure = [&](const QString& mode, Figures& out) {
        QProcess process;
        process.start(app.applicationFilePath(),
                      {u"--child"_s, mode, db, photo, QString::number(server.port())});
        if (!process.waitForFinished(300000) || process.exitCode() != 0) {
            std::fprintf(stderr, "%s run failed: %s\n", qPrintable(mode),
                         process.readAllStandardError().constData());
            return false;
        }
        const QList<QByteArray> parts = process.readAllStandardOutput().simplified().split(' ');
        if (parts.size() != 3)
            return false;
        out = {parts[0].toDouble() / 1024.0, parts[1].toDouble() / 1024.0, parts[2].toDouble()};
        return true;
    };
    Figures old_way;
    Figures now;
    if (!measure(u"old"_s, old_way) || !measure(u"new"_s, now))
        return 1;
    const double photo_mib = QFileInfo(photo).size() / 1048576.0;
    std::printf("card picture: 12 MP photo, %.2f MiB file; %d cards per run\n", photo_mib, CARDS);
    std::printf("%-44s %10s %12s %9s\n", "", "mail KiB", "peak +MiB", "seconds");
    std::printf("%-44s %10.0f %12.1f %9.2f\n", "baseline: the file attached as it is",
                old_way.mail_kib, old_way.peak_mib, old_way.seconds);
    std::printf("%-44s %10.0f %12.1f %9.2f\n", "now: prepared once for the run", now.mail_kib,
                now.peak_mib, now.seconds);
    std::printf("peak growth per picture size: baseline %.1fx, now %.1fx; mail size %.3f of the "
                "baseline\n",
                old_way.peak_mib / photo_mib, now.peak_mib / photo_mib,
                now.mail_kib / old_way.mail_kib);
    return 0;
}
