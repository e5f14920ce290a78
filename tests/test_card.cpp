/*
 * Checks the HTML greeting card and the picture that travels with it, in its two forms: the mail
 * form, which refers to the picture by content id, and the preview, which refers to it by file
 * URL. Most tests start from card_settings, change a few fields, render through render_mail or
 * render_preview and read the result back as a tree through HtmlDom instead of comparing text.
 * Picture tests write their files into one temporary folder and compare what the card shows with
 * what _inline_images attaches. Both sides have to agree: a picture that the card leaves out must
 * not be attached either.
 */
#include "html_dom.h"
#include "lindora/base/errors.h"
#include "lindora/service/card.h"
#include "lindora/service/mail_html.h"
#include "lindora/service/templates.h"
#include "photo_fixture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using lindora::AppSettings;
using lindora::Member;

namespace {

// Falls on the sample member's birthday, so the expected age is 2025 - 1985 = 40 and no days
// remain.
const QDate CHECK_DATE(2025, 3, 5);

// Passing std::nullopt gives a member without a birth year, for whom no age can be worked out.
Member max_mustermann(std::optional<int> year = 1985) {
    Member m;
    m.name = u"Max Mustermann"_s;
    m.email = u"max@example.org"_s;
    m.birthday_day = 5;
    m.birthday_month = 3;
    m.birthday_year = year;
    m.group_name = u"Demo-Team"_s;
    return m;
}

// Sets just the card texts and the picture position. Colours keep their defaults, which some tests
// check, and a test that wants a picture has to switch it on and give a path.
AppSettings card_settings() {
    AppSettings settings;
    settings.card.badge = u"Alles Gute"_s;
    settings.card.headline = u"Hallo {vorname}!"_s;
    settings.card.subtitle = u"Zum {alter}. Geburtstag"_s;
    settings.card.footer = u"Dein Verein"_s;
    settings.card.image_position = u"top"_s;
    return settings;
}

// Returns the path on success and an empty string on failure, so callers can check and use one
// value.
QString write_png(const QString& path, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    // The format is given explicitly, so PNG bytes are written whatever the extension says.
    // attaches_inline_image depends on this for names such as karte.jpg.
    if (!image.save(path, "PNG"))
        return QString();
    return path;
}

// A short write counts as failure, as the number of bytes written is compared with the size.
bool write_bytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened gives an empty array, the same as an empty file, so the callers
// make sure beforehand that the file was written.
QByteArray read_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The blank line in the body is there to produce two paragraphs. No event date is passed, so the
// texts are filled for CHECK_DATE.
QString render_mail(const AppSettings& settings, const Member& who = max_mustermann()) {
    return lindora::_render_direct_card_html(settings, u"Alles Gute, {name}!"_s,
                                             u"Liebe Grüße\n\nvom Team"_s, who, CHECK_DATE);
}

// The last argument asks for the local picture; without it the preview returns the mail form. The
// body has one paragraph, so the output cannot be compared directly with that of render_mail.
QString render_preview(const AppSettings& settings) {
    return lindora::render_direct_card_preview(settings, u"Alles Gute, {name}!"_s, u"Liebe Grüße"_s,
                                               max_mustermann(), CHECK_DATE, true);
}

// The card sits in the cell of an outer table that centres it. The node belongs to the parsed
// tree, so dom has to outlive any use of it.
xmlNodePtr card_table(const HtmlDom& dom) {
    return dom.one("/html/body/table/tr/td/table");
}

// The kinds of the card table's rows, in order.
QStringList row_kinds(const HtmlDom& dom) {
    QStringList kinds;
    // The plain "tr" step takes just the card's own rows and leaves out those of the table nested
    // in the content cell. Inside the loop the leading dot of ".//" keeps the search within the
    // row; "//img" would look through the whole document. What has no picture, heading or table
    // counts as the footer.
    for (xmlNodePtr tr : dom.all("tr", card_table(dom))) {
        if (dom.one(".//img", tr))
            kinds.append(u"picture"_s);
        else if (dom.one(".//h1", tr))
            kinds.append(u"header"_s);
        else if (dom.one(".//table", tr))
            kinds.append(u"content"_s);
        else
            kinds.append(u"footer"_s);
    }
    return kinds;
}

// Finds the header by the h1 directly inside its cell, so it works wherever the picture row
// stands.
xmlNodePtr header_cell(const HtmlDom& dom) {
    return dom.one("tr/td[h1]", card_table(dom));
}

} // namespace

class TestCard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void writes_card_structure();
    void places_picture_row_data();
    void places_picture_row();
    void falls_back_for_badge_and_headline_data();
    void falls_back_for_badge_and_headline();
    void escapes_markup_in_title_and_headline();
    void measures_display_width_data();
    void measures_display_width();
    void shows_no_picture_when_unavailable_data();
    void shows_no_picture_when_unavailable();
    void preview_uses_file_url();
    void preview_needs_absolute_path();
    void attaches_inline_image_data();
    void attaches_inline_image();
    void unreadable_picture_fails_inline_images();
    void prepares_picture_for_mail_data();
    void prepares_picture_for_mail();
    void turned_photo_goes_upright();
    void refuses_svg_picture_data();
    void refuses_svg_picture();
    void cache_prepares_picture_once();
    void light_primary_colour_darkens_badge_text();
    void fills_texts_for_member_and_event_date();
    void unfillable_card_text_fails_data();
    void unfillable_card_text_fails();

