/*
 * Turns bytes into text, text into CSV records and records into members, and writes members back
 * as CSV. import_csv runs the strict path: decode_csv_bytes refuses what is not UTF-8, parse_csv
 * splits at commas, and field_value finds each cell by its header name before the member is saved.
 * decode_member_file is the tolerant path: it picks an encoding and reports the lines that made it
 * choose so, and detect_separator guesses the delimiter. Writing goes through format_csv_record,
 * whose neutralise_cell is undone by restore_cell on reading. The functions outside the repository
 * share no changing state.
 */
#include "lindora/db/csv.h"

#include "lindora/birthday.h"
#include "lindora/db/members.h"
#include "lindora/paths.h"

#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// Length of the valid UTF-8 sequence at data[i], or 0 when the bytes there are none
// (overlong forms, surrogates and code points beyond U+10FFFF included).
int utf8_sequence_length(const QByteArray& data, qsizetype i) {
    const auto byte = [&](qsizetype k) { return static_cast<unsigned char>(data[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        return 1;
    }
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    // 0xc0 and 0xc1 are left out because they could only start overlong forms of ASCII; 0x80 to
    // 0xbf are continuation bytes and start nothing.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        // Only the second byte has special limits: after 0xe0 it starts at 0xa0, which shuts out
        // overlong forms below U+0800, and after 0xed it ends at 0x9f, just before the surrogates
        // at U+D800.
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        // The same for four bytes: 0xf0 needs at least 0x90 (U+10000), and 0xf4 at most 0x8f
        // (U+10FFFF).
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the data is invalid; this test must come before the reads
    // of the following bytes.
    if (i + length > data.size()) {
        return 0;
    }
    if (byte(i + 1) < low || byte(i + 1) > high) {
        return 0;
    }
    for (int k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) {
            return 0;
        }
    }
    return length;
}

// Tries the names in order and takes the first column whose cell is not empty, so an empty "name"
// still lets "Name" supply the value. Header names must match exactly, including case. The cell is
// trimmed after the emptiness test: one that holds only spaces gives an empty text, not the
// fallback.
QString field_value(const CsvRecord& record, const QHash<QString, int>& columns,
                    std::initializer_list<QString> names, const QString& fallback) {
    for (const QString& name : names) {
        const int index = columns.value(name, -1);
        // A record may have fewer fields than the header; its missing cells count as empty.
        if (index >= 0 && index < record.fields.size() && !record.fields[index].isEmpty()) {
            return restore_cell(record.fields[index]).trimmed();
        }
    }
    return fallback;
}

// Quotes only where parse_csv would otherwise split or misread the field: a"b becomes "a""b",
// while plain text is returned unchanged. The separator must be the one used for joining.
QString quoted_field(const QString& field, QChar separator = u',') {
    const bool needs_quotes = field.contains(separator) || field.contains(u'"') ||
                              field.contains(u'\r') || field.contains(u'\n');
    if (!needs_quotes) {
        return field;
    }
    QString doubled = field;
    doubled.replace(u"\""_s, u"\"\""_s);
    return u'"' + doubled + u'"';
}

} // namespace

// Checks every byte before converting, because QString::fromUtf8 would quietly put replacement
// characters in place of invalid bytes. Throws CsvFormatError with the line of the first bad one;
// a leading byte order mark is skipped.
QString decode_csv_bytes(const QByteArray& data) {
    qsizetype start = data.startsWith("\xef\xbb\xbf") ? 3 : 0;
    int line = 1;
    for (qsizetype i = start; i < data.size();) {
        const char c = data[i];
        if (c == '\0') {
            throw CsvFormatError(
                u"Die CSV-Datei ist keine UTF-8-Textdatei: Zeile %1 enthält ein Nullzeichen."_s.arg(
                    line));
        }
        const int length = utf8_sequence_length(data, i);
        if (length == 0) {
            throw CsvFormatError(
                u"Die CSV-Datei ist nicht UTF-8-kodiert: ungültiges Zeichen in Zeile %1."_s.arg(
                    line));
        }
        // Counts a CR LF pair once, at its LF; a CR counts only when no LF follows. parse_csv
        // counts lines by the same rule.
        if (c == '\n' || (c == '\r' && (i + 1 == data.size() || data[i + 1] != '\n'))) {
            ++line;
        }
        i += length;
    }
    return QString::fromUtf8(data.constData() + start, data.size() - start);
}

