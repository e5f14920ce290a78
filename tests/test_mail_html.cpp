/*
 * Renders birthday and jubilee mails from hand-built settings and a sample member, then checks the
 * HTML. A test usually passes the string from _render_html to HtmlDom, lets layout_of split it
 * into header, content and footer cells, and compares texts, child order and styles of the nodes
 * found there. The raw string is searched as well where parsing would hide a difference, such as
 * which entity stands for a quote. The tests share no mutable state, so they can run in any order
 * or alone. _contrast_text is also called directly, with colour strings and no mail around them.
 */
#include "html_dom.h"
#include "lindora/base/errors.h"
#include "lindora/service/mail_html.h"

#include <QTest>
#include <optional>

using namespace Qt::StringLiterals;
using lindora::AppSettings;
using lindora::Member;

namespace {

// The birthday is fixed at 5 March, the day and month of CHECK_DATE, so a year of 1985 makes the
// member 40 on that date. Passing std::nullopt as the year gives a member whose age can't be
// worked out. An empty group stands for a member without one.
Member member(const QString& name, std::optional<int> year, const QString& group = QString()) {
    Member m;
    m.id = 7;
    m.name = name;
    m.email = u"max@example.org"_s;
    m.birthday_day = 5;
    m.birthday_month = 3;
    m.birthday_year = year;
    m.group_name = group;
    return m;
}

// The header tests vary the primary colour alone. The other two are set to valid values so that
// they can't influence the result.
AppSettings settings_with_primary(const QString& primary) {
    AppSettings settings;
    settings.card.primary_color = primary;
    settings.card.secondary_color = u"#d9912b"_s;
    settings.card.background_color = u"#f4efe8"_s;
    return settings;
}

// Passed as the check date of the mail. The expected ages depend on its year: 2025 - 1985 = 40.
// Changing it means changing those ages, and the birthday in member() if the mail is still to fall
// on the day.
const QDate CHECK_DATE(2025, 3, 5);

// The content cell's parts: the paragraph div, the fact table and the accent bar.
struct Layout {
    // Bare pointers into the tree of the HtmlDom they were taken from; Layout owns none of them.
    // Keep that HtmlDom in scope for as long as the Layout is used.
    xmlNodePtr header_cell = nullptr;
    xmlNodePtr content_cell = nullptr;
    xmlNodePtr footer_cell = nullptr;
};

// Returns the three cells, or a Layout with null pointers when the mail isn't built that way.
// Tests check one pointer with QVERIFY to turn a changed layout into a clear failure; as the cells
// are set together, one check covers all three.
Layout layout_of(const HtmlDom& dom) {
    Layout l;
    // The full path from the root keeps the fact table out: its cells lie one table deeper, inside
    // the content cell, and would otherwise be counted with the three rows of the layout table.
    const QList<xmlNodePtr> cells = dom.all("/html/body/table/tr/td/table/tr/td");
    if (cells.size() == 3) {
        l.header_cell = cells[0];
        l.content_cell = cells[1];
        l.footer_cell = cells[2];
    }
    return l;
}

// Label and value of every row of the fact table.
QList<QStringList> fact_rows(const HtmlDom& dom, xmlNodePtr content_cell) {
    QList<QStringList> rows;
    // The path is relative to the content cell and matches a table directly below it, so the
    // surrounding layout tables add no rows.
    for (xmlNodePtr tr : dom.all("table/tr", content_cell)) {
        QStringList cells;
        for (xmlNodePtr td : HtmlDom::element_children(tr))
            cells.append(HtmlDom::text(td));
        rows.append(cells);
    }
    return rows;
}

// Gives the text colour from a style attribute, or an empty string if there is none. The search
// text starts with a semicolon so that a background-color entry doesn't match; a color entry
// standing first in the attribute isn't found either. With "background:#287461;color:#ffffff;" the
// match is at 18, and the 7 characters from 25 on are "#ffffff". This relies on colours written as
// # and six digits.
QString style_colour(xmlNodePtr node) {
    const QString style = HtmlDom::attr(node, "style");
    const qsizetype at = style.lastIndexOf(u";color:"_s);
    return at < 0 ? QString() : style.mid(at + 7, 7);
}

} // namespace

