#pragma once

#include <QString>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <functional>
#include <memory>

namespace lindora {

// A connection for scoped use: when the owning scope ends normally an open transaction is
// committed, when it ends through an exception the transaction is rolled back; the
// connection is closed in both cases.
class ClosingConnection {
public:
    explicit ClosingConnection(std::unique_ptr<SQLite::Database> db);
    ClosingConnection(ClosingConnection&&) noexcept;
    ClosingConnection& operator=(ClosingConnection&&) noexcept;
    ClosingConnection(const ClosingConnection&) = delete;
    ClosingConnection& operator=(const ClosingConnection&) = delete;
    ~ClosingConnection();

    SQLite::Database& db() const;
    operator SQLite::Database&() const { return db(); }

    // Ends the connection now, committing an open transaction; unlike the destructor it
    // reports a failing commit (after rolling back), and the connection is closed either way.
    void close();
    bool is_open() const { return db_ != nullptr; }

private:
    // Commits (or, after a failure, rolls back) an open transaction and closes; never throws.
    void finish(bool failed) noexcept;
    // Drops the kept statements and, when this connection wrote, empties the write-ahead log.
    static void _end(SQLite::Database& db) noexcept;

    std::unique_ptr<SQLite::Database> db_;
    int uncaught_at_open_ = 0;
};

// Opens (creating when missing) the database at path, or at database_path() when path is
// empty. Foreign keys on, busy timeout 5000 ms. Does not call init_db.
ClosingConnection connect(const QString& path = QString());

// Copies the write-ahead log into the database file and empties it, so that the file alone
// holds every committed row: a backup copies that one file. False when another connection's
// open read or write kept it from completing; a later checkpoint catches up. Never throws.
// Without wait it gives up at once instead of waiting up to the busy timeout: the window's
// thread must not stall behind a run of another thread or process.
bool checkpoint(SQLite::Database& conn, bool wait = true) noexcept;

// Calls after_commit after every commit of this connection to the write-ahead log, from
// inside the commit: it must not use the connection, only arrange for later work. Keeps the
// engine's automatic checkpoint every 1000 pages, which this hook replaces. Ends when the
// ClosingConnection closes.
void watch_commits(SQLite::Database& conn, std::function<void()> after_commit);

// The German sentence for an error of the engine on the database at path, naming the file
// and what to do (damaged: restore the backup; locked: another program holds it; full disk;
// read-only), followed by the engine's own text.
QString explain_database_error(const QString& path, const SQLite::Exception& error);

// The version of the schema that this release writes into PRAGMA user_version (2: the tables
// of the copies owed to the sent folder; 3: the members' entry date).
inline constexpr int SCHEMA_VERSION = 3;

// Creates, seeds and migrates the schema; idempotent; commits before it returns. A database
// that records a schema version and lacks one of the tables is refused with an Error that
// names the file and the table; nothing is created then. Files without a version (new ones,
// those of earlier releases) are brought up to date and get the version.
void init_db(SQLite::Database& conn);

} // namespace lindora
