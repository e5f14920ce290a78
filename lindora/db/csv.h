#pragma once

#include "lindora/errors.h"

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
};

// The file content as text: UTF-8, a leading byte-order mark dropped. Throws
// CsvFormatError for bytes that are not UTF-8 and for NUL characters (which UTF-16 files,
// saved as "Unicode text" by spreadsheets, are full of).
QString decode_csv_bytes(const QByteArray& data);

// Comma-separated records with the double quote as quote character, read leniently: a
// quote inside an unquoted field and text after a closing quote are taken literally;
// records end with CR LF, LF or CR; quoted fields may span lines. A quoted field that is
// never closed throws CsvFormatError, since it would swallow the rest of the file.
QList<CsvRecord> parse_csv(const QString& text);

// One record as written: fields quoted only when they hold a comma, a quote, CR or LF,
// quotes doubled, ending with CR LF.
QString format_csv_record(const QStringList& fields);

} // namespace lindora
