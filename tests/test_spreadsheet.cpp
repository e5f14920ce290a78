// Spreadsheets as clubs keep them: workbooks written by openpyxl, odfpy and LibreOffice read
// into the import as the CSV of the same rows, hostile files refused, and the own export read
// back by openpyxl and LibreOffice.

#include "lindora/base/errors.h"
#include "lindora/db/members.h"
#include "lindora/formats/member_export.h"
#include "lindora/formats/member_import.h"
#include "lindora/formats/spreadsheet.h"
#include "tests/test_storage_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace lindora;
using lindora::test::describe;
using lindora::test::make_member;
using lindora::test::TempDatabase;

namespace {

const QDate TODAY(2025, 6, 15);
// The path comes from a macro set at build time, so the script is found whatever directory the
// test starts in. The macro must be a plain string literal, as it is joined with the text after
// it.
const QString FIXTURES =
    QStringLiteral(LINDORA_SOURCE_DIR "/tests/support/spreadsheet_fixtures.py");

// Runs a program to its end; the test fails with its output when it does not succeed.
QByteArray run(const QString& program, const QStringList& arguments, int timeout_ms = 120000) {
    QProcess process;
    process.start(program, arguments);
    // A program that cannot be started and one that outlasts the timeout both make waitForFinished
    // return false. The exit code means something only after a normal exit, so the exit status is
    // asked first. A program still running after the two minutes is killed when process is
    // destroyed.
    if (!process.waitForFinished(timeout_ms) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning("%s %s failed: %s %s", qPrintable(program), qPrintable(arguments.join(u' ')),
                 process.readAllStandardOutput().constData(),
                 process.readAllStandardError().constData());
        // The warning alone fails nothing. Callers notice this word: convert compares with it,
        // initTestCase expects empty output, and as it is not JSON, a failed inspect gives an
        // empty object whose first check does not hold.
        return QByteArray("FAILED");
    }
    return process.readAllStandardOutput();
}

// Depending on the command, target is a file to write, a folder for many files, or a finished
// workbook to look into. The commands that write must print nothing, since initTestCase compares
// their output with an empty array; inspect prints JSON.
QByteArray fixture(const QString& command, const QString& target) {
    return run(u"/usr/bin/python3"_s, {FIXTURES, command, target});
}

// LibreOffice headless with a profile of its own, so that no user's settings take part.
bool convert(const QString& file, const QString& format, const QString& out_dir,
             const QString& profile) {
    // What soffice prints is ignored unless run reports a failure. The result lands in out_dir
    // under the base name of the source with the new extension, so club.ods converted to xlsx
    // becomes club.xlsx there. The profile must be an absolute path to give a valid file URL.
    return run(u"soffice"_s, {u"-env:UserInstallation=file://"_s + profile, u"--headless"_s,
                              u"--convert-to"_s, format, u"--outdir"_s, out_dir, file}) != "FAILED";
}

// A file that cannot be opened reads as empty, so a missing conversion result shows up in the
// caller's next check on the content.
QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each row as the import would store it: line, status, the member, its flags, the problem.
QStringList summary(const ImportPreview& preview) {
    QStringList rows;
    for (const ImportRow& row : preview.rows) {
        const Member& m = row.member;
        rows.append(u"%1 %2 %3 %4%5%6 %7"_s.arg(row.line)
                        .arg(int(row.status))
                        .arg(row.status == RowStatus::Problem ? QString() : describe(m))
                        .arg(int(m.send_card))
                        .arg(int(m.share_birthday))
                        .arg(int(m.share_age))
                        .arg(row.problem));
    }
    return rows;
}

QStringList summary_of_file(SQLite::Database& conn, const QString& path) {
    // Takes the same way as summary_of_csv after the reader, with the same day and database, so a
    // difference between the two lists comes from reading the file. The database matters because
    // the preview marks members already stored as duplicates.
    return summary(MemberImport::from_file(path).preview(conn, TODAY));
}

QStringList summary_of_csv(SQLite::Database& conn, const QByteArray& csv) {
    return summary(MemberImport(csv).preview(conn, TODAY));
}

// The rows of the openpyxl workbook, as a CSV saved from it would hold them.
const QByteArray OPENPYXL_CSV = "Name,E-Mail,Geburtstag,Gruppe,Aktiv,Glückwunsch,Notiz\r\n"
                                "Anna Beispiel,anna@example.org,05.03.1985,Jugend,WAHR,1, zwei  "
                                "Leerzeichen \r\n"
                                "Bernd Groß,,24.12.2001,Senioren,FALSCH,0,\r\n"
                                "Carla Weiß,carla@example.org,24.12.1999,,ja,x,\r\n"
                                "Dieter Neu,,14.11.1984,Jugend,1,,\r\n"
                                "Eva Kurz,,01.07.1990,,,,\r\n"
                                "Franz Ohne,,05.03.,,,,\r\n"
                                "=1+1,,01.02.1970,Chor,,,\r\n"
                                "Hanna Chor,,02.02.1972,Chor,,,\"Zeile 1\nZeile 2\"\r\n";

// The rows of the odfpy document, blank rows kept as blank lines.
const QByteArray ODF_CSV = "Name,Geburtstag,Gruppe,Aktiv,Glückwunsch,Notiz\r\n"
                           "Carla Weiß,24.12.1999,,WAHR,x,\r\n"
                           "\r\n"
                           "\r\n"
                           "Anna Beispiel,05.03.1985,Jugend,ja,ja,zwei  Leerzeichen\r\n"
                           "Bernd Groß,14.11.1984,Jugend,FALSCH,0,\"Zeile 1\nZeile 2\"\r\n";

} // namespace

