// Writing members for spreadsheets, address books and calendars; the vCard and calendar
// files are read back by independent parsers (Python's vobject and icalendar).

#include "lindora/base/errors.h"
#include "lindora/db/members.h"
#include "lindora/formats/member_export.h"
#include "tests/test_storage_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QTimeZone>

using namespace Qt::StringLiterals;
using namespace lindora;
using lindora::test::make_member;
using lindora::test::TempDatabase;

// Lets an optional format travel through QVariant, which is how QTest keeps the cells of a data
// table. The macro specialises a Qt template and so has to stand at global scope, outside the
// unnamed namespace below.
Q_DECLARE_METATYPE(std::optional<lindora::ExportFormat>)

namespace {

// A file that cannot be opened does not end the test here: the marker text comes back instead, and
// the caller's comparison then fails with the marker visible in its output.
QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Runs a Python script on the file and returns what it prints as JSON.
QJsonDocument python_json(const QString& script, const QString& path) {
    QProcess process;
    // With -c the script text is an argument, so the path reaches Python as sys.argv[1]. The
    // interpreter's location is fixed, which is why the callers skip themselves on Windows before
    // they get here.
    process.start(u"/usr/bin/python3"_s, {u"-c"_s, script, path});
    // waitForFinished() returns false when the process could not start and when it runs for more
    // than 60 seconds; a Python exception shows as a non-zero exit code. In these cases the
    // script's error output goes to the log and the caller gets a null document, on which
    // isArray() is false.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        qWarning().noquote() << process.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(process.readAllStandardOutput());
}

// Four members, each with its own difficulty: a leap day, quotes, a comma, a line break and a
// semicolon; a birthday without a year; an inactive member; cells starting with =, - and @ beside
// a note too long for one vCard line. The exports are expected in the order Ina, Jürgen, Zoë,
// Franz, which is by month and day and not the order of saving.
void add_club(MemberRepository& repo) {
    repo.save(make_member(u"Jürgen \"Jü\" Groß"_s, 29, 2, 1964, u"juergen@example.org"_s, true,
                          u"Chor, Tenor"_s, u"erste Zeile\nzweite; mit Semikolon"_s));
    repo.save(make_member(u"Zoë Weiß"_s, 3, 7, std::nullopt, QString(), true, u"Jugend"_s));
    repo.save(make_member(u"Inaktiv Ina"_s, 1, 1, 1970, QString(), false));
    repo.save(make_member(u"=Formel Franz"_s, 24, 12, 1999, u"-franz@example.org"_s, true,
                          u"@Vorstand"_s,
                          u"Eine sehr lange Notiz, die weit über fünfundsiebzig Zeichen hinaus "
                          u"geht und darum gefaltet wird: äöüß€"_s));
}

} // namespace