// addColumn and QFETCH look up a column's type through Qt's metatype system. The macro specialises
// a Qt template, so it has to stand at global scope, outside the anonymous namespace above.
Q_DECLARE_METATYPE(Member)
Q_DECLARE_METATYPE(std::optional<QDate>)

class TestMailHtml : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs slots by name: a slot ending in _data fills the table, and the slot without
    // the suffix runs once for each row. Renaming one of a pair means renaming the other, or the
    // test runs without its rows and QFETCH fails.
    void chooses_layout_by_send_type_data();
    void chooses_layout_by_send_type();
    void writes_the_document_frame_data();
    void writes_the_document_frame();
    void escapes_markup_in_subject_and_facts_data();
    void escapes_markup_in_subject_and_facts();
    void reminder_fact_table_data();
    void reminder_fact_table();
    void info_mail_fact_table_has_no_age();
    void empty_body_leaves_empty_content_div();
    void contrast_text_data();
    void contrast_text();
    void header_uses_contrast_colour_data();
    void header_uses_contrast_colour();
    void places_colours_data();
    void places_colours();
    void colour_text_stays_inside_style_data();
    void colour_text_stays_inside_style();
    void unfillable_template_fails();
};

void TestMailHtml::chooses_layout_by_send_type_data() {
    QTest::addColumn<QString>("send_type");
    QTest::addColumn<QString>("caption");
    QTest::newRow("internal") << u"internal"_s << u"Interne Erinnerung"_s;
    QTest::newRow("internal_advance") << u"internal_advance"_s << u"Interne Erinnerung"_s;
    QTest::newRow("member_notice") << u"member_notice"_s << u"Geburtstagsinfo"_s;
    QTest::newRow("jubilee_notice") << u"jubilee_notice"_s << u"Jubiläumsinfo"_s;
    QTest::newRow("jubilee_advance") << u"jubilee_advance"_s << u"Interne Erinnerung"_s;
    // A send type the renderer doesn't know gets the internal reminder's layout, not an error or
    // an empty mail.
    QTest::newRow("unknown type") << u"something"_s << u"Interne Erinnerung"_s;
    // The empty caption is the sign for the test below to expect the greeting card, which has no
    // caption band.
    QTest::newRow("direct is the card") << u"direct"_s << QString();
}

void TestMailHtml::chooses_layout_by_send_type() {
    QFETCH(QString, send_type);
    QFETCH(QString, caption);
    const QString html =
        lindora::_render_html(settings_with_primary(u"#287461"_s), u"Betreff"_s, u"Text"_s,
                              send_type, member(u"Max Mustermann"_s, 1985), CHECK_DATE);
    HtmlDom dom(html);
    QVERIFY(dom.ok());
    if (caption.isEmpty()) {
        // The greeting card: badge and headline in the header row, no caption band.
        QCOMPARE(HtmlDom::text(dom.one("//h1")), u"Betreff"_s);
        // The test text is compared with the whole content of a text node in a div, so this finds
        // a caption band and not a longer sentence that mentions the words.
        QVERIFY(dom.all("//div[text()='Interne Erinnerung']").isEmpty());
        // The card sets its width as 640 in the attribute, whereas the reminder and the info mail
        // have 100% there and limit the width in the style.
        QCOMPARE(HtmlDom::attr(dom.one("/html/body/table/tr/td/table"), "width"), u"640"_s);
        return;
    }
    const Layout l = layout_of(dom);
    QVERIFY(l.header_cell);
    const QList<xmlNodePtr> header = HtmlDom::element_children(l.header_cell);
    // Has to come before the two indexed reads below: QCOMPARE leaves the function on a mismatch,
    // so header[0] and header[1] are read only when both elements are there.
    QCOMPARE(HtmlDom::child_names(l.header_cell), (QStringList{u"div"_s, u"h1"_s}));
    QCOMPARE(HtmlDom::text(header[0]), caption);
    QCOMPARE(HtmlDom::text(header[1]), u"Betreff"_s);
    // A jubilee's info mail tells of no birthday.
    if (send_type == u"jubilee_notice"_s) {
        QVERIFY(!html.contains(u"Geburtstagskind"_s));
        // The angle brackets limit the match to an element whose whole text is this word, which is
        // how the label of the fact table's birthday row would appear.
        QVERIFY(!html.contains(u">Geburtstag<"_s));
        QVERIFY(html.contains(u"Jubilar"_s));
    }
}