QList<CsvRecord> parse_csv(const QString& text) {
    return parse_csv(text, u',');
}

QList<CsvRecord> parse_csv(const QString& text, QChar separator) {
    // StartRecord is kept apart from StartField so that a blank line gives no fields, while a line
    // ending in a separator gets a last empty one. QuoteInQuotedField means that a quote was just
    // met inside quotes, and the next character decides whether it closed the field or was the
    // first of a doubled pair.
    enum class State { StartRecord, StartField, InField, InQuotedField, QuoteInQuotedField };

    QList<CsvRecord> records;
    CsvRecord record;
    QString field;
    State state = State::StartRecord;
    int line = 1;
    int quote_line = 1;

    // field is a buffer kept for the whole text: each field gets its own exact copy, so a
    // large file does not grow a fresh buffer character by character for every cell.
    qsizetype fields_per_record = 0;
    const auto end_field = [&] {
        record.fields.append(field.isEmpty() ? QString()
                                             : QString(field.constData(), field.size()));
        // truncate(0) keeps the buffer's capacity. The append above must copy the characters: a
        // field sharing this buffer would force a new allocation at the next write.
        field.truncate(0);
    };
    // Takes the widest record so far as the size to reserve for the next one. The record is
    // assigned anew because it was moved from.
    const auto end_record = [&] {
        fields_per_record = std::max(fields_per_record, record.fields.size());
        records.append(std::move(record));
        record = CsvRecord();
        record.fields.reserve(fields_per_record);
        state = State::StartRecord;
    };

    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        // A line break is CR LF, a lone CR or a lone LF.
        qsizetype break_length = 0;
        if (c == u'\n') {
            break_length = 1;
        } else if (c == u'\r') {
            break_length = (i + 1 < size && text[i + 1] == u'\n') ? 2 : 1;
        }

        // Inside quotes, separators and line breaks are content. This branch comes first, so that
        // neither can end the field.
        if (state == State::InQuotedField) {
            if (c == u'"') {
                state = State::QuoteInQuotedField;
            } else if (break_length > 0) {
                field.append(QStringView(text).mid(i, break_length));
                // The loop's own ++i takes the last character of the break, so only the rest is
                // skipped here: 1 for CR LF, 0 for a single character. The runs below end on end -
                // 1 for the same reason.
                i += break_length - 1;
                ++line;
            } else {
                // The run up to the next quote or line break in one piece.
                qsizetype end = i + 1;
                while (end < size && text[end] != u'"' && text[end] != u'\n' &&
                       text[end] != u'\r') {
                    ++end;
                }
                field.append(QStringView(text).sliced(i, end - i));
                i = end - 1;
            }
            continue;
        }
        // Other characters after the quote fall through: a separator or line break ends the field,
        // and further text is joined to it, so "ab"c reads as abc.
        if (state == State::QuoteInQuotedField && c == u'"') {
            field.append(c); // a doubled quote
            state = State::InQuotedField;
            continue;
        }
        if (break_length > 0) {
            // After "a," the state is StartField, so the break still ends a field and the record
            // has two, the second empty. Only a break met in StartRecord belongs to a blank line.
            if (state == State::StartRecord) {
                record.line = line;
            } else {
                end_field();
            }
            end_record(); // a blank line gives a record without fields
            i += break_length - 1;
            ++line;
            continue;
        }
        if (state == State::StartRecord) {
            // The line on which the record begins; a quoted field may carry the record over
            // several more.
            record.line = line;
            state = State::StartField;
        }
        if (c == separator) {
            end_field();
            state = State::StartField;
        } else if (c == u'"' && state == State::StartField) {
            state = State::InQuotedField;
            // Kept for the error message: an unclosed quote is noticed only at the end of the
            // text, perhaps many lines further down.
            quote_line = line;
        } else {
            // Also a quote inside an unquoted field, or text after a closing quote: the run
            // up to the next separator or line break is taken in one piece.
            qsizetype end = i + 1;
            while (end < size && text[end] != separator && text[end] != u'\n' &&
                   text[end] != u'\r') {
                ++end;
            }
            field.append(QStringView(text).sliced(i, end - i));
            i = end - 1;
            state = State::InField;
        }
    }

    // A text that ends in a line break is already complete here and gets no extra record. Without
    // that break the last record is still open and is closed now; QuoteInQuotedField means that
    // its closing quote was the very last character.
    switch (state) {
    case State::StartRecord:
        break;
    case State::InQuotedField:
        throw CsvFormatError(u"Die CSV-Datei ist fehlerhaft: Das Anführungszeichen in Zeile %1 "
                             u"wird nicht geschlossen."_s.arg(quote_line));
    case State::StartField:
    case State::InField:
    case State::QuoteInQuotedField:
        end_field();
        end_record();
        break;
    }
    return records;
}

