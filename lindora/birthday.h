/*
 * Models a birthday whose year may be absent and declares the date functions around it.
 */
#pragma once

#include <QDate>
#include <QString>

#include <optional>

namespace lindora {

struct Birthday {
    int day = 0;
    int month = 0;
    std::optional<int> year;
    // The year counts too: 4 May without a year differs from 4 May 1980.
    bool operator==(const Birthday&) const = default;
};

Birthday parse_birthday(const QString& text);
QString format_birthday(int day, int month, std::optional<int> year = std::nullopt);
QDate scheduled_birthday_date(int day, int month, int target_year);
bool is_due_on(int day, int month, const QDate& date);
std::optional<int> age_on(std::optional<int> birth_year, const QDate& date);

} // namespace lindora
