/*
 * Reads a file of members, shows what importing it would do and then carries it out. MemberImport
 * recognises the kind of file by its content and splits it into headers, records and a field key
 * per column. preview() turns each record into a row marked new, duplicate or problem, and
 * apply_import() backs up the database and stores these rows in one transaction, seeking the
 * duplicates afresh. A change of encoding, separator or sheet splits the file again and resets the
 * column mapping, so set_column_field belongs after those choices and before preview().
 */
#include "lindora/formats/member_import.h"

#include "lindora/base/birthday.h"
#include "lindora/base/clock.h"
#include "lindora/base/errors.h"
#include "lindora/db/backup.h"
#include "lindora/db/sqlite_util.h"
#include "lindora/db/stores.h"
#include "lindora/formats/vcard.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <SQLiteCpp/Transaction.h>
#include <algorithm>
#include <iterator>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// These keys are what column mappings and given_fields hold; the labels a user reads are in
// import_fields(). A further key also needs a Slot, its place in slot_key() and a branch in
// merged(). The definitions must stay above VCARD_FIELDS, which copies them when the program
// starts.
const QString NAME = u"name"_s;
const QString FIRST_NAME = u"first_name"_s;
const QString LAST_NAME = u"last_name"_s;
const QString EMAIL = u"email"_s;
const QString BIRTHDAY = u"birthday"_s;
const QString GROUP = u"group"_s;
const QString ACTIVE = u"active"_s;
const QString NOTE = u"note"_s;
const QString MEMBER_SINCE = u"member_since"_s;
const QString SEND_CARD = u"send_card"_s;
const QString SHARE_BIRTHDAY = u"share_birthday"_s;
const QString SHARE_AGE = u"share_age"_s;

// The fields of a vCard, in the order of the record that parse_vcards' entries become.
const QStringList VCARD_FIELDS = {NAME,   EMAIL,     BIRTHDAY,       GROUP,    NOTE,
                                  ACTIVE, SEND_CARD, SHARE_BIRTHDAY, SHARE_AGE};
// One heading per entry of VCARD_FIELDS, in the same order, as a preview hands out both lists side
// by side.
const QStringList VCARD_HEADERS = {
    u"Name (FN/N)"_s,         u"E-Mail (EMAIL)"_s, u"Geburtstag (BDAY)"_s,
    u"Gruppe (CATEGORIES)"_s, u"Notiz (NOTE)"_s,   u"Aktiv"_s,
    u"Glückwunsch"_s,         u"Info an andere"_s, u"Alter"_s};

// An invalid date, which is what a default constructed QDate is, stands for the current day.
QDate effective_today(const QDate& today) {
    return today.isValid() ? today : current_date();
}

// The fields a record's cells fill, in slots: looking them up by key in a hash made per
// record was a good part of reading a large file. The flags come last.
enum Slot {
    // The order is shared with the table in slot_key(), and each value is also a bit number in the
    // mask that build_row makes for GivenFields.
    NAME_SLOT,
    FIRST_NAME_SLOT,
    LAST_NAME_SLOT,
    EMAIL_SLOT,
    BIRTHDAY_SLOT,
    GROUP_SLOT,
    ACTIVE_SLOT,
    NOTE_SLOT,
    MEMBER_SINCE_SLOT,
    SEND_CARD_SLOT,
    SHARE_BIRTHDAY_SLOT,
    SHARE_AGE_SLOT,
    SLOT_COUNT
};
// Slots below this one have a text in FieldValues, the others a column in ColumnPlan::flag_column,
// and both arrays take their size from it: 9 texts and 3 flags. ACTIVE_SLOT is among the texts
// because an empty cell there does not mean no.
constexpr int FIRST_FLAG_SLOT = SEND_CARD_SLOT;

// slot is used as an index directly, so it must lie between 0 and SLOT_COUNT - 1.
const QString& slot_key(int slot) {
    static const QString keys[SLOT_COUNT] = {NAME,         FIRST_NAME, LAST_NAME,      EMAIL,
                                             BIRTHDAY,     GROUP,      ACTIVE,         NOTE,
                                             MEMBER_SINCE, SEND_CARD,  SHARE_BIRTHDAY, SHARE_AGE};
    return keys[slot];
}

// A linear search will do, as it runs once per column when the plan is made and not for each
// record.
int slot_of(const QString& key) {
    for (int slot = 0; slot < SLOT_COUNT; ++slot) {
        if (slot_key(slot) == key) {
            return slot;
        }
    }
    return -1;
}

// Where the columns go, worked out once for all records.
struct ColumnPlan {
    QList<int> slot_of_column;                     // -1: not read
    int flag_column[SLOT_COUNT - FIRST_FLAG_SLOT]; // the first column of each flag, -1: none
    bool spreadsheet_cells = true;
    // A CSV cell may carry the apostrophe that keeps a spreadsheet from evaluating it; a
    // spreadsheet's own text cells need none.
    bool restore_apostrophes = true;
};

// Example: the keys name, empty, share_age, share_age give the slots 0, -1, 11, 11, and
// flag_column[2] becomes 2, since the first column of a flag keeps its place.
ColumnPlan column_plan(const QStringList& column_fields, bool spreadsheet_cells,
                       bool restore_apostrophes) {
    ColumnPlan plan;
    plan.spreadsheet_cells = spreadsheet_cells;
    plan.restore_apostrophes = restore_apostrophes;
    // The array has no initialiser and 0 is a real column, so the test for a first column below
    // needs -1 in each entry.
    std::fill(std::begin(plan.flag_column), std::end(plan.flag_column), -1);
    for (qsizetype column = 0; column < column_fields.size(); ++column) {
        // The empty key is the choice not to import a column.
        const int slot = column_fields[column].isEmpty() ? -1 : slot_of(column_fields[column]);
        plan.slot_of_column.append(slot);
        if (slot >= FIRST_FLAG_SLOT && plan.flag_column[slot - FIRST_FLAG_SLOT] < 0) {
            plan.flag_column[slot - FIRST_FLAG_SLOT] = int(column);
        }
    }
    return plan;
}

