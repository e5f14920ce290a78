#include "lindora/db/members.h"

#include "lindora/birthday.h"
#include "lindora/clock.h"
#include "lindora/db/sqlite_util.h"

#include <algorithm>
#include <limits>
#include <utility>

using namespace Qt::StringLiterals;

namespace lindora {

using db_detail::bind_text;
using db_detail::commit_open_transaction;
using db_detail::text_column;

namespace {

constexpr const char* MEMBER_COLUMNS =
    "id, name, email, birthday_day, birthday_month, birthday_year, active, note, group_name";

// True for a day and month that name a date in some year (29 February included), as stored:
// anything not an integer, or out of range, is no birthday.
constexpr const char* REAL_BIRTHDAY =
    "typeof(birthday_day) = 'integer' AND typeof(birthday_month) = 'integer'"
    " AND birthday_month BETWEEN 1 AND 12 AND birthday_day >= 1 AND birthday_day <="
    " CASE birthday_month WHEN 2 THEN 29 WHEN 4 THEN 30 WHEN 6 THEN 30 WHEN 9 THEN 30"
    " WHEN 11 THEN 30 ELSE 31 END";

constexpr const char* BIRTHDAY_ORDER =
    " ORDER BY birthday_month, birthday_day, name COLLATE NOCASE, id";

// Stored numbers beyond int stay out of range instead of being cut to a valid month.
int saturated(qint64 value) {
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(),
                                  std::numeric_limits<int>::max()));
}

bool is_leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

QList<Member> collect(SQLite::Statement& query) {
    QList<Member> members;
    while (query.executeStep()) {
        members.append(MemberRepository::_from_row(query));
    }
    return members;
}

} // namespace

QString Member::birthday_text() const {
    return format_birthday(birthday_day, birthday_month, birthday_year);
}

Member MemberRepository::_from_row(SQLite::Statement& row) {
    // By position in MEMBER_COLUMNS: a lookup by name searches the columns for every cell,
    // which is a fifth of reading a large club.
    enum { ID, NAME, EMAIL, DAY, MONTH, YEAR, ACTIVE, NOTE, GROUP };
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
    return member;
}

QList<Member> MemberRepository::list(bool active_only) const {
    // The id only makes the order of otherwise equal members repeatable.
    const std::string sql = std::string("SELECT ") + MEMBER_COLUMNS + " FROM members" +
                            (active_only ? " WHERE active = 1" : "") +
                            " ORDER BY birthday_month, birthday_day, name COLLATE NOCASE, id";
    SQLite::Statement query(conn_, sql);
    return collect(query);
}

QList<Member> MemberRepository::due_on(int month, int day) const {
    SQLite::Statement query(conn_, std::string("SELECT ") + MEMBER_COLUMNS +
                                       " FROM members WHERE active = 1"
                                       " AND birthday_month = :month AND birthday_day = :day"
                                       " ORDER BY name COLLATE NOCASE, id");
    query.bind(":month", month);
    query.bind(":day", day);
    return collect(query);
}

QList<Member> MemberRepository::list_active_valid() const {
    SQLite::Statement query(conn_, std::string("SELECT ") + MEMBER_COLUMNS +
                                       " FROM members WHERE active = 1 AND " + REAL_BIRTHDAY +
                                       BIRTHDAY_ORDER);
    return collect(query);
}

QList<Member> MemberRepository::list_due_on(const QList<QDate>& event_dates) const {
    QList<std::pair<int, int>> days;
    const auto want = [&days](int month, int day) {
        if (!days.contains(std::pair(month, day))) {
            days.append({month, day});
        }
    };
    for (const QDate& date : event_dates) {
        want(date.month(), date.day());
        if (date.month() == 2 && date.day() == 28 && !is_leap(date.year())) {
            want(2, 29);
        }
    }
    if (days.isEmpty()) {
        return {};
    }
    // Each pair is a range of idx_members_birthday; the few rows found are then sorted.
    std::string sql = std::string("SELECT ") + MEMBER_COLUMNS +
                      " FROM members WHERE active = 1 AND " + REAL_BIRTHDAY + " AND (";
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
    SQLite::Statement query(conn_, std::string("SELECT id, name, CAST(birthday_day AS TEXT) AS day,"
                                               " CAST(birthday_month AS TEXT) AS month,"
                                               " CAST(birthday_year AS TEXT) AS year"
                                               " FROM members WHERE active = 1 AND NOT (") +
                                       REAL_BIRTHDAY + ")" + BIRTHDAY_ORDER);
    QList<InvalidBirthday> invalid;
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
    query.bind(":id", static_cast<int64_t>(member_id));
    if (!query.executeStep()) {
        return std::nullopt;
    }
    return _from_row(query);
}

Member MemberRepository::save(Member member, bool commit) {
    const QString now = timestamp_now();
    SQLite::Statement statement(
        conn_, member.id ? "UPDATE members SET name = :name, email = :email,"
                           " birthday_day = :day, birthday_month = :month, birthday_year = :year,"
                           " active = :active, note = :note, group_name = :group,"
                           " updated_at = :now WHERE id = :id"
                         : "INSERT INTO members (name, email, birthday_day, birthday_month,"
                           " birthday_year, active, note, group_name, created_at, updated_at)"
                           " VALUES (:name, :email, :day, :month, :year, :active, :note, :group,"
                           " :now, :now)");
    bind_text(statement, ":name", member.name.trimmed());
    bind_text(statement, ":email", member.email.trimmed());
    statement.bind(":day", member.birthday_day);
    statement.bind(":month", member.birthday_month);
    if (member.birthday_year) {
        statement.bind(":year", *member.birthday_year);
    } else {
        statement.bind(":year");
    }
    statement.bind(":active", member.active ? 1 : 0);
    bind_text(statement, ":note", member.note.trimmed());
    bind_text(statement, ":group", member.group_name.trimmed());
    bind_text(statement, ":now", now);
    if (member.id) {
        statement.bind(":id", static_cast<int64_t>(*member.id));
    }
    statement.exec();
    if (!member.id) {
        member.id = conn_.getLastInsertRowid();
    }
    if (commit) {
        commit_open_transaction(conn_);
    }
    return member;
}

void MemberRepository::delete_member(qint64 member_id) {
    SQLite::Statement statement(conn_, "DELETE FROM members WHERE id = :id");
    statement.bind(":id", static_cast<int64_t>(member_id));
    statement.exec();
    commit_open_transaction(conn_);
}

} // namespace lindora