QString format_csv_record(const QStringList& fields) {
    return format_csv_record(fields, u',');
}

// The apostrophe is added before quoting and so stands inside the quotes: with a comma as
// separator, =A1,B is written as "'=A1,B". In the opposite order it would stand before the opening
// quote, and parse_csv would no longer see a quoted field.
QString format_csv_record(const QStringList& fields, QChar separator) {
    QStringList quoted;
    quoted.reserve(fields.size());
    for (const QString& field : fields) {
        quoted.append(quoted_field(neutralise_cell(field), separator));
    }
    return quoted.join(separator) + u"\r\n"_s;
}

QString encoding_label(TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Utf8:
        return u"UTF-8"_s;
    case TextEncoding::Utf8WithBom:
        return u"UTF-8 mit BOM"_s;
    case TextEncoding::Utf16LittleEndian:
        return u"UTF-16 LE"_s;
    case TextEncoding::Utf16BigEndian:
        return u"UTF-16 BE"_s;
    case TextEncoding::Windows1252:
        return u"Windows-1252 (Westeuropäisch)"_s;
    case TextEncoding::Utf8WithWindows1252Lines:
        return u"UTF-8, fehlerhafte Zeilen als Windows-1252"_s;
    }
    return QString();
}

QString windows_1252_line_notice(int line) {
    return u"Zeile %1 ist nicht UTF-8: als Windows-1252 gelesen"_s.arg(line);
}

// A new encoding needs an entry here and a case in both encoding_label and decode_as, which return
// a null string for a value they do not handle.
QList<TextEncoding> text_encodings() {
    return {TextEncoding::Utf8,
            TextEncoding::Utf8WithBom,
            TextEncoding::Utf16LittleEndian,
            TextEncoding::Utf16BigEndian,
            TextEncoding::Windows1252,
            TextEncoding::Utf8WithWindows1252Lines};
}