QString cell_value(const QStringList& fields, qsizetype column, bool restore_apostrophes) {
    // A row can be shorter than the header; value() then gives an empty text instead of reading
    // past the end. Absent, empty and blank cells thus all come out empty.
    const QString cell = fields.value(column);
    return (restore_apostrophes ? restore_cell(cell) : cell).trimmed();
}

// The values of one record, the flags left out: the first non-empty cell of the columns
// mapped to each field.
struct FieldValues {
    // Indexed by Slot, below FIRST_FLAG_SLOT only. A field that no column fills stays an empty
    // text.
    QString values[FIRST_FLAG_SLOT];

    const QString& value(int slot) const { return values[slot]; }
};

FieldValues field_values(const QStringList& fields, const ColumnPlan& plan) {
    FieldValues result;
    for (qsizetype column = 0; column < plan.slot_of_column.size(); ++column) {
        const int slot = plan.slot_of_column[column];
        // Several columns may be mapped to one field. Two group columns holding an empty cell and
        // Chor give Chor; Chor and Turnen give Chor as well, as a filled value is not replaced.
        if (slot < 0 || slot >= FIRST_FLAG_SLOT || !result.values[slot].isEmpty()) {
            continue;
        }
        result.values[slot] = cell_value(fields, column, plan.restore_apostrophes);
    }
    return result;
}

// The given_fields of a row, one set per combination of fields: the rows of a file share
// a few sets instead of each building its own.
class GivenFields {
public:
    const QSet<QString>& of(unsigned mask) {
        // Example: name and e-mail are the bits 0 and 3, so the mask 9 leads to the set of these
        // two keys. A QSet is implicitly shared, so copies of it cost no second set. The returned
        // reference holds only until the next call, as an insert can move the entries of the hash;
        // build_row assigns it to its row at once.
        auto it = sets_.find(mask);
        if (it == sets_.end()) {
            QSet<QString> fields;
            for (int slot = 0; slot < SLOT_COUNT; ++slot) {
                if (mask & (1u << slot)) {
                    fields.insert(slot_key(slot));
                }
            }
            it = sets_.insert(mask, fields);
        }
        return *it;
    }

private:
    QHash<unsigned, QSet<QString>> sets_;
};

// The flag a cell says: ja/nein as exported, and what spreadsheets hold (1/0, x or
// empty, yes/no, wahr/falsch). None for any other text.
std::optional<bool> flag_text(const QString& text) {
    static const QStringList yes = {u"ja"_s, u"j"_s, u"yes"_s, u"y"_s,    u"1"_s,
                                    u"x"_s,  u"✓"_s, u"✔"_s,   u"true"_s, u"wahr"_s};
    static const QStringList no = {QString(), u"nein"_s,  u"n"_s,      u"no"_s,
                                   u"0"_s,    u"false"_s, u"falsch"_s, u"-"_s};
    // Folded first, so that WAHR or Ja is found in lists written in lower case. A word in neither
    // list, such as vielleicht, gives none, and build_row turns that into a problem.
    const QString lower = text.trimmed().toLower();
    if (yes.contains(lower)) {
        return true;
    }
    if (no.contains(lower)) {
        return false;
    }
    return std::nullopt;
}

// A key without a field is returned itself, so that a message has something to name.
QString field_label(const QString& key) {
    for (const ImportField& field : import_fields()) {
        if (field.key == key) {
            return field.label;
        }
    }
    return key;
}

// Returns a reference for build_row to assign through. Only the three flag slots may be passed,
// because any other slot would end at share_age.
bool& flag_of(Member& member, int slot) {
    return slot == SEND_CARD_SLOT
               ? member.send_card
               : (slot == SHARE_BIRTHDAY_SLOT ? member.share_birthday : member.share_age);
}

// Asks for the words for no alone: an empty cell or an unknown text counts as active. flag_text
// differs in both, taking the empty cell for a no and reporting unknown text.
bool inactive_text(const QString& text) {
    const QString lower = text.trimmed().toLower();
    // "FALSCH": a German spreadsheet's false, as it saves a truth value in CSV.
    return lower == u"0"_s || lower == u"no"_s || lower == u"nein"_s || lower == u"false"_s ||
           lower == u"falsch"_s;
}

// The problem text of a birthday that cannot be read.
QString birthday_problem(const QString& text, const QString& reason) {
    // There is nothing to quote when the birthday is absent, so the reason stands alone.
    if (text.isEmpty()) {
        return reason;
    }
    QString problem = u"„%1“ ist kein gültiges Datum."_s.arg(text);
    // The range messages say what is wrong; the others would only repeat it.
    if (reason != u"Dieses Datum existiert nicht."_s) {
        // Decided by the wording of the message, so the text compared above has to match the
        // thrown one letter for letter.
        problem += u' ' + reason;
    }
    return problem;
}

// The cell of the first column mapped to the flag, or none when no column is: in a
// spreadsheet an empty cell of the column says no ("x" or empty), in a vCard the property
// left out says nothing.
std::optional<QString> flag_cell(const QStringList& fields, const ColumnPlan& plan, int slot) {
    // Only the first mapped column is asked, even if its cell is empty and a later column of the
    // same flag is filled. This differs from field_values, since an empty cell is an answer here.
    const int column = plan.flag_column[slot - FIRST_FLAG_SLOT];
    if (column < 0) {
        return std::nullopt;
    }
    QString value = cell_value(fields, column, plan.restore_apostrophes);
    if (value.isEmpty() && !plan.spreadsheet_cells) {
        return std::nullopt;
    }
    return value;
}

