#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <SQLiteCpp/Database.h>

namespace lindora {

// States of a copy in the mailbox's sent folder.
inline const QString COPY_OWED = QStringLiteral("owed");
inline const QString COPY_FILED = QStringLiteral("filed");

// A sent mail whose copy goes to the sent folder: the exact bytes the SMTP server took, kept
// until the copy is filed.
struct SentCopy {
    qint64 id = 0;
    QByteArray message_id; // with its angle brackets
    QByteArray message;
    QString recipient;
    QString subject;
    QString status;
    QString error;
    int attempts = 0;
    QString created_at;
};

// Creates the tables of the copies where they are missing; init_db calls it.
void ensure_sent_copy_tables(SQLite::Database& conn);

// The copies owed and filed, bound to an open connection it does not own. add_owed writes
// inside the caller's transaction (the commit that records the mail as sent); the other
// writes commit before they return.
class SentCopyStore {
public:
    explicit SentCopyStore(SQLite::Database& conn) : conn_(conn) {}

    // The copy owed for a mail that went out, linked to its send-log rows (none for a test
    // mail). Returns its id.
    qint64 add_owed(const QByteArray& message_id, const QByteArray& message,
                    const QString& recipient, const QString& subject,
                    const QList<qint64>& log_rows);
    // Every copy still owed, oldest first, without its bytes: a run of large cards would hold
    // them all in memory at once.
    QList<SentCopy> owed() const;
    // The bytes of a copy still owed; empty once it is filed.
    QByteArray message(qint64 id) const;
    // The copies are in the folder: their bytes are no longer kept. One commit.
    void mark_filed(const QList<qint64>& ids);
    // An attempt failed: counted, with its reason. One commit.
    void mark_failed(const QHash<qint64, QString>& errors);
    // COPY_OWED or COPY_FILED for the send-log rows from `from_id` to `to_id` that have a copy.
    QHash<qint64, QString> states_of_log_rows(qint64 from_id, qint64 to_id) const;

private:
    SQLite::Database& conn_;
};

} // namespace lindora