private:
    // One folder serves the whole run and is deleted with the object. Files from earlier tests and
    // rows are still there, so a test writes its own file before using it, and the name
    // geloescht.png has to stay unused.
    QTemporaryDir dir_;
    QString wide_png_;
};

// Qt Test runs this before the other slots and skips them if it fails. Two later tables name
// breit.png without creating it and rely on this step.
void TestCard::initTestCase() {
    QVERIFY(dir_.isValid());
    // 1200 pixels is well above the 560 at which a card shows a picture at most.
    wide_png_ = write_png(dir_.filePath(u"breit.png"_s), 1200, 300);
    QVERIFY(!wide_png_.isEmpty());
}

void TestCard::writes_card_structure() {
    AppSettings settings = card_settings();
    settings.card.image_enabled = true;
    settings.card.image_path = wide_png_;
    const QString html = render_mail(settings);
    QVERIFY(html.startsWith(u"<!doctype html>\n"_s));
    HtmlDom dom(html);
    QVERIFY(dom.ok());
    // Parser complaints are compared as a list and printed on failure, so broken nesting shows up
    // here and not as a puzzling mismatch further down.
    QVERIFY2(dom.errors().isEmpty(), qPrintable(dom.errors().join(u'\n')));
    QCOMPARE(HtmlDom::attr(dom.one("/html"), "lang"), u"de"_s);
    QCOMPARE(HtmlDom::child_names(dom.one("/html/head")),
             (QStringList{u"meta"_s, u"meta"_s, u"title"_s}));
    QCOMPARE(HtmlDom::text(dom.one("/html/head/title")), u"Alles Gute, Max Mustermann!"_s);

    xmlNodePtr card = card_table(dom);
    QVERIFY(card);
    // The list fixes the order of the attributes as well as their names.
    QCOMPARE(HtmlDom::attr_names(card),
             (QStringList{u"role"_s, u"width"_s, u"cellspacing"_s, u"cellpadding"_s, u"style"_s}));
    QCOMPARE(HtmlDom::attr(card, "width"), u"640"_s);
    QCOMPARE(HtmlDom::attr(card, "role"), u"presentation"_s);
    QVERIFY(HtmlDom::attr(card, "style").startsWith(u"width:640px;max-width:100%;"_s));
    QCOMPARE(HtmlDom::attr(dom.one("/html/body/table/tr/td"), "align"), u"center"_s);

    xmlNodePtr header = header_cell(dom);
    // Badge, headline and subtitle are told apart by position here and in later tests, so this
    // order is a precondition for reading parts[0] to parts[2].
    QCOMPARE(HtmlDom::child_names(header), (QStringList{u"div"_s, u"h1"_s, u"p"_s}));
    const QList<xmlNodePtr> parts = HtmlDom::element_children(header);
    QCOMPARE(HtmlDom::text(parts[0]), u"Alles Gute"_s);
    QCOMPARE(HtmlDom::text(parts[1]), u"Hallo Max!"_s);
    QCOMPARE(HtmlDom::text(parts[2]), u"Zum 40. Geburtstag"_s);

    // Greeting text as paragraphs inside the inner table, then the empty accent bar.
    xmlNodePtr content = dom.one("tr/td[table]", card);
    QCOMPARE(HtmlDom::child_names(content), (QStringList{u"table"_s, u"div"_s}));
    const QList<xmlNodePtr> paragraphs = dom.all("table/tr/td/p", content);
    QCOMPARE(paragraphs.size(), 2);
    QCOMPARE(HtmlDom::text(paragraphs[0]), u"Liebe Grüße"_s);
    QCOMPARE(HtmlDom::text(paragraphs[1]), u"vom Team"_s);
    xmlNodePtr accent = HtmlDom::element_children(content)[1];
    // The bar is drawn by its style alone, in the default accent colour, since card_settings sets
    // none.
    QVERIFY(accent->children == nullptr);
    QVERIFY(HtmlDom::attr(accent, "style").contains(u"background:#d9912b;"_s));

    // Without a picture above it the footer is the last row, so the last cell of the card's own
    // rows is its text.
    QCOMPARE(HtmlDom::text(dom.all("tr/td", card).last()), u"Dein Verein"_s);

    xmlNodePtr img = dom.one("//img");
    QCOMPARE(HtmlDom::attr_names(img), (QStringList{u"src"_s, u"alt"_s, u"width"_s, u"style"_s}));
    // The part after "cid:" has to equal the content id of the attached picture, which
    // attaches_inline_image checks from the other side.
    QCOMPARE(HtmlDom::attr(img, "src"), u"cid:geburtstagskarte"_s);
    QCOMPARE(HtmlDom::attr(img, "alt"), u"Geburtstagskarte"_s);
}