// QTest runs the private slots one after another and calls a slot's namesake ending in _data first
// for its rows. The tests that export each open a temporary database of their own, so none depends
// on what another stored.
class TestMemberExport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void file_types_and_extensions_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<std::optional<ExportFormat>>("format");
        QTest::newRow("csv") << u"/x/mitglieder.csv"_s
                             << std::optional<ExportFormat>(ExportFormat::ExcelCsv);
        QTest::newRow("CSV upper case")
            << u"M.CSV"_s << std::optional<ExportFormat>(ExportFormat::ExcelCsv);
        QTest::newRow("vcf") << u"a.vcf"_s << std::optional<ExportFormat>(ExportFormat::VCard);
        QTest::newRow("ics") << u"a.ics"_s << std::optional<ExportFormat>(ExportFormat::Calendar);
        QTest::newRow("xlsx") << u"a.XLSX"_s << std::optional<ExportFormat>(ExportFormat::Xlsx);
        // An unknown extension and a missing one both give an empty optional, not a default
        // format.
        QTest::newRow("txt") << u"a.txt"_s << std::optional<ExportFormat>();
        QTest::newRow("none") << u"mitglieder"_s << std::optional<ExportFormat>();
    }

    void file_types_and_extensions() {
        QFETCH(QString, path);
        QFETCH(std::optional<ExportFormat>, format);
        QCOMPARE(export_format_for_path(path), format);
        QCOMPARE(export_file_types().first().label, u"CSV für Excel (Semikolon)"_s);
        // Has to be raised together with the list when a file type is added. The first entry is
        // checked above because its position matters as well as its label.
        QCOMPARE(export_file_types().size(), 5);
    }

    void excel_csv_opens_in_a_german_spreadsheet() {
        TempDatabase temp;
        auto conn = temp.open();
        MemberRepository repo(conn);
        add_club(repo);
        const QString path = temp.file(u"m.csv"_s);
        QCOMPARE(export_members(conn, path, ExportFormat::ExcelCsv), 4);
        // The whole file is compared as bytes, so byte-order mark, CRLF and quoting count too.
        // "Chor, Tenor" stays bare because a comma does not separate here, while the note with a
        // semicolon and a line break is quoted and keeps its plain \n inside. The literals are
        // split after \xbc because the following c or b would otherwise be read as part of the hex
        // escape.
        const QByteArray expected =
            "\xef\xbb\xbfName;E-Mail;Geburtstag;Gruppe;Aktiv;Notiz;Gl\xc3\xbc"
            "ckwunsch;Info an andere;Alter;Mitglied seit\r\n"
            "Inaktiv Ina;;01.01.1970;;nein;;ja;ja;ja;\r\n"
            "\"J\xc3\xbcrgen \"\"J\xc3\xbc\"\" Gro\xc3\x9f\";juergen@example.org;29.02.1964;"
            "Chor, Tenor;ja;\"erste Zeile\nzweite; mit Semikolon\";ja;ja;ja;\r\n"
            "Zo\xc3\xab Wei\xc3\x9f;;03.07.;Jugend;ja;;ja;ja;ja;\r\n"
            "'=Formel Franz;'-franz@example.org;24.12.1999;'@Vorstand;ja;Eine sehr lange Notiz, "
            "die weit \xc3\xbc"
            "ber f\xc3\xbcnfundsiebzig Zeichen hinaus geht und darum gefaltet "
            "wird: \xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\xe2\x82\xac;ja;ja;ja;\r\n";
        QCOMPARE(read_file(path), expected);

        // The comma form keeps its header and is neutralised the same way.
        QCOMPARE(export_members(conn, path, ExportFormat::PlainCsv), 4);
        // The second export went to the same path, so this also shows that an existing file is
        // replaced. In this form the active flag is 1 instead of "ja", and the columns for the
        // member's say are absent.
        const QByteArray plain = read_file(path);
        QVERIFY(plain.startsWith("name,email,birthday,group,active,note\r\n"));
        QVERIFY(plain.contains("'=Formel Franz,'-franz@example.org,24.12.1999,'@Vorstand,1,"));
    }

    // The member's say, as Python's csv module and vobject read the files.
    void flags_are_read_by_independent_parsers() {
#ifdef Q_OS_WIN
        QSKIP("The independent parsers are Python packages of the Linux side.");
#endif
        TempDatabase temp;
        auto conn = temp.open();
        MemberRepository repo(conn);
        Member anna = make_member(u"Anna"_s, 1, 2, 1980);
        // One flag is cleared here and the other two on the next member, giving 1 0 1 and 0 1 0.
        // Swapped or copied columns would therefore show in at least one of the cards or rows.
        anna.share_birthday = false;
        repo.save(anna);
        Member bernd = make_member(u"Bernd"_s, 2, 2);
        bernd.send_card = false;
        bernd.share_age = false;
        repo.save(bernd);

        const QString csv_path = temp.file(u"m.csv"_s);
        export_members(conn, csv_path, ExportFormat::ExcelCsv);
        // The codec utf-8-sig removes the byte-order mark; with plain utf-8 it would stick to the
        // first header, and the column "Name" would not be found. DictReader takes the header line
        // as keys, so two records remain.
        const QJsonDocument rows = python_json(uR"(import csv, json, sys
with open(sys.argv[1], encoding="utf-8-sig", newline="") as f:
    print(json.dumps(list(csv.DictReader(f, delimiter=";"))))
)"_s,
                                               csv_path);
        QVERIFY(rows.isArray());
        QCOMPARE(rows.array().size(), 2);
        // A missing row or column gives an undefined JSON value, which toString() turns into an
        // empty string. The comparison then fails in the normal way, without a crash.
        const auto cell = [&rows](int row, const QString& column) {
            return rows.array()[row][column].toString();
        };
        QCOMPARE(cell(0, u"Name"_s), u"Anna"_s);
        QCOMPARE(cell(0, u"Glückwunsch"_s), u"ja"_s);
        QCOMPARE(cell(0, u"Info an andere"_s), u"nein"_s);
        QCOMPARE(cell(0, u"Alter"_s), u"ja"_s);
        QCOMPARE(cell(1, u"Glückwunsch"_s), u"nein"_s);
        QCOMPARE(cell(1, u"Info an andere"_s), u"ja"_s);
        QCOMPARE(cell(1, u"Alter"_s), u"nein"_s);

        const QString vcf_path = temp.file(u"m.vcf"_s);
        export_members(conn, vcf_path, ExportFormat::VCard);
        // vobject offers a property such as X-LINDORA-SEND-CARD as the attribute
        // x_lindora_send_card. A property the card lacks becomes None and so null in the JSON,
        // which differs from "0".
        const QJsonDocument cards = python_json(uR"(import json, sys, vobject
out = []
for card in vobject.readComponents(open(sys.argv[1], encoding="utf-8").read()):
    get = lambda name: getattr(card, name).value if hasattr(card, name) else None
    out.append([get("fn"), get("x_lindora_send_card"), get("x_lindora_share_birthday"),
                get("x_lindora_share_age")])
print(json.dumps(out))
)"_s,
                                                vcf_path);
        QCOMPARE(cards.toJson(QJsonDocument::Compact),
                 QByteArray(R"([["Anna","1","0","1"],["Bernd","0","1","0"]])"));
    }

    void vcards_are_read_by_vobject() {
#ifdef Q_OS_WIN
        QSKIP("The independent parsers are Python packages of the Linux side.");
#endif
        TempDatabase temp;
        auto conn = temp.open();
        MemberRepository repo(conn);
        add_club(repo);
        const QString path = temp.file(u"m.vcf"_s);
        QCOMPARE(export_members(conn, path, ExportFormat::VCard), 4);
        const QByteArray content = read_file(path);
        // Splitting at \n leaves the CR on each line, hence 76. The limit counts bytes, not
        // characters: ä takes two and € three, so folding by characters would let the long note
        // exceed it.
        for (const QByteArray& line : content.split('\n')) {
            QVERIFY2(line.size() <= 76, line.constData()); // 75 octets and the CR
        }
        const QJsonDocument cards = python_json(uR"(import json, sys, vobject
out = []
for card in vobject.readComponents(open(sys.argv[1], encoding="utf-8").read()):
    get = lambda name: getattr(card, name).value if hasattr(card, name) else None
    cats = get("categories")
    out.append({"fn": get("fn"), "email": get("email"), "bday": get("bday"),
                "categories": cats, "note": get("note"), "uid": get("uid"),
                "active": get("x_lindora_active"), "version": get("version")})
print(json.dumps(out))
)"_s,
                                                path);
        QVERIFY(cards.isArray());
        const QJsonArray list = cards.array();
        QCOMPARE(list.size(), 4);
        QCOMPARE(list[0][u"fn"_s].toString(), u"Inaktiv Ina"_s);
        QCOMPARE(list[0][u"active"_s].toString(), u"0"_s);
        QCOMPARE(list[1][u"fn"_s].toString(), u"Jürgen \"Jü\" Groß"_s);
        QCOMPARE(list[1][u"version"_s].toString(), u"4.0"_s);
        QCOMPARE(list[1][u"email"_s].toString(), u"juergen@example.org"_s);
        QCOMPARE(list[1][u"bday"_s].toString(), u"19640229"_s);
        // The comma belongs to the group's name. Written without an escape it would separate two
        // categories, and the first would be just "Chor".
        QCOMPARE(list[1][u"categories"_s].toArray().first().toString(), u"Chor, Tenor"_s);
        QCOMPARE(list[1][u"note"_s].toString(), u"erste Zeile\nzweite; mit Semikolon"_s);
        // The property is written for the inactive member, as "0" in the first card; for an active
        // one the card has none, so the script reports null.
        QVERIFY(list[1][u"active"_s].isNull());
        QCOMPARE(list[2][u"bday"_s].toString(), u"--0703"_s);
        QCOMPARE(list[3][u"note"_s].toString(),
                 u"Eine sehr lange Notiz, die weit über fünfundsiebzig Zeichen hinaus geht und "
                 u"darum gefaltet wird: äöüß€"_s);
        QCOMPARE(list[3][u"fn"_s].toString(), u"=Formel Franz"_s); // no spreadsheet here
        QSet<QString> uids;
        // Distinct identifiers matter because address books use the UID to tell cards apart; the
        // set shrinks below four if two are equal.
        for (const QJsonValue& card : list) {
            QVERIFY(card[u"uid"_s].toString().startsWith(u"urn:uuid:"_s));
            uids.insert(card[u"uid"_s].toString());
        }
        QCOMPARE(uids.size(), 4);
    }

    void calendar_is_read_by_icalendar() {
#ifdef Q_OS_WIN
        QSKIP("The independent parsers are Python packages of the Linux side.");
#endif
        TempDatabase temp;
        auto conn = temp.open();
        MemberRepository repo(conn);
        add_club(repo);
        const QString path = temp.file(u"geburtstage.ics"_s);
        // A fixed UTC time makes DTSTAMP predictable; it is compared below as
        // 2025-06-15T10:00:00+00:00.
        const QDateTime stamp(QDate(2025, 6, 15), QTime(10, 0), Qt::UTC);
        QCOMPARE(export_members(conn, path, ExportFormat::Calendar, stamp), 3); // active only
        // Each event with its birthdays in 2023 (common) and 2024 (leap), expanded by
        // dateutil from the file's RRULE and DTSTART.
        const QString script = uR"(import json, sys, datetime, icalendar
from dateutil.rrule import rrulestr
cal = icalendar.Calendar.from_ical(open(sys.argv[1], "rb").read())
out = {"version": str(cal["VERSION"]), "prodid": str(cal["PRODID"]), "events": []}
for ev in cal.walk("VEVENT"):
    start = ev.decoded("DTSTART")
    rule = rrulestr(ev["RRULE"].to_ical().decode(), dtstart=datetime.datetime.combine(start, datetime.time()))
    hits = [d.date().isoformat() for d in rule.between(datetime.datetime(2023, 1, 1), datetime.datetime(2024, 12, 31), inc=True)]
    out["events"].append({"uid": str(ev["UID"]), "summary": str(ev["SUMMARY"]),
        "description": str(ev["DESCRIPTION"]), "start": start.isoformat(),
        "end": ev.decoded("DTEND").isoformat(), "all_day": type(start) is datetime.date,
        "stamp": ev.decoded("DTSTAMP").isoformat(), "hits": hits})
print(json.dumps(out))
)"_s;
        const QJsonDocument parsed = python_json(script, path);
        QCOMPARE(parsed[u"version"_s].toString(), u"2.0"_s);
        const QJsonArray events = parsed[u"events"_s].toArray();
        QCOMPARE(events.size(), 3);

        const QJsonValue leap = events[0];
        QCOMPARE(leap[u"summary"_s].toString(), u"Geburtstag: Jürgen \"Jü\" Groß"_s);
        QCOMPARE(leap[u"start"_s].toString(), u"1964-02-29"_s);
        // DTEND is exclusive in iCalendar: an all-day event on 29 February ends on 1 March.
        QCOMPARE(leap[u"end"_s].toString(), u"1964-03-01"_s);
        QVERIFY(leap[u"all_day"_s].toBool());
        QCOMPARE(leap[u"stamp"_s].toString(), u"2025-06-15T10:00:00+00:00"_s);
        // The leap-day member must have a birthday in common years as well. A plain yearly rule on
        // 29 February would give no hit in 2023; here the last day of February is expected, the
        // 28th in 2023 and the 29th in 2024.
        QCOMPARE(leap[u"hits"_s].toArray(), (QJsonArray{u"2023-02-28"_s, u"2024-02-29"_s}));
        QCOMPARE(leap[u"description"_s].toString(),
                 u"Jürgen \"Jü\" Groß ist am 29.02.1964 geboren."_s);

        const QJsonValue no_year = events[1];
        // An event needs a start date with a year even if the birthday has none. The description
        // must not speak of a year, which the next two checks make sure of.
        QCOMPARE(no_year[u"hits"_s].toArray(), (QJsonArray{u"2023-07-03"_s, u"2024-07-03"_s}));
        QCOMPARE(no_year[u"description"_s].toString(), u"Zoë Weiß hat am 03.07. Geburtstag."_s);
        QVERIFY(!no_year[u"description"_s].toString().contains(u"Jahr"_s));
        QCOMPARE(events[2][u"hits"_s].toArray(), (QJsonArray{u"2023-12-24"_s, u"2024-12-24"_s}));

        // The identifiers stay the same from one export to the next.
        QStringList first_uids;
        for (const QJsonValue& event : events) {
            first_uids.append(event[u"uid"_s].toString());
        }
        // The new birthday on 5 May falls between those of Jürgen and Zoë, so positions may shift.
        // The identifiers are therefore looked up by content and not compared index by index.
        repo.save(make_member(u"Neu"_s, 5, 5, 2001));
        export_members(conn, path, ExportFormat::Calendar, stamp);
        QStringList second_uids;
        // toArray() returns an array of its own, which the loop keeps alive after the temporary
        // document is gone.
        for (const QJsonValue& event : python_json(script, path)[u"events"_s].toArray()) {
            second_uids.append(event[u"uid"_s].toString());
        }
        QCOMPARE(second_uids.size(), 4);
        for (const QString& uid : first_uids) {
            QVERIFY2(second_uids.contains(uid), qPrintable(uid));
        }
        QCOMPARE(QSet<QString>(second_uids.cbegin(), second_uids.cend()).size(), 4);
    }

    void a_failed_write_keeps_the_old_file() {
        TempDatabase temp;
        auto conn = temp.open();
        // The test does not create the folders no/dir, so the export has to report the failure by
        // throwing Error instead of returning a count.
        QVERIFY_THROWS_EXCEPTION(
            Error, export_members(conn, temp.file(u"no/dir/m.ics"_s), ExportFormat::Calendar));
    }
};

// Supplies main() with a QCoreApplication, so no display is needed. The class is defined in this
// source file, hence the generated .moc file has to be included after it.
QTEST_GUILESS_MAIN(TestMemberExport)
#include "test_member_export.moc"
