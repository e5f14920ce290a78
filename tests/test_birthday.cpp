/*
 * Checks the parsing, formatting, due-date and age functions for birthdays, mostly as tables of
 * input and expected result. Qt Test calls a slot ending in _data first and then runs the slot of
 * the same name once per row, and the two are linked by column names that QFETCH looks up as text.
 * Parsing and formatting are tested against each other, since a formatted birthday must read back
 * as the same value. A closing random test feeds 20000 generated texts to the parser and holds it
 * to a month length table and a message list of its own.
 */
#include "lindora/base/birthday.h"
#include "lindora/base/errors.h"

#include <QRandomGenerator>
#include <QTest>
#include <optional>

using namespace Qt::StringLiterals;
using lindora::Birthday;
using lindora::BirthdayParseError;

// Qt Test keeps table cells as meta types, so addColumn and QFETCH can carry an optional year only
// because the type is declared here.
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// The random test accepts a parse error only if its text is in this list, compared character by
// character. A reworded or additional parser message therefore has to be entered here and in the
// rows of rejects_invalid_texts_data.
const QStringList& parse_messages() {
    static const QStringList messages = {
        u"Geburtstag fehlt."_s,
        u"Bitte Geburtstag als TT.MM.JJJJ, TT.MM. oder JJJJ-MM-TT eingeben."_s,
        u"Monat muss zwischen 1 und 12 liegen."_s,
        u"Tag muss größer 0 sein."_s,
        u"Dieses Datum existiert nicht."_s,
        u"Jahr muss zwischen 1900 und 2100 liegen."_s,
    };
    return messages;
}

// Repeats the Gregorian rule so that the random test does not rely on the code it checks: 2024 is
// a leap year, 1900 is not because 100 divides it, 2000 is because 400 does.
bool leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

} // namespace

class BirthdayTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The pairing of table and test rests on the name alone, so renaming one slot means renaming
    // its _data partner too.
    void parses_valid_texts_data();
    void parses_valid_texts();
    void rejects_invalid_texts_data();
    void rejects_invalid_texts();
    void formats_with_and_without_year_data();
    void formats_with_and_without_year();
    void schedules_and_is_due_data();
    void schedules_and_is_due();
    void invalid_day_or_month_is_an_invalid_date_error_data();
    void invalid_day_or_month_is_an_invalid_date_error();
    void age_is_the_difference_of_years();
    void random_and_mutated_texts_only_parse_or_fail_cleanly();
};

void BirthdayTest::parses_valid_texts_data() {
    // Column order matters: the << chains below fill the cells from left to right, and a cell of
    // the wrong type stops the test. That is why the year is written out as std::optional<int>.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("month");
    QTest::addColumn<std::optional<int>>("year");
    QTest::addColumn<QString>("formatted");

    // The year column holds the expanded year and the last column the padded form, so this row
    // covers trimming, century and zero filling together.
    QTest::newRow("blanks around, two-digit year")
        << u" 5.3.85 "_s << 5 << 3 << std::optional<int>(1985) << u"05.03.1985"_s;
    QTest::newRow("no year, no closing dot")
        << u"5.3"_s << 5 << 3 << std::optional<int>() << u"05.03."_s;
    QTest::newRow("no year, closing dot")
        << u"5.3."_s << 5 << 3 << std::optional<int>() << u"05.03."_s;
    // This row and the next fix both sides of the century split: 29 still becomes 2029, 30 already
    // becomes 1930.
    QTest::newRow("pivot 29 -> 2029")
        << u"5.3.29"_s << 5 << 3 << std::optional<int>(2029) << u"05.03.2029"_s;
    QTest::newRow("pivot 30 -> 1930")
        << u"5.3.30"_s << 5 << 3 << std::optional<int>(1930) << u"05.03.1930"_s;
    QTest::newRow("pivot 00 -> 2000")
        << u"1.1.00"_s << 1 << 1 << std::optional<int>(2000) << u"01.01.2000"_s;
    QTest::newRow("pivot 99 -> 1999")
        << u"1.1.99"_s << 1 << 1 << std::optional<int>(1999) << u"01.01.1999"_s;
    // Without a year, 29 February has to be accepted, as nothing says that the year is a common
    // one.
    QTest::newRow("29 February without year")
        << u"29.02."_s << 29 << 2 << std::optional<int>() << u"29.02."_s;
    QTest::newRow("29 February in a leap year")
        << u"29.02.2024"_s << 29 << 2 << std::optional<int>(2024) << u"29.02.2024"_s;
    QTest::newRow("29 February 2000 (century leap year)")
        << u"29.2.2000"_s << 29 << 2 << std::optional<int>(2000) << u"29.02.2000"_s;
    QTest::newRow("ISO, short month and day")
        << u"1985-3-5"_s << 5 << 3 << std::optional<int>(1985) << u"05.03.1985"_s;
    QTest::newRow("ISO, full") << u"2100-12-31"_s << 31 << 12 << std::optional<int>(2100)
                               << u"31.12.2100"_s;
    // Without a dot after the month, two digits are taken for it if a year remains: "1285" splits
    // into month 12 and year 85, hence 1985.
    QTest::newRow("two-digit month before a year")
        << u"1.1285"_s << 1 << 12 << std::optional<int>(1985) << u"01.12.1985"_s;
    // Here two digits for the month would leave "3", which is no year. The split falls back to
    // month 1 and year 23, hence 2023.
    QTest::newRow("one-digit month before a year")
        << u"1.123"_s << 1 << 1 << std::optional<int>(2023) << u"01.01.2023"_s;
    QTest::newRow("four-digit year without dot")
        << u"1.121985"_s << 1 << 12 << std::optional<int>(1985) << u"01.12.1985"_s;
    QTest::newRow("year 1900") << u"01.01.1900"_s << 1 << 1 << std::optional<int>(1900)
                               << u"01.01.1900"_s;
    // White space at the ends is dropped even when it is a tab or a line break, while a blank
    // between the parts is refused in the rejection table.
    QTest::newRow("tabs and newline around")
        << u"\t31.12.\n"_s << 31 << 12 << std::optional<int>() << u"31.12."_s;
}

