/*
 * Checks the text functions behind the mails: filling placeholders, splitting and joining names,
 * escaping HTML and building paragraphs. Qt Test pairs slots by name: it calls the slot ending in
 * _data first to build a table, then runs the matching slot once per row, which fetches its
 * columns by name and compares the result with the expected text. Apart from the helpers that
 * build members, the tests share no state, so rows can be added or moved freely. Dates are passed
 * in as arguments, so results do not depend on the day the tests run.
 */
#include "lindora/base/errors.h"
#include "lindora/service/templates.h"

#include <QTest>
#include <optional>

using namespace Qt::StringLiterals;
using lindora::Member;

namespace {

// Fields without a parameter keep the defaults of Member. The group comes before the email here,
// the reverse of make_member in the storage fixture, and as both are strings a swap would still
// compile.
Member member(const QString& name, int day, int month, std::optional<int> year,
              const QString& group = QString(), const QString& email = QString()) {
    Member m;
    m.name = name;
    m.email = email;
    m.birthday_day = day;
    m.birthday_month = month;
    m.birthday_year = year;
    m.group_name = group;
    return m;
}

// Born on 5 March 1985, so he turns 40 on 5 March 2025, the check date used in most rows. The
// empty string fills the group's place so that the address lands in the email.
Member max_mustermann() {
    return member(u"Max Mustermann"_s, 5, 3, 1985, QString(), u"max@example.org"_s);
}

} // namespace

// Test columns store their values as QVariant, which needs these types registered. The
// declarations must stand outside any namespace and ahead of the first addColumn or QFETCH that
// uses the types.
Q_DECLARE_METATYPE(Member)
Q_DECLARE_METATYPE(std::optional<QDate>)
Q_DECLARE_METATYPE(std::optional<int>)

class TestTemplates : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void joins_names_data();
    void joins_names();
    void fills_list_form_data();
    void fills_list_form();
    void fills_placeholders_data();
    void fills_placeholders();
    void rejects_unfillable_templates_data();
    void rejects_unfillable_templates();
    void splits_names_on_unicode_white_space_data();
    void splits_names_on_unicode_white_space();
    void writes_paragraph_html_data();
    void writes_paragraph_html();
    void escapes_html_data();
    void escapes_html();
    void leaves_out_age_lines_without_an_age_data();
    void leaves_out_age_lines_without_an_age();
    void hides_the_year_where_the_age_may_not_be_told_data();
    void hides_the_year_where_the_age_may_not_be_told();
};

