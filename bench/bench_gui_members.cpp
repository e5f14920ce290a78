// The members page with 1,000 and 10,000 members: refresh_members (read, count, fill), also
// after one member changed, and one keystroke in the search field, each against a bare
// QTableWidget filled with the same seven texts per row in the same run, on the offscreen
// platform with the program's style. Both tables are shown at the same size, and each timing
// includes the layout that follows the fill, so that the work of the column sizing is counted
// too. Median of several rounds; for the keystroke also the 95th percentile with painting, what
// a typist feels on a bad key.

#include "lindora/db/connection.h"
#include "lindora/db/members.h"
#include "lindora/gui/app.h"
#include "lindora/gui/main_window.h"
#include "lindora/gui/members_page.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using namespace lindora;

namespace {

// The control of kind T that screen readers call name, as a user finds it.
template <typename T> T* named(const QWidget* root, const QString& name) {
    const auto candidates = root->findChildren<T*>();
    for (T* candidate : candidates) {
        if (candidate->accessibleName() == name) {
            return candidate;
        }
    }
    return nullptr;
}

const char* const FIRST[] = {"Anna",  "Bernd", "Carla", "Dieter", "Emil",  "Frieda", "Gustav",
                             "Hanna", "Ilse",  "Jonas", "Klara",  "Lukas", "Mia",    "Nils",
                             "Olga",  "Paul",  "Rita",  "Sven",   "Tina",  "Uwe"};
const char* const LAST[] = {"Müller", "Schmidt", "Schneider", "Fischer", "Weber",
                            "Meyer",  "Wagner",  "Becker",    "Schulz",  "Hoffmann",
                            "Koch",   "Bauer",   "Richter",   "Klein",   "Wolf"};
const char* const GROUPS[] = {"Chor", "Vorstand", "Jugend", "Senioren", "", "Tennis"};

void fill_members(SQLite::Database& db, int count) {
    SQLite::Transaction transaction(db);
    db.exec("DELETE FROM members");
    SQLite::Statement insert(db, "INSERT INTO members (name, email, birthday_day, birthday_month,"
                                 " birthday_year, active, note, group_name, created_at,"
                                 " updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?,"
                                 " '2025-01-01T00:00:00', '2025-01-01T00:00:00')");
    for (int i = 0; i < count; ++i) {
        const std::string first = FIRST[i % 20];
        const std::string last = LAST[(i / 20) % 15];
        insert.bind(1, first + " " + last + " " + std::to_string(i));
        insert.bind(2, "m" + std::to_string(i) + "@example.org");
        insert.bind(3, 1 + i % 28);
        insert.bind(4, 1 + (i / 28) % 12);
        if (i % 4 == 0) {
            insert.bind(5);
        } else {
            insert.bind(5, 1940 + i % 70);
        }
        insert.bind(6, i % 10 == 0 ? 0 : 1);
        insert.bind(7, i % 3 == 0 ? std::string("Beitrag per Lastschrift") : std::string());
        insert.bind(8, GROUPS[i % 6]);
        insert.exec();
        insert.reset();
    }
    transaction.commit();
}

// The same seven texts per row as the page shows, into a table with Qt's defaults.
void bare_fill(QTableWidget& table, const QList<Member>& members) {
    table.setRowCount(0);
    table.setRowCount(static_cast<int>(members.size()));
    for (int row = 0; row < members.size(); ++row) {
        const Member& member = members[row];
        table.setItem(row, 0, new QTableWidgetItem(member.name));
        table.setItem(row, 1, new QTableWidgetItem(member.group_name));
        table.setItem(row, 2, new QTableWidgetItem(member.email));
        table.setItem(row, 3, new QTableWidgetItem(member.birthday_text()));
        table.setItem(row, 4, new QTableWidgetItem(member.active ? u"Aktiv"_s : u"Inaktiv"_s));
        table.setItem(row, 5, new QTableWidgetItem(member.note));
        table.setItem(row, 6, new QTableWidgetItem(QString::number(member.id.value_or(0))));
    }
}

// Milliseconds of step alone (the work of the code), and with the events that it set off: the
// column sizing, the layout and the painting of what changed.
struct Timing {
    double work = 0;
    double total = 0;
};

template <typename F> Timing time_ms(F&& step) {
    QElapsedTimer timer;
    timer.start();
    step();
    const double work = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    QCoreApplication::processEvents();
    return {work, static_cast<double>(timer.nsecsElapsed()) / 1e6};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Nearest rank.
double percentile_95(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto rank = (values.size() * 95 + 99) / 100;
    return values[std::max<std::size_t>(rank, 1) - 1];
}

struct Figures {
    Timing page;
    Timing bare;
    double page_total_p95 = 0;
    double bare_total_p95 = 0;
};

// Page and baseline alternate round by round, so that a busy machine slows both alike; which of
// them goes first changes every round, since the allocator favours the table whose cells were
// made last.
template <typename Prepare, typename Page, typename Bare>
Figures interleaved(int rounds, Prepare&& prepare, Page&& page, Bare&& bare) {
    std::vector<double> page_work, page_total, bare_work, bare_total;
    for (int round = 0; round < rounds; ++round) {
        const bool page_first = round % 2 == 0;
        prepare(page_first);
        QCoreApplication::processEvents();
        Timing p;
        Timing b;
        if (page_first) {
            p = time_ms(page);
            b = time_ms(bare);
        } else {
            b = time_ms(bare);
            p = time_ms(page);
        }
        page_work.push_back(p.work);
        page_total.push_back(p.total);
        bare_work.push_back(b.work);
        bare_total.push_back(b.total);
    }
    return {{median(page_work), median(page_total)},
            {median(bare_work), median(bare_total)},
            percentile_95(page_total),
            percentile_95(bare_total)};
}

void print(const char* what, int count, const Figures& figures, const char* baseline) {
    std::printf("%6d members, %s: %7.2f ms (with painting %7.2f ms); %s %7.2f ms (%7.2f ms); "
                "ratio %.2f (%.2f)\n",
                count, what, figures.page.work, figures.page.total, baseline, figures.bare.work,
                figures.bare.total, figures.page.work / figures.bare.work,
                figures.page.total / figures.bare.total);
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir config_dir;
    QTemporaryDir data_dir;
    qputenv("LINDORA_DATA_DIR", QFile::encodeName(data_dir.path()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    configure_application(app);

    auto window = std::make_unique<MainWindow>(true);
    MembersPage* page = window->members_page();
    auto* search_edit = named<QLineEdit>(page, u"Suchen"_s);
    auto* members_table = named<QTableView>(page, u"Mitglieder"_s);
    window->resize(1140, 720);
    window->show();
    QTableWidget bare(0, 7);
    bare.resize(members_table->size());
    bare.show();
    static_cast<void>(QTest::qWaitForWindowExposed(window.get()));
    static_cast<void>(QTest::qWaitForWindowExposed(&bare));

    std::printf("members page against a bare QTableWidget, medians of interleaved rounds\n");
    for (const int count : {1000, 10000}) {
        fill_members(window->conn.db(), count);
        const int rounds = count > 5000 ? 15 : 41;
        search_edit->clear();
        window->members_page()->refresh_members();

        const QList<Member> all = window->members.list();
        // Part of the refresh: reading the members from the database file.
        std::vector<double> readings;
        for (int round = 0; round < rounds; ++round) {
            readings.push_back(time_ms([&] { static_cast<void>(window->members.list()); }).work);
        }
        const Figures refresh = interleaved(
            rounds, [](bool) {}, [&] { window->members_page()->refresh_members(); },
            [&] { bare_fill(bare, all); });
        // The same after one member changed, as after the member dialog saved: the page then
        // builds every member's texts again instead of keeping those of the last refresh.
        Member changed = all.first();
        const Figures changed_refresh = interleaved(
            rounds,
            [&](bool) {
                changed.note = changed.note == u"x"_s ? u"y"_s : u"x"_s;
                window->members.save(changed);
            },
            [&] { window->members_page()->refresh_members(); }, [&] { bare_fill(bare, all); });
        window->members.save(all.first());
        window->members_page()->refresh_members();

        // One keystroke: "w" typed into the empty search field. Before each round both tables
        // hold all rows again, untimed.
        const QString typed = u"w"_s;
        QList<Member> matching;
        for (const Member& member : all) {
            const QString line = QStringList{member.name,
                                             member.group_name,
                                             member.email,
                                             member.birthday_text(),
                                             member.active ? u"aktiv"_s : u"inaktiv"_s,
                                             member.note}
                                     .join(u' ')
                                     .toLower();
            if (line.contains(typed)) {
                matching.append(member);
            }
        }
        // More rounds here, so that the 95th percentile is not just the slowest round.
        const Figures keystroke = interleaved(
            count > 5000 ? 41 : 81,
            [&](bool page_first) {
                // The table timed first is filled last.
                if (page_first) {
                    bare_fill(bare, all);
                    search_edit->clear();
                } else {
                    search_edit->clear();
                    bare_fill(bare, all);
                }
            },
            [&] { QTest::keyClick(search_edit, typed.at(0).toLatin1()); },
            [&] { bare_fill(bare, matching); });
        const int shown = members_table->model()->rowCount();
        if (shown != matching.size()) {
            std::printf("the page shows %d rows for \"w\", expected %lld\n", shown,
                        static_cast<long long>(matching.size()));
            return 1;
        }

        print("refresh_members", count, refresh, "bare fill of all rows");
        print("refresh_members, one member changed", count, changed_refresh,
              "bare fill of all rows");
        std::printf("%6d members, of that reading the members from the file: %.2f ms\n", count,
                    median(readings));
        const std::string what =
            "keystroke \"w\", " + std::to_string(matching.size()) + " rows shown";
        print(what.c_str(), count, keystroke, "bare fill of the same rows over all rows");
        std::printf("%6d members, keystroke with painting, 95th percentile: %7.2f ms; bare fill "
                    "%7.2f ms\n",
                    count, keystroke.page_total_p95, keystroke.bare_total_p95);
    }
    search_edit->clear();
    return 0;
}
