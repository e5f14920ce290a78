#include "lindora/formats/ical.h"

#include "lindora/base/birthday.h"
#include "lindora/formats/vcard.h"

#include <QDate>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

QString ical_date(const QDate& date) {
    return date.toString(u"yyyyMMdd"_s);
}

} // namespace

QString format_birthday_calendar(const QList<Member>& members, const QStringList& uids,
                                 const QDateTime& stamp) {
    QString text = u"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Lindora//Geburtstage//DE\r\n"
                   u"CALSCALE:GREGORIAN\r\nMETHOD:PUBLISH\r\nX-WR-CALNAME:Geburtstage\r\n"_s;
    const QString dtstamp = stamp.toUTC().toString(u"yyyyMMdd'T'HHmmss'Z'"_s);
    for (qsizetype i = 0; i < members.size(); ++i) {
        const Member& member = members[i];
        const bool known_year = member.birthday_year && *member.birthday_year != 0;
        const bool leap_day = member.birthday_day == 29 && member.birthday_month == 2;
        // The series starts on the birthday itself; without a year in 2000, a leap year, so
        // that a 29 February start is a real date.
        const QDate start(known_year ? *member.birthday_year : 2000, member.birthday_month,
                          member.birthday_day);
        if (!start.isValid()) {
            continue;
        }
        text += u"BEGIN:VEVENT\r\n"_s;
        text += fold_content_line(u"UID:"_s + uids.value(i));
        text += u"DTSTAMP:"_s + dtstamp + u"\r\n"_s;
        text += u"DTSTART;VALUE=DATE:"_s + ical_date(start) + u"\r\n"_s;
        text += u"DTEND;VALUE=DATE:"_s + ical_date(start.addDays(1)) + u"\r\n"_s;
        // BYMONTHDAY=-1 is the last day of February: the 29th in leap years, else the 28th.
        text += leap_day ? u"RRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-1\r\n"_s
                         : u"RRULE:FREQ=YEARLY\r\n"_s;
        text += fold_content_line(u"SUMMARY:"_s +
                                  escape_property_text(u"Geburtstag: "_s + member.name.trimmed()));
        // A recurring event cannot name each year's age; the year of birth tells it. Without
        // a year nothing about the age is said.
        const QString description =
            known_year
                ? u"%1 ist am %2 geboren."_s.arg(member.name.trimmed(), member.birthday_text())
                : u"%1 hat am %2 Geburtstag."_s.arg(member.name.trimmed(), member.birthday_text());
        text += fold_content_line(u"DESCRIPTION:"_s + escape_property_text(description));
        text += u"CATEGORIES:Geburtstag\r\nTRANSP:TRANSPARENT\r\nEND:VEVENT\r\n"_s;
    }
    return text + u"END:VCALENDAR\r\n"_s;
}

} // namespace lindora