// Values are streamed into a row in the order of the addColumn calls, and their types must match
// the columns exactly. That is why the absent event date is a typed empty optional and not a bare
// std::nullopt.
void TestTemplates::fills_placeholders_data() {
    QTest::addColumn<QString>("template_text");
    QTest::addColumn<Member>("who");
    QTest::addColumn<QDate>("check_date");
    QTest::addColumn<std::optional<QDate>>("event_date");
    QTest::addColumn<QString>("expected");

    const Member max = max_mustermann();
    const QDate on_birthday(2025, 3, 5);
    const std::optional<QDate> none;

    QTest::newRow("vorname") << u"Hallo {vorname}!"_s << max << on_birthday << none
                             << u"Hallo Max!"_s;
    QTest::newRow("nachname") << u"{nachname}"_s << max << on_birthday << none << u"Mustermann"_s;
    // {name} gives the stored name untouched, with its outer and doubled blanks, unlike {vorname}
    // and {nachname}, which give the split parts.
    QTest::newRow("name as stored") << u"{name}"_s << member(u"  Anna  Maria "_s, 5, 3, 1985)
                                    << on_birthday << none << u"  Anna  Maria "_s;
    QTest::newRow("email") << u"<{email}>"_s << max << on_birthday << none
                           << u"<max@example.org>"_s;
    QTest::newRow("gruppe empty") << u"[{gruppe}]"_s << max << on_birthday << none << u"[]"_s;
    QTest::newRow("gruppe") << u"{gruppe}"_s << member(u"Max"_s, 5, 3, 1985, u"Team A"_s)
                            << on_birthday << none << u"Team A"_s;
    // {datum} is the date of birth with its own year, not this year's birthday.
    QTest::newRow("datum with year")
        << u"{datum}"_s << max << on_birthday << none << u"05.03.1985"_s;
    QTest::newRow("alter") << u"{alter}"_s << max << on_birthday << none << u"40"_s;
    QTest::newRow("tage_vorher on the day")
        << u"{tage_vorher}"_s << max << on_birthday << none << u"0"_s;
    // Without a year the date ends in the dot after the month and the age is empty. The bars make
    // the empty value visible: "05.03." then "|", nothing, "|".
    QTest::newRow("no birth year")
        << u"{datum}|{alter}|"_s << member(u"Max Mustermann"_s, 5, 3, std::nullopt) << on_birthday
        << none << u"05.03.||"_s;
    QTest::newRow("one word name") << u"{vorname}|{nachname}|"_s << member(u"Cher"_s, 5, 3, 1946)
                                   << on_birthday << none << u"Cher||"_s;
    // The age counts from the event's year, not the check date's: 2025 - 1990 = 35, where 2024
    // would give 34. The days run across the year's end: 3 to 31 December plus 4 makes 7.
    QTest::newRow("advance reminder into the new year")
        << u"{tage_vorher} {alter} {datum}"_s << member(u"Eva Lind"_s, 4, 1, 1990)
        << QDate(2024, 12, 28) << std::optional<QDate>(QDate(2025, 1, 4)) << u"7 35 04.01.1990"_s;
    // With no event date, a birthday already past counts as 0 days ahead, not as a negative number
    // and not as the wait until next year. The age stays the one reached this year.
    QTest::newRow("birthday earlier this year")
        << u"{tage_vorher} {alter}"_s << max << QDate(2025, 6, 1) << none << u"0 40"_s;
    // The age is the one he is about to reach: on 1 March he is still 39, but the text says 40,
    // four days ahead.
    QTest::newRow("birthday later this year")
        << u"{tage_vorher} {alter}"_s << max << QDate(2025, 3, 1) << none << u"4 40"_s;
    // In a year without 29 February the birthday falls on 28 February: 25 + 3 = 28. Moving it to 1
    // March would give 4.
    QTest::newRow("29 February in a common year")
        << u"{tage_vorher}"_s << member(u"Leo"_s, 29, 2, 2000) << QDate(2025, 2, 25) << none
        << u"3"_s;
    QTest::newRow("doubled braces") << u"{{name}}"_s << max << on_birthday << none << u"{name}"_s;
    // Braces are read from the left: the first two give a literal "{", the third opens the
    // placeholder, the next one closes it and the last two give "}".
    QTest::newRow("doubled braces around a placeholder")
        << u"{{{vorname}}}"_s << max << on_birthday << none << u"{Max}"_s;
    QTest::newRow("lone doubled closing")
        << u"a }} b"_s << max << on_birthday << none << u"a } b"_s;
    QTest::newRow("repeated placeholder")
        << u"{vorname}, {vorname}!"_s << max << on_birthday << none << u"Max, Max!"_s;
    // Filling is a single pass over the template. A second pass would replace the {vorname} inside
    // the name, or fail on the unpaired braces that the values carry.
    QTest::newRow("values are not searched again")
        << u"{name} / {gruppe}"_s << member(u"A {vorname} }"_s, 5, 3, 1985, u"{{x}"_s)
        << on_birthday << none << u"A {vorname} } / {{x}"_s;
    QTest::newRow("no placeholders, umlauts")
        << u"Schöne Grüße"_s << max << on_birthday << none << u"Schöne Grüße"_s;
    QTest::newRow("empty template") << QString() << max << on_birthday << none << QString();
}

void TestTemplates::fills_placeholders() {
    QFETCH(QString, template_text);
    QFETCH(Member, who);
    QFETCH(QDate, check_date);
    QFETCH(std::optional<QDate>, event_date);
    QFETCH(QString, expected);
    QCOMPARE(lindora::_render_template(template_text, who, check_date, event_date), expected);
}

