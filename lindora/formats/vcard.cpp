/*
 * Turns vCard text into a list of entries and members back into vCard 4.0 text. Reading joins
 * physical lines into logical ones, splits each into name, parameters and raw value, and then
 * decodes the value in a fixed order: quoted-printable first, then the split at separators, then
 * the backslash escapes. One card is open at a time, from its BEGIN to its END; a card left open
 * is still returned, with a problem text. Writing runs the other way: text is escaped first and
 * folded last, so that the folding counts the octets that are really written.
 */
#include "lindora/formats/vcard.h"

#include "lindora/base/birthday.h"
#include "lindora/formats/csv.h"

#include <QDate>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// One logical line, already unfolded. Each list in params holds at least the parameter name, which
// is why the lookups can call first() on it unchecked.
struct ContentLine {
    int line = 0;
    QString name;              // upper case, without a group prefix ("item1.")
    QList<QStringList> params; // each: name (upper case) and its values; bare 2.1 values
                               // as TYPE, ENCODING or CHARSET by what they say
    QString value;             // raw, still escaped
};

// A parameter may occur more than once, as in "TEL;TYPE=home;TYPE=cell:"; the values of all
// occurrences are joined in their order. Names are compared exactly, so pass them in upper case.
// An empty list means absent or without values.
QStringList param_values(const ContentLine& line, const QString& name) {
    QStringList values;
    for (const QStringList& param : line.params) {
        if (param.first() == name) {
            values += param.mid(1);
        }
    }
    return values;
}

bool has_param_value(const ContentLine& line, const QString& name, const QString& value) {
    for (const QString& v : param_values(line, name)) {
        if (v.compare(value, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// The value part after the first colon that is not inside a quoted parameter value.
qsizetype value_colon(const QString& line) {
    // Each quote toggles the state, so in `X="a:b":c` the colon at index 4 is passed over and
    // index 6 is returned. The result is -1 when there is no such colon.
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == u'"') {
            quoted = !quoted;
        } else if (line[i] == u':' && !quoted) {
            return i;
        }
    }
    return -1;
}

// Searches the raw head for the word, because parse_vcards must know about soft breaks before the
// line is split. That covers both "ENCODING=QUOTED-PRINTABLE" and the bare 2.1 form.
bool is_quoted_printable(const QString& head) {
    return head.contains(u"QUOTED-PRINTABLE"_s, Qt::CaseInsensitive);
}

ContentLine split_content_line(const QString& text, int line_number) {
    ContentLine line;
    line.line = line_number;
    const qsizetype colon = value_colon(text);
    // A line without a colon is no error: all of it counts as the head and the value stays empty.
    const QString head = colon < 0 ? text : text.left(colon);
    line.value = colon < 0 ? QString() : text.mid(colon + 1);
    const QStringList parts = head.split(u';');
    QString name = parts.first().trimmed().toUpper();
    // Only the name part is searched, so a dot in a parameter is left alone.
    if (const qsizetype dot = name.lastIndexOf(u'.'); dot >= 0) {
        name = name.mid(dot + 1);
    }
    line.name = name;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString& part = parts[i];
        const qsizetype equals = part.indexOf(u'=');
        if (equals < 0) {
            // vCard 2.1 writes bare values: "EMAIL;PREF;INTERNET:", "NOTE;QUOTED-PRINTABLE:".
            const QString bare = part.trimmed().toUpper();
            // Filing bare words under the same names as the written-out form lets later code ask
            // once: decoded_value looks only at ENCODING and email_rank only at TYPE.
            const QString kind = bare == u"QUOTED-PRINTABLE"_s || bare == u"BASE64"_s ||
                                         bare == u"8BIT"_s || bare == u"7BIT"_s
                                     ? u"ENCODING"_s
                                     : u"TYPE"_s;
            line.params.append({kind, bare});
            continue;
        }
        QStringList param{part.left(equals).trimmed().toUpper()};
        for (QString value : part.mid(equals + 1).split(u',')) {
            value = value.trimmed();
            if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"')) {
                value = value.mid(1, value.size() - 2);
            }
            param.append(value);
        }
        line.params.append(param);
    }
    return line;
}

