/*
 * Reads and writes the members table through SQLite, writes one member's data to a JSON file, and
 * removes a member together with their traces in the send log. The list queries share one column
 * list and run through collect, which turns each row into a Member with _from_row; get uses the
 * same row reader. Birthday queries filter on a shared SQL test for real dates, and its negation
 * finds the entries that need correcting. Saving can leave an open transaction to the caller,
 * while deleting first commits whatever is open and then runs in a transaction of its own.
 */
#include "lindora/db/members.h"

#include "lindora/base/birthday.h"
#include "lindora/base/clock.h"
#include "lindora/base/errors.h"
#include "lindora/base/paths.h"
#include "lindora/db/sqlite_util.h"
#include "lindora/model/mail_kind.h"

#include <QDir>
#include <QSaveFile>
#include <SQLiteCpp/Transaction.h>
#include <algorithm>
#include <limits>
#include <utility>

using namespace Qt::StringLiterals;

namespace lindora {

using db_detail::bind_text;
using db_detail::cached_statement;
using db_detail::commit_open_transaction;
using db_detail::StatementReset;
using db_detail::text_column;

namespace {

// The order is tied to the enum in _from_row, which reads by position. A column added, removed or
// moved here needs the same change there, otherwise values land in the wrong fields without an
// error.
constexpr const char* MEMBER_COLUMNS =
    "id, name, email, birthday_day, birthday_month, birthday_year, active, note, group_name,"
    " send_card, share_birthday, share_age, member_since";

// True for a day and month that name a date in some year (29 February included), as stored:
// anything not an integer, or out of range, is no birthday.
constexpr const char* REAL_BIRTHDAY =
    "typeof(birthday_day) = 'integer' AND typeof(birthday_month) = 'integer'"
    " AND birthday_month BETWEEN 1 AND 12 AND birthday_day >= 1 AND birthday_day <="
    " CASE birthday_month WHEN 2 THEN 29 WHEN 4 THEN 30 WHEN 6 THEN 30 WHEN 9 THEN 30"
    " WHEN 11 THEN 30 ELSE 31 END";

// Starts with a space so that it can be appended straight to a WHERE clause. The id as last key
// keeps members with the same day and name in a fixed order.
constexpr const char* BIRTHDAY_ORDER =
    " ORDER BY birthday_month, birthday_day, name COLLATE NOCASE, id";

// Stored numbers beyond int stay out of range instead of being cut to a valid month.
int saturated(qint64 value) {
    // A plain cast could turn 4294967298 (2^32 + 2) into 2, a false February; clamped it becomes
    // 2147483647, which no month or day check accepts.
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(),
                                  std::numeric_limits<int>::max()));
}

// Gregorian rule: 2024 is a leap year, 1900 is not (divisible by 100 but not by 400), 2000 is.
bool is_leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Clears a statement's bindings when the scope ends, for texts bound without a copy.
class BindingsClear {
public:
    explicit BindingsClear(SQLite::Statement& statement) : statement_(statement) {}
    BindingsClear(const BindingsClear&) = delete;
    BindingsClear& operator=(const BindingsClear&) = delete;
    // Runs on an exception from the statement as well. A destructor is noexcept by default, so
    // anything thrown out of it would end the program.
    ~BindingsClear() {
        try {
            statement_.clearBindings();
        } catch (...) { // the engine reports no failure here; nothing is left to undo
        }
    }

private:
    SQLite::Statement& statement_;
};

// Steps the query to its end, so parameters must be bound beforehand and the SELECT must list
// exactly MEMBER_COLUMNS. No rows give an empty list.
QList<Member> collect(SQLite::Statement& query) {
    QList<Member> members;
    while (query.executeStep()) {
        members.append(MemberRepository::_from_row(query));
    }
    return members;
}

