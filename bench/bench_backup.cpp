// The day's copy of a large club's database (10,000 members, 1,000,000 send-log rows): the
// engine's online backup with its check, against `cp` of the same file and against the run it
// precedes (to the Qt sink on loopback, the day's mails of 10,000 members).
//
//   bench_backup

#include "bench/club_fixture.h"
#include "bench/smtp_sink.h"
#include "lindora/base/clock.h"
#include "lindora/db/backup.h"
#include "lindora/db/connection.h"
#include "lindora/service/service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;
using namespace lindora;

namespace {

const QDate TODAY(2026, 6, 15);

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double seconds_of(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"birthdays.sqlite"_s);
    bench::SinkThread sink(false);
    const quint16 port = sink.start_listening();
    bench::seed_club(path, 10000, 1000000, TODAY);
    {
        ClosingConnection conn = lindora::connect(path);
        SettingsRepository(conn).set(u"smtp_port"_s, QString::number(port));
        SettingsRepository(conn).set(u"smtp_security"_s, u"none"_s);
        checkpoint(conn, true);
    }
    const qint64 size = QFileInfo(path).size();
    std::printf("backup of %d members, %d send-log rows, %.1f MB:\n", 10000, 1000000,
                double(size) / 1e6);

    // Each measured three times, the median shown; the file is in the page cache for all.
    std::vector<double> backups, copies;
    for (int i = 0; i < 3; ++i) {
        set_clock_for_testing(QDateTime(TODAY.addDays(-10 + i), QTime(7, 0)));
        backups.push_back(seconds_of([&] { make_backup(path, u"taeglich"_s); }));
        const QString target = dir.filePath(u"cp-%1.sqlite"_s.arg(i));
        copies.push_back(seconds_of([&] { QProcess::execute(u"cp"_s, {path, target}); }));
        QFile::remove(target);
    }
    // Of which the check of the copy.
    std::vector<double> checks;
    const QString newest = list_backups(backup_folder(path), path).first().path;
    for (int i = 0; i < 3; ++i)
        checks.push_back(seconds_of([&] { check_database_file(newest); }));
    const double backup_s = median(backups);
    const double cp_s = median(copies);

    // The run with the day's copy made already (so the run alone), on a copy of the file,
    // and the day's first run, which makes the copy before it sends.
    const QString run_path = dir.filePath(u"run.sqlite"_s);
    QProcess::execute(u"cp"_s, {path, run_path});
    set_clock_for_testing(QDateTime(TODAY, QTime(8, 0)));
    make_backup(run_path, u"taeglich"_s);
    RunResult alone;
    const double run_s = seconds_of([&] { alone = LindoraService(run_path).run(TODAY); });
    RunResult first;
    const double first_s = seconds_of([&] { first = LindoraService(path).run(TODAY); });

    std::printf("  online backup with integrity check: %.3f s\n", backup_s);
    std::printf("    of which PRAGMA integrity_check:  %.3f s\n", median(checks));
    std::printf("  cp of the same file:                %.3f s  (backup / cp = %.1f)\n", cp_s,
                backup_s / cp_s);
    std::printf("  the run alone (%d mails sent):      %.3f s  (backup / run = %.2f)\n", alone.sent,
                run_s, backup_s / run_s);
    std::printf("  the day's first run with its copy:  %.3f s  (%d mails; %.0f %% more than the "
                "run alone)\n",
                first_s, first.sent, 100.0 * (first_s - run_s) / run_s);
    set_clock_for_testing(std::nullopt);
    return 0;
}