// Fills in the texts and flags first and looks for problems afterwards, so a problem row still
// carries what could be read. The first failing check gives the row its one message, in this
// order: the record's own problem, the missing name, the birthday, the entry date, the flags.
// Whether a row is a duplicate is left to preview(), which knows the stored members and the other
// rows.
ImportRow build_row(const CsvRecord& record, const ColumnPlan& plan, const QDate& today,
                    const MemberDefaults& defaults, GivenFields& given_fields) {
    const FieldValues values = field_values(record.fields, plan);
    ImportRow row;
    row.line = record.line;
    QString name = values.value(NAME_SLOT);
    // A filled name column wins over the two part columns. trimmed() removes the blank that is
    // left when only the first or only the last name is there.
    if (name.isEmpty()) {
        name =
            QString(values.value(FIRST_NAME_SLOT) + u' ' + values.value(LAST_NAME_SLOT)).trimmed();
    }
    Member& member = row.member;
    member.name = name;
    member.email = values.value(EMAIL_SLOT);
    member.group_name = values.value(GROUP_SLOT);
    member.note = values.value(NOTE_SLOT);
    member.active = !inactive_text(values.value(ACTIVE_SLOT));
    // The defaults go in first and a readable flag cell overwrites them further down, so a flag
    // the file says nothing about keeps the default.
    member.send_card = defaults.send_card;
    member.share_birthday = defaults.share_birthday;
    member.share_age = defaults.share_age;
    // Only filled cells count: an empty cell never wipes what is stored.
    unsigned given = 0;
    for (int slot = 0; slot < FIRST_FLAG_SLOT; ++slot) {
        if (!values.value(slot).isEmpty()) {
            // First and last name count as the name: a row with just these two sets bit 0 and
            // leaves the bits 1 and 2 clear, so the finished set holds the key name.
            given |= 1u << (slot == FIRST_NAME_SLOT || slot == LAST_NAME_SLOT ? NAME_SLOT : slot);
        }
    }
    // A flag column says yes or no in every row, the empty cell included.
    QString flag_problem;
    for (int slot = FIRST_FLAG_SLOT; slot < SLOT_COUNT; ++slot) {
        const std::optional<QString> cell = flag_cell(record.fields, plan, slot);
        if (!cell) {
            continue;
        }
        // Only a readable flag gets its bit. Of several unreadable ones the first is named, and
        // its message is held back so that the more basic checks below can report theirs.
        if (const std::optional<bool> flag = flag_text(*cell)) {
            flag_of(member, slot) = *flag;
            given |= 1u << slot;
        } else if (flag_problem.isEmpty()) {
            flag_problem = u"„%1“ in der Spalte „%2“ heißt weder ja noch nein."_s.arg(
                *cell, field_label(slot_key(slot)));
        }
    }
    // Set before the first early return, so that problem rows carry it too.
    row.given_fields = given_fields.of(given);
    if (!record.problem.isEmpty()) {
        row.status = RowStatus::Problem;
        // In the second form name and problem go into one arg() call, which replaces both at once;
        // a %3 inside a name is then not taken for a place marker.
        row.problem = name.isEmpty()
                          ? u"Zeile %1: %2"_s.arg(row.line).arg(record.problem)
                          : u"Zeile %1 (%2): %3"_s.arg(row.line).arg(name, record.problem);
        return row;
    }
    if (name.isEmpty()) {
        row.status = RowStatus::Problem;
        row.problem = u"Zeile %1: Name fehlt."_s.arg(row.line);
        return row;
    }
    const QString& birthday_text = values.value(BIRTHDAY_SLOT);
    try {
        // today decides the century of a two-digit year.
        const Birthday birthday = parse_import_birthday(birthday_text, today);
        member.birthday_day = birthday.day;
        member.birthday_month = birthday.month;
        member.birthday_year = birthday.year;
    } catch (const BirthdayParseError& error) {
        row.status = RowStatus::Problem;
        row.problem = u"Zeile %1 (%2): %3"_s.arg(row.line).arg(
            name, birthday_problem(birthday_text, error.message()));
        return row;
    }
    try {
        // Has to follow the birthday, because check_member_since is given the birthday fields that
        // were set just before. Without an entry date the check is left out.
        member.member_since = parse_member_since(values.value(MEMBER_SINCE_SLOT));
        if (member.member_since)
            check_member_since(*member.member_since, member.birthday_day, member.birthday_month,
                               member.birthday_year, today);
    } catch (const ValueError& error) {
        row.status = RowStatus::Problem;
        row.problem = u"Zeile %1 (%2): %3"_s.arg(row.line).arg(name, error.message());
        return row;
    }
    if (!flag_problem.isEmpty()) {
        row.status = RowStatus::Problem;
        row.problem = u"Zeile %1 (%2): %3"_s.arg(row.line).arg(name, flag_problem);
    }
    return row;
}

// The keys under which a member counts as the same: name and birthday; name and address.
// Each member's keys are made once: folding and joining the texts is most of the check.
struct DuplicateKeys {
    QString birthday_key;
    QString email_key; // empty: no address
};

DuplicateKeys duplicate_keys(const Member& member) {
    // Case, outer blanks and repeated inner blanks make no difference to the comparison. For 3 May
    // 1970 the folded name is followed by |3.5.1970, without a year by |3.5. and nothing more. A
    // member with a known year and one without it therefore do not match by birthday, only by
    // address.
    const QString name = member.name.simplified().toCaseFolded();
    DuplicateKeys keys;
    keys.birthday_key = name + u'|' + QString::number(member.birthday_day) + u'.' +
                        QString::number(member.birthday_month) + u'.' +
                        (member.birthday_year ? QString::number(*member.birthday_year) : QString());
    const QString email = member.email.trimmed().toCaseFolded();
    if (!email.isEmpty()) {
        // Both kinds of key live in one hash. After the bar an address key has an @ and a birthday
        // key a digit, which keeps them apart.
        keys.email_key = name + u"|@"_s + email;
    }
    return keys;
}

// What a key leads to: a member (stored, or stored by this import), or a line of the file.
struct Match {
    std::optional<qint64> member_id;
    int line = 0;
};

