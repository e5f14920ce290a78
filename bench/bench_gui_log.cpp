// refresh_logs of the log page over 1,000 and 1,000,000 send-log rows, in milliseconds per
// call (filling the table's 500 rows, each of them changed, without painting), against a baseline
// measured in the same run: the bare SELECT of the 500 newest rows by the time index. For the large
// log also the same read without that index, as earlier releases' files had it, each of the
// filters of the page ("Alle" is the real rows), and the one-time building of the filters'
// indexes when a file of an earlier release is opened.

#include "lindora/db/connection.h"
#include "lindora/db/stores.h"
#include "lindora/gui/app.h"
#include "lindora/gui/log_page.h"
#include "lindora/gui/main_window.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <cstdio>
#include <memory>
#include <string>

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

const char* const NEWEST_500 = "SELECT id, member_id, member_name, recipient_email, send_type,"
                               " event_date, status, error, dry_run, sent_at FROM send_log"
                               " ORDER BY sent_at DESC, id DESC LIMIT 500";

// Ten entries per second of the day, over as many days as it takes.
void fill(const QString& path, int rows) {
    ClosingConnection conn = lindora::connect(path);
    init_db(conn);
    SQLite::Database& db = conn.db();
    SQLite::Transaction transaction(db);
    SQLite::Statement insert(db, "INSERT INTO send_log (member_id, member_name, recipient_email,"
                                 " send_type, event_date, status, error, dry_run, sent_at)"
                                 " VALUES (NULL, ?, ?, ?, ?, ?, ?, 0, ?)");
    static const char* types[] = {"direct", "internal", "member_notice", "internal_advance"};
    for (int row = 0; row < rows; ++row) {
        const int second = row / 10;
        const int day = second / 86400;
        const int in_day = second % 86400;
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d", 2000 + day / 365,
                      1 + (day % 365) / 31 % 12, 1 + day % 28, in_day / 3600, in_day / 60 % 60,
                      in_day % 60);
        insert.bind(1, "Mitglied " + std::to_string(row % 5000));
        insert.bind(2, "m" + std::to_string(row % 5000) + "@example.org");
        insert.bind(3, types[row % 4]);
        insert.bind(4, std::string(stamp, 10));
        insert.bind(5, row % 13 == 0 ? "failed" : "sent");
        insert.bind(6, row % 13 == 0 ? "SMTP-Fehler 550: Postfach unbekannt" : "");
        insert.bind(7, stamp);
        insert.exec();
        insert.reset();
    }
    transaction.commit();
}

template <typename F> double millis_per_call(int calls, F&& call) {
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < calls; ++i) {
        call();
    }
    return timer.nsecsElapsed() / 1e6 / calls;
}

void measure(int rows) {
    QTemporaryDir dir;
    qputenv("LINDORA_DATA_DIR", QFile::encodeName(dir.path()));
    QElapsedTimer timer;
    timer.start();
    fill(dir.filePath(u"birthdays.sqlite"_s), rows);
    const double fill_s = timer.nsecsElapsed() / 1e9;
    auto window = std::make_unique<MainWindow>(true);
    auto* log_table = named<QTableWidget>(window->log_page(), u"Protokoll"_s);

    const int calls = 30;
    // As after a run: a new entry ahead of the others, so that every row of the table changes.
    QElapsedTimer refresh_timer;
    qint64 refresh_ns = 0;
    for (int i = 0; i < calls; ++i) {
        window->logs.add(std::nullopt, u"neu%1@example.org"_s.arg(i), u"direct"_s, u"2099-01-01"_s,
                         u"sent"_s);
        refresh_timer.start();
        window->log_page()->refresh_logs();
        refresh_ns += refresh_timer.nsecsElapsed();
    }
    const double refresh_ms = refresh_ns / 1e6 / calls;
    qsizetype bare_rows = 0;
    const double bare_ms = millis_per_call(calls, [&] {
        SQLite::Statement query(window->conn.db(), NEWEST_500);
        while (query.executeStep()) {
            ++bare_rows;
        }
    });
    std::printf("%8d rows (filled in %.1f s): refresh_logs %7.3f ms per call, %d rows shown\n",
                rows, fill_s, refresh_ms, log_table->rowCount());
    std::printf("          baseline, bare SELECT of %lld rows by the index: %7.3f ms"
                "  (ratio %.1f)\n",
                static_cast<long long>(bare_rows / calls), bare_ms, refresh_ms / bare_ms);

    auto* filter_combo = named<QComboBox>(window->log_page(), u"Protokoll filtern"_s);
    for (int filter = 1; filter < filter_combo->count(); ++filter) {
        filter_combo->setCurrentIndex(filter);
        const double filtered_ms = millis_per_call(10, [&] { window->log_page()->refresh_logs(); });
        std::printf("          filter %-10s refresh_logs %7.3f ms per call, %d rows shown\n",
                    qPrintable(filter_combo->currentText()), filtered_ms, log_table->rowCount());
    }
    filter_combo->setCurrentIndex(0);

    if (rows >= 1000000) {
        // A file of an earlier release gets the filters' indexes at its first opening.
        window->conn.db().exec("DROP INDEX idx_send_log_kind_time");
        window->conn.db().exec("DROP INDEX idx_send_log_status_time");
        QElapsedTimer upgrade_timer;
        upgrade_timer.start();
        init_db(window->conn);
        std::printf("          building the filters' indexes at the first opening: %.0f ms\n",
                    upgrade_timer.nsecsElapsed() / 1e6);
        window->conn.db().exec("DROP INDEX idx_send_log_sent_at");
        window->conn.db().exec("DROP INDEX idx_send_log_kind_time");
        window->conn.db().exec("DROP INDEX idx_send_log_status_time");
        // Nothing new between these calls: the table stays, the read of the log is what costs.
        const double unindexed_ms = millis_per_call(3, [&] { window->log_page()->refresh_logs(); });
        std::printf("          the same refresh without the time indexes: %9.1f ms"
                    "  (index %.0fx faster)\n",
                    unindexed_ms, unindexed_ms / refresh_ms);
    }
    window.reset();
    qunsetenv("LINDORA_DATA_DIR");
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    configure_application(app);
    measure(1000);
    measure(1000000);
    return 0;
}
