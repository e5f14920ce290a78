// Reading and writing member CSV files.

#include "lindora/base/errors.h"
#include "lindora/db/members.h"
#include "lindora/formats/csv.h"
#include "lindora/formats/member_import.h"
#include "tests/test_storage_fixture.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <SQLiteCpp/Exception.h>

using namespace Qt::StringLiterals;
using namespace lindora;
using lindora::test::describe;
using lindora::test::make_member;
using lindora::test::scalar_text;
using lindora::test::TempDatabase;

namespace {

// The file is opened without text mode, so the line breaks under test reach the disk unchanged on
// each platform. A failing check leaves only this function: the test is marked as failed, but the
// calling slot runs on.
void write_file(const QString& path, const QByteArray& content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

// The check macros return without a value and so do not fit a function with a result. A file that
// cannot be opened gives a marker text instead, which then shows up in the failed comparison.
QByteArray read_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return "(unreadable)";
    }
    return file.readAll();
}

// Records as text: fields joined by '|', records by ' / ', a blank line as '()'.
QString describe(const QList<CsvRecord>& records) {
    // The mark for a blank line keeps two cases apart: a blank line is a record without fields and
    // gives "()", while a line with just two quotes has one empty field and gives an empty text.
    QStringList parts;
    for (const CsvRecord& record : records) {
        parts.append(record.fields.isEmpty() ? u"()"_s : record.fields.join(u'|'));
    }
    return parts.join(u" / "_s);
}

// A fixed day for the preview, so that the results do not depend on when the tests run.
const QDate TODAY(2025, 7, 3);

} // namespace

// Most tests write bytes to a temporary file, import it into a fresh database and compare the
// stored members as text. That text reads name|email|birthday|group|active|note:
// "Anna||01.01.||1|" is an active Anna with a birthday without a year and no email, group or note.
// Problems are compared by their German wording, so a changed message has to be changed here too.
class TestMemberCsv : public QObject {
    Q_OBJECT

    struct Imported {
        MemberImportResult result;
        // In the order of MemberRepository::list(), which is not the order of the file.
        QStringList members;
    };

    // The program's import: the file read into a preview, then stored.
    static MemberImportResult import_file(SQLite::Database& conn, const QString& path) {
        // File and preview are complete before apply_import() is entered, so an error while
        // reading is thrown before anything is stored.
        return apply_import(conn, MemberImport::from_file(path).preview(conn, TODAY));
    }

    // Each call has its own database, so a test can import twice without the first members turning
    // up in the second result.
    Imported import_bytes(const QByteArray& content) {
        TempDatabase temp;
        const QString path = temp.file(u"members.csv"_s);
        write_file(path, content);
        // Declared after temp and therefore destroyed before it: the connection is closed before
        // the temporary database goes away.
        auto conn = temp.open();
        Imported imported;
        imported.result = import_file(conn, path);
        imported.members = describe(MemberRepository(conn).list());
        return imported;
    }

private Q_SLOTS:
    void reader_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("records");