void BirthdayTest::parses_valid_texts() {
    QFETCH(QString, text);
    QFETCH(int, day);
    QFETCH(int, month);
    QFETCH(std::optional<int>, year);
    QFETCH(QString, formatted);

    const Birthday parsed = lindora::parse_birthday(text);
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    QCOMPARE(parsed, (Birthday{day, month, year}));
    QCOMPARE(lindora::format_birthday(parsed.day, parsed.month, parsed.year), formatted);
    // The text form reads back as the same value.
    QCOMPARE(lindora::parse_birthday(formatted), parsed);
}

void BirthdayTest::rejects_invalid_texts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    const QString format = u"Bitte Geburtstag als TT.MM.JJJJ, TT.MM. oder JJJJ-MM-TT eingeben."_s;
    QTest::newRow("empty") << QString() << u"Geburtstag fehlt."_s;
    QTest::newRow("blanks only") << u"   \t "_s << u"Geburtstag fehlt."_s;
    QTest::newRow("29 February in a common year")
        << u"29.02.2023"_s << u"Dieses Datum existiert nicht."_s;
    QTest::newRow("29 February 1900 (century, no leap year)")
        << u"29.02.1900"_s << u"Dieses Datum existiert nicht."_s;
    // From here to the trailing dot row the shape of the text is wrong, so the general format
    // message is expected and not one about day, month or year.
    QTest::newRow("ISO with two-digit year") << u"85-03-05"_s << format;
    QTest::newRow("slashes") << u"5/3/1985"_s << format;
    QTest::newRow("one-digit year") << u"5.3.1"_s << format;
    QTest::newRow("five-digit year") << u"5.3.19855"_s << format;
    QTest::newRow("three-digit day") << u"005.3.1985"_s << format;
    QTest::newRow("letters") << u"fünfter März"_s << format;
    QTest::newRow("blank inside") << u"5. 3. 1985"_s << format;
    QTest::newRow("non-ASCII digits") << u"٥.٣.١٩٨٥"_s << format;
    QTest::newRow("ISO with trailing dot") << u"1985-03-05."_s << format;
    // Three digits pass the shape check but get no century added: 123 stays 123 and fails the
    // range of 1900 to 2100.
    QTest::newRow("three-digit year fails validation")
        << u"5.3.123"_s << u"Jahr muss zwischen 1900 und 2100 liegen."_s;
    QTest::newRow("year after 2100")
        << u"5.3.2101"_s << u"Jahr muss zwischen 1900 und 2100 liegen."_s;
    QTest::newRow("ISO year before 1900")
        << u"1899-12-31"_s << u"Jahr muss zwischen 1900 und 2100 liegen."_s;
    // Both parts are wrong here, which fixes the order of the checks: the date is tested before
    // the year range.
    QTest::newRow("impossible day beats bad year")
        << u"31.02.1850"_s << u"Dieses Datum existiert nicht."_s;
    QTest::newRow("31 April") << u"31.4."_s << u"Dieses Datum existiert nicht."_s;
    QTest::newRow("day zero") << u"00.03.1985"_s << u"Tag muss größer 0 sein."_s;
    QTest::newRow("month 13") << u"5.13.1985"_s << u"Monat muss zwischen 1 und 12 liegen."_s;
    QTest::newRow("month zero") << u"1985-00-05"_s << u"Monat muss zwischen 1 und 12 liegen."_s;
    // Day 0 and month 13 are both invalid, and the month is reported.
    QTest::newRow("month test comes first")
        << u"0.13."_s << u"Monat muss zwischen 1 und 12 liegen."_s;
    // Month 3 would leave "1", which is no year, so both digits go to the month and 31 is out of
    // range. Compare "1.123" among the valid texts.
    QTest::newRow("two-digit month without a year")
        << u"5.31"_s << u"Monat muss zwischen 1 und 12 liegen."_s;
}