// Returns 0 to 15, or -1 for anything that is no hex digit; decode_quoted_printable relies on the
// -1 to tell a real escape from a plain "=".
int hex_digit(QChar c) {
    if (c >= u'0' && c <= u'9') {
        return c.unicode() - u'0';
    }
    const QChar upper = c.toUpper();
    if (upper >= u'A' && upper <= u'F') {
        return upper.unicode() - u'A' + 10;
    }
    return -1;
}

// Collects bytes first and decodes them together at the end, since one character may span several
// escapes: "=C3=BC" is two bytes but a single "ü" in UTF-8.
QString decode_quoted_printable(const QString& value, const QString& charset) {
    QByteArray bytes;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == u'=' && i + 2 < value.size() && hex_digit(value[i + 1]) >= 0 &&
            hex_digit(value[i + 2]) >= 0) {
            // For "=C3" this is 12 * 16 + 3 = 195. The index then skips the two digits, so that
            // they are not read again as text.
            bytes.append(char(hex_digit(value[i + 1]) * 16 + hex_digit(value[i + 2])));
            i += 2;
        } else if (value[i] == u'=' && i + 1 == value.size()) {
            // a soft break left at the very end
        } else {
            // Also reached by a "=" without two hex digits after it, which stays in the text as it
            // is.
            bytes.append(value[i].toLatin1());
        }
    }
    const QString lower = charset.toLower();
    if (lower == u"iso-8859-1"_s || lower == u"latin1"_s || lower == u"windows-1252"_s ||
        lower == u"cp1252"_s) {
        return decode_as(bytes, TextEncoding::Windows1252);
    }
    // UTF-8 by default; bytes that are no UTF-8 are read as Windows-1252.
    return decode_member_file(bytes).text;
}

// The text escapes of vCard 3.0 and 4.0: \\, \, \; and \n (also \N).
QString unescape_text(const QString& value) {
    QString text;
    text.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        // The character after a backslash is consumed together with it, so `\\n` gives a backslash
        // and an "n", not a line break. An unknown escape loses its backslash, and a lone
        // backslash at the end is kept.
        if (value[i] == u'\\' && i + 1 < value.size()) {
            const QChar next = value[++i];
            text.append(next == u'n' || next == u'N' ? QChar(u'\n') : next);
        } else {
            text.append(value[i]);
        }
    }
    return text;
}

// Splits at separators that no backslash escapes; the parts are still escaped.
QStringList split_unescaped(const QString& value, QChar separator) {
    // The result has at least one part, even for an empty value, so callers may take first().
    QStringList parts;
    QString part;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // Copying the escape as a pair keeps the second character from being tested: `a\;b` stays
        // whole, while `a\\;b` splits, because there the backslash escapes a backslash.
        if (value[i] == u'\\' && i + 1 < value.size()) {
            part.append(value[i]);
            part.append(value[++i]);
        } else if (value[i] == separator) {
            parts.append(part);
            part.clear();
        } else {
            part.append(value[i]);
        }
    }
    parts.append(part);
    return parts;
}

// Undoes the transfer encoding only; backslash escapes remain, so that callers can still split the
// value. A value in another encoding, BASE64 included, is returned as written.
QString decoded_value(const ContentLine& line) {
    if (has_param_value(line, u"ENCODING"_s, u"QUOTED-PRINTABLE"_s)) {
        const QStringList charsets = param_values(line, u"CHARSET"_s);
        return decode_quoted_printable(line.value,
                                       charsets.isEmpty() ? u"UTF-8"_s : charsets.first());
    }
    return line.value;
}

