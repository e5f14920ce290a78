// The MIME message, checked by an independent parser (Python's email package) on what the
// builder makes and on what arrives at a real SMTP server.

#include "lindora/base/clock.h"
#include "lindora/base/errors.h"
#include "lindora/mailer/message.h"
#include "lindora/mailer/smtp.h"
#include "tests/support/smtp_fixture.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;
using lindora::test::SmtpFixture;

namespace lindora {
namespace {

// The expected From lines and the Message-ID pattern with example\.org spell out this address and
// its domain, so a change here has to be made there too.
const QString SENDER = u"verein@example.org"_s;

// "multipart/alternative(text/plain,text/html)" for a tree of parts.
QString shape(const QJsonObject& part) {
    // Recursion ends at a part without a "parts" key, which gives its bare type. A container puts
    // its children's shapes, joined by commas, in brackets after its own type.
    QString out = part.value(u"content_type"_s).toString();
    if (part.contains(u"parts"_s)) {
        QStringList children;
        for (const QJsonValue& child : part.value(u"parts"_s).toArray())
            children.append(shape(child.toObject()));
        out += u'(' + children.join(u',') + u')';
    }
    return out;
}

// The leaf parts in order.
QList<QJsonObject> leaves(const QJsonObject& part) {
    // A message that is one single part is its own leaf, so parts[0] is the plain text whether or
    // not the mail has an HTML body. Containers are left out: alternative(text, related(html,
    // png)) gives text, html, png, which is why callers find image i at index 2 + i.
    if (!part.contains(u"parts"_s))
        return {part};
    QList<QJsonObject> out;
    for (const QJsonValue& child : part.value(u"parts"_s).toArray())
        out += leaves(child.toObject());
    return out;
}

// Makes bytes that can be computed again and differ between images. 37 is odd, so the pattern runs
// through all 256 byte values before it repeats, and the length of the cid shifts its start:
// "geburtstagskarte" begins with byte 16, "logo" with byte 4. Swapped or damaged image data
// therefore shows in a comparison.
InlineImage image(const QString& cid, const QString& subtype, const QString& filename, int size) {
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 37 + cid.size()) & 0xff);
    return InlineImage{cid, data, u"image"_s, subtype, filename};
}

// A header line as it stands in the message, unfolded.
QByteArray raw_header(const QByteArray& message, const QByteArray& name) {
    // Only the part before the first blank line is searched, so body text or a part's own headers
    // cannot be taken for a message header.
    const QByteArray head = message.left(message.indexOf("\r\n\r\n"));
    QByteArray unfolded = head;
    // A folded header continues after CRLF and a blank; joining it first gives one line per
    // header. The split at LF leaves a CR at the end of a line, which trimmed() takes off.
    unfolded.replace("\r\n ", " ");
    for (const QByteArray& line : unfolded.split('\n')) {
        // The colon belongs to the match, so "From" does not hit a longer name that starts the
        // same way. The comparison is case-sensitive, and the first match wins.
        if (line.startsWith(QByteArray(name + ':')))
            return line.trimmed();
    }
    return {};
}

// Faults every message must be free of, whatever it holds.
void verify_well_formed(const QJsonObject& view) {
    // A failed check is recorded and leaves this helper only; the calling test function goes on
    // with its own checks. The parse error comes first because the other fields mean little
    // without a parsed message.
    QVERIFY2(!view.contains(u"parse_error"_s), qPrintable(view.value(u"parse_error"_s).toString()));
    QCOMPARE(view.value(u"defects"_s).toArray(), QJsonArray());
    QCOMPARE(view.value(u"bare_lf"_s).toBool(), false);
    QCOMPARE(view.value(u"bare_cr"_s).toBool(), false);
    QCOMPARE(view.value(u"ends_with_crlf"_s).toBool(), true);
    // 998 characters without the CRLF is the hard limit of RFC 5322. Tests that expect the
    // recommended 78 check that themselves, since a header may be allowed to exceed it.
    QVERIFY(view.value(u"max_line_length"_s).toInt() <= 998);
    QCOMPARE(view.value(u"mime_version"_s).toString(), u"1.0"_s);
}

