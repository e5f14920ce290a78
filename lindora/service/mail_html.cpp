/*
 * Builds the HTML of the notification mails: a reminder layout with a fact table, and an info
 * layout shared by birthday notices, jubilee notices and the digest for several members.
 * _render_html picks the renderer by the kind of mail and hands greeting and jubilee cards to the
 * card renderer. The others first run fill_mail, which fills the templates and escapes the
 * results, then write nested tables through HtmlLines and wrap them with _html_document. Because
 * the escaping happens in fill_mail, the layout code joins strings as they are, and a new field
 * has to be escaped before it gets there.
 */
#include "lindora/service/mail_html.h"

#include "lindora/base/birthday.h"
#include "lindora/model/mail_kind.h"
#include "lindora/service/card.h"
#include "lindora/service/templates.h"

using namespace Qt::StringLiterals;

namespace lindora {

// The tag itself stands at the current depth and what follows stands one step deeper. Nothing
// matches start and end tags, so the caller must pair each open with a close in reverse order.
void HtmlLines::open(const QString& start_tag) {
    line(start_tag);
    ++depth_;
}

void HtmlLines::close(const QString& end_tag) {
    // Stepping out before writing puts the end tag in the same column as its start tag.
    --depth_;
    line(end_tag);
}

void HtmlLines::line(const QString& content) {
    text_ += QString(depth_ * 2, u' ') + content + u'\n';
}

// The style and width go into the attributes unescaped, so callers pass fixed text or values that
// are already escaped. The presentation role tells screen readers that the table is for layout and
// holds no data.
QString _layout_table_tag(const QString& style, const QString& width) {
    return u"<table role=\"presentation\" width=\""_s + width +
           u"\" cellspacing=\"0\" cellpadding=\"0\" style=\""_s + style + u"\">"_s;
}

// The title must already be escaped, and body_lines must carry its own indentation and final line
// break, because the closing html tag follows it directly.
QString _html_document(const QString& escaped_title, const QString& body_lines) {
    return u"<!doctype html>\n"
           u"<html lang=\"de\">\n"
           u"  <head>\n"
           u"    <meta charset=\"utf-8\">\n"
           u"    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           u"    <title>"_s +
           escaped_title +
           u"</title>\n"
           u"  </head>\n"_s +
           body_lines + u"</html>\n"_s;
}

// Chooses dark or white text for a background colour given as six hex digits, with or without a
// leading "#". Input that cannot be read gives white, so the caller always gets a usable colour.
// Digits after the sixth are ignored.
QString _contrast_text(const QString& colour) {
    QStringView hex(colour);
    while (hex.startsWith(u'#'))
        hex = hex.sliced(1);
    double channel[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        // Checked before slicing, since sliced needs the range to exist. A short form such as
        // "#abc" passes for the first pair and ends here at the second, which needs four digits.
        if (hex.size() < 2 * (i + 1))
            return u"#ffffff"_s;
        const QStringView pair = hex.sliced(2 * i, 2);
        bool ok = false;
        // toInt alone would also take a sign or a space, as in "+f", so both characters must be
        // hex digits first.
        for (const QChar c : pair) {
            if (!QStringView(u"0123456789abcdefABCDEF").contains(c))
                return u"#ffffff"_s;
        }
        const int value = pair.toInt(&ok, 16);
        if (!ok)
            return u"#ffffff"_s;
        channel[i] = value / 255.0;
    }
    // The weights add up to 1, so the result runs from 0 for black to 1 for white; green counts
    // most, as the eye sees it brightest. "#ffcc00" gives 0.2126 + 0.7152 * 0.8 = 0.785 and gets
    // dark text, while "#808080" gives 0.502 and gets white.
    const double luminance = 0.2126 * channel[0] + 0.7152 * channel[1] + 0.0722 * channel[2];
    return luminance > 0.62 ? u"#111111"_s : u"#ffffff"_s;
}

namespace {

// What both layouts show, filled and escaped where it is text.
struct FilledMail {
    QString subject;    // escaped
    QString paragraphs; // paragraph HTML, lines escaped
    QString name;       // escaped
    QString group;      // escaped, "-" when empty
    QString birthday;   // escaped
    std::optional<int> age;
    // False when the member does not want their age told: the fact table has no age row.
    bool age_told = true;
    // The page, header and accent bar colours are escaped for a style attribute; header is the
    // text colour computed to be readable on primary.
    QString background;
    QString primary;
    QString header;
    QString secondary;
};

// Prepares everything that the layouts insert, so that they need neither the settings nor the
// member. Texts are escaped after the template is filled, which covers the member's data as well
// as the template's own characters.
FilledMail fill_mail(const AppSettings& settings, const QString& subject_template,
                     const QString& body_template, const Member& member, const QDate& check_date,
                     const std::optional<QDate>& event_date) {
    // Both layouts go to other people than the member.
    const Member shown = _member_as_shown(member, mail_kind_text(MailKind::internal));
    FilledMail mail;
    mail.subject = html_escape(_render_template(subject_template, shown, check_date, event_date));
    mail.paragraphs =
        _paragraphs_to_html(_render_template(body_template, shown, check_date, event_date));
    // The paragraphs above are already markup and must not be escaped a second time, or their tags
    // would show as text; the name is plain text and needs it.
    mail.name = html_escape(shown.name);
    mail.group = shown.group_name.isEmpty() ? u"-"_s : html_escape(shown.group_name);
    mail.birthday =
        html_escape(format_birthday(shown.birthday_day, shown.birthday_month, shown.birthday_year));
    // The age belongs to the day of the event, not to the day of the check: with a check on 30
    // December and an event on 2 January, it is worked out for the new year. Without an event date
    // the check date stands in.
    mail.age = age_on(shown.birthday_year, event_date.value_or(check_date));
    // Taken from the member as passed in, not from the shown copy.
    mail.age_told = member.share_age;
    // Colours arrive normalised; escaping leaves those unchanged and keeps any other text
    // from breaking out of the style attribute.
    mail.background = html_escape(settings.card.background_color);
    mail.primary = html_escape(settings.card.primary_color);
    // The raw setting goes in here, as the function parses the colour and returns one of two fixed
    // values, which need no escaping.
    mail.header = _contrast_text(settings.card.primary_color);
    mail.secondary = html_escape(settings.card.secondary_color);
    return mail;
}

// Both arguments go in as they are, so the content may hold markup and must be escaped beforehand
// where it is text.
QString td(const QString& style, const QString& content) {
    return u"<td style=\""_s + style + u"\">"_s + content + u"</td>"_s;
}

// One table row with a label cell and a value cell. The caller passes the styles, because the
// first row of a table differs from those below it.
void fact_row(HtmlLines& html, const QString& label_style, const QString& label,
              const QString& value_style, const QString& value) {
    html.open(u"<tr>"_s);
    html.line(td(label_style, label));
    html.line(td(value_style, value));
    html.close(u"</tr>"_s);
}

} // namespace

// Chooses the layout for a kind of mail. The texts inside are filled by the renderer that is
// called, so the templates are passed on untouched.
QString _render_html(const AppSettings& settings, const QString& subject_template,
                     const QString& body_template, const QString& send_type, const Member& member,
                     const QDate& check_date, const std::optional<QDate>& event_date) {
    // The jubilee card wears the greeting card's design.
    if (is_kind(send_type, MailKind::direct) || is_kind(send_type, MailKind::jubilee_card))
        return _render_direct_card_html(settings, subject_template, body_template, member,
                                        check_date, event_date);
    if (is_kind(send_type, MailKind::member_notice))
        return _render_member_notice_html(settings, subject_template, body_template, member,
                                          check_date, event_date);
    if (is_kind(send_type, MailKind::jubilee_notice))
        return _render_jubilee_notice_html(settings, subject_template, body_template, member,
                                           check_date, event_date);
    // The fallback: a send_type that matches none of the kinds above is also rendered as the
    // internal reminder.
    return _render_internal_html(settings, subject_template, body_template, member, check_date,
                                 event_date);
}

// The reminder for the organisers' side: a coloured header with the subject, the text, the fact
// table, an accent bar and a footer line. Styles are written on the elements themselves, because
// many mail programs drop or ignore style sheets.
QString _render_internal_html(const AppSettings& settings, const QString& subject_template,
                              const QString& body_template, const Member& member,
                              const QDate& check_date, const std::optional<QDate>& event_date) {
    const FilledMail m =
        fill_mail(settings, subject_template, body_template, member, check_date, event_date);

    // The first row has no upper border, since the table's own frame is there already; the later
    // rows draw the line that separates them from the row above.
    const QString label_first = u"padding:14px 18px;background:#fbfaf7;color:#6b6258;"
                                u"font-size:13px;"_s;
    const QString value_first = u"padding:14px 18px;background:#fbfaf7;color:#1f2933;"
                                u"font-size:14px;font-weight:700;"_s;
    const QString label_plain = u"padding:14px 18px;color:#6b6258;font-size:13px;"
                                u"border-top:1px solid #eee8de;"_s;
    const QString value_plain = u"padding:14px 18px;color:#1f2933;font-size:14px;"
                                u"font-weight:700;border-top:1px solid #eee8de;"_s;
    const QString label_shaded = u"padding:14px 18px;background:#fbfaf7;color:#6b6258;"
                                 u"font-size:13px;border-top:1px solid #eee8de;"_s;
    const QString value_shaded = u"padding:14px 18px;background:#fbfaf7;color:#1f2933;"
                                 u"font-size:14px;font-weight:700;border-top:1px solid #eee8de;"_s;

    HtmlLines html(1);
    html.open(u"<body style=\"margin:0;padding:0;background:"_s + m.background +
              u";font-family:Segoe UI,Arial,sans-serif;color:#1f2933;\">"_s);
    // The outer table spans the window and carries the page colour; the inner one is centred in it
    // and limited to 640 pixels. The colour is on the body as well, as some mail programs discard
    // the body's style.
    html.open(_layout_table_tag(u"background:"_s + m.background + u";padding:32px 12px;"_s));
    html.open(u"<tr>"_s);
    html.open(u"<td align=\"center\">"_s);
    html.open(_layout_table_tag(u"max-width:640px;background:#ffffff;border:1px solid #e3ded5;"
                                u"border-radius:18px;overflow:hidden;"_s));

    html.open(u"<tr>"_s);
    html.open(u"<td style=\"background:"_s + m.primary + u";padding:26px 30px 24px 30px;color:"_s +
              m.header + u";\">"_s);
    html.line(u"<div style=\"font-size:13px;font-weight:700;letter-spacing:.08em;"
              u"text-transform:uppercase;color:"_s +
              m.header + u";opacity:.74;\">Interne Erinnerung</div>"_s);
    html.line(u"<h1 style=\"margin:10px 0 0 0;font-size:28px;line-height:1.2;font-weight:750;"
              u"color:"_s +
              m.header + u";\">"_s + m.subject + u"</h1>"_s);
    html.close(u"</td>"_s);
    html.close(u"</tr>"_s);

    html.open(u"<tr>"_s);
    html.open(u"<td style=\"padding:30px;\">"_s);
    html.line(u"<div style=\"font-size:16px;line-height:1.65;color:#24312d;\">"_s + m.paragraphs +
              u"</div>"_s);
    // The borders stay separate because browsers do not round the corners of a table with
    // collapsed borders.
    html.open(_layout_table_tag(u"margin-top:28px;border-collapse:separate;border-spacing:0;"
                                u"border:1px solid #e7e0d6;border-radius:14px;overflow:hidden;"_s));
    fact_row(html, label_first, u"Name"_s, value_first, m.name);
    fact_row(html, label_plain, u"Gruppe"_s, value_plain, m.group);
    fact_row(html, label_plain, u"Geburtstag"_s, value_plain, m.birthday);
    // Two cases are kept apart: a member who does not want the age told gets no row at all, while
    // an age that is allowed but unknown shows as "Nicht hinterlegt".
    if (m.age_told)
        fact_row(html, label_shaded, u"Alter"_s, value_shaded,
                 m.age ? QString::number(*m.age) : u"Nicht hinterlegt"_s);
    html.close(u"</table>"_s);
    html.line(u"<div style=\"margin-top:28px;height:4px;width:84px;background:"_s + m.secondary +
              u";border-radius:999px;\"></div>"_s);
    html.close(u"</td>"_s);
    html.close(u"</tr>"_s);

    html.open(u"<tr>"_s);
    html.open(u"<td style=\"padding:18px 30px 24px 30px;background:#fbfaf7;color:#7b746c;"
              u"font-size:12px;line-height:1.5;border-top:1px solid #eee8de;\">"_s);
    html.line(u"Diese Nachricht wurde automatisch von Lindora erstellt."_s);
    html.close(u"</td>"_s);
    html.close(u"</tr>"_s);

    html.close(u"</table>"_s);
    html.close(u"</td>"_s);
    html.close(u"</tr>"_s);
    html.close(u"</table>"_s);
    html.close(u"</body>"_s);
    // The same escaped subject serves as the heading above and as the document title.
    return _html_document(m.subject, html.text());
}

namespace {

// The info mail's layout: the filled texts of m, and the facts of each birthday member. For a
// jubilee it names the occasion so, and leaves the birthday out.
QString notice_document(const FilledMail& m, const QList<FilledMail>& facts, bool jubilee = false) {
    // As in the reminder, only the styles for the first row leave out the upper border. This
    // layout has no age row, so age and age_told are not read here.
    const QString label_first = u"padding:14px 18px;background:#fbf7ef;color:#7a6250;"
                                u"font-size:13px;"_s;
    const QString value_first = u"padding:14px 18px;background:#fbf7ef;color:#1f2b27;"
                                u"font-size:14px;font-weight:800;"_s;
    const QString label_plain = u"padding:14px 18px;color:#7a6250;font-size:13px;"
                                u"border-top:1px solid #eadfcf;"_s;
    const QString value_plain = u"padding:14px 18px;color:#1f2b27;font-size:14px;"
                                u"font-weight:800;border-top:1px solid #eadfcf;"_s;

    HtmlLines html(1);
    html.open(u"<body style=\"margin:0;padding:0;background:"_s + m.background +
              u";font-family:Segoe UI,Arial,sans-serif;color:#26312d;\">"_s);
    // Again a full-width table for the page colour around a centred one, here at most 620 pixels
    // wide.
    html.open(_layout_table_tag(u"background:"_s + m.background + u";padding:30px 12px;"_s));
    html.open(u"<tr>"_s);
    html.open(u"<td align=\"center\">"_s);
    html.open(_layout_table_tag(u"max-width:620px;background:#fffdf8;border:1px solid #e4d8c8;"
                                u"border-radius:22px;overflow:hidden;"_s));

    html.open(u"<tr>"_s);
    html.open(u"<td style=\"background:"_s + m.primary + u";padding:28px 32px;color:"_s + m.header +
              u";text-align:center;\">"_s);
    html.line(u"<div style=\"font-size:12px;font-weight:800;letter-spacing:.08em;"
              u"text-transform:uppercase;color:"_s +
              m.header + u";opacity:.74;\">"_s +
              (jubilee ? u"Jubiläumsinfo"_s : u"Geburtstagsinfo"_s) + u"</div>"_s);
    html.line(u"<h1 style=\"margin:12px 0 0 0;font-size:28px;line-height:1.2;font-weight:800;"
              u"color:"_s +
              m.header + u";\">"_s + m.subject + u"</h1>"_s);
    html.close(u"</td>"_s);
    html.close(u"</tr>"_s);

    html.open(u"<tr>"_s);
    html.open(u"<td style=\"padding:30px 34px;\">"_s);
    html.line(u"<div style=\"font-size:16px;line-height:1.65;color:#26312d;\">"_s + m.paragraphs +
              u"</div>"_s);
    html.open(_layout_table_tag(u"margin-top:26px;border:1px solid #eadfcf;border-radius:16px;"
                                u"overflow:hidden;"_s));
    // The first row is found by comparing addresses, which works because the loop refers to the
    // list's own elements; a loop over copies would never match. An empty list skips the body, so
    // first() is not called on it.
    for (const FilledMail& fact : facts) {
        // The first member's rows as in the mail for one birthday; each further member
        // starts below a line, like the rows within.
        fact_row(html, &fact == &facts.first() ? label_first : label_plain,
                 jubilee ? u"Jubilar"_s : u"Geburtstagskind"_s,
                 &fact == &facts.first() ? value_first : value_plain, fact.name);
        // This row always has one above it, so it takes the style with the separating line, for
        // the first member too.
        fact_row(html, label_plain, u"Gruppe"_s, value_plain, fact.group);
        if (!jubilee)
            fact_row(html, label_plain, u"Geburtstag"_s, value_plain, fact.birthday);
    }
    html.close(u"</table>"_s);
    // The automatic side margins centre the bar, to go with the centred header of this layout.
    html.line(u"<div style=\"margin:26px auto 0 auto;height:4px;width:92px;background:"_s +
              m.secondary + u";border-radius:999px;\"></div>"_s);
    html.close(u"</td>"_s);
    html.close(u"</tr>"_s);

    html.open(u"<tr>"_s);
    html.open(u"<td style=\"padding:17px 30px 23px 30px;background:#fbf7ef;color:#8a7b6d;"
              u"text-align:center;font-size:12px;line-height:1.5;"
              u"border-top:1px solid #eadfcf;\">"_s);
    html.line(u"Diese Information wurde automatisch mit Lindora versendet."_s);
    html.close(u"</td>"_s);
    html.close(u"</tr>"_s);

    html.close(u"</table>"_s);
    html.close(u"</td>"_s);
    html.close(u"</tr>"_s);
    html.close(u"</table>"_s);
    html.close(u"</body>"_s);
    return _html_document(m.subject, html.text());
}

} // namespace

// A notice about a single birthday: the same filled record supplies both the texts and the one
// entry in the fact table.
QString _render_member_notice_html(const AppSettings& settings, const QString& subject_template,
                                   const QString& body_template, const Member& member,
                                   const QDate& check_date,
                                   const std::optional<QDate>& event_date) {
    const FilledMail m =
        fill_mail(settings, subject_template, body_template, member, check_date, event_date);
    return notice_document(m, {m});
}

// Works like the member notice, with the flag that changes the heading and the label and drops the
// birthday row.
QString _render_jubilee_notice_html(const AppSettings& settings, const QString& subject_template,
                                    const QString& body_template, const Member& member,
                                    const QDate& check_date,
                                    const std::optional<QDate>& event_date) {
    const FilledMail m =
        fill_mail(settings, subject_template, body_template, member, check_date, event_date);
    return notice_document(m, {m}, true);
}

// One info mail for several members with the same event date. The facts are filled per member,
// while subject and body are filled once for the whole list; the rows keep the order of members.
QString _render_member_notice_digest_html(const AppSettings& settings,
                                          const QString& subject_template,
                                          const QString& body_template,
                                          const QList<Member>& members, const QDate& event_date) {
    QList<FilledMail> facts;
    QList<Member> shown;
    // The two lists grow together: facts feeds the table, and shown feeds the list form of the
    // templates. The event date is also passed as the check date, as there is no separate one
    // here.
    for (const Member& member : members) {
        // Facts only: the texts below are the list form's.
        facts.append(fill_mail(settings, QString(), QString(), member, event_date, event_date));
        shown.append(_member_as_shown(member, mail_kind_text(MailKind::member_notice)));
    }
    // This copy is taken for its colours, which come from the settings and are therefore equal for
    // all members. With an empty list value(0) gives a default record, where first() would need an
    // element.
    FilledMail m = facts.value(0);
    // Replaces the texts in the copy only; the entries in facts stay as they are, and the layout
    // reads just their name, group and birthday.
    m.subject = html_escape(_render_digest_template(subject_template, shown, event_date));
    m.paragraphs = _paragraphs_to_html(_render_digest_template(body_template, shown, event_date));
    return notice_document(m, facts);
}

} // namespace lindora