// A JSON string literal: quotes, backslash and control characters escaped, the rest as is.
QString json_text(const QString& text) {
    QString out = u"\""_s;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            out += u"\\\""_s;
            break;
        case u'\\':
            out += u"\\\\"_s;
            break;
        case u'\n':
            out += u"\\n"_s;
            break;
        case u'\r':
            out += u"\\r"_s;
            break;
        case u'\t':
            out += u"\\t"_s;
            break;
        default:
            if (c.unicode() < 0x20)
                out += u"\\u%1"_s.arg(int(c.unicode()), 4, 16, QChar(u'0'));
            else
                out += c;
        }
    }
    return out + u'"';
}

QString yes_no(bool value) {
    return value ? u"ja"_s : u"nein"_s;
}

QString status_label(const QString& status) {
    if (status == u"sent"_s)
        return u"Gesendet"_s;
    if (status == u"dry_run"_s)
        return u"Testlauf"_s;
    if (status == u"failed"_s)
        return u"Fehler"_s;
    // A status without a label here is shown as stored, so a new value still appears in the
    // export.
    return status;
}

// An object written with its keys in the given order, so that the file reads like a form.
QString json_object(const QList<std::pair<QString, QString>>& fields, int indent) {
    // The indent is that of the closing brace, with the keys two deeper: indent 2 puts keys at
    // column 4 and the brace at column 2. The opening brace gets no indent, since it follows a key
    // or the caller has already written the spaces. Keys are escaped here, but values must already
    // be valid JSON, which is what allows nested objects and plain numbers.
    const QString inner(indent + 2, u' ');
    QStringList lines;
    for (const auto& [key, value] : fields)
        lines.append(inner + json_text(key) + u": "_s + value);
    return u"{\n"_s + lines.join(u",\n"_s) + u'\n' + QString(indent, u' ') + u'}';
}

} // namespace

// Reads the row the statement currently stands on and does not step it, so executeStep must have
// returned true before. Birthday day and month are taken over even when they form no real date;
// callers that need real dates filter in SQL.
Member MemberRepository::_from_row(SQLite::Statement& row) {
    // By position in MEMBER_COLUMNS: a lookup by name searches the columns for every cell,
    // which is a fifth of reading a large club.
    enum {
        ID,
        NAME,
        EMAIL,
        DAY,
        MONTH,
        YEAR,
        ACTIVE,
        NOTE,
        GROUP,
        SEND_CARD,
        SHARE_BIRTHDAY,
        SHARE_AGE,
        SINCE
    };
    Member member;
    member.id = row.getColumn(ID).getInt64();
    member.name = text_column(row, NAME);
    member.email = text_column(row, EMAIL);
    member.birthday_day = saturated(row.getColumn(DAY).getInt64());
    member.birthday_month = saturated(row.getColumn(MONTH).getInt64());
    // A year the calendar cannot hold counts as none.
    if (!row.isColumnNull(YEAR)) {
        const qint64 year = row.getColumn(YEAR).getInt64();
        if (year >= 1 && year <= 9999) {
            member.birthday_year = int(year);
        }
    }
    member.active = row.getColumn(ACTIVE).getInt64() != 0;
    member.note = text_column(row, NOTE);
    member.group_name = text_column(row, GROUP);
    member.send_card = row.getColumn(SEND_CARD).getInt64() != 0;
    member.share_birthday = row.getColumn(SHARE_BIRTHDAY).getInt64() != 0;
    member.share_age = row.getColumn(SHARE_AGE).getInt64() != 0;
    member.member_since = member_since_from_storage(text_column(row, SINCE));
    return member;
}

// Includes members whose stored birthday is no real date, unlike list_active_valid, so that they
// remain visible and can be edited.
QList<Member> MemberRepository::list(bool active_only) const {
    // The id only makes the order of otherwise equal members repeatable.
    const std::string sql = std::string("SELECT ") + MEMBER_COLUMNS + " FROM members" +
                            (active_only ? " WHERE active = 1" : "") +
                            " ORDER BY birthday_month, birthday_day, name COLLATE NOCASE, id";
    SQLite::Statement query(conn_, sql);
    return collect(query);
}

