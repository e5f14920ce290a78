// Reading the member files clubs have (spreadsheet CSV, vCard) through the import preview,
// and storing them with duplicates recognised.

#include "lindora/base/errors.h"
#include "lindora/db/members.h"
#include "lindora/db/stores.h"
#include "lindora/formats/csv.h"
#include "lindora/formats/member_export.h"
#include "lindora/formats/member_import.h"
#include "lindora/formats/vcard.h"
#include "tests/test_storage_fixture.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace lindora;
using lindora::test::describe;
using lindora::test::make_member;
using lindora::test::scalar_text;
using lindora::test::TempDatabase;

// These types appear as columns of the data tables below, and QTest passes such cells through
// QVariant.
Q_DECLARE_METATYPE(lindora::TextEncoding)
Q_DECLARE_METATYPE(lindora::DuplicatePolicy)
Q_DECLARE_METATYPE(lindora::ExportFormat)

namespace {

// The fixed "today" handed to preview and import. Two-digit years, entry dates in the future and
// the list of members due today depend on it, so expected values here stay right whatever the real
// date is.
const QDate TODAY(2025, 6, 15);

// Gives the three flags as digits in the order card, birthday, age: a member who wants a card and
// the age told but not the birthday reads "1 0 1".
QString flags(const Member& member) {
    return u"%1 %2 %3"_s.arg(int(member.send_card))
        .arg(int(member.share_birthday))
        .arg(int(member.share_age));
}

// "Name: send_card share_birthday share_age" per new row, the text of a problem row.
QStringList describe_flags(const ImportPreview& preview) {
    // Keeps one entry per row in file order, so a problem row holds its place among the others. A
    // duplicate would be shown like a new row.
    QStringList result;
    for (const ImportRow& row : preview.rows) {
        result.append(row.status == RowStatus::Problem
                          ? row.problem
                          : row.member.name + u": "_s + flags(row.member));
    }
    return result;
}

// Club defaults unlike the seeded ones, so that a test sees where a flag came from.
void set_member_defaults(SQLite::Database& conn, const QString& send_card,
                         const QString& share_birthday, const QString& share_age) {
    // Settings are stored as text, hence "0" and "1" as strings. Call this before preview(), since
    // the preview already carries the filled-in flags.
    SettingsRepository settings(conn);
    settings.set(u"default_send_card"_s, send_card);
    settings.set(u"default_share_birthday"_s, share_birthday);
    settings.set(u"default_share_age"_s, share_age);
}

// Turns a preview into comparable text with one entry per row. New members appear in the form
// name|email|birthday|group|active|note, with active as 1 or 0, so that the expected lists below
// can be read column by column.
QStringList describe_rows(const ImportPreview& preview) {
    QStringList result;
    for (const ImportRow& row : preview.rows) {
        switch (row.status) {
        case RowStatus::New:
            result.append(describe(row.member));
            break;
        case RowStatus::Duplicate:
            // The line number is filled in first and the text last. The text contains a member's
            // name, and a percent sign with a digit in it would be taken for a placeholder by a
            // further arg().
            result.append(u"Dublette %1: %2"_s.arg(row.line).arg(row.duplicate_text));
            break;
        case RowStatus::Problem:
            result.append(row.problem);
            break;
        }
    }
    return result;
}

// Encodes just what the samples need. From U+00A0 to U+00FF the code point equals the Windows-1252
// byte, so ü (U+00FC) becomes 0xFC; the euro sign and the two German quotes lie outside and have
// bytes of their own. Another character from outside, such as a dash, needs its own branch or
// trips the assertion.
QByteArray windows_1252(const QString& text) {
    QByteArray bytes;
    for (const QChar c : text) {
        if (c == u'€') {
            bytes.append('\x80');
        } else if (c == u'„') {
            bytes.append('\x84');
        } else if (c == u'“') {
            bytes.append('\x93');
        } else {
            Q_ASSERT(c.unicode() < 0x100);
            bytes.append(char(c.unicode()));
        }
    }
    return bytes;
}

// Writes the mark FF FE and then each UTF-16 unit with the low byte first: "N" (U+004E) becomes 4E
// 00.
QByteArray utf16le_with_bom(const QString& text) {
    QByteArray bytes("\xff\xfe");
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

} // namespace

// Most tests follow one path: bytes go into MemberImport, which detects format, encoding and
// separator; preview() compares the rows with a database; apply_import() stores them under a
// duplicate policy. Each test opens temporary databases of its own, so stored members and changed
// settings do not reach the next one.
class TestMemberImport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Files as the programs write them that clubs keep their lists in.
    void real_files_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<TextEncoding>("encoding");
        QTest::addColumn<QStringList>("rows");

