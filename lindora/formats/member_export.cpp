/*
 * Turns the member list into a file in one of five formats. export_members reads the members
 * through MemberRepository, lets a helper build the whole content in memory and hands the bytes to
 * write_file; the plain CSV alone is written by the repository's own export. For vCard and
 * calendar it also derives an identifier per member from id and creation time, in a list that runs
 * parallel to the member list. The table of file types serves the choice of a format from a file
 * name.
 */
#include "lindora/formats/member_export.h"

#include "lindora/base/clock.h"
#include "lindora/base/errors.h"
#include "lindora/base/paths.h"
#include "lindora/db/members.h"
#include "lindora/db/sqlite_util.h"
#include "lindora/formats/csv.h"
#include "lindora/formats/ical.h"
#include "lindora/formats/spreadsheet.h"
#include "lindora/formats/vcard.h"

#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QUuid>
#include <SQLiteCpp/Statement.h>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

void write_file(const QString& path, const QByteArray& data) {
    // Written beside the target and renamed over it, so a failed write leaves the old file.
    QSaveFile file(path);
    // The result is kept so that the mode can be set between opening and writing, before the first
    // byte of data is in the file.
    const bool opened = file.open(QIODevice::WriteOnly);
    // The members' data: for this user alone, whatever the umask or the old file's mode.
    if (opened)
        make_owner_only(file);
    // The operands stop at the first failure: after a short write commit() is not called, and the
    // QSaveFile drops its temporary file when it is destroyed.
    if (!opened || file.write(data) != data.size() || !file.commit()) {
        throw Error(
            u"Die Datei „%1“ kann nicht geschrieben werden: %2"_s.arg(path, file.errorString()));
    }
}

// Returns one identifier per member, at the same index as in members, because the formatters take
// the two lists side by side. The creation times come from a single pass over the table instead of
// a query per member.
QStringList uids_for(SQLite::Database& conn, const QList<Member>& members) {
    QHash<qint64, QString> created;
    SQLite::Statement query(conn, "SELECT id, created_at FROM members");
    while (query.executeStep()) {
        created.insert(query.getColumn(0).getInt64(), db_detail::text_column(query, 1));
    }
    QStringList uids;
    for (const Member& member : members) {
        // A member without an id, or one the query did not return, falls back to 0 or an empty
        // text, so the list keeps its length.
        uids.append(member_uid(member.id.value_or(0), created.value(member.id.value_or(0))));
    }
    return uids;
}

QString yes_no(bool flag) {
    return flag ? u"ja"_s : u"nein"_s;
}

// The columns of the files for spreadsheets, which the import reads back.
const QStringList SPREADSHEET_HEADERS = {
    u"Name"_s,  u"E-Mail"_s,      u"Geburtstag"_s,     u"Gruppe"_s, u"Aktiv"_s,
    u"Notiz"_s, u"Glückwunsch"_s, u"Info an andere"_s, u"Alter"_s,  u"Mitglied seit"_s};

// The cells must follow the order of SPREADSHEET_HEADERS, since nothing compares the two.
// excel_workbook follows the same order, so a new column has to go into all three places.
QByteArray excel_csv(const QList<Member>& members) {
    QString text = format_csv_record(SPREADSHEET_HEADERS, u';');
    for (const Member& member : members) {
        text += format_csv_record({member.name, member.email, member.birthday_text(),
                                   member.group_name, yes_no(member.active), member.note,
                                   yes_no(member.send_card), yes_no(member.share_birthday),
                                   yes_no(member.share_age), member.member_since_text()},
                                  u';');
    }
    // Without the byte-order mark in front, Excel reads a CSV file in the system's code page and
    // the umlauts come out wrong.
    return "\xef\xbb\xbf" + text.toUtf8();
}

// A full entry date is a date cell; a year alone stays text.
XlsxCell member_since_cell(const Member& member) {
    // The text is set in either case; the date is added beside it, not in its place.
    XlsxCell cell{member.member_since_text(), {}};
    if (member.member_since && member.member_since->has_date()) {
        const MemberSince& since = *member.member_since;
        cell.date = QDate(since.year, since.month, since.day);
    }
    return cell;
}

