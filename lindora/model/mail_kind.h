#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace lindora {

// The kinds of mail a run sends. The stored text keys the send log's rows and the templates;
// it never changes once released.
enum class MailKind {
    direct,           // greeting card to the member
    internal,         // reminder to the internal recipients on the day
    member_notice,    // info mail to the other members
    internal_advance, // reminder ahead of the day
    jubilee_advance,  // reminder ahead of a membership jubilee (or in its year, entry year alone)
    round_birthday_advance, // reminder ahead of a round birthday
    jubilee_card,           // card to the member on the day of their jubilee
    jubilee_notice,         // info mail to the other members about a jubilee
};

// The shares of the day's sending limit, in the order they are served.
enum class LimitRank { card = 0, reminder = 1, notice = 2 };
inline constexpr int LIMIT_RANK_COUNT = 3;

struct MailKindInfo {
    MailKind kind;
    QString text;         // as stored in the send log
    QString label;        // German, for the log page and exports
    QString template_key; // the row of the templates table with its subject and body
    LimitRank rank;
    // The member's age may appear although they did not agree to share it: the greeting card
    // goes to them alone.
    bool age_always_named;
};

// One row per kind, in the order the editor and the log's filters list them. A new kind is
// one row here, one value above and its default template.
const QList<MailKindInfo>& mail_kinds();
const MailKindInfo& mail_kind_info(MailKind kind);
QString mail_kind_text(MailKind kind);
// No value for a text that names no kind (a row of a later release, say).
std::optional<MailKind> mail_kind_from_text(const QString& text);
// The German label of a stored kind text; an unknown text is shown as it is.
QString mail_kind_label(const QString& text);
// Whether a stored kind text is this kind.
bool is_kind(const QString& text, MailKind kind);
// The sending limit's share of a stored kind text; an unknown kind counts as a reminder.
LimitRank limit_rank(const QString& text);
// Whether the member's age may be named in a mail of this stored kind without their consent.
bool age_always_named(const QString& text);

// The values of the setting mail_mode: which of the day's own mails go out.
inline constexpr const char16_t* MAIL_MODE_BOTH = u"both";
QString mail_mode_of(bool cards, bool internal);
bool mail_mode_sends_cards(const QString& mode);
bool mail_mode_sends_internal(const QString& mode);

} // namespace lindora
