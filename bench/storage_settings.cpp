// Opening the database as a view that only reads it does (--plan, the overview's refresh, an
// export), and reading the settings: the one query over the settings table, against reading
// every key with its own query (as the settings were read before) in the same run. Median of
// interleaved rounds on a database file of this release.

#include "lindora/db/connection.h"
#include "lindora/db/schema.h"
#include "lindora/db/stores.h"
#include "lindora/model/settings.h"
#include "lindora/settings/settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace lindora;

namespace {

double median_us(const std::function<void()>& work, int repeat) {
    std::vector<double> times;
    for (int i = 0; i < repeat; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("birthdays.sqlite"));
    {
        ClosingConnection conn = connect(path);
        init_db(conn);
    }
    constexpr int ROUNDS = 301;
    const double open_only = median_us([&] { ClosingConnection conn = connect(path); }, ROUNDS);
    const double open_and_init = median_us(
        [&] {
            ClosingConnection conn = connect(path);
            init_db(conn);
        },
        ROUNDS);
    // What every opening did before the steps ran by schema version: the seeding again, in a
    // write transaction of its own (stand-in built from the same table).
    const double open_and_seed = median_us(
        [&] {
            ClosingConnection conn = connect(path);
            SQLite::Transaction transaction(conn.db(), SQLite::TransactionBehavior::IMMEDIATE);
            SQLite::Statement insert(conn.db(),
                                     "INSERT OR IGNORE INTO settings (key, value) VALUES (?, ?)");
            for (const SettingDefault& entry : DEFAULT_SETTINGS) {
                insert.bind(1, entry.key.toStdString());
                insert.bind(2, entry.value.toStdString());
                insert.exec();
                insert.reset();
            }
            transaction.commit();
        },
        ROUNDS);

    ClosingConnection conn = connect(path);
    init_db(conn);
    const SettingsRepository repo(conn);
    AppSettings sink;
    const double one_query =
        median_us([&] { sink = load_app_settings_without_password(repo); }, ROUNDS);
    const double per_key = median_us(
        [&] {
            QMap<QString, QString> stored;
            for (const SettingKey& entry : setting_keys())
                stored.insert(entry.key, repo.get(entry.key, entry.default_value));
            sink = app_settings_from(stored);
        },
        ROUNDS);

    std::printf("Opening a database of this release (median of %d):\n", ROUNDS);
    std::printf("  connect alone (baseline):                 %9.1f us\n", open_only);
    std::printf("  connect + init_db:                        %9.1f us\n", open_and_init);
    std::printf("  connect + seeding in a write transaction: %9.1f us\n", open_and_seed);
    std::printf("  ratio (connect + init_db) / connect:      %9.2f\n", open_and_init / open_only);
    std::printf("  ratio (connect + seeding) / connect:      %9.2f\n", open_and_seed / open_only);
    std::printf("Reading the settings (%lld keys):\n",
                static_cast<long long>(setting_keys().size()));
    std::printf("  one query per key (baseline):             %9.1f us\n", per_key);
    std::printf("  load_app_settings_without_password:       %9.1f us\n", one_query);
    std::printf("  ratio one query / per key:                %9.2f\n", one_query / per_key);
    return sink.smtp.port == 0 ? 1 : 0;
}
