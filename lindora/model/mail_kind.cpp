/*
 * Looks up the kinds of mail in one fixed table and answers questions about them, from the
 * enumeration value or from the stored text. The functions that take a text search the table for
 * its row, and each has its own answer when there is none: no value, the text itself, the reminder
 * rank or false. The mail mode functions borrow the texts of the direct and internal kinds, so a
 * change to those texts would change the stored setting too.
 */
#include "lindora/model/mail_kind.h"

using namespace Qt::StringLiterals;

namespace lindora {

const QList<MailKindInfo>& mail_kinds() {
    // Built once, at the first call, and never changed, so the references that mail_kind_info
    // hands out stay valid while the program runs.
    static const QList<MailKindInfo> kinds = {
        {MailKind::direct, u"direct"_s, u"Grußkarte"_s, u"direct"_s, LimitRank::card, true},
        {MailKind::internal, u"internal"_s, u"Interne Erinnerung"_s, u"internal"_s,
         LimitRank::reminder, false},
        {MailKind::internal_advance, u"internal_advance"_s, u"Vorab-Erinnerung"_s,
         u"internal_advance"_s, LimitRank::reminder, false},
        {MailKind::member_notice, u"member_notice"_s, u"Geburtstagsinfo"_s, u"member_notice"_s,
         LimitRank::notice, false},
        {MailKind::jubilee_advance, u"jubilee_advance"_s, u"Jubiläums-Erinnerung"_s,
         u"jubilee_advance"_s, LimitRank::reminder, false},
        {MailKind::round_birthday_advance, u"round_birthday_advance"_s,
         u"Erinnerung runder Geburtstag"_s, u"round_birthday_advance"_s, LimitRank::reminder,
         false},
        {MailKind::jubilee_card, u"jubilee_card"_s, u"Jubiläumskarte"_s, u"jubilee_card"_s,
         LimitRank::card, true},
        {MailKind::jubilee_notice, u"jubilee_notice"_s, u"Jubiläums-Info"_s, u"jubilee_notice"_s,
         LimitRank::notice, false},
    };
    return kinds;
}

const MailKindInfo& mail_kind_info(MailKind kind) {
    for (const MailKindInfo& info : mail_kinds())
        if (info.kind == kind)
            return info;
    // Every value of the enumeration has its row; this is not reached.
    return mail_kinds().front();
}

QString mail_kind_text(MailKind kind) {
    return mail_kind_info(kind).text;
}

std::optional<MailKind> mail_kind_from_text(const QString& text) {
    for (const MailKindInfo& info : mail_kinds())
        if (info.text == text)
            return info.kind;
    return std::nullopt;
}

QString mail_kind_label(const QString& text) {
    for (const MailKindInfo& info : mail_kinds())
        if (info.text == text)
            return info.label;
    return text;
}

bool is_kind(const QString& text, MailKind kind) {
    // Compares exactly: other capitals or a stray space make it a different text, and an unknown
    // text is no kind at all.
    return text == mail_kind_info(kind).text;
}

LimitRank limit_rank(const QString& text) {
    const std::optional<MailKind> kind = mail_kind_from_text(text);
    return kind ? mail_kind_info(*kind).rank : LimitRank::reminder;
}

bool age_always_named(const QString& text) {
    const std::optional<MailKind> kind = mail_kind_from_text(text);
    return kind && mail_kind_info(*kind).age_always_named;
}

// The modes "direct" and "internal" share the texts of the kinds they send.
QString mail_mode_of(bool cards, bool internal) {
    // With both flags off the result is "direct", the same as for cards alone.
    if (cards && internal)
        return QString::fromUtf16(MAIL_MODE_BOTH);
    return mail_kind_text(internal ? MailKind::internal : MailKind::direct);
}

bool mail_mode_sends_cards(const QString& mode) {
    // A mode that is neither "direct" nor "both", an unknown one included, sends no cards.
    return mode == mail_kind_text(MailKind::direct) || mode == QStringView(MAIL_MODE_BOTH);
}

bool mail_mode_sends_internal(const QString& mode) {
    return mode == mail_kind_text(MailKind::internal) || mode == QStringView(MAIL_MODE_BOTH);
}

} // namespace lindora