// The quoted-printable encoding as first written, one append per byte: the encoder must
// give exactly these bytes.
QByteArray reference_quoted_printable(const QString& text) {
    static const char digits[] = "0123456789ABCDEF";
    const QByteArray data = text.toUtf8();
    QByteArray out;
    int line = 0;
    // Makes room for a unit before it is written, so an escape of three characters is never split.
    // With 73 characters on the line an escape would make 76, so a soft break goes out and the
    // escape starts the next line. 75 characters plus the "=" of the break make the 76 that
    // quoted-printable allows.
    const auto room = [&](int size) {
        if (line + size > 75) {
            out.append("=\r\n", 3);
            line = 0;
        }
        line += size;
    };
    for (qsizetype i = 0; i < data.size(); ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        // The bound is tested before the next byte is read, so a CR as the last byte counts as a
        // lone one. A lone CR is no line end here: it falls through to the escape and becomes =0D.
        const bool crlf = byte == '\r' && i + 1 < data.size() && data[i + 1] == '\n';
        if (byte == '\n' || crlf) {
            out.append("\r\n", 2);
            // A real line end starts the count anew; otherwise the next line would get a soft
            // break too early.
            line = 0;
            // Steps over the LF of a CRLF pair, which would otherwise be written as a second line
            // end.
            if (crlf)
                ++i;
            continue;
        }
        bool literal = byte >= 33 && byte <= 126 && byte != '=';
        // A blank or tab may stand as itself only when something other than a line end follows,
        // because blanks at a line's end can get lost on the way. "a \n" gives "a=20" and CRLF; of
        // two blanks before a line end the first stays and the second is escaped. The last byte of
        // the text is escaped as well.
        if (byte == ' ' || byte == '\t')
            literal = i + 1 < data.size() && data[i + 1] != '\n' && data[i + 1] != '\r';
        if (literal) {
            room(1);
            out.append(char(byte));
        } else {
            room(3);
            // The high half of the byte comes first, in capital digits: "ä" is C3 A4 in UTF-8 and
            // becomes =C3=A4.
            const char encoded[3] = {'=', digits[byte >> 4], digits[byte & 0xf]};
            out.append(encoded, 3);
        }
    }
    return out;
}

// Text that exercises the encoder: blanks and tabs before line ends, both kinds of line end,
// lone CRs, "=", control characters and letters beyond ASCII, in lines short and long.
QString random_text(QRandomGenerator& random, int length) {
    // Each piece is added whole, so the emoji's surrogate pair is never cut in half and the text
    // always has a valid UTF-8 form.
    static const QString pieces[] = {u" "_s, u"\t"_s, u"\n"_s, u"\r\n"_s, u"\r"_s,   u"="_s,
                                     u"ä"_s, u"€"_s,  u"😀"_s,  u"\x01"_s, u"\x7f"_s, u"."_s};
    QString text;
    // The length counts UTF-16 units and is a lower bound: a CRLF or the emoji adds two at once,
    // so the text can be one unit longer than asked. Zero gives an empty text.
    while (text.size() < length) {
        if (random.bounded(3) == 0)
            text += pieces[random.bounded(int(std::size(pieces)))];
        else
            text += QChar(char16_t(0x21 + random.bounded(0x5e)));
    }
    return text;
}

} // namespace
} // namespace lindora

using namespace lindora;

// Row values travel between addColumn, newRow and QFETCH as meta types. The macro specialises a Qt
// template and therefore has to stand outside the lindora namespace, ahead of the first use of
// these types.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(lindora::InlineImage)

class TestMime : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // Qt Test ties a test to its rows by name: the function with the suffix _data runs first and
    // the test then runs once per row. Renaming one of a pair means renaming the other.
    void body_structure_by_case_data();
    void body_structure_by_case();
    void texts_arrive_unchanged_data();
    void texts_arrive_unchanged();
    void subject_round_trips_data();
    void subject_round_trips();
    void from_header_by_sender_name_data();
    void from_header_by_sender_name();
    void non_ascii_display_name_in_to_is_encoded();
    void header_addresses_of_a_to_text_data();
    void header_addresses_of_a_to_text();
    void images_that_cannot_stand_in_a_header_are_refused_data();
    void images_that_cannot_stand_in_a_header_are_refused();
    void builder_output_stays_within_line_limits();
    void encoders_agree_with_pythons_on_random_input();
    void date_header_in_rfc5322_form_data();
    void date_header_in_rfc5322_form();
    void date_and_message_id_are_those_of_the_sending_time();
    void message_id_takes_the_senders_domain_data();
    void message_id_takes_the_senders_domain();
    void every_mail_says_it_was_sent_by_a_machine_data();
    void every_mail_says_it_was_sent_by_a_machine();

private:
    // One server serves the whole run. A test reads messages().last() directly after its own send,
    // so mails from earlier rows do not disturb it; another send in between would.
    SmtpFixture server_;
};

void TestMime::initTestCase() {
    // A failure here ends the run before any test, including those that only build a message and
    // never send it.
    QVERIFY2(server_.start(), qPrintable(server_.error()));
}