// Each member takes up to two entries, one per kind of key, which is why the callers reserve twice
// the number of members and rows.
class DuplicateIndex {
public:
    void reserve(qsizetype size) { index_.reserve(size); }
    void add(const DuplicateKeys& keys, const Match& match) {
        // The first member under a key stays the one it leads to.
        if (!index_.contains(keys.birthday_key)) {
            index_.insert(keys.birthday_key, match);
        }
        if (!keys.email_key.isEmpty() && !index_.contains(keys.email_key)) {
            index_.insert(keys.email_key, match);
        }
    }
    std::optional<Match> find(const DuplicateKeys& keys) const {
        // The birthday key is asked first, so it decides when the two keys lead to different
        // members.
        if (const auto it = index_.constFind(keys.birthday_key); it != index_.constEnd()) {
            return *it;
        }
        if (!keys.email_key.isEmpty()) {
            if (const auto it = index_.constFind(keys.email_key); it != index_.constEnd()) {
                return *it;
            }
        }
        return std::nullopt;
    }

private:
    QHash<QString, Match> index_;
};

// Works on its own copy of the stored member and returns it; the id and whatever is not assigned
// here stay, so saving the result changes the same member. Name and birthday are taken over
// without asking given_fields, since only rows that passed build_row's checks get here. After a
// match by address the stored birthday is thus replaced by the one in the file.
Member merged(Member stored, const ImportRow& row) {
    const Member& incoming = row.member;
    const auto given = [&row](const QString& key) { return row.given_fields.contains(key); };
    stored.name = incoming.name;
    stored.birthday_day = incoming.birthday_day;
    stored.birthday_month = incoming.birthday_month;
    stored.birthday_year = incoming.birthday_year;
    if (given(EMAIL)) {
        stored.email = incoming.email;
    }
    if (given(GROUP)) {
        stored.group_name = incoming.group_name;
    }
    if (given(NOTE)) {
        stored.note = incoming.note;
    }
    if (given(ACTIVE)) {
        stored.active = incoming.active;
    }
    if (given(MEMBER_SINCE)) {
        stored.member_since = incoming.member_since;
    }
    // A file without the column leaves the member's say as stored.
    if (given(SEND_CARD)) {
        stored.send_card = incoming.send_card;
    }
    if (given(SHARE_BIRTHDAY)) {
        stored.share_birthday = incoming.share_birthday;
    }
    if (given(SHARE_AGE)) {
        stored.share_age = incoming.share_age;
    }
    return stored;
}

// Whether the bytes are a vCard; the first part of the file tells.
bool sniff_vcard(const QByteArray& data) {
    try {
        // left() limits the work to 64 KiB, so a large file is not decoded in full just to be
        // recognised. Other kinds of file are put to this test too, so bytes that cannot be
        // decoded mean no here and are not an error.
        return looks_like_vcard(decode_member_file(data.left(65536)).text);
    } catch (const Error&) {
        return false;
    }
}

// A number in a General cell of a date column up to this is rather a year than a date.
constexpr double LARGEST_YEAR_NUMBER = 2200;

// 2000 is a leap year, so 29 February passes the first test. Days that exist in no year, such as
// 30 February, are ruled out before is_due_on is asked.
bool due(const Member& member, const QDate& today) {
    return member.active && QDate(2000, member.birthday_month, member.birthday_day).isValid() &&
           is_due_on(member.birthday_day, member.birthday_month, today);
}

// An import can change many members at once; the copy before it is the way back. Without
// the copy nothing is imported.
void _backup_before_import(SQLite::Database& conn, const ImportPreview& preview) {
    const QString path = QString::fromStdString(conn.getFilename());
    // Without a file there is nothing to copy, and without rows nothing will change.
    if (path.isEmpty() || preview.rows.isEmpty())
        return;
    // make_backup is given only the path, so changes still held in an open transaction of this
    // connection would be missing from the copy.
    db_detail::commit_open_transaction(conn);
    try {
        make_backup(path, u"vor-import"_s);
    } catch (const std::exception& error) {
        // apply_import calls this outside its try block, so the message reaches the user without
        // being wrapped a second time.
        throw Error(u"Vor dem Import konnte keine Sicherung angelegt werden; es wurde nichts "
                    u"importiert. %1"_s.arg(error_message(error)));
    }
}

} // namespace

// The two functions at the end of an entry steer the reading: the first tells by the content
// whether a file is of the type, the second reads it as a workbook. CSV has neither, since plain
// text bears no sure mark, and is what remains when no test says yes.
const QList<ImportFileType>& import_file_types() {
    static const QList<ImportFileType> types = {
        {ImportFormat::Csv, u"CSV"_s, u"CSV-Dateien"_s, {u"csv"_s, u"txt"_s}, nullptr, nullptr},
        {ImportFormat::VCard, u"vCard"_s, u"vCard-Dateien"_s, {u"vcf"_s}, sniff_vcard, nullptr},
        {ImportFormat::Xlsx,
         u"Excel-Arbeitsmappe"_s,
         u"Excel-Arbeitsmappen"_s,
         {u"xlsx"_s, u"xlsm"_s},
         looks_like_xlsx,
         read_xlsx},
        {ImportFormat::Ods,
         u"OpenDocument-Tabelle"_s,
         u"OpenDocument-Tabellen"_s,
         {u"ods"_s},
         looks_like_ods,
         read_ods},
    };
    return types;
}

const ImportFileType& import_file_type(ImportFormat format) {
    for (const ImportFileType& type : import_file_types()) {
        if (type.format == format) {
            return type;
        }
    }
    // Something has to be returned by reference, so a format missing from the table gives the
    // first entry.
    return import_file_types().first();
}

// The content decides, not the file name. Types with a test are asked in table order before the
// one without a test is considered, so CSV may stand first in the table. Only one entry can go
// without a test, as a second would not be reached.
const ImportFileType& import_type_of(const QByteArray& data) {
    for (const ImportFileType& type : import_file_types()) {
        if (type.sniff && type.sniff(data)) {
            return type;
        }
    }
    for (const ImportFileType& type : import_file_types()) {
        if (!type.sniff) {
            return type;
        }
    }
    return import_file_types().first();
}

