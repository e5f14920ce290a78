#pragma once

#include <QString>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

// Small helpers shared by the storage units; not part of the public interface.
namespace lindora::db_detail {

// A text column read by name; the engine's null reads as the empty text.
QString text_column(const SQLite::Statement& row, const char* name);

// Binds a text parameter (UTF-8, copied by the engine).
void bind_text(SQLite::Statement& statement, const char* parameter, const QString& value);

// Every write ends with this, so that no connection keeps a write transaction open
// between two operations, also when the caller had begun one.
void commit_open_transaction(SQLite::Database& conn);

bool in_transaction(SQLite::Database& conn);

} // namespace lindora::db_detail