void TestMime::body_structure_by_case_data() {
    QTest::addColumn<std::optional<QString>>("html");
    QTest::addColumn<QList<InlineImage>>("images");
    QTest::addColumn<QString>("expected_shape");

    const QList<InlineImage> card{image(u"geburtstagskarte"_s, u"png"_s, u"karte.png"_s, 5000)};
    // The file names hold an umlaut, a blank and quotation marks on purpose: they must come back
    // from the parser exactly as given, whatever encoding or quoting the header needed.
    const QList<InlineImage> two{
        image(u"geburtstagskarte"_s, u"png"_s, u"Karte Jürgen.png"_s, 3000),
        image(u"logo"_s, u"jpeg"_s, u"logo \"neu\".jpg"_s, 700)};
    // A missing HTML body and an empty one are different values of the optional but must give the
    // same message, so each has a row of its own. Both carry an image, to show that it is dropped.
    QTest::newRow("no html body: images ignored")
        << std::optional<QString>() << card << u"text/plain"_s;
    QTest::newRow("empty html body: a single text part, images not sent")
        << std::optional<QString>(u""_s) << card << u"text/plain"_s;
    QTest::newRow("html without images")
        << std::optional<QString>(u"<p>Hallo Jürgen</p>"_s) << QList<InlineImage>()
        << u"multipart/alternative(text/plain,text/html)"_s;
    QTest::newRow("html with the card image")
        << std::optional<QString>(u"<img src=\"cid:geburtstagskarte\">"_s) << card
        << u"multipart/alternative(text/plain,multipart/related(text/html,image/png))"_s;
    QTest::newRow("two images in list order")
        << std::optional<QString>(u"<img src=\"cid:geburtstagskarte\"><img src=\"cid:logo\">"_s)
        << two
        << u"multipart/alternative(text/plain,multipart/related(text/html,image/png,image/jpeg))"_s;
}

void TestMime::body_structure_by_case() {
    QFETCH(std::optional<QString>, html);
    QFETCH(QList<InlineImage>, images);
    QFETCH(QString, expected_shape);

    // The text has bare LF line ends while the message has CRLF; the comparison with mail.body
    // below relies on the parser's view giving LF again.
    OutgoingMail mail{u"max@example.org"_s, u"Geburtstag"_s, u"Hallo Jürgen,\nalles Gute!\n"_s,
                      html, images};
    SmtpMailer mailer(server_.settings());
    mailer.send(mail);
    const QJsonObject view = server_.messages().last().value(u"message"_s).toObject();
    verify_well_formed(view);
    const QJsonObject tree = view.value(u"tree"_s).toObject();
    QCOMPARE(shape(tree), expected_shape);

    const QList<QJsonObject> parts = leaves(tree);
    QCOMPARE(parts[0].value(u"charset"_s).toString(), u"utf-8"_s);
    QCOMPARE(parts[0].value(u"text"_s).toString(), mail.body);
    const bool has_html = html && !html->isEmpty();
    // Text, HTML and one leaf for each image: the row with two images gives 4. A mismatch returns
    // from the test here, so the indexes used below are within the list.
    QCOMPARE(parts.size(), has_html ? 2 + images.size() : 1);
    if (!has_html)
        return;
    QCOMPARE(parts[1].value(u"charset"_s).toString(), u"utf-8"_s);
    QCOMPARE(parts[1].value(u"text"_s).toString(), *html);
    for (qsizetype i = 0; i < images.size(); ++i) {
        const QJsonObject part = parts[2 + i];
        QCOMPARE(part.value(u"content_type"_s).toString(), u"image/"_s + images[i].subtype);
        QCOMPARE(part.value(u"transfer_encoding"_s).toString(), u"base64"_s);
        QCOMPARE(part.value(u"disposition"_s).toString(), u"inline"_s);
        QCOMPARE(part.value(u"filename"_s).toString(), images[i].filename);
        // The header has the id in angle brackets, while the cid: link in the HTML names it
        // without them. A mail program needs the two to agree to show the picture.
        QCOMPARE(part.value(u"content_id"_s).toString(), u'<' + images[i].cid + u'>');
        QCOMPARE(QByteArray::fromBase64(part.value(u"data_base64"_s).toString().toLatin1()),
                 images[i].data);
    }
}