// Gives the text a Qt file dialog takes, with the entries separated by two semicolons. The entry
// for all member files can only be made after the loop, which collects its patterns, and is then
// put in front, where a dialog selects it by default.
QString import_file_filter() {
    QStringList all;
    QStringList filters;
    for (const ImportFileType& type : import_file_types()) {
        QStringList patterns;
        for (const QString& suffix : type.suffixes) {
            patterns.append(u"*."_s + suffix);
        }
        all += patterns;
        filters.append(u"%1 (%2)"_s.arg(type.filter_label, patterns.join(u' ')));
    }
    filters.prepend(u"Mitgliederdateien (%1)"_s.arg(all.join(u' ')));
    filters.append(u"Alle Dateien (*)"_s);
    return filters.join(u";;"_s);
}

// Gives "CSV, vCard, Excel-Arbeitsmappe (.xlsx) oder OpenDocument-Tabelle (.ods)". takeLast()
// needs a list that is not empty, which the fixed table ensures.
QString import_formats_text() {
    QStringList names;
    for (const ImportFileType& type : import_file_types()) {
        names.append(type.read_sheets ? u"%1 (.%2)"_s.arg(type.name, type.suffixes.first())
                                      : type.name);
    }
    const QString last = names.takeLast();
    return names.join(u", "_s) + u" oder "_s + last;
}

// The header names are compared with the result of normalised_header(), so they must be written in
// lower case without blanks, hyphens, underscores or dots; "e-mail" in a list would never match.
// The headings of the exported spreadsheet files have to stay covered, so that such a file is
// mapped without help. The first entry, with the empty key, is the choice to leave a column out.
const QList<ImportField>& import_fields() {
    static const QList<ImportField> fields = {
        {QString(), u"nicht importieren"_s, {}},
        {NAME,
         u"Name"_s,
         {u"name"_s, u"fullname"_s, u"vollständigername"_s, u"vollername"_s, u"anzeigename"_s,
          u"displayname"_s}},
        {FIRST_NAME, u"Vorname"_s, {u"vorname"_s, u"firstname"_s, u"givenname"_s, u"rufname"_s}},
        {LAST_NAME,
         u"Nachname"_s,
         {u"nachname"_s, u"lastname"_s, u"familienname"_s, u"familyname"_s, u"surname"_s,
          u"zuname"_s}},
        {EMAIL,
         u"E-Mail"_s,
         {u"email"_s, u"emailadresse"_s, u"emailaddress"_s, u"mail"_s, u"mailadresse"_s}},
        {BIRTHDAY,
         u"Geburtstag"_s,
         {u"birthday"_s, u"geburtstag"_s, u"geburtsdatum"_s, u"dateofbirth"_s, u"birthdate"_s,
          u"gebdatum"_s}},
        {GROUP,
         u"Gruppe"_s,
         {u"group"_s, u"gruppe"_s, u"abteilung"_s, u"kategorie"_s, u"team"_s, u"category"_s,
          u"sparte"_s}},
        {ACTIVE, u"Aktiv"_s, {u"active"_s, u"aktiv"_s}},
        {MEMBER_SINCE,
         u"Mitglied seit"_s,
         {u"mitgliedseit"_s, u"eintritt"_s, u"eintrittsdatum"_s, u"beitritt"_s, u"membersince"_s,
          u"joined"_s}},
        {NOTE,
         u"Notiz"_s,
         {u"note"_s, u"notiz"_s, u"notizen"_s, u"notes"_s, u"bemerkung"_s, u"bemerkungen"_s,
          u"kommentar"_s}},
        {SEND_CARD,
         u"Glückwunsch"_s,
         {u"glückwunsch"_s, u"glueckwunsch"_s, u"glückwunschkarte"_s, u"glückwunschkartesenden"_s,
          u"karte"_s, u"sendcard"_s}},
        {SHARE_BIRTHDAY,
         u"Info an andere"_s,
         {u"infoanandere"_s, u"geburtstaganderenmitteilen"_s, u"geburtstagteilen"_s,
          u"sharebirthday"_s}},
        {SHARE_AGE, u"Alter"_s, {u"alter"_s, u"alternennen"_s, u"shareage"_s}},
    };
    return fields;
}

// E-Mail and e_mail both become email, and Geb.-Datum becomes gebdatum. U+FEFF is dropped because
// a byte-order mark can cling to the first header of a file.
QString normalised_header(const QString& header) {
    QString normal;
    for (const QChar c : header.toLower()) {
        if (!c.isSpace() && c != u'-' && c != u'_' && c != u'.' && c != QChar(0xfeff)) {
            normal.append(c);
        }
    }
    return normal;
}

// An unknown header gives the empty key, so its column is not read until set_column_field maps it.
QString field_for_header(const QString& header) {
    const QString normal = normalised_header(header);
    for (const ImportField& field : import_fields()) {
        if (field.headers.contains(normal)) {
            return field.key;
        }
    }
    return QString();
}

QStringList ImportPreview::problems() const {
    QStringList texts;
    for (const ImportRow& row : rows) {
        if (row.status == RowStatus::Problem) {
            texts.append(row.problem);
        }
    }
    return texts;
}