void TestMailHtml::writes_the_document_frame_data() {
    QTest::addColumn<QString>("send_type");
    QTest::addColumn<QString>("footer");
    QTest::addColumn<QString>("max_width");
    QTest::newRow("internal") << u"internal"_s
                              << u"Diese Nachricht wurde automatisch von Lindora erstellt."_s
                              << u"max-width:640px;"_s;
    QTest::newRow("member_notice")
        << u"member_notice"_s << u"Diese Information wurde automatisch mit Lindora versendet."_s
        << u"max-width:620px;"_s;
}

// Pins the frame shared by the reminder and the info mail, from doctype to footer. The two differ
// here in the footer sentence and in the maximum width, 640 against 620 pixels.
void TestMailHtml::writes_the_document_frame() {
    QFETCH(QString, send_type);
    QFETCH(QString, footer);
    QFETCH(QString, max_width);
    const QString html =
        lindora::_render_html(settings_with_primary(u"#287461"_s), u"Alles Gute, {vorname}!"_s,
                              u"Hallo"_s, send_type, member(u"Max Mustermann"_s, 1985), CHECK_DATE);
    QVERIFY(html.startsWith(u"<!doctype html>\n"_s));
    HtmlDom dom(html);
    QVERIFY(dom.ok());
    QVERIFY2(dom.errors().isEmpty(), qPrintable(dom.errors().join(u'\n')));
    QCOMPARE(dom.doctype(), u"html"_s);

    xmlNodePtr root = dom.one("/html");
    QCOMPARE(HtmlDom::attr(root, "lang"), u"de"_s);
    QCOMPARE(HtmlDom::child_names(root), (QStringList{u"head"_s, u"body"_s}));
    xmlNodePtr head = dom.one("/html/head");
    QCOMPARE(HtmlDom::child_names(head), (QStringList{u"meta"_s, u"meta"_s, u"title"_s}));
    const QList<xmlNodePtr> meta = HtmlDom::element_children(head);
    QCOMPARE(HtmlDom::attr(meta[0], "charset"), u"utf-8"_s);
    QCOMPARE(HtmlDom::attr(meta[1], "name"), u"viewport"_s);
    QCOMPARE(HtmlDom::attr(meta[1], "content"), u"width=device-width, initial-scale=1"_s);
    // The title is the subject after its placeholders are filled: {vorname} becomes "Max", the
    // first word of "Max Mustermann".
    QCOMPARE(HtmlDom::text(meta[2]), u"Alles Gute, Max!"_s);

    // Layout tables: attributes in their fixed order, outer cell centred, three rows inside.
    const QList<xmlNodePtr> tables = dom.all("//table");
    // The three are the full-width outer table, the centred one inside it that holds the mail, and
    // the fact table. All carry the same fixed attributes, so a new table in the layout has to
    // follow them and raise this count.
    QCOMPARE(tables.size(), 3);
    for (xmlNodePtr table : tables) {
        QCOMPARE(HtmlDom::attr_names(table), (QStringList{u"role"_s, u"width"_s, u"cellspacing"_s,
                                                          u"cellpadding"_s, u"style"_s}));
        QCOMPARE(HtmlDom::attr(table, "role"), u"presentation"_s);
        QCOMPARE(HtmlDom::attr(table, "width"), u"100%"_s);
        QCOMPARE(HtmlDom::attr(table, "cellspacing"), u"0"_s);
        QCOMPARE(HtmlDom::attr(table, "cellpadding"), u"0"_s);
    }
    QCOMPARE(HtmlDom::child_names(dom.one("/html/body")), QStringList{u"table"_s});
    QCOMPARE(dom.all("/html/body/table/tr").size(), 1);
    QCOMPARE(HtmlDom::attr(dom.one("/html/body/table/tr/td"), "align"), u"center"_s);
    QVERIFY(HtmlDom::attr(dom.one("/html/body/table/tr/td/table"), "style").startsWith(max_width));

    const Layout l = layout_of(dom);
    QVERIFY(l.content_cell);
    // Other tests reach these children by position: 0 for the body text, 2 for the accent bar. A
    // change of this order has to be carried over to them.
    QCOMPARE(HtmlDom::child_names(l.content_cell), (QStringList{u"div"_s, u"table"_s, u"div"_s}));
    QCOMPARE(HtmlDom::text(l.footer_cell), footer);
    QVERIFY(HtmlDom::element_children(l.footer_cell).isEmpty());
}

