/*
 * Keeps the copies of sent mails that still have to be put into the sent folder, together with the
 * send-log rows each copy belongs to. A copy starts as owed with its full bytes; a failed attempt
 * leaves it owed and counts up, and filing it changes the status and drops the bytes in one
 * statement. A worker lists the owed copies, fetches the bytes one copy at a time and reports back
 * with mark_filed or mark_failed. The tables must exist before the store is used.
 */
#include "lindora/db/sent_copies.h"

#include "lindora/base/clock.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

namespace lindora {

namespace {

// toStdString yields UTF-8, the encoding in which the text is bound.
std::string text(const QString& value) {
    return value.toStdString();
}

// The first 19 characters are yyyy-MM-ddTHH:mm:ss. Cutting there drops a trailing Z or offset, so
// all stored times have the same width and sort as text.
QString now_text() {
    return current_local_time().toString(Qt::ISODate).left(19);
}

} // namespace

// Can run on each start, since existing tables and the index are left as they are. The cascade
// from sent_copies to sent_copy_rows needs foreign key enforcement on the connection.
void ensure_sent_copy_tables(SQLite::Database& conn) {
    conn.exec("CREATE TABLE IF NOT EXISTS sent_copies ("
              " id INTEGER PRIMARY KEY AUTOINCREMENT,"
              " message_id TEXT NOT NULL,"
              " recipient_email TEXT NOT NULL DEFAULT '',"
              " subject TEXT NOT NULL DEFAULT '',"
              " message BLOB,"
              " status TEXT NOT NULL,"
              " error TEXT NOT NULL DEFAULT '',"
              " attempts INTEGER NOT NULL DEFAULT 0,"
              " created_at TEXT NOT NULL,"
              " filed_at TEXT NOT NULL DEFAULT '')");
    // owed() filters by status and sorts by id, so this index delivers its rows already in order.
    conn.exec("CREATE INDEX IF NOT EXISTS idx_sent_copies_status ON sent_copies (status, id)");
    // A digest is one mail for several rows of the send log.
    conn.exec("CREATE TABLE IF NOT EXISTS sent_copy_rows ("
              " send_log_id INTEGER PRIMARY KEY,"
              " copy_id INTEGER NOT NULL REFERENCES sent_copies(id) ON DELETE CASCADE)");
}

// Opens no transaction of its own. Without one from the caller each insert would commit alone, and
// a failure among the links would leave a copy that is tied to only some of its log rows.
qint64 SentCopyStore::add_owed(const QByteArray& message_id, const QByteArray& message,
                               const QString& recipient, const QString& subject,
                               const QList<qint64>& log_rows) {
    SQLite::Statement insert(conn_, "INSERT INTO sent_copies (message_id, recipient_email,"
                                    " subject, message, status, created_at)"
                                    " VALUES (:message_id, :recipient, :subject, :message,"
                                    " :status, :created_at)");
    insert.bind(":message_id", message_id.toStdString());
    insert.bind(":recipient", text(recipient));
    insert.bind(":subject", text(subject));
    // Bound with its length as a blob, so zero bytes inside the mail do not cut it short.
    insert.bind(":message", message.constData(), int(message.size()));
    insert.bind(":status", text(COPY_OWED));
    insert.bind(":created_at", text(now_text()));
    insert.exec();
    // Must be read before the link inserts: send_log_id is the rowid of sent_copy_rows, so after
    // the first link this call would return a send-log id instead.
    const qint64 id = conn_.getLastInsertRowid();
    // A log row has at most one copy, while a copy may have several rows. REPLACE points a row
    // that was linked before to the new copy.
    SQLite::Statement link(conn_, "INSERT OR REPLACE INTO sent_copy_rows (send_log_id, copy_id)"
                                  " VALUES (:row, :copy)");
    for (const qint64 row : log_rows) {
        link.bind(":row", static_cast<int64_t>(row));
        link.bind(":copy", static_cast<int64_t>(id));
        link.exec();
        // SQLite accepts new bindings only after a reset, so the next round depends on it.
        link.reset();
    }
    return id;
}

// The message field of the results stays empty; message() fetches it by id. Ids grow with each
// insert, so ordering by id gives the oldest first.
QList<SentCopy> SentCopyStore::owed() const {
    SQLite::Statement query(conn_, "SELECT id, message_id, recipient_email, subject,"
                                   " status, error, attempts, created_at FROM sent_copies"
                                   " WHERE status = :owed ORDER BY id");
    query.bind(":owed", text(COPY_OWED));
    QList<SentCopy> copies;
    while (query.executeStep()) {
        SentCopy copy;
        copy.id = query.getColumn("id").getInt64();
        copy.message_id = QByteArray::fromStdString(query.getColumn("message_id").getString());
        copy.recipient = QString::fromStdString(query.getColumn("recipient_email").getString());
        copy.subject = QString::fromStdString(query.getColumn("subject").getString());
        copy.status = QString::fromStdString(query.getColumn("status").getString());
        copy.error = QString::fromStdString(query.getColumn("error").getString());
        copy.attempts = query.getColumn("attempts").getInt();
        copy.created_at = QString::fromStdString(query.getColumn("created_at").getString());
        copies.append(copy);
    }
    return copies;
}

// An unknown id and a filed copy both give an empty array, so the result alone does not tell them
// apart.
QByteArray SentCopyStore::message(qint64 id) const {
    SQLite::Statement query(conn_, "SELECT message FROM sent_copies WHERE id = :id");
    query.bind(":id", static_cast<int64_t>(id));
    if (!query.executeStep() || query.getColumn(0).isNull())
        return {};
    const SQLite::Column message = query.getColumn(0);
    // The array copies the bytes, because the blob's memory belongs to the statement and ends with
    // it.
    return QByteArray(static_cast<const char*>(message.getBlob()), message.getBytes());
}

// Ids without a row change nothing and raise no error. The attempts count stays as it was, while
// the last error is cleared.
void SentCopyStore::mark_filed(const QList<qint64>& ids) {
    if (ids.isEmpty())
        return;
    // SQLite does not nest BEGIN, so the caller must not have a transaction open. If an update
    // throws, the destructor rolls the whole batch back.
    SQLite::Transaction transaction(conn_);
    SQLite::Statement update(conn_, "UPDATE sent_copies SET status = :filed, message = NULL,"
                                    " error = '', filed_at = :now WHERE id = :id");
    const std::string now = text(now_text());
    for (const qint64 id : ids) {
        update.bind(":filed", text(COPY_FILED));
        update.bind(":now", now);
        update.bind(":id", static_cast<int64_t>(id));
        update.exec();
        update.reset();
    }
    transaction.commit();
}

// The copy stays owed and turns up in the next owed(). After two failures attempts is 2 and error
// holds only the second reason.
void SentCopyStore::mark_failed(const QHash<qint64, QString>& errors) {
    if (errors.isEmpty())
        return;
    SQLite::Transaction transaction(conn_);
    // The status condition keeps a late failure report from marking a copy that has been filed
    // meanwhile.
    SQLite::Statement update(conn_, "UPDATE sent_copies SET attempts = attempts + 1,"
                                    " error = :error WHERE id = :id AND status = :owed");
    for (auto it = errors.cbegin(); it != errors.cend(); ++it) {
        update.bind(":error", text(it.value()));
        update.bind(":id", static_cast<int64_t>(it.key()));
        update.bind(":owed", text(COPY_OWED));
        update.exec();
        update.reset();
    }
    transaction.commit();
}

// Both ends are included, and rows without a copy are absent from the result. For 10 to 12, with
// one digest copy linked to rows 10 and 11, the hash has two entries with the same status and none
// for 12.
QHash<qint64, QString> SentCopyStore::states_of_log_rows(qint64 from_id, qint64 to_id) const {
    SQLite::Statement query(conn_, "SELECT r.send_log_id, c.status FROM sent_copy_rows r"
                                   " JOIN sent_copies c ON c.id = r.copy_id"
                                   " WHERE r.send_log_id BETWEEN :from AND :to");
    query.bind(":from", static_cast<int64_t>(from_id));
    query.bind(":to", static_cast<int64_t>(to_id));
    QHash<qint64, QString> states;
    while (query.executeStep())
        states.insert(query.getColumn(0).getInt64(),
                      QString::fromStdString(query.getColumn(1).getString()));
    return states;
}

} // namespace lindora