void TestCard::places_picture_row_data() {
    QTest::addColumn<QString>("position");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("top") << u"top"_s
                         << QStringList{u"picture"_s, u"header"_s, u"content"_s, u"footer"_s};
    QTest::newRow("below_header") << u"below_header"_s
                                  << QStringList{u"header"_s, u"picture"_s, u"content"_s,
                                                 u"footer"_s};
    QTest::newRow("above_footer") << u"above_footer"_s
                                  << QStringList{u"header"_s, u"content"_s, u"picture"_s,
                                                 u"footer"_s};
    // The position is compared with exact case: "Top" is not "top", and the picture row is dropped
    // although the picture is enabled and exists.
    QTest::newRow("unknown position: nowhere")
        << u"Top"_s << QStringList{u"header"_s, u"content"_s, u"footer"_s};
}

void TestCard::places_picture_row() {
    QFETCH(QString, position);
    QFETCH(QStringList, rows);
    AppSettings settings = card_settings();
    settings.card.image_enabled = true;
    settings.card.image_path = wide_png_;
    settings.card.image_position = position;
    for (const bool preview : {false, true}) {
        HtmlDom dom(preview ? render_preview(settings) : render_mail(settings));
        QVERIFY2(dom.errors().isEmpty(), qPrintable(dom.errors().join(u'\n')));
        QCOMPARE(row_kinds(dom), rows);
        // Counts pictures in the whole document, so one placed outside the card's rows would be
        // noticed too.
        QCOMPARE(dom.all("//img").size(), rows.contains(u"picture"_s) ? 1 : 0);
    }
}

void TestCard::falls_back_for_badge_and_headline_data() {
    QTest::addColumn<QString>("badge");
    QTest::addColumn<QString>("headline");
    QTest::addColumn<QString>("shown_badge");
    QTest::addColumn<QString>("shown_headline");
    QTest::newRow("both set") << u"{gruppe}"_s << u"Hallo {vorname}"_s << u"Demo-Team"_s
                              << u"Hallo Max"_s;
    // An empty badge gets a fixed text, while an empty headline takes over the subject after its
    // placeholders have been filled.
    QTest::newRow("empty badge") << QString() << u"Hallo"_s << u"Geburtstagsgruß"_s << u"Hallo"_s;
    QTest::newRow("empty headline")
        << u"Juhu"_s << QString() << u"Juhu"_s << u"Alles Gute, Max Mustermann!"_s;
    QTest::newRow("both empty") << QString() << QString() << u"Geburtstagsgruß"_s
                                << u"Alles Gute, Max Mustermann!"_s;
}

void TestCard::falls_back_for_badge_and_headline() {
    QFETCH(QString, badge);
    QFETCH(QString, headline);
    QFETCH(QString, shown_badge);
    QFETCH(QString, shown_headline);
    AppSettings settings = card_settings();
    settings.card.badge = badge;
    settings.card.headline = headline;
    settings.card.subtitle.clear();
    settings.card.footer.clear();
    HtmlDom dom(render_mail(settings));
    const QList<xmlNodePtr> parts = HtmlDom::element_children(header_cell(dom));
    // All three elements stay in place even with empty texts, so the positions used below hold for
    // each row.
    QCOMPARE(parts.size(), 3);
    QCOMPARE(HtmlDom::text(parts[0]), shown_badge);
    QCOMPARE(HtmlDom::text(parts[1]), shown_headline);
    // An empty subtitle leaves an empty paragraph, an empty footer an empty cell.
    QCOMPARE(HtmlDom::name(parts[2]), u"p"_s);
    QVERIFY(parts[2]->children == nullptr);
    QCOMPARE(HtmlDom::text(dom.all("tr/td", card_table(dom)).last()), QString());
}

void TestCard::escapes_markup_in_title_and_headline() {
    Member who = max_mustermann();
    // The markup sits in the member's data and reaches the card through placeholders, while
    // subject and footer carry markup of their own. Both ways have to be escaped.
    who.name = u"<script>alert('x')</script> & \"Co\""_s;
    who.group_name = u"<b>Team</b>"_s;
    AppSettings settings = card_settings();
    // With no headline the subject stands in for it, so the same text is checked in the title and
    // in the h1.
    settings.card.headline.clear();
    settings.card.badge = u"{gruppe}"_s;
    settings.card.subtitle = u"Für {name}"_s;
    settings.card.footer = u"Von <i>uns</i>"_s;
    const QString html = lindora::_render_direct_card_html(settings, u"Hallo {name} <3"_s,
                                                           u"Liebe/r {name}"_s, who, CHECK_DATE);
    HtmlDom dom(html);
    QVERIFY2(dom.errors().isEmpty(), qPrintable(dom.errors().join(u'\n')));
    // If any value were inserted unescaped, the parser would build one of these elements from it.
    QVERIFY(dom.all("//script | //b | //i").isEmpty());
    const QString subject = u"Hallo "_s + who.name + u" <3"_s;
    QCOMPARE(HtmlDom::text(dom.one("/html/head/title")), subject);
    QCOMPARE(HtmlDom::text(dom.one("//h1")), subject);
    // The tree returns decoded text and cannot show how a character was escaped, so the exact
    // entities are looked up in the raw HTML.
    QVERIFY(html.contains(u"<title>Hallo &lt;script&gt;alert(&#x27;x&#x27;)&lt;/script&gt; "
                          u"&amp; &quot;Co&quot; &lt;3</title>"_s));
    const QList<xmlNodePtr> parts = HtmlDom::element_children(header_cell(dom));
    QCOMPARE(HtmlDom::text(parts[0]), u"<b>Team</b>"_s);
    QCOMPARE(HtmlDom::text(parts[2]), u"Für "_s + who.name);
    QCOMPARE(HtmlDom::text(dom.all("tr/td", card_table(dom)).last()), u"Von <i>uns</i>"_s);
    QCOMPARE(HtmlDom::text(dom.one("//p[starts-with(., 'Liebe')]")), u"Liebe/r "_s + who.name);
}

