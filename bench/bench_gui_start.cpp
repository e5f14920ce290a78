// Start-up of the desktop interface: time from process start until a "--minimized" start is
// idle with its main window built, and resident memory then, against a bare Qt Widgets program
// with an empty main window and a tray icon, measured alternately in the same run.

#include <QCoreApplication>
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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 15;
    const QString bin = QCoreApplication::applicationDirPath();
    const QString lindora = bin + QStringLiteral("/lindora");
    const QString baseline = bin + QStringLiteral("/bench_gui_baseline");

    QTemporaryDir data;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM"))) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    environment.insert(QStringLiteral("LINDORA_DATA_DIR"), data.path());
    // Qt warns on every start without a runtime folder; give both programs the same one.
    QTemporaryDir runtime;
    if (!environment.contains(QStringLiteral("XDG_RUNTIME_DIR"))) {
        QFile::setPermissions(runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    }
    environment.insert(QStringLiteral("LINDORA_BENCH_EXIT_WHEN_IDLE"), QStringLiteral("1"));
    const QStringList minimized{QStringLiteral("--minimized")};

    // The first start creates the database; both programs warm the file cache.
    Sample sample;
    for (int i = 0; i < 2; ++i) {
        if (!measure(lindora, minimized, environment, sample) ||
            !measure(baseline, {}, environment, sample)) {
            return 1;
        }
    }

    std::vector<double> ours_ms, base_ms, ours_rss, base_rss;
    for (int i = 0; i < rounds; ++i) {
        if (!measure(lindora, minimized, environment, sample)) {
            return 1;
        }
        ours_ms.push_back(sample.ms);
        ours_rss.push_back(static_cast<double>(sample.rss_kib));
        if (!measure(baseline, {}, environment, sample)) {
            return 1;
        }
        base_ms.push_back(sample.ms);
        base_rss.push_back(static_cast<double>(sample.rss_kib));
    }

    const double t_ours = median(ours_ms), t_base = median(base_ms);
    const double m_ours = median(ours_rss), m_base = median(base_rss);
    std::printf("start until idle, --minimized (%d rounds, platform %s, medians)\n", rounds,
                qPrintable(environment.value(QStringLiteral("QT_QPA_PLATFORM"))));
    std::printf("  lindora:  %8.1f ms  %8.0f KiB resident\n", t_ours, m_ours);
    std::printf("  baseline: %8.1f ms  %8.0f KiB resident  (empty QMainWindow + tray icon)\n",
                t_base, m_base);
    std::printf("  ratio:    %8.2f x   %8.2f x   (+%.1f ms, +%.0f KiB)\n", t_ours / t_base,
                m_ours / m_base, t_ours - t_base, m_ours - m_base);
    return 0;
}