void TestMime::texts_arrive_unchanged_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    const auto same = [](const char* name, const QString& text) {
        QTest::newRow(name) << text << text;
    };
    same("umlauts, dash and emoji", u"Grüße aus Köln – 🎂🎉 ßÄÖÜ\n"_s);
    // 200 times "ä" is 400 bytes, or 1200 characters once escaped, so this row needs soft breaks
    // both between plain letters and between escapes.
    same("lines longer than a line may be", QString(300, u'x') + u"\n"_s + QString(200, u'ä'));
    same("blanks and tabs at line ends", u"Zeilen mit Blanks am Ende  \nund Tab\t\nund Ende "_s);
    // In SMTP a line with a single dot ends the message, so a dot at a line's start is doubled
    // when sent and reduced again on arrival. The last line, a lone dot without a line end, is the
    // hardest case.
    same("dots at line starts", u".\n..\n.Punkt am Anfang\n."_s);
    same("equals signs and encoded-word look-alikes",
         u"a = b, =3D bleibt =3D, =?utf-8?b?eA==?=\n"_s);
    same("no line end at the end", u"ohne Zeilenende am Schluss"_s);
    same("empty lines", u"\n\nLeerzeilen\n\n"_s);
    same("empty", QString());
    QTest::newRow("CRLF line ends become line ends") << u"eins\r\ndrei\r\n"_s << u"eins\ndrei\n"_s;
    // verify_well_formed permits no bare CR in the message, yet the text must come back with it,
    // so it has to travel encoded.
    QTest::newRow("a lone CR stays a CR") << u"vor\rnach"_s << u"vor\rnach"_s;
}

void TestMime::texts_arrive_unchanged() {
    QFETCH(QString, text);
    QFETCH(QString, expected);

    SmtpMailer mailer(server_.settings());
    // Alone as the only part, and as both parts of an alternative.
    mailer.send(OutgoingMail{u"max@example.org"_s, u"Text"_s, text, std::nullopt, {}});
    const QJsonObject single = server_.messages().last().value(u"message"_s).toObject();
    verify_well_formed(single);
    QCOMPARE(single.value(u"tree"_s).toObject().value(u"text"_s).toString(), expected);

    // The "<p>" in front keeps the HTML body from being empty even in the row with the empty text.
    // Without it that row would give a single part, and the count of 2 below would fail.
    mailer.send(OutgoingMail{u"max@example.org"_s, u"Text"_s, text, u"<p>"_s + text, {}});
    const QJsonObject both = server_.messages().last().value(u"message"_s).toObject();
    verify_well_formed(both);
    const QList<QJsonObject> parts = leaves(both.value(u"tree"_s).toObject());
    QCOMPARE(parts.size(), 2);
    QCOMPARE(parts[0].value(u"text"_s).toString(), expected);
    QCOMPARE(parts[1].value(u"text"_s).toString(), u"<p>"_s + expected);
    QVERIFY(both.value(u"max_line_length"_s).toInt() <= 78);
}

void TestMime::subject_round_trips_data() {
    QTest::addColumn<QString>("subject");
    QTest::addColumn<bool>("encoded");

    QTest::newRow("plain ASCII") << u"Herzlichen Glueckwunsch, Max!"_s << false;
    QTest::newRow("umlauts") << u"Alles Gute zum Geburtstag, Jürgen Müller!"_s << true;
    // 341 characters of plain ASCII with blanks between the words: the line can be folded at the
    // blanks and needs no encoding.
    QTest::newRow("long ASCII is folded")
        << u"Erinnerung: "_s + QStringList(QList<QString>(30, u"Geburtstag"_s)).join(u' ') << false;
    QTest::newRow("long with umlauts")
        << QStringList(QList<QString>(25, u"Grüße"_s)).join(u' ') << true;
    // There is no blank to fold at and 1200 characters exceed the hard limit of 998, so even plain
    // ASCII has to become encoded words, which can be split over several lines.
    QTest::newRow("one word longer than a line may be") << QString(1200, u'x') << true;
    // Sent as it stands, this subject would be decoded by the reader and arrive as other text, so
    // it has to be encoded although it is ASCII.
    QTest::newRow("text that looks like an encoded word")
        << u"=?utf-8?q?nicht_dekodieren?="_s << true;
    QTest::newRow("emoji outside the BMP") << u"🎂 Torte für 👩‍👩‍👧"_s << true;
    QTest::newRow("tab inside") << u"a\tb"_s << false;
}

void TestMime::subject_round_trips() {
    QFETCH(QString, subject);
    QFETCH(bool, encoded);

    const QByteArray message = build_mime_message(
        QString(), SENDER, OutgoingMail{u"max@example.org"_s, subject, u"x"_s, std::nullopt, {}});
    const QJsonObject view = SmtpFixture::decode_message(message);
    verify_well_formed(view);
    // A tab is folded to a blank like any other control character.
    QCOMPARE(view.value(u"subject"_s).toString(), fold_header_text(subject));
    QCOMPARE(view.value(u"non_ascii"_s).toBool(), false);
    QCOMPARE(raw_header(message, "Subject").contains("=?utf-8?"), encoded);
    // The row with one word of 1200 characters is held only to the 998 of verify_well_formed; the
    // other subjects must keep to the recommended 78.
    if (subject.size() < 1000)
        QVERIFY(view.value(u"max_line_length"_s).toInt() <= 78);
}

