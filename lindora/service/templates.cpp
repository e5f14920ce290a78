/*
 * Fills mail templates that name their placeholders in braces, and turns filled text into
 * paragraph HTML. For one member, _render_template first computes every placeholder value and then
 * lets fill copy the template and put the values in. A day with several birthdays goes through
 * _render_digest_template, which has its own scanner and its own two placeholders. Both scanners
 * read doubled braces as literal ones, throw TemplateError on a fault and do not scan inserted
 * values again. Escaping happens in _paragraphs_to_html, so that step has to follow the filling.
 */
#include "lindora/service/templates.h"

#include "lindora/base/birthday.h"
#include "lindora/base/errors.h"
#include "lindora/model/mail_kind.h"

#include <QStringList>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// The values of the placeholders for one member, computed once per template.
struct PlaceholderValues {
    QString name;
    QString vorname;
    QString nachname;
    QString email;
    QString gruppe;
    QString datum;
    QString alter;
    QString tage_vorher;
    QString jahre;
    QString mitglied_seit;
    QString wann;

    // Matches the key exactly: "Name" and " name" both give nullptr. The result points into this
    // object and lasts only as long as it does; fill also compares that address with the one of
    // alter. A new placeholder needs a field and a branch here as well as an entry in
    // TEMPLATE_PLACEHOLDERS, since the list alone does not make it fillable.
    const QString* lookup(QStringView key) const {
        if (key == u"name")
            return &name;
        if (key == u"vorname")
            return &vorname;
        if (key == u"nachname")
            return &nachname;
        if (key == u"email")
            return &email;
        if (key == u"gruppe")
            return &gruppe;
        if (key == u"datum")
            return &datum;
        if (key == u"alter")
            return &alter;
        if (key == u"tage_vorher")
            return &tage_vorher;
        if (key == u"jahre")
            return &jahre;
        if (key == u"mitglied_seit")
            return &mitglied_seit;
        if (key == u"wann")
            return &wann;
        return nullptr;
    }
};

// Works out each value as ready text, empty where there is nothing to tell. Age, days ahead and
// years of membership all refer to the event date, not to the check date.
PlaceholderValues placeholder_values(const Member& member, const QDate& check_date,
                                     const std::optional<QDate>& event_date) {
    const QDate event = event_date
                            ? *event_date
                            : scheduled_birthday_date(member.birthday_day, member.birthday_month,
                                                      check_date.year());
    const std::optional<int> age = age_on(member.birthday_year, event);
    const auto [first, last] = _split_name(member.name);
    // An event behind the check date counts as 0 days ahead: check date 10.03. and event 08.03.
    // give max(0, -2) = 0.
    const qint64 days_ahead = std::max<qint64>(0, check_date.daysTo(event));

    PlaceholderValues values;
    values.name = member.name;
    values.vorname = first;
    values.nachname = last;
    values.email = member.email;
    values.gruppe = member.group_name;
    values.datum =
        format_birthday(member.birthday_day, member.birthday_month, member.birthday_year);
    values.alter = age ? QString::number(*age) : QString();
    values.tage_vorher = QString::number(days_ahead);
    values.mitglied_seit = member.member_since_text();
    // Filled only when the event falls in a later calendar year than the entry; otherwise jahre
    // and wann both stay empty. Entry in 2015 and an event in 2025 give 10.
    if (member.member_since && event.year() > member.member_since->year) {
        values.jahre = QString::number(event.year() - member.member_since->year);
        // Known by the entry year alone, the day of the jubilee is not.
        values.wann = member.member_since->has_date()
                          ? u"am "_s + event.toString(u"dd.MM.yyyy"_s)
                          : u"im Laufe des Jahres %1"_s.arg(event.year());
    }
    return values;
}