// The expected value is the smaller of the picture's width and 560. The row of exactly 560 covers
// the boundary, and a file that cannot be measured gets the full 560.
void TestCard::measures_display_width_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("width");
    QTest::newRow("1200 wide") << u"breit.png"_s << 560;
    QTest::newRow("400 wide") << u"schmal.png"_s << 400;
    QTest::newRow("560 wide") << u"genau.png"_s << 560;
    QTest::newRow("unreadable") << u"kaputt.png"_s << 560;
    QTest::newRow("jpeg 300 wide") << u"foto.jpg"_s << 300;
}

void TestCard::measures_display_width() {
    QFETCH(QString, file);
    QFETCH(int, width);
    const QString path = dir_.filePath(file);
    // The row for breit.png has no branch, as initTestCase has already written that file.
    if (file == u"schmal.png")
        QVERIFY(!write_png(path, 400, 800).isEmpty());
    else if (file == u"genau.png")
        QVERIFY(!write_png(path, 560, 10).isEmpty());
    else if (file == u"kaputt.png")
        QVERIFY(write_bytes(path, "not a picture at all"));
    else if (file == u"foto.jpg") {
        QImage image(300, 200, QImage::Format_RGB32);
        image.fill(Qt::red);
        // JPEG support depends on the installed Qt image plugins, so a missing writer skips the
        // row and does not fail it.
        if (!image.save(path, "JPEG"))
            QSKIP("no JPEG writer");
    }
    QCOMPARE(lindora::_display_image_width(path), width);

    AppSettings settings = card_settings();
    settings.card.image_enabled = true;
    settings.card.image_path = path;
    for (const bool preview : {false, true}) {
        HtmlDom dom(preview ? render_preview(settings) : render_mail(settings));
        // The measured width must also arrive in the attribute, and in both forms alike.
        QCOMPARE(HtmlDom::attr(dom.one("//img"), "width"), QString::number(width));
    }
}

void TestCard::shows_no_picture_when_unavailable_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("path");
    QTest::newRow("switched off") << false << u"breit.png"_s;
    QTest::newRow("empty path") << true << QString();
    QTest::newRow("missing file") << true << u"geloescht.png"_s;
    QTest::newRow("a folder") << true << u"ordner.png"_s;
    // kaputt.png in the width test holds no picture either, yet it is shown, as its extension
    // names an image type. Here neither name nor content does, so nothing appears.
    QTest::newRow("no image type, not an image") << true << u"notiz.xyz"_s;
}

void TestCard::shows_no_picture_when_unavailable() {
    QFETCH(bool, enabled);
    QFETCH(QString, path);
    QVERIFY(QDir(dir_.path()).mkpath(u"ordner.png"_s));
    QVERIFY(write_bytes(dir_.filePath(u"notiz.xyz"_s), "nur Text, kein Bild\n"));
    AppSettings settings = card_settings();
    settings.card.image_enabled = enabled;
    // An empty name has to stay empty: joined with the folder it would give the folder's own path
    // and test a different case.
    settings.card.image_path = path.isEmpty() ? QString() : dir_.filePath(path);
    for (const bool preview : {false, true}) {
        HtmlDom dom(preview ? render_preview(settings) : render_mail(settings));
        QVERIFY(dom.all("//img").isEmpty());
        QCOMPARE(row_kinds(dom), (QStringList{u"header"_s, u"content"_s, u"footer"_s}));
    }
    // What the card does not show must not be attached to the mail.
    QVERIFY(lindora::_inline_images(settings, u"direct"_s).isEmpty());
}

