// list(active_only) over 10,000 members and has_successful_send over 1,000,000 send-log
// rows, in microseconds per call, each against a baseline measured in the same run: the
// bare query without building records, and the lookup without its index.

#include "lindora/db/connection.h"
#include "lindora/db/members.h"
#include "lindora/db/stores.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace lindora;

namespace {

// The log rows are spread as row / MEMBERS, so LOG_ROWS has to be 100 times this number: the
// benchmark's lookups count on exactly 100 rows per member.
constexpr int MEMBERS = 10000;
constexpr int LOG_ROWS = 1000000;

// Through QString: GCC 12 at -O3 reports a false overlap (-Wrestrict) in the inlined
// std::string concatenation of a literal and std::to_string.
std::string text(const QString& value) {
    return value.toStdString();
}

// Expects an empty database, because the log rows refer to members by the ids 1 to MEMBERS that
// the inserts are assumed to hand out in order. An exception on the way leaves the transaction
// uncommitted, and its destructor rolls all rows back.
void fill(SQLite::Database& db) {
    SQLite::Transaction transaction(db);
    SQLite::Statement member(db, "INSERT INTO members (name, email, birthday_day,"
                                 " birthday_month, birthday_year, active, note, group_name,"
                                 " created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, '', 'Chor',"
                                 " '2025-01-01T00:00:00', '2025-01-01T00:00:00')");
    for (int i = 0; i < MEMBERS; ++i) {
        member.bind(1, text(u"Mitglied %1"_s.arg(i)));
        member.bind(2, text(u"m%1@example.org"_s.arg(i)));
        member.bind(3, 1 + i % 28);
        member.bind(4, 1 + (i / 28) % 12);
        member.bind(5, 1940 + i % 70);
        // One member in ten is inactive, which leaves 9,000 of 10,000 for the active list.
        member.bind(6, i % 10 == 0 ? 0 : 1);
        member.exec();
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        member.reset();
    }
    // 100 log rows per member: 4 send types over 25 years, mostly sent, some failed or dry.
    SQLite::Statement log(db, "INSERT INTO send_log (member_id, member_name, recipient_email,"
                              " send_type, event_date, status, error, dry_run, sent_at)"
                              " VALUES (?, 'Mitglied', ?, ?, ?, ?, '', ?, ?)");
    static const char* types[] = {"direct", "internal", "member_notice", "internal_advance"};
    for (int row = 0; row < LOG_ROWS; ++row) {
        // Row 12345 belongs to member 2346 with k = 1, an "internal" mail of 2000; k = 99 ends the
        // series with "internal_advance" in 2024.
        const int member_id = 1 + row % MEMBERS;
        const int k = row / MEMBERS; // 0..99
        log.bind(1, member_id);
        // Addresses count from 0 and ids from 1, hence the minus one.
        log.bind(2, text(u"m%1@example.org"_s.arg(member_id - 1)));
        log.bind(3, types[k % 4]);
        log.bind(4, text(u"%1-06-15"_s.arg(2000 + k / 4)));
        log.bind(5, row % 13 == 0 ? "failed" : "sent");
        log.bind(6, row % 17 == 0 ? 1 : 0);
        log.bind(7, text(u"%1-06-15T08:00:00"_s.arg(2000 + k / 4)));
        log.exec();
        log.reset();
    }
    transaction.commit();
}

// A mean over all calls, the loop's own cost included; calls must be above zero.
template <typename F> double micros_per_call(int calls, F&& call) {
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < calls; ++i) {
        call(i);
    }
    return timer.nsecsElapsed() / 1e3 / calls;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Declared before the connection, so it is destroyed after it and the folder is removed once
    // the database is closed.
    QTemporaryDir dir;
    auto conn = lindora::connect(dir.filePath(u"birthdays.sqlite"_s));
    init_db(conn);
    QElapsedTimer timer;
    timer.start();
    fill(conn);
    std::printf("filled %d members and %d send-log rows in one transaction: %.2f s\n", MEMBERS,
                LOG_ROWS, timer.nsecsElapsed() / 1e9);

    MemberRepository members(conn);
    LogRepository log(conn);
    // Summing the sizes uses the result of the measured call and, divided by the 50 calls, gives
    // the member count printed below.
    qsizetype listed = 0;
    const double list_us = micros_per_call(50, [&](int) { listed += members.list(true).size(); });
    qsizetype bare_rows = 0;
    // The statement is built inside the lambda, so preparing it counts in each measured call.
    const double bare_us = micros_per_call(50, [&](int) {
        SQLite::Statement query(conn, "SELECT id, name, email, birthday_day, birthday_month,"
                                      " birthday_year, active, note, group_name FROM members"
                                      " WHERE active = 1 ORDER BY birthday_month, birthday_day,"
                                      " name COLLATE NOCASE, id");
        while (query.executeStep()) {
            ++bare_rows;
        }
    });
    std::printf("list(active_only=true), %lld active of %d members: %9.1f us per call\n",
                static_cast<long long>(listed / 50), MEMBERS, list_us);
    std::printf("  baseline, the bare query without building records:  %9.1f us per call"
                "  (ratio %.2f)\n",
                bare_us, list_us / bare_us);

    // Half of the lookups hit a sent row, half ask for a year without any entry.
    int hits = 0;
    // The product i * 7919 must fit an int: 199,999 * 7919 is 1,583,792,081, and beyond 271,182
    // lookups it would overflow.
    const int lookups = 200000;
    const auto lookup = [&](int i) {
        const int member_id = 1 + (i * 7919) % MEMBERS;
        // Year and type come from k as in fill(). For i = 4 the member is 1677 and k is 24, which
        // asks for "direct" in 2006: row 241676, sent and no dry run.
        const int k = (i * 31) % 100;
        const QString year = QString::number(i % 2 == 0 ? 2000 + k / 4 : 2030);
        hits += log.has_successful_send(
                    member_id, u"m%1@example.org"_s.arg(member_id - 1), year + u"-06-15"_s,
                    QString::fromLatin1(std::array{"direct", "internal", "member_notice",
                                                   "internal_advance"}[k % 4]))
                    ? 1
                    : 0;
    };
    const double lookup_us = micros_per_call(lookups, lookup);
    std::printf("has_successful_send over %d rows: %9.2f us per call (%d of %d found)\n", LOG_ROWS,
                lookup_us, hits, lookups);

    // Comes after the indexed measurement, which needs the index. Without IF EXISTS a renamed
    // index makes this throw, so the baseline can't silently run with the index in place.
    conn.db().exec("DROP INDEX idx_send_log_lookup");
    const int scans = 20;
    // This adds to hits as well, so the count is printed before it.
    const double scan_us = micros_per_call(scans, lookup);
    std::printf("  baseline, the same lookup without idx_send_log_lookup: %9.1f us per call"
                "  (index %.0fx faster)\n",
                scan_us, scan_us / lookup_us);
    return 0;
}