// Brings forms that other programs write into one that parse_birthday is given: a time of day is
// cut off and a two-digit year completed. 24.12.1980 00:00:00 is passed on as 24.12.1980.
Birthday parse_import_birthday(const QString& text, const QDate& today) {
    // The look-behind wants a digit or a dot before the blank or the T, so a time is only cut when
    // it follows something like a date, as in 1980-12-24T00:00 or 24.12. 00:00.
    static const QRegularExpression time_of_day(
        u"(?<=[0-9.])[ T][0-9]{1,2}:[0-9]{2}(?::[0-9]{2}(?:\\.[0-9]+)?)?\\z"_s);
    static const QRegularExpression two_digit_year(
        u"\\A([0-9]{1,2})\\.([0-9]{1,2})\\.([0-9]{2})\\z"_s);
    QString value = text.trimmed();
    // Both patterns are only tried on texts that can match them (a time has a colon, the
    // short form 6 to 8 characters): a file of thousands of members would run them on each.
    if (value.contains(u':')) {
        value.remove(time_of_day);
    }
    // 1.1.80 is the shortest text of this form and 24.12.80 the longest. For other lengths an
    // empty match object takes the place of the search, and its hasMatch() is false.
    if (const auto match = value.size() >= 6 && value.size() <= 8 ? two_digit_year.match(value)
                                                                  : QRegularExpressionMatch();
        match.hasMatch()) {
        // The nearest year not after today: a member is born in the past.
        int year = 2000 + match.captured(3).toInt();
        // The years alone are compared. With today in 2025, 25 stays 2025, while 26 becomes 2026
        // and is moved to 1926.
        if (year > effective_today(today).year()) {
            year -= 100;
        }
        value = u"%1.%2.%3"_s.arg(match.captured(1), match.captured(2)).arg(year);
    }
    return parse_birthday(value);
}

MemberImport MemberImport::from_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(
            u"Die Datei „%1“ kann nicht gelesen werden: %2"_s.arg(path, file.errorString()));
    }
    QByteArray data = file.readAll();
    // A read that breaks off returns the bytes it got so far, and only error() tells it from a
    // complete one.
    if (file.error() != QFileDevice::NoError) {
        throw Error(
            u"Die Datei „%1“ kann nicht gelesen werden: %2"_s.arg(path, file.errorString()));
    }
    return MemberImport(std::move(data));
}

// Either leaves an import that is split and ready for preview(), or throws. The workbook is held
// by a shared pointer to const, so copies of an import share it. The raw bytes are kept because
// set_encoding decodes them again.
MemberImport::MemberImport(QByteArray data) : data_(std::move(data)) {
    const ImportFileType& type = import_type_of(data_);
    if (type.read_sheets) {
        format_ = type.format;
        workbook_ = std::make_shared<const Workbook>(type.read_sheets(data_));
        // The first sheet by default; one without content (a cover sheet) is passed over.
        for (sheet_ = 0; sheet_ < workbook_->sheets.size(); ++sheet_) {
            if (!workbook_->sheets[sheet_].rows.isEmpty()) {
                break;
            }
        }
        if (sheet_ == workbook_->sheets.size()) {
            throw SpreadsheetError(u"Das Tabellendokument enthält keine Daten."_s);
        }
        _split_sheet();
        return;
    }
    // These four bytes open a ZIP archive. Both kinds of spreadsheet are archives as well but have
    // been dealt with above, so another one arriving here would otherwise be read as CSV text.
    if (data_.startsWith(QByteArray("PK\x03\x04", 4))) {
        throw CsvFormatError(u"Die Datei ist ein ZIP-Archiv, aber keine Excel-Arbeitsmappe "
                             u"(.xlsx) und keine OpenDocument-Tabelle (.ods)."_s);
    }
    DecodedText decoded = decode_member_file(data_);
    text_ = std::move(decoded.text);
    encoding_ = decoded.encoding;
    // Stays as found here while encoding_ follows later choices; encoding_notices() compares the
    // two.
    detected_encoding_ = decoded.encoding;
    windows_1252_lines_ = std::move(decoded.windows_1252_lines);
    _split();
}

QStringList MemberImport::encoding_notices() const {
    QStringList notices;
    // The lines were collected for the encoding that was found. They are worth a notice while that
    // one is in use, or when the mixed encoding, which reads single lines as Windows-1252, is
    // chosen; under another choice they say nothing about the text.
    if (encoding_ != detected_encoding_ && encoding_ != TextEncoding::Utf8WithWindows1252Lines)
        return notices;
    for (const int line : windows_1252_lines_)
        notices.append(windows_1252_line_notice(line));
    return notices;
}

// Both read the file anew on a copy, so that a choice the file cannot be read with throws and
// leaves the import as it was.
void MemberImport::set_encoding(TextEncoding encoding) {
    if (workbook_) {
        return; // a spreadsheet's text has no encoding to choose
    }
    MemberImport next = *this;
    next.encoding_ = encoding;
    // Decoded from the raw bytes and not from the present text, so an unsuitable choice before
    // this one has lost nothing.
    next.text_ = decode_as(data_, encoding);
    next._split();
    *this = std::move(next);
}

void MemberImport::set_separator(QChar separator) {
    if (workbook_) {
        return;
    }
    MemberImport next = *this;
    next.separator_ = separator;
    // Keeps _split() from detecting the separator again, also when the encoding is changed later.
    next.separator_chosen_ = true;
    next._split();
    *this = std::move(next);
}

QStringList MemberImport::sheet_names() const {
    QStringList names;
    if (workbook_) {
        for (const Sheet& sheet : workbook_->sheets) {
            names.append(sheet.name);
        }
    }
    return names;
}

void MemberImport::set_sheet(int sheet) {
    // Both checks stand before the first change, so a refused sheet leaves the current one and its
    // column mapping in place.
    if (!workbook_ || sheet < 0 || sheet >= workbook_->sheets.size()) {
        throw ValueError(u"Dieses Tabellenblatt gibt es nicht."_s);
    }
    if (workbook_->sheets[sheet].rows.isEmpty()) {
        throw SpreadsheetError(
            u"Das Tabellenblatt „%1“ ist leer."_s.arg(workbook_->sheets[sheet].name));
    }
    sheet_ = sheet;
    _split_sheet();
}