void TestMime::from_header_by_sender_name_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected_display_name");
    QTest::addColumn<QByteArray>("expected_header"); // empty: encoded, not checked literally

    QTest::newRow("empty name: bare address")
        << QString() << QString() << QByteArray("From: verein@example.org");
    QTest::newRow("blank name: bare address")
        << u"  "_s << QString() << QByteArray("From: verein@example.org");
    QTest::newRow("plain name") << u"Verein Nord"_s << u"Verein Nord"_s
                                << QByteArray("From: Verein Nord <verein@example.org>");
    QTest::newRow("special characters are quoted")
        << u"Meier, Hans (Vorstand)"_s << u"Meier, Hans (Vorstand)"_s
        << QByteArray("From: \"Meier, Hans (Vorstand)\" <verein@example.org>");
    // Inside a quoted name a quotation mark and a backslash each take a backslash in front. The
    // C++ literal doubles these again, so \\\" below stands for \" in the header.
    QTest::newRow("quotes and backslash escaped")
        << u"Chor \"Cantabile\" \\ e.V."_s << u"Chor \"Cantabile\" \\ e.V."_s
        << QByteArray("From: \"Chor \\\"Cantabile\\\" \\\\ e.V.\" <verein@example.org>");
    QTest::newRow("umlauts are an encoded word")
        << u"Müller, Jürgen"_s << u"Müller, Jürgen"_s << QByteArray();
    QTest::newRow("long name with umlauts")
        << u"Förderverein der Freiwilligen Feuerwehr Großenhain-Süd e.V."_s
        << u"Förderverein der Freiwilligen Feuerwehr Großenhain-Süd e.V."_s << QByteArray();
}

void TestMime::from_header_by_sender_name() {
    QFETCH(QString, name);
    QFETCH(QString, expected_display_name);
    QFETCH(QByteArray, expected_header);

    const QByteArray message = build_mime_message(
        name, SENDER, OutgoingMail{u"max@example.org"_s, u"s"_s, u"x"_s, std::nullopt, {}});
    const QJsonObject view = SmtpFixture::decode_message(message);
    verify_well_formed(view);
    const QJsonArray from = view.value(u"from"_s).toArray();
    // A comma separates addresses, so "Meier, Hans (Vorstand)" without its quotes would be read as
    // more than one sender.
    QCOMPARE(from.size(), 1);
    QCOMPARE(from[0].toObject().value(u"display_name"_s).toString(), expected_display_name);
    QCOMPARE(from[0].toObject().value(u"address"_s).toString(), SENDER);
    QCOMPARE(view.value(u"non_ascii"_s).toBool(), false);
    if (!expected_header.isEmpty())
        QCOMPARE(raw_header(message, "From"), expected_header);
}

void TestMime::non_ascii_display_name_in_to_is_encoded() {
    const QByteArray message = build_mime_message(
        QString(), SENDER,
        OutgoingMail{
            u"Jürgen Müller <j@example.org>, max@example.org"_s, u"s"_s, u"x"_s, std::nullopt, {}});
    const QJsonObject view = SmtpFixture::decode_message(message);
    verify_well_formed(view);
    QCOMPARE(view.value(u"non_ascii"_s).toBool(), false);
    const QJsonArray to = view.value(u"to"_s).toArray();
    // The comma between the two addresses must survive as a separator: encoding the whole text as
    // one piece would leave a single broken address.
    QCOMPARE(to.size(), 2);
    QCOMPARE(to[0].toObject().value(u"display_name"_s).toString(), u"Jürgen Müller"_s);
    QCOMPARE(to[0].toObject().value(u"address"_s).toString(), u"j@example.org"_s);
    QCOMPARE(to[1].toObject().value(u"address"_s).toString(), u"max@example.org"_s);
    // An ASCII To text goes out as written.
    const QByteArray plain = build_mime_message(
        QString(), SENDER,
        OutgoingMail{u"\"Muster, Max\" <max@example.org>"_s, u"s"_s, u"x"_s, std::nullopt, {}});
    QCOMPARE(raw_header(plain, "To"), QByteArray("To: \"Muster, Max\" <max@example.org>"));
    // A bare address goes in angle brackets, as mail programs write it.
    const QByteArray bare = build_mime_message(
        QString(), SENDER, OutgoingMail{u"max@example.org"_s, u"s"_s, u"x"_s, std::nullopt, {}});
    QCOMPARE(raw_header(bare, "To"), QByteArray("To: <max@example.org>"));
}

