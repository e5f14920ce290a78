#pragma once

#include "lindora/base/errors.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace lindora {

// A member file that cannot be read as CSV at all: not UTF-8, or a structure beyond what
// the lenient reading below accepts.
class CsvFormatError : public Error {
public:
    using Error::Error;
};

// One record of a CSV file; an empty field list is a blank line.
struct CsvRecord {
    QStringList fields;
    int line = 0; // the file line on which the record begins, from 1
    // Why the reader could not read the record whole (a vCard cut short); its row is then a
    // problem with this text. Empty when it could.
    QString problem;
};

// Records split at the separator (comma, semicolon or tab, as spreadsheets write them) with
// the double quote as quote character, read leniently: a quote inside an unquoted field and
// text after a closing quote are taken literally; records end with CR LF, LF or CR; quoted
// fields may span lines. A quoted field that is never closed throws CsvFormatError, since it
// would swallow the rest of the file.
QList<CsvRecord> parse_csv(const QString& text, QChar separator);

// One record as written: fields quoted only when they hold a comma, a quote, CR or LF,
// quotes doubled, ending with CR LF.
QString format_csv_record(const QStringList& fields);
// The same with another separator, quoted when a field holds it.
QString format_csv_record(const QStringList& fields, QChar separator);

// How the bytes of a member file are text. Utf8WithWindows1252Lines: UTF-8, and each line
// that is no valid UTF-8 (one stray byte of an editor that saved in Windows-1252) as
// Windows-1252, so that the other lines' umlauts stay right.
enum class TextEncoding {
    Utf8,
    Utf8WithBom,
    Utf16LittleEndian,
    Utf16BigEndian,
    Windows1252,
    Utf8WithWindows1252Lines
};

struct DecodedText {
    QString text;
    TextEncoding encoding = TextEncoding::Utf8;
    // The lines (from 1) that are no valid UTF-8 and were read as Windows-1252; of a file
    // read as Windows-1252 throughout, the first.
    QList<int> windows_1252_lines;
};

// "Zeile 17 ist nicht UTF-8: als Windows-1252 gelesen", for the preview and the command line.
QString windows_1252_line_notice(int line);

// "UTF-8", "UTF-8 mit BOM", ..., as the import shows them.
QString encoding_label(TextEncoding encoding);
// Every encoding a user may choose, in the order offered.
QList<TextEncoding> text_encodings();

// Recognises the encoding: a byte-order mark (UTF-8, UTF-16), else UTF-8 when every byte
// sequence is valid UTF-8; else, when some line holds valid UTF-8 beyond ASCII, UTF-8 with
// the broken lines as Windows-1252; else Windows-1252 (German Excel's "CSV
// (Trennzeichen-getrennt)"). The lines that are no UTF-8 are named in windows_1252_lines.
// Throws CsvFormatError for NUL characters without a byte-order mark.
DecodedText decode_member_file(const QByteArray& data);
// The bytes read as the given encoding (the user's choice in the preview); a byte-order mark
// of that encoding is dropped, invalid sequences become replacement characters.
QString decode_as(const QByteArray& data, TextEncoding encoding);

// The separator of the header line: the most frequent of semicolon, comma and tab outside
// quotes (a comma when there is none). A first line "sep=X", as Excel writes it, decides.
QChar detect_separator(const QString& text);
// True when the text starts with Excel's "sep=X" line, which is no record.
bool has_separator_line(const QString& text);

// A cell that a spreadsheet would evaluate (leading =, +, -, @, tab or CR) gets an
// apostrophe in front; so does one that only looks neutralised, so that reading restores
// every text exactly.
QString neutralise_cell(const QString& text);
// The reverse of neutralise_cell.
QString restore_cell(const QString& text);

} // namespace lindora
