// Start-up of the desktop interface: time from process start until a "--minimized" start is
// idle with its main window built, and resident memory then, against a bare Qt Widgets program
// with an empty main window and a tray icon, measured alternately in the same run. Two
// databases: an empty one (the first start creates it) and a club of 10,000 members with
// 1,000,000 send-log rows. Without a system tray (offscreen) the window starts minimised in
// the task bar, which draws no page either.

#include "club_fixture.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Sample {
    double ms = 0;
    long rss_kib = 0;
};

// Starts the program and waits for its "idle rss_kib=N" line; ms counts from the start call.
bool measure(const QString& program, const QStringList& arguments,
             const QProcessEnvironment& environment, Sample& sample) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForStarted(30000)) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(program));
        return false;
    }
    QByteArray output;
    while (!output.contains('\n')) {
        if (!process.waitForReadyRead(30000)) {
            std::fprintf(stderr, "%s gave no idle report\n", qPrintable(program));
            process.kill();
            process.waitForFinished();
            return false;
        }
        output += process.readAllStandardOutput();
    }
    sample.ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    const int at = output.indexOf("rss_kib=");
    sample.rss_kib = at < 0 ? 0 : output.mid(at + 8).trimmed().toLong();
    process.waitForFinished(30000);
    return true;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Median times and resident memory of both programs, rounds taken in turns.
struct Figures {
    double ours_ms = 0;
    double base_ms = 0;
    double ours_kib = 0;
    double base_kib = 0;
};

bool measure_case(const QString& lindora, const QString& baseline,
                  const QProcessEnvironment& environment, int rounds, Figures& figures) {
    const QStringList minimized{QStringLiteral("--minimized")};
    // The first start brings the database up to date; both programs warm the file cache.
    Sample sample;
    for (int i = 0; i < 2; ++i) {
        if (!measure(lindora, minimized, environment, sample) ||
            !measure(baseline, {}, environment, sample)) {
            return false;
        }
    }
    std::vector<double> ours_ms, base_ms, ours_rss, base_rss;
    for (int i = 0; i < rounds; ++i) {
        if (!measure(lindora, minimized, environment, sample)) {
            return false;
        }
        ours_ms.push_back(sample.ms);
        ours_rss.push_back(static_cast<double>(sample.rss_kib));
        if (!measure(baseline, {}, environment, sample)) {
            return false;
        }
        base_ms.push_back(sample.ms);
        base_rss.push_back(static_cast<double>(sample.rss_kib));
    }
    figures = {median(ours_ms), median(base_ms), median(ours_rss), median(base_rss)};
    return true;
}

void print_case(const char* title, int rounds, const QProcessEnvironment& environment,
                const Figures& f) {
    std::printf("start until idle, --minimized, %s (%d rounds, platform %s, medians)\n", title,
                rounds, qPrintable(environment.value(QStringLiteral("QT_QPA_PLATFORM"))));
    std::printf("  lindora:  %8.1f ms  %8.0f KiB resident\n", f.ours_ms, f.ours_kib);
    std::printf("  baseline: %8.1f ms  %8.0f KiB resident  (empty QMainWindow + tray icon)\n",
                f.base_ms, f.base_kib);
    std::printf("  ratio:    %8.2f x   %8.2f x   (+%.1f ms, +%.0f KiB)\n", f.ours_ms / f.base_ms,
                f.ours_kib / f.base_kib, f.ours_ms - f.base_ms, f.ours_kib - f.base_kib);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 15;
    const QString bin = QCoreApplication::applicationDirPath();
    const QString lindora = bin + QStringLiteral("/lindora");
    const QString baseline = bin + QStringLiteral("/bench_gui_baseline");

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM"))) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    // Qt warns on every start without a runtime folder; give both programs the same one.
    QTemporaryDir runtime;
    if (!environment.contains(QStringLiteral("XDG_RUNTIME_DIR"))) {
        QFile::setPermissions(runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    }
    environment.insert(QStringLiteral("LINDORA_BENCH_EXIT_WHEN_IDLE"), QStringLiteral("1"));

    QTemporaryDir empty_data;
    environment.insert(QStringLiteral("LINDORA_DATA_DIR"), empty_data.path());
    Figures empty;
    if (!measure_case(lindora, baseline, environment, rounds, empty)) {
        return 1;
    }

    constexpr int members = 10000;
    constexpr int log_rows = 1000000;
    QTemporaryDir club_data;
    QElapsedTimer fill_clock;
    fill_clock.start();
    lindora::bench::seed_club(QDir(club_data.path()).filePath(QStringLiteral("birthdays.sqlite")),
                              members, log_rows, QDate::currentDate());
    const double fill_s = static_cast<double>(fill_clock.nsecsElapsed()) / 1e9;
    environment.insert(QStringLiteral("LINDORA_DATA_DIR"), club_data.path());
    Figures club;
    if (!measure_case(lindora, baseline, environment, rounds, club)) {
        return 1;
    }

    print_case("empty database", rounds, environment, empty);
    char title[96];
    std::snprintf(title, sizeof title, "%d members, %d send-log rows (filled in %.1f s)", members,
                  log_rows, fill_s);
    print_case(title, rounds, environment, club);
    return 0;
}