void TestMailHtml::escapes_markup_in_subject_and_facts_data() {
    QTest::addColumn<QString>("send_type");
    QTest::newRow("internal") << u"internal"_s;
    QTest::newRow("member_notice") << u"member_notice"_s;
}

// Puts markup characters into each source of text: the name, the group, the fixed part of the
// subject and the body. After parsing, the text must equal the input exactly. Missing escaping
// would create elements, and escaping twice would leave a visible "&amp;" in the text, so both
// cases fail.
void TestMailHtml::escapes_markup_in_subject_and_facts() {
    QFETCH(QString, send_type);
    const QString name = u"Tom & <b>Jerry</b> \"O'Hara\""_s;
    const QString group = u"<script>alert('x')</script>"_s;
    const QString html =
        lindora::_render_html(settings_with_primary(u"#287461"_s), u"Feier für {name} & Co <i>"_s,
                              u"Hallo {vorname},\n<img src=x onerror=alert(1)>"_s, send_type,
                              member(name, 1985, group), CHECK_DATE);
    HtmlDom dom(html);
    QVERIFY(dom.ok());
    QVERIFY2(dom.errors().isEmpty(), qPrintable(dom.errors().join(u'\n')));

    // Markup from names, subjects and bodies stays text: no element comes from it.
    QVERIFY(dom.all("//b | //i | //script | //img").isEmpty());
    const QString subject = u"Feier für "_s + name + u" & Co <i>"_s;
    QCOMPARE(HtmlDom::text(dom.one("/html/head/title")), subject);
    QCOMPARE(HtmlDom::text(dom.one("//h1")), subject);
    // Looks at the raw string because a parser decodes &#39; and &#x27; to the same apostrophe;
    // the chosen entity can only be seen here. Both the filled-in name and the template's own "&
    // Co <i>" must be escaped.
    QVERIFY(html.contains(u"<title>Feier für Tom &amp; &lt;b&gt;Jerry&lt;/b&gt; "
                          u"&quot;O&#x27;Hara&quot; &amp; Co &lt;i&gt;</title>"_s));

    const Layout l = layout_of(dom);
    const QList<QStringList> rows = fact_rows(dom, l.content_cell);
    // value(1) gives an empty string if a row has no second cell, so the comparison fails with a
    // message instead of an index assertion.
    QCOMPARE(rows[0].value(1), name);
    QCOMPARE(rows[1].value(1), group);
    QVERIFY(html.contains(u">Tom &amp; &lt;b&gt;Jerry&lt;/b&gt; &quot;O&#x27;Hara&quot;</td>"_s));

    const QList<xmlNodePtr> paragraphs = dom.all("p", HtmlDom::element_children(l.content_cell)[0]);
    // A single newline in the body doesn't start a new paragraph. It also adds no character to the
    // collected text, which is why "Tom," and "<img" stand side by side in the next comparison.
    QCOMPARE(paragraphs.size(), 1);
    QCOMPARE(HtmlDom::text(paragraphs[0]), u"Hallo Tom,<img src=x onerror=alert(1)>"_s);
}

