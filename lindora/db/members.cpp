#include "lindora/db/members.h"

#include "lindora/birthday.h"
#include "lindora/clock.h"
#include "lindora/db/sqlite_util.h"

using namespace Qt::StringLiterals;

namespace lindora {

using db_detail::bind_text;
using db_detail::commit_open_transaction;
using db_detail::text_column;

namespace {

constexpr const char* MEMBER_COLUMNS =
    "id, name, email, birthday_day, birthday_month, birthday_year, active, note, group_name";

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
    Member member;
    member.id = row.getColumn("id").getInt64();
    member.name = text_column(row, "name");
    member.email = text_column(row, "email");
    member.birthday_day = row.getColumn("birthday_day").getInt();
    member.birthday_month = row.getColumn("birthday_month").getInt();
    if (!row.isColumnNull("birthday_year")) {
        member.birthday_year = row.getColumn("birthday_year").getInt();
    }
    member.active = row.getColumn("active").getInt64() != 0;
    member.note = text_column(row, "note");
    member.group_name = text_column(row, "group_name");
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

std::optional<Member> MemberRepository::get(qint64 member_id) const {
    SQLite::Statement query(conn_, std::string("SELECT ") + MEMBER_COLUMNS +
                                       " FROM members WHERE id = :id");
    query.bind(":id", static_cast<int64_t>(member_id));
    if (!query.executeStep()) {
        return std::nullopt;
    }
    return _from_row(query);
}

Member MemberRepository::save(Member member) {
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
    commit_open_transaction(conn_);
    return member;
}

void MemberRepository::delete_member(qint64 member_id) {
    SQLite::Statement statement(conn_, "DELETE FROM members WHERE id = :id");
    statement.bind(":id", static_cast<int64_t>(member_id));
    statement.exec();
    commit_open_transaction(conn_);
}

} // namespace lindora
