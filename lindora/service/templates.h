#pragma once

#include "lindora/model/member.h"

#include <QDate>
#include <QString>
#include <optional>
#include <utility>

namespace lindora {

// The placeholders a template may use; anything else between braces is a fault.
inline const QStringList TEMPLATE_PLACEHOLDERS = {
    QStringLiteral("name"),          QStringLiteral("vorname"),     QStringLiteral("nachname"),
    QStringLiteral("email"),         QStringLiteral("gruppe"),      QStringLiteral("datum"),
    QStringLiteral("alter"),         QStringLiteral("tage_vorher"), QStringLiteral("jahre"),
    QStringLiteral("mitglied_seit"), QStringLiteral("wann"),
};

// Fills a template for one birthday member in a single left-to-right pass. Without an event
// date the event is the member's birthday in the year of the check date. When the age cannot
// be told (no birth year), every line holding {alter} is left out, so that no "Alter:"
// stands empty; only when that would leave nothing at all (a subject of one line) does the
// line stay, with {alter} empty. Throws TemplateError (German message naming the fault) for a
// template that cannot be filled; never returns partial text.
QString _render_template(const QString& template_text, const Member& member,
                         const QDate& check_date,
                         const std::optional<QDate>& event_date = std::nullopt);

// The placeholders of the info mail's list form (a day of several birthdays).
inline const QStringList DIGEST_PLACEHOLDERS = {QStringLiteral("namen"), QStringLiteral("liste")};

// Names joined as a sentence says them: "Anna Berger und Max Weiß", "Anna Berger, Max Weiß
// und Eva Roth".
QString _join_names(const QStringList& names);

// Fills the info mail's list form for the day's birthday members, each as an info mail may
// show them (_member_as_shown): {namen} gives their names joined, {liste} one line per
// member with the birthday and, where it may be told, the age on the event date
// ("Anna Berger – 05.03.1985, 40 Jahre"). Throws TemplateError for any other placeholder and
// for braces that are not doubled.
QString _render_digest_template(const QString& template_text, const QList<Member>& members,
                                const QDate& event_date);

// The member as a mail of this send type may show them. A member who does not want their
// age told comes without the birth year in reminders and info mails (so neither the age nor
// a year in the date gives it away); the greeting card goes to the member and shows it.
Member _member_as_shown(const Member& member, const QString& send_type);

// First word and the remaining words (joined by single blanks), split on Unicode white space.
std::pair<QString, QString> _split_name(const QString& name);

// Paragraph HTML of a filled body: one <p> per block separated by a blank line, lines joined
// with <br>, every line escaped. Empty text when the body has no content.
QString _paragraphs_to_html(const QString& text);

// The one escaping rule for every text placed into an HTML body or attribute:
// & < > " ' become &amp; &lt; &gt; &quot; &#x27;; nothing else changes.
QString html_escape(const QString& text);

} // namespace lindora