void TestMime::header_addresses_of_a_to_text_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("addresses");

    QTest::newRow("one address") << u"max@example.org"_s << QStringList{u"max@example.org"_s};
    QTest::newRow("list with names") << u"a@example.org, Max Muster <max@example.org>"_s
                                     << QStringList{u"a@example.org"_s, u"max@example.org"_s};
    QTest::newRow("comma inside quotes")
        << u"\"Muster, Max\" <max@example.org>"_s << QStringList{u"max@example.org"_s};
    QTest::newRow("blanks around") << u"  max@example.org  "_s << QStringList{u"max@example.org"_s};
    // Empty entries are dropped, so the result is an empty list and not two empty addresses.
    QTest::newRow("only separators") << u" , "_s << QStringList{};
}

void TestMime::header_addresses_of_a_to_text() {
    QFETCH(QString, text);
    QFETCH(QStringList, addresses);
    QCOMPARE(header_addresses(text), addresses);
}

void TestMime::images_that_cannot_stand_in_a_header_are_refused_data() {
    QTest::addColumn<InlineImage>("picture");
    QTest::addColumn<QString>("message");

    // The two German texts are compared word for word with what the builder throws; a new wording
    // there needs the same change here.
    const QString cid_error = u"Ungültige Content-ID eines eingebetteten Bildes."_s;
    const QString type_error = u"Ungültiger Medientyp eines eingebetteten Bildes."_s;
    // Written as it is, the break would end the Content-ID header and the rest would stand as a
    // Bcc header of its own.
    QTest::newRow("line break in the content id")
        << InlineImage{u"karte\r\nBcc: x@example.org"_s, "x", u"image"_s, u"png"_s, u"k.png"_s}
        << cid_error;
    QTest::newRow("angle bracket in the content id")
        << InlineImage{u"karte>"_s, "x", u"image"_s, u"png"_s, u"k.png"_s} << cid_error;
    QTest::newRow("empty content id")
        << InlineImage{QString(), "x", u"image"_s, u"png"_s, u"k.png"_s} << cid_error;
    QTest::newRow("line break in the media type")
        << InlineImage{u"karte"_s, "x", u"image"_s, u"png\r\nBcc: x@example.org"_s, u"k.png"_s}
        << type_error;
    QTest::newRow("empty subtype")
        << InlineImage{u"karte"_s, "x", u"image"_s, QString(), u"k.png"_s} << type_error;
}

void TestMime::images_that_cannot_stand_in_a_header_are_refused() {
    QFETCH(InlineImage, picture);
    QFETCH(QString, message);
    try {
        // The mail has an HTML body because images go into a message only together with one.
        build_mime_message(
            QString(), SENDER,
            OutgoingMail{u"max@example.org"_s, u"s"_s, u"x"_s, u"<p>x</p>"_s, {picture}});
        QFAIL("no error");
    } catch (const ValueError& error) {
        QCOMPARE(error.message(), message);
    }
}

void TestMime::builder_output_stays_within_line_limits() {
    // A file name with line breaks folds to blanks; nothing of it reaches a header of its own.
    const OutgoingMail mail{
        u"max@example.org"_s,
        u"s"_s,
        u"x"_s,
        u"<p>x</p>"_s,
        {image(u"k"_s, u"png"_s, u"a\r\nContent-Type: text/evil\r\n.png"_s, 100000)}};
    const QByteArray message = build_mime_message(u"Verein"_s, SENDER, mail);
    const QJsonObject view = SmtpFixture::decode_message(message);
    verify_well_formed(view);
    // 100000 bytes make 133336 base64 characters, so the limit holds only if the image data is
    // broken into lines.
    QVERIFY(view.value(u"max_line_length"_s).toInt() <= 78);
    const QList<QJsonObject> parts = leaves(view.value(u"tree"_s).toObject());
    QCOMPARE(parts.size(), 3);
    // Each CRLF in the name becomes one blank, not two. The type checked next shows that the words
    // "Content-Type" in the name stayed a part of the name.
    QCOMPARE(parts[2].value(u"filename"_s).toString(), u"a Content-Type: text/evil .png"_s);
    QCOMPARE(parts[2].value(u"content_type"_s).toString(), u"image/png"_s);
}