// Compares day and month exactly: asking for 28 February does not return those born on the 29th.
// That shift in common years is made in list_due_on.
QList<Member> MemberRepository::due_on(int month, int day) const {
    SQLite::Statement query(conn_, std::string("SELECT ") + MEMBER_COLUMNS +
                                       " FROM members WHERE active = 1"
                                       " AND birthday_month = :month AND birthday_day = :day"
                                       " ORDER BY name COLLATE NOCASE, id");
    query.bind(":month", month);
    query.bind(":day", day);
    return collect(query);
}

// REAL_BIRTHDAY consists of conditions joined by AND, so it can follow another AND without
// parentheses. Negating it, as list_invalid_birthdays does, needs them.
QList<Member> MemberRepository::list_active_valid() const {
    SQLite::Statement query(conn_, std::string("SELECT ") + MEMBER_COLUMNS +
                                       " FROM members WHERE active = 1 AND " + REAL_BIRTHDAY +
                                       BIRTHDAY_ORDER);
    return collect(query);
}

QList<Member> MemberRepository::list_due_on(const QList<QDate>& event_dates) const {
    QList<std::pair<int, int>> days;
    // Different years can ask for the same day and month; keeping each pair once avoids repeated
    // conditions in the SQL.
    const auto want = [&days](int month, int day) {
        if (!days.contains(std::pair(month, day))) {
            days.append({month, day});
        }
    };
    for (const QDate& date : event_dates) {
        want(date.month(), date.day());
        // Those born on 29 February are due on the 28th in years without that day. 2023-02-28 asks
        // for 28 and 29 February, 2024-02-28 for the 28th alone.
        if (date.month() == 2 && date.day() == 28 && !is_leap(date.year())) {
            want(2, 29);
        }
    }
    // Without any pair the SQL would contain an empty "AND ()", which is a syntax error.
    if (days.isEmpty()) {
        return {};
    }
    // Each pair is a range of idx_members_birthday; the few rows found are then sorted.
    std::string sql = std::string("SELECT ") + MEMBER_COLUMNS +
                      " FROM members WHERE active = 1 AND " + REAL_BIRTHDAY + " AND (";
    // Adds two placeholders per pair; the loop below binds them in the same order, month before
    // day. Two dates such as 5 March and 6 March give parameters 3, 5, 3, 6.
    for (qsizetype i = 0; i < days.size(); ++i) {
        sql += (i > 0 ? " OR " : "") + std::string("(birthday_month = ? AND birthday_day = ?)");
    }
    sql += std::string(")") + BIRTHDAY_ORDER;
    SQLite::Statement query(conn_, sql);
    int index = 1;
    for (const auto& [month, day] : days) {
        query.bind(index++, month);
        query.bind(index++, day);
    }
    return collect(query);
}