void BirthdayTest::rejects_invalid_texts() {
    QFETCH(QString, text);
    QFETCH(QString, message);
    try {
        const Birthday parsed = lindora::parse_birthday(text);
        // Reached only when the parser accepted the text, so the failure shows what it was read
        // as. An exception of another type is not caught below and fails the test as well.
        QFAIL(qPrintable(u"accepted as %1.%2."_s.arg(parsed.day).arg(parsed.month)));
    } catch (const BirthdayParseError& error) {
        QCOMPARE(error.message(), message);
        // The same text must come through what() as UTF-8, which matters for messages with umlauts
        // such as "größer".
        QCOMPARE(QString::fromUtf8(error.what()), message);
    }
}

void BirthdayTest::formats_with_and_without_year_data() {
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("month");
    QTest::addColumn<std::optional<int>>("year");
    QTest::addColumn<QString>("expected");

    QTest::newRow("with year") << 5 << 3 << std::optional<int>(1985) << u"05.03.1985"_s;
    QTest::newRow("no year") << 5 << 3 << std::optional<int>() << u"05.03."_s;
    // An optional that holds 0 is formatted like an empty one, so both spellings of "no year" give
    // the short form.
    QTest::newRow("year 0 counts as none") << 5 << 3 << std::optional<int>(0) << u"05.03."_s;
    QTest::newRow("two digits already") << 31 << 12 << std::optional<int>(2024) << u"31.12.2024"_s;
}

void BirthdayTest::formats_with_and_without_year() {
    QFETCH(int, day);
    QFETCH(int, month);
    QFETCH(std::optional<int>, year);
    QFETCH(QString, expected);
    QCOMPARE(lindora::format_birthday(day, month, year), expected);
}

void BirthdayTest::schedules_and_is_due_data() {
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("month");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<bool>("due");

    // In a common year the 29 February birthday moves to the 28th. The following rows show that it
    // moves neither in a leap year nor on to 1 March.
    QTest::newRow("29.02. on 28 February of a common year")
        << 29 << 2 << QDate(2023, 2, 28) << true;
    QTest::newRow("29.02. on 29 February of a leap year") << 29 << 2 << QDate(2024, 2, 29) << true;
    QTest::newRow("29.02. not on 28 February of a leap year")
        << 29 << 2 << QDate(2024, 2, 28) << false;
    QTest::newRow("29.02. not on 1 March") << 29 << 2 << QDate(2023, 3, 1) << false;
    // 2100 is divisible by 4 but also by 100, so it is a common year and the birthday moves.
    QTest::newRow("29.02. on 28 February 2100 (no leap year)")
        << 29 << 2 << QDate(2100, 2, 28) << true;
    QTest::newRow("28.02. on 28 February of a leap year") << 28 << 2 << QDate(2024, 2, 28) << true;
    QTest::newRow("ordinary day") << 5 << 3 << QDate(2025, 3, 5) << true;
    QTest::newRow("a day later") << 5 << 3 << QDate(2025, 3, 6) << false;
    QTest::newRow("other month") << 5 << 3 << QDate(2025, 4, 5) << false;
    QTest::newRow("new year's eve") << 31 << 12 << QDate(2025, 12, 31) << true;
}

void BirthdayTest::schedules_and_is_due() {
    QFETCH(int, day);
    QFETCH(int, month);
    QFETCH(QDate, date);
    QFETCH(bool, due);
    QCOMPARE(lindora::is_due_on(day, month, date), due);
    // Ties the two functions together: the date scheduled for the year of the given day must equal
    // that day exactly when is_due_on says so, and it must stay in the birthday's month even for
    // 29 February.
    const QDate scheduled = lindora::scheduled_birthday_date(day, month, date.year());
    QCOMPARE(scheduled.year(), date.year());
    QCOMPARE(scheduled.month(), month);
    QCOMPARE(scheduled == date, due);
}

void BirthdayTest::invalid_day_or_month_is_an_invalid_date_error_data() {
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("month");

    // The year used by the test is 2024, a leap year, so 30 February fails for being impossible in
    // any year.
    QTest::newRow("day 0") << 0 << 5;
    QTest::newRow("30 February") << 30 << 2;
    QTest::newRow("31 June") << 31 << 6;
    QTest::newRow("month 0") << 1 << 0;
    QTest::newRow("month 13") << 1 << 13;
}