// BDAY as the import reads birthdays; the value as written when it names no date.
QString birthday_text(const ContentLine& line) {
    // Matches "--0305" and "--03-05". The two patterns cannot both match, as one needs leading
    // dashes and the other a digit.
    static const QRegularExpression no_year(u"\\A--([0-9]{2})-?([0-9]{2})\\z"_s);
    static const QRegularExpression with_year(
        u"\\A([0-9]{4})-?([0-9]{2})-?([0-9]{2})(?:T[0-9:Z+\\-.]*)?\\z"_s);
    const QString value = decoded_value(line).trimmed();
    int day = 0;
    int month = 0;
    std::optional<int> year;
    if (const auto match = no_year.match(value); match.hasMatch()) {
        month = match.captured(1).toInt();
        day = match.captured(2).toInt();
    } else if (const auto match = with_year.match(value); match.hasMatch()) {
        year = match.captured(1).toInt();
        month = match.captured(2).toInt();
        day = match.captured(3).toInt();
        // Apple's and others' way of a birthday without a year.
        const QStringList omitted = param_values(line, u"X-APPLE-OMIT-YEAR"_s);
        // "BDAY;X-APPLE-OMIT-YEAR=1604:1604-03-05" therefore gives 5 March without a year. The
        // year 1604 is dropped even when the parameter is absent.
        if (*year == 1604 || (!omitted.isEmpty() && omitted.first().toInt() == *year)) {
            year.reset();
        }
    } else {
        return value;
    }
    // 2000 stands in for a missing year because it is a leap year: "--0229" passes, whereas
    // "1900-02-29" names no real day and is returned as written.
    if (!QDate(year.value_or(2000), month, day).isValid()) {
        return value;
    }
    return format_birthday(day, month, year);
}

// Lower is better. PREF=1 gives 1, an older TYPE=PREF also gives 1, and an address without a
// preference gives 101, behind the whole 1 to 100 range of PREF. A PREF that is not a number
// counts as 1.
int email_rank(const ContentLine& line) {
    const QStringList prefs = param_values(line, u"PREF"_s);
    if (!prefs.isEmpty()) {
        bool ok = false;
        const int pref = prefs.first().toInt(&ok);
        return ok ? pref : 1;
    }
    return has_param_value(line, u"TYPE"_s, u"PREF"_s) ? 1 : 101;
}

// Takes at most max bytes starting at from and reports in used how many it took, which is how far
// the caller must advance. If byte 75 is the second half of a "ü", the cut moves back and the part
// has 74 bytes.
QString utf8_safe_cut(const QByteArray& bytes, qsizetype from, qsizetype max, qsizetype* used) {
    qsizetype end = std::min(bytes.size(), from + max);
    // Never cut inside a UTF-8 sequence: continuation bytes are 10xxxxxx.
    while (end < bytes.size() && end > from &&
           (static_cast<unsigned char>(bytes[end]) & 0xc0) == 0x80) {
        --end;
    }
    *used = end - from;
    return QString::fromUtf8(bytes.constData() + from, end - from);
}

bool is_card_boundary(const QString& line) {
    const QString trimmed = line.trimmed();
    return trimmed.compare(u"END:VCARD"_s, Qt::CaseInsensitive) == 0 ||
           trimmed.compare(u"BEGIN:VCARD"_s, Qt::CaseInsensitive) == 0;
}

} // namespace

// Leading white space and letter case do not matter; nothing after the first BEGIN is checked.
bool looks_like_vcard(const QString& text) {
    return QStringView(text).trimmed().startsWith(u"BEGIN:VCARD"_s, Qt::CaseInsensitive);
}