        QTest::newRow("CR LF") << u"a,b\r\nc,d\r\n"_s << u"a|b / c|d"_s;
        QTest::newRow("LF, no final break") << u"a,b\nc,d"_s << u"a|b / c|d"_s;
        QTest::newRow("lone CR") << u"a,b\rc,d\r"_s << u"a|b / c|d"_s;
        // Read step by step: "a" ends with CR LF, then CR LF and LF are a blank line each, "b"
        // ends with the lone CR, and the last CR LF is one more blank line. CR LF must count as
        // one break, or further blank lines would appear.
        QTest::newRow("blank lines") << u"a\r\n\r\n\nb\r\r\n"_s << u"a / () / () / b / ()"_s;
        // One separator makes two fields: ",a," has three, "," has two empty ones, and the pair of
        // quotes is a single empty field, not a blank line.
        QTest::newRow("empty fields") << u",a,\r\n,\r\n\"\"\r\n"_s << u"|a| / | / "_s;
        QTest::newRow("quoted comma and doubled quote")
            << u"\"a,b\",\"x\"\"y\"\"\"\r\n"_s << u"a,b|x\"y\""_s;
        // Within quotes CR LF, LF and CR belong to the value and are not unified; only the break
        // after "z" ends the record.
        QTest::newRow("quoted line breaks kept")
            << u"\"1\r\n2\n3\r4\",z\r\nnext"_s << u"1\r\n2\n3\r4|z / next"_s;
        // A quote opens a quoted field only as its first character; later on it is an ordinary
        // character and stays.
        QTest::newRow("quote inside an unquoted field")
            << u"Anna \"Ani\" B,x\"\r\n"_s << u"Anna \"Ani\" B|x\""_s;
        // Text behind the closing quote is appended to the value. In the second field the doubled
        // quote becomes one, the third closes the field, and y is added: x\"y without the
        // backslash.
        QTest::newRow("text after a closing quote")
            << u"\"Anna\" B,\"x\"\"\"y\r\n"_s << u"Anna B|x\"y"_s;
        // The blank before the quote makes this an unquoted field, so blanks and quotes all stay.
        // Trimming is left to the import, as the row \"values trimmed\" shows.
        QTest::newRow("spaces kept") << u" a , \"b\" \r\n"_s << u" a | \"b\" "_s;
        // parse_csv() splits at the separator it is given and does not look for another; finding
        // the right one is a separate step.
        QTest::newRow("semicolons are no separators") << u"a;b;c\r\n"_s << u"a;b;c"_s;
        QTest::newRow("empty text") << u""_s << u""_s;
    }

    void reader() {
        QFETCH(QString, text);
        QFETCH(QString, records);
        QCOMPARE(describe(parse_csv(text, u',')), records);
    }

    // Bytes that are no UTF-8 are read as Windows-1252 and a byte-order mark names UTF-16;
    // what cannot be read at all is refused before the first member is stored.
    void whole_file_encodings_and_refusals_data() {
        // An empty message means that the file is accepted, and then problems lists the records
        // that could not be used. With a message the file as a whole is refused.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("problems");
        QTest::addColumn<QStringList>("members");

        // The byte FC followed by \"r\" is no valid UTF-8, so the file is read as Windows-1252,
        // where FC is \"ü\".
        QTest::newRow("Latin-1 umlaut")
            << QByteArray("name,birthday\r\nJ\xfcrgen,01.01.1990\r\n") << QString() << QStringList()
            << QStringList{u"Jürgen||01.01.1990||1|"_s};
        // The length is given because the text contains zero bytes, at which a QByteArray made
        // from a plain C string would end. The two bytes of the mark and four UTF-16 units make
        // 10. The result is a header without members.
        QTest::newRow("UTF-16 with byte-order mark") << QByteArray("\xff\xfen\0a\0m\0e\0", 10)
                                                     << QString() << QStringList() << QStringList();
        // Zero bytes are valid UTF-8, so without the mark the text decodes, but with a null
        // character in its first line. That is the reason for refusing it.
        QTest::newRow("UTF-16 without byte-order mark")
            << QByteArray("n\0a\0m\0e\0", 8)
            << u"Die Datei ist keine Textdatei: Zeile 1 enthält ein Nullzeichen. Bitte als CSV "
               u"(UTF-8) oder vCard speichern."_s
            << QStringList() << QStringList();
        // C0 AF is a two-byte form of \"/\" that UTF-8 forbids. The file therefore counts as
        // Windows-1252, and the two bytes become a name; as there is no birthday column, the
        // record is reported by that name.
        QTest::newRow("overlong encoding")
            << QByteArray("name\r\n\xc0\xaf\r\n") << QString()
            << QStringList{u"Zeile 2 (\u00c0\u00af): Geburtstag fehlt."_s} << QStringList();
        QTest::newRow("encoded surrogate")
            << QByteArray("name\n\n\xed\xa0\x80\r\n") << QString()
            << QStringList{u"Zeile 3 (\u00ed\u00a0\u20ac): Geburtstag fehlt."_s} << QStringList();
        // C3 announces a second byte, but the file ends there, so this too is read as
        // Windows-1252.
        QTest::newRow("truncated sequence at the end")
            << QByteArray("name\r\nA\xc3") << QString()
            << QStringList{u"Zeile 2 (A\u00c3): Geburtstag fehlt."_s} << QStringList();
        // The message names the line in which the quote opens, not the end of the file where its
        // absence is noticed. Anna's record is complete before it and still must not be stored.
        QTest::newRow("quote never closed")
            << QByteArray("name,birthday\r\nAnna,01.01.1990\r\n\"Bernd,02.02.1990\r\nCarla,"
                          "03.03.1990\r\n")
            << u"Die CSV-Datei ist fehlerhaft: Das Anführungszeichen in Zeile 3 wird nicht "
               u"geschlossen."_s
            << QStringList() << QStringList();
    }

    void whole_file_encodings_and_refusals() {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QFETCH(QStringList, problems);
        QFETCH(QStringList, members);

        TempDatabase temp;
        const QString path = temp.file(u"members.csv"_s);
        write_file(path, content);
        auto conn = temp.open();
        try {
            const MemberImportResult result = import_file(conn, path);
            // Reaching this line means that nothing was thrown, which is wrong if a message was
            // expected. The opposite case, an unexpected error, fails in the handler, where its
            // text is compared with the empty message.
            QVERIFY2(message.isEmpty(), "the file was taken");
            QCOMPARE(result.problems, problems);
        } catch (const CsvFormatError& error) {
            QCOMPARE(error.message(), message);
        }
        // Runs after both outcomes, so a refused file is also checked for having stored nothing.
        QCOMPARE(describe(MemberRepository(conn).list()), members);
    }

    void header_names_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("member");

        QTest::newRow("English")
            << QByteArray("name,email,birthday,group,active,note\r\n"
                          "Anna Beispiel,anna@example.org,03.07.1985,Chor,1,Sopran\r\n")
            << u"Anna Beispiel|anna@example.org|03.07.1985|Chor|1|Sopran"_s;
        // The mark has to be removed before the header is read, or it would become part of the
        // first name and the column \"Name\" would not be found.
        QTest::newRow("German with byte-order mark")
            << QByteArray("\xef\xbb\xbfName,E-Mail,Geburtstag,Gruppe,Aktiv,Notiz\r\n"
                          "Anna Beispiel,anna@example.org,03.07.1985,Chor,1,Sopran\r\n")
            << u"Anna Beispiel|anna@example.org|03.07.1985|Chor|1|Sopran"_s;
        // The birthday is also read in ISO form and shown as 03.07.1985. Without a column for it,
        // a member counts as active.
        QTest::newRow("Email, Kategorie, columns in another order")
            << QByteArray("Notiz,Kategorie,Email,Geburtstag,Name\r\nSopran,Chor,a@example.org,"
                          "1985-07-03,Anna\r\n")
            << u"Anna|a@example.org|03.07.1985|Chor|1|Sopran"_s;
        // Of two columns for one field, the first filled one counts, in the file's order.
        QTest::newRow("gruppe and Team")
            << QByteArray("name,birthday,Team,gruppe\r\nAnna,3.7.,T,g\r\n")
            << u"Anna||03.07.|T|1|"_s;
        // Here each of the three doubled fields has an empty first column: the name comes from
        // \"Name\", the address from \"E-Mail\" and the group from \"Team\".
        QTest::newRow("empty preferred column falls through")
            << QByteArray("name,Name,email,E-Mail,group,Team,birthday\r\n"
                          ",Anna,,a@example.org,,T,01.01.\r\n,,,,,,\r\n")
            << u"Anna|a@example.org|01.01.|T|1|"_s;
        // The name shows the opposite case in the same record: both columns are filled, so Anna
        // wins over Bernd.
        QTest::newRow("spaces-only column counts as empty")
            << QByteArray("name,Name,birthday,group,Team\r\nAnna,Bernd,01.01.,  ,T\r\n")
            << u"Anna||01.01.|T|1|"_s;
        QTest::newRow("letter case and spaces in header names do not count")
            << QByteArray("name,EMAIL, note,birthday\r\nAnna,a@example.org,x,01.01.\r\n")
            << u"Anna|a@example.org|01.01.||1|x"_s;
        QTest::newRow("first of two equal names wins")
            << QByteArray("name,birthday,name\r\nAnna,01.01.,Bernd\r\n") << u"Anna||01.01.||1|"_s;
        // Trimming takes the blanks at both ends of a value, even within quotes, but leaves the
        // line break inside the note.
        QTest::newRow("values trimmed")
            << QByteArray("name,email,birthday,group,note\r\n  Anna  , a@example.org ,"
                          " 01.01.2000 , Chor ,\" zwei\r\nZeilen \"\r\n")
            << u"Anna|a@example.org|01.01.2000|Chor|1|zwei\r\nZeilen"_s;
        // Anna's record ends after two of four columns, so note and group are empty and not an
        // error. Bernd has six values for four columns; his row must not disturb the import.
        QTest::newRow("short record lacks the last columns, extra fields ignored")
            << QByteArray("name,birthday,note,group\r\nAnna,01.01.\r\nBernd,02.02.,n,g,x,y\r\n")
            << u"Anna||01.01.||1|"_s;
    }

    void header_names() {
        QFETCH(QByteArray, content);
        QFETCH(QString, member);
        const Imported imported = import_bytes(content);
        // Checked first because first() must not be called on an empty list. The collected
        // problems are printed, as they tell why no member was stored.
        QVERIFY2(imported.members.size() >= 1, qPrintable(imported.result.problems.join(u'\n')));
        QCOMPARE(imported.members.first(), member);
    }

    // Only nein, no, false and 0 make a member inactive, whatever their case and surrounding
    // blanks. Other text, and none at all, means active.
    void active_values_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("active");

        QTest::newRow("Nein") << u"Nein"_s << false;
        QTest::newRow("nein with spaces") << u" nein "_s << false;
        QTest::newRow("0") << u"0"_s << false;
        QTest::newRow("NO") << u"NO"_s << false;
        QTest::newRow("False") << u"False"_s << false;
        QTest::newRow("ja") << u"ja"_s << true;
        QTest::newRow("x") << u"x"_s << true;
        // Whole values are compared, not their meaning: \"inactive\" is not one of the words, and
        // \"00\" in the next row is not \"0\". Both leave the member active.
        QTest::newRow("inactive") << u"inactive"_s << true;
        QTest::newRow("00") << u"00"_s << true;
        QTest::newRow("empty") << u""_s << true;
        QTest::newRow("spaces only") << u"   "_s << true;
    }

    void active_values() {
        QFETCH(QString, value);
        QFETCH(bool, active);
        // The value is put in quotes here and left bare in the second import below, so both ways
        // of writing it are covered.
        const Imported german =
            import_bytes("Name,Geburtstag,Aktiv\r\nAnna,01.01.,\"" + value.toUtf8() + "\"\r\n");
        QCOMPARE(german.members, QStringList{u"Anna||01.01.||%1|"_s.arg(active ? 1 : 0)});
        if (!value.isEmpty()) {
            // The first column decides; an empty or blank one falls through to the next.
            const Imported english = import_bytes("name,birthday,active,Aktiv\r\nAnna,01.01.," +
                                                  value.toUtf8() + ",0\r\n");
            // The second column says 0 throughout. \"ja\" in the first column still gives an
            // active member, while three blanks fall through to the 0 and make the member
            // inactive, unlike in the German file with its single column.
            QCOMPARE(english.members, value.trimmed().isEmpty() ? QStringList{u"Anna||01.01.||0|"_s}
                                                                : german.members);
        }
    }

    void record_errors_are_collected_with_their_numbers() {
        const Imported imported = import_bytes("name,birthday,note\r\n"
                                               "\r\n"
                                               ",kein Datum\r\n"
                                               "Anna,03.07.1985,\"eins\r\nzwei\"\r\n"
                                               "Bernd,31.02.1990\r\n"
                                               "\n"
                                               "Carla,\r\n"
                                               "Dora,3/7/1985\r\n"
                                               "Emil,13.13.\r\n"
                                               "Frida,2100-01-01\r\n"
                                               "   ,01.01.\r\n");
        // Numbered by the file's lines, as an editor shows them, and named by the member.
        QCOMPARE(imported.result.problems,
                 (QStringList{
                     u"Zeile 3: Name fehlt."_s,
                     u"Zeile 6 (Bernd): „31.02.1990“ ist kein gültiges Datum."_s,
                     u"Zeile 8 (Carla): Geburtstag fehlt."_s,
                     u"Zeile 9 (Dora): „3/7/1985“ ist kein gültiges Datum. Bitte Geburtstag als "
                     u"TT.MM.JJJJ, TT.MM. oder JJJJ-MM-TT eingeben."_s,
                     u"Zeile 10 (Emil): „13.13.“ ist kein gültiges Datum. Monat muss zwischen 1 "
                     u"und 12 liegen."_s,
                     u"Zeile 12: Name fehlt."_s,
                 }));
        // Six errors and two members account for the eight records that are not blank lines.
        QCOMPARE(imported.result.errors, 6);
        QCOMPARE(imported.result.imported, 2);
        // The list goes by the day within the year, so Frida with 1 January precedes Anna with 3
        // July although she comes later in the file. Her birth date lies after TODAY and is
        // accepted all the same.
        QCOMPARE(imported.members,
                 (QStringList{u"Frida||01.01.2100||1|"_s, u"Anna||03.07.1985||1|eins\r\nzwei"_s}));
    }

    // These files give neither problems nor errors. All but the last row also give no members; the
    // last holds two and shows that semicolons are recognised as separators.
    void files_without_members_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("members");
        QTest::newRow("header only") << QByteArray("name,email,birthday\r\n") << QStringList();
        QTest::newRow("header without line break") << QByteArray("name,birthday") << QStringList();
        QTest::newRow("empty file") << QByteArray() << QStringList();
        QTest::newRow("byte-order mark only") << QByteArray("\xef\xbb\xbf") << QStringList();
        QTest::newRow("blank lines only") << QByteArray("\r\n\n\r") << QStringList();
        // The separator is recognised: a semicolon file is no file of one-column records.
        QTest::newRow("separated by semicolons")
            << QByteArray("name;email;birthday\r\nAnna;a@example.org;01.01.1990\r\nBernd;;"
                          "02.02.\r\n")
            << QStringList{u"Anna|a@example.org|01.01.1990||1|"_s, u"Bernd||02.02.||1|"_s};
    }

    void files_without_members() {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, members);
        const Imported imported = import_bytes(content);
        QCOMPARE(imported.result.imported, members.size());
        QCOMPARE(imported.result.problems, QStringList());
        QCOMPARE(imported.result.errors, 0);
        QCOMPARE(imported.members, members);
    }

    void blank_line_before_the_header_is_skipped() {
        const Imported imported = import_bytes("\r\nname,birthday\r\nAnna,\r\n");
        QCOMPARE(imported.result.problems, QStringList{u"Zeile 3 (Anna): Geburtstag fehlt."_s});
    }

    void missing_file_is_an_error() {
        TempDatabase temp;
        auto conn = temp.open();
        QVERIFY_THROWS_EXCEPTION(Error, import_file(conn, temp.file(u"no.csv"_s)));
    }

    // One transaction: a failing member takes the members before it back with it.
    void database_failure_stops_the_import_and_stores_nothing() {
        TempDatabase temp;
        const QString path = temp.file(u"members.csv"_s);
        // The refused member stands in the middle: Anna is inserted before it, so there is
        // something to take back, and Carla comes after it.
        write_file(path, "name,birthday\r\nAnna,01.01.\r\nBoom,02.02.\r\nCarla,03.03.\r\n");
        auto conn = temp.open();
        // ABORT undoes only the failing statement in SQLite and leaves earlier ones in the
        // transaction alone. Anna therefore disappears only if the import itself rolls back.
        conn.db().exec("CREATE TRIGGER refuse BEFORE INSERT ON members WHEN NEW.name = 'Boom'"
                       " BEGIN SELECT RAISE(ABORT, 'voll'); END");
        MemberRepository repo(conn);
        try {
            import_file(conn, path);
            QFAIL("the import went through");
        } catch (const Error& error) {
            QVERIFY2(error.message().startsWith(
                         u"Der Import ist fehlgeschlagen, es wurde nichts gespeichert: "_s),
                     qPrintable(error.message()));
            // The text of the database error has to be passed on, so the user learns the cause and
            // not merely that the import failed.
            QVERIFY2(error.message().contains(u"voll"_s), qPrintable(error.message()));
        }
        QCOMPARE(describe(repo.list()), QStringList());
        // Not merely hidden on this connection.
        auto other = temp.open();
        // A second connection sees committed data only, so this also rules out that Anna was
        // written for good.
        QCOMPARE(MemberRepository(other).list().size(), 0);
    }

    void export_writes_every_member_in_list_order() {
        TempDatabase temp;
        auto conn = temp.open();
        MemberRepository repo(conn);
        // Saved in an order that differs from the expected one, so the export has to sort. Zoe has
        // no birth year and is inactive.
        repo.save(make_member(u"Zoe"_s, 2, 8, std::nullopt, u"zoe@example.org"_s, false));
        // Brings together what forces quoting: quotes in the name, a comma in the group, and a
        // comma and two kinds of line break in the note.
        repo.save(make_member(u"Jürgen \"Jü\" Groß"_s, 29, 2, 1964, QString(), true,
                              u"Chor, Tenor"_s, u"erste Zeile\nzweite, mit Komma\r\ndritte"_s));
        // Shares the day with Zoe and has to come before her, although plain byte order puts \"Z\"
        // before \"a\". The note of two blanks ends up empty in the file.
        repo.save(make_member(u"anna"_s, 2, 8, 2001, u"a@example.org"_s, true, QString(), u"  "_s));
        const QString path = temp.file(u"export.csv"_s);
        QCOMPARE(repo.export_csv(path), 3);
        // Quotes surround only the fields that need them, and a quote inside is doubled. The
        // records end with CR LF, while the breaks within the note stay as they were. A birthday
        // without a year is written as \"02.08.\" so that it can be read back.
        const QByteArray expected =
            "name,email,birthday,group,active,note\r\n"
            "\"J\xc3\xbcrgen \"\"J\xc3\xbc\"\" Gro\xc3\x9f\",,29.02.1964,\"Chor, Tenor\",1,"
            "\"erste Zeile\nzweite, mit Komma\r\ndritte\"\r\n"
            "anna,a@example.org,02.08.2001,,1,\r\n"
            "Zoe,zoe@example.org,02.08.,,0,\r\n";
        QCOMPARE(read_file(path), expected);

        // Read back into another database: the same members, as new records.
        TempDatabase second;
        auto other = second.open();
        MemberRepository copy(other);
        const MemberImportResult result = import_file(other, path);
        QCOMPARE(result.imported, 3);
        QVERIFY(result.problems.isEmpty());
        // The members are compared as text, which has no id in it, so the new ids in the second
        // database do not matter.
        QCOMPARE(describe(copy.list()), describe(repo.list()));

        // Exporting again replaces the content.
        repo.delete_member(*repo.list().first().id);
        // Jürgen was first in the list and has been deleted, so two members remain and the header
        // must be followed directly by anna.
        QCOMPARE(repo.export_csv(path), 2);
        QVERIFY(read_file(path).startsWith("name,email,birthday,group,active,note\r\nanna,"));
    }

    void export_without_members_writes_the_header() {
        TempDatabase temp;
        auto conn = temp.open();
        const QString path = temp.file(u"empty.csv"_s);
        // The count is of members and not of lines, so it is 0 although the header is written.
        QCOMPARE(MemberRepository(conn).export_csv(path), 0);
        QCOMPARE(read_file(path), QByteArray("name,email,birthday,group,active,note\r\n"));
    }

    void export_to_an_impossible_path_is_an_error() {
        TempDatabase temp;
        auto conn = temp.open();
        // The directories in the path do not exist; the export does not create them but throws.
        QVERIFY_THROWS_EXCEPTION(
            Error, MemberRepository(conn).export_csv(temp.file(u"missing/dir/x.csv"_s)));
    }

    // Random and mutated files: the reader ends with collected record errors or one clean
    // error, never a crash; the count and the errors account for every record.
    void random_input_never_breaks_the_import() {
        // The fixed start value gives the same files on each run, so a failure can be repeated.
        QRandomGenerator random(20250703);
        const QByteArray seed =
            "\xef\xbb\xbfName,E-Mail,Geburtstag,Gruppe,Aktiv,Notiz\r\n"
            "Anna,a@example.org,03.07.1985,Chor,1,\"eins, \"\"zwei\"\"\r\ndrei\"\r\n"
            "J\xc3\xbcrgen,,29.02.,,nein,\r\n"
            "Bernd,b@example.org,1990-12-31,Team A,ja,x\r\n";
        // The length is needed because the last of the 16 bytes is zero. The set favours what
        // steers the reader: quotes, separators, line breaks, the two bytes of \"ä\" that edits
        // can tear apart, FF, which is never valid in UTF-8, and the null character.
        const QByteArray alphabet("\",\r\n ;aZ09.-\xc3\xa4\xff\0", 16);
        // A name taken from a quoted field may contain line breaks, so the dot has to match them,
        // and the pattern is tied to the start and end of the whole text.
        const QRegularExpression record_error(u"\\AZeile [0-9]+( \\(.+\\))?: .+\\z"_s,
                                              QRegularExpression::DotMatchesEverythingOption);

        TempDatabase temp;
        const QString path = temp.file(u"fuzz.csv"_s);
        // All rounds share one database. Members from earlier rounds are still there, which is why
        // duplicates have to be counted below.
        auto conn = temp.open();
        int imported_total = 0;
        int clean_errors = 0;
        for (int round = 0; round < 1500; ++round) {
            QByteArray content;
            // Every third round, 500 of the 1500, is pure noise of 0 to 199 bytes. The others
            // change a valid file in 1 to 6 places and so get further into the import.
            if (round % 3 == 0) {
                const int length = random.bounded(200);
                for (int i = 0; i < length; ++i) {
                    content += alphabet[random.bounded(alphabet.size())];
                }
            } else {
                content = seed;
                const int edits = 1 + random.bounded(6);
                for (int e = 0; e < edits; ++e) {
                    // The position may be equal to the size, so that an insertion can also append.
                    // Removing and replacing need an existing byte and do nothing in that case.
                    const int pos = random.bounded(content.size() + 1);
                    const char c = alphabet[random.bounded(alphabet.size())];
                    switch (random.bounded(3)) {
                    case 0:
                        content.insert(pos, c);
                        break;
                    case 1:
                        if (pos < content.size()) {
                            content.remove(pos, 1);
                        }
                        break;
                    default:
                        if (pos < content.size()) {
                            content[pos] = c;
                        }
                    }
                }
            }

            // The reader alone, then the whole import on the file.
            try {
                const MemberImport source(content);
                QCOMPARE(source.format(), ImportFormat::Csv);
                // The text is parsed a second time on its own, with the separator the import has
                // found, to get a number of records to compare the preview with.
                const QList<CsvRecord> records =
                    parse_csv(decode_member_file(content).text, source.separator());
                qsizetype non_empty = 0;
                for (const CsvRecord& record : records) {
                    non_empty += record.fields.isEmpty() ? 0 : 1;
                }
                write_file(path, content);
                const ImportPreview preview = MemberImport::from_file(path).preview(conn, TODAY);
                // The first record with content is the header and the others are rows: the
                // unchanged seed has four records and gives three rows. Without any content there
                // is no header to subtract, hence the separate 0.
                QCOMPARE(preview.rows.size(), non_empty > 0 ? non_empty - 1 : 0);
                const MemberImportResult result = apply_import(conn, preview);
                // Each row must end as exactly one of the three: stored, duplicate or error. A row
                // that got lost or was counted twice would break the sum.
                QCOMPARE(result.imported + result.duplicates + result.errors, preview.rows.size());
                QCOMPARE(result.problems.size(), result.errors);
                for (const QString& error : result.problems) {
                    QVERIFY2(record_error.match(error).hasMatch(), qPrintable(error));
                }
                imported_total += result.imported;
            } catch (const CsvFormatError& error) {
                // Only this type of error is caught, and only with one of these two beginnings.
                // Anything else that is thrown leaves the slot and fails the test.
                QVERIFY2(error.message().startsWith(u"Die CSV-Datei ist "_s) ||
                             error.message().startsWith(u"Die Datei ist keine Textdatei"_s),
                         qPrintable(error.message()));
                ++clean_errors;
            }
        }
        // The stored members must match the sum over all rounds, so a refused file or a duplicate
        // may not leave a member behind.
        QCOMPARE(MemberRepository(conn).list().size(), imported_total);
        // Together with the next line this makes sure that the random files reached both outcomes;
        // otherwise the checks in the loop could pass without having tested anything.
        QVERIFY(imported_total > 0);
        QVERIFY(clean_errors > 0);
    }
};

// Files and database need no window, so a core application without a GUI is enough.
QTEST_GUILESS_MAIN(TestMemberCsv)
#include "test_member_csv.moc"