void TestCard::preview_uses_file_url() {
    // Blanks are percent-encoded; the URL's & and ' are escaped in the attribute.
    const QString path = write_png(dir_.filePath(u"Karte 1 & Tom's.png"_s), 40, 40);
    QVERIFY(!path.isEmpty());
    AppSettings settings = card_settings();
    settings.card.image_enabled = true;
    settings.card.image_path = path;
    const QString html = render_preview(settings);
    HtmlDom dom(html);
    QVERIFY2(dom.errors().isEmpty(), qPrintable(dom.errors().join(u'\n')));
    // The expected URL is put together by hand: blanks become %20, while & and ' stay as they are
    // at URL level and are escaped only for the HTML attribute.
    const QString expected = u"file://"_s + dir_.path() + u"/Karte%201%20&%20Tom's.png"_s;
    QCOMPARE(HtmlDom::attr(dom.one("//img"), "src"), expected);
    QVERIFY(html.contains(u"/Karte%201%20&amp;%20Tom&#x27;s.png\""_s));
    QCOMPARE(HtmlDom::attr(dom.one("//img"), "width"), u"40"_s);

    // Without the local picture the preview is the mail form.
    const QString mail_form = lindora::render_direct_card_preview(
        settings, u"Alles Gute, {name}!"_s, u"Liebe Grüße"_s, max_mustermann(), CHECK_DATE);
    // The temporary HtmlDom lives until the end of the full expression, so its node may be used
    // inside this line but not be kept for later.
    QCOMPARE(HtmlDom::attr(HtmlDom(mail_form).one("//img"), "src"), u"cid:geburtstagskarte"_s);
    // The two forms differ only in the picture's source.
    QCOMPARE(QString(mail_form).replace(u"cid:geburtstagskarte"_s, lindora::html_escape(expected)),
             html);
}

// A relative path works for the mail, which just needs to find the file from the current folder.
// The preview puts the path into a file URL, which needs an absolute one, and throws.
void TestCard::preview_needs_absolute_path() {
    QVERIFY(!write_png(dir_.filePath(u"relativ.png"_s), 20, 20).isEmpty());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir_.path()));
    AppSettings settings = card_settings();
    settings.card.image_enabled = true;
    settings.card.image_path = u"relativ.png"_s;
    const QString mail_form = render_mail(settings);
    QVERIFY_THROWS_EXCEPTION(lindora::ValueError, render_preview(settings));
    // The current folder belongs to the whole process, so it is set back for the tests that
    // follow.
    QDir::setCurrent(previous);
    QCOMPARE(HtmlDom::attr(HtmlDom(mail_form).one("//img"), "src"), u"cid:geburtstagskarte"_s);
}

void TestCard::attaches_inline_image_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("maintype");
    QTest::addColumn<QString>("subtype");
    QTest::newRow("png") << u"karte.png"_s << u"image"_s << u"png"_s;
    QTest::newRow("jpg") << u"karte.jpg"_s << u"image"_s << u"jpeg"_s;
    // The extension is matched without regard to case, and jpg and jpeg both give the subtype
    // jpeg.
    QTest::newRow("JPEG in capitals") << u"KARTE.JPEG"_s << u"image"_s << u"jpeg"_s;
    QTest::newRow("webp") << u"karte.webp"_s << u"image"_s << u"webp"_s;
    QTest::newRow("gif") << u"karte.Gif"_s << u"image"_s << u"gif"_s;
    // An extension that says nothing about the type makes the content decide, and write_png always
    // writes PNG.
    QTest::newRow("unusual extension, PNG content") << u"karte.bild"_s << u"image"_s << u"png"_s;
}

void TestCard::attaches_inline_image() {
    QFETCH(QString, file);
    QFETCH(QString, maintype);
    QFETCH(QString, subtype);
    // The media type follows the name; the bytes are sent as they are.
    const QString path = write_png(dir_.filePath(file), 30, 20);
    QVERIFY(QFile::exists(path));
    AppSettings settings = card_settings();
    settings.card.image_enabled = true;
    settings.card.image_path = path;

    const QList<lindora::InlineImage> images = lindora::_inline_images(settings, u"direct"_s);
    QCOMPARE(images.size(), 1);
    QCOMPARE(images[0].cid, lindora::CARD_IMAGE_CID);
    // Written out as well as compared through the constant, so that changing the constant alone is
    // noticed.
    QCOMPARE(images[0].cid, u"geburtstagskarte"_s);
    QCOMPARE(images[0].maintype, maintype);
    QCOMPARE(images[0].subtype, subtype);
    QCOMPARE(images[0].filename, file);
    // At 30x20 the picture is under both the width and the byte limit and has to pass through
    // without being encoded again.
    QCOMPARE(images[0].data, read_bytes(path));

    // The picture belongs to the card sent to the member, so the other kinds of mail get no
    // attachment even though it is enabled.
    for (const QString& other : {u"internal"_s, u"member_notice"_s, u"internal_advance"_s})
        QVERIFY(lindora::_inline_images(settings, other).isEmpty());
    QCOMPARE(HtmlDom::attr(HtmlDom(render_mail(settings)).one("//img"), "src"),
             u"cid:geburtstagskarte"_s);
}

void TestCard::unreadable_picture_fails_inline_images() {
    QString path = write_png(dir_.filePath(u"gesperrt.png"_s), 10, 10);
    QVERIFY(!path.isEmpty());
    // Leaves the owner write permission only, so opening the file for reading fails for an
    // ordinary user.
    QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    if (QFile file(path); file.open(QIODevice::ReadOnly)) {
        // Permissions do not stop this user (root): a file that opens but fails to read does.
        path = dir_.filePath(u"speicher.png"_s);
        QVERIFY(QFile::link(u"/proc/self/mem"_s, path));
    }
    AppSettings settings = card_settings();
    settings.card.image_enabled = true;
    settings.card.image_path = path;
    try {
        // Unlike a missing file, which gives an empty list, a picture that exists but cannot be
        // read is an error, and its message has to name the path.
        lindora::_inline_images(settings, u"direct"_s);
        QFAIL("an unreadable picture was attached");
    } catch (const lindora::Error& error) {
        QVERIFY2(error.message().contains(path), qPrintable(error.message()));
    }
    // Measuring is no error: the card still shows the picture at the largest width.
    QCOMPARE(HtmlDom::attr(HtmlDom(render_mail(settings)).one("//img"), "width"), u"560"_s);
}

