#pragma once

#include <QDate>
#include <QString>
#include <optional>

namespace lindora {

struct Birthday {
    int day = 0;
    int month = 0;
    std::optional<int> year;
    bool operator==(const Birthday&) const = default;
};

// Reads "5.3.85", "05.03.", "1985-03-05" and the like; fails only with BirthdayParseError.
Birthday parse_birthday(const QString& text);
// DD.MM.YYYY, or DD.MM. when the year is absent or 0.
QString format_birthday(int day, int month, std::optional<int> year = std::nullopt);
// The date the birthday falls on in target_year (29 February: 28 February in common years).
// Fails with ValueError for a day and month that name no date.
QDate scheduled_birthday_date(int day, int month, int target_year);
bool is_due_on(int day, int month, const QDate& date);
// The age reached in the year of date; no comparison of day and month.
std::optional<int> age_on(std::optional<int> birth_year, const QDate& date);
// The ages whose birthday is marked as round: 18, 30, 40, 50, 60, 65, 70, 75, 80, 85, and
// every year from 90.
bool is_round_birthday(int age);

// Steps of parse_birthday, visible for the tests.
// Two digits get the pivot (30..99 -> 19xx, 00..29 -> 20xx); three or four are taken as spelt.
int _normalize_year(const QString& digits);
// The range checks; the first one that fails decides the BirthdayParseError's message.
Birthday _validate_birthday(int day, int month, std::optional<int> year);

} // namespace lindora