// Each row names a piece of text the error message must contain: the whole placeholder as typed
// when its name is unknown, or the quoted single brace when the braces do not pair up.
void TestTemplates::rejects_unfillable_templates_data() {
    QTest::addColumn<QString>("template_text");
    QTest::addColumn<QString>("message_part");

    QTest::newRow("unknown placeholder") << u"Hallo {vorname2}"_s << u"{vorname2}"_s;
    // The text between the braces must match a known name exactly; blanks are not trimmed and case
    // counts.
    QTest::newRow("placeholder with blanks") << u"Hallo { name }"_s << u"{ name }"_s;
    QTest::newRow("case matters") << u"{Name}"_s << u"{Name}"_s;
    QTest::newRow("empty placeholder") << u"Hallo {}"_s << u"{}"_s;
    QTest::newRow("numbered placeholder") << u"Hallo {0}"_s << u"{0}"_s;
    // Everything up to the closing brace is taken as the name, so format options are not
    // understood and the message repeats them in full.
    QTest::newRow("format specification") << u"{name:>10}"_s << u"{name:>10}"_s;
    QTest::newRow("conversion") << u"{name!r}"_s << u"{name!r}"_s;
    QTest::newRow("index") << u"{name[0]}"_s << u"{name[0]}"_s;
    QTest::newRow("unclosed brace") << u"50 % {Rabatt"_s << u"„{“"_s;
    QTest::newRow("brace at the end") << u"Hallo {"_s << u"„{“"_s;
    // A second opening brace before the first is closed is reported as an open brace, not as an
    // unknown placeholder called "na{me".
    QTest::newRow("brace opened twice") << u"{na{me}"_s << u"„{“"_s;
    QTest::newRow("lone closing brace") << u"Hallo } Welt"_s << u"„}“"_s;
    // The first "}" closes the placeholder, which leaves the second one alone; the two are not
    // read as an escaped pair here.
    QTest::newRow("closing brace at the end") << u"{name}}"_s << u"„}“"_s;
    // One bad placeholder rejects the whole template, so no half-filled text comes back.
    QTest::newRow("fault after a good placeholder") << u"{vorname} {x}"_s << u"{x}"_s;
}

void TestTemplates::rejects_unfillable_templates() {
    QFETCH(QString, template_text);
    QFETCH(QString, message_part);
    try {
        const QString text =
            lindora::_render_template(template_text, max_mustermann(), QDate(2025, 3, 5));
        // Reached only if nothing was thrown; the filled text in the message shows what was
        // wrongly accepted. An exception of another type is not caught below and fails the test as
        // well.
        QFAIL(qPrintable(u"filled to: "_s + text));
    } catch (const lindora::TemplateError& error) {
        QVERIFY2(error.message().contains(message_part), qPrintable(error.message()));
    }
}

// The first word is the first name; the remaining words are joined with one plain blank each,
// whatever white space stood between them. So "Anna Maria  von Berg" gives "Anna" and "Maria von
// Berg".
void TestTemplates::splits_names_on_unicode_white_space_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");

    QTest::newRow("two blanks inside")
        << u"Anna Maria  von Berg"_s << u"Anna"_s << u"Maria von Berg"_s;
    QTest::newRow("blanks at both ends") << u"  Max  Mustermann  "_s << u"Max"_s << u"Mustermann"_s;
    QTest::newRow("one word") << u"Max"_s << u"Max"_s << QString();
    QTest::newRow("empty") << QString() << QString() << QString();
    QTest::newRow("white space only") << u" \t\u00a0 "_s << QString() << QString();
    QTest::newRow("no-break space")
        << u"Anna\u00a0Maria\u00a0Berg"_s << u"Anna"_s << u"Maria Berg"_s;
    QTest::newRow("tab and line feed") << u"Anna\tMaria\nBerg"_s << u"Anna"_s << u"Maria Berg"_s;
    QTest::newRow("em space and ideographic space")
        << u"Anna\u2003Maria\u3000Berg"_s << u"Anna"_s << u"Maria Berg"_s;
    // U+200B is not white space in Unicode, so the name stays one word and the last name is empty.
    QTest::newRow("zero-width space is no white space")
        << u"Anna\u200bMaria"_s << u"Anna\u200bMaria"_s << QString();
}

void TestTemplates::splits_names_on_unicode_white_space() {
    QFETCH(QString, name);
    QFETCH(QString, first);
    QFETCH(QString, last);
    const auto [got_first, got_last] = lindora::_split_name(name);
    QCOMPARE(got_first, first);
    QCOMPARE(got_last, last);
}

