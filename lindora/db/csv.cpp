#include "lindora/db/csv.h"

#include "lindora/birthday.h"
#include "lindora/db/members.h"

#include <QFile>
#include <QHash>
#include <QSaveFile>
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
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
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

QString field_value(const CsvRecord& record, const QHash<QString, int>& columns,
                    std::initializer_list<QString> names, const QString& fallback) {
    for (const QString& name : names) {
        const int index = columns.value(name, -1);
        if (index >= 0 && index < record.fields.size() && !record.fields[index].isEmpty()) {
            return record.fields[index].trimmed();
        }
    }
    return fallback;
}

QString quoted_field(const QString& field) {
    const bool needs_quotes = field.contains(u',') || field.contains(u'"') ||
                              field.contains(u'\r') || field.contains(u'\n');
    if (!needs_quotes) {
        return field;
    }
    QString doubled = field;
    doubled.replace(u"\""_s, u"\"\""_s);
    return u'"' + doubled + u'"';
}

} // namespace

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
        if (c == '\n' || (c == '\r' && (i + 1 == data.size() || data[i + 1] != '\n'))) {
            ++line;
        }
        i += length;
    }
    return QString::fromUtf8(data.constData() + start, data.size() - start);
}

QList<CsvRecord> parse_csv(const QString& text) {
    enum class State { StartRecord, StartField, InField, InQuotedField, QuoteInQuotedField };

    QList<CsvRecord> records;
    CsvRecord record;
    QString field;
    State state = State::StartRecord;
    int line = 1;
    int quote_line = 1;

    const auto end_field = [&] {
        record.fields.append(field);
        field.clear();
    };
    const auto end_record = [&] {
        records.append(record);
        record = CsvRecord();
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

        if (state == State::InQuotedField) {
            if (c == u'"') {
                state = State::QuoteInQuotedField;
            } else if (break_length > 0) {
                field.append(QStringView(text).mid(i, break_length));
                i += break_length - 1;
                ++line;
            } else {
                field.append(c);
            }
            continue;
        }
        if (state == State::QuoteInQuotedField && c == u'"') {
            field.append(c); // a doubled quote
            state = State::InQuotedField;
            continue;
        }
        if (break_length > 0) {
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
            record.line = line;
            state = State::StartField;
        }
        if (c == u',') {
            end_field();
            state = State::StartField;
        } else if (c == u'"' && state == State::StartField) {
            state = State::InQuotedField;
            quote_line = line;
        } else {
            // Also a quote inside an unquoted field, or text after a closing quote.
            field.append(c);
            state = State::InField;
        }
    }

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
    QStringList quoted;
    quoted.reserve(fields.size());
    for (const QString& field : fields) {
        quoted.append(quoted_field(field));
    }
    return quoted.join(u',') + u"\r\n"_s;
}

ImportResult MemberRepository::import_csv(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(
            u"Die Datei „%1“ kann nicht gelesen werden: %2"_s.arg(path, file.errorString()));
    }
    const QByteArray data = file.readAll();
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
    int number = 1;
    for (const CsvRecord& record : records) {
        if (record.fields.isEmpty()) {
            continue; // blank lines are neither records nor counted
        }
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
        member.active = !(active_text == u"0"_s || active_text == u"no"_s ||
                          active_text == u"nein"_s || active_text == u"false"_s);
        member.note = note;
        member.group_name = group;
        save(member);
        ++result.imported;
    }
    return result;
}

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
    const QByteArray data = text.toUtf8();
    if (file.write(data) != data.size() || !file.commit()) {
        throw Error(
            u"Die Datei „%1“ kann nicht geschrieben werden: %2"_s.arg(path, file.errorString()));
    }
    return static_cast<int>(members.size());
}

} // namespace lindora