namespace {

// Windows-1252 differs from Latin-1 only in 0x80..0x9F; the five bytes it leaves unassigned
// are read as the C1 controls of the same value, as Windows itself does.
constexpr std::array<char16_t, 32> WINDOWS_1252_HIGH = {
    0x20ac, 0x0081, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008d, 0x017d, 0x008f, 0x0090, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x009d, 0x017e, 0x0178};

// Cannot fail, since each byte gives exactly one character. That also lets the text start
// uninitialised: the loop fills every position. Byte 0x80 takes entry 0, the euro sign; 0xe4 lies
// outside the table and stays U+00E4.
QString decode_windows_1252(const QByteArray& data) {
    QString text(data.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (qsizetype i = 0; i < data.size(); ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        out[i] = byte >= 0x80 && byte <= 0x9f ? QChar(WINDOWS_1252_HIGH[byte - 0x80])
                                              : QChar(char16_t(byte));
    }
    return text;
}

// Joins byte pairs without checking them: e4 00 in little-endian order gives U+00E4. Surrogate
// pairs need no care, as QString holds UTF-16 itself.
QString decode_utf16(const QByteArray& data, bool little_endian) {
    QString text;
    text.reserve(data.size() / 2);
    for (qsizetype i = 0; i + 1 < data.size(); i += 2) {
        const auto a = static_cast<unsigned char>(data[i]);
        const auto b = static_cast<unsigned char>(data[i + 1]);
        text.append(QChar(char16_t(little_endian ? (b << 8 | a) : (a << 8 | b))));
    }
    // A lone last byte is no character.
    if (data.size() % 2 != 0) {
        text.append(QChar::ReplacementCharacter);
    }
    return text;
}

bool is_utf8(const char* data, qsizetype size) {
    // fromRawData wraps the bytes without copying, so the view must not outlive data; it is used
    // only within this call.
    const QByteArray view = QByteArray::fromRawData(data, size);
    for (qsizetype i = 0; i < size;) {
        const int length = utf8_sequence_length(view, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

// Line by line: a line that is valid UTF-8 as UTF-8, any other as Windows-1252.
QString decode_utf8_by_lines(const QByteArray& data) {
    const qsizetype start = data.startsWith("\xef\xbb\xbf") ? 3 : 0;
    QString text;
    text.reserve(data.size() - start);
    for (qsizetype at = start; at < data.size();) {
        // A line runs to its LF inclusive, so line breaks pass through unchanged. A lone CR ends
        // no line here, which matches how decode_member_file counts lines.
        qsizetype end = data.indexOf('\n', at);
        end = end < 0 ? data.size() : end + 1;
        const char* line = data.constData() + at;
        if (is_utf8(line, end - at))
            text += QString::fromUtf8(line, end - at);
        else
            text += decode_windows_1252(QByteArray::fromRawData(line, end - at));
        at = end;
    }
    return text;
}

// The characters that can make a spreadsheet take a cell for a formula, including a leading tab or
// CR.
bool spreadsheet_trigger(QChar c) {
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

// True when the text, after any apostrophes in front, begins with a character that a
// spreadsheet evaluates.
bool trigger_after_apostrophes(const QString& text) {
    // Apostrophes are skipped so that text which already has some in front of a trigger is
    // recognised too; neutralise_cell and restore_cell depend on that to undo each other.
    qsizetype i = 0;
    while (i < text.size() && text[i] == u'\'') {
        ++i;
    }
    return i < text.size() && spreadsheet_trigger(text[i]);
}

} // namespace

// Never refuses the data: what is invalid UTF-8 comes out as replacement characters. A byte order
// mark is dropped for both UTF-8 choices, but for UTF-16 only when it fits the chosen byte order.
QString decode_as(const QByteArray& data, TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Utf8:
    case TextEncoding::Utf8WithBom: {
        const qsizetype start = data.startsWith("\xef\xbb\xbf") ? 3 : 0;
        return QString::fromUtf8(data.constData() + start, data.size() - start);
    }
    case TextEncoding::Utf16LittleEndian:
        return decode_utf16(data.startsWith("\xff\xfe") ? data.mid(2) : data, true);
    case TextEncoding::Utf16BigEndian:
        return decode_utf16(data.startsWith("\xfe\xff") ? data.mid(2) : data, false);
    case TextEncoding::Windows1252:
        return decode_windows_1252(data);
    case TextEncoding::Utf8WithWindows1252Lines:
        return decode_utf8_by_lines(data);
    }
    return QString();
}

// Byte order marks are tested first, because UTF-16 text normally contains zero bytes, which the
// scan below rejects. Without a mark the scan decides between UTF-8, Windows-1252 and a
// line-by-line mix, and the result carries the lines that were not UTF-8.
DecodedText decode_member_file(const QByteArray& data) {
    if (data.startsWith("\xef\xbb\xbf")) {
        return {decode_as(data, TextEncoding::Utf8WithBom), TextEncoding::Utf8WithBom, {}};
    }
    if (data.startsWith("\xff\xfe")) {
        return {
            decode_as(data, TextEncoding::Utf16LittleEndian), TextEncoding::Utf16LittleEndian, {}};
    }
    if (data.startsWith("\xfe\xff")) {
        return {decode_as(data, TextEncoding::Utf16BigEndian), TextEncoding::Utf16BigEndian, {}};
    }
    // Every byte is looked at: a NUL character anywhere makes it no text file.
    QList<int> broken_lines;
    bool beyond_ascii = false;
    int line = 1;
    for (qsizetype i = 0; i < data.size();) {
        const char c = data[i];
        if (c == '\0') {
            throw CsvFormatError(
                u"Die Datei ist keine Textdatei: Zeile %1 enthält ein Nullzeichen. Bitte als "
                u"CSV (UTF-8) oder vCard speichern."_s.arg(line));
        }
        const int length = utf8_sequence_length(data, i);
        if (length == 0) {
            // Line numbers only grow, so comparing with the last entry is enough to list each line
            // once.
            if (broken_lines.isEmpty() || broken_lines.last() != line)
                broken_lines.append(line);
            // Moves on by a single byte, so that a valid sequence right after the stray one is
            // still recognised.
            ++i;
            continue;
        }
        // Notes whether a real multi-byte sequence occurs. ASCII alone proves nothing, as it reads
        // the same in UTF-8 and Windows-1252.
        beyond_ascii = beyond_ascii || length > 1;
        if (c == '\n') {
            ++line;
        }
        i += length;
    }
    // Pure ASCII ends here as well and is reported as UTF-8.
    if (broken_lines.isEmpty()) {
        return {decode_as(data, TextEncoding::Utf8), TextEncoding::Utf8, {}};
    }
    // A file that holds UTF-8 elsewhere is UTF-8 with a few stray bytes: only their lines are
    // read otherwise.
    // A file with no UTF-8 at all is Windows-1252 throughout: its first line that is no UTF-8
    // says so.
    if (!beyond_ascii)
        return {decode_as(data, TextEncoding::Windows1252),
                TextEncoding::Windows1252,
                {broken_lines.first()}};
    return {decode_as(data, TextEncoding::Utf8WithWindows1252Lines),
            TextEncoding::Utf8WithWindows1252Lines, broken_lines};
}

bool has_separator_line(const QString& text) {
    // Exactly one character may follow "sep=": "sep=;" alone or before a line break counts,
    // "sep=;x" is ordinary data. The size tests come first and keep the index 5 in range.
    return text.size() >= 5 && text.startsWith(u"sep="_s, Qt::CaseInsensitive) &&
           (text.size() == 5 || text[5] == u'\r' || text[5] == u'\n');
}

// Only looks at the text; a "sep=" line stays in it.
QChar detect_separator(const QString& text) {
    if (has_separator_line(text)) {
        return text[4];
    }
    // The first non-empty line, outside quoted fields.
    int semicolons = 0;
    int commas = 0;
    int tabs = 0;
    bool quoted = false;
    bool started = false;
    for (const QChar c : text) {
        if (c == u'"') {
            // A doubled quote flips this twice and so leaves the state as it was.
            quoted = !quoted;
        } else if (!quoted && (c == u'\r' || c == u'\n')) {
            // Line breaks before the first content are passed over; the first one after it ends
            // the count.
            if (started) {
                break;
            }
            continue;
        } else if (!quoted) {
            semicolons += c == u';' ? 1 : 0;
            commas += c == u',' ? 1 : 0;
            tabs += c == u'\t' ? 1 : 0;
        }
        started = true;
    }
    // A comma wins a tie with either of the others, and a semicolon wins one with the tab.
    // Name;E-Mail;Geburtstag counts 2 to 0 and gives the semicolon; a line without separators
    // falls through to the comma.
    if (semicolons > commas && semicolons >= tabs) {
        return u';';
    }
    if (tabs > commas && tabs > semicolons) {
        return u'\t';
    }
    return u',';
}

// Puts one apostrophe in front, even if the text already has some before its trigger: =1 becomes
// '=1, and '=1 becomes ''=1. Otherwise restore_cell could not tell a member's own apostrophe from
// an added one.
QString neutralise_cell(const QString& text) {
    return trigger_after_apostrophes(text) ? u'\'' + text : text;
}

// Takes off exactly one apostrophe, and only in front of a trigger: '=1 gives =1, while 'abc keeps
// its own.
QString restore_cell(const QString& text) {
    return text.startsWith(u'\'') && trigger_after_apostrophes(text) ? text.mid(1) : text;
}

// Two kinds of failure: an unreadable or malformed file throws before anything is saved, whereas a
// record without a name or with a bad birthday is listed in the result's errors and skipped, and
// the others are still imported.
ImportResult MemberRepository::import_csv(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(
            u"Die Datei „%1“ kann nicht gelesen werden: %2"_s.arg(path, file.errorString()));
    }
    const QByteArray data = file.readAll();
    // readAll returns whatever it got and reports no failure itself; without this test a read
    // error would pass for a shorter file.
    if (file.error() != QFileDevice::NoError) {
        throw Error(
            u"Die Datei „%1“ kann nicht gelesen werden: %2"_s.arg(path, file.errorString()));
    }
    // The whole file is checked before the first member is stored, so that a file that
    // cannot be read leaves no half import behind.
    const QList<CsvRecord> records = parse_csv(decode_csv_bytes(data));

    ImportResult result;
    QHash<QString, int> columns;
    bool have_header = false;
    // Counts records, not lines of the file: the header is 1, so the first member is 2, even when
    // a quoted field spans several lines.
    int number = 1;
    for (const CsvRecord& record : records) {
        if (record.fields.isEmpty()) {
            continue; // blank lines are neither records nor counted
        }
        // The first record that is not blank is taken as the header, whatever it contains.
        if (!have_header) {
            // A later column of the same name wins.
            for (int i = 0; i < record.fields.size(); ++i) {
                columns.insert(record.fields[i], i);
            }
            have_header = true;
            continue;
        }
        ++number;
        const QString name = field_value(record, columns, {u"name"_s, u"Name"_s}, QString());
        const QString email =
            field_value(record, columns, {u"email"_s, u"E-Mail"_s, u"Email"_s}, QString());
        const QString birthday_text =
            field_value(record, columns, {u"birthday"_s, u"Geburtstag"_s}, QString());
        const QString group = field_value(
            record, columns, {u"group"_s, u"gruppe"_s, u"Gruppe"_s, u"Kategorie"_s, u"Team"_s},
            QString());
        const QString active_text =
            field_value(record, columns, {u"active"_s, u"Aktiv"_s}, u"1"_s).toLower();
        const QString note = field_value(record, columns, {u"note"_s, u"Notiz"_s}, QString());

        if (name.isEmpty()) {
            result.errors.append(u"Zeile %1: Name fehlt."_s.arg(number));
            continue;
        }
        Birthday birthday;
        try {
            birthday = parse_birthday(birthday_text);
        } catch (const BirthdayParseError& error) {
            result.errors.append(u"Zeile %1: %2"_s.arg(number).arg(error.message()));
            continue;
        }
        Member member;
        member.name = name;
        member.email = email;
        member.birthday_day = birthday.day;
        member.birthday_month = birthday.month;
        member.birthday_year = birthday.year;
        // Only these four words switch a member off. An empty or missing cell takes the fallback
        // 1, and an unknown word counts as active too.
        member.active = !(active_text == u"0"_s || active_text == u"no"_s ||
                          active_text == u"nein"_s || active_text == u"false"_s);
        member.note = note;
        member.group_name = group;
        save(member);
        ++result.imported;
    }
    return result;
}

// Writes the column names that import_csv looks for first, with commas and in UTF-8 without a byte
// order mark, so that import_csv can read the file back. Returns the number of members written.
int MemberRepository::export_csv(const QString& path) const {
    const QList<Member> members = list();
    QString text = format_csv_record(
        {u"name"_s, u"email"_s, u"birthday"_s, u"group"_s, u"active"_s, u"note"_s});
    for (const Member& member : members) {
        text +=
            format_csv_record({member.name, member.email, member.birthday_text(), member.group_name,
                               member.active ? u"1"_s : u"0"_s, member.note});
    }
    // Written beside the target and renamed over it, so a failed write leaves the old file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw Error(
            u"Die Datei „%1“ kann nicht geschrieben werden: %2"_s.arg(path, file.errorString()));
    }
    // The members' data: for this user alone, whatever the umask or the old file's mode.
    make_owner_only(file);
    const QByteArray data = text.toUtf8();
    // A short write skips commit(), and the target is replaced only by commit(); the unfinished
    // temporary file is discarded when the QSaveFile goes out of scope.
    if (file.write(data) != data.size() || !file.commit()) {
        throw Error(
            u"Die Datei „%1“ kann nicht geschrieben werden: %2"_s.arg(path, file.errorString()));
    }
    return static_cast<int>(members.size());
}

} // namespace lindora