// The first row with content is the header, as in a CSV file.
void MemberImport::_split_sheet() {
    // records_ and serials_ grow together, one entry per data row, because preview() uses one
    // index for both. The numbers are kept beside the texts for any column, as the columns that
    // hold birthdays are only settled when preview() is called.
    records_.clear();
    headers_.clear();
    column_fields_.clear();
    serials_.clear();
    const Sheet& sheet = workbook_->sheets[sheet_];
    records_.reserve(sheet.rows.size());
    serials_.reserve(sheet.rows.size());
    bool have_header = false;
    for (const SheetRow& row : sheet.rows) {
        if (!have_header) {
            for (const SheetCell& cell : row.cells) {
                headers_.append(cell.text.trimmed());
                // One key per header, at the same index; set_column_field replaces it there.
                column_fields_.append(field_for_header(headers_.last()));
            }
            have_header = true;
            continue;
        }
        CsvRecord record;
        record.line = row.line;
        record.fields.reserve(row.cells.size());
        QHash<int, double> serials;
        for (qsizetype column = 0; column < row.cells.size(); ++column) {
            record.fields.append(row.cells[column].text);
            if (row.cells[column].serial) {
                serials.insert(int(column), *row.cells[column].serial);
            }
        }
        records_.append(std::move(record));
        serials_.append(std::move(serials));
    }
}

// Changes the mapping alone; the records stay, since preview() applies the mapping on each call.
// The empty key is accepted as well, being the first entry of import_fields(), and takes the
// column out of the import. Several columns may have the same key.
void MemberImport::set_column_field(int column, const QString& key) {
    if (column < 0 || column >= column_fields_.size()) {
        throw ValueError(u"Diese Spalte gibt es nicht."_s);
    }
    bool known = false;
    for (const ImportField& field : import_fields()) {
        known = known || field.key == key;
    }
    if (!known) {
        throw ValueError(u"Unbekanntes Feld „%1“."_s.arg(key));
    }
    column_fields_[column] = key;
}

// Decides on each call whether the text is a vCard, so another encoding can change the format too.
// The mapping starts afresh from the headers.
void MemberImport::_split() {
    records_.clear();
    headers_.clear();
    column_fields_.clear();
    if (looks_like_vcard(text_)) {
        format_ = ImportFormat::VCard;
        headers_ = VCARD_HEADERS;
        column_fields_ = VCARD_FIELDS;
        for (const VCardEntry& entry : parse_vcards(text_)) {
            // A problem found while reading the card travels in the record, and build_row reports
            // it with the line.
            records_.append({{entry.name, entry.email, entry.birthday, entry.group, entry.note,
                              entry.active, entry.send_card, entry.share_birthday, entry.share_age},
                             entry.line,
                             entry.problem});
        }
        return;
    }
    format_ = ImportFormat::Csv;
    if (!separator_chosen_) {
        separator_ = detect_separator(text_);
    }
    // Excel's "sep=;" line names the separator and is no record.
    QString text = text_;
    int line_offset = 0;
    if (has_separator_line(text)) {
        const qsizetype end = text.indexOf(u'\n');
        // Without a line break the separator line is the whole file, and nothing is left to parse.
        text = end < 0 ? QString() : text.mid(end + 1);
        line_offset = 1;
    }
    bool have_header = false;
    for (CsvRecord& record : parse_csv(text, separator_)) {
        // A record without a single field can be neither the header nor a row.
        if (record.fields.isEmpty()) {
            continue;
        }
        record.line += line_offset;
        if (!have_header) {
            for (const QString& field : record.fields) {
                // The headers lose their apostrophe here, the cells only in cell_value.
                headers_.append(restore_cell(field).trimmed());
                column_fields_.append(field_for_header(headers_.last()));
            }
            have_header = true;
            continue;
        }
        records_.append(std::move(record));
    }
}

// Leaves the import itself unchanged, so it can be called again after each change of a choice. The
// stored members enter the index before the rows, so a key shared by a stored member and an
// earlier line leads to the member.
ImportPreview MemberImport::preview(SQLite::Database& conn, QDate today) const {
    today = effective_today(today);
    ImportPreview preview;
    preview.format = format_;
    preview.encoding = encoding_;
    preview.separator = separator_;
    if (workbook_) {
        preview.sheet_name = workbook_->sheets[sheet_].name;
    }
    preview.headers = headers_;
    preview.column_fields = column_fields_;
    preview.rows.reserve(records_.size());

    DuplicateIndex index;
    QHash<qint64, Member> stored;
    const QList<Member> members = MemberRepository(conn).list();
    index.reserve(2 * (members.size() + records_.size()));
    for (const Member& member : members) {
        index.add(duplicate_keys(member), {member.id, 0});
        stored.insert(*member.id, member);
    }
    // Only in a vCard does an empty flag say nothing, and only in CSV is the apostrophe taken off.
    const ColumnPlan plan =
        column_plan(column_fields_, format_ != ImportFormat::VCard, format_ == ImportFormat::Csv);
    GivenFields given_fields;
    // A file without a flag column gives new members the club's defaults.
    const MemberDefaults defaults = load_member_defaults(SettingsRepository(conn));
    // A spreadsheet may hold a date as a plain number (a General cell, or a column converted
    // by another program); in a column read as the birthday it is that date.
    QList<int> date_columns;
    if (workbook_) {
        // More than one column can be mapped to the birthday, so all of them are collected.
        // Numbers in other columns, the entry date included, keep the text of their cell.
        for (qsizetype column = 0; column < column_fields_.size(); ++column) {
            if (column_fields_[column] == BIRTHDAY) {
                date_columns.append(int(column));
            }
        }
    }
    for (qsizetype position = 0; position < records_.size(); ++position) {
        const CsvRecord* record = &records_[position];
        // Filled only when a cell has to be replaced, so records_ stays as read and other rows are
        // not copied. Its fields being non-empty is the sign that the copy has been made.
        CsvRecord converted;
        if (!date_columns.isEmpty() && !serials_[position].isEmpty()) {
            for (const int column : date_columns) {
                const double serial = serials_[position].value(column, 0);
                // In a workbook that counts from 1900, 29221 is 1 January 1980 and becomes a date.
                // 1980 lies under the limit, so the cell's text goes to the birthday parser as it
                // is. A cell without a number gives 0 and is left alone in the same way.
                const QDate date = serial > LARGEST_YEAR_NUMBER
                                       ? serial_date(serial, workbook_->date1904)
                                       : QDate();
                if (date.isValid()) {
                    if (converted.fields.isEmpty()) {
                        converted = *record;
                    }
                    // The index exists, because _split_sheet notes a number only for a column it
                    // has added to the record.
                    converted.fields[column] = sheet_date_text(date);
                }
            }
            if (!converted.fields.isEmpty()) {
                record = &converted;
            }
        }
        ImportRow row = build_row(*record, plan, today, defaults, given_fields);
        // A row with a problem is neither compared nor added to the index, so a later correct row
        // for the same member is not called its duplicate.
        if (row.status != RowStatus::Problem) {
            const DuplicateKeys keys = duplicate_keys(row.member);
            if (const std::optional<Match> match = index.find(keys)) {
                row.status = RowStatus::Duplicate;
                row.duplicate_of_member = match->member_id;
                row.duplicate_of_line = match->line;
                if (match->member_id) {
                    const Member& other = stored.value(*match->member_id);
                    row.duplicate_text = u"wie gespeichertes Mitglied „%1“ (%2)"_s.arg(
                        other.name, other.birthday_text());
                } else {
                    row.duplicate_text = u"wie Zeile %1"_s.arg(match->line);
                }
            } else {
                index.add(keys, {std::nullopt, row.line});
            }
        }
        switch (row.status) {
        case RowStatus::New:
            ++preview.new_count;
            break;
        case RowStatus::Duplicate:
            ++preview.duplicate_count;
            break;
        case RowStatus::Problem:
            ++preview.problem_count;
            break;
        }
        preview.rows.append(std::move(row));
    }
    return preview;
}

