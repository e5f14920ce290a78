// The overview page at 10,000 members and 1,000,000 send-log rows: opening it (a new page, its
// first refresh and the layout that follows) and refresh_overview, against the members page's
// refresh_members over the same members in the same run, on the offscreen platform with the
// program's style. Then the refresh's parts on their own: reading the members, the coming
// birthdays, and the plan of the runs of the next days (which reads members, settings and
// consults the send log for every planned mail). Median of several interleaved rounds.
// Mail mode "both" with two internal recipients and reminders 3 days ahead, info mails off.

#include "lindora/clock.h"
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
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using namespace lindora;

namespace {

const QDate TODAY(2026, 12, 21);
const char* const GROUPS[] = {"Chor", "Vorstand", "Jugend", "Senioren", "", "Tennis"};

void fill_members(SQLite::Database& db, int count) {
    SQLite::Transaction transaction(db);
    SQLite::Statement insert(db, "INSERT INTO members (name, email, birthday_day, birthday_month,"
                                 " birthday_year, active, note, group_name, created_at,"
                                 " updated_at) VALUES (?, ?, ?, ?, ?, ?, '', ?,"
                                 " '2025-01-01T00:00:00', '2025-01-01T00:00:00')");
    for (int i = 0; i < count; ++i) {
        insert.bind(1, "Mitglied " + std::to_string(i));
        insert.bind(2, "m" + std::to_string(i) + "@example.org");
        // Spread over the whole year, as in a real club.
        const QDate day = QDate(2001, 1, 1).addDays(i % 365);
        insert.bind(3, day.day());
        insert.bind(4, day.month());
        if (i % 4 == 0) {
            insert.bind(5);
        } else {
            insert.bind(5, 1940 + i % 70);
        }
        insert.bind(6, i % 10 == 0 ? 0 : 1);
        insert.bind(7, GROUPS[i % 6]);
        insert.exec();
        insert.reset();
    }
    transaction.commit();
}

// Years of runs: each member's mails of earlier birthdays, newest ones today, 1 in 13 failed.
void fill_log(SQLite::Database& db, int members, int rows) {
    SQLite::Transaction transaction(db);
    SQLite::Statement insert(db, "INSERT INTO send_log (member_id, member_name, recipient_email,"
                                 " send_type, event_date, status, error, dry_run, sent_at)"
                                 " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    static const char* types[] = {"direct", "internal", "internal", "internal_advance"};
    for (int row = 0; row < rows; ++row) {
        const int member = 1 + row % members;
        const QDate day = TODAY.addDays(-(rows - row) / 100);
        const std::string date = day.toString(Qt::ISODate).toStdString();
        insert.bind(1, member);
        insert.bind(2, "Mitglied " + std::to_string(member - 1));
        insert.bind(3, row % 4 == 0 ? "m" + std::to_string(member - 1) + "@example.org"
                                    : std::string("vorstand@example.org"));
        insert.bind(4, types[row % 4]);
        insert.bind(5, date);
        insert.bind(6, row % 13 == 0 ? "failed" : (row % 29 == 0 ? "dry_run" : "sent"));
        insert.bind(7, row % 13 == 0 ? "SMTP-Fehler 550" : "");
        insert.bind(8, row % 29 == 0 && row % 13 != 0 ? 1 : 0);
        insert.bind(9, date + "T08:00:00");
        insert.exec();
        insert.reset();
    }
    transaction.commit();
}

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
    {
        ClosingConnection conn = lindora::connect(db_path);
        init_db(conn);
        fill_members(conn.db(), members);
        fill_log(conn.db(), members, log_rows);
        SettingsRepository settings(conn.db());
        settings.set(u"smtp_host"_s, u"127.0.0.1"_s);
        settings.set(u"sender_email"_s, u"verein@example.org"_s);
        settings.set(u"mail_mode"_s, u"both"_s);
        settings.set(u"internal_recipients"_s, u"vorstand@example.org; kasse@example.org"_s);
        settings.set(u"advance_notice_days"_s, u"3"_s);
        settings.set(u"test_mail_sent_at"_s, u"2026-01-01T00:00:00"_s);
    }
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
