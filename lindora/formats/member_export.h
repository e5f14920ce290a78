#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <SQLiteCpp/Database.h>
#include <optional>

namespace lindora {

enum class ExportFormat {
    ExcelCsv, // UTF-8 with byte-order mark, semicolons, German headers: opens in German Excel
    PlainCsv, // the comma format that scripts read (MemberRepository::export_csv)
    Xlsx,     // an Excel workbook: real date cells, text cells, never a formula
    VCard,    // vCard 4.0, all members
    Calendar, // iCalendar: a yearly all-day event per active member
};

struct ExportFileType {
    ExportFormat format;
    QString label;  // "CSV für Excel (Semikolon)"
    QString filter; // for a file dialog: "CSV für Excel (Semikolon) (*.csv)"
    QString suffix; // "csv"
};

// The file types of the export, the default first.
const QList<ExportFileType>& export_file_types();
// The format a file name asks for by its extension (.csv: the Excel form); none for others.
std::optional<ExportFormat> export_format_for_path(const QString& path);

// Writes the members in the format and returns how many it wrote (the calendar: the active
// members with a real birthday). Throws Error when the file cannot be written; an existing
// file is then left as it was. stamp: the calendar's DTSTAMP and the workbook's creation
// time, invalid: now.
int export_members(SQLite::Database& conn, const QString& path, ExportFormat format,
                   const QDateTime& stamp = QDateTime());

// The member's identifier in vCard and calendar files: the same for every export of it.
QString member_uid(qint64 member_id, const QString& created_at);

} // namespace lindora