void TestMime::encoders_agree_with_pythons_on_random_input() {
    // The fixed seed gives the same cases in each run, so a failure can be repeated. Adding a
    // draw, or changing the pieces of random_text, changes the cases that follow.
    QRandomGenerator random(20251221);
    QJsonArray cases;
    for (int i = 0; i < 200; ++i) {
        // Sizes around the line lengths and a few long ones.
        const int length = i < 160 ? i : int(random.bounded(20000));
        const QString text = random_text(random, length);
        QByteArray blob(length, Qt::Uninitialized);
        for (char& c : blob)
            c = char(random.bounded(256));
        const QByteArray qp = quoted_printable(text);
        QCOMPARE(qp, reference_quoted_printable(text));
        // Splitting at LF leaves the CR on the line, so 77 here means 76 characters of text.
        for (const QByteArray& line : qp.split('\n'))
            QVERIFY(line.size() <= 77);
        // Base64 carries the control characters and arbitrary bytes through JSON unharmed. The
        // lines of base64_lines are expected without a final CRLF, which is why the script takes
        // that off Python's result.
        cases.append(QJsonObject{
            {u"text"_s, QString::fromLatin1(text.toUtf8().toBase64())},
            {u"qp"_s, QString::fromLatin1(qp.toBase64())},
            {u"blob"_s, QString::fromLatin1(blob.toBase64())},
            {u"b64"_s, QString::fromLatin1(base64_lines(blob))},
        });
    }
#ifdef Q_OS_WIN
    QSKIP("Python's decoders are the Linux side's; the reference encoder agreed above.");
#endif
    // Python's quopri decodes what the encoder wrote back to the text, line ends as CRLF;
    // its base64 module makes the very same lines.
    const char* const script = R"(
import base64, json, quopri, sys
bad = []
for i, case in enumerate(json.load(sys.stdin)):
    text = base64.b64decode(case["text"])
    text = text.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    if quopri.decodestring(base64.b64decode(case["qp"])) != text:
        bad.append("qp %d" % i)
    lines = base64.encodebytes(base64.b64decode(case["blob"])).decode().replace("\n", "\r\n")
    if lines.removesuffix("\r\n") != case["b64"]:
        bad.append("base64 %d" % i)
print(" ".join(bad))
)";
    QProcess python;
    python.start(u"python3"_s, {u"-c"_s, QString::fromUtf8(script)});
    QVERIFY(python.waitForStarted());
    python.write(QJsonDocument(cases).toJson(QJsonDocument::Compact));
    // The script reads its input to the end before it does anything; with the channel left open it
    // would wait until the timeout below.
    python.closeWriteChannel();
    QVERIFY(python.waitForFinished(60000));
    // Checked before the exit code, so that a Python traceback appears in the test log and not
    // merely a number.
    QCOMPARE(python.readAllStandardError(), QByteArray());
    QCOMPARE(python.exitCode(), 0);
    // The script prints the cases that differ, such as "qp 17 base64 17", and an empty line when
    // there are none.
    QCOMPARE(python.readAllStandardOutput().trimmed(), QByteArray());
}

void TestMime::date_header_in_rfc5322_form_data() {
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("winter time, one-digit day")
        << QDateTime(QDate(2025, 3, 7), QTime(8, 0, 12), Qt::OffsetFromUTC, 3600)
        << QByteArray("Fri, 7 Mar 2025 08:00:12 +0100");
    // The offset is the one the time itself carries, +0200 even in December; the zone of the
    // machine running the test must not come in.
    QTest::newRow("summer time, end of the year's month names")
        << QDateTime(QDate(2026, 12, 21), QTime(23, 59, 59), Qt::OffsetFromUTC, 7200)
        << QByteArray("Mon, 21 Dec 2026 23:59:59 +0200");
    // -12600 seconds are minus 3 hours and 30 minutes. The sign stands once in front and the
    // minutes follow without one: -0330.
    QTest::newRow("negative offset with minutes")
        << QDateTime(QDate(2024, 2, 29), QTime(0, 5, 0), Qt::OffsetFromUTC, -(3 * 3600 + 1800))
        << QByteArray("Thu, 29 Feb 2024 00:05:00 -0330");
    QTest::newRow("UTC") << QDateTime(QDate(2025, 1, 5), QTime(12, 0, 0), Qt::UTC)
                         << QByteArray("Sun, 5 Jan 2025 12:00:00 +0000");
}

void TestMime::date_header_in_rfc5322_form() {
    QFETCH(QDateTime, time);
    QFETCH(QByteArray, expected);
    QCOMPARE(date_header_value(time), expected);
}

