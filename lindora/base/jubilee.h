#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <optional>

namespace lindora {

// When a member joined: a full date, or the year alone (many clubs know only that).
struct MemberSince {
    int year = 0;
    int month = 0; // 0: the year alone
    int day = 0;
    bool has_date() const { return month != 0; }
    bool operator==(const MemberSince&) const = default;
};

// Reads "15.03.1998", "1998-03-15" (a time of day after it is dropped) or "1998"; an empty
// text is none. Fails with ValueError naming the text.
std::optional<MemberSince> parse_member_since(const QString& text);
// "15.03.1998", "1998", or empty for none.
QString format_member_since(const std::optional<MemberSince>& since);
// As stored in members.member_since: "1998-03-15", "1998", or empty.
QString member_since_storage_text(const std::optional<MemberSince>& since);
// The stored text back; anything it cannot read counts as none (a hand-edited file must not
// keep the run from starting).
std::optional<MemberSince> member_since_from_storage(const QString& text);
// Refuses, with a German message naming the value, an entry before the birth (as far as the
// birth year is known) or after today.
void check_member_since(const MemberSince& since, int birthday_day, int birthday_month,
                        std::optional<int> birthday_year, const QDate& today);

// A list of years as a setting: "10, 25, 40" and "100+" for every year from 100 on.
struct YearList {
    QList<int> years;              // ascending, without duplicates
    std::optional<int> every_from; // from this year on every year counts
    bool contains(int years) const;
    bool operator==(const YearList&) const = default;
};
// Fails with ValueError naming the entry that is no number of years.
YearList parse_year_list(const QString& text);
QString format_year_list(const YearList& list);

// The day the jubilee of a member who joined on a full date falls on in a year: the
// anniversary of the entry date, 29 February on 28 February in common years. Invalid for an
// entry year alone.
QDate anniversary_in(const MemberSince& since, int year);
// The years of membership completed on date when it is the anniversary and those years are
// one of the jubilees; none otherwise (and always for an entry year alone).
std::optional<int> jubilee_on(const MemberSince& since, const QDate& date,
                              const YearList& jubilee_years);
// The years of membership a member who joined in since.year completes in year, when they are
// one of the jubilees (for the entry year alone, told on one day of the year).
std::optional<int> jubilee_in_year(const MemberSince& since, int year,
                                   const YearList& jubilee_years);
// The age reached on the birthday of date's year when it is a round birthday; none without
// a birth year.
std::optional<int> round_birthday_in_year(std::optional<int> birth_year, int year,
                                          const YearList& round_birthdays);

} // namespace lindora
