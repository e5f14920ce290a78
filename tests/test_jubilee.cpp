/*
 * Checks how entry dates and lists of years are read and written, and how they decide whether a
 * day or a year brings a jubilee or a round birthday. Most tests are pairs: a slot ending in _data
 * fills a table, and the slot of the same name runs once per row. Texts go through the parsers
 * first, and the results are handed to the checking and counting functions. Dates to be judged,
 * "today" included, are passed in as fixed values, so no result depends on the clock.
 */
#include "lindora/base/errors.h"
#include "lindora/base/jubilee.h"

#include <QTest>
#include <optional>

using namespace Qt::StringLiterals;
using namespace lindora;

// Lets QTest carry the optional as a column type. It has to stand at global scope, ahead of the
// first addColumn() that uses it.
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// Parsed once, on first use. As a local static it is built inside a running test, so a parser that
// throws shows up there and not before main().
const YearList& jubilee_defaults() {
    static const YearList list = parse_year_list(u"10, 25, 40, 50, 60, 70, 75, 80"_s);
    return list;
}

// "100+" leaves the list open at the top: 101 and 107 count as round, while 99 does not.
const YearList& round_defaults() {
    static const YearList list = parse_year_list(u"50, 60, 70, 75, 80, 85, 90, 95, 100+"_s);
    return list;
}

} // namespace

class JubileeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reads_entry_dates_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("stored");
        QTest::newRow("german") << u"01.04.1998"_s << u"01.04.1998"_s << u"1998-04-01"_s;
        QTest::newRow("short") << u"1.4.1998"_s << u"01.04.1998"_s << u"1998-04-01"_s;
        QTest::newRow("iso") << u"1998-04-01"_s << u"01.04.1998"_s << u"1998-04-01"_s;
        QTest::newRow("sheet time") << u"01.04.1998 00:00"_s << u"01.04.1998"_s << u"1998-04-01"_s;
        // With the year alone, both the shown and the stored form stay a bare year. No day or
        // month is made up.
        QTest::newRow("year only") << u" 1998 "_s << u"1998"_s << u"1998"_s;
        QTest::newRow("29 February") << u"29.02.2000"_s << u"29.02.2000"_s << u"2000-02-29"_s;
        // Blanks mean that there is no entry date, which is not an error. Both texts are then
        // empty, and reading the empty one back gives no date again.
        QTest::newRow("none") << u"  "_s << QString() << QString();
    }
    void reads_entry_dates() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(QString, stored);
        const std::optional<MemberSince> since = parse_member_since(text);
        QCOMPARE(format_member_since(since), shown);
        QCOMPARE(member_since_storage_text(since), stored);
        // Reading the stored text back must give the same value, so a bare year does not turn into
        // a full date in storage.
        QCOMPARE(member_since_from_storage(stored), since);
    }

    void refuses_what_is_no_entry_date_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("no date") << u"30.02.1998"_s;
        QTest::newRow("words") << u"seit langem"_s;
        // A two-digit year is refused, not completed to a guessed century.
        QTest::newRow("two digits alone") << u"98"_s;
        QTest::newRow("too early") << u"1492"_s;
        QTest::newRow("month only") << u"04/1998"_s;
    }
    void refuses_what_is_no_entry_date() {
        QFETCH(QString, text);
        try {
            parse_member_since(text);
            QFAIL("accepted");
        } catch (const ValueError& error) {
            QVERIFY2(error.message().contains(u"„"_s + text + u"“"_s), qPrintable(error.message()));
        }
        // For the same texts the storage reader returns nothing where the parser for user input
        // throws.
        QCOMPARE(member_since_from_storage(text), std::nullopt);
    }

    void refuses_entry_before_birth_or_in_the_future_data() {
        QTest::addColumn<QString>("since");
        QTest::addColumn<std::optional<int>>("birth_year");
        QTest::addColumn<QString>("refusal"); // empty: accepted
        const std::optional<int> none;
        QTest::newRow("before birth") << u"01.03.1985"_s << std::optional<int>(1985)
                                      << u"Das Eintrittsdatum „01.03.1985“ liegt vor dem "
                                         u"Geburtstag (05.03.1985)."_s;
        QTest::newRow("on the birthday")
            << u"05.03.1985"_s << std::optional<int>(1985) << QString();
        QTest::newRow("year before birth") << u"1984"_s << std::optional<int>(1985)
                                           << u"Das Eintrittsdatum „1984“ liegt vor dem "
                                              u"Geburtstag (05.03.1985)."_s;
        // Without a birth year there is nothing to compare with, so even 1900 passes.
        QTest::newRow("birth year unknown") << u"1900"_s << none << QString();
        QTest::newRow("tomorrow") << u"16.06.2026"_s << none
                                  << u"Das Eintrittsdatum „16.06.2026“ liegt in der Zukunft."_s;
        QTest::newRow("today") << u"15.06.2026"_s << none << QString();
        QTest::newRow("next year")
            << u"2027"_s << none << u"Das Eintrittsdatum „2027“ liegt in der Zukunft."_s;
        // A bare year is compared by year: 2026 passes with today in mid-June, 2027 does not, and
        // 1984 counts as before a birth in 1985.
        QTest::newRow("this year") << u"2026"_s << none << QString();
    }
    void refuses_entry_before_birth_or_in_the_future() {
        QFETCH(QString, since);
        QFETCH(std::optional<int>, birth_year);
        QFETCH(QString, refusal);
        QString message;
        try {
            // The birthday is always 5 March, and the rows vary its year alone. An accepted date
            // leaves message empty, which matches the empty refusal column.
            check_member_since(*parse_member_since(since), 5, 3, birth_year, QDate(2026, 6, 15));
        } catch (const ValueError& error) {
            message = error.message();
        }
        QCOMPARE(message, refusal);
    }

    void year_lists_read_and_write_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");
        QTest::newRow("defaults") << u"10, 25, 40, 50, 60, 70, 75, 80"_s
                                  << u"10, 25, 40, 50, 60, 70, 75, 80"_s;
        // The list comes out sorted, without the second 25 and without the empty entry between the
        // commas.
        QTest::newRow("unsorted, twice, blanks") << u" 25,10 ,,25"_s << u"10, 25"_s;
        // 120 is already covered by "100+" and is dropped.
        QTest::newRow("onward") << u"50, 60, 100+, 120"_s << u"50, 60, 100+"_s;
        QTest::newRow("empty") << QString() << QString();
    }
    void year_lists_read_and_write() {
        QFETCH(QString, text);
        QFETCH(QString, stored);
        QCOMPARE(format_year_list(parse_year_list(text)), stored);
        // One bad entry refuses the whole list, and 0 is not a valid number of years.
        QVERIFY_THROWS_EXCEPTION(ValueError, parse_year_list(u"10, zehn"_s));
        QVERIFY_THROWS_EXCEPTION(ValueError, parse_year_list(u"0"_s));
    }

    // Full date, year only, 29 February, the year end and every default year.
    void jubilee_falls_on_the_anniversary_data() {
        QTest::addColumn<QString>("since");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<std::optional<int>>("years");
        const std::optional<int> none;
        for (const int n : {10, 25, 40, 50, 60, 70, 75, 80})
            QTest::addRow("%d years", n)
                << u"01.04.1950"_s << QDate(1950 + n, 4, 1) << std::optional<int>(n);
        QTest::newRow("not a jubilee year") << u"01.04.1950"_s << QDate(1961, 4, 1) << none;
        QTest::newRow("the day before") << u"01.04.1950"_s << QDate(2000, 3, 31) << none;
        // 2025 has no 29 February, so the 25 years are complete on the 28th. The next row makes
        // sure that they do not count again on 1 March.
        QTest::newRow("29 Feb in a common year")
            << u"29.02.2000"_s << QDate(2025, 2, 28) << std::optional<int>(25);
        QTest::newRow("29 Feb not on 1 March") << u"29.02.2000"_s << QDate(2025, 3, 1) << none;
        QTest::newRow("29 Feb in a leap year")
            << u"29.02.1996"_s << QDate(2036, 2, 29) << std::optional<int>(40);
        QTest::newRow("28 Feb in a leap year") << u"29.02.1996"_s << QDate(2036, 2, 28) << none;
        QTest::newRow("year end") << u"31.12.2016"_s << QDate(2026, 12, 31)
                                  << std::optional<int>(10);
        // 2016 to 2026 would be 10 years, but without a day no date can be the anniversary. Such
        // entries are counted by jubilee_in_year().
        QTest::newRow("year only has no day") << u"2016"_s << QDate(2026, 1, 15) << none;
        QTest::newRow("entry day itself") << u"01.04.2026"_s << QDate(2026, 4, 1) << none;
    }
    void jubilee_falls_on_the_anniversary() {
        QFETCH(QString, since);
        QFETCH(QDate, date);
        QFETCH(std::optional<int>, years);
        QCOMPARE(jubilee_on(*parse_member_since(since), date, jubilee_defaults()), years);
    }

    void year_only_and_round_birthdays_count_by_the_year() {
        // Month and day 0 stand for an entry known by its year alone. 2026 - 1976 gives 50, which
        // is listed; 2027 gives 51 and 1976 gives 0, which are not.
        const MemberSince since{1976, 0, 0};
        QCOMPARE(jubilee_in_year(since, 2026, jubilee_defaults()), std::optional<int>(50));
        QCOMPARE(jubilee_in_year(since, 2027, jubilee_defaults()), std::nullopt);
        QCOMPARE(jubilee_in_year(since, 1976, jubilee_defaults()), std::nullopt);
        for (const int age : {50, 60, 70, 75, 80, 85, 90, 95, 100, 101, 107})
            QCOMPARE(round_birthday_in_year(1900, 1900 + age, round_defaults()),
                     std::optional<int>(age));
        // 18, 49 and 65 are not listed, and 99 lies just below the open end at 100.
        for (const int age : {18, 49, 65, 99})
            QCOMPARE(round_birthday_in_year(1900, 1900 + age, round_defaults()), std::nullopt);
        QCOMPARE(round_birthday_in_year(std::nullopt, 2026, round_defaults()), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(JubileeTest)
#include "test_jubilee.moc"