QList<VCardEntry> parse_vcards(const QString& text) {
    // Physical lines, then logical ones: a line beginning with a blank continues the one
    // before; a quoted-printable value that ends with "=" continues on the next line.
    static const QRegularExpression breaks(u"\\r\\n|\\r|\\n"_s);
    const QStringList physical = text.split(breaks);
    QList<std::pair<int, QString>> logical;
    for (qsizetype i = 0; i < physical.size(); ++i) {
        const QString& line = physical[i];
        // Exactly one blank is removed, so "NOTE:Gu" followed by " ten" becomes "NOTE:Guten". This
        // test comes before the one for empty lines, which would otherwise drop a continuation
        // made of blanks only.
        if (!logical.isEmpty() && !line.isEmpty() && (line[0] == u' ' || line[0] == u'\t')) {
            logical.last().second += line.mid(1);
            continue;
        }
        if (line.trimmed().isEmpty()) {
            continue;
        }
        // Keeps the number of the first physical line, counted from 1, so that messages point to
        // where the property begins in the file.
        logical.append({int(i + 1), line});
        // Decided once, on the line's own head: looking at the growing line again for every
        // continuation made a long value without a colon take quadratic time.
        const qsizetype colon = value_colon(line);
        if (!is_quoted_printable(colon < 0 ? line : line.left(colon))) {
            continue;
        }
        // The reference stays valid because nothing is appended to the list while the loop runs.
        QString& joined = logical.last().second;
        // A soft break at the card's last value must not swallow its END (or the next BEGIN).
        while (joined.endsWith(u'=') && i + 1 < physical.size() &&
               !is_card_boundary(physical[i + 1])) {
            joined.chop(1);
            joined += physical[++i];
        }
    }

    QList<VCardEntry> entries;
    std::optional<VCardEntry> card;
    QString given_and_family;
    // Above every rank email_rank gives for a PREF within 1 to 100 or for none, so the first such
    // address is taken.
    int best_email_rank = 1000;
    for (const auto& [number, raw] : logical) {
        const ContentLine line = split_content_line(raw, number);
        if (line.name == u"BEGIN"_s &&
            line.value.trimmed().compare(u"VCARD"_s, Qt::CaseInsensitive) == 0) {
            if (card) {
                // Never dropped without a word: the open card is reported, the new one read.
                if (card->name.isEmpty())
                    card->name = given_and_family;
                card->problem = u"Die Karte endet nicht mit END:VCARD, bevor in Zeile %1 die "
                                u"nächste beginnt."_s.arg(number);
                entries.append(*card);
            }
            card = VCardEntry();
            card->line = number;
            given_and_family.clear();
            best_email_rank = 1000;
            continue;
        }
        // Properties outside a card are ignored.
        if (!card) {
            continue;
        }
        if (line.name == u"END"_s) {
            // N is used only here, once the whole card is read, so FN wins whichever of the two
            // comes first.
            if (card->name.isEmpty()) {
                card->name = given_and_family;
            }
            entries.append(*card);
            card.reset();
        } else if (line.name == u"FN"_s) {
            card->name = unescape_text(decoded_value(line)).trimmed();
        } else if (line.name == u"N"_s) {
            // family;given;additional;prefixes;suffixes
            const QStringList parts = split_unescaped(decoded_value(line), u';');
            const QString family = unescape_text(parts.value(0)).trimmed();
            const QString given = unescape_text(parts.value(1)).trimmed();
            given_and_family = QString(given + u' ' + family).trimmed();
        } else if (line.name == u"EMAIL"_s) {
            const int rank = email_rank(line);
            const QString address = unescape_text(decoded_value(line)).trimmed();
            // The strict comparison keeps the earlier address on a tie.
            if (!address.isEmpty() && rank < best_email_rank) {
                card->email = address;
                best_email_rank = rank;
            }
        } else if (line.name == u"BDAY"_s) {
            card->birthday = birthday_text(line);
        } else if (line.name == u"CATEGORIES"_s) {
            // Only the first category is kept. Splitting before unescaping matters: `Chor\,
            // Alt,Tenor` gives "Chor, Alt".
            card->group =
                unescape_text(split_unescaped(decoded_value(line), u',').first()).trimmed();
        } else if (line.name == u"NOTE"_s) {
            card->note = unescape_text(decoded_value(line));
        } else if (line.name == u"X-LINDORA-ACTIVE"_s) {
            // This and the following flags are kept as text and not interpreted here.
            card->active = decoded_value(line).trimmed();
        } else if (line.name == u"X-LINDORA-SEND-CARD"_s) {
            card->send_card = unescape_text(decoded_value(line)).trimmed();
        } else if (line.name == u"X-LINDORA-SHARE-BIRTHDAY"_s) {
            card->share_birthday = unescape_text(decoded_value(line)).trimmed();
        } else if (line.name == u"X-LINDORA-SHARE-AGE"_s) {
            card->share_age = unescape_text(decoded_value(line)).trimmed();
        }
    }
    if (card) {
        if (card->name.isEmpty())
            card->name = given_and_family;
        card->problem = u"Die Karte endet nicht mit END:VCARD: Die Datei ist wohl abgeschnitten."_s;
        entries.append(*card);
    }
    return entries;
}