// The rows fix an order of steps: cut at two adjacent line feeds, trim the pieces, drop blank
// ones, then turn the remaining line breaks into <br>.
void TestTemplates::writes_paragraph_html_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("paragraphs");

    QTest::newRow("two paragraphs") << u"Hallo Max,\n\nalles Gute!\nDein Team"_s
                                    << QStringList{u"Hallo Max,"_s, u"alles Gute!<br>Dein Team"_s};
    // The blank between the line feeds keeps them from being adjacent, so this stays one paragraph
    // of three lines, the middle one holding the blank.
    QTest::newRow("line of one blank") << u"a\n \nb"_s << QStringList{u"a<br> <br>b"_s};
    // The cut takes two line feeds; the third is left at the start of "b" and goes with the
    // trimming.
    QTest::newRow("three line feeds") << u"a\n\n\nb"_s << QStringList{u"a"_s, u"b"_s};
    QTest::newRow("four line feeds") << u"a\n\n\n\nb"_s << QStringList{u"a"_s, u"b"_s};
    QTest::newRow("escaped") << u"Tom & Jerry <3"_s << QStringList{u"Tom &amp; Jerry &lt;3"_s};
    QTest::newRow("quotes escaped")
        << u"\"Hi\" it's"_s << QStringList{u"&quot;Hi&quot; it&#x27;s"_s};
    // The text must be escaped before the <br> tags are put in, or those tags would be escaped
    // too.
    QTest::newRow("markup in a line")
        << u"<b>fett</b>\n<script>x</script>"_s
        << QStringList{u"&lt;b&gt;fett&lt;/b&gt;<br>&lt;script&gt;x&lt;/script&gt;"_s};
    QTest::newRow("pieces trimmed") << u"  a  \n\n  b  "_s << QStringList{u"a"_s, u"b"_s};
    QTest::newRow("blank pieces dropped") << u"a\n\n \t \n\nb"_s << QStringList{u"a"_s, u"b"_s};
    QTest::newRow("inner white space kept") << u"a   b\n  c"_s << QStringList{u"a   b<br>  c"_s};
    QTest::newRow("CR LF is one break") << u"a\r\nb"_s << QStringList{u"a<br>b"_s};
    // The carriage return stands between the two line feeds, so there is no cut, just two line
    // breaks.
    QTest::newRow("CR LF CR LF is no paragraph break")
        << u"a\r\n\r\nb"_s << QStringList{u"a<br><br>b"_s};
    QTest::newRow("carriage return") << u"a\rb"_s << QStringList{u"a<br>b"_s};
    // Only CR followed by LF counts as one break. In the other order they are two.
    QTest::newRow("LF CR") << u"a\n\rb"_s << QStringList{u"a<br><br>b"_s};
    QTest::newRow("vertical tab") << u"a\u000bb"_s << QStringList{u"a<br>b"_s};
    QTest::newRow("form feed") << u"a\u000cb"_s << QStringList{u"a<br>b"_s};
    QTest::newRow("file separator 1C") << u"a\u001cb"_s << QStringList{u"a<br>b"_s};
    QTest::newRow("group separator 1D") << u"a\u001db"_s << QStringList{u"a<br>b"_s};
    QTest::newRow("record separator 1E") << u"a\u001eb"_s << QStringList{u"a<br>b"_s};
    // The neighbouring codes 1C to 1E break the line, but 1F does not and passes through
    // unchanged.
    QTest::newRow("unit separator 1F is no break") << u"a\u001fb"_s << QStringList{u"a\u001fb"_s};
    QTest::newRow("next line 85") << u"a\u0085b"_s << QStringList{u"a<br>b"_s};
    QTest::newRow("line separator 2028") << u"a\u2028b"_s << QStringList{u"a<br>b"_s};
    QTest::newRow("paragraph separator 2029") << u"a\u2029b"_s << QStringList{u"a<br>b"_s};
    QTest::newRow("break at the end of a piece adds no line")
        << u"a\u001e\n\nb"_s << QStringList{u"a"_s, u"b"_s};
    QTest::newRow("empty") << QString() << QStringList{};
    // Both pieces, one blank and the tab with its line break, are empty after trimming, so no
    // paragraph is written at all.
    QTest::newRow("white space only") << u" \n\n\t \r\n "_s << QStringList{};
}