// The kind column is a small code that the test reads by its beginning to choose what to write.
// The widths follow from a limit of 1120 pixels, twice the 560 shown.
void TestCard::prepares_picture_for_mail_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("subtype");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("filename");
    QTest::newRow("12 MP photo") << u"Urlaub.jpg"_s << u"photo 4000x3000"_s << u"jpeg"_s << 1120
                                 << u"Urlaub.jpg"_s;
    // 1000 pixels is below 1120, so the width stays and just the bytes have to shrink. The new
    // file is named to match: gross.jpeg becomes gross.jpg.
    QTest::newRow("narrow photo, too many bytes")
        << u"gross.jpeg"_s << u"photo 1000x750 q100"_s << u"jpeg"_s << 1000 << u"gross.jpg"_s;
    // Without transparent pixels the picture may become a JPEG and its name changes with it. The
    // next row has to stay a PNG, since JPEG has no alpha channel.
    QTest::newRow("wide PNG without transparency")
        << u"Banner.png"_s << u"opaque 2400x1200"_s << u"jpeg"_s << 1120 << u"Banner.jpg"_s;
    QTest::newRow("wide PNG with transparency")
        << u"Logo.png"_s << u"transparent 2400x1200"_s << u"png"_s << 1120 << u"Logo.png"_s;
    QTest::newRow("wide WebP photo")
        << u"karte.webp"_s << u"webp 3000x2000"_s << u"jpeg"_s << 1120 << u"karte.jpg"_s;
}

void TestCard::prepares_picture_for_mail() {
    QFETCH(QString, file);
    QFETCH(QString, kind);
    QFETCH(QString, subtype);
    QFETCH(int, width);
    QFETCH(QString, filename);
    const QString path = dir_.filePath(file);
    const bool transparent = kind.startsWith(u"transparent");
    if (kind.startsWith(u"photo 4000"))
        QVERIFY(lindora::test::write_photo(path, 4000, 3000));
    else if (kind.startsWith(u"photo 1000"))
        QVERIFY(lindora::test::write_photo(path, 1000, 750, false, 100));
    else if (kind.startsWith(u"webp"))
        QVERIFY(lindora::test::photo_like_image(3000, 2000).save(path, "WEBP", 95));
    else {
        // The format has an alpha channel in both cases, so the opaque picture differs from the
        // transparent one in its pixels and not in its format.
        QImage image(2400, 1200, QImage::Format_ARGB32);
        image.fill(QColor(40, 116, 97));
        if (transparent) {
            for (int y = 0; y < 200; ++y)
                for (int x = 0; x < 2400; ++x)
                    image.setPixel(x, y, qRgba(0, 0, 0, 0));
        }
        QVERIFY(image.save(path, "PNG"));
    }
    // Makes sure the source really needs work: it is over the byte limit, or it is one of the flat
    // PNGs, which compress well and are too wide instead.
    QVERIFY(QFileInfo(path).size() > lindora::MAX_CARD_IMAGE_BYTES || kind.contains(u"2400"));

    AppSettings settings = card_settings();
    settings.card.image_enabled = true;
    settings.card.image_path = path;
    const QList<lindora::InlineImage> images = lindora::_inline_images(settings, u"direct"_s);
    QCOMPARE(images.size(), 1);
    const lindora::InlineImage& image = images[0];
    QCOMPARE(image.cid, lindora::CARD_IMAGE_CID);
    QCOMPARE(image.maintype, u"image"_s);
    QCOMPARE(image.subtype, subtype);
    QCOMPARE(image.filename, filename);
    QVERIFY2(image.data.size() <= lindora::MAX_CARD_IMAGE_BYTES,
             qPrintable(QString::number(image.data.size())));

    // What the mail carries decodes as what its type says, at the width for the mail.
    QByteArray data = image.data;
    QBuffer buffer(&data);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer);
    // The reader is given no file name, so the format it reports comes from the bytes and must
    // match the declared subtype.
    QCOMPARE(reader.format(), subtype.toLatin1());
    const QImage decoded = reader.read();
    QVERIFY(!decoded.isNull());
    QCOMPARE(decoded.width(), width);
    if (transparent) {
        QCOMPARE(qAlpha(decoded.pixel(10, 10)), 0);
        QCOMPARE(qAlpha(decoded.pixel(10, decoded.height() - 10)), 255);
    }
    // The card shows it at its display width as before.
    QCOMPARE(HtmlDom::attr(HtmlDom(render_mail(settings)).one("//img"), "width"),
             QString::number(std::min(width, lindora::MAX_CARD_IMAGE_WIDTH)));
}

