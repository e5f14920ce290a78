// libFuzzer target over the spreadsheet readers. The first byte chooses what the rest is: a
// whole file, or one part (a sheet, the shared strings, the styles, the workbook, an
// OpenDocument content) put into an otherwise valid archive, so that the XML readers are
// reached without the fuzzer having to find valid deflate streams.

#include "lindora/formats/spreadsheet.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

using namespace Qt::StringLiterals;
using namespace lindora;

namespace {

// Declares no part types. It is the same in the five archives built around a fuzzed workbook part.
const QByteArray CONTENT_TYPES =
    "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
    "content-types\"/>";
const QByteArray ROOT_RELS =
    "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
    "2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
    "officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
    "</Relationships>";
// One sheet named T, tied by rId1 to the entry in WORKBOOK_RELS. date1904="0" counts date serials
// from 1900.
const QByteArray WORKBOOK =
    "<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/"
    "2006/main\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<workbookPr date1904=\"0\"/><sheets><sheet name=\"T\" sheetId=\"1\" r:id=\"rId1\"/>"
    "</sheets></workbook>";
// Targets are relative to xl/, so worksheets/sheet1.xml must match the archive entry
// xl/worksheets/sheet1.xml in the fuzz target below.
const QByteArray WORKBOOK_RELS =
    "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
    "2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
    "officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
    "relationships/sharedStrings\" Target=\"sharedStrings.xml\"/><Relationship Id=\"rId3\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/></Relationships>";
// A1 takes shared string 0, "Name". B1 takes cell style 1, whose format makes the serial 31111 a
// date, 05.03.1985. The merged range reaches down to row 3, past the single row that is present.
const QByteArray SHEET =
    "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/"
    "2006/main\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"1\">"
    "<v>31111</v></c></row></sheetData><mergeCells><mergeCell ref=\"A1:B3\"/></mergeCells>"
    "</worksheet>";
// The second entry mixes a rich-text run with a phonetic hint; the hint's "x" is not part of the
// string's value.
const QByteArray STRINGS =
    "<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
    "main\"><si><t>Name</t></si><si><r><t>A</t></r><rPh><t>x</t></rPh></si></sst>";
// Styles are counted from zero: index 1 leads to number format 164, the date pattern that B1 in
// SHEET relies on.
const QByteArray STYLES =
    "<?xml version=\"1.0\"?><styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/"
    "2006/main\"><numFmts><numFmt numFmtId=\"164\" formatCode=\"DD.MM.YYYY\"/></numFmts>"
    "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/></cellXfs></styleSheet>";

// Drops what the readers return and swallows Error alone; a different exception or a crash still
// ends the run and is reported by the fuzzer.
void read_quietly(const QByteArray& data) {
    try {
        if (looks_like_xlsx(data)) {
            read_xlsx(data);
        }
        if (looks_like_ods(data)) {
            read_ods(data);
        }
    } catch (const Error&) {
        // Refusing a file with a message is the expected outcome for most inputs.
    }
}

} // namespace

// The first byte is taken modulo 7, so a 9 selects case 2 and the remaining bytes become the
// shared strings. A one-byte input is valid and gives an empty part.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0) {
        return 0;
    }
    const QByteArray part(reinterpret_cast<const char*>(bytes) + 1, qsizetype(size - 1));
    // The cases below replace entries by position, so this order is fixed: 2 workbook, 3 its
    // relationships, 4 sheet, 5 shared strings, 6 styles.
    QList<std::pair<QString, QByteArray>> parts = {{u"[Content_Types].xml"_s, CONTENT_TYPES},
                                                   {u"_rels/.rels"_s, ROOT_RELS},
                                                   {u"xl/workbook.xml"_s, WORKBOOK},
                                                   {u"xl/_rels/workbook.xml.rels"_s, WORKBOOK_RELS},
                                                   {u"xl/worksheets/sheet1.xml"_s, SHEET},
                                                   {u"xl/sharedStrings.xml"_s, STRINGS},
                                                   {u"xl/styles.xml"_s, STYLES}};
    switch (bytes[0] % 7) {
    case 0:
        read_quietly(part);
        return 0;
    case 1:
        parts[4].second = part;
        break;
    case 2:
        parts[5].second = part;
        break;
    case 3:
        parts[6].second = part;
        break;
    case 4:
        parts[2].second = part;
        break;
    case 5:
        parts[3].second = part;
        break;
    case 6:
        // An OpenDocument file shares no entry with the xlsx archive, so the whole list is
        // replaced. The format wants mimetype as the first entry.
        parts = {{u"mimetype"_s, "application/vnd.oasis.opendocument.spreadsheet"},
                 {u"content.xml"_s, part}};
        break;
    }
    read_quietly(write_zip(parts));
    return 0;
}
