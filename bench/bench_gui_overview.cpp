// The overview page at 10,000 members and 1,000,000 send-log rows: opening it (a new page, its
// first refresh and the layout that follows) and refresh_overview, against the members page's
// refresh_members over the same members in the same run, on the offscreen platform with the
// program's style. Then the refresh's parts on their own: reading the members, the coming
// birthdays, and the plan of the runs of the next days (which reads members, settings and
// consults the send log for every planned mail). Median of several interleaved rounds.
// Mail mode "both" with two internal recipients and reminders 3 days ahead, info mails off.

#include "club_fixture.h"
#include "lindora/base/clock.h"
#include "lindora/db/connection.h"
#include "lindora/db/members.h"
#include "lindora/db/stores.h"
#include "lindora/gui/app.h"
#include "lindora/gui/main_window.h"
#include "lindora/gui/members_page.h"
#include "lindora/gui/overview_page.h"
#include "lindora/service/service.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace lindora;

namespace {

const QDate TODAY(2026, 12, 21);

template <typename F> double time_ms(F&& step) {
    QElapsedTimer timer;
    timer.start();
    step();
    QCoreApplication::processEvents();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Rounds that take turns: a busy machine slows every step alike.
std::vector<double> interleaved(int rounds, const std::vector<std::function<void()>>& steps) {
    std::vector<std::vector<double>> times(steps.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const std::size_t step = (i + static_cast<std::size_t>(round)) % steps.size();
            times[step].push_back(time_ms(steps[step]));
        }
    }
    std::vector<double> medians;
    for (const auto& values : times) {
        medians.push_back(median(values));
    }
    return medians;
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir data_dir;
    qputenv("LINDORA_DATA_DIR", QFile::encodeName(data_dir.path()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    set_clock_for_testing(QDateTime(TODAY, QTime(9, 0)));
    QApplication app(argc, argv);
    configure_application(app);

    const int members = 10000;
    const int log_rows = 1000000;
    const QString db_path = QDir(data_dir.path()).filePath(u"birthdays.sqlite"_s);
    QElapsedTimer fill_timer;
    fill_timer.start();
    lindora::bench::seed_club(db_path, members, log_rows, TODAY);
    std::printf("%d members, %d send-log rows (filled in %.1f s)\n", members, log_rows,
                fill_timer.nsecsElapsed() / 1e9);

    QElapsedTimer window_timer;
    window_timer.start();
    auto window = std::make_unique<MainWindow>(true);
    window->resize(1140, 720);
    window->show();
    static_cast<void>(QTest::qWaitForWindowExposed(window.get()));
    std::printf("main window built and shown (overview first): %.1f ms\n",
                window_timer.nsecsElapsed() / 1e6);
    OverviewPage* overview = window->overview_page();
    std::printf("overview: %lld planned mails over %d days\n",
                static_cast<long long>(overview->planned().size()), OverviewPage::PLAN_DAYS);

    const int rounds = 9;
    const std::vector<double> figures = interleaved(
        rounds,
        {[&] { window->members_page()->refresh_members(); }, [&] { overview->refresh_overview(); },
         [&] {
             auto page = std::make_unique<OverviewPage>(db_path, window->members, window->settings);
             page->resize(1000, 680);
             page->refresh_overview();
             page->show();
             QCoreApplication::processEvents();
         },
         [&] { static_cast<void>(window->members.list(true)); },
         [&] { static_cast<void>(upcoming_birthdays(window->members.list(true), TODAY, 30)); },
         [&] { static_cast<void>(LindoraService(db_path).plan(TODAY, OverviewPage::PLAN_DAYS)); }});
    const double baseline = figures[0];
    std::printf("medians of %d interleaved rounds, ms (ratio to the members page's refresh):\n",
                rounds);
    std::printf("  members page refresh_members (baseline) %9.1f\n", baseline);
    const char* const names[] = {nullptr,
                                 "overview refresh_overview",
                                 "overview opened (new page, refresh, shown)",
                                 "  part: members list(true)",
                                 "  part: members list + upcoming_birthdays(30 days)",
                                 "  part: LindoraService::plan(today, 8 days)"};
    for (std::size_t i = 1; i < figures.size(); ++i) {
        std::printf("  %-42s %9.1f  (%.2f)\n", names[i], figures[i], figures[i] / baseline);
    }
    window.reset();
    set_clock_for_testing(std::nullopt);
    return 0;
}
