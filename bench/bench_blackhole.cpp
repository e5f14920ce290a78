// A run of 20 mails against a black-holed server (takes connections, never answers), with
// the mailer's real timeouts. Baseline of the same run: one mail's wait for the greeting.

#include "lindora/base/errors.h"
#include "lindora/db/connection.h"
#include "lindora/db/members.h"
#include "lindora/db/stores.h"
#include "lindora/mailer/smtp.h"
#include "lindora/service/service.h"
#include "tests/support/smtp_fixture.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace lindora;

// Times one direct send to the silent server, then a whole service run against the same server,
// and prints the second as a multiple of the first. The database is filled first, since the run
// takes its server address and members from there, while the single send gets its settings
// straight from the fixture.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    test::SmtpServerOptions options;
    options.silent = true;
    test::SmtpFixture server;
    if (!server.start(options)) {
        std::fprintf(stderr, "%s\n", qPrintable(server.error()));
        return 2;
    }
    QTemporaryDir dir;
    const QString db = dir.filePath(u"b.sqlite"_s);
    const QDate day = QDate::currentDate();
    {
        // The inner block ends this connection's life before the service is given the same file.
        ClosingConnection conn = connect(db);
        init_db(conn);
        SettingsRepository settings(conn);
        settings.set(u"smtp_host"_s, u"127.0.0.1"_s);
        settings.set(u"smtp_port"_s, QString::number(server.port()));
        settings.set(u"smtp_security"_s, u"none"_s);
        settings.set(u"sender_email"_s, u"verein@example.org"_s);
        settings.set(u"notify_other_members"_s, u"1"_s);
        MemberRepository members(conn);
        for (int i = 0; i < 20; ++i) {
            Member member;
            member.name = u"Mitglied %1"_s.arg(i);
            member.email = u"m%1@example.org"_s.arg(i);
            member.birthday_day = i == 0 ? day.day() : 1;
            // Only the first member has a birthday today; the other 19 get the 1st of next month,
            // which is never today. December wraps: 12 % 12 + 1 = 1.
            member.birthday_month = i == 0 ? day.month() : (day.month() % 12) + 1;
            members.save(member);
        }
    }

    QElapsedTimer one;
    one.start();
    // The send is expected to throw; the time until then is the measurement, so the error is
    // dropped.
    try {
        SmtpMailer(server.settings()).send({u"x@example.org"_s, u"s"_s, u"b"_s, {}, {}});
    } catch (const std::exception&) {
    }
    const double baseline = one.elapsed() / 1000.0;

    QElapsedTimer timer;
    timer.start();
    const RunResult result = LindoraService(db).run(day, false, false, true);
    const double seconds = timer.elapsed() / 1000.0;
    // A ratio near 1 means the run waited about once in all, near 20 that every mail waited in
    // turn.
    std::printf("black-holed server, %d mails: %.1f s (failed %d); one mail's wait: %.1f s; "
                "ratio %.2f\n",
                result.failed, seconds, result.failed, baseline, seconds / baseline);
    return 0;
}
