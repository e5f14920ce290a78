#pragma once

#include "lindora/base/birthday.h"
#include "lindora/db/members.h"
#include "lindora/formats/csv.h"
#include "lindora/formats/spreadsheet.h"

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <SQLiteCpp/Database.h>
#include <memory>
#include <optional>

namespace lindora {

enum class ImportFormat { Csv, VCard, Xlsx, Ods };

// One file type the import reads. The file dialog's filters, the command line's help and the
// reading itself all go by this table.
struct ImportFileType {
    ImportFormat format;
    QString name;         // "Excel-Arbeitsmappe"
    QString filter_label; // "Excel-Arbeitsmappen", as the file dialog lists it
    QStringList suffixes; // "xlsx", as the file dialog offers them
    // Recognises the content, whatever the file is called; nullptr: any other text (CSV).
    bool (*sniff)(const QByteArray& data);
    // Reads a spreadsheet's sheets; nullptr: a text file, read with a chosen encoding.
    Workbook (*read_sheets)(const QByteArray& data);
};

// The readable file types in the order the file dialog offers them.
const QList<ImportFileType>& import_file_types();
const ImportFileType& import_file_type(ImportFormat format);
// The type the bytes are: the first whose sniff accepts them, else CSV.
const ImportFileType& import_type_of(const QByteArray& data);
// For a file dialog: all member files first, then each type, then all files.
QString import_file_filter();
// "CSV, vCard, Excel-Arbeitsmappe (.xlsx) oder OpenDocument-Tabelle (.ods)"
QString import_formats_text();

// A member field that a column of the file can feed. A new field is one more entry in
// import_fields() and one more case in the import's _apply_field.
struct ImportField {
    QString key;         // "name", "first_name", ...; empty: the column is not read
    QString label;       // as the preview offers it: "Name", "Vorname", ...
    QStringList headers; // header names that choose it, in the form of normalised_header
};

// Every field a column can be mapped to, "nicht importieren" (empty key) first.
const QList<ImportField>& import_fields();
// Lower case, without blanks, hyphens, underscores and dots: "E-Mail-Adresse" -> "emailadresse".
QString normalised_header(const QString& header);
// The field key that a header name chooses, or the empty text.
QString field_for_header(const QString& header);

enum class RowStatus { New, Duplicate, Problem };

// One record of the file as the import will store it.
struct ImportRow {
    int line = 0; // the file line on which the record begins
    RowStatus status = RowStatus::New;
    Member member; // no id; what is stored for a new member
    // The fields the file fills for this member; an update changes only these.
    QSet<QString> given_fields;
    // Problem rows: "Zeile 5 (Dieter Groß): „31.02.1990“ ist kein gültiges Datum."
    QString problem;
    // Duplicates: the stored member, or the earlier line of the file, that it equals.
    std::optional<qint64> duplicate_of_member;
    int duplicate_of_line = 0;
    // "wie gespeichertes Mitglied „Anna Beispiel“ (03.07.1985)" or "wie Zeile 3".
    QString duplicate_text;
};

struct ImportPreview {
    ImportFormat format = ImportFormat::Csv;
    TextEncoding encoding = TextEncoding::Utf8;
    QChar separator = u',';
    QString sheet_name; // spreadsheets: the sheet read
    QStringList headers;
    QStringList column_fields; // one field key per header, empty: not read
    QList<ImportRow> rows;     // in file order, blank lines left out
    int new_count = 0;
    int duplicate_count = 0;
    int problem_count = 0;

    // The problem texts in file order.
    QStringList problems() const;
};

// What to do with a row that equals a stored member (or an earlier row of the file).
enum class DuplicatePolicy { Skip, Update, AddAnyway };

struct MemberImportResult {
    int imported = 0;   // new members stored
    int updated = 0;    // stored members changed (DuplicatePolicy::Update)
    int duplicates = 0; // rows left out as duplicates
    int errors = 0;     // problem rows, not stored
    QStringList problems;
    // Active members that came in or changed so that their birthday is today: the next run
    // sends their mails. A skipped duplicate is never among them.
    QList<qint64> due_today;
};

// A member file opened for import: CSV (separator, encoding and columns recognised, each
// changeable), vCard, or a spreadsheet (.xlsx, .ods: the sheet changeable). The type is
// recognised by the content. Nothing is stored until apply_import.
class MemberImport {
public:
    // Reads the file; throws Error when it cannot be read, CsvFormatError when it is no
    // text or no CSV structure at all and SpreadsheetError for a spreadsheet that cannot be
    // read.
    static MemberImport from_file(const QString& path);
    explicit MemberImport(QByteArray data);

    ImportFormat format() const { return format_; }
    bool is_spreadsheet() const { return workbook_ != nullptr; }
    // The sheets of a spreadsheet (empty for text files) and the one read.
    QStringList sheet_names() const;
    int sheet() const { return sheet_; }
    // Reads another sheet; the header and columns are found again. Throws ValueError for a
    // sheet that does not exist and SpreadsheetError for one without content.
    void set_sheet(int sheet);
    TextEncoding encoding() const { return encoding_; }
    // Reads the bytes anew in that encoding; the separator is recognised again unless the
    // user chose one, the columns are mapped again. Throws CsvFormatError, and changes
    // nothing, when the file cannot be read so.
    void set_encoding(TextEncoding encoding);
    // The lines that are no UTF-8 and are read as Windows-1252 in the encoding in effect, as
    // "Zeile 17 ist nicht UTF-8: als Windows-1252 gelesen"; empty when there are none.
    QStringList encoding_notices() const;
    QChar separator() const { return separator_; }
    // Splits the records anew; the columns are mapped again. Throws as set_encoding.
    void set_separator(QChar separator);

    const QStringList& headers() const { return headers_; }
    const QStringList& column_fields() const { return column_fields_; }
    // key: one of import_fields(), empty to leave the column out. Throws ValueError otherwise.
    void set_column_field(int column, const QString& key);

    // The rows as they will be stored, with problems and duplicates against conn's members.
    // today: for two-digit years (the nearest year not after it); invalid: current_date().
    ImportPreview preview(SQLite::Database& conn, QDate today = QDate()) const;

private:
    void _split();

    void _split_sheet();

    QByteArray data_;
    QString text_;
    std::shared_ptr<const Workbook> workbook_; // spreadsheets; shared by copies
    int sheet_ = 0;
    // Per data record of a sheet: the numbers of cells without a date format, by column,
    // which a date column reads as date serials.
    QList<QHash<int, double>> serials_;
    ImportFormat format_ = ImportFormat::Csv;
    TextEncoding encoding_ = TextEncoding::Utf8;
    TextEncoding detected_encoding_ = TextEncoding::Utf8;
    QList<int> windows_1252_lines_; // as detected
    QChar separator_ = u',';
    bool separator_chosen_ = false;
    QStringList headers_;
    QStringList column_fields_;
    QList<CsvRecord> records_; // data records, header left out
};

// Stores the preview's rows in one transaction: new rows inserted, duplicates (checked again
// against the database as it is now) skipped, updated or added by the policy, problem rows
// left out. On any failure nothing is stored and an Error says so. today: for due_today.
MemberImportResult apply_import(SQLite::Database& conn, const ImportPreview& preview,
                                DuplicatePolicy policy = DuplicatePolicy::Skip,
                                QDate today = QDate());

// The birthday text of a member file read as parse_birthday does, and also TT.MM.JJ with the
// nearest year not after today and a time of day after the date ("05.03.1985 00:00").
Birthday parse_import_birthday(const QString& text, const QDate& today);

} // namespace lindora