bool is_all_digits(QStringView text) {
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

// A known name followed by a conversion, format or index ("{name:>10}", "{name!r}",
// "{name[0]}", "{name.x}"): such field syntax is not supported.
bool has_field_suffix(QStringView field) {
    const qsizetype cut = [&] {
        for (qsizetype i = 0; i < field.size(); ++i) {
            const QChar c = field[i];
            if (c == u':' || c == u'!' || c == u'[' || c == u'.')
                return i;
        }
        return qsizetype(-1);
    }();
    // Besides -1 for no suffix this covers 0, a suffix character with no name before it: "{:>5}"
    // is then reported as unknown.
    if (cut <= 0)
        return false;
    const QStringView head = field.first(cut);
    return TEMPLATE_PLACEHOLDERS.contains(head.toString()) || is_all_digits(head);
}

// Picks the message for a field that lookup did not know. "{0}" is reported as numbered, "{0:>3}"
// and "{name!r}" as format or index, and "{foo.x}" as unknown, because foo is no placeholder.
[[noreturn]] void fail_field(QStringView field) {
    const QString shown = u"{"_s + field.toString() + u"}"_s;
    if (field.isEmpty())
        throw TemplateError(u"Leerer Platzhalter „{}“ in der Vorlage."_s);
    if (is_all_digits(field))
        throw TemplateError(u"Nummerierter Platzhalter „%1“ in der Vorlage wird nicht "
                            u"unterstützt."_s.arg(shown));
    if (has_field_suffix(field))
        throw TemplateError(
            u"Platzhalter „%1“ mit Format oder Index wird nicht unterstützt."_s.arg(shown));
    throw TemplateError(u"Unbekannter Platzhalter „%1“ in der Vorlage."_s.arg(shown));
}

bool is_line_break(QChar c) {
    switch (c.unicode()) {
    case 0x0a:
    case 0x0b:
    case 0x0c:
    case 0x0d:
    case 0x1c:
    case 0x1d:
    case 0x1e:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// Lines of a piece at every kind of line break; CR LF counts as one break, and a break at the
// very end adds no empty line.
QStringList split_lines(QStringView text) {
    QStringList lines;
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (!is_line_break(c)) {
            ++i;
            continue;
        }
        lines.append(text.sliced(start, i - start).toString());
        // Steps over the LF of a CR LF pair, so that "a\r\nb" gives "a" and "b" without an empty
        // line between them.
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        ++i;
        start = i;
    }
    if (start < text.size())
        lines.append(text.sliced(start).toString());
    return lines;
}

} // namespace

// Handles each character once, so the & of an entity just written is not escaped again, as could
// happen with one replacement after another.
QString html_escape(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += u"&amp;"_s;
            break;
        case u'<':
            out += u"&lt;"_s;
            break;
        case u'>':
            out += u"&gt;"_s;
            break;
        case u'"':
            out += u"&quot;"_s;
            break;
        case u'\'':
            out += u"&#x27;"_s;
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Collects the runs between white space, so stray blanks leave no empty words: "  Anna  Maria
// Berger " gives "Anna" and "Maria Berger". A single word comes back with an empty rest, blank
// text as two empty strings.
std::pair<QString, QString> _split_name(const QString& name) {
    // QString::split with a QRegularExpression would do, but this is on the preview's hot path.
    QStringList words;
    qsizetype i = 0;
    const qsizetype n = name.size();
    while (i < n) {
        while (i < n && name[i].isSpace())
            ++i;
        const qsizetype start = i;
        while (i < n && !name[i].isSpace())
            ++i;
        if (i > start)
            words.append(name.sliced(start, i - start));
    }
    if (words.isEmpty())
        return {QString(), QString()};
    const QString first = words.takeFirst();
    return {first, words.join(u' ')};
}

// Works on a copy, so the caller's record keeps its birth year. Removing the year is enough,
// because the renderers take both the age and the printed date from birthday_year.
Member _member_as_shown(const Member& member, const QString& send_type) {
    if (member.share_age || age_always_named(send_type))
        return member;
    Member shown = member;
    shown.birthday_year.reset();
    return shown;
}

namespace {

QString fill(const QString& template_text, const PlaceholderValues& values, bool drop_age_lines);

} // namespace

QString _render_template(const QString& template_text, const Member& member,
                         const QDate& check_date, const std::optional<QDate>& event_date) {
    const PlaceholderValues values = placeholder_values(member, check_date, event_date);
    if (!values.alter.isEmpty())
        return fill(template_text, values, false);
    // First attempt, without the lines that name the age. A subject such as "{vorname} wird
    // {alter}" is a single line, so nothing remains of it and the second fill below keeps it, with
    // the age empty.
    const QString without = fill(template_text, values, true);
    if (!without.trimmed().isEmpty() || template_text.trimmed().isEmpty())
        return without;
    return fill(template_text, values, false);
}

namespace {

QString fill(const QString& template_text, const PlaceholderValues& values, bool drop_age_lines) {
    QString out;
    out.reserve(template_text.size() + 64);
    const QStringView text(template_text);
    const qsizetype n = text.size();
    qsizetype i = 0;
    // Where the current line of the output begins, and whether it holds {alter}.
    qsizetype line_start = 0;
    bool drop_line = false;
    while (i < n) {
        const QChar c = text[i];
        // A line is judged at its break, after all its fields were checked, so a faulty field in a
        // dropped line still throws. Without a birth year, "Hallo {vorname}\nAlter: {alter}\nGruß"
        // becomes "Hallo Anna\nGruß"; the break goes with the line, so no blank line stays.
        if (c == u'\n') {
            if (drop_line)
                out.truncate(line_start);
            else
                out += c;
            ++i;
            line_start = out.size();
            drop_line = false;
            continue;
        }
        if (c == u'}') {
            // The pair is tested before the single brace, which is a fault outside a placeholder.
            if (i + 1 < n && text[i + 1] == u'}') {
                out += u'}';
                i += 2;
                continue;
            }
            throw TemplateError(u"Einzelne „}“ in der Vorlage; für eine geschweifte Klammer "
                                u"„}}“ schreiben."_s);
        }
        if (c != u'{') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 < n && text[i + 1] == u'{') {
            out += u'{';
            i += 2;
            continue;
        }
        qsizetype close = i + 1;
        // Stops at an opening brace too, so that "{name {email}" is reported as an unclosed brace
        // and not as one long unknown field.
        while (close < n && text[close] != u'}' && text[close] != u'{')
            ++close;
        if (close >= n || text[close] == u'{')
            throw TemplateError(u"„{“ ohne schließende „}“ in der Vorlage; für eine "
                                u"geschweifte Klammer „{{“ schreiben."_s);
        const QStringView field = text.sliced(i + 1, close - i - 1);
        const QString* value = values.lookup(field);
        if (!value)
            fail_field(field);
        // Compares addresses, not texts, because other values can be just as empty as alter.
        if (drop_age_lines && value == &values.alter)
            drop_line = true;
        out += *value;
        i = close + 1;
    }
    if (drop_line) {
        // The last line goes with the break before it.
        out.truncate(line_start);
        // Takes away LF and then CR, so a CR LF break goes whole: "Hallo\r\nAlter: {alter}" ends
        // up as "Hallo".
        if (out.endsWith(u'\n'))
            out.chop(1);
        if (out.endsWith(u'\r'))
            out.chop(1);
    }
    return out;
}

} // namespace

QString _paragraphs_to_html(const QString& text) {
    const QStringList pieces = text.trimmed().split(u"\n\n"_s);
    QString out;
    for (const QString& raw : pieces) {
        // Several blank lines in a row leave breaks at the edges of a piece, or pieces with
        // nothing in them. The trimming and the check below remove both, so no empty paragraph is
        // written.
        const QString piece = raw.trimmed();
        if (piece.isEmpty())
            continue;
        QStringList lines = split_lines(piece);
        // Escapes before joining, since the br tags added below must stay markup.
        for (QString& line : lines)
            line = html_escape(line);
        out += u"<p style=\"margin:0 0 16px 0;\">"_s + lines.join(u"<br>"_s) + u"</p>"_s;
    }
    return out;
}

QString _join_names(const QStringList& names) {
    // value(0) gives an empty string for an empty list, where last() would need an element.
    if (names.size() <= 1)
        return names.value(0);
    return names.first(names.size() - 1).join(u", "_s) + u" und "_s + names.last();
}

// Prints whatever year each record holds and does not look at share_age, so the hiding must be
// done before the call. An empty list leaves both placeholders empty.
QString _render_digest_template(const QString& template_text, const QList<Member>& members,
                                const QDate& event_date) {
    QStringList names;
    QStringList lines;
    for (const Member& member : members) {
        names.append(member.name);
        QString line =
            member.name + u" – "_s +
            format_birthday(member.birthday_day, member.birthday_month, member.birthday_year);
        if (const std::optional<int> age = age_on(member.birthday_year, event_date))
            line += u", %1 Jahre"_s.arg(*age);
        lines.append(line);
    }
    const QString joined = _join_names(names);
    const QString list = lines.join(u'\n');

    QString out;
    qsizetype i = 0;
    while (i < template_text.size()) {
        const QChar c = template_text[i];
        // A null character stands for the end of the text. It equals no brace, so a lone brace in
        // last place reaches the errors below.
        const QChar next = i + 1 < template_text.size() ? template_text[i + 1] : QChar();
        if ((c == u'{' && next == u'{') || (c == u'}' && next == u'}')) {
            out += c;
            i += 2;
            continue;
        }
        if (c == u'}')
            throw TemplateError(u"Einzelne „}“ in der Vorlage; für eine geschweifte Klammer "
                                u"„}}“ schreiben."_s);
        if (c == u'{') {
            const qsizetype end = template_text.indexOf(u'}', i + 1);
            if (end < 0)
                throw TemplateError(u"„{“ ohne schließende „}“ in der Vorlage; für eine "
                                    u"geschweifte Klammer „{{“ schreiben."_s);
            const QString name = template_text.mid(i + 1, end - i - 1);
            if (name == u"namen")
                out += joined;
            else if (name == u"liste")
                out += list;
            else
                throw TemplateError(
                    u"Platzhalter „{%1}“ gibt es in der Sammel-Geburtstagsinfo nicht; "
                    u"sie kennt „{namen}“ und „{liste}“."_s.arg(name));
            i = end + 1;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

} // namespace lindora
