#pragma once

#include "lindora/model/member.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <optional>

namespace lindora {

// A stored member whose day and month name no date, with the values as the table holds them.
struct InvalidBirthday {
    qint64 id = 0;
    QString name;
    QString day;
    QString month;
    QString year; // empty when none is stored
};

class MemberRepository {
public:
    explicit MemberRepository(SQLite::Database& conn) : conn_(conn) {}

    QList<Member> list(bool active_only = false) const;
    QList<Member> due_on(int month, int day) const;
    // The active members whose birthday names a real date, in the order of list().
    QList<Member> list_active_valid() const;
    // The active members, with a real birthday, whose birthday falls on one of the dates (a
    // 29 February birthday on 28 February in common years), in the order of list(): a run
    // needs only these and not the whole table.
    QList<Member> list_due_on(const QList<QDate>& event_dates) const;
    // The active members whose stored day and month name no date.
    QList<InvalidBirthday> list_invalid_birthdays() const;
    std::optional<Member> get(qint64 member_id) const;
    // commit false: the write stays in the caller's open transaction (an import stores all
    // its rows or none).
    Member save(Member member, bool commit = true);
    // Deletes the member and, in the same transaction, takes their name and address out of
    // the send-log rows about them; date, type and status stay, so counts stay right.
    void delete_member(qint64 member_id);
    // Writes what is stored about one member, with the send-log rows about them, to path as
    // a UTF-8 JSON file with German labels, for the member to read. Returns the number of
    // send-log rows written. Fails with ValueError when there is no such member and with
    // Error when the file cannot be written.
    int export_member_data(qint64 member_id, const QString& path) const;

    int export_csv(const QString& path) const;

    static Member _from_row(SQLite::Statement& row);

    // The connection the repository writes through, for operations that span several stores
    // (the import's preview and transaction).
    SQLite::Database& connection() const { return conn_; }

private:
    SQLite::Database& conn_;
};

} // namespace lindora