void BirthdayTest::invalid_day_or_month_is_an_invalid_date_error() {
    QFETCH(int, day);
    QFETCH(int, month);
    QVERIFY_THROWS_EXCEPTION(lindora::ValueError,
                             lindora::scheduled_birthday_date(day, month, 2024));
    // The date asked about is valid and matches none of the rows; the call must still throw and
    // not simply answer false.
    QVERIFY_THROWS_EXCEPTION(lindora::ValueError,
                             lindora::is_due_on(day, month, QDate(2024, 1, 1)));
}

void BirthdayTest::age_is_the_difference_of_years() {
    QCOMPARE(lindora::age_on(1985, QDate(2025, 3, 5)), std::optional<int>(40));
    // No comparison of day and month: the event date is the birthday itself.
    QCOMPARE(lindora::age_on(1985, QDate(2025, 1, 1)), std::optional<int>(40));
    // A birth year after the event date is no error here: 2025 - 2030 gives -5.
    QCOMPARE(lindora::age_on(2030, QDate(2025, 3, 5)), std::optional<int>(-5));
    QCOMPARE(lindora::age_on(std::nullopt, QDate(2025, 3, 5)), std::optional<int>());
}

// Random texts over the characters that matter plus a few others, and single edits of valid
// texts: parse_birthday must either return a valid date or fail with one of its own messages.
void BirthdayTest::random_and_mutated_texts_only_parse_or_fail_cleanly() {
    QRandomGenerator random(20240229); // fixed seed: a failure can be replayed
    // Digits fill 40 of the 56 places, so random texts often come close to a date. The _s literal
    // keeps its length, so the final NUL is part of the alphabet.
    const QString alphabet =
        u"0123456789012345678901234567890123456789..---  \t/W+eä٣\u00a0\u0000"_s;
    // The last seed is itself invalid, so edits also start from a text on the error path.
    const QStringList seeds = {u"5.3.85"_s, u"29.02.2024"_s, u"1985-3-5"_s, u"1.1285"_s,
                               u"31.12."_s, u"2100-12-31"_s, u"0.13."_s};
    auto random_char = [&] { return alphabet.at(random.bounded(alphabet.size())); };

    for (int round = 0; round < 20000; ++round) {
        QString text;
        // Even rounds build a text of 0 to 13 characters, odd rounds make one to three edits to a
        // seed.
        if (round % 2 == 0) {
            const int length = random.bounded(14);
            for (int i = 0; i < length; ++i) {
                text += random_char();
            }
        } else {
            text = seeds.at(random.bounded(seeds.size()));
            const int edits = 1 + random.bounded(3);
            for (int e = 0; e < edits; ++e) {
                // The position may equal the size, which allows inserting at the end and keeps the
                // bound at 1 for an empty text. Removing and replacing need a real character and
                // are skipped there.
                const int at = random.bounded(text.size() + 1);
                switch (random.bounded(3)) {
                case 0:
                    text.insert(at, random_char());
                    break;
                case 1:
                    if (at < text.size()) {
                        text.remove(at, 1);
                    }
                    break;
                default:
                    if (at < text.size()) {
                        text[at] = random_char();
                    }
                }
            }
        }
        try {
            const Birthday b = lindora::parse_birthday(text);
            // Without a year the check uses 2000, a leap year, so that "29.02." counts as valid.
            const int year_for_length = b.year.value_or(2000);
            const int lengths[] = {
                31, leap(year_for_length) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            // The month range has to be tested first, because && stops there before an
            // out-of-range month is used as an index into lengths.
            const bool valid = b.month >= 1 && b.month <= 12 && b.day >= 1 &&
                               b.day <= lengths[b.month - 1] &&
                               (!b.year || (*b.year >= 1900 && *b.year <= 2100));
            if (!valid) {
                QFAIL(qPrintable(u"invalid value from \"%1\""_s.arg(text)));
            }
            // Any accepted text must also survive formatting and reading back, not just the listed
            // ones.
            QCOMPARE(lindora::parse_birthday(lindora::format_birthday(b.day, b.month, b.year)), b);
        } catch (const BirthdayParseError& error) {
            if (!parse_messages().contains(error.message())) {
                QFAIL(
                    qPrintable(u"unexpected message for \"%1\": %2"_s.arg(text, error.message())));
            }
        }
    }
}

// Runs the class without creating an application object. The include after it brings in the
// meta-object code, needed because the Q_OBJECT class is defined in a source file.
QTEST_APPLESS_MAIN(BirthdayTest)
#include "test_birthday.moc"
