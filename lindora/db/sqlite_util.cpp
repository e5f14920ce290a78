#include "lindora/db/sqlite_util.h"

#include <map>
#include <memory>
#include <mutex>
#include <sqlite3.h>
#include <string>
#include <unordered_map>

namespace lindora::db_detail {

namespace {

QString column_text(const SQLite::Column& column) {
    // getText before getBytes: the byte count refers to the text conversion.
    const char* text = column.getText();
    return QString::fromUtf8(text, column.getBytes());
}

} // namespace

QString text_column(const SQLite::Statement& row, const char* name) {
    return column_text(row.getColumn(name));
}

QString text_column(const SQLite::Statement& row, int index) {
    return column_text(row.getColumn(index));
}

void bind_text(SQLite::Statement& statement, const char* parameter, const QString& value) {
    statement.bind(parameter, value.toStdString());
}

bool in_transaction(SQLite::Database& conn) {
    return sqlite3_get_autocommit(conn.getHandle()) == 0;
}

void commit_open_transaction(SQLite::Database& conn) {
    if (in_transaction(conn)) {
        exec_cached(conn, "COMMIT");
    }
}

namespace {

using StatementMap = std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>>;

// Keyed by the engine's handle: the connection objects are the library's, so the statements
// cannot live inside them. Each connection is used on one thread; the lock guards the map.
std::mutex& cache_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<sqlite3*, StatementMap>& caches() {
    static std::map<sqlite3*, StatementMap> map;
    return map;
}

} // namespace

SQLite::Statement& cached_statement(SQLite::Database& conn, const char* sql) {
    {
        const std::lock_guard lock(cache_mutex());
        StatementMap& statements = caches()[conn.getHandle()];
        if (const auto found = statements.find(sql); found != statements.end()) {
            return *found->second;
        }
    }
    // Prepared outside the lock; a failure to prepare leaves nothing behind.
    auto statement = std::make_unique<SQLite::Statement>(conn, sql);
    const std::lock_guard lock(cache_mutex());
    auto& slot = caches()[conn.getHandle()][sql];
    if (!slot) {
        slot = std::move(statement);
    }
    return *slot;
}

void drop_cached_statements(SQLite::Database& conn) {
    StatementMap statements;
    {
        const std::lock_guard lock(cache_mutex());
        const auto found = caches().find(conn.getHandle());
        if (found == caches().end()) {
            return;
        }
        statements = std::move(found->second);
        caches().erase(found);
    }
}

StatementReset::~StatementReset() {
    statement_.tryReset();
}

void exec_cached(SQLite::Database& conn, const char* sql) {
    SQLite::Statement& statement = cached_statement(conn, sql);
    const StatementReset reset(statement);
    statement.exec();
}

} // namespace lindora::db_detail
