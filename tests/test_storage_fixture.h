#pragma once

#include "lindora/db/connection.h"
#include "lindora/db/members.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <SQLiteCpp/Statement.h>

namespace lindora::test {

// A database file of its own in a fresh temporary folder.
class TempDatabase {
public:
    TempDatabase() { QVERIFY(dir_.isValid()); }

    QString path() const { return dir_.filePath(QStringLiteral("birthdays.sqlite")); }
    QString file(const QString& name) const { return dir_.filePath(name); }

    // connect and init_db, as every caller does.
    ClosingConnection open() const {
        ClosingConnection conn = lindora::connect(path());
        init_db(conn);
        return conn;
    }

private:
    QTemporaryDir dir_;
};

inline Member make_member(const QString& name, int day, int month,
                          std::optional<int> year = std::nullopt, const QString& email = QString(),
                          bool active = true, const QString& group = QString(),
                          const QString& note = QString()) {
    Member member;
    member.name = name;
    member.email = email;
    member.birthday_day = day;
    member.birthday_month = month;
    member.birthday_year = year;
    member.active = active;
    member.note = note;
    member.group_name = group;
    return member;
}

// The first column of every row of a query, as text.
inline QStringList column_texts(SQLite::Database& db, const char* sql) {
    SQLite::Statement query(db, sql);
    QStringList values;
    while (query.executeStep()) {
        values.append(QString::fromStdString(query.getColumn(0).getString()));
    }
    return values;
}

// The first column of the first row of a query, as text (empty when there is no row).
inline QString scalar_text(SQLite::Database& db, const char* sql) {
    const QStringList values = column_texts(db, sql);
    return values.isEmpty() ? QString() : values.first();
}

// A member as text, for comparing lists: identifier left out.
inline QString describe(const Member& member) {
    return QStringLiteral("%1|%2|%3|%4|%5|%6")
        .arg(member.name, member.email, member.birthday_text(), member.group_name,
             member.active ? QStringLiteral("1") : QStringLiteral("0"), member.note);
}

inline QStringList describe(const QList<Member>& members) {
    QStringList result;
    for (const Member& member : members) {
        result.append(describe(member));
    }
    return result;
}

} // namespace lindora::test
