#include "lindora/db/sqlite_util.h"

#include <sqlite3.h>

namespace lindora::db_detail {

QString text_column(const SQLite::Statement& row, const char* name) {
    const SQLite::Column column = row.getColumn(name);
    // getText before getBytes: the byte count refers to the text conversion.
    const char* text = column.getText();
    return QString::fromUtf8(text, column.getBytes());
}

void bind_text(SQLite::Statement& statement, const char* parameter, const QString& value) {
    statement.bind(parameter, value.toStdString());
}

bool in_transaction(SQLite::Database& conn) {
    return sqlite3_get_autocommit(conn.getHandle()) == 0;
}

void commit_open_transaction(SQLite::Database& conn) {
    if (in_transaction(conn)) {
        conn.exec("COMMIT");
    }
}

} // namespace lindora::db_detail