QByteArray excel_workbook(const QList<Member>& members, const QDateTime& stamp) {
    XlsxDocument document;
    document.sheet_name = u"Mitglieder"_s;
    document.headers = SPREADSHEET_HEADERS;
    document.title = u"Mitglieder"_s;
    document.creator = u"Lindora"_s;
    document.created = stamp;
    document.rows.reserve(members.size());
    for (const Member& member : members) {
        // A birthday with its year is a date cell; a day and month alone stay text (TT.MM.).
        XlsxCell birthday{member.birthday_text(), {}};
        if (member.birthday_year) {
            birthday.date =
                QDate(*member.birthday_year, member.birthday_month, member.birthday_day);
        }
        document.rows.append({{member.name, {}},
                              {member.email, {}},
                              birthday,
                              {member.group_name, {}},
                              {yes_no(member.active), {}},
                              {member.note, {}},
                              {yes_no(member.send_card), {}},
                              {yes_no(member.share_birthday), {}},
                              {yes_no(member.share_age), {}},
                              member_since_cell(member)});
    }
    return write_xlsx(document);
}

} // namespace

// Built on the first call and shared from then on, so the reference stays valid. The order matters
// beyond the display: of the two entries for .csv the semicolon form stands first and is therefore
// the one a file name leads to.
const QList<ExportFileType>& export_file_types() {
    static const QList<ExportFileType> types = {
        {ExportFormat::ExcelCsv, u"CSV für Excel (Semikolon)"_s,
         u"CSV für Excel (Semikolon) (*.csv)"_s, u"csv"_s},
        {ExportFormat::PlainCsv, u"CSV (Komma, UTF-8)"_s, u"CSV (Komma, UTF-8) (*.csv)"_s,
         u"csv"_s},
        {ExportFormat::VCard, u"vCard"_s, u"vCard (*.vcf)"_s, u"vcf"_s},
        {ExportFormat::Calendar, u"Kalender (iCalendar)"_s, u"Kalender (iCalendar) (*.ics)"_s,
         u"ics"_s},
        {ExportFormat::Xlsx, u"Excel-Arbeitsmappe (.xlsx)"_s, u"Excel-Arbeitsmappe (*.xlsx)"_s,
         u"xlsx"_s},
    };
    return types;
}

// Only what follows the last dot counts, in any letter case: Liste.2024.CSV gives csv and so
// ExcelCsv. A name without a dot has an empty suffix, which matches no entry.
std::optional<ExportFormat> export_format_for_path(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (const ExportFileType& type : export_file_types()) {
        if (type.suffix == suffix) {
            return type.format; // the first of a suffix is its default
        }
    }
    return std::nullopt;
}

QString member_uid(qint64 member_id, const QString& created_at) {
    // A name-based UUID: the same member gives the same identifier in every export, two
    // databases' members with the same number almost never.
    static const QUuid NAMESPACE(u"6f1f3b4e-8a52-4c1e-9d0b-5a6e2c7d9f31"_s);
    // Both the id and the creation time go into the hashed text, so an id that is used again for a
    // later member gives another identifier. Changing the namespace or the text pattern would
    // change the identifiers of all members, and programs that hold an earlier export would no
    // longer recognise them.
    const QUuid uuid =
        QUuid::createUuidV5(NAMESPACE, u"member:%1:%2"_s.arg(member_id).arg(created_at));
    return uuid.toString(QUuid::WithoutBraces);
}

int export_members(SQLite::Database& conn, const QString& path, ExportFormat format,
                   const QDateTime& stamp) {
    MemberRepository repository(conn);
    switch (format) {
    case ExportFormat::PlainCsv:
        return repository.export_csv(path);
    case ExportFormat::ExcelCsv: {
        const QList<Member> members = repository.list();
        write_file(path, excel_csv(members));
        return int(members.size());
    }
    case ExportFormat::Xlsx: {
        const QList<Member> members = repository.list();
        write_file(path, excel_workbook(members, stamp.isValid() ? stamp : current_local_time()));
        return int(members.size());
    }
    case ExportFormat::VCard: {
        const QList<Member> members = repository.list();
        QStringList uids = uids_for(conn, members);
        // The prefix makes the bare UUID a URI, the form that a vCard 4.0 UID has by default.
        for (QString& uid : uids) {
            uid.prepend(u"urn:uuid:"_s);
        }
        write_file(path, format_vcards(members, uids).toUtf8());
        return int(members.size());
    }
    case ExportFormat::Calendar: {
        // uids_for is given this shorter list, not the full one, so that members and identifiers
        // stay in step.
        const QList<Member> members = repository.list_active_valid();
        QStringList uids = uids_for(conn, members);
        for (QString& uid : uids) {
            // The ending gives the identifier the customary id@host form of an iCalendar UID.
            uid += u"@lindora"_s;
        }
        write_file(path, format_birthday_calendar(members, uids,
                                                  stamp.isValid() ? stamp : current_local_time())
                             .toUtf8());
        return int(members.size());
    }
    }
    // Reached only by a value outside the enumeration, as each named format returns within the
    // switch.
    return 0;
}

} // namespace lindora