        // One text serves three rows of the table in different encodings, and all three expect the
        // same members. It holds a comma and a euro sign inside a cell, a birthday without a year,
        // an empty address and an inactive member.
        const QString excel = u"Name;E-Mail;Geburtstag;Gruppe;Aktiv;Notiz\r\n"
                              u"Jürgen Groß;juergen@example.org;05.03.1985;Männerchor;ja;"
                              u"„Bass“, 5 €\r\n"
                              u"Zoë Weiß;;29.02.;Jugend;nein;\r\n"_s;
        const QStringList excel_rows = {
            u"Jürgen Groß|juergen@example.org|05.03.1985|Männerchor|1|„Bass“, 5 €"_s,
            u"Zoë Weiß||29.02.|Jugend|0|"_s};
        QTest::newRow("Excel CSV (Trennzeichen-getrennt): semicolons, Windows-1252")
            << windows_1252(excel) << u";"_s << TextEncoding::Windows1252 << excel_rows;
        // The byte-order mark is reported through the encoding value and must not end up in the
        // first header; otherwise "Name" would not be recognised and the rows would have no name.
        QTest::newRow("Excel CSV UTF-8: semicolons, byte-order mark")
            << "\xef\xbb\xbf" + excel.toUtf8() << u";"_s << TextEncoding::Utf8WithBom << excel_rows;
        // replace() changes a string in place, so it works on a copy and leaves the shared sample
        // as it is.
        QTest::newRow("Excel Unicode text: tabs, UTF-16 with byte-order mark")
            << utf16le_with_bom(QString(excel).replace(u';', u'\t')) << u"\t"_s
            << TextEncoding::Utf16LittleEndian << excel_rows;
        // Two-digit years take the latest century that does not lie in the future: with TODAY in
        // June 2025, 85 becomes 1985, 25 becomes 2025 and 26 becomes 1926. The quoted cells hold a
        // comma and a line break, and without a column for it the members count as active.
        QTest::newRow("LibreOffice export: commas, quotes, two-digit years")
            << QByteArray("Name,E-Mail,Geburtsdatum,Abteilung,Bemerkung\n"
                          "\"M\xc3\xbcller, Eva\",eva@example.org,05.03.85,Chor,\"zwei\nZeilen\"\n"
                          "Tim Klein,,01.01.25,,\n"
                          "Ida Alt,,02.01.26,,\n")
            << u","_s << TextEncoding::Utf8
            << QStringList{u"Müller, Eva|eva@example.org|05.03.1985|Chor|1|zwei\nZeilen"_s,
                           u"Tim Klein||01.01.2025||1|"_s, u"Ida Alt||02.01.1926||1|"_s};
        // The first header has a blank behind it and the column order differs from the program's
        // own, so the fields have to be found by normalised name and not by position.
        QTest::newRow("comma file with byte-order mark, English headers in other case")
            << QByteArray("\xef\xbb\xbf"
                          "EMAIL , Full Name,Birthday,GROUP,Notes\r\n"
                          "a@example.org,Anna Beispiel,1985-07-03,Vorstand,x\r\n")
            << u","_s << TextEncoding::Utf8WithBom
            << QStringList{u"Anna Beispiel|a@example.org|03.07.1985|Vorstand|1|x"_s};
        // First and last name are joined with one blank. Without a first name the result is
        // "Solo", with no blank in front. The birthday cell "24.12. " is trimmed, and the column
        // "Mitgliedsnr" belongs to no field and is left out.
        QTest::newRow("membership program: Vorname;Nachname, E-Mail-Adresse, T.M.JJJJ")
            << QByteArray("Mitgliedsnr;Vorname;Nachname;E-Mail-Adresse;Geburtsdatum;Sparte\r\n"
                          "17;Dieter;Gro\xc3\x9f;dieter@example.org;3.7.1950;Tennis\r\n"
                          "18;;Solo;;24.12. ;\r\n")
            << u";"_s << TextEncoding::Utf8
            << QStringList{u"Dieter Groß|dieter@example.org|03.07.1950|Tennis|1|"_s,
                           u"Solo||24.12.||1|"_s};
        // The line "sep=;" names the separator for Excel and is neither header nor member. A time
        // behind the date is dropped in both notations.
        QTest::newRow("Excel's sep= line, dates with a time of day")
            << QByteArray("sep=;\r\nName;Geburtstag\r\nAnna;1985-07-03 00:00:00\r\n"
                          "Bernd;03.07.1985 00:00\r\n")
            << u";"_s << TextEncoding::Utf8
            << QStringList{u"Anna||03.07.1985||1|"_s, u"Bernd||03.07.1985||1|"_s};
    }

    void real_files() {
        QFETCH(QByteArray, content);
        QFETCH(QString, separator);
        QFETCH(TextEncoding, encoding);
        QFETCH(QStringList, rows);

        TempDatabase temp;
        auto conn = temp.open();
        // Detection happens in the constructor, so format, separator and encoding can be asked for
        // before there is a preview.
        const MemberImport source(content);
        QCOMPARE(source.format(), ImportFormat::Csv);
        QCOMPARE(QString(source.separator()), separator);
        QCOMPARE(source.encoding(), encoding);
        const ImportPreview preview = source.preview(conn, TODAY);
        QCOMPARE(describe_rows(preview), rows);
        // Nothing is stored before the import is applied.
        QVERIFY(MemberRepository(conn).list().isEmpty());

        const MemberImportResult result = apply_import(conn, preview, DuplicatePolicy::Skip, TODAY);
        QCOMPARE(result.imported, rows.size());
        QCOMPARE(result.errors, 0);
        // The store returns members in its own order and not in that of the file. Both lists are
        // sorted, so the comparison is about content alone.
        QStringList stored = describe(MemberRepository(conn).list());
        QStringList expected = rows;
        stored.sort();
        expected.sort();
        QCOMPARE(stored, expected);
    }

    void header_names_map_to_fields_data() {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("field");
        QTest::newRow("Name") << u"Name"_s << u"name"_s;
        // The blanks around this name and the capitals in the next row belong to the test: headers
        // are matched after trimming and without regard to letter case.
        QTest::newRow("Vorname") << u" vorname "_s << u"first_name"_s;
        QTest::newRow("Nachname") << u"NACHNAME"_s << u"last_name"_s;
        QTest::newRow("E-Mail") << u"E-Mail"_s << u"email"_s;
        QTest::newRow("E-Mail-Adresse") << u"E-Mail-Adresse"_s << u"email"_s;
        QTest::newRow("Email") << u"Email"_s << u"email"_s;
        QTest::newRow("e mail") << u"e mail"_s << u"email"_s;
        QTest::newRow("Geburtstag") << u"Geburtstag"_s << u"birthday"_s;
        QTest::newRow("Geburtsdatum") << u"Geburtsdatum"_s << u"birthday"_s;
        QTest::newRow("Gruppe") << u"Gruppe"_s << u"group"_s;
        QTest::newRow("Abteilung") << u"Abteilung"_s << u"group"_s;
        QTest::newRow("Aktiv") << u"aktiv"_s << u"active"_s;
        QTest::newRow("Notiz") << u"Notiz"_s << u"note"_s;
        QTest::newRow("Bemerkung") << u"Bemerkung"_s << u"note"_s;
        QTest::newRow("Glückwunsch") << u"Glückwunsch"_s << u"send_card"_s;
        QTest::newRow("Glückwunschkarte senden") << u"Glückwunschkarte senden"_s << u"send_card"_s;
        // This column says whether others are told about the birthday, so it maps to
        // share_birthday although its name mentions no birthday. The longer header in the next row
        // contains "Geburtstag" and still must not be taken for the birthday column.
        QTest::newRow("Info an andere") << u"Info an andere"_s << u"share_birthday"_s;
        QTest::newRow("Geburtstag anderen mitteilen")
            << u"Geburtstag anderen mitteilen"_s << u"share_birthday"_s;
        QTest::newRow("Alter") << u"Alter"_s << u"share_age"_s;
        QTest::newRow("Alter nennen") << u"Alter nennen"_s << u"share_age"_s;
        for (const QString& header : {u"Mitglied seit"_s, u"Eintritt"_s, u"Eintrittsdatum"_s,
                                      u"Beitritt"_s, u"Member since"_s, u"Joined"_s})
            QTest::newRow(qPrintable(header)) << header << u"member_since"_s;
        // A header without a field gives an empty string and no error, so that files with extra
        // columns can be read.
        QTest::newRow("unknown") << u"Telefon"_s << QString();
    }

    void header_names_map_to_fields() {
        QFETCH(QString, header);
        QFETCH(QString, field);
        QCOMPARE(field_for_header(header), field);
    }

    void birthday_forms_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("birthday");
        QTest::newRow("TT.MM.JJJJ") << u"05.03.1985"_s << u"05.03.1985"_s;
        QTest::newRow("T.M.JJJJ") << u"5.3.1985"_s << u"05.03.1985"_s;
        QTest::newRow("TT.MM.JJ, last century") << u"05.03.85"_s << u"05.03.1985"_s;
        QTest::newRow("TT.MM.JJ, this year") << u"05.03.25"_s << u"05.03.2025"_s;
        // 2026 lies after TODAY, so the year becomes 1926, whereas 25 in the row above stays in
        // this century because 5 March 2025 has passed.
        QTest::newRow("TT.MM.JJ, next year is in the past century")
            << u"05.03.26"_s << u"05.03.1926"_s;
        QTest::newRow("TT.MM.JJ, 00") << u"1.1.00"_s << u"01.01.2000"_s;
        QTest::newRow("TT.MM.") << u"24.12."_s << u"24.12."_s;
        QTest::newRow("JJJJ-MM-TT") << u"1985-03-05"_s << u"05.03.1985"_s;
        QTest::newRow("with time") << u"1985-03-05T00:00:00"_s << u"05.03.1985"_s;
    }

    void birthday_forms() {
        QFETCH(QString, text);
        QFETCH(QString, birthday);
        const Birthday parsed = parse_import_birthday(text, TODAY);
        // Goes through format_birthday() so that one string covers day, month and year: "5.3.1985"
        // comes back padded as 05.03.1985, and a missing year leaves "24.12.".
        QCOMPARE(format_birthday(parsed.day, parsed.month, parsed.year), birthday);
    }

    void vcards_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("rows");

        QTest::newRow("vCard 4.0, every birthday form")
            << QByteArray("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Anna Full\r\nBDAY:19850305\r\n"
                          "END:VCARD\r\n"
                          "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Bernd Dash\r\nBDAY:1985-03-05\r\n"
                          "END:VCARD\r\n"
                          "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Carla Noyear\r\nBDAY:--0305\r\n"
                          "END:VCARD\r\n"
                          "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Dora Noyear\r\nBDAY:--03-05\r\n"
                          "END:VCARD\r\n"
                          "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Emil Apple\r\n"
                          "BDAY;X-APPLE-OMIT-YEAR=1604:1604-03-05\r\nEND:VCARD\r\n"
                          "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Frida Omit\r\n"
                          "BDAY;X-APPLE-OMIT-YEAR=1900:1900-03-05\r\nEND:VCARD\r\n"
                          "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Gerd Time\r\n"
                          "BDAY:1985-03-05T00:00:00Z\r\nEND:VCARD\r\n"
                          "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Hans Kaputt\r\nBDAY:1985-02-30\r\n"
                          "END:VCARD\r\n")
            << QStringList{u"Anna Full||05.03.1985||1|"_s,
                           u"Bernd Dash||05.03.1985||1|"_s,
                           u"Carla Noyear||05.03.||1|"_s,
                           u"Dora Noyear||05.03.||1|"_s,
                           u"Emil Apple||05.03.||1|"_s,
                           u"Frida Omit||05.03.||1|"_s,
                           u"Gerd Time||05.03.1985||1|"_s,
                           u"Zeile 36 (Hans Kaputt): „1985-02-30“ ist kein gültiges Datum."_s};
        // N lists the family name first, so "Groß;Jürgen" has to be turned round. The second
        // address wins through pref, although a group prefix "item1." stands before its name. A
        // member has one group, so the first category is taken. The folded line loses its break
        // and one blank, which makes "Fort" and "setzung" a single word.
        QTest::newRow("vCard 3.0: N only, preferred e-mail, categories, escaped note, folding")
            << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Gro\xc3\x9f;J\xc3\xbcrgen;;;\r\n"
                          "EMAIL;TYPE=INTERNET:privat@example.org\r\n"
                          "item1.EMAIL;TYPE=INTERNET,pref:verein@example.org\r\n"
                          "BDAY:1950-07-03\r\nCATEGORIES:Chor,Vorstand\r\n"
                          "NOTE:Zeile eins\\nZeile zwei\\, mit Komma und einer sehr langen Fort\r\n"
                          " setzung\r\nEND:VCARD\r\n")
            << QStringList{u"Jürgen Groß|verein@example.org|03.07.1950|Chor|1|Zeile eins\nZeile "
                           u"zwei, mit Komma und einer sehr langen Fortsetzung"_s};
        // In vCard 4.0 the lowest PREF number is the most preferred, so the address written second
        // is taken. The lines end in plain \n, which must be read as well as CRLF.
        QTest::newRow("vCard 4.0: PREF=1 wins over the first address")
            << QByteArray("BEGIN:VCARD\nVERSION:4.0\nFN:Ida\nEMAIL;PREF=2:zwei@example.org\n"
                          "EMAIL;TYPE=work;PREF=1:eins@example.org\nBDAY:--1224\nEND:VCARD\n")
            << QStringList{u"Ida|eins@example.org|24.12.||1|"_s};
        // In version 2.1 parameters may stand without a name, as PREF and QUOTED-PRINTABLE do
        // here. Each property has its own character set: =C3=BC is ü in UTF-8, =FC is ü in
        // Latin-1. After a soft break the blank at the start of the next line is text and stays,
        // giving "die Familie"; unfolding would have removed it. The encoded =0D=0A stays as CRLF
        // in the note.
        QTest::newRow("vCard 2.1: quoted-printable in Latin-1 and UTF-8, soft line breaks")
            << QByteArray("BEGIN:VCARD\r\nVERSION:2.1\r\n"
                          "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:J=C3=BCrgen M=C3=BCller\r\n"
                          "EMAIL;PREF;INTERNET:jm@example.org\r\n"
                          "BDAY:19640229\r\n"
                          "NOTE;CHARSET=ISO-8859-1;QUOTED-PRINTABLE:Gr=FC=DFe an die=\r\n"
                          " Familie=0D=0Aund mehr\r\n"
                          "END:VCARD\r\n")
            << QStringList{u"Jürgen Müller|jm@example.org|29.02.1964||1|Grüße an die "
                           u"Familie\r\nund mehr"_s};
        // Broken cards: every card is a row, none is dropped without a word.
        QTest::newRow("the last card cut short")
            << QByteArray("BEGIN:VCARD\r\nFN:Anna\r\nBDAY:1985-03-05\r\nEND:VCARD\r\n"
                          "BEGIN:VCARD\r\nFN:Bert\r\nBDAY:1986-04-06\r\n")
            << QStringList{u"Anna||05.03.1985||1|"_s,
                           u"Zeile 5 (Bert): Die Karte endet nicht mit END:VCARD: Die Datei ist "
                           u"wohl abgeschnitten."_s};
        QTest::newRow("a card begun inside another")
            << QByteArray("BEGIN:VCARD\nFN:Anna\nBDAY:1985-03-05\nBEGIN:VCARD\nFN:Bert\n"
                          "BDAY:1986-04-06\nEND:VCARD\n")
            << QStringList{u"Zeile 1 (Anna): Die Karte endet nicht mit END:VCARD, bevor in Zeile "
                           u"4 die nächste beginnt."_s,
                           u"Bert||06.04.1986||1|"_s};
        // The trailing = asks for the next line to be joined, but that line is END:VCARD. If it
        // were swallowed, Anna's card would have no end and would run into Bert's. The byte =DF
        // without a character set is read as ß.
        QTest::newRow("a soft line break before END:VCARD")
            << QByteArray("BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Anna\r\nBDAY:19850305\r\n"
                          "NOTE;QUOTED-PRINTABLE:Gru=DF=\r\nEND:VCARD\r\n"
                          "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Bert\r\nBDAY:19860406\r\n"
                          "END:VCARD\r\n")
            << QStringList{u"Anna||05.03.1985||1|Gruß"_s, u"Bert||06.04.1986||1|"_s};
    }

    void vcards() {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, rows);
        TempDatabase temp;
        auto conn = temp.open();
        const MemberImport source(content);
        QCOMPARE(source.format(), ImportFormat::VCard);
        // The preview alone is tested here. The database is empty, so no card of these samples can
        // match a stored member.
        QCOMPARE(describe_rows(source.preview(conn, TODAY)), rows);
    }

    // The import's counts add up to the cards of the file.
    void every_card_is_counted() {
        TempDatabase temp;
        auto conn = temp.open();
        const MemberImport source(QByteArray("BEGIN:VCARD\nFN:Anna\nBDAY:1985-03-05\nEND:VCARD\n"
                                             "BEGIN:VCARD\nFN:Bert\nBDAY:1986-04-06\n"));
        const MemberImportResult result = apply_import(conn, source.preview(conn, TODAY));
        // Anna is stored and the cut card of Bert counts as an error, which gives 1 + 0 + 1 = 2. A
        // card lost on the way would make the sum smaller.
        QCOMPARE(result.imported + result.duplicates + result.errors, 2);
        QCOMPARE(result.errors, 1);
    }

    // A UTF-8 file with stray Windows-1252 bytes: the other lines stay UTF-8, the broken ones
    // are read as Windows-1252 and named; the user may choose otherwise.
    void stray_bytes_are_read_line_by_line_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<TextEncoding>("encoding");
        QTest::addColumn<QStringList>("notices");
        QTest::addColumn<QStringList>("names");
        const QByteArray head = "Name;Geburtstag\r\n";
        QTest::newRow("one stray byte")
            << QByteArray(head + "J\xc3\xbcrgen M\xc3\xbcller;05.03.1985\r\n"
                                 "Gr\xfc\xdf Gott;06.03.1985\r\nZo\xc3\xab;07.03.1985\r\n")
            << TextEncoding::Utf8WithWindows1252Lines
            << QStringList{u"Zeile 3 ist nicht UTF-8: als Windows-1252 gelesen"_s}
            << QStringList{u"Jürgen Müller"_s, u"Grüß Gott"_s, u"Zoë"_s};
        // E9 opens a three-byte sequence in UTF-8, but a semicolon follows. The decoder must not
        // take the separator along, or the birthday would slide into the name.
        QTest::newRow("two broken lines, the stray byte at the end")
            << QByteArray(head + "\xc4nne;05.03.1985\r\nJ\xc3\xbcrgen;06.03.1985\r\n"
                                 "Bert\xe9;07.03.1985\r\n")
            << TextEncoding::Utf8WithWindows1252Lines
            << QStringList{u"Zeile 2 ist nicht UTF-8: als Windows-1252 gelesen"_s,
                           u"Zeile 4 ist nicht UTF-8: als Windows-1252 gelesen"_s}
            << QStringList{u"Änne"_s, u"Jürgen"_s, u"Berté"_s};
        QTest::newRow("no UTF-8 at all: Windows-1252 throughout, its first line named")
            << QByteArray(head + "Anna;05.03.1985\r\nJ\xfcrgen;06.03.1985\r\nM\xe4x;07.03.1985\r\n")
            << TextEncoding::Windows1252
            << QStringList{u"Zeile 3 ist nicht UTF-8: als Windows-1252 gelesen"_s}
            << QStringList{u"Anna"_s, u"Jürgen"_s, u"Mäx"_s};
        QTest::newRow("valid UTF-8: nothing to say")
            << QByteArray(head + "J\xc3\xbcrgen;06.03.1985\r\n") << TextEncoding::Utf8
            << QStringList() << QStringList{u"Jürgen"_s};
    }
    void stray_bytes_are_read_line_by_line() {
        QFETCH(QByteArray, content);
        QFETCH(TextEncoding, encoding);
        QFETCH(QStringList, notices);
        QFETCH(QStringList, names);
        TempDatabase temp;
        auto conn = temp.open();
        MemberImport source(content);
        QCOMPARE(source.encoding(), encoding);
        QCOMPARE(source.encoding_notices(), notices);
        QStringList read;
        for (const ImportRow& row : source.preview(conn, TODAY).rows)
            read.append(row.member.name);
        QCOMPARE(read, names);
        // Chosen by hand, the whole file is read so and nothing is named.
        source.set_encoding(TextEncoding::Windows1252);
        // The file detected as Windows-1252 is left out of this check, because for it the choice
        // by hand equals the detected encoding.
        if (encoding != TextEncoding::Windows1252)
            QCOMPARE(source.encoding_notices(), QStringList());
        source.set_encoding(TextEncoding::Utf8WithWindows1252Lines);
        // Going back to reading line by line brings the notices again, so they are worked out for
        // the chosen encoding. The number is compared for each sample, including none for the
        // valid file and one for the file that is Windows-1252 throughout.
        QCOMPARE(source.encoding_notices().size(), notices.size());
    }

    void problem_rows_name_line_member_and_value() {
        TempDatabase temp;
        auto conn = temp.open();
        const MemberImport source(QByteArray("Vorname;Nachname;Geburtstag\r\n"
                                             "Anna;Beispiel;03.07.1985\r\n"
                                             "\r\n"
                                             "Bernd;\"Zwei\r\nZeilen\";\r\n"
                                             "Dieter;Gro\xc3\x9f;31.02.1990\r\n"
                                             ";;01.01.1990\r\n"
                                             "Emil;Ende;13.13.1990\r\n"
                                             "Frida;Form;3/7/1985\r\n"));
        const ImportPreview preview = source.preview(conn, TODAY);
        QCOMPARE(preview.problems(),
                 (QStringList{
                     u"Zeile 4 (Bernd Zwei\r\nZeilen): Geburtstag fehlt."_s,
                     u"Zeile 6 (Dieter Groß): „31.02.1990“ ist kein gültiges Datum."_s,
                     u"Zeile 7: Name fehlt."_s,
                     u"Zeile 8 (Emil Ende): „13.13.1990“ ist kein gültiges Datum. Monat muss "
                     u"zwischen 1 und 12 liegen."_s,
                     u"Zeile 9 (Frida Form): „3/7/1985“ ist kein gültiges Datum. Bitte Geburtstag "
                     u"als TT.MM.JJJJ, TT.MM. oder JJJJ-MM-TT eingeben."_s,
                 }));
        // Anna is the one good row. The blank line appears in neither count, so 1 + 5 is the
        // number of rows.
        QCOMPARE(preview.new_count, 1);
        QCOMPARE(preview.problem_count, 5);
        const MemberImportResult result = apply_import(conn, preview);
        QCOMPARE(result.imported, 1);
        QCOMPARE(result.errors, 5);
        // The result repeats the texts of the preview unchanged, so what the user saw before the
        // import is also what is reported after it.
        QCOMPARE(result.problems, preview.problems());
    }

    void separator_encoding_and_columns_can_be_changed() {
        TempDatabase temp;
        auto conn = temp.open();
        // A file whose umlauts are Windows-1252 but valid UTF-8 by chance is rare; here the
        // user corrects a detection and a mapping by hand.
        MemberImport source(QByteArray("Mitglied|Tag|Info\r\nJ\xc3\xbcrgen|05.03.1985|x\r\n"));
        // The sample contains no separator that the detection picks, so the whole header line is
        // one column. Setting the bar splits the headers anew, as the next check shows.
        QCOMPARE(source.headers(), QStringList{u"Mitglied|Tag|Info"_s});
        source.set_separator(u'|');
        QCOMPARE(source.headers(), (QStringList{u"Mitglied"_s, u"Tag"_s, u"Info"_s}));
        // None of the three headers is a known name, so each column starts without a field and has
        // to be assigned by hand.
        QCOMPARE(source.column_fields(), (QStringList{QString(), QString(), QString()}));
        source.set_column_field(0, u"name"_s);
        source.set_column_field(1, u"birthday"_s);
        source.set_column_field(2, u"note"_s);
        QCOMPARE(describe_rows(source.preview(conn, TODAY)),
                 QStringList{u"Jürgen||05.03.1985||1|x"_s});
        source.set_encoding(TextEncoding::Windows1252);
        QCOMPARE(source.separator(), u'|'); // the user's choice stays
        // The two columns are assigned again after the change of encoding, before the next preview
        // is taken.
        source.set_column_field(0, u"name"_s);
        source.set_column_field(1, u"birthday"_s);
        // The two UTF-8 bytes of ü, C3 and BC, are Ã and ¼ in Windows-1252. The odd name proves
        // that the chosen encoding is really applied.
        QCOMPARE(source.preview(conn, TODAY).rows.first().member.name, u"JÃ¼rgen"_s);
        // Three columns have the indexes 0 to 2, so 5 is refused. The field name is checked too:
        // the last line of this test passes one that does not exist.
        QVERIFY_THROWS_EXCEPTION(ValueError, source.set_column_field(5, u"name"_s));

        // A separator the file cannot be split with changes nothing.
        MemberImport commas(QByteArray("Name,Info\r\nAnna,x;\"y\r\n"));
        // Split at the semicolon, the second cell of "Anna,x;"y" starts with a quote that is never
        // closed. Split at the comma, the same quote stands inside a cell and is plain text. The
        // failed call must leave separator, headers and rows as they were, which the next four
        // checks establish.
        QVERIFY_THROWS_EXCEPTION(CsvFormatError, commas.set_separator(u';'));
        QCOMPARE(commas.separator(), u',');
        QCOMPARE(commas.headers(), (QStringList{u"Name"_s, u"Info"_s}));
        // "Info" is no known header, so the cell is not read as a note and the note stays empty.
        QCOMPARE(commas.preview(conn, TODAY).rows.first().member.note, QString());
        QCOMPARE(commas.preview(conn, TODAY).rows.size(), 1);
        QVERIFY_THROWS_EXCEPTION(ValueError, source.set_column_field(0, u"telefon"_s));
    }

    void duplicates_data() {
        QTest::addColumn<DuplicatePolicy>("policy");
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<int>("imported");
        QTest::addColumn<int>("updated");
        QTest::addColumn<int>("duplicates");

        // Stored: Anna Beispiel 03.07.1985 inactive, Bernd Brot with an address.
        QTest::newRow("skip (the default)")
            << DuplicatePolicy::Skip
            << QStringList{u"anna beispiel|alt@example.org|03.07.1985|Alt|0|bleibt"_s,
                           u"Bernd Brot|bernd@example.org|01.01.1990||1|"_s,
                           u"Carla Neu||02.02.||1|"_s}
            << 1 << 0 << 3;
        // The file's filled cells replace the stored values; empty cells and columns the file
        // lacks (here: Aktiv) leave them. A later equal row updates the member of the earlier.
        QTest::newRow("update the stored member")
            << DuplicatePolicy::Update
            << QStringList{u"Anna  Beispiel|anna@example.org|03.07.1985|Chor|0|bleibt"_s,
                           u"Bernd Brot|BERND@example.org|05.05.1991||1|"_s,
                           u"carla neu||02.02.||1|zweite"_s}
            << 1 << 2 << 0;
        // Each of the four rows becomes a member of its own, which makes six with the two stored
        // ones. The added Anna takes nothing from her stored double: she is active and has no
        // note.
        QTest::newRow("add anyway")
            << DuplicatePolicy::AddAnyway
            << QStringList{u"anna beispiel|alt@example.org|03.07.1985|Alt|0|bleibt"_s,
                           u"Anna  Beispiel|anna@example.org|03.07.1985|Chor|1|"_s,
                           u"Bernd Brot|bernd@example.org|01.01.1990||1|"_s,
                           u"Carla Neu||02.02.||1|"_s,
                           u"carla neu||02.02.||1|zweite"_s,
                           u"Bernd Brot|BERND@example.org|05.05.1991||1|"_s}
            << 4 << 0 << 0;
    }

    void duplicates() {
        QFETCH(DuplicatePolicy, policy);
        QFETCH(QStringList, stored);
        QFETCH(int, imported);
        QFETCH(int, updated);
        QFETCH(int, duplicates);

        TempDatabase temp;
        auto conn = temp.open();
        MemberRepository repo(conn);
        // save() returns the member with its id, which the check of duplicate_of_member needs.
        const Member anna = repo.save(make_member(
            u"anna beispiel"_s, 3, 7, 1985, u"alt@example.org"_s, false, u"Alt"_s, u"bleibt"_s));
        repo.save(make_member(u"Bernd Brot"_s, 1, 1, 1990, u"bernd@example.org"_s));
        // Same name and birthday (letter case and blanks aside); same name and address
        // (another birthday); new; the new one again, later in the file.
        const MemberImport source(QByteArray("Name;E-Mail;Geburtstag;Gruppe;Notiz\r\n"
                                             "Anna  Beispiel;anna@example.org;03.07.1985;Chor;\r\n"
                                             "Bernd Brot;BERND@example.org;05.05.1991;;\r\n"
                                             "Carla Neu;;02.02.;;\r\n"
                                             "carla neu;;02.02.;;zweite\r\n"));
        const ImportPreview preview = source.preview(conn, TODAY);
        // Anna matches by name and birthday although case and blanks differ. Bernd matches by name
        // and address although the birthday differs, and his text gives the stored date. The last
        // row has no stored match but equals an earlier row of the same file.
        QCOMPARE(describe_rows(preview),
                 (QStringList{u"Dublette 2: wie gespeichertes Mitglied „anna beispiel“ "
                              u"(03.07.1985)"_s,
                              u"Dublette 3: wie gespeichertes Mitglied „Bernd Brot“ (01.01.1990)"_s,
                              u"Carla Neu||02.02.||1|"_s, u"Dublette 5: wie Zeile 4"_s}));
        QCOMPARE(preview.duplicate_count, 3);
        QCOMPARE(preview.rows[0].duplicate_of_member, anna.id);
        QCOMPARE(preview.rows[3].duplicate_of_line, 4);

        const MemberImportResult result = apply_import(conn, preview, policy, TODAY);
        QCOMPARE(result.imported, imported);
        // Under Update, Carla's first row is imported and the second is merged into that new
        // member, which counts neither as updated nor as duplicate. Thus the table expects 1, 2
        // and 0 for four rows.
        QCOMPARE(result.updated, updated);
        QCOMPARE(result.duplicates, duplicates);
        QStringList members = describe(repo.list());
        QStringList expected = stored;
        members.sort();
        expected.sort();
        QCOMPARE(members, expected);
    }

    // Names are compared as text: "%2" in a name is no placeholder.
    void names_with_percent_signs_are_compared_as_text() {
        // If a comparison key were put together with chained arg() calls, the %2 in the first name
        // would be replaced by the value that follows, and the two names could become equal. Both
        // have the same birthday, so the name alone tells them apart.
        TempDatabase temp;
        auto conn = temp.open();
        const MemberImport source(
            QByteArray("Name;Geburtstag\r\nA%2;01.01.1990\r\nA1;01.01.1990\r\n"));
        const ImportPreview preview = source.preview(conn, TODAY);
        QCOMPARE(preview.new_count, 2);
        QCOMPARE(preview.duplicate_count, 0);
        QCOMPARE(apply_import(conn, preview, DuplicatePolicy::Skip, TODAY).imported, 2);
    }

    // An entry date that cannot be, in a file: the row is refused with the value named.
    void impossible_entry_dates_are_problems() {
        TempDatabase temp;
        auto conn = temp.open();
        const QString path = temp.file(u"m.csv"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Name;Geburtstag;Eintritt\n"
                   "Anna;05.03.1985;1980\n"
                   "Bert;01.01.1990;01.01.2026\n"
                   "Cleo;01.01.1990;kurz\n"
                   "Dora;01.01.1990;2001\n");
        // Closing writes out the buffered bytes; from_file() opens the path separately and might
        // otherwise see an incomplete file.
        file.close();
        const ImportPreview preview = MemberImport::from_file(path).preview(conn, TODAY);
        // The three refusals have different reasons: 1980 is earlier than the birth in 1985, 2026
        // is later than TODAY, and "kurz" is no date at all. Dora's bare year 2001 is accepted,
        // which gives the single new row.
        QCOMPARE(preview.problems(),
                 (QStringList{u"Zeile 2 (Anna): Das Eintrittsdatum „1980“ liegt vor dem "
                              u"Geburtstag (05.03.1985)."_s,
                              u"Zeile 3 (Bert): Das Eintrittsdatum „01.01.2026“ liegt in der "
                              u"Zukunft."_s,
                              u"Zeile 4 (Cleo): „kurz“ ist kein gültiges Eintrittsdatum. Bitte "
                              u"als TT.MM.JJJJ oder nur das Jahr (JJJJ) angeben."_s}));
        QCOMPARE(preview.new_count, 1);
    }

    // The same file read twice, or the program's own export read back: nothing changes.
    void own_export_imports_as_duplicates_data() {
        // The table holds the formats that are read back here. The two CSV forms share a file
        // name, which is no conflict because each row of the table has a temporary database of its
        // own.
        QTest::addColumn<ExportFormat>("format");
        QTest::addColumn<QString>("file");
        QTest::newRow("CSV für Excel") << ExportFormat::ExcelCsv << u"m.csv"_s;
        QTest::newRow("comma CSV") << ExportFormat::PlainCsv << u"m.csv"_s;
        QTest::newRow("vCard") << ExportFormat::VCard << u"m.vcf"_s;
    }

    void own_export_imports_as_duplicates() {
        QFETCH(ExportFormat, format);
        QFETCH(QString, file);
        TempDatabase temp;
        auto conn = temp.open();
        MemberRepository repo(conn);
        repo.save(make_member(u"Jürgen \"Jü\" Groß"_s, 29, 2, 1964, QString(), true,
                              u"Chor; Tenor"_s, u"erste Zeile\nzweite, mit Komma"_s));
        Member zoe = make_member(u"Zoe"_s, 15, 6, std::nullopt, u"zoe@example.org"_s, false);
        // Zeros for month and day mean that just the year of entry is known. Formel below has a
        // full date, so both forms pass through the export.
        zoe.member_since = MemberSince{1999, 0, 0};
        repo.save(zoe);
        // Name, address, group and note start with =, -, @ and +, so each of these cells has to be
        // neutralised on writing and restored on reading. A leftover apostrophe would change the
        // name and spoil the match with the stored member.
        Member formel = make_member(u"=Formel"_s, 15, 6, 2000, u"-x@example.org"_s, true,
                                    u"@Gruppe"_s, u"+49 170"_s);
        formel.member_since = MemberSince{2010, 2, 28};
        repo.save(formel);
        // Sets a known old time on all members. A row written again with the current time would
        // then be found by the count further down, even if its visible values were the same.
        conn.db().exec("UPDATE members SET updated_at = '2020-01-01T00:00:00'");
        const QStringList before = describe(repo.list());
        const QString path = temp.file(file);
        QCOMPARE(export_members(conn, path, format), 3);

        // Read against the database it came from, so each row must be recognised as stored.
        const ImportPreview preview = MemberImport::from_file(path).preview(conn, TODAY);
        QCOMPARE(preview.duplicate_count, 3);
        QCOMPARE(preview.new_count + preview.problem_count, 0);
        const MemberImportResult result = apply_import(conn, preview, DuplicatePolicy::Skip, TODAY);
        QCOMPARE(result.imported, 0);
        QCOMPARE(result.duplicates, 3);
        // Zoe and Formel have their birthday on TODAY, so an import that listed skipped rows would
        // show here.
        QVERIFY(result.due_today.isEmpty()); // a skipped duplicate makes no mail due
        QCOMPARE(describe(repo.list()), before);
        // Counts members whose time stamp is no longer the one set above; none means that skipping
        // wrote nothing to these rows.
        QCOMPARE(scalar_text(conn, "SELECT count(*) FROM members WHERE updated_at <> "
                                   "'2020-01-01T00:00:00'"),
                 u"0"_s);

        // Into an empty database the same file brings the same members.
        TempDatabase second;
        auto other = second.open();
        const MemberImportResult copied =
            apply_import(other, MemberImport::from_file(path).preview(other, TODAY),
                         DuplicatePolicy::Skip, TODAY);
        QCOMPARE(copied.imported, 3);
        QCOMPARE(describe(MemberRepository(other).list()), before);
        // The year of entry is checked for this format alone. Comparing the two lists is not
        // enough, since both could be empty of dates, so the expected texts "1999" and
        // "28.02.2010" are looked for as well.
        if (format == ExportFormat::ExcelCsv) {
            // Both forms of "Mitglied seit" come back as they were.
            QStringList since;
            for (const Member& member : MemberRepository(other).list())
                since.append(member.member_since_text());
            QStringList stored;
            for (const Member& member : repo.list())
                stored.append(member.member_since_text());
            QCOMPARE(since, stored);
            QVERIFY(since.contains(u"1999"_s) && since.contains(u"28.02.2010"_s));
        }
        // And written again, byte for byte the same file (identifiers aside).
        const QString again = second.file(file);
        export_members(other, again, format);
        if (format == ExportFormat::VCard) {
            // Three cards must be there before the texts are compared; two files that could not be
            // read would otherwise be equal.
            QCOMPARE(read_file(again).count("BEGIN:VCARD"), 3);
            // The identifiers differ between the two databases. The pattern removes the rest of
            // each UID line up to the CR, and everything else has to agree.
            QCOMPARE(
                QString::fromUtf8(read_file(again)).remove(QRegularExpression(u"UID:[^\r]*"_s)),
                QString::fromUtf8(read_file(path)).remove(QRegularExpression(u"UID:[^\r]*"_s)));
        } else {
            QCOMPARE(read_file(again), read_file(path));
        }
    }

    void formula_cells_are_neutralised_and_restored_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");
        QTest::newRow("=") << u"=HYPERLINK(\"x\")"_s << u"'=HYPERLINK(\"x\")"_s;
        QTest::newRow("+") << u"+49 170 123"_s << u"'+49 170 123"_s;
        QTest::newRow("-") << u"-1+2"_s << u"'-1+2"_s;
        QTest::newRow("@") << u"@SUM(1)"_s << u"'@SUM(1)"_s;
        QTest::newRow("tab") << u"\t=1"_s << u"'\t=1"_s;
        QTest::newRow("CR") << u"\r=1"_s << u"'\r=1"_s;
        // The text already looks like a neutralised cell. It gets a second apostrophe so that
        // restoring, which takes away one, gives back '=1 and not =1.
        QTest::newRow("looks neutralised") << u"'=1"_s << u"''=1"_s;
        // An apostrophe before an ordinary letter is part of the text: none is added on writing
        // and none may be taken away on reading.
        QTest::newRow("plain apostrophe") << u"'s Lädchen"_s << u"'s Lädchen"_s;
        QTest::newRow("inside") << u"a=b"_s << u"a=b"_s;
    }

    void formula_cells_are_neutralised_and_restored() {
        QFETCH(QString, text);
        QFETCH(QString, written);
        // The two functions are tested as inverses first, without files. The exports and imports
        // below then show that they are applied at both ends.
        QCOMPARE(neutralise_cell(text), written);
        QCOMPARE(restore_cell(written), text);

        // Through both files and both readers (the store trims the text first).
        TempDatabase temp;
        auto conn = temp.open();
        MemberRepository repo(conn);
        Member member = make_member(u"Name"_s, 1, 1);
        member.group_name = text;
        repo.save(member);
        // Leading tabs and carriage returns do not survive saving, so the files are compared with
        // what the store returns and not with the original text.
        const QString stored_group = repo.list().first().group_name;
        for (const ExportFormat format : {ExportFormat::ExcelCsv, ExportFormat::PlainCsv}) {
            const QString path = temp.file(u"f.csv"_s);
            export_members(conn, path, format);
            // The cell as a spreadsheet reads it, quotes removed.
            const QList<CsvRecord> records =
                parse_csv(decode_member_file(read_file(path)).text,
                          format == ExportFormat::ExcelCsv ? u';' : u',');
            QCOMPARE(records.size(), 2);
            // Index 3 is the group column in both CSV forms: name, address, birthday, group.
            QCOMPARE(records[1].fields[3], neutralise_cell(stored_group));
            // The table's written form can be expected just when saving has left the text
            // unchanged; for the trimmed ones the check above has to do.
            if (stored_group == text) {
                QCOMPARE(records[1].fields[3], written);
            }
            TempDatabase second;
            auto other = second.open();
            // A new database for each format, so that the member is new there and does not count
            // as a duplicate of the previous round.
            apply_import(other, MemberImport::from_file(path).preview(other, TODAY));
            QCOMPARE(MemberRepository(other).list().first().group_name, stored_group);
        }
    }

    // The member's say comes in as the columns "Glückwunsch", "Info an andere" and "Alter"
    // (X- properties in a vCard); a file without them gives the club's defaults, here 0 1 0.
    void flag_columns_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("rows");
        // Anna's flags are the opposite of the defaults 0 1 0, so for her all three must come from
        // the file. Bernd's equal them and would not show that by themselves.
        QTest::newRow("the program's own ja and nein")
            << QByteArray("Name;Geburtstag;Gl\xc3\xbc"
                          "ckwunsch;Info an andere;Alter\r\n"
                          "Anna;03.07.1985;ja;nein;ja\r\nBernd;04.07.1985;nein;ja;nein\r\n")
            << QStringList{u"Anna: 1 0 1"_s, u"Bernd: 0 1 0"_s};
        QTest::newRow("1 and 0, any case, blanks around")
            << QByteArray("Name,Geburtstag,Gl\xc3\xbc"
                          "ckwunsch,Info an andere,Alter\r\n"
                          "Anna,03.07.1985, Ja ,NEIN,1\r\nBernd,04.07.1985,0,1,0\r\n")
            << QStringList{u"Anna: 1 0 1"_s, u"Bernd: 0 1 0"_s};
        // A cross in either case means yes and an empty cell no. Bernd's record ends after the
        // first flag; the missing cells count as empty because the columns exist, so he gets 1 0 0
        // and not the default 1 for the birthday.
        QTest::newRow("a cross or an empty cell, also a short record")
            << QByteArray("Name;Geburtstag;Gl\xc3\xbc"
                          "ckwunsch;Info an andere;Alter\r\n"
                          "Anna;03.07.1985;x;;X\r\nBernd;04.07.1985;x\r\n")
            << QStringList{u"Anna: 1 0 1"_s, u"Bernd: 1 0 0"_s};
        QTest::newRow("no flag columns: the club's defaults")
            << QByteArray("Name;Geburtstag\r\nAnna;03.07.1985\r\n")
            << QStringList{u"Anna: 0 1 0"_s};
        // The default is taken column by column: the age comes from the cross, the other two flags
        // from the settings.
        QTest::newRow("one column given, the others the defaults")
            << QByteArray("Name;Geburtstag;Alter nennen\r\nAnna;03.07.1985;x\r\n")
            << QStringList{u"Anna: 0 1 1"_s};
        // There is no column for the age, so the last 0 is the club's default, while 1 and 0
        // before it come from the cells.
        QTest::newRow("the long names of the member dialog")
            << QByteArray("Name;Geburtstag;Gl\xc3\xbc"
                          "ckwunschkarte senden;Geburtstag anderen mitteilen\r\n"
                          "Anna;03.07.1985;ja;nein\r\n")
            << QStringList{u"Anna: 1 0 0"_s};
        // An "Alter" column holding ages must not decide anything on a guess.
        QTest::newRow("an age in the Alter column is a problem")
            << QByteArray("Name;Geburtstag;Alter\r\nAnna;03.07.1985;39\r\n"
                          "Bernd;04.07.1985;nein\r\nCarla;05.07.1985;vielleicht\r\n")
            << QStringList{u"Zeile 2 (Anna): „39“ in der Spalte „Alter“ heißt weder ja noch "
                           u"nein."_s,
                           u"Bernd: 0 1 0"_s,
                           u"Zeile 4 (Carla): „vielleicht“ in der Spalte „Alter“ heißt weder ja "
                           u"noch nein."_s};
        // The row has two mistakes, and one message per row is given. The birthday comes first, so
        // "39" is not mentioned.
        QTest::newRow("a birthday problem is told first")
            << QByteArray("Name;Geburtstag;Alter\r\nAnna;31.02.1985;39\r\n")
            << QStringList{u"Zeile 2 (Anna): „31.02.1985“ ist kein gültiges Datum."_s};
        // Bernd's card carries one of the three properties, with a group prefix before its name.
        // It sets the age to 1, and the other two flags fall back to the defaults 0 and 1.
        QTest::newRow("vCard with the program's properties")
            << QByteArray("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Anna\r\nBDAY:19850703\r\n"
                          "X-LINDORA-SEND-CARD:1\r\nX-LINDORA-SHARE-BIRTHDAY:0\r\n"
                          "X-LINDORA-SHARE-AGE:1\r\nEND:VCARD\r\n"
                          "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Bernd\r\nBDAY:19850704\r\n"
                          "item1.X-LINDORA-SHARE-AGE:1\r\nEND:VCARD\r\n")
            << QStringList{u"Anna: 1 0 1"_s, u"Bernd: 0 1 1"_s};
        QTest::newRow("vCard of another program: the club's defaults")
            << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Anna\r\nBDAY:1985-07-03\r\n"
                          "END:VCARD\r\n")
            << QStringList{u"Anna: 0 1 0"_s};
    }

    void flag_columns() {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, rows);
        TempDatabase temp;
        auto conn = temp.open();
        // Has to come before the preview, which reads the defaults from this database.
        set_member_defaults(conn, u"0"_s, u"1"_s, u"0"_s);
        const ImportPreview preview = MemberImport(content).preview(conn, TODAY);
        QCOMPARE(describe_flags(preview), rows);
        // What the preview shows is what is stored.
        apply_import(conn, preview, DuplicatePolicy::Skip, TODAY);
        QStringList stored;
        for (const Member& member : MemberRepository(conn).list()) {
            stored.append(member.name + u": "_s + flags(member));
        }
        // Problem rows are not stored, so they are taken out of the expected list by the word
        // their message starts with. What remains is compared by position, which relies on list()
        // returning the members in the order of the sample's rows.
        QStringList shown;
        for (const QString& row : rows) {
            if (!row.startsWith(u"Zeile"_s)) {
                shown.append(row);
            }
        }
        QCOMPARE(stored, shown);
    }

    // Updating a stored member: a flag column changes the flag (an empty cell to no), a file
    // without the column leaves the member's say as it was.
    void flag_columns_update_or_keep_the_stored_say_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("flags");
        // The stored member has 1 0 1 and the club's defaults are 0 0 0. If an update filled in
        // defaults for missing columns, the flags would be cleared here.
        QTest::newRow("no flag columns")
            << QByteArray("Name;Geburtstag;Gruppe\r\nAnna Beispiel;03.07.1985;Chor\r\n")
            << u"1 0 1"_s;
        QTest::newRow("one column")
            << QByteArray("Name;Geburtstag;Info an andere\r\nAnna Beispiel;03.07.1985;ja\r\n")
            << u"1 1 1"_s;
        // This differs from the other fields, where an empty cell leaves the stored value alone:
        // an empty flag cell is an answer and means no.
        QTest::newRow("empty cells say no")
            << QByteArray("Name;Geburtstag;Gl\xc3\xbc"
                          "ckwunsch;Info an andere;Alter\r\nAnna Beispiel;03.07.1985;;;\r\n")
            << u"0 0 0"_s;
        QTest::newRow("vCard without the properties")
            << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Anna Beispiel\r\n"
                          "BDAY:1985-07-03\r\nEND:VCARD\r\n")
            << u"1 0 1"_s;
    }

    void flag_columns_update_or_keep_the_stored_say() {
        QFETCH(QByteArray, content);
        QFETCH(QString, flags);
        TempDatabase temp;
        auto conn = temp.open();
        set_member_defaults(conn, u"0"_s, u"0"_s, u"0"_s);
        MemberRepository repo(conn);
        Member anna = make_member(u"Anna Beispiel"_s, 3, 7, 1985);
        anna.share_birthday = false;
        // The saved copy replaces the local one because it carries the id, which is needed to read
        // the member again after the import.
        anna = repo.save(anna);
        const MemberImportResult result = apply_import(
            conn, MemberImport(content).preview(conn, TODAY), DuplicatePolicy::Update, TODAY);
        QCOMPARE(result.updated, 1);
        // QFETCH has declared a local variable named flags, which hides the helper function; the
        // leading :: reaches the function.
        QCOMPARE(::flags(*repo.get(*anna.id)), flags);
    }

    // The flags travel through the program's own files: into a database with other defaults
    // they arrive as they were, and read back over the members they change nothing.
    void own_export_keeps_the_flags_data() {
        QTest::addColumn<ExportFormat>("format");
        QTest::addColumn<QString>("file");
        QTest::newRow("CSV für Excel") << ExportFormat::ExcelCsv << u"m.csv"_s;
        QTest::newRow("vCard") << ExportFormat::VCard << u"m.vcf"_s;
    }

    void own_export_keeps_the_flags() {
        QFETCH(ExportFormat, format);
        QFETCH(QString, file);
        TempDatabase temp;
        auto conn = temp.open();
        MemberRepository repo(conn);
        QStringList before;
        // Counts through the eight combinations of three flags. Bit 1 is the card, bit 2 the
        // birthday and bit 4 the age, so 5 gives "1 0 1". The birthdays run from 1 to 8 March, so
        // the order of saving and the order by date are the same.
        for (int bits = 0; bits < 8; ++bits) {
            Member member = make_member(u"Mitglied %1"_s.arg(bits), bits + 1, 3, 1980 + bits);
            member.send_card = bits & 1;
            member.share_birthday = bits & 2;
            member.share_age = bits & 4;
            repo.save(member);
            before.append(member.name + u": "_s + ::flags(member));
        }
        const QString path = temp.file(file);
        QCOMPARE(export_members(conn, path, format), 8);

        TempDatabase second;
        auto other = second.open();
        // These defaults differ from seven of the eight combinations, so a flag lost on the way
        // would come back as 1 and be noticed.
        set_member_defaults(other, u"1"_s, u"1"_s, u"1"_s);
        const ImportPreview preview = MemberImport::from_file(path).preview(other, TODAY);
        QCOMPARE(describe_flags(preview), before);
        QCOMPARE(apply_import(other, preview, DuplicatePolicy::Skip, TODAY).imported, 8);

        const QList<Member> stored = repo.list();
        // With Update the file is written over the members it came from. The full member lists are
        // then compared, not just the flags, so a field changed by export and import together
        // would show up as well.
        const MemberImportResult again =
            apply_import(conn, MemberImport::from_file(path).preview(conn, TODAY),
                         DuplicatePolicy::Update, TODAY);
        QCOMPARE(again.imported, 0);
        QCOMPARE(repo.list(), stored);
    }

    void a_failure_stores_nothing() {
        TempDatabase temp;
        auto conn = temp.open();
        // A trigger makes the database refuse one particular name. It lies second of three, so
        // Anna has already been inserted when the failure comes and has to be taken back.
        conn.db().exec("CREATE TRIGGER refuse BEFORE INSERT ON members WHEN NEW.name = 'Boom'"
                       " BEGIN SELECT RAISE(ABORT, 'voll'); END");
        const ImportPreview preview =
            MemberImport(QByteArray("Name;Geburtstag\nAnna;01.01.\nBoom;02.02.\nCarla;03.03.\n"))
                .preview(conn, TODAY);
        try {
            apply_import(conn, preview);
            // Reached when nothing was thrown; QFAIL ends the test at this point, so the checks
            // below run after a failed import.
            QFAIL("the import went through");
        } catch (const Error& error) {
            // The message says that nothing was stored and ends with the database's own reason,
            // here the text "voll" from the trigger.
            QCOMPARE(error.message(),
                     u"Der Import ist fehlgeschlagen, es wurde nichts gespeichert: voll"_s);
        }
        QVERIFY(MemberRepository(conn).list().isEmpty());
        // A second connection sees committed data alone. It confirms that Anna is absent from the
        // database itself and not just from the view of the first connection.
        auto other = temp.open();
        QVERIFY(MemberRepository(other).list().isEmpty());
        // The connection is usable afterwards.
        MemberRepository(conn).save(make_member(u"Danach"_s, 1, 1));
        // The other connection finds the new member, so the save was committed. Had the failed
        // import left its transaction open, the member would not be visible here.
        QCOMPARE(MemberRepository(other).list().size(), 1);
    }

    void due_today_counts_what_the_import_makes_due_data() {
        QTest::addColumn<DuplicatePolicy>("policy");
        QTest::addColumn<QStringList>("due");
        QTest::newRow("skip") << DuplicatePolicy::Skip << QStringList{u"Neu heute"_s};
        // Bernd's stored birthday was 1 January; the update moves it to TODAY and so makes him
        // due. Anna was due before the import and is not listed again.
        QTest::newRow("update") << DuplicatePolicy::Update
                                << QStringList{u"Neu heute"_s, u"Bernd Brot"_s};
        // Here Anna's and Bernd's rows become new members with today's birthday, so both are due
        // together with the new one.
        QTest::newRow("add anyway")
            << DuplicatePolicy::AddAnyway
            << QStringList{u"Anna Heute"_s, u"Neu heute"_s, u"Bernd Brot"_s};
    }

    void due_today_counts_what_the_import_makes_due() {
        QFETCH(DuplicatePolicy, policy);
        QFETCH(QStringList, due);
        TempDatabase temp;
        auto conn = temp.open();
        MemberRepository repo(conn);
        repo.save(make_member(u"Anna Heute"_s, 15, 6, 1980)); // already due: its mail is planned
        repo.save(make_member(u"Bernd Brot"_s, 1, 1, 1990, u"b@example.org"_s));
        const ImportPreview preview =
            MemberImport(QByteArray("Name;E-Mail;Geburtstag;Aktiv\n"
                                    "Anna Heute;;15.06.1980;1\n"
                                    "Neu heute;;15.06.;1\n"
                                    "Inaktiv heute;;15.06.;nein\n"
                                    "Bernd Brot;b@example.org;15.06.1990;1\n"
                                    "Morgen;;16.06.;1\n"))
                .preview(conn, TODAY);
        const MemberImportResult result = apply_import(conn, preview, policy, TODAY);
        QStringList names;
        // The result holds ids, which are looked up for readable names. The order is checked too
        // and follows the rows of the file.
        for (const qint64 id : result.due_today) {
            names.append(repo.get(id)->name);
        }
        QCOMPARE(names, due);
    }

    void unreadable_files_are_errors_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        // The length is given because the data contains null bytes; built from the literal alone,
        // the array would end after the first letter.
        QTest::newRow("UTF-16 without byte-order mark")
            << QByteArray("n\0a\0m\0e\0", 8)
            << u"Die Datei ist keine Textdatei: Zeile 1 enthält ein Nullzeichen. Bitte als CSV "
               u"(UTF-8) oder vCard speichern."_s;
        QTest::newRow("quote never closed")
            << QByteArray("Name;Geburtstag\r\n\"Anna;01.01.\r\n")
            << u"Die CSV-Datei ist fehlerhaft: Das Anführungszeichen in Zeile 2 wird nicht "
               u"geschlossen."_s;
    }

    // Random edits of a spreadsheet file and a vCard: a preview or one clean error, never a
    // crash, and every row accounted for.
    void random_files_never_break_the_preview();

    void unreadable_files_are_errors() {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        try {
            // The error has to come from the constructor, before a preview is asked for. So a
            // program can turn the file away at once.
            MemberImport source(content);
            QFAIL("the file was taken");
        } catch (const CsvFormatError& error) {
            QCOMPARE(error.message(), message);
        }
        TempDatabase temp;
        // A file that does not exist is reported as an Error too, and not as an empty import.
        QVERIFY_THROWS_EXCEPTION(Error, MemberImport::from_file(temp.file(u"fehlt.csv"_s)));
    }
};

