/*
 * Reads and writes entry dates and lists of years, and works out which jubilee or round birthday
 * falls on a day or in a year. parse_member_since turns text into a MemberSince; formatting,
 * storing and the anniversary then branch on whether it holds a full date or a year alone. The
 * jubilee functions take a difference of calendar years and report it when the YearList contains
 * it. Apart from the compiled patterns, nothing is kept between calls.
 */
#include "lindora/base/jubilee.h"

#include "lindora/base/birthday.h"
#include "lindora/base/errors.h"

#include <QRegularExpression>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// Older entries than this are typing errors, not club history.
constexpr int FIRST_ENTRY_YEAR = 1800;
constexpr int MAX_LIST_YEARS = 200;

ValueError unreadable(const QString& text) {
    return ValueError(u"„%1“ ist kein gültiges Eintrittsdatum. Bitte als TT.MM.JJJJ oder nur "
                      u"das Jahr (JJJJ) angeben."_s.arg(text));
}

bool is_leap(int year) {
    return QDate::isLeapYear(year);
}

} // namespace

std::optional<MemberSince> parse_member_since(const QString& text) {
    // Cuts "1998-03-15T08:30:00" to "1998-03-15" before the date patterns run, since those are
    // anchored at both ends. The separator must follow a digit and the time must reach the end of
    // the text.
    static const QRegularExpression time_of_day(
        u"(?<=[0-9])[ T][0-9]{1,2}:[0-9]{2}(?::[0-9]{2}(?:\\.[0-9]+)?)?\\z"_s);
    static const QRegularExpression year_only(u"\\A([0-9]{4})\\z"_s);
    static const QRegularExpression german(
        u"\\A([0-9]{1,2})\\.([0-9]{1,2})\\.([0-9]{2}|[0-9]{4})\\z"_s);
    static const QRegularExpression iso(u"\\A([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})\\z"_s);
    QString value = text.trimmed();
    if (value.isEmpty())
        return std::nullopt;
    value.remove(time_of_day);
    MemberSince since;
    if (const auto match = year_only.match(value); match.hasMatch()) {
        since.year = match.captured(1).toInt();
    } else if (const auto match = german.match(value); match.hasMatch()) {
        since.day = match.captured(1).toInt();
        since.month = match.captured(2).toInt();
        // The German pattern lets two or four digits through, so the year goes to _normalize_year
        // instead of straight to toInt as in the other branches.
        since.year = _normalize_year(match.captured(3));
    } else if (const auto match = iso.match(value); match.hasMatch()) {
        since.year = match.captured(1).toInt();
        since.month = match.captured(2).toInt();
        since.day = match.captured(3).toInt();
    } else {
        throw unreadable(text.trimmed());
    }
    // The patterns test only the number of digits: "31.02.1998" matches and is turned down here by
    // QDate. A year alone has just its range to pass.
    if (since.year < FIRST_ENTRY_YEAR || since.year > 9999 ||
        (since.has_date() && !QDate(since.year, since.month, since.day).isValid()))
        throw unreadable(text.trimmed());
    return since;
}

QString format_member_since(const std::optional<MemberSince>& since) {
    if (!since)
        return QString();
    if (!since->has_date())
        return QString::number(since->year);
    return QDate(since->year, since->month, since->day).toString(u"dd.MM.yyyy"_s);
}

QString member_since_storage_text(const std::optional<MemberSince>& since) {
    if (!since)
        return QString();
    if (!since->has_date())
        return QString::number(since->year);
    // ISODate pads month and day with zeros, giving "1998-03-15", which the iso pattern above
    // reads back.
    return QDate(since->year, since->month, since->day).toString(Qt::ISODate);
}

std::optional<MemberSince> member_since_from_storage(const QString& text) {
    try {
        return parse_member_since(text);
    } catch (const ValueError&) {
        return std::nullopt;
    }
}