void TestMailHtml::reminder_fact_table_data() {
    QTest::addColumn<QString>("send_type");
    QTest::addColumn<Member>("who");
    QTest::addColumn<QDate>("check_date");
    QTest::addColumn<std::optional<QDate>>("event_date");
    QTest::addColumn<QList<QStringList>>("rows");

    QTest::newRow("on the day, no group") << u"internal"_s << member(u"Max Mustermann"_s, 1985)
                                          << CHECK_DATE << std::optional<QDate>(CHECK_DATE)
                                          << QList<QStringList>{{u"Name"_s, u"Max Mustermann"_s},
                                                                {u"Gruppe"_s, u"-"_s},
                                                                {u"Geburtstag"_s, u"05.03.1985"_s},
                                                                {u"Alter"_s, u"40"_s}};
    // Without a birth year the date ends after the month, "05.03.", and the age row stays with a
    // note instead of being dropped. No event date is passed in this row, so the reminder must
    // also render without one.
    QTest::newRow("no birth year, with group")
        << u"internal"_s << member(u"Max Mustermann"_s, std::nullopt, u"Team A"_s) << CHECK_DATE
        << std::optional<QDate>()
        << QList<QStringList>{{u"Name"_s, u"Max Mustermann"_s},
                              {u"Gruppe"_s, u"Team A"_s},
                              {u"Geburtstag"_s, u"05.03."_s},
                              {u"Alter"_s, u"Nicht hinterlegt"_s}};
    // The reminder goes out on 28 December 2024 for a birthday on 4 January 2025. The age must be
    // taken from the event date, 2025 - 1990 = 35; reckoned from the year of the check date it
    // would be 34.
    Member january = member(u"Eva Lind"_s, 1990);
    january.birthday_day = 4;
    january.birthday_month = 1;
    QTest::newRow("advance reminder, age on the coming birthday")
        << u"internal_advance"_s << january << QDate(2024, 12, 28)
        << std::optional<QDate>(QDate(2025, 1, 4))
        << QList<QStringList>{{u"Name"_s, u"Eva Lind"_s},
                              {u"Gruppe"_s, u"-"_s},
                              {u"Geburtstag"_s, u"04.01.1990"_s},
                              {u"Alter"_s, u"35"_s}};
}

void TestMailHtml::reminder_fact_table() {
    QFETCH(QString, send_type);
    QFETCH(Member, who);
    QFETCH(QDate, check_date);
    QFETCH(std::optional<QDate>, event_date);
    QFETCH(QList<QStringList>, rows);
    const QString html =
        lindora::_render_html(settings_with_primary(u"#287461"_s), u"Erinnerung"_s, u"[{gruppe}]"_s,
                              send_type, who, check_date, event_date);
    HtmlDom dom(html);
    const Layout l = layout_of(dom);
    QVERIFY(l.content_cell);
    // The placeholder {gruppe} gives the group as stored, so a member without one yields "[]". The
    // dash for a missing group belongs to the fact table alone.
    QCOMPARE(HtmlDom::text(HtmlDom::element_children(l.content_cell)[0]),
             u"["_s + who.group_name + u"]"_s);
    QCOMPARE(fact_rows(dom, l.content_cell), rows);
    QCOMPARE(HtmlDom::text(HtmlDom::element_children(l.header_cell)[0]), u"Interne Erinnerung"_s);
}

// The info mail's table names the birthday child in its first row and has no age row. A template
// may still use {alter}, which is filled with 40 here, so the age is left out of the table and not
// withheld from the text.
void TestMailHtml::info_mail_fact_table_has_no_age() {
    const QString html = lindora::_render_html(
        settings_with_primary(u"#287461"_s), u"Info"_s, u"{name} wird {alter}, Gruppe [{gruppe}]"_s,
        u"member_notice"_s, member(u"Max Mustermann"_s, 1985), CHECK_DATE, CHECK_DATE);
    HtmlDom dom(html);
    const Layout l = layout_of(dom);
    QVERIFY(l.content_cell);
    QCOMPARE(fact_rows(dom, l.content_cell),
             (QList<QStringList>{{u"Geburtstagskind"_s, u"Max Mustermann"_s},
                                 {u"Gruppe"_s, u"-"_s},
                                 {u"Geburtstag"_s, u"05.03.1985"_s}}));
    QCOMPARE(HtmlDom::text(HtmlDom::element_children(l.content_cell)[0]),
             u"Max Mustermann wird 40, Gruppe []"_s);
}

// A body of nothing but spaces and newlines must produce no paragraph at all. The div itself has
// to remain, since the fact table is expected as its next sibling.
void TestMailHtml::empty_body_leaves_empty_content_div() {
    for (const QString& type : {u"internal"_s, u"member_notice"_s}) {
        const QString html =
            lindora::_render_html(settings_with_primary(u"#287461"_s), u"Betreff"_s, u" \n\n "_s,
                                  type, member(u"Max Mustermann"_s, 1985), CHECK_DATE);
        HtmlDom dom(html);
        const Layout l = layout_of(dom);
        QVERIFY(l.content_cell);
        xmlNodePtr div = HtmlDom::element_children(l.content_cell).value(0);
        QCOMPARE(HtmlDom::name(div), u"div"_s);
        // Compares with null instead of checking the text, because a leftover space or an empty
        // paragraph would also be a child node.
        QVERIFY(div->children == nullptr);
        QCOMPARE(HtmlDom::name(HtmlDom::next_element(div)), u"table"_s);
    }
}