// The rows list just the inner HTML; the paragraph tag with its inline style is added here, so a
// change of style needs one edit. An empty list expects an empty result.
void TestTemplates::writes_paragraph_html() {
    QFETCH(QString, text);
    QFETCH(QStringList, paragraphs);
    QString expected;
    for (const QString& p : paragraphs)
        expected += u"<p style=\"margin:0 0 16px 0;\">"_s + p + u"</p>"_s;
    QCOMPARE(lindora::_paragraphs_to_html(text), expected);
}

void TestTemplates::escapes_html_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("all five") << u"<a href=\"x\">Tom & Jerry's</a>"_s
                              << u"&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#x27;s&lt;/a&gt;"_s;
    // An entity already in the text is escaped again, so the reader sees "&lt;" as typed. The
    // ampersand must be replaced before the other characters, or the "&" of fresh entities would
    // be escaped as well.
    QTest::newRow("ampersand first") << u"&lt;"_s << u"&amp;lt;"_s;
    QTest::newRow("umlauts unchanged") << u"Grüße für Jörg ß €"_s << u"Grüße für Jörg ß €"_s;
    QTest::newRow("empty") << QString() << QString();
}

void TestTemplates::escapes_html() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(lindora::html_escape(text), expected);
}

// Commas separate the names except before the last, which gets "und" with no comma ahead of it.
void TestTemplates::joins_names_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("joined");
    QTest::newRow("one") << QStringList{u"Anna Berger"_s} << u"Anna Berger"_s;
    QTest::newRow("two") << QStringList{u"Anna Berger"_s, u"Max Weiß"_s}
                         << u"Anna Berger und Max Weiß"_s;
    QTest::newRow("three") << QStringList{u"Anna Berger"_s, u"Max Weiß"_s, u"Eva Roth"_s}
                           << u"Anna Berger, Max Weiß und Eva Roth"_s;
}

void TestTemplates::joins_names() {
    QFETCH(QStringList, names);
    QFETCH(QString, joined);
    QCOMPARE(lindora::_join_names(names), joined);
}

// A null expected string marks a template that must be rejected; fills_list_form tests for that
// before comparing.
void TestTemplates::fills_list_form_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("names") << u"Heute haben {namen} Geburtstag"_s
                           << u"Heute haben Anna Berger und Max Weiß Geburtstag"_s;
    // One line per member, with no break after the last. Anna's year is known, so the year and
    // 2025 - 1985 = 40 appear; Max's line ends after the day and month.
    QTest::newRow("list, age only where known")
        << u"{liste}"_s << u"Anna Berger – 05.03.1985, 40 Jahre\nMax Weiß – 05.03."_s;
    QTest::newRow("doubled braces") << u"{{namen}}"_s << u"{namen}"_s;
    // {name} is valid for a single member's template but is an error in the list form, which
    // stands for several people.
    QTest::newRow("a single member's placeholder") << u"Hallo {name}"_s << QString();
    QTest::newRow("open brace") << u"{namen"_s << QString();
    QTest::newRow("single closing brace") << u"a } b"_s << QString();
}

void TestTemplates::fills_list_form() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    Member anna;
    anna.name = u"Anna Berger"_s;
    anna.birthday_day = 5;
    anna.birthday_month = 3;
    anna.birthday_year = 1985;
    // Copying Anna gives both the same birthday, so they belong in one list; clearing the year
    // below makes Max the member without an age.
    Member max = anna;
    max.name = u"Max Weiß"_s;
    max.birthday_year.reset();
    if (expected.isNull()) {
        QVERIFY_THROWS_EXCEPTION(lindora::TemplateError, lindora::_render_digest_template(
                                                             text, {anna, max}, QDate(2025, 3, 5)));
        // Leaves before the comparison, where the same call would throw again.
        return;
    }
    QCOMPARE(lindora::_render_digest_template(text, {anna, max}, QDate(2025, 3, 5)), expected);
}

