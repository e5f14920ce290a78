#pragma once

#include <QString>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

// Small helpers shared by the storage units; not part of the public interface.
namespace lindora::db_detail {

// A text column read by name; the engine's null reads as the empty text.
QString text_column(const SQLite::Statement& row, const char* name);
QString text_column(const SQLite::Statement& row, int index);

// Binds a text parameter (UTF-8, copied by the engine).
void bind_text(SQLite::Statement& statement, const char* parameter, const QString& value);

// Every write ends with this, so that no connection keeps a write transaction open
// between two operations, also when the caller had begun one.
void commit_open_transaction(SQLite::Database& conn);

bool in_transaction(SQLite::Database& conn);

// A prepared statement kept for the connection's life, one per SQL text: preparing costs
// more than running the small lookups and inserts of a run. Callers bind every parameter
// and hold a StatementReset while they use it. drop_cached_statements ends them; the
// engine closes no connection while any of its statements lives.
SQLite::Statement& cached_statement(SQLite::Database& conn, const char* sql);
void drop_cached_statements(SQLite::Database& conn);
// Runs a statement without results (BEGIN, COMMIT and the like) from the cache: a run
// parses its transactions' statements once, not once per mail.
void exec_cached(SQLite::Database& conn, const char* sql);

// Resets a cached statement when the scope ends, so that no read stays open and the next
// user starts afresh.
class StatementReset {
public:
    explicit StatementReset(SQLite::Statement& statement) : statement_(statement) {}
    StatementReset(const StatementReset&) = delete;
    StatementReset& operator=(const StatementReset&) = delete;
    ~StatementReset();

private:
    SQLite::Statement& statement_;
};

} // namespace lindora::db_detail