void TestCard::turned_photo_goes_upright() {
    // Stored 1600x1200 with the camera's mark for a quarter turn: shown 1200 wide, 1600 high.
    const QString path = dir_.filePath(u"hochkant.jpg"_s);
    QVERIFY(lindora::test::write_photo(path, 1600, 1200, true));
    // Checks the fixture first: without the mark in the file the rest of the test would prove
    // nothing.
    QCOMPARE(QImageReader(path).transformation(), QImageIOHandler::TransformationRotate90);
    AppSettings settings = card_settings();
    settings.card.image_enabled = true;
    settings.card.image_path = path;
    const QList<lindora::InlineImage> images = lindora::_inline_images(settings, u"direct"_s);
    QCOMPARE(images.size(), 1);
    QByteArray data = images[0].data;
    QBuffer buffer(&data);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer);
    // Written upright, without a mark that a mail program might ignore or apply twice.
    QCOMPARE(reader.transformation(), QImageIOHandler::TransformationNone);
    // Upright the photo is 1200x1600. Reduced to 1120 wide its height is 1600 * 1120 / 1200 =
    // 1493.3, rounded to 1493.
    QCOMPARE(reader.size(), QSize(1120, 1493));

    // A small picture turned the same way keeps its bytes, and the card its upright width.
    const QString small = dir_.filePath(u"klein_hochkant.jpg"_s);
    QVERIFY(lindora::test::write_photo(small, 400, 300, true, 80));
    settings.card.image_path = small;
    // value(0) gives an empty picture if the list is empty, so the comparison fails normally where
    // an index would run out of range.
    QCOMPARE(lindora::_inline_images(settings, u"direct"_s).value(0).data, read_bytes(small));
    // Stored 400 wide but turned by a quarter, so the width that counts is the former height of
    // 300.
    QCOMPARE(lindora::_display_image_width(small), 300);
}

void TestCard::refuses_svg_picture_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("svg") << u"karte.svg"_s;
    // The refusal must also look at the content, since the extension gives no hint here.
    QTest::newRow("SVG content under another name") << u"karte.bild"_s;
}

void TestCard::refuses_svg_picture() {
    QFETCH(QString, file);
    const QString path = dir_.filePath(file);
    // This is a well-formed SVG of 40x40, so it is refused for its type and not for being
    // unreadable.
    QVERIFY(write_bytes(path, "<?xml version=\"1.0\"?>\n"
                              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" "
                              "height=\"40\"><script>alert(1)</script>"
                              "<rect width=\"40\" height=\"40\" fill=\"green\"/></svg>\n"));
    AppSettings settings = card_settings();
    settings.card.image_enabled = true;
    settings.card.image_path = path;
    // The refusal is a text for the user and names the file; an empty string means that the
    // picture may be used, as the last check shows.
    const QString refusal = lindora::_card_image_refusal(path);
    QVERIFY(refusal.contains(u"SVG"_s));
    QVERIFY(refusal.contains(path));
    // Neither mail nor preview shows it, and the mail carries nothing of it.
    for (const bool preview : {false, true})
        QVERIFY(HtmlDom(preview ? render_preview(settings) : render_mail(settings))
                    .all("//img")
                    .isEmpty());
    QVERIFY(lindora::_card_preview_image_source(settings).isEmpty());
    QVERIFY(lindora::_inline_images(settings, u"direct"_s).isEmpty());
    // Pictures that mails carry are not refused.
    QVERIFY(lindora::_card_image_refusal(write_png(dir_.filePath(u"gut.png"_s), 10, 10)).isEmpty());
}

void TestCard::cache_prepares_picture_once() {
    const QString path = dir_.filePath(u"zwischenspeicher.jpg"_s);
    QVERIFY(lindora::test::write_photo(path, 2000, 1500));
    AppSettings settings = card_settings();
    settings.card.image_enabled = true;
    settings.card.image_path = path;
    lindora::CardImageCache cache;
    const QList<lindora::InlineImage> first = cache.inline_images(settings, u"direct"_s);
    const QList<lindora::InlineImage> second = cache.inline_images(settings, u"direct"_s);
    QCOMPARE(first.size(), 1);
    QCOMPARE(second, first);
    // The same prepared bytes, shared, not a second preparation.
    QCOMPARE(second[0].data.constData(), first[0].data.constData());
    // A filled cache must still respect the kind of mail.
    QVERIFY(cache.inline_images(settings, u"member_notice"_s).isEmpty());

    // Another picture under the same name is prepared afresh.
    QVERIFY(lindora::test::write_photo(path, 1600, 1200));
    QFile touched(path);
    // ReadWrite keeps the content, where WriteOnly would empty the file. The file has to be open
    // for its time to be set.
    QVERIFY(touched.open(QIODevice::ReadWrite));
    // Moves the time a minute ahead, so it differs from that of the first picture even if both
    // were written within the same clock tick.
    QVERIFY(touched.setFileTime(QDateTime::currentDateTime().addSecs(60),
                                QFileDevice::FileModificationTime));
    touched.close();
    const QList<lindora::InlineImage> third = cache.inline_images(settings, u"direct"_s);
    QCOMPARE(third.size(), 1);
    // The list first still holds the old buffer, so its address cannot have been reused and
    // different addresses really mean different data.
    QVERIFY(third[0].data.constData() != first[0].data.constData());
    // The cache must deliver the same bytes as a direct preparation of the new file.
    QCOMPARE(third[0].data, lindora::_inline_images(settings, u"direct"_s)[0].data);
}

