#include "lindora/base/birthday.h"

#include "lindora/base/errors.h"

#include <QRegularExpression>
#include <QStringView>
#include <algorithm>
#include <iterator>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

bool is_leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int month, int year) {
    static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && is_leap_year(year)) {
        return 29;
    }
    return lengths[month - 1];
}

// Only ASCII digits count: other scripts' digits are no birthday a user means to type.
const QRegularExpression& german_form() {
    static const QRegularExpression re(u"\\A([0-9]{1,2})\\.([0-9]{1,2})\\.?([0-9]{2,4})?\\z"_s);
    return re;
}

const QRegularExpression& iso_form() {
    static const QRegularExpression re(u"\\A([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})\\z"_s);
    return re;
}

qsizetype digit_run(QStringView text, qsizetype pos) {
    qsizetype end = pos;
    while (end < text.size() && text[end] >= u'0' && text[end] <= u'9') {
        ++end;
    }
    return end - pos;
}

// D.M.YYYY, D.M.YY and D.M. read without the pattern, as german_form() reads them: member
// files hold one of them in each of thousands of rows. False for every other text, which
// the pattern then reads.
bool read_dotted_date(QStringView value, int& day, int& month, std::optional<QStringView>& year) {
    const qsizetype day_length = digit_run(value, 0);
    if (day_length < 1 || day_length > 2 || day_length >= value.size() ||
        value[day_length] != u'.') {
        return false;
    }
    const qsizetype month_start = day_length + 1;
    const qsizetype month_length = digit_run(value, month_start);
    const qsizetype month_end = month_start + month_length;
    if (month_length < 1 || month_length > 2 || month_end >= value.size() ||
        value[month_end] != u'.') {
        return false;
    }
    const qsizetype year_start = month_end + 1;
    const qsizetype year_length = digit_run(value, year_start);
    if (year_start + year_length != value.size() || year_length == 1 || year_length > 4) {
        return false;
    }
    day = value.first(day_length).toInt();
    month = value.sliced(month_start, month_length).toInt();
    year = year_length > 0 ? std::optional(value.sliced(year_start)) : std::nullopt;
    return true;
}

// The day and month must name a date in some year (29 February included).
void require_valid_day_month(int day, int month) {
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(month, 2000)) {
        throw ValueError(u"Ungültiges Datum: Tag %1, Monat %2."_s.arg(day).arg(month));
    }
}

} // namespace

int _normalize_year(const QString& digits) {
    const int value = digits.toInt();
    if (digits.size() == 2) {
        return value >= 30 ? 1900 + value : 2000 + value;
    }
    return value;
}

Birthday _validate_birthday(int day, int month, std::optional<int> year) {
    if (month < 1 || month > 12) {
        throw BirthdayParseError(u"Monat muss zwischen 1 und 12 liegen."_s);
    }
    if (day < 1) {
        throw BirthdayParseError(u"Tag muss größer 0 sein."_s);
    }
    // Without a year the month length of a leap year applies, so 29.02. stays possible.
    const int length_year = (year && *year != 0) ? *year : 2000;
    if (day > days_in_month(month, length_year)) {
        throw BirthdayParseError(u"Dieses Datum existiert nicht."_s);
    }
    if (year && (*year < 1900 || *year > 2100)) {
        throw BirthdayParseError(u"Jahr muss zwischen 1900 und 2100 liegen."_s);
    }
    return Birthday{day, month, year};
}

Birthday parse_birthday(const QString& text) {
    const QString value = text.trimmed();
    if (value.isEmpty()) {
        throw BirthdayParseError(u"Geburtstag fehlt."_s);
    }
    int day = 0;
    int month = 0;
    std::optional<QStringView> year_digits;
    if (read_dotted_date(value, day, month, year_digits)) {
        std::optional<int> year;
        if (year_digits) {
            year = _normalize_year(year_digits->toString());
        }
        return _validate_birthday(day, month, year);
    }
    // The greedy month with backtracking gives the month two digits only when the digits
    // after them still form a year: 1.1285 is 1 December 1985, 1.123 is 1 January 2023.
    if (const auto match = german_form().match(value); match.hasMatch()) {
        std::optional<int> year;
        if (match.hasCaptured(3)) {
            year = _normalize_year(match.captured(3));
        }
        return _validate_birthday(match.captured(1).toInt(), match.captured(2).toInt(), year);
    }
    if (const auto match = iso_form().match(value); match.hasMatch()) {
        return _validate_birthday(match.captured(3).toInt(), match.captured(2).toInt(),
                                  match.captured(1).toInt());
    }
    throw BirthdayParseError(
        u"Bitte Geburtstag als TT.MM.JJJJ, TT.MM. oder JJJJ-MM-TT eingeben."_s);
}

QString format_birthday(int day, int month, std::optional<int> year) {
    const QString day_month =
        u"%1.%2."_s.arg(day, 2, 10, QChar(u'0')).arg(month, 2, 10, QChar(u'0'));
    if (year && *year != 0) {
        return day_month % QString(u"%1"_s.arg(*year, 4, 10, QChar(u'0')));
    }
    return day_month;
}

QDate scheduled_birthday_date(int day, int month, int target_year) {
    require_valid_day_month(day, month);
    const int effective_day = (month == 2 && day == 29 && !is_leap_year(target_year)) ? 28 : day;
    const QDate date(target_year, month, effective_day);
    if (!date.isValid()) {
        throw ValueError(u"Ungültiges Datum: Jahr %1."_s.arg(target_year));
    }
    return date;
}

bool is_due_on(int day, int month, const QDate& date) {
    if (!date.isValid()) {
        throw ValueError(u"Ungültiges Prüfdatum."_s);
    }
    return scheduled_birthday_date(day, month, date.year()) == date;
}

std::optional<int> age_on(std::optional<int> birth_year, const QDate& date) {
    if (!birth_year) {
        return std::nullopt;
    }
    return date.year() - *birth_year;
}

bool is_round_birthday(int age) {
    // The one list of round ages; from 90 on every birthday counts.
    static constexpr int ROUND_AGES[] = {18, 30, 40, 50, 60, 65, 70, 75, 80, 85};
    if (age >= 90)
        return true;
    return std::find(std::begin(ROUND_AGES), std::end(ROUND_AGES), age) != std::end(ROUND_AGES);
}

} // namespace lindora