// Counterpart of unescape_text. CR LF, a lone CR and a lone LF are all written as one `\n`, so a
// note read back has plain line feeds.
QString escape_property_text(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\\' || c == u',' || c == u';') {
            escaped.append(u'\\');
            escaped.append(c);
        } else if (c == u'\r') {
            escaped.append(u"\\n"_s);
            if (i + 1 < text.size() && text[i + 1] == u'\n') {
                ++i;
            }
        } else if (c == u'\n') {
            escaped.append(u"\\n"_s);
        } else {
            escaped.append(c);
        }
    }
    return escaped;
}

// Returns the line with its CR LF, folded by bytes rather than characters, since an umlaut takes
// two octets in UTF-8. An empty line still gives one CR LF.
QString fold_content_line(const QString& line) {
    const QByteArray bytes = line.toUtf8();
    QString folded;
    qsizetype position = 0;
    bool first = true;
    while (position < bytes.size() || first) {
        qsizetype used = 0;
        // 75 octets per line; a continuation line spends one on its leading blank.
        const QString part = utf8_safe_cut(bytes, position, first ? 75 : 74, &used);
        folded += (first ? QString() : u" "_s) + part + u"\r\n"_s;
        position += used;
        first = false;
        if (used == 0) {
            break;
        }
    }
    return folded;
}

// The two lists run in parallel: uids[i] belongs to members[i].
QString format_vcards(const QList<Member>& members, const QStringList& uids) {
    QString text;
    for (qsizetype i = 0; i < members.size(); ++i) {
        const Member& member = members[i];
        const QString name = member.name.trimmed();
        // The last word is taken as the family name: "Anna Maria Schmidt" becomes "N:Schmidt;Anna
        // Maria;;;". A single word is all family name.
        const qsizetype space = name.lastIndexOf(u' ');
        const QString family = space < 0 ? name : name.mid(space + 1);
        const QString given = space < 0 ? QString() : name.left(space);
        text += u"BEGIN:VCARD\r\nVERSION:4.0\r\n"_s;
        text += fold_content_line(u"UID:"_s + uids.value(i));
        text += fold_content_line(u"FN:"_s + escape_property_text(name));
        text += fold_content_line(u"N:"_s + escape_property_text(family) + u';' +
                                  escape_property_text(given) + u";;;"_s);
        if (!member.email.trimmed().isEmpty()) {
            text += fold_content_line(u"EMAIL:"_s + escape_property_text(member.email.trimmed()));
        }
        // Month before day, both padded to two digits: 5 March gives "0305", and with the year
        // 1980 "BDAY:19800305". A year of 0 counts as none and gives "BDAY:--0305", a form that
        // birthday_text reads back.
        const QString day_month = u"%1%2"_s.arg(member.birthday_month, 2, 10, QChar(u'0'))
                                      .arg(member.birthday_day, 2, 10, QChar(u'0'));
        text +=
            member.birthday_year && *member.birthday_year != 0
                ? u"BDAY:%1%2\r\n"_s.arg(*member.birthday_year, 4, 10, QChar(u'0')).arg(day_month)
                : u"BDAY:--%1\r\n"_s.arg(day_month);
        if (!member.group_name.trimmed().isEmpty()) {
            text += fold_content_line(u"CATEGORIES:"_s +
                                      escape_property_text(member.group_name.trimmed()));
        }
        if (!member.note.isEmpty()) {
            text += fold_content_line(u"NOTE:"_s + escape_property_text(member.note));
        }
        // Written only for inactive members; for the others the entry read back keeps its default.
        if (!member.active) {
            text += u"X-LINDORA-ACTIVE:0\r\n"_s;
        }
        // Always written, so that a card read back keeps the member's say.
        text += u"X-LINDORA-SEND-CARD:%1\r\n"_s.arg(member.send_card ? 1 : 0);
        text += u"X-LINDORA-SHARE-BIRTHDAY:%1\r\n"_s.arg(member.share_birthday ? 1 : 0);
        text += u"X-LINDORA-SHARE-AGE:%1\r\n"_s.arg(member.share_age ? 1 : 0);
        text += u"END:VCARD\r\n"_s;
    }
    return text;
}

} // namespace lindora