void TestMailHtml::contrast_text_data() {
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("expected");
    QTest::newRow("default primary") << u"#287461"_s << u"#ffffff"_s;
    QTest::newRow("light cream") << u"#f4efe8"_s << u"#111111"_s;
    // This row and the next fix the threshold from both sides: a grey of 158 per channel still
    // gets white text, 159 gets dark text. A change in rounding or in the comparison shows up here
    // first.
    QTest::newRow("grey 9e just below") << u"#9e9e9e"_s << u"#ffffff"_s;
    QTest::newRow("grey 9f just above") << u"#9f9f9f"_s << u"#111111"_s;
    // Green and red each have one full channel, so a plain average would rate them alike at 85.
    // The differing results require the channels to be weighted, with green counting for more than
    // red.
    QTest::newRow("pure green") << u"#00ff00"_s << u"#111111"_s;
    QTest::newRow("pure red") << u"#ff0000"_s << u"#ffffff"_s;
    QTest::newRow("white, capitals") << u"#FFFFFF"_s << u"#111111"_s;
    // This row and the two after it show what is tolerated: the leading # may be missing or
    // repeated, and what follows the first six digits is ignored.
    QTest::newRow("without #") << u"ffffff"_s << u"#111111"_s;
    QTest::newRow("several #") << u"##ffffff"_s << u"#111111"_s;
    QTest::newRow("extra digits ignored") << u"#ffffff00"_s << u"#111111"_s;
    // From here on the input can't be read as six hexadecimal digits, and the answer is white
    // text. The short form isn't expanded: "#fff" gets white, where "#ffffff" gets dark text.
    QTest::newRow("short form") << u"#fff"_s << u"#ffffff"_s;
    QTest::newRow("not hexadecimal") << u"#ffzzff"_s << u"#ffffff"_s;
    // Number parsers such as QString::toInt accept a sign, so "+f" would pass as 15. The pair must
    // count as invalid, which needs a check of the characters themselves.
    QTest::newRow("sign in a pair") << u"#+fffff"_s << u"#ffffff"_s;
    QTest::newRow("empty") << QString() << u"#ffffff"_s;
}

void TestMailHtml::contrast_text() {
    QFETCH(QString, colour);
    QFETCH(QString, expected);
    QCOMPARE(lindora::_contrast_text(colour), expected);
}

void TestMailHtml::header_uses_contrast_colour_data() {
    QTest::addColumn<QString>("send_type");
    QTest::addColumn<QString>("primary");
    QTest::addColumn<QString>("header");
    QTest::newRow("internal, light") << u"internal"_s << u"#f4efe8"_s << u"#111111"_s;
    QTest::newRow("internal, default") << u"internal"_s << u"#287461"_s << u"#ffffff"_s;
    QTest::newRow("notice, light") << u"member_notice"_s << u"#f4efe8"_s << u"#111111"_s;
    QTest::newRow("notice, default") << u"member_notice"_s << u"#287461"_s << u"#ffffff"_s;
}

void TestMailHtml::header_uses_contrast_colour() {
    QFETCH(QString, send_type);
    QFETCH(QString, primary);
    QFETCH(QString, header);
    const QString html =
        lindora::_render_html(settings_with_primary(primary), u"Betreff"_s, u"Text"_s, send_type,
                              member(u"Max Mustermann"_s, 1985), CHECK_DATE);
    HtmlDom dom(html);
    const Layout l = layout_of(dom);
    QVERIFY(l.header_cell);
    QVERIFY(HtmlDom::attr(l.header_cell, "style").startsWith(u"background:"_s + primary + u";"_s));
    QCOMPARE(style_colour(l.header_cell), header);
    // Caption and headline must each carry the colour in their own style. If one merely inherited
    // it from the cell, style_colour would return an empty string and the comparison would fail.
    for (xmlNodePtr child : HtmlDom::element_children(l.header_cell))
        QCOMPARE(style_colour(child), header);
}

