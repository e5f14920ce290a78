#pragma once

// A large club for the interface benchmarks: members spread over the whole year and years of
// send-log rows, each table filled in one transaction.

#include "lindora/db/connection.h"
#include "lindora/db/stores.h"

#include <QDate>
#include <QString>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <string>

namespace lindora::bench {

inline void fill_members(SQLite::Database& db, int count) {
    static const char* const groups[] = {"Chor", "Vorstand", "Jugend", "Senioren", "", "Tennis"};
    SQLite::Transaction transaction(db);
    SQLite::Statement insert(db, "INSERT INTO members (name, email, birthday_day, birthday_month,"
                                 " birthday_year, active, note, group_name, created_at,"
                                 " updated_at) VALUES (?, ?, ?, ?, ?, ?, '', ?,"
                                 " '2025-01-01T00:00:00', '2025-01-01T00:00:00')");
    for (int i = 0; i < count; ++i) {
        insert.bind(1, "Mitglied " + std::to_string(i));
        insert.bind(2, "m" + std::to_string(i) + "@example.org");
        // Spread over the whole year, as in a real club.
        const QDate day = QDate(2001, 1, 1).addDays(i % 365);
        insert.bind(3, day.day());
        insert.bind(4, day.month());
        if (i % 4 == 0) {
            insert.bind(5);
        } else {
            insert.bind(5, 1940 + i % 70);
        }
        insert.bind(6, i % 10 == 0 ? 0 : 1);
        insert.bind(7, groups[i % 6]);
        insert.exec();
        insert.reset();
    }
    transaction.commit();
}

// Years of runs up to today: each member's mails of earlier birthdays, 1 in 13 failed.
inline void fill_log(SQLite::Database& db, int members, int rows, const QDate& today) {
    SQLite::Transaction transaction(db);
    SQLite::Statement insert(db, "INSERT INTO send_log (member_id, member_name, recipient_email,"
                                 " send_type, event_date, status, error, dry_run, sent_at)"
                                 " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    static const char* const types[] = {"direct", "internal", "internal", "internal_advance"};
    for (int row = 0; row < rows; ++row) {
        const int member = 1 + row % members;
        const QDate day = today.addDays(-(rows - row) / 100);
        const std::string date = day.toString(Qt::ISODate).toStdString();
        insert.bind(1, member);
        insert.bind(2, "Mitglied " + std::to_string(member - 1));
        insert.bind(3, row % 4 == 0 ? "m" + std::to_string(member - 1) + "@example.org"
                                    : std::string("vorstand@example.org"));
        insert.bind(4, types[row % 4]);
        insert.bind(5, date);
        insert.bind(6, row % 13 == 0 ? "failed" : (row % 29 == 0 ? "dry_run" : "sent"));
        insert.bind(7, row % 13 == 0 ? "SMTP-Fehler 550" : "");
        insert.bind(8, row % 29 == 0 && row % 13 != 0 ? 1 : 0);
        insert.bind(9, date + "T08:00:00");
        insert.exec();
        insert.reset();
    }
    transaction.commit();
}

// The database at path with members and log rows, set up to send: a server, a sender, mail
// mode "both" with two internal recipients, reminders 3 days ahead, the test mail done.
inline void seed_club(const QString& path, int members, int log_rows, const QDate& today) {
    ClosingConnection conn = connect(path);
    init_db(conn.db());
    fill_members(conn.db(), members);
    fill_log(conn.db(), members, log_rows, today);
    SettingsRepository settings(conn.db());
    settings.set(QStringLiteral("smtp_host"), QStringLiteral("127.0.0.1"));
    settings.set(QStringLiteral("sender_email"), QStringLiteral("verein@example.org"));
    settings.set(QStringLiteral("mail_mode"), QStringLiteral("both"));
    settings.set(QStringLiteral("internal_recipients"),
                 QStringLiteral("vorstand@example.org; kasse@example.org"));
    settings.set(QStringLiteral("advance_notice_days"), QStringLiteral("3"));
    settings.set(QStringLiteral("test_mail_sent_at"), QStringLiteral("2026-01-01T00:00:00"));
    checkpoint(conn.db(), true);
}

} // namespace lindora::bench