void TestMemberImport::random_files_never_break_the_preview() {
    // The fixed seed makes the sequence the same in each run, so a failure can be repeated.
    QRandomGenerator random(20261221);
    // Both samples are rich in special forms, so that small edits hit something: the table has a
    // byte-order mark together with a stray Windows-1252 byte, doubled quotes and a line break in
    // a cell; the card has an omitted year, a soft line break and an escaped comma.
    const QList<QByteArray> seeds = {
        "\xef\xbb\xbfName;E-Mail;Geburtstag;Gruppe;Aktiv;Notiz\r\n"
        "Anna;a@example.org;03.07.85;Chor;ja;\"eins; \"\"zwei\"\"\r\ndrei\"\r\n"
        "J\xfcrgen;;29.02.;;nein;'=1\r\n",
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Gro\xc3\x9f;J\xc3\xbcrgen;;;\r\n"
        "EMAIL;TYPE=pref:a@example.org\r\nBDAY;X-APPLE-OMIT-YEAR=1604:1604-03-05\r\n"
        "NOTE;QUOTED-PRINTABLE:a=3Db=\r\n c\r\nCATEGORIES:x\\,y,z\r\nEND:VCARD\r\n"};
    // Characters that steer the parsers, a few harmless ones, parts of UTF-8 and of byte-order
    // marks, and a null byte at the end. Because of the null byte the length 21 is given, and it
    // must be adjusted when the list changes.
    const QByteArray alphabet("\";,:=\\\r\n \t-aZ09.\xc3\xa4\xff\xfe\0", 21);
    TempDatabase temp;
    // One database serves all rounds. Members stored by earlier rounds stay, so later previews
    // also meet stored duplicates and updates.
    auto conn = temp.open();
    int previews = 0;
    int clean_errors = 0;
    for (int round = 0; round < 1200; ++round) {
        QByteArray content = seeds[round % seeds.size()];
        const int edits = 1 + random.bounded(8);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the size, which lets an insertion append at the end. When
            // overwriting there is nothing at that position, and the edit is dropped.
            const int pos = random.bounded(content.size() + 1);
            const char c = alphabet[random.bounded(alphabet.size())];
            if (random.bounded(2) == 0) {
                content.insert(pos, c);
            } else if (pos < content.size()) {
                content[pos] = c;
            }
        }
        try {
            MemberImport source(content);
            const ImportPreview preview = source.preview(conn, TODAY);
            // Each row is in exactly one of the three counts; a row lost or counted twice breaks
            // the sum.
            QCOMPARE(preview.new_count + preview.duplicate_count + preview.problem_count,
                     int(preview.rows.size()));
            for (const ImportRow& row : preview.rows) {
                QVERIFY(row.status != RowStatus::Problem ||
                        row.problem.startsWith(u"Zeile %1"_s.arg(row.line)));
            }
            // Applying the preview belongs to the test: damaged values that passed the preview
            // must also be storable. Update is used so that matching rows are written and not
            // passed over.
            const MemberImportResult result = apply_import(conn, preview, DuplicatePolicy::Update);
            QCOMPARE(result.errors, preview.problem_count);
            ++previews;
        } catch (const CsvFormatError& error) {
            QVERIFY(error.message().startsWith(u"Die "_s));
            ++clean_errors;
        }
    }
    // Both outcomes must have occurred. If each edited file were refused, or none, one half of the
    // checks above would never have run.
    QVERIFY(previews > 0);
    QVERIFY(clean_errors > 0);
}

// Runs without a display, and the generated .moc file must follow the class, which is defined in
// this source file.
QTEST_GUILESS_MAIN(TestMemberImport)
#include "test_member_import.moc"