void TestMime::date_and_message_id_are_those_of_the_sending_time() {
    // Whole seconds, because the header carries nothing finer and the time read back is compared
    // for equality.
    const QDateTime now(QDate(2025, 3, 7), QTime(8, 0, 12), Qt::LocalTime);
    set_clock_for_testing(now);
    const OutgoingMail mail{u"max@example.org"_s, u"s"_s, u"x"_s, std::nullopt, {}};
    const QByteArray first = build_mime_message(QString(), SENDER, mail);
    const QByteArray second = build_mime_message(QString(), SENDER, mail);
    // The clock goes back to real time before the first check: a failed check returns at once and
    // would leave the fixed time to the tests after it.
    set_clock_for_testing(std::nullopt);

    const QJsonObject view = SmtpFixture::decode_message(first);
    verify_well_formed(view);
    // Python reads the header back as the same instant with the local offset.
    QCOMPARE(QDateTime::fromString(view.value(u"date"_s).toString(), Qt::ISODate), now);
    // Two QDateTime values are equal when they mean the same instant, whatever their offsets, so
    // the offset needs a check of its own.
    QCOMPARE(QDateTime::fromString(view.value(u"date"_s).toString(), Qt::ISODate).offsetFromUtc(),
             now.offsetFromUtc());
    const QString id = view.value(u"message_id"_s).toString();
    QVERIFY2(QRegularExpression(u"\\A<[0-9a-f]{32}@example\\.org>\\z"_s).match(id).hasMatch(),
             qPrintable(id));
    // Same mail and same fixed time, and still two ids: the id must not follow from the time and
    // the content alone.
    QVERIFY(raw_header(second, "Message-ID") != raw_header(first, "Message-ID"));
}

void TestMime::message_id_takes_the_senders_domain_data() {
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QByteArray>("domain");

    QTest::newRow("plain") << u"verein@Example.ORG"_s << QByteArray("example.org");
    QTest::newRow("umlaut domain in its ASCII form")
        << u"info@müller-verein.de"_s << QByteArray("xn--mller-verein-dlb.de");
    // The domain begins after the last at sign; cutting at the first would give b"@verein.de.
    QTest::newRow("at sign in a quoted local part")
        << u"\"a@b\"@verein.de"_s << QByteArray("verein.de");
    QTest::newRow("no domain") << u"verein"_s << QByteArray("localhost");
    // A blank or ">" would break the id in its angle brackets, so the whole domain gives way to
    // localhost and is not repaired.
    QTest::newRow("characters no header may carry")
        << u"a@exa mple>.org"_s << QByteArray("localhost");
}

void TestMime::message_id_takes_the_senders_domain() {
    QFETCH(QString, sender);
    QFETCH(QByteArray, domain);
    const QByteArray id = message_id_value(sender);
    // An opening bracket, 32 hex digits, the at sign, the domain and a closing bracket: 46 bytes
    // for example.org. Together with the ending checked next, this fixes the length of the part
    // before the at sign.
    QCOMPARE(id.size(), 1 + 32 + 1 + domain.size() + 1);
    QVERIFY(id.endsWith(QByteArray('@' + domain + '>')));
}

// The rows cover a single part, an alternative and one with a related image, because the two
// headers belong at the top of the message whichever structure follows.
void TestMime::every_mail_says_it_was_sent_by_a_machine_data() {
    QTest::addColumn<std::optional<QString>>("html");
    QTest::addColumn<QList<InlineImage>>("images");
    QTest::newRow("plain text") << std::optional<QString>() << QList<InlineImage>();
    QTest::newRow("html") << std::optional<QString>(u"<p>Hallo</p>"_s) << QList<InlineImage>();
    QTest::newRow("card with picture")
        << std::optional<QString>(u"<img src=\"cid:geburtstagskarte\">"_s)
        << QList<InlineImage>{image(u"geburtstagskarte"_s, u"png"_s, u"karte.png"_s, 900)};
}

void TestMime::every_mail_says_it_was_sent_by_a_machine() {
    QFETCH(std::optional<QString>, html);
    QFETCH(QList<InlineImage>, images);
    const OutgoingMail mail{u"max@example.org"_s, u"Geburtstag"_s, u"Hallo"_s, html, images};
    const QByteArray message = build_mime_message(QString(), SENDER, mail);
    // Out-of-office replies (RFC 3834) and Exchange's auto-replies keep quiet for these.
    QCOMPARE(raw_header(message, "Auto-Submitted"), QByteArray("Auto-Submitted: auto-generated"));
    QCOMPARE(raw_header(message, "X-Auto-Response-Suppress"),
             QByteArray("X-Auto-Response-Suppress: All"));

    SmtpMailer mailer(server_.settings());
    mailer.send(mail);
    const QJsonObject view = server_.messages().last().value(u"message"_s).toObject();
    verify_well_formed(view);
}

// A QCoreApplication is enough for these tests, so they run without a display. The include after
// it brings in the meta-object code for TestMime, needed because the Q_OBJECT class is defined in
// a .cpp file.
QTEST_GUILESS_MAIN(TestMime)
#include "test_mime.moc"
