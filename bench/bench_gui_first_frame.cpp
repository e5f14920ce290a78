// Opening the window as the tray does, to the overview's first painted frame, against a bare
// QTableWidget window that shows the same members read from the same file, at 300 members and
// at 10,000 members with 1,000,000 send-log rows, on the offscreen platform with the program's
// style. Medians of interleaved rounds; the ratio is what counts on a shared machine.
//   bench_gui_first_frame [members log_rows]...   (default: 300 0 10000 1000000)

#include "club_fixture.h"
#include "lindora/base/clock.h"
#include "lindora/db/connection.h"
#include "lindora/db/members.h"
#include "lindora/gui/app.h"
#include "lindora/gui/main_window.h"
#include "lindora/gui/overview_page.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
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

// Waits for the first paint of a widget's viewport.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget* watched) { watched->installEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

double until_painted(QWidget* window, QWidget* watched, QElapsedTimer& timer) {
    FirstPaint paint(watched);
    window->show();
    while (!paint.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double bare_window(const QString& db_path) {
    QElapsedTimer timer;
    timer.start();
    ClosingConnection conn = connect(db_path);
    const QList<Member> members = MemberRepository(conn).list(true);
    QTableWidget table(int(members.size()), 4);
    table.setHorizontalHeaderLabels({u"Name"_s, u"Gruppe"_s, u"E-Mail"_s, u"Geburtstag"_s});
    for (int row = 0; row < int(members.size()); ++row) {
        const Member& member = members[row];
        table.setItem(row, 0, new QTableWidgetItem(member.name));
        table.setItem(row, 1, new QTableWidgetItem(member.group_name));
        table.setItem(row, 2, new QTableWidgetItem(member.email));
        table.setItem(
            row, 3,
            new QTableWidgetItem(u"%1.%2."_s.arg(member.birthday_day).arg(member.birthday_month)));
    }
    table.resize(1140, 720);
    return until_painted(&table, table.viewport(), timer);
}

double program_window() {
    QElapsedTimer timer;
    timer.start();
    MainWindow window(true);
    window.resize(1140, 720);
    return until_painted(&window, window.overview_page()->upcoming_table()->viewport(), timer);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    set_clock_for_testing(QDateTime(TODAY, QTime(9, 0)));
    QApplication app(argc, argv);
    configure_application(app);
    std::vector<std::pair<int, int>> sizes;
    for (int at = 1; at + 1 < argc; at += 2)
        sizes.emplace_back(std::atoi(argv[at]), std::atoi(argv[at + 1]));
    if (sizes.empty())
        sizes = {{300, 0}, {10000, 1000000}};
    const int rounds = 9;
    for (const auto& [members, log_rows] : sizes) {
        QTemporaryDir data_dir;
        qputenv("LINDORA_DATA_DIR", QFile::encodeName(data_dir.path()));
        const QString db_path = QDir(data_dir.path()).filePath(u"birthdays.sqlite"_s);
        lindora::bench::seed_club(db_path, members, log_rows, TODAY);
        std::vector<double> bare;
        std::vector<double> program;
        // One of each first: the file's pages and the fonts are in memory for both.
        static_cast<void>(bare_window(db_path));
        static_cast<void>(program_window());
        for (int round = 0; round < rounds; ++round) {
            if (round % 2) {
                bare.push_back(bare_window(db_path));
                program.push_back(program_window());
            } else {
                program.push_back(program_window());
                bare.push_back(bare_window(db_path));
            }
        }
        const double b = median(bare);
        const double p = median(program);
        std::printf("%d members, %d log rows: window to the overview's first frame %.1f ms, "
                    "bare QTableWidget window %.1f ms, ratio %.2f\n",
                    members, log_rows, p, b, p / b);
        std::fflush(stdout);
    }
    set_clock_for_testing(std::nullopt);
    return 0;
}