void TestCard::light_primary_colour_darkens_badge_text() {
    // One light and one dark primary colour: the badge text turns near black on the first and
    // white on the second.
    for (const auto& [primary, text] :
         {std::pair{u"#f4efe8"_s, u"#111111"_s}, std::pair{u"#287461"_s, u"#ffffff"_s}}) {
        AppSettings settings = card_settings();
        settings.card.primary_color = primary;
        HtmlDom dom(render_mail(settings));
        const QList<xmlNodePtr> parts = HtmlDom::element_children(header_cell(dom));
        const QString badge_style = HtmlDom::attr(parts[0], "style");
        // The leading semicolon ties the match to the whole property, so a longer name that merely
        // ends in "background" does not count.
        QVERIFY(badge_style.contains(u";background:"_s + primary + u";color:"_s + text + u";"_s));
        // The headline does not stand on the primary colour, so its own colour is the same in both
        // rounds.
        QVERIFY(HtmlDom::attr(parts[1], "style").contains(u";color:#1f2b27;"_s));
    }
}

void TestCard::fills_texts_for_member_and_event_date() {
    AppSettings settings = card_settings();
    settings.card.headline = u"{vorname} wird {alter}"_s;
    settings.card.subtitle = u"in {tage_vorher} Tagen"_s;

    // No birth year: the age is empty.
    HtmlDom no_year(render_mail(settings, max_mustermann(std::nullopt)));
    QCOMPARE(HtmlDom::text(no_year.one("//h1")), u"Max wird"_s);

    // The mail form passes the event date on; the preview has none.
    const QString ahead = lindora::_render_direct_card_html(
        settings, u"Betreff"_s, u"Text"_s, max_mustermann(), QDate(2025, 2, 26), QDate(2026, 3, 5));
    HtmlDom dom(ahead);
    QCOMPARE(HtmlDom::text(dom.one("//h1")), u"Max wird 41"_s);
    QCOMPARE(HtmlDom::text(dom.one("tr/td/p", card_table(dom))), u"in 372 Tagen"_s);

    // With no event date the next birthday after the given day counts, 5 March 2025: age 40 and 7
    // days ahead.
    const QString preview = lindora::render_direct_card_preview(
        settings, u"Betreff"_s, u"Text"_s, max_mustermann(), QDate(2025, 2, 26), true);
    HtmlDom preview_dom(preview);
    QCOMPARE(HtmlDom::text(preview_dom.one("//h1")), u"Max wird 40"_s);
    QCOMPARE(HtmlDom::text(preview_dom.one("tr/td/p", card_table(preview_dom))), u"in 7 Tagen"_s);

    // "direct" through the common entry point is the same card.
    QCOMPARE(lindora::_render_html(settings, u"Betreff"_s, u"Text"_s, u"direct"_s, max_mustermann(),
                                   QDate(2025, 2, 26), QDate(2026, 3, 5)),
             ahead);
}

// One row for each text that goes into the card; the test puts the faulty text into that one place
// and leaves the others valid.
void TestCard::unfillable_card_text_fails_data() {
    QTest::addColumn<QString>("field");
    QTest::newRow("subject") << u"subject"_s;
    QTest::newRow("body") << u"body"_s;
    QTest::newRow("headline") << u"headline"_s;
    QTest::newRow("subtitle") << u"subtitle"_s;
    QTest::newRow("badge") << u"badge"_s;
    QTest::newRow("footer") << u"footer"_s;
}

void TestCard::unfillable_card_text_fails() {
    QFETCH(QString, field);
    // The brace is opened but not closed, so the placeholder cannot be read.
    const QString bad = u"Hallo {vorname"_s;
    AppSettings settings = card_settings();
    QString subject = u"Betreff"_s;
    QString body = u"Text"_s;
    if (field == u"subject")
        subject = bad;
    else if (field == u"body")
        body = bad;
    else if (field == u"headline")
        settings.card.headline = bad;
    else if (field == u"subtitle")
        settings.card.subtitle = bad;
    else if (field == u"badge")
        settings.card.badge = bad;
    else
        settings.card.footer = bad;
    // Both forms must throw. A card that went out with the raw placeholder or with a gap would
    // hide the mistake in the settings.
    QVERIFY_THROWS_EXCEPTION(lindora::TemplateError,
                             lindora::render_direct_card_preview(
                                 settings, subject, body, max_mustermann(), CHECK_DATE, true));
    QVERIFY_THROWS_EXCEPTION(
        lindora::TemplateError,
        lindora::_render_direct_card_html(settings, subject, body, max_mustermann(), CHECK_DATE));
}

// Creates a QCoreApplication without a GUI, which is enough because QImage and the image readers
// need no display.
QTEST_GUILESS_MAIN(TestCard)
#include "test_card.moc"