void TestMailHtml::places_colours_data() {
    QTest::addColumn<QString>("send_type");
    QTest::newRow("internal") << u"internal"_s;
    QTest::newRow("member_notice") << u"member_notice"_s;
}

// Uses three different colours that occur nowhere else in the mail, so a swapped pair or an
// additional use can be told apart.
void TestMailHtml::places_colours() {
    QFETCH(QString, send_type);
    AppSettings settings;
    settings.card.primary_color = u"#112233"_s;
    settings.card.secondary_color = u"#445566"_s;
    settings.card.background_color = u"#778899"_s;
    const QString html = lindora::_render_html(settings, u"Betreff"_s, u"Text"_s, send_type,
                                               member(u"Max Mustermann"_s, 1985), CHECK_DATE);
    HtmlDom dom(html);
    QVERIFY(HtmlDom::attr(dom.one("/html/body"), "style").contains(u"background:#778899;"_s));
    QVERIFY(
        HtmlDom::attr(dom.one("/html/body/table"), "style").startsWith(u"background:#778899;"_s));
    const Layout l = layout_of(dom);
    // value(2) gives a null pointer if the content cell has fewer than three children, which the
    // check on the next line catches before the node is used.
    xmlNodePtr accent = HtmlDom::element_children(l.content_cell).value(2);
    QVERIFY(accent && accent->children == nullptr);
    QVERIFY(HtmlDom::attr(accent, "style").contains(u"height:4px;"_s));
    QVERIFY(HtmlDom::attr(accent, "style").contains(u"background:#445566;"_s));
    // The primary colour only colours the header band.
    QCOMPARE(html.count(u"#112233"_s), 1);
}

void TestMailHtml::colour_text_stays_inside_style_data() {
    QTest::addColumn<QString>("send_type");
    QTest::newRow("internal") << u"internal"_s;
    QTest::newRow("member_notice") << u"member_notice"_s;
    // The greeting card is included because it has its own layout and so places the colours
    // separately.
    QTest::newRow("direct") << u"direct"_s;
}

void TestMailHtml::colour_text_stays_inside_style() {
    // Settings are normalised before they get here; a record filled by hand must still not
    // be able to add attributes or elements.
    QFETCH(QString, send_type);
    AppSettings settings;
    settings.card.primary_color = u"#fff\" onmouseover=\"alert(1)"_s;
    settings.card.secondary_color = u"red;\"><script>x</script>"_s;
    settings.card.background_color = u"#000' onload='y"_s;
    const QString html = lindora::_render_html(settings, u"Betreff"_s, u"Text"_s, send_type,
                                               member(u"Max"_s, 1985), CHECK_DATE);
    HtmlDom dom(html);
    QVERIFY2(dom.errors().isEmpty(), qPrintable(dom.errors().join(u'\n')));
    QVERIFY(dom.all("//script | //*[@onmouseover] | //*[@onload]").isEmpty());
    // The odd colour text must come back unchanged from the parsed attribute: it is kept as part
    // of the style, not removed or cut at the quote.
    QVERIFY(HtmlDom::attr(dom.one("/html/body"), "style").contains(u"#000' onload='y"_s));
}

// A template that can't be filled must raise TemplateError, so that no mail with raw braces is
// produced. The first case has an unknown placeholder in the subject, the second an unclosed brace
// in the body. The other part is valid each time, so each failure comes from the part under test.
void TestMailHtml::unfillable_template_fails() {
    for (const QString& type : {u"internal"_s, u"member_notice"_s, u"internal_advance"_s}) {
        QVERIFY_THROWS_EXCEPTION(lindora::TemplateError,
                                 lindora::_render_html(settings_with_primary(u"#287461"_s),
                                                       u"Hallo {vorname2}"_s, u"Text"_s, type,
                                                       member(u"Max"_s, 1985), CHECK_DATE));
        QVERIFY_THROWS_EXCEPTION(lindora::TemplateError,
                                 lindora::_render_html(settings_with_primary(u"#287461"_s),
                                                       u"Betreff"_s, u"50 % {Rabatt"_s, type,
                                                       member(u"Max"_s, 1985), CHECK_DATE));
    }
}

// Starts the tests with a QCoreApplication, so no display is needed. The moc file has to be
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestMailHtml)
#include "test_mail_html.moc"
