#pragma once

#include "lindora/db/members.h"

#include <QDate>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <SQLiteCpp/Database.h>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace lindora {

struct LogEntry {
    qint64 id = 0;
    std::optional<qint64> member_id;
    QString member_name;
    QString recipient_email;
    QString send_type;
    QString event_date;
    QString status;
    QString error;
    bool dry_run = false;
    QString sent_at;
    // A failed attempt at a mail that a later real attempt sent (filled by the filtered list).
    bool sent_later = false;
};

// Which entries the log page lists.
enum class LogFilter {
    real,     // every entry of a real run
    sent,     // real entries with the status "sent"
    failed,   // real entries with the status "failed"
    dry_runs, // entries of dry runs
};

class SettingsRepository {
public:
    explicit SettingsRepository(SQLite::Database& conn) : conn_(conn) {}
    QString get(const QString& key, const QString& fallback = QString()) const;
    void set(const QString& key, const QString& value);
    QMap<QString, QString> all() const;

private:
    SQLite::Database& conn_;
};

// The club's defaults for a new member's three flags as stored; a value other than "1" or
// "0" counts as the seeded default. Here beside the store, so that the import can use it.
MemberDefaults load_member_defaults(const SettingsRepository& repo);

struct TemplateText {
    QString subject;
    QString body;
};

class TemplateRepository {
public:
    explicit TemplateRepository(SQLite::Database& conn) : conn_(conn) {}
    // Falls back to the built-in default of the four send types; LookupError otherwise.
    TemplateText get(const QString& key) const;
    void set(const QString& key, const QString& subject, const QString& body);

private:
    SQLite::Database& conn_;
};

// The failed attempts at one mail since a point in time, oldest first.
struct FailedAttempts {
    int count = 0;
    // Of the newest attempt: when it ended, and its failure kind ("temporary",
    // "permanent", or empty for rows that do not say).
    QString last_at;
    QString last_kind;
    // The newest attempt's error text as logged.
    QString last_error;
    // How many of the newest attempts in a row were refused for good.
    int permanent_in_a_row = 0;
};

class LogRepository {
public:
    explicit LogRepository(SQLite::Database& conn) : conn_(conn) {}
    LogRepository(const LogRepository&) = default;
    // Commits dry-run entries still grouped, also when an error ends the operation.
    ~LogRepository();

    // From now on entries of dry runs are committed in groups, one commit at most 50 ms after
    // the group's first entry, instead of one commit each: no lookup ever counts them, and a
    // commit per entry costs a dry run most of its time. Every other entry still commits at
    // once, and with it the open group.
    void group_dry_run_commits() { group_dry_runs_ = true; }
    // Commits the open group now.
    void flush();
    bool has_successful_send(std::optional<qint64> member_id, const QString& recipient,
                             const QString& event_date, const QString& send_type) const;
    // Returns the new row's id.
    qint64 add(const std::optional<Member>& member, const QString& recipient,
               const QString& send_type, const QString& event_date, const QString& status,
               const QString& error = QString(), bool dry_run = false);
    // Runs the writes of add and set_outcome as one transaction with one commit: all of them
    // are stored, or (when one fails) none.
    void write_together(const std::function<void()>& writes);
    // Sets status, error and time of an existing row (an attempt whose outcome is now known);
    // commits at once like add.
    void set_outcome(qint64 id, const QString& status, const QString& error = QString(),
                     const QString& failure_kind = QString());
    // Removes one row (one written ahead for a mail that was then not sent); commits at once
    // like add.
    void remove(qint64 id);
    // The real (not dry-run) failed attempts at a mail whose outcome was recorded at or after
    // `since` (a stored timestamp), and only when none of its attempts succeeded.
    FailedAttempts failed_attempts(std::optional<qint64> member_id, const QString& recipient,
                                   const QString& event_date, const QString& send_type,
                                   const QString& since) const;
    // Mails handed to the server at or after `since`, over all runs.
    int sent_count_since(const QString& since) const;
    // When they were handed over, oldest first.
    QStringList sent_times_since(const QString& since) const;
    // The failed attempts since `since` at mails that never went out, grouped by mail (the
    // automatic repetitions use them to know when the next one is due).
    QList<FailedAttempts> open_failures_since(const QString& since) const;
    QList<LogEntry> list(int limit = 500) const;
    // The newest entries that pass the filter, newest first, each failed one marked when the
    // same mail (member, recipient, event date, send type) was sent by a later real attempt.
    QList<LogEntry> list(LogFilter filter, int limit = 500) const;
    // The statement of that list, with the parameter :limit (its query plan is tested).
    static std::string list_sql(LogFilter filter);
    // The statement behind failed_attempts, which every real mail runs (its plan is tested).
    static const char* failed_attempts_sql();
    // The connection it is bound to, for the stores that sit beside the log (the copies).
    SQLite::Database& connection() const { return conn_; }
    // Removes the rows whose attempt and whose birthday both lie before the day; commits.
    // Returns the number of rows removed.
    int remove_older_than(const QDate& day);

private:
    SQLite::Database& conn_;
    bool group_dry_runs_ = false;
    bool together_ = false;       // inside write_together: no commit of its own
    QElapsedTimer group_started_; // valid while a group of dry-run entries is open
};

} // namespace lindora