QList<InvalidBirthday> MemberRepository::list_invalid_birthdays() const {
    // The stored pairs that are no date lie in the gaps of idx_members_birthday between the
    // 366 real days, so a seek into each gap finds them without reading the members; most
    // runs find none and read nothing else.
    static constexpr int DAYS_IN_MONTH[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Both bounds are exclusive, so whole months fall outside; between 1 and 2 it finds a stored
    // 1.5, for example.
    SQLite::Statement month_gap(conn_, "SELECT id FROM members WHERE birthday_month > ?"
                                       " AND birthday_month < ?");
    SQLite::Statement day_gap(conn_, "SELECT id FROM members WHERE birthday_month = ?"
                                     " AND birthday_day > ? AND birthday_day < ?");
    // Above the last day: greater numbers and any text.
    SQLite::Statement after_month(conn_, "SELECT id FROM members WHERE birthday_month = ?"
                                         " AND birthday_day > ?");
    // SQLite sorts text after all numbers, so a month stored as non-numeric text satisfies the ">
    // 12" part.
    SQLite::Statement outside(conn_, "SELECT id FROM members WHERE birthday_month < 1"
                                     " OR birthday_month > 12");
    QList<qint64> ids;
    const auto take = [&ids](SQLite::Statement& query) {
        while (query.executeStep())
            ids.append(query.getColumn(0).getInt64());
        // SQLite refuses new bindings on a statement that is still being stepped, so it is reset
        // before the next round.
        query.reset();
    };
    take(outside);
    // Lets the same two-sided range cover what lies before day 1, including zero and negative
    // numbers.
    const double below = -std::numeric_limits<double>::infinity();
    for (int month = 1; month <= 12; ++month) {
        // December has no following month to form a gap with; anything above 12 is already taken
        // by the outside query.
        if (month < 12) {
            month_gap.bind(1, month);
            month_gap.bind(2, month + 1);
            take(month_gap);
        }
        const int last = DAYS_IN_MONTH[month - 1];
        // For April the open ranges run from below 1, then 1 to 2, up to 29 to 30, so whole days 1
        // to 30 are skipped. A stored 31 April is picked up by after_month with its bound of 30.
        for (int day = 0; day < last; ++day) {
            day_gap.bind(1, month);
            day_gap.bind(2, day == 0 ? below : double(day));
            day_gap.bind(3, double(day + 1));
            take(day_gap);
        }
        after_month.bind(1, month);
        after_month.bind(2, last);
        take(after_month);
    }
    QList<InvalidBirthday> invalid;
    if (ids.isEmpty())
        return invalid;
    // The ids are integers, so their decimal text can be put into the SQL directly, and the number
    // of hits does not run into SQLite's limit on bound parameters.
    std::string list;
    for (const qint64 id : std::as_const(ids))
        list += (list.empty() ? "" : ", ") + std::to_string(id);
    // The seeks did not look at active, so that is tested here. The casts deliver day, month and
    // year as stored, where reading them as integers would turn a word into 0. Sorting uses the
    // table columns rather than the text aliases, so month 2 comes before month 10.
    SQLite::Statement query(conn_, std::string("SELECT id, name, CAST(birthday_day AS TEXT) AS day,"
                                               " CAST(birthday_month AS TEXT) AS month,"
                                               " CAST(birthday_year AS TEXT) AS year"
                                               " FROM members WHERE id IN (") +
                                       list + ") AND active = 1 AND NOT (" + REAL_BIRTHDAY + ")" +
                                       BIRTHDAY_ORDER);
    while (query.executeStep()) {
        invalid.append({query.getColumn("id").getInt64(), text_column(query, "name"),
                        text_column(query, "day"), text_column(query, "month"),
                        text_column(query, "year")});
    }
    return invalid;
}

std::optional<Member> MemberRepository::get(qint64 member_id) const {
    SQLite::Statement query(conn_, std::string("SELECT ") + MEMBER_COLUMNS +
                                       " FROM members WHERE id = :id");
    // qint64 is long long; where int64_t is long, passing it uncast would be ambiguous between the
    // bind overloads.
    query.bind(":id", static_cast<int64_t>(member_id));
    if (!query.executeStep()) {
        return std::nullopt;
    }
    return _from_row(query);
}

// A member without an id is inserted and returned with its new id; one with an id is updated.
// Texts are trimmed for storage, while the returned member keeps them as passed in. With commit
// false an open transaction stays open, so a caller can store many members in one.
Member MemberRepository::save(Member member, bool commit) {
    const QString now = timestamp_now();
    // Kept prepared for the connection: an import saves thousands of members in a row, and
    // preparing the statement cost more than storing the member. Parameters by position.
    SQLite::Statement& statement = cached_statement(
        conn_, member.id ? "UPDATE members SET name = ?1, email = ?2, birthday_day = ?3,"
                           " birthday_month = ?4, birthday_year = ?5, active = ?6, note = ?7,"
                           " group_name = ?8, send_card = ?9, share_birthday = ?10,"
                           " share_age = ?11, updated_at = ?12, member_since = ?14 WHERE id = ?13"
                         : "INSERT INTO members (name, email, birthday_day, birthday_month,"
                           " birthday_year, active, note, group_name, send_card, share_birthday,"
                           " share_age, created_at, updated_at, member_since)"
                           " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12,"
                           " ?14)");
    // The texts are bound without a further copy, so they live until the statement has run;
    // the bindings are cleared again before they go out of scope.
    const std::string name = member.name.trimmed().toStdString();
    const std::string email = member.email.trimmed().toStdString();
    const std::string note = member.note.trimmed().toStdString();
    const std::string group = member.group_name.trimmed().toStdString();
    const std::string stamp = now.toStdString();
    const std::string since = member_since_storage_text(member.member_since).toStdString();
    // Both guards are declared after the strings and are therefore destroyed before them. Moving
    // them above the strings would leave the cached statement pointing at freed text for a moment.
    const StatementReset reset(statement);
    const BindingsClear clear(statement);
    statement.bindNoCopy(1, name);
    statement.bindNoCopy(2, email);
    statement.bind(3, member.birthday_day);
    statement.bind(4, member.birthday_month);
    if (member.birthday_year) {
        statement.bind(5, *member.birthday_year);
    } else {
        // Binding an index without a value stores NULL, meaning that the year is unknown.
        statement.bind(5);
    }
    // The flags are written as exactly 0 or 1, which the queries' "active = 1" relies on.
    statement.bind(6, member.active ? 1 : 0);
    statement.bindNoCopy(7, note);
    statement.bindNoCopy(8, group);
    statement.bind(9, member.send_card ? 1 : 0);
    statement.bind(10, member.share_birthday ? 1 : 0);
    statement.bind(11, member.share_age ? 1 : 0);
    // An insert uses this parameter for both created_at and updated_at, so the two start out
    // equal; an update leaves created_at alone.
    statement.bindNoCopy(12, stamp);
    statement.bindNoCopy(14, since);
    // Number 13 occurs in the UPDATE alone, as the id of the row to change.
    if (member.id) {
        statement.bind(13, static_cast<int64_t>(*member.id));
    }
    statement.exec();
    if (!member.id) {
        // Must be read right after the insert, before another insert on this connection replaces
        // the value.
        member.id = conn_.getLastInsertRowid();
    }
    if (commit) {
        commit_open_transaction(conn_);
    }
    return member;
}

// Returns the number of send log entries written, which may be 0. Throws ValueError for an unknown
// id, before the target file is touched, and Error when the file cannot be written.
int MemberRepository::export_member_data(qint64 member_id, const QString& path) const {
    const std::optional<Member> member = get(member_id);
    if (!member)
        throw ValueError(u"Das Mitglied mit der ID %1 gibt es nicht."_s.arg(member_id));
    QString created;
    QString updated;
    {
        SQLite::Statement query(conn_, "SELECT created_at, updated_at FROM members WHERE id = :id");
        query.bind(":id", static_cast<int64_t>(member_id));
        if (query.executeStep()) {
            created = text_column(query, "created_at");
            updated = text_column(query, "updated_at");
        }
    }
    const QString data = json_object(
        {
            {u"ID"_s, QString::number(member_id)},
            {u"Name"_s, json_text(member->name)},
            {u"E-Mail"_s, json_text(member->email)},
            {u"Geburtstag"_s, json_text(member->birthday_text())},
            {u"Gruppe"_s, json_text(member->group_name)},
            {u"Mitglied seit"_s, json_text(member->member_since_text())},
            {u"Notiz"_s, json_text(member->note)},
            {u"Aktiv"_s, json_text(yes_no(member->active))},
            {u"Glückwunschkarte senden"_s, json_text(yes_no(member->send_card))},
            {u"Geburtstag anderen mitteilen"_s, json_text(yes_no(member->share_birthday))},
            {u"Alter nennen"_s, json_text(yes_no(member->share_age))},
            {u"Angelegt am"_s, json_text(created)},
            {u"Zuletzt geändert"_s, json_text(updated)},
        },
        2);

    QStringList rows;
    // Sorted by time, with the id deciding between entries that carry the same timestamp.
    SQLite::Statement log(conn_, "SELECT sent_at, event_date, send_type, recipient_email, status,"
                                 " error FROM send_log WHERE member_id = :id ORDER BY sent_at, id");
    log.bind(":id", static_cast<int64_t>(member_id));
    while (log.executeStep()) {
        rows.append(
            u"    "_s +
            json_object({{u"Zeitpunkt"_s, json_text(text_column(log, "sent_at"))},
                         {u"Geburtstag am"_s, json_text(text_column(log, "event_date"))},
                         {u"Art"_s, json_text(mail_kind_label(text_column(log, "send_type")))},
                         {u"Empfänger"_s, json_text(text_column(log, "recipient_email"))},
                         {u"Status"_s, json_text(status_label(text_column(log, "status")))},
                         {u"Fehler"_s, json_text(text_column(log, "error"))}},
                        4));
    }
    // The closing bracket is indented by two to line up with its key in the outer object; the
    // entries inside sit at four, matching the indent passed to json_object.
    const QString log_text = rows.isEmpty() ? u"[]"_s : u"[\n"_s + rows.join(u",\n"_s) + u"\n  ]"_s;
    const QString document = json_object({{u"Erstellt am"_s, json_text(timestamp_now())},
                                          {u"Mitglied"_s, data},
                                          {u"Versandprotokoll"_s, log_text}},
                                         0) +
                             u'\n';

    // QSaveFile writes to a temporary file and puts it in place on commit, so an existing file at
    // this path keeps its content if something fails earlier.
    QSaveFile file(path);
    const QByteArray bytes = document.toUtf8();
    const bool opened = file.open(QIODevice::WriteOnly);
    // A member's data: for this user alone, whatever the umask or the old file's mode.
    if (opened)
        make_owner_only(file);
    // The conditions run from left to right: nothing is written unless the file opened, and a
    // short write prevents the commit. The two-argument form of arg fills both places in one pass,
    // so a "%2" within the path is not replaced.
    if (!opened || file.write(bytes) != bytes.size() || !file.commit())
        throw Error(u"Die Datei „%1“ kann nicht geschrieben werden: %2"_s.arg(
            QDir::toNativeSeparators(path), file.errorString()));
    return int(rows.size());
}

// An id that does not exist deletes nothing and raises no error.
void MemberRepository::delete_member(qint64 member_id) {
    // SQLite does not nest BEGIN, so pending work on this connection is committed first and is not
    // undone if the deletion fails.
    commit_open_transaction(conn_);
    // IMMEDIATE takes the write lock at the start, so no other connection can change the address
    // between reading it and clearing the log. Leaving the function by an exception rolls
    // everything back.
    SQLite::Transaction transaction(conn_, SQLite::TransactionBehavior::IMMEDIATE);
    // Their own address leaves the rows too (the card's, and any failure text naming it);
    // the reminders' and info mails' recipients are other people and stay. The foreign key
    // then clears member_id.
    QString email;
    {
        SQLite::Statement query(conn_, "SELECT email FROM members WHERE id = :id");
        query.bind(":id", static_cast<int64_t>(member_id));
        if (query.executeStep())
            email = text_column(query, "email").trimmed();
    }
    // Has to run before the DELETE, because the rows are found by member_id. Both CASE expressions
    // see the row as it was before the update, so blanking recipient_email does not disturb the
    // test for error. The check for an empty address keeps a member without one from matching log
    // rows whose recipient is empty. SQLite's lower folds ASCII letters only, unless extended.
    SQLite::Statement forget(
        conn_, "UPDATE send_log SET member_name = '',"
               " error = CASE WHEN :email <> '' AND lower(trim(recipient_email)) = lower(:email)"
               " THEN '' ELSE error END,"
               " recipient_email = CASE WHEN :email <> ''"
               " AND lower(trim(recipient_email)) = lower(:email) THEN '' ELSE recipient_email END"
               " WHERE member_id = :id");
    forget.bind(":id", static_cast<int64_t>(member_id));
    bind_text(forget, ":email", email);
    forget.exec();
    SQLite::Statement statement(conn_, "DELETE FROM members WHERE id = :id");
    statement.bind(":id", static_cast<int64_t>(member_id));
    statement.exec();
    transaction.commit();
}

} // namespace lindora
