#pragma once

#include "lindora/base/errors.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace lindora {

// A workbook that cannot be read: damaged, protected by a password, or beyond the limits
// below that keep a hostile file from filling the memory.
class SpreadsheetError : public Error {
public:
    using Error::Error;
};

// Limits of the reading. A part of the archive may expand to MAX_PART_SIZE and, above
// RATIO_FREE_SIZE, to at most MAX_RATIO times its compressed size.
inline constexpr qint64 MAX_PART_SIZE = 200LL * 1024 * 1024;
inline constexpr qint64 RATIO_FREE_SIZE = 1024LL * 1024;
inline constexpr qint64 MAX_RATIO = 100;
inline constexpr int MAX_SHEET_ROWS = 100000;        // rows with content, all sheets together
inline constexpr int MAX_SHEET_COLUMNS = 512;        // cells further right are not read
inline constexpr int MAX_XML_DEPTH = 100;            // nesting of elements
inline constexpr int MAX_SHEET_ROW_NUMBER = 1048576; // the last row a spreadsheet can have
inline constexpr int MAX_CELL_TEXT = 32767;          // characters of one cell

struct SheetCell {
    // As a CSV saved by the spreadsheet would hold it: dates as TT.MM.JJJJ, numbers without
    // grouping, truth values as WAHR/FALSCH.
    QString text;
    // A number in a cell without a date format: a date serial where the column holds dates.
    std::optional<double> serial;
};

struct SheetRow {
    int line = 0; // the row number the spreadsheet shows, from 1
    QList<SheetCell> cells;
};

struct Sheet {
    QString name;
    QList<SheetRow> rows; // rows without content left out
};

struct Workbook {
    QList<Sheet> sheets;
    bool date1904 = false; // serials count from 1904 (old Mac Excel)
};

// False when this build has no zip library: spreadsheets are then refused with a message.
bool spreadsheets_supported();

// Recognise the content, whatever the file is called.
bool looks_like_xlsx(const QByteArray& data); // also a password-protected or old Excel file
bool looks_like_ods(const QByteArray& data);

// Read every sheet. Throw SpreadsheetError with a German message.
Workbook read_xlsx(const QByteArray& data);
Workbook read_ods(const QByteArray& data);

// The date of a serial in the 1900 or 1904 system, invalid when it is none.
QDate serial_date(double serial, bool date1904);
// TT.MM.JJJJ, with the time of day when it has one.
QString sheet_date_text(const QDate& date, int seconds_of_day = 0);

// One cell of a written sheet: a date cell when date is valid, else a text cell.
struct XlsxCell {
    QString text;
    QDate date;
};

struct XlsxDocument {
    QString sheet_name;
    QStringList headers;
    QList<QList<XlsxCell>> rows;
    QString title;
    QString creator;
    QDateTime created;
};

// An Office Open XML workbook of one sheet: the header row frozen and filtered, the columns
// fitted, dates formatted TT.MM.JJJJ, never a formula. Throws SpreadsheetError without zip
// support.
QByteArray write_xlsx(const XlsxDocument& document);

// A zip archive of the parts (name, content), deflated, in this order. Throws
// SpreadsheetError without zip support.
QByteArray write_zip(const QList<std::pair<QString, QByteArray>>& parts,
                     const QDateTime& stamp = QDateTime());

} // namespace lindora