// Checks the spreadsheet import by comparing each readable workbook with a CSV of the same rows,
// and the export by letting other programs open it. initTestCase must run first, as it writes the
// files that the other slots read from the shared temporary folder. Slots that need a database
// open a fresh TempDatabase, so no members pass from one to the next. The LibreOffice slots share
// one profile folder, and the export is finally read back by the import to close the circle.
class TestSpreadsheet : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this slot before the others and skips them if it fails, so they may rely on
    // the files being there.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY2(spreadsheets_supported(), "built without minizip");
        // Empty output means success. Both the word FAILED and any unexpected print of the script
        // stop the test here, before a missing file could be mistaken for a reading error.
        QCOMPARE(fixture(u"openpyxl"_s, path(u"club.xlsx"_s)), QByteArray());
        QCOMPARE(fixture(u"epoch1904"_s, path(u"mac.xlsx"_s)), QByteArray());
        QCOMPARE(fixture(u"odf"_s, path(u"club.ods"_s)), QByteArray());
        QCOMPARE(fixture(u"hostile"_s, path(u"hostile"_s)), QByteArray());
    }

    // Supplies the rows for serial_dates, which Qt Test finds by the _data ending; the column
    // names and types must match the QFETCH lines there.
    void serial_dates_data() {
        QTest::addColumn<double>("serial");
        QTest::addColumn<bool>("date1904");
        QTest::addColumn<QDate>("date");
        QTest::newRow("first day") << 1.0 << false << QDate(1900, 1, 1);
        // The 1900 system counts a 29.02.1900 that did not exist. Up to 59 a serial is therefore
        // added to 31.12.1899, which gives 28.02.1900 here; from 61 on it is added to 30.12.1899,
        // which gives 01.03.1900.
        QTest::newRow("before the false leap day") << 59.0 << false << QDate(1900, 2, 28);
        // Serial 60 falls on the day that never was. An invalid QDate is expected rather than a
        // neighbouring day, and two invalid dates compare as equal.
        QTest::newRow("29.02.1900 never was") << 60.0 << false << QDate();
        QTest::newRow("after it") << 61.0 << false << QDate(1900, 3, 1);
        // The fraction .75 is 18:00 and must not round the day up: 30.12.1899 plus 31111 days is
        // 05.03.1985.
        QTest::newRow("time of day dropped") << 31111.75 << false << QDate(1985, 3, 5);
        QTest::newRow("1904: day 0") << 0.0 << true << QDate(1904, 1, 1);
        // The 1904 system has no false leap day and starts at 0, so this is simply 01.01.1904 plus
        // 29000 days.
        QTest::newRow("1904") << 29000.0 << true << QDate(1983, 5, 26);
        QTest::newRow("0 in 1900") << 0.0 << false << QDate();
        QTest::newRow("negative") << -3.0 << false << QDate();
        // 31.12.9999 has the serial 2958465, so this is the first one past the range.
        QTest::newRow("beyond 9999") << 2958466.0 << false << QDate();
    }

    void serial_dates() {
        QFETCH(double, serial);
        QFETCH(bool, date1904);
        QFETCH(QDate, date);
        QCOMPARE(serial_date(serial, date1904), date);
    }

    void openpyxl_workbook_reads_as_its_csv() {
        TempDatabase temp;
        auto conn = temp.open();
        const MemberImport source = MemberImport::from_file(path(u"club.xlsx"_s));
        QCOMPARE(source.format(), ImportFormat::Xlsx);
        QCOMPARE(source.sheet_names(), (QStringList{u"Mitglieder"_s, u"Vorstand"_s}));
        QCOMPARE(source.sheet(), 0);
        const QStringList rows = summary(source.preview(conn, TODAY));
        // The list holds line numbers, statuses and flags as well as members, so all of them must
        // match. On a mismatch QCOMPARE leaves the function, and the rows indexed below are not
        // touched.
        QCOMPARE(rows, summary_of_csv(conn, OPENPYXL_CSV));
        // A few rows spelled out, so that both readings cannot be wrong alike.
        QVERIFY2(
            rows[0].startsWith(
                u"2 0 Anna Beispiel|anna@example.org|05.03.1985|Jugend|1|zwei  Leerzeichen 1"_s),
            qPrintable(rows[0]));
        // FALSCH in the column Aktiv gives 0, and the missing address leaves an empty field
        // between the two bars.
        QVERIFY2(rows[1].startsWith(u"3 0 Bernd Groß||24.12.2001|Senioren|0|"_s),
                 qPrintable(rows[1]));
        QVERIFY2(rows[3].startsWith(u"5 0 Dieter Neu||14.11.1984|Jugend|1"_s), qPrintable(rows[3]));
        // The name is text that looks like a formula and must come in unchanged, not as 2. The
        // empty cell under Aktiv gives an active member.
        QVERIFY2(rows[6].startsWith(u"8 0 =1+1||01.02.1970|Chor|1| "_s), qPrintable(rows[6]));
        QVERIFY2(rows[7].startsWith(u"9 0 Hanna Chor||02.02.1972|Chor|1|Zeile 1\nZeile 2"_s),
                 qPrintable(rows[7]));

        // source is const and keeps its first sheet; the choice of sheet belongs to the copy.
        MemberImport other = source;
        other.set_sheet(1);
        QCOMPARE(summary(other.preview(conn, TODAY)),
                 summary_of_csv(conn, "Name,Geburtstag\r\nGerda Vorsitz,02.01.1960\r\n"));
        // With two sheets the valid indexes are 0 and 1, so 2 is the first one past the end.
        QVERIFY_THROWS_EXCEPTION(ValueError, other.set_sheet(2));
    }

    void workbook_of_the_1904_system() {
        TempDatabase temp;
        auto conn = temp.open();
        MemberImport source = MemberImport::from_file(path(u"mac.xlsx"_s));
        QCOMPARE(source.sheet_names(), (QStringList{u"Deckblatt"_s, u"Daten"_s}));
        // The import starts on the second sheet by itself, because the first one cannot be
        // imported, as the next check shows.
        QCOMPARE(source.sheet(), 1);
        QVERIFY_THROWS_EXCEPTION(SpreadsheetError, source.set_sheet(0));
        // A refused set_sheet must leave the earlier choice in place, so that the import can still
        // go on with it.
        QCOMPARE(source.sheet(), 1);
        // 26.05.1983 is serial 29000 counted from 1904. Read by the 1900 system, the same number
        // would give 25.05.1979, 1462 days too early, so a reader that ignores the workbook's date
        // system fails here.
        QCOMPARE(summary_of_file(conn, path(u"mac.xlsx"_s)),
                 summary_of_csv(conn, "Name,Geburtstag\r\nAlt Mac,05.03.1985\r\n"
                                      "Serial Mac,26.05.1983\r\n"));
    }

    // odfpy's document directly, LibreOffice's .xlsx of it (shared strings, dates as serials
    // in General cells, cached formula values, merged cells) and LibreOffice's .ods of that.
    void opendocument_and_libreoffice_conversions_read_alike() {
        TempDatabase temp;
        auto conn = temp.open();
        const QStringList expected = summary_of_csv(conn, ODF_CSV);
        // The CSV has five lines after the header, two of them blank, and blank lines give no row.
        // The count also keeps the comparisons below from passing on two empty lists.
        QCOMPARE(expected.size(), 3);
        QCOMPARE(MemberImport::from_file(path(u"club.ods"_s)).format(), ImportFormat::Ods);
        // The summary contains the line numbers, so the readers must agree on where the rows after
        // the gap stand, not only on their content.
        QCOMPARE(summary_of_file(conn, path(u"club.ods"_s)), expected);

        const QString profile = path(u"lo-profile"_s);
        QVERIFY(convert(path(u"club.ods"_s), u"xlsx"_s, path(u"lo"_s), profile));
        const QByteArray xlsx = read_all(path(u"lo/club.xlsx"_s));
        // Catches a conversion that ended without an error but left no workbook, since read_all
        // then returns an empty array.
        QVERIFY(looks_like_xlsx(xlsx));
        QCOMPARE(summary_of_file(conn, path(u"lo/club.xlsx"_s)), expected);

        QVERIFY(convert(path(u"lo/club.xlsx"_s), u"ods"_s, path(u"lo-back"_s), profile));
        QCOMPARE(summary_of_file(conn, path(u"lo-back/club.ods"_s)), expected);
    }

    // The content decides, not the name.
    void a_renamed_workbook_still_reads() {
        TempDatabase temp;
        auto conn = temp.open();
        for (const QString& name : {u"club.xlsx"_s, u"club.ods"_s}) {
            const QString renamed = path(u"renamed-"_s + name + u".csv"_s);
            // QFile::copy does not overwrite and returns false if the target exists.
            QFile::remove(renamed);
            QVERIFY(QFile::copy(path(name), renamed));
            QCOMPARE(summary_of_file(conn, renamed), summary_of_file(conn, path(name)));
        }
        // import_type_of gets only the bytes and no file name, so the two ZIP-based formats must
        // be told apart by what the archive contains.
        QCOMPARE(import_type_of(read_all(path(u"club.xlsx"_s))).format, ImportFormat::Xlsx);
        QCOMPARE(import_type_of(read_all(path(u"club.ods"_s))).format, ImportFormat::Ods);
        QCOMPARE(import_type_of("BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\n").format,
                 ImportFormat::VCard);
        QCOMPARE(import_type_of("name,birthday\r\n").format, ImportFormat::Csv);
    }

    // The file names are relative to the folder hostile. Each message is specific to its cause, so
    // a file refused for another reason than the intended one fails the test.
    void hostile_files_are_refused_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message"); // a part of the German message
        const QString bomb = u"mögliche ZIP-Bombe"_s;
        QTest::newRow("zip bomb by ratio") << u"bomb_ratio.xlsx"_s << bomb;
        QTest::newRow("zip bomb that understates its size")
            << u"bomb_lying.xlsx"_s << u"beschädigt"_s;
        // The empty rows are not the reason for the refusal: a_million_empty_rows_after_the_data
        // accepts as many when there is a member among them.
        QTest::newRow("a million empty rows and nothing else")
            << u"only_empty_rows.xlsx"_s << u"enthält keine Daten"_s;
        // A sheet ends at row 1048576, which is 2 to the power of 20, so this is the first number
        // beyond it.
        QTest::newRow("a row beyond the last one")
            << u"row_beyond_the_last.xlsx"_s << u"Zeilennummer 1048577"_s;
        QTest::newRow("a filled row repeated a million times")
            << u"million_filled_rows.ods"_s << u"mehr als 100.000 gefüllte Zeilen"_s;
        QTest::newRow("filled cells repeated to the edge")
            << u"wide_filled_rows.ods"_s << u"zu viele gefüllte Zellen"_s;
        QTest::newRow("a merged range laid over and over the sheet")
            << u"merge_bomb.xlsx"_s << u"zu viele verbundene Zellen"_s;
        QTest::newRow("deep nesting") << u"deep.xlsx"_s << u"zu tief verschachtelt"_s;
        const QString dtd = u"Dokumenttypdefinition (DTD)"_s;
        // Both entity files are expected to fail on the document type definition itself, whether
        // the entity is internal or points outside.
        QTest::newRow("entity expansion") << u"entities.xlsx"_s << dtd;
        QTest::newRow("external entity") << u"external_entity.xlsx"_s << dtd;
        const QString outside = u"außerhalb des Archivs"_s;
        QTest::newRow("entry outside the archive") << u"outside_entry.xlsx"_s << outside;
        QTest::newRow("reference outside the archive") << u"outside_target.xlsx"_s << outside;
        const QString password = u"mit einem Kennwort geschützt"_s;
        QTest::newRow("xlsx with a password") << u"protected.xlsx"_s << password;
        QTest::newRow("ods with a password") << u"protected.ods"_s << password;
        QTest::newRow("old Excel file") << u"old.xls"_s << u"alten Excel-Format (.xls)"_s;
        QTest::newRow("a text document") << u"text.odt"_s << u"keine OpenDocument-Tabelle (.ods)"_s;
        QTest::newRow("another zip archive")
            << u"other.zip"_s << u"ZIP-Archiv, aber keine Excel-Arbeitsmappe"_s;
        QTest::newRow("damaged archive") << u"damaged.xlsx"_s << u"kann nicht gelesen werden"_s;
    }

    void hostile_files_are_refused() {
        QFETCH(QString, file);
        QFETCH(QString, message);
        TempDatabase temp;
        auto conn = temp.open();
        // Stays empty if nothing is thrown, and then the check for the message fails, because none
        // of the expected texts is empty.
        QString error;
        try {
            const MemberImport source = MemberImport::from_file(path(u"hostile/"_s + file));
            // Goes on to the import itself, so the refusal may come from reading, from the preview
            // or from storing; the test does not depend on which step notices.
            apply_import(conn, source.preview(conn, TODAY));
        } catch (const Error& failure) {
            error = failure.message();
        }
        QVERIFY2(error.contains(message), qPrintable(error));
        // A refusal must not leave part of the file behind in the database.
        QCOMPARE(MemberRepository(conn).list().size(), 0);
    }

    // Empty rows cost time, not memory, and the member among them comes in.
    void a_million_empty_rows_after_the_data() {
        TempDatabase temp;
        auto conn = temp.open();
        const MemberImport source =
            MemberImport::from_file(path(u"hostile/million_empty_rows.xlsx"_s));
        const MemberImportResult result = apply_import(conn, source.preview(conn, TODAY));
        QCOMPARE(result.imported, 1);
        QCOMPARE(describe(MemberRepository(conn).list()), QStringList{u"Anna||05.03.1985||1|"_s});
    }

    // Spaces written as a count are cut at a cell's greatest length, not spelled out.
    void a_cell_of_counted_spaces_stays_small() {
        TempDatabase temp;
        auto conn = temp.open();
        const ImportPreview preview =
            MemberImport::from_file(path(u"hostile/space_bomb.ods"_s)).preview(conn, TODAY);
        QCOMPARE(preview.rows.size(), 1);
        const QString name = preview.rows[0].member.name;
        // The run of spaces is shortened, not collapsed: several must still follow the A.
        QVERIFY(name.startsWith(u"A    "_s));
        QVERIFY2(name.size() <= MAX_CELL_TEXT, qPrintable(QString::number(name.size())));
    }

    void export_is_read_back_by_openpyxl_and_libreoffice() {
        TempDatabase temp;
        auto conn = temp.open();
        MemberRepository repo(conn);
        // The members cover the awkward cases: texts starting with =, @, + and -, a birthday
        // without a year, a leap day, a line break in a note, and a year too early for a reliable
        // serial.
        Member anna = make_member(u"Anna Beispiel"_s, 5, 3, 1985, u"anna@example.org"_s, true,
                                  u"Jugend"_s, u"=HYPERLINK(\"http://example.org\")"_s);
        anna.member_since = MemberSince{1998, 4, 1};
        repo.save(anna);
        Member bernd = make_member(u"Bernd Groß"_s, 24, 12, std::nullopt, QString(), true,
                                   u"@Vorstand"_s, u"+49 170 1234567"_s);
        // Month and day 0 stand for not known, so only the year is written, as 2005.
        bernd.member_since = MemberSince{2005, 0, 0};
        repo.save(bernd);
        Member carla = make_member(u"=1+1"_s, 29, 2, 1996, QString(), false, QString(),
                                   u"-5 Punkte\nzweite Zeile"_s);
        carla.send_card = false;
        repo.save(carla);
        repo.save(make_member(u"Dora Alt"_s, 1, 2, 1900));
        const QString file = path(u"export.xlsx"_s);
        // A fixed time in UTC, so that the creation date inside the file can be compared exactly
        // below.
        const QDateTime stamp(QDate(2025, 6, 15), QTime(10, 30), Qt::UTC);
        QCOMPARE(export_members(conn, file, ExportFormat::Xlsx, stamp), 4);

        const QJsonObject book = QJsonDocument::fromJson(fixture(u"inspect"_s, file)).object();
        QCOMPARE(book[u"sheets"_s].toArray().size(), 1);
        QCOMPARE(book[u"freeze"_s].toString(), u"A2"_s);
        // Ten columns, A to J, and five rows: the header and four members.
        QCOMPARE(book[u"filter"_s].toString(), u"A1:J5"_s);
        QCOMPARE(book[u"title"_s].toString(), u"Mitglieder"_s);
        QCOMPARE(book[u"creator"_s].toString(), u"Lindora"_s);
        QCOMPARE(book[u"created"_s].toString(), u"2025-06-15T10:30:00"_s);
        // Fitted: the note column wider than the flag columns, none of them the default.
        const QJsonObject widths = book[u"widths"_s].toObject();
        QVERIFY(widths[u"F"_s].toDouble() > widths[u"I"_s].toDouble());
        QVERIFY(widths[u"A"_s].toDouble() >= 15);
        // Indexed by cell reference. Members are sorted by month and day, so row 2 is Dora
        // (01.02.), row 3 the one named =1+1 (29.02.), row 4 Anna (05.03.) and row 5 Bernd
        // (24.12.). A reference that is not there yields an empty object, whose value compares as
        // an empty string.
        QHash<QString, QJsonObject> cells;
        for (const QJsonValue& value : book[u"cells"_s].toArray()) {
            const QJsonObject cell = value.toObject();
            cells.insert(cell[u"ref"_s].toString(), cell);
            // openpyxl gives formula cells the type f. No cell may have it, whatever sign its text
            // starts with.
            QVERIFY2(cell[u"type"_s].toString() != u"f"_s, qPrintable(cell[u"ref"_s].toString()));
        }
        QCOMPARE(cells[u"A1"_s][u"value"_s].toString(), u"Name"_s);
        QCOMPARE(cells[u"G1"_s][u"value"_s].toString(), u"Glückwunsch"_s);
        // In the order of the members list: by month and day.
        QCOMPARE(cells[u"A2"_s][u"value"_s].toString(), u"Dora Alt"_s);
        QCOMPARE(cells[u"C2"_s][u"value"_s].toString(), u"01.02.1900"_s); // before March 1900: text
        QCOMPARE(cells[u"A3"_s][u"value"_s].toString(), u"=1+1"_s);
        QCOMPARE(cells[u"A3"_s][u"type"_s].toString(), u"s"_s);
        // A date cell and a text cell can show the same characters, so the flag is checked along
        // with the value.
        QVERIFY(cells[u"C3"_s][u"is_date"_s].toBool());
        QCOMPARE(cells[u"C3"_s][u"value"_s].toString(), u"29.02.1996"_s);
        QCOMPARE(cells[u"C3"_s][u"format"_s].toString(), u"DD.MM.YYYY"_s);
        QCOMPARE(cells[u"E3"_s][u"value"_s].toString(), u"nein"_s);
        QCOMPARE(cells[u"G3"_s][u"value"_s].toString(), u"nein"_s);
        QCOMPARE(cells[u"F3"_s][u"value"_s].toString(), u"-5 Punkte\nzweite Zeile"_s);
        QVERIFY(cells[u"C4"_s][u"is_date"_s].toBool());
        QCOMPARE(cells[u"C4"_s][u"value"_s].toString(), u"05.03.1985"_s);
        QCOMPARE(cells[u"F4"_s][u"value"_s].toString(), u"=HYPERLINK(\"http://example.org\")"_s);
        QCOMPARE(cells[u"C5"_s][u"value"_s].toString(), u"24.12."_s);
        // A birthday without a year cannot be a date cell. A missing cell would pass this line
        // too; the value check before it rules that out.
        QVERIFY(!cells[u"C5"_s][u"is_date"_s].toBool());
        QCOMPARE(cells[u"D5"_s][u"value"_s].toString(), u"@Vorstand"_s);
        QCOMPARE(cells[u"F5"_s][u"value"_s].toString(), u"+49 170 1234567"_s);
        // "Mitglied seit": a full date is a date cell, a year alone stays text.
        QCOMPARE(cells[u"J1"_s][u"value"_s].toString(), u"Mitglied seit"_s);
        QVERIFY(cells[u"J4"_s][u"is_date"_s].toBool());
        QCOMPARE(cells[u"J4"_s][u"value"_s].toString(), u"01.04.1998"_s);
        QCOMPARE(cells[u"J5"_s][u"value"_s].toString(), u"2005"_s);
        QVERIFY(!cells[u"J5"_s][u"is_date"_s].toBool());

        // LibreOffice shows the dates as dates and evaluates nothing.
        QVERIFY(convert(file, u"csv:Text - txt - csv (StarCalc):44,34,76"_s, path(u"lo-csv"_s),
                        path(u"lo-profile"_s)));
        const QString csv = QString::fromUtf8(read_all(path(u"lo-csv/export.csv"_s)));
        // The note contains quotation marks, so CSV puts it in quotes and doubles the inner ones;
        // the text itself is unchanged.
        QVERIFY2(csv.contains(u"Anna Beispiel,anna@example.org,05.03.1985,Jugend,ja,"
                              u"\"=HYPERLINK(\"\"http://example.org\"\")\",ja,ja,ja,01.04.1998"_s),
                 qPrintable(csv));
        // Had LibreOffice evaluated the name, a 2 would stand in place of =1+1 and this text would
        // not be found.
        QVERIFY2(csv.contains(u"=1+1,,29.02.1996,,nein,"_s), qPrintable(csv));
        QVERIFY2(csv.contains(u"Bernd Groß,,24.12.,@Vorstand,ja,+49 170 1234567"_s),
                 qPrintable(csv));
        QVERIFY(!csv.contains(u",2,"_s));

        // The own export adds nothing, and reads as the members are stored.
        const MemberImport again = MemberImport::from_file(file);
        const ImportPreview preview = again.preview(conn, TODAY);
        // The database still holds the four exported members, so each row must be recognised as
        // one of them. A value changed on the way out or back could make a row look new.
        QCOMPARE(preview.duplicate_count, 4);
        QCOMPARE(preview.problem_count, 0);
        QStringList read_back;
        for (const ImportRow& row : preview.rows) {
            // describe does not include the card flag or the membership date, so both are added
            // here and in the same form for the stored members.
            read_back.append(describe(row.member) + u' ' + QString::number(row.member.send_card) +
                             u' ' + row.member.member_since_text());
        }
        QStringList stored;
        for (const Member& member : repo.list()) {
            stored.append(describe(member) + u' ' + QString::number(member.send_card) + u' ' +
                          member.member_since_text());
        }
        // Makes sure the membership dates are really in the compared texts; otherwise the lists
        // could agree because both lack them.
        QVERIFY(stored.join(u'|').contains(u"01.04.1998"_s));
        QVERIFY(stored.join(u'|').contains(u" 2005"_s));
        // Compares the order as well: the export writes the members in the order in which the
        // repository lists them.
        QCOMPARE(read_back, stored);
        const MemberImportResult result = apply_import(conn, preview);
        QCOMPARE(result.imported, 0);
        QCOMPARE(result.duplicates, 4);
        QCOMPARE(repo.list().size(), 4);
    }

    void export_of_no_members_is_the_header_alone() {
        TempDatabase temp;
        auto conn = temp.open();
        const QString file = path(u"empty.xlsx"_s);
        // With nobody to export the result is 0, yet the file is still written and must be a
        // workbook that opens.
        QCOMPARE(export_members(conn, file, ExportFormat::Xlsx), 0);
        const QJsonObject book = QJsonDocument::fromJson(fixture(u"inspect"_s, file)).object();
        // The ten cells are the column headings, and the filter below covers just their row.
        QCOMPARE(book[u"cells"_s].toArray().size(), 10);
        QCOMPARE(book[u"filter"_s].toString(), u"A1:J1"_s);
    }

private:
    QString path(const QString& name) const { return dir_.filePath(name); }

    // Lives as long as the test object, so the files of initTestCase outlast the single slots. Its
    // destructor removes the folder with everything in it, the LibreOffice profile and the
    // conversions included.
    QTemporaryDir dir_;
};

// Creates a QCoreApplication rather than a GUI application, so the test needs no display.
QTEST_GUILESS_MAIN(TestSpreadsheet)
#include "test_spreadsheet.moc"
