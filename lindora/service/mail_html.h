#pragma once

#include "lindora/model/member.h"
#include "lindora/model/settings.h"

#include <QDate>
#include <QList>
#include <QString>
#include <optional>

namespace lindora {

// The complete HTML document of a mail, chosen by send type: MailKind::direct is the greeting
// card (mail form), MailKind::member_notice the info mail, every other kind the reminder.
// Templates are passed unfilled; throws TemplateError when one cannot be filled.
QString _render_html(const AppSettings& settings, const QString& subject_template,
                     const QString& body_template, const QString& send_type, const Member& member,
                     const QDate& check_date,
                     const std::optional<QDate>& event_date = std::nullopt);

// Reminder layout (MailKind::internal, MailKind::internal_advance).
QString _render_internal_html(const AppSettings& settings, const QString& subject_template,
                              const QString& body_template, const Member& member,
                              const QDate& check_date,
                              const std::optional<QDate>& event_date = std::nullopt);

// Info mail to the other members (MailKind::member_notice).
QString _render_member_notice_html(const AppSettings& settings, const QString& subject_template,
                                   const QString& body_template, const Member& member,
                                   const QDate& check_date,
                                   const std::optional<QDate>& event_date = std::nullopt);
// The info mail about a member's jubilee: the info mail's layout, naming the occasion.
QString _render_jubilee_notice_html(const AppSettings& settings, const QString& subject_template,
                                    const QString& body_template, const Member& member,
                                    const QDate& check_date,
                                    const std::optional<QDate>& event_date = std::nullopt);

// Readable text colour on the given background colour: "#111111" or "#ffffff".
// The info mail for a day of several birthdays: the list form's texts (_render_digest_template)
// and the facts of each member, in the info mail's layout.
QString _render_member_notice_digest_html(const AppSettings& settings,
                                          const QString& subject_template,
                                          const QString& body_template,
                                          const QList<Member>& members, const QDate& event_date);

QString _contrast_text(const QString& colour);

// Writes HTML one element per line, indented by two blanks per level.
class HtmlLines {
public:
    explicit HtmlLines(int depth = 0) : depth_(depth) {}
    // A start tag on its own line; what follows is one level deeper.
    void open(const QString& start_tag);
    // One level up, then the end tag on its own line.
    void close(const QString& end_tag);
    // A complete element, or a text, on its own line.
    void line(const QString& content);
    const QString& text() const { return text_; }

private:
    QString text_;
    int depth_;
};

// Start tag of a layout table: role, width, cellspacing and cellpadding, then the style.
QString _layout_table_tag(const QString& style, const QString& width = QStringLiteral("100%"));

// Document frame shared by all mail layouts: doctype, <html lang="de">, head with charset,
// viewport and the title (already escaped), then the given <body> lines (already indented
// by one level).
QString _html_document(const QString& escaped_title, const QString& body_lines);

} // namespace lindora
