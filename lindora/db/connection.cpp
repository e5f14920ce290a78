#include "lindora/db/connection.h"

#include "lindora/base/errors.h"
#include "lindora/base/paths.h"
#include "lindora/db/backup.h"
#include "lindora/db/schema.h"
#include "lindora/db/sent_copies.h"
#include "lindora/db/sqlite_util.h"

#include <QDir>
#include <QFileInfo>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <array>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <sqlite3.h>
#include <string>

using namespace Qt::StringLiterals;

namespace lindora {

using db_detail::bind_text;
using db_detail::in_transaction;
using db_detail::text_column;

namespace {
// A statement that meets a lock held elsewhere waits this long.
constexpr int BUSY_TIMEOUT_MS = 5000;
} // namespace

ClosingConnection::ClosingConnection(std::unique_ptr<SQLite::Database> db)
    : db_(std::move(db)), uncaught_at_open_(std::uncaught_exceptions()) {}

// The owning scope is the one that receives the connection, so the count is taken anew.
ClosingConnection::ClosingConnection(ClosingConnection&& other) noexcept
    : db_(std::move(other.db_)), uncaught_at_open_(std::uncaught_exceptions()) {}

ClosingConnection& ClosingConnection::operator=(ClosingConnection&& other) noexcept {
    if (this != &other) {
        finish(std::uncaught_exceptions() > uncaught_at_open_);
        db_ = std::move(other.db_);
        uncaught_at_open_ = std::uncaught_exceptions();
    }
    return *this;
}

ClosingConnection::~ClosingConnection() {
    finish(std::uncaught_exceptions() > uncaught_at_open_);
}

void ClosingConnection::finish(bool failed) noexcept {
    if (!db_) {
        return;
    }
    // No exception may leave here: a commit that fails at this point is rolled back, and
    // callers that must learn of it call close() instead.
    if (in_transaction(*db_)) {
        if (failed || db_->tryExec("COMMIT") != SQLITE_OK) {
            db_->tryExec("ROLLBACK");
        }
    }
    _end(*db_);
    db_.reset();
}

SQLite::Database& ClosingConnection::db() const {
    if (!db_) {
        throw Error(u"Die Datenbankverbindung ist bereits geschlossen."_s);
    }
    return *db_;
}

void ClosingConnection::close() {
    if (!db_) {
        return;
    }
    std::unique_ptr<SQLite::Database> db = std::move(db_);
    if (in_transaction(*db)) {
        try {
            db->exec("COMMIT");
        } catch (...) {
            db->tryExec("ROLLBACK");
            _end(*db);
            throw;
        }
    }
    _end(*db);
}

namespace {

std::mutex& watch_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<sqlite3*, std::unique_ptr<std::function<void()>>>& watches() {
    static std::map<sqlite3*, std::unique_ptr<std::function<void()>>> map;
    return map;
}

int on_wal_commit(void* callback, sqlite3* handle, const char* database, int pages) {
    (*static_cast<std::function<void()>*>(callback))();
    // What the engine's own automatic checkpoint would have done.
    if (pages >= 1000) {
        sqlite3_wal_checkpoint(handle, database);
    }
    return SQLITE_OK;
}

void end_watch(SQLite::Database& db) noexcept {
    std::unique_ptr<std::function<void()>> callback;
    const std::lock_guard lock(watch_mutex());
    const auto found = watches().find(db.getHandle());
    if (found != watches().end()) {
        sqlite3_wal_hook(db.getHandle(), nullptr, nullptr);
        callback = std::move(found->second);
        watches().erase(found);
    }
}

} // namespace

void watch_commits(SQLite::Database& conn, std::function<void()> after_commit) {
    auto callback = std::make_unique<std::function<void()>>(std::move(after_commit));
    const std::lock_guard lock(watch_mutex());
    sqlite3_wal_hook(conn.getHandle(), on_wal_commit, callback.get());
    watches()[conn.getHandle()] = std::move(callback);
}

void ClosingConnection::_end(SQLite::Database& db) noexcept {
    end_watch(db);
    db_detail::drop_cached_statements(db);
    // Another connection (the window's, a second process) may keep the file open, and then
    // closing this one leaves the newest rows in the write-ahead log beside the file.
    if (sqlite3_total_changes(db.getHandle()) > 0) {
        checkpoint(db);
    }
}

bool checkpoint(SQLite::Database& conn, bool wait) noexcept {
    int busy = 1;
    if (!wait) {
        sqlite3_busy_timeout(conn.getHandle(), 0);
    }
    try {
        SQLite::Statement pragma(conn, "PRAGMA wal_checkpoint(TRUNCATE)");
        if (pragma.executeStep()) {
            busy = pragma.getColumn(0).getInt();
        }
    } catch (const std::exception&) {
        busy = 1;
    }
    if (!wait) {
        sqlite3_busy_timeout(conn.getHandle(), BUSY_TIMEOUT_MS);
    }
    return busy == 0;
}

namespace {

bool is_busy(const SQLite::Exception& error) {
    const int code = error.getErrorCode() & 0xff;
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

} // namespace

ClosingConnection connect(const QString& path) {
    const QString file = path.isEmpty() ? database_path() : path;
    // Before the engine opens a journal file that another user may have put there.
    const QString resolved = QFileInfo(file).canonicalFilePath();
    check_database_folder(resolved.isEmpty() ? file : resolved);
    // The engine would create it 0644; its journal files take the database file's mode.
    create_private_file(file);
    auto db = std::make_unique<SQLite::Database>(
        file.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, BUSY_TIMEOUT_MS);
    db->exec("PRAGMA foreign_keys = ON");
    // Write-ahead log with synchronous NORMAL: every repository write commits on its own
    // (each send-log entry, each imported member), and in this mode a commit costs no fsync;
    // it survives a crash of the process, only a power loss may lose the newest commits.
    // Readers and the one writer of the other connections (window, runs, the scheduled
    // task) also no longer block each other. The mode is kept in the file. Switching needs
    // the file to itself; when another connection holds a lock for longer than the busy
    // timeout, this connection goes on in the file's current mode (with the engine's safe
    // default for synchronous), and the next statement meets the lock again if it is still
    // held. Any other failure here, such as a file that is no database, reaches the caller:
    // this is the first statement that reads the file.
    std::string mode;
    try {
        mode = db->execAndGet("PRAGMA journal_mode = WAL").getString();
    } catch (const SQLite::Exception& error) {
        if (!is_busy(error)) {
            throw;
        }
    }
    if (mode == "wal") {
        db->exec("PRAGMA synchronous = NORMAL");
    }
    return ClosingConnection(std::move(db));
}

namespace {

QString setting_value(SQLite::Database& conn, const QString& key, bool* found) {
    SQLite::Statement query(conn, "SELECT value FROM settings WHERE key = :key");
    bind_text(query, ":key", key);
    *found = query.executeStep();
    return *found ? text_column(query, "value") : QString();
}

void _ensure_members_group_column(SQLite::Database& conn) {
    SQLite::Statement columns(conn, "PRAGMA table_info(members)");
    while (columns.executeStep()) {
        if (text_column(columns, "name") == u"group_name"_s) {
            return;
        }
    }
    columns.reset();
    conn.exec("ALTER TABLE members ADD COLUMN group_name TEXT NOT NULL DEFAULT ''");
}

// Whether a failed mail may be tried again later the same day ("temporary") or was refused
// for good ("permanent"). Rows of earlier releases keep the empty text: they are tried by
// the next run, as they always were.
void _ensure_send_log_failure_column(SQLite::Database& conn) {
    SQLite::Statement columns(conn, "PRAGMA table_info(send_log)");
    while (columns.executeStep()) {
        if (text_column(columns, "name") == u"failure_kind"_s) {
            return;
        }
    }
    columns.reset();
    conn.exec("ALTER TABLE send_log ADD COLUMN failure_kind TEXT NOT NULL DEFAULT ''");
}

void _seed_settings(SQLite::Database& conn) {
    SQLite::Statement insert(conn,
                             "INSERT OR IGNORE INTO settings (key, value) VALUES (:key, :value)");
    // A database with settings comes from an earlier release (a new one has none yet).
    SQLite::Statement any(conn, "SELECT EXISTS (SELECT 1 FROM settings)");
    const bool upgraded = any.executeStep() && any.getColumn(0).getInt() != 0;
    for (const auto& entry : upgraded ? UPGRADED_SETTINGS : QList<SettingDefault>()) {
        bind_text(insert, ":key", entry.key);
        bind_text(insert, ":value", entry.value);
        insert.exec();
        insert.reset();
    }
    for (const auto& entry : DEFAULT_SETTINGS) {
        bind_text(insert, ":key", entry.key);
        bind_text(insert, ":value", entry.value);
        insert.exec();
        insert.reset();
    }
}

void _seed_templates(SQLite::Database& conn) {
    SQLite::Statement insert(conn, "INSERT OR IGNORE INTO templates (key, subject, body)"
                                   " VALUES (:key, :subject, :body)");
    for (const auto& entry : DEFAULT_TEMPLATES) {
        bind_text(insert, ":key", entry.key);
        bind_text(insert, ":subject", entry.subject);
        bind_text(insert, ":body", entry.body);
        insert.exec();
        insert.reset();
    }
}

void _migrate_old_default_templates(SQLite::Database& conn) {
    SQLite::Statement update(conn, "UPDATE templates SET subject = :subject, body = :body"
                                   " WHERE key = :key AND subject = :old_subject"
                                   " AND body = :old_body");
    for (const auto* earlier : {&OLD_DEFAULT_TEMPLATES, &PREVIOUS_DEFAULT_TEMPLATES}) {
        for (const auto& entry : *earlier) {
            const auto current = default_template(entry.key);
            bind_text(update, ":subject", current->subject);
            bind_text(update, ":body", current->body);
            bind_text(update, ":key", entry.key);
            bind_text(update, ":old_subject", entry.subject);
            bind_text(update, ":old_body", entry.body);
            update.exec();
            update.reset();
        }
    }
}

void _migrate_old_default_settings(SQLite::Database& conn) {
    SQLite::Statement update(
        conn, "UPDATE settings SET value = :new_value WHERE key = :key AND value = :old_value");
    for (const auto& entry : DEFAULT_SETTING_MIGRATIONS) {
        bind_text(update, ":new_value", entry.new_value);
        bind_text(update, ":key", entry.key);
        bind_text(update, ":old_value", entry.old_value);
        update.exec();
        update.reset();
    }
}

// "internal" without any recipient would send nothing at all; such databases go back to
// cards to the members, and the day's check is made again.
void _migrate_empty_internal_mode(SQLite::Database& conn) {
    bool mode_found = false;
    const QString mode = setting_value(conn, u"mail_mode"_s, &mode_found);
    if (!mode_found || mode != u"internal"_s) {
        return;
    }
    bool recipients_found = false;
    const QString recipients = setting_value(conn, u"internal_recipients"_s, &recipients_found);
    if (recipients_found && !recipients.trimmed().isEmpty()) {
        return;
    }
    SQLite::Statement update(conn, "UPDATE settings SET value = :value WHERE key = :key");
    bind_text(update, ":value", u"direct"_s);
    bind_text(update, ":key", u"mail_mode"_s);
    update.exec();
    update.reset();
    bind_text(update, ":value", QString());
    bind_text(update, ":key", u"last_background_check"_s);
    update.exec();
}

// Members of earlier releases said nothing about their data; they keep what those releases
// did with it (card, info mails, age), so the columns come with 1. Appended like group_name.
void _ensure_members_consent_columns(SQLite::Database& conn) {
    QStringList present;
    SQLite::Statement columns(conn, "PRAGMA table_info(members)");
    while (columns.executeStep()) {
        present.append(text_column(columns, "name"));
    }
    columns.reset();
    for (const char* column : {"send_card", "share_birthday", "share_age"}) {
        if (!present.contains(QString::fromLatin1(column))) {
            conn.exec(std::string("ALTER TABLE members ADD COLUMN ") + column +
                      " INTEGER NOT NULL DEFAULT 1");
        }
    }
}

// "Mitglied seit": members of earlier releases have none until the club enters it.
void _ensure_members_since_column(SQLite::Database& conn) {
    SQLite::Statement columns(conn, "PRAGMA table_info(members)");
    while (columns.executeStep()) {
        if (text_column(columns, "name") == u"member_since"_s) {
            return;
        }
    }
    columns.reset();
    conn.exec("ALTER TABLE members ADD COLUMN member_since TEXT NOT NULL DEFAULT ''");
}

// The log page reads the newest entries, of all rows or of one kind (real or dry run, one
// status); without these indexes every refresh sorts the whole log. Extra indexes leave the
// file readable for releases that do not know them.
void _ensure_send_log_time_index(SQLite::Database& conn) {
    conn.exec("CREATE INDEX IF NOT EXISTS idx_send_log_sent_at ON send_log (sent_at, id)");
    conn.exec("CREATE INDEX IF NOT EXISTS idx_send_log_kind_time ON send_log"
              " (dry_run, sent_at, id)");
    conn.exec("CREATE INDEX IF NOT EXISTS idx_send_log_status_time ON send_log"
              " (status, dry_run, sent_at, id)");
}

} // namespace

QString explain_database_error(const QString& path, const SQLite::Exception& error) {
    const QString file = QDir::toNativeSeparators(path);
    QString sentence;
    int code = error.getErrorCode() & 0xff;
    // The engine cannot open a file for writing that the system keeps read-only.
    const QFileInfo info(path);
    if (code == SQLITE_CANTOPEN && info.exists() && !info.isWritable())
        code = SQLITE_READONLY;
    switch (code) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        sentence = u"Die Datenbank %1 ist beschädigt oder keine Datenbank dieses Programms. "
                   u"Bitte die Sicherung zurückspielen."_s;
        break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        sentence = u"Die Datenbank %1 ist gesperrt: ein anderes Programm hält sie zum Schreiben "
                   u"geöffnet. Bitte das andere Programm beenden oder später erneut versuchen."_s;
        break;
    case SQLITE_FULL:
        sentence = u"Auf dem Laufwerk der Datenbank %1 ist kein Platz mehr frei. Bitte Platz "
                   u"schaffen und erneut versuchen."_s;
        break;
    case SQLITE_READONLY:
    case SQLITE_PERM:
        sentence = u"Die Datenbank %1 ist schreibgeschützt und kann nicht geändert werden. Bitte "
                   u"die Schreibrechte der Datei und ihres Ordners prüfen."_s;
        break;
    case SQLITE_CANTOPEN:
        sentence = u"Die Datenbank %1 kann nicht geöffnet werden. Bitte prüfen, ob ihr Ordner "
                   u"besteht und beschreibbar ist."_s;
        break;
    case SQLITE_IOERR:
        sentence = u"Beim Lesen oder Schreiben der Datenbank %1 hat das Laufwerk einen Fehler "
                   u"gemeldet. Bitte prüfen, ob es erreichbar ist und freien Platz hat; ist die "
                   u"Datei beschädigt, die Sicherung zurückspielen."_s;
        break;
    default:
        sentence = u"Die Datenbank %1 meldet einen Fehler."_s;
        break;
    }
    return sentence.arg(file) + u" Meldung der Datenbank: "_s + QString::fromUtf8(error.what());
}

namespace {

// The tables every database of a recorded schema version has.
constexpr std::array<const char*, 4> SCHEMA_TABLES = {"members", "settings", "templates",
                                                      "send_log"};

// Refuses a database that recorded a schema version but lost one of its tables: creating it
// anew would silently send mails again (send_log), replace the club's texts (templates) or
// find no members at all.
void _check_complete(SQLite::Database& conn, int version) {
    if (version <= 0)
        return;
    SQLite::Statement table(conn,
                            "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = :name");
    for (const char* name : SCHEMA_TABLES) {
        table.bind(":name", name);
        const bool found = table.executeStep();
        table.reset();
        if (!found) {
            throw DatabaseError(
                u"Die Datenbank %1 ist unvollständig: die Tabelle %2 fehlt. Bitte die Sicherung "
                u"zurückspielen."_s.arg(
                    QDir::toNativeSeparators(QString::fromStdString(conn.getFilename())),
                    QString::fromUtf8(name)));
        }
    }
}

// Before a file of an earlier release is changed for this one: a copy to go back to. A
// failed copy is told and does not keep the program from starting. The restore's own working
// copies (hidden names) are upgraded without one.
void _backup_before_upgrade(SQLite::Database& conn, int version) {
    const QString path = QString::fromStdString(conn.getFilename());
    if (version >= SCHEMA_VERSION || path.isEmpty() || QFileInfo(path).fileName().startsWith(u'.'))
        return;
    SQLite::Statement tables(conn, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND "
                                   "name = 'members'");
    if (!tables.executeStep())
        return;
    tables.reset();
    try {
        make_backup(path, u"vor-upgrade"_s);
    } catch (const std::exception& error) {
        const QByteArray text = (error_message(error) + u'\n').toUtf8();
        std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    }
}

} // namespace

namespace {

// The tables, columns and indexes this release needs, and the rows of settings and templates
// it knows: each creates only what is missing.
void _ensure_schema(SQLite::Database& conn) {
    for (const char* statement : SCHEMA) {
        conn.exec(statement);
    }
    _ensure_members_group_column(conn);
    _ensure_members_consent_columns(conn);
    _ensure_members_since_column(conn);
    _ensure_send_log_time_index(conn);
    _ensure_send_log_failure_column(conn);
    ensure_sent_copy_tables(conn);
    _seed_settings(conn);
    _seed_templates(conn);
}

// Rewrites of stored rows that earlier releases left behind. Each runs once, on a file whose
// recorded version is older than its own: a value the user saves later is never touched.
struct UpgradeStep {
    int version;
    void (*apply)(SQLite::Database&);
};

void _migrate_release_defaults(SQLite::Database& conn) {
    _migrate_old_default_templates(conn);
    _migrate_old_default_settings(conn);
    _migrate_empty_internal_mode(conn);
}

constexpr std::array<UpgradeStep, 1> UPGRADE_STEPS = {{
    {1, _migrate_release_defaults}, // files of the releases before versions were recorded
}};

} // namespace

void init_db(SQLite::Database& conn) {
    // Whatever the caller had begun is committed first, so that the upgrade gets a
    // transaction of its own.
    db_detail::commit_open_transaction(conn);
    int version = conn.execAndGet("PRAGMA user_version").getInt();
    _check_complete(conn, version);
    // Up to date (or of a later release): opening writes nothing.
    if (version >= SCHEMA_VERSION)
        return;
    _backup_before_upgrade(conn, version);

    // The upgrade all or nothing. IMMEDIATE takes the write lock up front (and waits for it
    // under the busy timeout) instead of failing on the upgrade from reading.
    SQLite::Transaction transaction(conn, SQLite::TransactionBehavior::IMMEDIATE);
    // Another connection may have upgraded the file while this one waited for the lock.
    version = conn.execAndGet("PRAGMA user_version").getInt();
    if (version >= SCHEMA_VERSION) {
        transaction.commit();
        return;
    }
    _ensure_schema(conn);
    for (const UpgradeStep& step : UPGRADE_STEPS) {
        if (version < step.version)
            step.apply(conn);
    }
    // From now on a missing table is a fault, not a database to set up.
    conn.exec("PRAGMA user_version = " + std::to_string(SCHEMA_VERSION));
    transaction.commit();
}

} // namespace lindora
