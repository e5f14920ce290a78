/*
 * Reads and writes the settings, the mail templates and the send log, and decides when each write
 * is committed. Settings and template writes commit at once. LogRepository commits in one of three
 * ways: a real entry at once, dry-run entries in short groups when grouping is on, and everything
 * inside write_together as one transaction. The members group_started_ and together_ carry that
 * choice between calls, so a new write method has to respect both. The lookups then judge from the
 * log whether a mail has gone out, how often it failed and what is still open.
 */
#include "lindora/db/stores.h"

#include "lindora/base/clock.h"
#include "lindora/base/errors.h"
#include "lindora/db/schema.h"
#include "lindora/db/sqlite_util.h"

#include <QScopeGuard>
#include <SQLiteCpp/Statement.h>

using namespace Qt::StringLiterals;

namespace lindora {

using db_detail::bind_text;
using db_detail::cached_statement;
using db_detail::commit_open_transaction;
using db_detail::exec_cached;
using db_detail::in_transaction;
using db_detail::StatementReset;
using db_detail::text_column;

// Only a missing row gives the fallback; a stored empty value is returned as the empty text.
QString SettingsRepository::get(const QString& key, const QString& fallback) const {
    SQLite::Statement query(conn_, "SELECT value FROM settings WHERE key = :key");
    bind_text(query, ":key", key);
    if (!query.executeStep()) {
        return fallback;
    }
    return text_column(query, "value");
}

// Uses the table's own readers, so these values are parsed in the same way as in a full load. The
// other fields of the temporary AppSettings are never looked at.
MemberDefaults load_member_defaults(const SettingsRepository& repo) {
    AppSettings settings;
    for (const QString& key :
         {u"default_send_card"_s, u"default_share_birthday"_s, u"default_share_age"_s}) {
        // The result is used without a null check, so a key added to the loop must also be in the
        // settings table.
        const SettingKey* entry = setting_key(key);
        entry->read(settings, repo.get(key, entry->default_value));
    }
    return settings.member_defaults;
}

// Inserts the key or overwrites its value. The commit at the end also closes a transaction the
// caller had begun, so this must not be called halfway through a larger unit of work.
void SettingsRepository::set(const QString& key, const QString& value) {
    SQLite::Statement statement(conn_, "INSERT INTO settings (key, value) VALUES (:key, :value)"
                                       " ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    bind_text(statement, ":key", key);
    bind_text(statement, ":value", value);
    statement.exec();
    commit_open_transaction(conn_);
}

// Holds the stored keys only; defaults of keys without a row are not filled in.
QMap<QString, QString> SettingsRepository::all() const {
    SQLite::Statement query(conn_, "SELECT key, value FROM settings");
    QMap<QString, QString> values;
    while (query.executeStep()) {
        values.insert(text_column(query, "key"), text_column(query, "value"));
    }
    return values;
}

// Looks for the stored row first, then the built-in text, and throws LookupError when neither
// exists. A stored row wins even with an empty subject or body.
TemplateText TemplateRepository::get(const QString& key) const {
    SQLite::Statement& query =
        cached_statement(conn_, "SELECT subject, body FROM templates WHERE key = :key");
    // The return below leaves with a row still open. The texts are copied into the result before
    // this guard resets the statement and ends the read.
    const StatementReset reset(query);
    bind_text(query, ":key", key);
    if (query.executeStep()) {
        return {text_column(query, "subject"), text_column(query, "body")};
    }
    if (const auto builtin = default_template(key)) {
        return {builtin->subject, builtin->body};
    }
    throw LookupError(u"Unbekannte Vorlage: „%1“."_s.arg(key));
}

// Subject and body are always replaced as a pair. The key is not checked against the built-in
// ones, and get() finds whatever is stored here.
void TemplateRepository::set(const QString& key, const QString& subject, const QString& body) {
    SQLite::Statement statement(conn_, "INSERT INTO templates (key, subject, body)"
                                       " VALUES (:key, :subject, :body) ON CONFLICT(key) DO UPDATE"
                                       " SET subject = excluded.subject, body = excluded.body");
    bind_text(statement, ":key", key);
    bind_text(statement, ":subject", subject);
    bind_text(statement, ":body", body);
    statement.exec();
    commit_open_transaction(conn_);
}

// All parts must match, the address included: a mail sent to a member's former address does not
// count for the new one. Failed rows and dry runs do not count either.
bool LogRepository::has_successful_send(std::optional<qint64> member_id, const QString& recipient,
                                        const QString& event_date, const QString& send_type) const {
    // Every condition is a column of idx_send_log_lookup, so this is one index probe. A
    // missing member id binds null, which equals nothing: such mails never count as sent.
    SQLite::Statement& query =
        cached_statement(conn_, "SELECT 1 FROM send_log WHERE member_id = :member_id"
                                " AND recipient_email = :recipient AND event_date = :event_date"
                                " AND send_type = :send_type AND status = 'sent'"
                                " AND dry_run = 0 LIMIT 1");
    const StatementReset reset(query);
    if (member_id) {
        query.bind(":member_id", static_cast<int64_t>(*member_id));
    } else {
        // Binding by name alone sets null. It cannot be skipped, because a reset keeps the old
        // bindings and the cached statement would still hold the id of the previous lookup.
        query.bind(":member_id");
    }
    bind_text(query, ":recipient", recipient);
    bind_text(query, ":event_date", event_date);
    bind_text(query, ":send_type", send_type);
    return query.executeStep();
}

namespace {

// Ends a transaction that failed; what ended it is the error that goes on.
void roll_back(SQLite::Database& conn) {
    // After some errors, a full disk for one, SQLite may have rolled back by itself, and a
    // ROLLBACK without a transaction would fail.
    if (!in_transaction(conn))
        return;
    try {
        exec_cached(conn, "ROLLBACK");
    } catch (const std::exception&) {
    }
}

} // namespace

// Writes one row and returns its id, which set_outcome and remove take later. Whether the row is
// committed on return depends on the mode: a real entry is, a grouped dry run may not be yet, and
// inside write_together it is not.
qint64 LogRepository::add(const std::optional<Member>& member, const QString& recipient,
                          const QString& send_type, const QString& event_date,
                          const QString& status, const QString& error, bool dry_run) {
    // Real entries are never held back, and inside write_together the surrounding transaction
    // takes the place of a group.
    const bool grouped = dry_run && group_dry_runs_ && !together_;
    if (grouped && !group_started_.isValid()) {
        // IMMEDIATE: the write lock is taken, or waited for, before the first entry.
        if (!in_transaction(conn_)) {
            // BEGIN inside an open transaction would fail, so a group joins one that is already
            // there and later commits it too.
            conn_.exec("BEGIN IMMEDIATE");
        }
        // A valid timer is the mark of an open group; flush() relies on it.
        group_started_.start();
    }
    SQLite::Statement& statement = cached_statement(
        conn_, "INSERT INTO send_log (member_id, member_name, recipient_email, send_type,"
               " event_date, status, error, dry_run, sent_at) VALUES (:member_id, :member_name,"
               " :recipient, :send_type, :event_date, :status, :error, :dry_run, :sent_at)");
    const StatementReset reset(statement);
    if (member && member->id) {
        statement.bind(":member_id", static_cast<int64_t>(*member->id));
    } else {
        // Covers both no member and a member that has no id yet. Such a row keeps the name, if
        // there is one, but no lookup by member id will match it.
        statement.bind(":member_id");
    }
    // A null QString is bound as the empty text, which the NOT NULL column accepts.
    bind_text(statement, ":member_name", member ? member->name : QString());
    bind_text(statement, ":recipient", recipient);
    bind_text(statement, ":send_type", send_type);
    bind_text(statement, ":event_date", event_date);
    bind_text(statement, ":status", status);
    bind_text(statement, ":error", error);
    statement.bind(":dry_run", dry_run ? 1 : 0);
    bind_text(statement, ":sent_at", timestamp_now());
    statement.exec();
    const qint64 id = conn_.getLastInsertRowid();
    // 50 ms keep the write lock short for the other connections (a statement waits up to
    // five seconds for it).
    if (grouped && group_started_.elapsed() < 50 && in_transaction(conn_)) {
        return id;
    }
    if (together_)
        return id;
    // A real entry that arrives while a group is open commits that group along with itself, so the
    // timer ends here in either case.
    group_started_.invalidate();
    // Committed at once: the entry must count for the very next lookup and survive the
    // process ending right after the attempt.
    commit_open_transaction(conn_);
    return id;
}

// Runs the given writes as one transaction: all of them are stored or none. The function passed in
// must not call anything that commits by itself, such as SettingsRepository::set or a nested
// write_together, as that would store the first part early and end the transaction.
void LogRepository::write_together(const std::function<void()>& writes) {
    // An open dry-run group, or a transaction begun elsewhere, has to be committed first, since
    // the BEGIN below would fail inside it.
    flush();
    commit_open_transaction(conn_);
    // IMMEDIATE: a lock held elsewhere fails the begin, before anything is written.
    exec_cached(conn_, "BEGIN IMMEDIATE");
    // Set only after BEGIN has succeeded, so a failed begin leaves the repository in its normal
    // mode. The guard clears it on success and on error.
    together_ = true;
    const auto done = qScopeGuard([this] { together_ = false; });
    try {
        writes();
        exec_cached(conn_, "COMMIT");
    } catch (...) {
        // Also reached when COMMIT itself fails, for that can leave the transaction open.
        roll_back(conn_);
        throw;
    }
}

// Turns an entry written earlier into its final state. sent_at becomes the time of the outcome,
// and that is the time the counts and the retry lookups work with.
void LogRepository::set_outcome(qint64 id, const QString& status, const QString& error,
                                const QString& failure_kind) {
    SQLite::Statement& statement = cached_statement(
        conn_, "UPDATE send_log SET status = :status, error = :error, failure_kind = :kind,"
               " sent_at = :sent_at WHERE id = :id");
    const StatementReset reset(statement);
    bind_text(statement, ":status", status);
    bind_text(statement, ":error", error);
    bind_text(statement, ":kind", failure_kind);
    bind_text(statement, ":sent_at", timestamp_now());
    statement.bind(":id", static_cast<int64_t>(id));
    // exec returns the number of changed rows. Zero means the entry is gone, and the error keeps
    // the outcome from being lost unnoticed.
    if (statement.exec() != 1)
        throw Error(u"Der Eintrag %1 des Versandprotokolls fehlt."_s.arg(id));
    if (together_)
        return;
    // The commit takes an open dry-run group with it, so the timer must not go on claiming one.
    group_started_.invalidate();
    commit_open_transaction(conn_);
}

// Unlike set_outcome, an id without a row is no error here.
void LogRepository::remove(qint64 id) {
    SQLite::Statement& statement = cached_statement(conn_, "DELETE FROM send_log WHERE id = :id");
    const StatementReset reset(statement);
    statement.bind(":id", static_cast<int64_t>(id));
    statement.exec();
    if (together_)
        return;
    group_started_.invalidate();
    commit_open_transaction(conn_);
}

namespace {

// Adds one failure to the tally and must be called oldest first, since the last_ fields simply
// keep the latest call. The kinds permanent, other, permanent, permanent give a count of 4 and
// permanent_in_a_row 2; one more failure of another kind sets the run back to 0.
void take_attempt(FailedAttempts& attempts, const QString& at, const QString& kind,
                  const QString& error) {
    ++attempts.count;
    attempts.last_at = at;
    attempts.last_kind = kind;
    attempts.last_error = error;
    attempts.permanent_in_a_row = kind == u"permanent"_s ? attempts.permanent_in_a_row + 1 : 0;
}

} // namespace

// The ascending order is what take_attempt needs; the id decides between rows with the same time.
const char* LogRepository::failed_attempts_sql() {
    // The lookup index leads to the mail's rows; there are only a few. The order's terms are
    // expressions so that the planner does not walk a time index over the whole log instead,
    // once per mail, to save sorting those few rows.
    return "SELECT status, failure_kind, sent_at, error FROM send_log WHERE member_id = :member_id"
           " AND recipient_email = :recipient AND event_date = :event_date"
           " AND send_type = :send_type AND dry_run = 0 ORDER BY +sent_at, +id";
}

// Tallies the failures of one mail from since onwards. The time limit is applied in the loop and
// not in the query, because a successful send has to be seen however old it is.
FailedAttempts LogRepository::failed_attempts(std::optional<qint64> member_id,
                                              const QString& recipient, const QString& event_date,
                                              const QString& send_type,
                                              const QString& since) const {
    FailedAttempts attempts;
    // No row can be matched to a mail without a member id, so it has no failures on record.
    if (!member_id)
        return attempts;
    SQLite::Statement& query = cached_statement(conn_, failed_attempts_sql());
    const StatementReset reset(query);
    query.bind(":member_id", static_cast<int64_t>(*member_id));
    bind_text(query, ":recipient", recipient);
    bind_text(query, ":event_date", event_date);
    bind_text(query, ":send_type", send_type);
    while (query.executeStep()) {
        const QString status = text_column(query, "status");
        // One successful send settles the mail: failures counted so far are dropped and later ones
        // are not read.
        if (status == u"sent"_s)
            return FailedAttempts();
        const QString at = text_column(query, "sent_at");
        // Both are ISO texts, so comparing them compares the times; a failure exactly at since is
        // counted.
        if (status == u"failed"_s && at >= since)
            take_attempt(attempts, at, text_column(query, "failure_kind"),
                         text_column(query, "error"));
    }
    return attempts;
}

// Counts log rows, not mails: a digest logged as three rows adds three. A row exactly at since is
// included.
int LogRepository::sent_count_since(const QString& since) const {
    SQLite::Statement& query =
        cached_statement(conn_, "SELECT COUNT(*) FROM send_log WHERE sent_at >= :since"
                                " AND status = 'sent' AND dry_run = 0");
    const StatementReset reset(query);
    bind_text(query, ":since", since);
    return query.executeStep() ? query.getColumn(0).getInt() : 0;
}

// The rows that sent_count_since counts, as times with the oldest first. Equal times are kept, so
// the length of the list is the number of rows.
QStringList LogRepository::sent_times_since(const QString& since) const {
    SQLite::Statement& query =
        cached_statement(conn_, "SELECT sent_at FROM send_log WHERE sent_at >= :since"
                                " AND status = 'sent' AND dry_run = 0 ORDER BY sent_at, id");
    const StatementReset reset(query);
    bind_text(query, ":since", since);
    QStringList times;
    while (query.executeStep())
        times.append(text_column(query, "sent_at"));
    return times;
}

// Gives one tally per mail that failed since then and has no successful send. The inner query has
// no time limit, so a send before since also takes the mail off the list.
QList<FailedAttempts> LogRepository::open_failures_since(const QString& since) const {
    // The time index finds the day's rows; a day without failures reads none.
    SQLite::Statement& query = cached_statement(
        conn_, "SELECT f.member_id AS member_id, f.recipient_email AS recipient_email,"
               " f.event_date AS event_date, f.send_type AS send_type, f.failure_kind AS kind,"
               " f.sent_at AS sent_at, f.error AS error FROM send_log f WHERE f.sent_at >= :since"
               " AND f.status = 'failed' AND f.dry_run = 0 AND f.member_id IS NOT NULL"
               " AND NOT EXISTS (SELECT 1 FROM send_log s WHERE s.member_id = f.member_id"
               " AND s.recipient_email = f.recipient_email AND s.event_date = f.event_date"
               " AND s.send_type = f.send_type AND s.status = 'sent' AND s.dry_run = 0)"
               " ORDER BY f.sent_at, f.id");
    const StatementReset reset(query);
    bind_text(query, ":since", since);
    // The map joins the rows of one mail, so its values come out in the order of the text keys and
    // not by time; member 10 stands before member 9. The key is not part of the result.
    QMap<QString, FailedAttempts> by_mail;
    while (query.executeStep()) {
        // The line breaks keep neighbouring parts from running together: without them member 1
        // with an address starting in 2 could give the same key as member 12.
        const QString key = QString::number(query.getColumn("member_id").getInt64()) + u'\n' +
                            text_column(query, "recipient_email") + u'\n' +
                            text_column(query, "event_date") + u'\n' +
                            text_column(query, "send_type");
        // The first failure of a mail creates an empty tally. The rows arrive by time, so the
        // last_ fields end up with the newest one.
        take_attempt(by_mail[key], text_column(query, "sent_at"), text_column(query, "kind"),
                     text_column(query, "error"));
    }
    return by_mail.values();
}

// Commits only when a dry-run group is open and leaves a caller's own transaction alone. Inside
// write_together no group can be open, so there it does nothing.
void LogRepository::flush() {
    if (group_started_.isValid()) {
        // Cleared before the commit, so after a failed commit the destructor does not try the same
        // group again.
        group_started_.invalidate();
        commit_open_transaction(conn_);
    }
}

LogRepository::~LogRepository() {
    // An exception that left a destructor would end the process.
    try {
        flush();
    } catch (const std::exception&) {
        // The entries of a dry run only; the connection's owner rolls back what is left.
    }
}

// Deletes a row only when both its sending and its event lie before day. With 10 May, a mail sent
// on 8 May for 8 May goes, while one sent on 9 May for 12 May stays, so has_successful_send still
// finds it. Returns the number of rows deleted.
int LogRepository::remove_older_than(const QDate& day) {
    // Ends an open dry-run group first, so its timer does not outlive the commit below.
    flush();
    // Timestamps and dates are fixed-width ISO texts, so they compare as the days do.
    SQLite::Statement statement(conn_, "DELETE FROM send_log WHERE sent_at < :day"
                                       " AND event_date < :day");
    // The ten characters of a date are a prefix of that day's timestamps, and a prefix sorts
    // first; rows written on day itself therefore stay.
    bind_text(statement, ":day", day.toString(Qt::ISODate));
    const int removed = statement.exec();
    commit_open_transaction(conn_);
    return removed;
}

namespace {

// Expects a query that selects all these columns by name. sent_later is not read here, because
// only the filtered list computes it.
LogEntry read_entry(SQLite::Statement& query) {
    LogEntry entry;
    entry.id = query.getColumn("id").getInt64();
    // The id is null for mails logged without a member and once the foreign key has cleared it;
    // the optional then stays empty instead of turning into 0.
    if (!query.isColumnNull("member_id")) {
        entry.member_id = query.getColumn("member_id").getInt64();
    }
    entry.member_name = text_column(query, "member_name");
    entry.recipient_email = text_column(query, "recipient_email");
    entry.send_type = text_column(query, "send_type");
    entry.event_date = text_column(query, "event_date");
    entry.status = text_column(query, "status");
    entry.error = text_column(query, "error");
    entry.dry_run = query.getColumn("dry_run").getInt64() != 0;
    entry.sent_at = text_column(query, "sent_at");
    return entry;
}

} // namespace

// The newest entries of every kind, real and dry runs mixed. SQLite takes a negative limit as no
// limit.
QList<LogEntry> LogRepository::list(int limit) const {
    SQLite::Statement query(conn_, "SELECT id, member_id, member_name, recipient_email,"
                                   " send_type, event_date, status, error, dry_run, sent_at"
                                   " FROM send_log ORDER BY sent_at DESC, id DESC LIMIT :limit");
    query.bind(":limit", limit);
    QList<LogEntry> entries;
    while (query.executeStep()) {
        entries.append(read_entry(query));
    }
    return entries;
}

// Builds the query of the filtered list; only the condition differs between the filters, and the
// limit is left to be bound.
std::string LogRepository::list_sql(LogFilter filter) {
    // Each condition is the leading equality of idx_send_log_kind_time (dry_run) or
    // idx_send_log_status_time (status, dry_run), whose remaining columns give the order: the
    // newest rows come straight from the index, however long the log. The mark is one probe of
    // idx_send_log_lookup per failed row shown; a row without member id matches nothing, as it
    // never counts as sent either.
    const char* condition = "l.dry_run = 0";
    switch (filter) {
    // Keeps the starting condition, so real entries of every status are listed.
    case LogFilter::real:
        break;
    case LogFilter::sent:
        condition = "l.status = 'sent' AND l.dry_run = 0";
        break;
    case LogFilter::failed:
        condition = "l.status = 'failed' AND l.dry_run = 0";
        break;
    case LogFilter::dry_runs:
        condition = "l.dry_run = 1";
        break;
    }
    // sent_later is 1 for a real failure when the same mail was sent afterwards. Equal times are
    // decided by id: a failure with id 5 and a send with id 9 at the same time give 1, a send with
    // id 3 at that time gives 0. Rows that are not real failures get 0 without a lookup.
    return std::string("SELECT l.id, l.member_id, l.member_name, l.recipient_email, l.send_type,"
                       " l.event_date, l.status, l.error, l.dry_run, l.sent_at,"
                       " CASE WHEN l.status = 'failed' AND l.dry_run = 0 THEN EXISTS(SELECT 1"
                       " FROM send_log s WHERE s.member_id = l.member_id"
                       " AND s.recipient_email = l.recipient_email AND s.event_date = l.event_date"
                       " AND s.send_type = l.send_type AND s.status = 'sent' AND s.dry_run = 0"
                       " AND (s.sent_at > l.sent_at OR (s.sent_at = l.sent_at AND s.id > l.id)))"
                       " ELSE 0 END AS sent_later FROM send_log l WHERE ") +
           condition + " ORDER BY l.sent_at DESC, l.id DESC LIMIT :limit";
}

// Same reading as the unfiltered list, plus the sent_later mark that list_sql adds to each row.
QList<LogEntry> LogRepository::list(LogFilter filter, int limit) const {
    SQLite::Statement query(conn_, list_sql(filter));
    query.bind(":limit", limit);
    QList<LogEntry> entries;
    while (query.executeStep()) {
        LogEntry entry = read_entry(query);
        entry.sent_later = query.getColumn("sent_later").getInt64() != 0;
        entries.append(entry);
    }
    return entries;
}

} // namespace lindora