void check_member_since(const MemberSince& since, int birthday_day, int birthday_month,
                        std::optional<int> birthday_year, const QDate& today) {
    const QString shown = format_member_since(since);
    // A year alone has no day to compare, so the current year is accepted from 1 January on.
    const bool future = since.has_date() ? QDate(since.year, since.month, since.day) > today
                                         : since.year > today.year();
    if (future)
        throw ValueError(u"Das Eintrittsdatum „%1“ liegt in der Zukunft."_s.arg(shown));
    if (!birthday_year)
        return;
    // Month and day count only when both years are equal and the entry is a full date. With a
    // birth on 10.05.1980, an entry on 09.05.1980 is refused, while the birthday itself and a
    // plain "1980" pass.
    bool before = since.year < *birthday_year;
    if (!before && since.has_date() && since.year == *birthday_year)
        before = std::pair(since.month, since.day) < std::pair(birthday_month, birthday_day);
    if (before)
        throw ValueError(u"Das Eintrittsdatum „%1“ liegt vor dem Geburtstag (%2)."_s.arg(
            shown, format_birthday(birthday_day, birthday_month, birthday_year)));
}

bool YearList::contains(int value) const {
    return (every_from && value >= *every_from) || years.contains(value);
}

YearList parse_year_list(const QString& text) {
    YearList list;
    for (const QString& raw : text.split(u',', Qt::SkipEmptyParts)) {
        QString entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        const bool onward = entry.endsWith(u'+');
        // The number is trimmed again after the plus sign is gone, so "100 +" reads like "100+".
        if (onward)
            entry.chop(1);
        bool ok = false;
        const int value = entry.trimmed().toInt(&ok);
        if (!ok || value < 1 || value > MAX_LIST_YEARS)
            throw ValueError(
                u"„%1“ ist keine Zahl von Jahren zwischen 1 und %2 (mehrere durch Komma "
                u"getrennt, „100+“ für jedes Jahr ab 100)."_s.arg(raw.trimmed())
                    .arg(MAX_LIST_YEARS));
        // Several open entries collapse into the lowest: "100+, 75+" leaves every_from at 75.
        if (onward)
            list.every_from = list.every_from ? std::min(*list.every_from, value) : value;
        else if (!list.years.contains(value))
            list.years.append(value);
    }
    // With the order fixed here, "40, 10" and "10, 40" compare equal.
    std::sort(list.years.begin(), list.years.end());
    return list;
}

QString format_year_list(const YearList& list) {
    QStringList parts;
    // Years the open range covers already are left out of the text but stay in the list: "10, 125,
    // 100+" is written as "10, 100+".
    for (const int value : list.years)
        if (!list.every_from || value < *list.every_from)
            parts.append(QString::number(value));
    if (list.every_from)
        parts.append(QString::number(*list.every_from) + u'+');
    return parts.join(u", "_s);
}

QDate anniversary_in(const MemberSince& since, int year) {
    if (!since.has_date())
        return QDate();
    // An entry on 29.02.2004 gives 28.02.2023 but 29.02.2024; without the switch to 28 the date
    // would be invalid in common years.
    const int day = (since.month == 2 && since.day == 29 && !is_leap(year)) ? 28 : since.day;
    return QDate(year, since.month, day);
}

std::optional<int> jubilee_on(const MemberSince& since, const QDate& date,
                              const YearList& jubilee_years) {
    // The anniversary is built for the year of date, so the comparison is about day and month,
    // with the leap day rule included.
    if (!since.has_date() || !date.isValid() || anniversary_in(since, date.year()) != date)
        return std::nullopt;
    // On the anniversary the difference of the years equals the completed years: 15.03.1998 to
    // 15.03.2023 is 25. The entry day itself gives 0 and is no jubilee.
    const int years = date.year() - since.year;
    if (years < 1 || !jubilee_years.contains(years))
        return std::nullopt;
    return years;
}

std::optional<int> jubilee_in_year(const MemberSince& since, int year,
                                   const YearList& jubilee_years) {
    // Month and day play no part, so a full date and a year alone give the same answer.
    const int years = year - since.year;
    if (years < 1 || !jubilee_years.contains(years))
        return std::nullopt;
    return years;
}

std::optional<int> round_birthday_in_year(std::optional<int> birth_year, int year,
                                          const YearList& round_birthdays) {
    if (!birth_year)
        return std::nullopt;
    // The age reached in that year, whether or not the birthday has passed: 2024 less 1974 is 50.
    // A birth year equal to or after year gives no result.
    const int age = year - *birth_year;
    if (age < 1 || !round_birthdays.contains(age))
        return std::nullopt;
    return age;
}

} // namespace lindora