// Stores the rows of a preview in one transaction, so either all changes are kept or none. Of the
// status only Problem is used; whether a row is new or a duplicate is found out here, and the
// policy applies to that. Changes the caller had left in an open transaction are committed
// beforehand and stay even if the import fails.
MemberImportResult apply_import(SQLite::Database& conn, const ImportPreview& preview,
                                DuplicatePolicy policy, QDate today) {
    today = effective_today(today);
    MemberImportResult result;
    _backup_before_import(conn, preview);
    try {
        // SQLite does not nest transactions begun with BEGIN, so an open one has to end before the
        // next line starts its own. The backup step may have returned before doing this.
        db_detail::commit_open_transaction(conn);
        // If anything below throws before commit(), the destructor rolls back, which is what the
        // error message at the end relies on.
        SQLite::Transaction transaction(conn);
        MemberRepository repository(conn);
        DuplicateIndex index;
        QHash<qint64, Member> current;
        QHash<qint64, bool> due_before;
        const QList<Member> members = repository.list();
        index.reserve(2 * (members.size() + preview.rows.size()));
        current.reserve(members.size() + preview.rows.size());
        due_before.reserve(members.size());
        for (const Member& member : members) {
            index.add(duplicate_keys(member), {member.id, 0});
            current.insert(*member.id, member);
            // Noted before the first row is stored; at the end it tells who has become due through
            // this import.
            due_before.insert(*member.id, due(member, today));
        }
        QList<qint64> touched;
        QSet<qint64> touched_ids;
        // keys: the member's, which saving leaves as they are.
        const auto insert = [&](const Member& member, const DuplicateKeys& keys) {
            const Member saved = repository.save(member, false);
            // From here on a later row of the file that repeats this one meets a stored member and
            // comes under the policy as well.
            index.add(keys, {saved.id, 0});
            current.insert(*saved.id, saved);
            touched.append(*saved.id);
            touched_ids.insert(*saved.id);
            ++result.imported;
        };
        for (const ImportRow& row : preview.rows) {
            if (row.status == RowStatus::Problem) {
                ++result.errors;
                result.problems.append(row.problem);
                continue;
            }
            // Checked again: the database may have changed since the preview.
            const DuplicateKeys keys = duplicate_keys(row.member);
            const std::optional<Match> match = index.find(keys);
            // The index of this function is filled with member ids only, never with lines, so a
            // match means a stored member.
            if (!match || !match->member_id) {
                insert(row.member, keys);
                continue;
            }
            switch (policy) {
            case DuplicatePolicy::Skip:
                ++result.duplicates;
                break;
            case DuplicatePolicy::AddAnyway:
                // Keys that are already in the index keep leading to the earlier member, so
                // further rows of the same kind are compared with that one.
                insert(row.member, keys);
                break;
            case DuplicatePolicy::Update: {
                // Built on current and not on the list read at the start, so a second row for the
                // same member adds to what the first one changed.
                const Member changed = merged(current.value(*match->member_id), row);
                repository.save(changed, false);
                // An update can bring a new key, for example with a first address. The old keys
                // stay and still lead to this member, so later rows are matched by either.
                index.add(duplicate_keys(changed), {changed.id, 0});
                current.insert(*changed.id, changed);
                // A member this import stored counts once, as imported.
                if (!touched_ids.contains(*changed.id)) {
                    touched.append(*changed.id);
                    touched_ids.insert(*changed.id);
                    ++result.updated;
                }
                break;
            }
            }
        }
        transaction.commit();
        for (const qint64 id : touched) {
            // A member that was not there before counts as not due, so a new one with a birthday
            // today is listed. One that was already due before the import is not listed again.
            if (due(current.value(id), today) && !due_before.value(id, false)) {
                result.due_today.append(id);
            }
        }
    } catch (const std::exception& error) {
        // The result is dropped along with the transaction, so a caller sees no counts of an
        // import that was rolled back.
        throw Error(u"Der Import ist fehlgeschlagen, es wurde nichts gespeichert: %1"_s.arg(
            error_message(error)));
    }
    return result;
}

} // namespace lindora
