// A run of 300 mails with a limit of 30 a minute, against a server that refuses the 31st
// mail of a minute: wall time against the time the limit allows, and the run's CPU time
// against the same run without a limit (the baseline) — the waiting should cost next to
// nothing. Takes about ten minutes.

#include "lindora/db/connection.h"
#include "lindora/db/members.h"
#include "lindora/db/stores.h"
#include "lindora/service/service.h"
#include "tests/support/smtp_fixture.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

using namespace Qt::StringLiterals;
using namespace lindora;

namespace {

constexpr int MAILS = 300;
constexpr int PER_MINUTE = 30;

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One member with a birthday today, whose info mail goes to every other member: a card and
// MAILS - 1 info mails.
QString make_database(const QTemporaryDir& dir, const QString& name, quint16 port, int limit) {
    const QString db = dir.filePath(name);
    const QDate day = QDate::currentDate();
    ClosingConnection conn = connect(db);
    init_db(conn);
    SettingsRepository settings(conn);
    settings.set(u"smtp_host"_s, u"127.0.0.1"_s);
    settings.set(u"smtp_port"_s, QString::number(port));
    settings.set(u"smtp_security"_s, u"none"_s);
    settings.set(u"sender_email"_s, u"verein@example.org"_s);
    settings.set(u"notify_other_members"_s, u"1"_s);
    settings.set(u"send_limit_per_minute"_s, limit > 0 ? QString::number(limit) : QString());
    MemberRepository members(conn);
    for (int i = 0; i < MAILS; ++i) {
        Member member;
        member.name = u"Mitglied %1"_s.arg(i);
        member.email = u"m%1@example.org"_s.arg(i);
        member.birthday_day = i == 0 ? day.day() : 1;
        member.birthday_month = i == 0 ? day.month() : (day.month() % 12) + 1;
        member.share_birthday = true;
        members.save(member);
    }
    return db;
}

struct Measured {
    RunResult result;
    double wall = 0;
    double cpu = 0;
};

Measured measure(const QString& db) {
    QElapsedTimer timer;
    const double cpu_before = cpu_seconds();
    timer.start();
    Measured measured;
    measured.result = LindoraService(db).run(QDate::currentDate(), false, false, true);
    measured.wall = timer.elapsed() / 1000.0;
    measured.cpu = cpu_seconds() - cpu_before;
    return measured;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    test::SmtpServerOptions options;
    options.sink = true;
    options.rate_limit_per_minute = PER_MINUTE;
    test::SmtpFixture limited_server;
    test::SmtpServerOptions open_options;
    open_options.sink = true;
    test::SmtpFixture open_server;
    if (!limited_server.start(options) || !open_server.start(open_options)) {
        std::fprintf(stderr, "%s %s\n", qPrintable(limited_server.error()),
                     qPrintable(open_server.error()));
        return 2;
    }
    QTemporaryDir dir;
    const Measured baseline = measure(make_database(dir, u"free.sqlite"_s, open_server.port(), 0));
    const Measured limited =
        measure(make_database(dir, u"limited.sqlite"_s, limited_server.port(), PER_MINUTE));

    // The pacer counts a mail for 61 s (stored times have whole seconds): the 300th mail may go
    // after nine such windows.
    const double allowed = (MAILS / PER_MINUTE - 1) * 61.0;
    std::printf("without limit: %d mails sent, %d failed, %.1f s wall, %.2f s CPU\n",
                baseline.result.sent, baseline.result.failed, baseline.wall, baseline.cpu);
    std::printf("30 a minute:   %d mails sent, %d failed, %.1f s wall (the limit allows the "
                "last mail after %.0f s; that plus the unlimited run: %.1f s), %.2f s CPU\n",
                limited.result.sent, limited.result.failed, limited.wall, allowed,
                allowed + baseline.wall, limited.cpu);
    std::printf("CPU ratio limited / unlimited: %.2f; CPU while waiting: %.2f s over %.0f s "
                "(%.3f %% of one core)\n",
                limited.cpu / baseline.cpu, limited.cpu - baseline.cpu,
                limited.wall - baseline.wall,
                100.0 * (limited.cpu - baseline.cpu) / (limited.wall - baseline.wall));
    return 0;
}