// Supplies main() with a core application and no GUI. The slots defined after it run too, because
// the list of tests comes from the class declaration.
QTEST_GUILESS_MAIN(TestTemplates)
void TestTemplates::leaves_out_age_lines_without_an_age_data() {
    // When the year is missing, a line containing {alter} is removed along with one line break, so
    // no gap or bare label such as "Alter:" remains.
    QTest::addColumn<QString>("template_text");
    QTest::addColumn<std::optional<int>>("year");
    QTest::addColumn<QString>("expected");
    const std::optional<int> none;
    const std::optional<int> known(1985);
    const QString body = u"Hallo,\n\nGeburtstag: {datum}\nAlter: {alter}\n\nViele Grüße"_s;
    QTest::newRow("with a year the line stays")
        << body << known << u"Hallo,\n\nGeburtstag: 05.03.1985\nAlter: 40\n\nViele Grüße"_s;
    // Only the age line and its own break go; the empty line before the greeting stays.
    QTest::newRow("without a year the line goes")
        << body << none << u"Hallo,\n\nGeburtstag: 05.03.\n\nViele Grüße"_s;
    // The last line has no break after it, so the one before it goes and the text does not end in
    // an empty line.
    QTest::newRow("last line goes with its break")
        << u"Geburtstag: {datum}\nAlter: {alter}"_s << none << u"Geburtstag: 05.03."_s;
    QTest::newRow("first line") << u"Alter: {alter}\nName: {name}"_s << none << u"Name: Max"_s;
    // CR and LF are removed together; a stray CR would otherwise stay behind.
    QTest::newRow("CR LF lines") << u"a\r\nAlter: {alter}\r\nb"_s << none << u"a\r\nb"_s;
    // The name and date on the same line are lost too, although they could have been filled.
    QTest::newRow("the whole line, also its other text")
        << u"{name}, {alter} Jahre, {datum}\nEnde"_s << none << u"Ende"_s;
    // The first line holds an escaped brace pair, not the placeholder, so it survives as the
    // literal text {alter}.
    QTest::newRow("doubled braces are no placeholder")
        << u"{{alter}}\nAlter: {alter}"_s << none << u"{alter}"_s;
    // Removing the sole line would leave nothing, so the line is kept with an empty age, and the
    // blank before it remains.
    QTest::newRow("a subject of one line stays, with the age empty")
        << u"Max wird {alter}"_s << none << u"Max wird "_s;
    QTest::newRow("lines without the placeholder stay")
        << u"Name: {name}\n\nDatum: {datum}"_s << none << u"Name: Max\n\nDatum: 05.03."_s;
}

void TestTemplates::leaves_out_age_lines_without_an_age() {
    QFETCH(QString, template_text);
    QFETCH(std::optional<int>, year);
    QFETCH(QString, expected);
    QCOMPARE(
        lindora::_render_template(template_text, member(u"Max"_s, 5, 3, year), QDate(2025, 3, 5)),
        expected);
}

// Hiding must cover both ways to learn the age: the year in the date and the age line itself.
// Taking out the year does both, as the line then drops out for want of an age.
void TestTemplates::hides_the_year_where_the_age_may_not_be_told_data() {
    QTest::addColumn<bool>("share_age");
    QTest::addColumn<QString>("send_type");
    QTest::addColumn<QString>("expected");
    const QString shown = u"05.03.1985\nAlter: 40"_s;
    const QString hidden = u"05.03."_s;
    QTest::newRow("agreed, reminder") << true << u"internal"_s << shown;
    QTest::newRow("agreed, info mail") << true << u"member_notice"_s << shown;
    QTest::newRow("not agreed, reminder") << false << u"internal"_s << hidden;
    QTest::newRow("not agreed, reminder ahead") << false << u"internal_advance"_s << hidden;
    QTest::newRow("not agreed, info mail") << false << u"member_notice"_s << hidden;
    // The card goes to the member, who knows their age.
    QTest::newRow("not agreed, own card") << false << u"direct"_s << shown;
}

// The renderer is not told the send type, so the choice has to be made in _member_as_shown, whose
// result must be the member passed on to it.
void TestTemplates::hides_the_year_where_the_age_may_not_be_told() {
    QFETCH(bool, share_age);
    QFETCH(QString, send_type);
    QFETCH(QString, expected);
    Member max = max_mustermann();
    max.share_age = share_age;
    QCOMPARE(lindora::_render_template(u"{datum}\nAlter: {alter}"_s,
                                       lindora::_member_as_shown(max, send_type),
                                       QDate(2025, 3, 5)),
             expected);
}

#include "test_templates.moc"
