/*
 * Works out which mails are owed on a check date and to whom; it plans only and sends nothing.
 * _read_run_members loads the members with something due, guided by the event dates from
 * _wanted_event_dates, and adds the wider member list when info mails need recipients. The
 * planning functions turn one member into PlannedMail entries, a send type with an address, under
 * the settings and the member's own consents. _gather_digests needs the finished occasions,
 * because it moves info mails out of them into digests. No changing state is shared between calls.
 */
#include "lindora/service/planning.h"

#include "lindora/base/birthday.h"
#include "lindora/base/errors.h"
#include "lindora/db/members.h"
#include "lindora/model/mail_kind.h"

#include <QSet>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// _gather_digests and _read_run_members recognise planned mails by comparing send_type with these
// texts, so planning and comparing must both use the same constants.
const QString TYPE_DIRECT = mail_kind_text(MailKind::direct);
const QString TYPE_INTERNAL = mail_kind_text(MailKind::internal);
const QString TYPE_MEMBER_NOTICE = mail_kind_text(MailKind::member_notice);
const QString TYPE_INTERNAL_ADVANCE = mail_kind_text(MailKind::internal_advance);
const QString TYPE_JUBILEE_ADVANCE = mail_kind_text(MailKind::jubilee_advance);
const QString TYPE_ROUND_BIRTHDAY_ADVANCE = mail_kind_text(MailKind::round_birthday_advance);
const QString TYPE_JUBILEE_CARD = mail_kind_text(MailKind::jubilee_card);
const QString TYPE_JUBILEE_NOTICE = mail_kind_text(MailKind::jubilee_notice);

// Yields one entry per configured address, in the settings' order. Without addresses the result is
// empty, so _jubilee_occasions checks for recipients first and adds no occasion with an empty
// plan.
QList<PlannedMail> to_internal(const AppSettings& settings, const QString& send_type) {
    QList<PlannedMail> planned;
    for (const QString& address : settings.internal_recipients)
        planned.append({send_type, address});
    return planned;
}

// The member's round birthday that falls days after check_date.
std::optional<QDate> round_birthday_ahead(const JubileeSettings& jubilee, const Member& member,
                                          const QDate& check_date) {
    const int days = jubilee.round_birthday_notice_days;
    // A member who keeps their age to themselves is not named for it.
    if (days <= 0 || !member.birthday_year || !member.share_age)
        return std::nullopt;
    // The birthday may lie beyond New Year: with 7 days' notice, a check on 28 December 2024
    // matches 4 January 2025, which only the second year finds.
    for (const int year : {check_date.year(), check_date.year() + 1}) {
        QDate birthday;
        try {
            birthday = scheduled_birthday_date(member.birthday_day, member.birthday_month, year);
        } catch (const ValueError&) {
            return std::nullopt;
        }
        // Roundness is judged for the year of the birthday, not of the check date; the two differ
        // when the notice crosses New Year.
        if (birthday.addDays(-days) == check_date &&
            round_birthday_in_year(member.birthday_year, year, jubilee.round_birthdays))
            return birthday;
    }
    return std::nullopt;
}

} // namespace

// Plans the mails for a member's birthday in a fixed order: reminders, card, info mails. The mail
// mode governs the first two; info mails depend only on _announced_to_others and the recipients
// found.
QList<PlannedMail> _planned_recipients(const AppSettings& settings, const Member& member,
                                       const QList<Member>& members) {
    QList<PlannedMail> planned;
    if (mail_mode_sends_internal(settings.mail_mode)) {
        for (const QString& address : settings.internal_recipients)
            planned.append({TYPE_INTERNAL, address});
    }
    if (mail_mode_sends_cards(settings.mail_mode) && member.send_card)
        planned.append({TYPE_DIRECT, member.email});
    if (_announced_to_others(settings, member)) {
        for (const QString& address : _other_member_recipients(settings, member, members))
            planned.append({TYPE_MEMBER_NOTICE, address});
    }
    return planned;
}

// Looks at the settings alone. Whether a given member's birthday is really that far ahead is
// answered by _advance_event_date, which tests the same two conditions.
QList<PlannedMail> _planned_advance_recipients(const AppSettings& settings) {
    QList<PlannedMail> planned;
    if (settings.advance_notice_days <= 0 || !mail_mode_sends_internal(settings.mail_mode))
        return planned;
    for (const QString& address : settings.internal_recipients)
        planned.append({TYPE_INTERNAL_ADVANCE, address});
    return planned;
}

// Like _planned_recipients, but without reminders and without asking the mail mode. The member's
// send_card and the consent to be announced still apply.
QList<PlannedMail> _planned_direct_card_recipients(const AppSettings& settings,
                                                   const Member& member,
                                                   const QList<Member>& members) {
    QList<PlannedMail> planned;
    if (member.send_card)
        planned.append({TYPE_DIRECT, member.email});
    if (_announced_to_others(settings, member)) {
        for (const QString& address : _other_member_recipients(settings, member, members))
            planned.append({TYPE_MEMBER_NOTICE, address});
    }
    return planned;
}

// Both sides must agree: the setting switches info mails on at all, and the member must share the
// birthday.
bool _announced_to_others(const AppSettings& settings, const Member& member) {
    return settings.notify_other_members && member.share_birthday;
}

// Addresses of the members to be told about this one, trimmed, in the order of the list and
// without repeats. Any scope other than "same_group" means all members.
QStringList _other_member_recipients(const AppSettings& settings, const Member& member,
                                     const QList<Member>& members) {
    const QString own_address = member.email.trimmed().toCaseFolded();
    const QString own_group = member.group_name.trimmed().toLower();
    const bool same_group = settings.member_notice_scope == u"same_group"_s;
    // Without this exit a member with no group would match all others whose group is blank too.
    if (same_group && own_group.isEmpty())
        return {};

    QStringList recipients;
    QSet<QString> taken;
    for (const Member& other : members) {
        // A member without an id cannot be recognised here; the comparison with own_address below
        // still keeps the mail from going to them.
        if (member.id && other.id == member.id)
            continue;
        if (same_group && other.group_name.trimmed().toLower() != own_group)
            continue;
        const QString address = other.email.trimmed();
        if (address.isEmpty())
            continue;
        const QString folded = address.toCaseFolded();
        // Folded forms are only compared, while the list keeps the spelling as stored. Members
        // sharing one mailbox get a single mail, and whoever shares the member's own mailbox gets
        // none.
        if (folded == own_address || taken.contains(folded))
            continue;
        taken.insert(folded);
        recipients.append(address);
    }
    return recipients;
}

// Event dates whose birthdays matter to a run. With 7 days' notice and 2 catch-up days, 10 May
// gives 10, 17, 8 and 9 May; direct cards look at 10 May only.
QList<QDate> _wanted_event_dates(const AppSettings& settings, const QDate& check_date,
                                 bool direct_cards) {
    QList<QDate> dates{check_date};
    if (direct_cards)
        return dates;
    // The conditions of _advance_event_date: a reminder falls due for the birthday this
    // many days ahead.
    if (settings.advance_notice_days > 0 && mail_mode_sends_internal(settings.mail_mode) &&
        !settings.internal_recipients.isEmpty())
        dates.append(check_date.addDays(settings.advance_notice_days));
    // The belated birthdays of the days before.
    dates.append(_catch_up_dates(settings, check_date));
    return dates;
}

std::optional<QDate> _advance_event_date(const AppSettings& settings, const Member& member,
                                         const QDate& check_date) {
    const int days = settings.advance_notice_days;
    if (days <= 0 || !mail_mode_sends_internal(settings.mail_mode) ||
        settings.internal_recipients.isEmpty())
        return std::nullopt;
    // Two years are tried because the notice can cross New Year, as in round_birthday_ahead.
    for (const int year : {check_date.year(), check_date.year() + 1}) {
        QDate birthday;
        try {
            birthday = scheduled_birthday_date(member.birthday_day, member.birthday_month, year);
        } catch (const ValueError&) {
            // A stored record without a real calendar day has no reminder; it must not keep
            // every other member's mails from going out.
            return std::nullopt;
        }
        if (birthday.addDays(-days) == check_date)
            return birthday;
    }
    return std::nullopt;
}

// Oldest day first: 3 catch-up days before 10 May give 7, 8 and 9 May. Zero or a negative setting
// gives an empty list.
QList<QDate> _catch_up_dates(const AppSettings& settings, const QDate& check_date) {
    QList<QDate> days;
    for (int back = settings.catch_up_days; back >= 1; --back)
        days.append(check_date.addDays(-back));
    return days;
}

// Merges info mails that would reach one recipient about several birthdays of one day, and removes
// the merged ones from the occasions passed in. If A and B share a birthday and D is told of both,
// D gets a digest of two; A hears only of B, and B only of A, so those two mails stay single.
QList<Digest> _gather_digests(QList<Occasion>& occasions) {
    // Recipients by their address without regard to case, in the order first planned.
    QHash<QString, qsizetype> index;
    QList<Digest> gathered;
    for (const Occasion& occasion : std::as_const(occasions)) {
        // Belated birthdays keep their own info mails: a digest is about one day.
        if (occasion.belated)
            continue;
        for (const PlannedMail& plan : occasion.planned) {
            if (plan.send_type != TYPE_MEMBER_NOTICE || plan.recipient.isEmpty())
                continue;
            // The date is part of the key, so birthdays on different days are not merged for the
            // same recipient.
            const QString key =
                plan.recipient.toCaseFolded() + u'|' + occasion.event_date.toString(Qt::ISODate);
            auto found = index.constFind(key);
            if (found == index.cend()) {
                // The index stores a position, not a pointer, because appending to gathered may
                // move its elements.
                found = index.insert(key, gathered.size());
                gathered.append({plan.recipient, {}, occasion.event_date});
            }
            gathered[*found].members.append(occasion.member);
        }
    }
    QList<Digest> digests;
    QSet<QString> taken;
    for (const Digest& digest : std::as_const(gathered)) {
        // A group of one stays an ordinary info mail; its key is not put into taken, so the
        // removal below leaves it planned.
        if (digest.members.size() < 2)
            continue;
        digests.append(digest);
        taken.insert(digest.recipient.toCaseFolded() + u'|' +
                     digest.event_date.toString(Qt::ISODate));
    }
    if (digests.isEmpty())
        return digests;
    for (Occasion& occasion : occasions) {
        // Belated occasions were not gathered, so removing their mails here would lose them
        // without a digest to replace them.
        if (occasion.belated)
            continue;
        const QString day = occasion.event_date.toString(Qt::ISODate);
        // Must use the same key as the gathering above; otherwise a recipient would get the digest
        // and the single mails as well.
        occasion.planned.removeIf([&](const PlannedMail& plan) {
            return plan.send_type == TYPE_MEMBER_NOTICE &&
                   taken.contains(plan.recipient.toCaseFolded() + u'|' + day);
        });
    }
    return digests;
}

// Collects a member's jubilee and round-birthday mails for the check date, each occasion with the
// day it is about. Reminders need the mail mode and internal recipients; the jubilee card and
// notice go by their own settings and the member's consents.
QList<JubileeOccasion> _jubilee_occasions(const AppSettings& settings, const Member& member,
                                          const QList<Member>& members, const QDate& check_date) {
    QList<JubileeOccasion> occasions;
    if (!member.active)
        return occasions;
    const JubileeSettings& jubilee = settings.jubilee;
    const bool reminders =
        mail_mode_sends_internal(settings.mail_mode) && !settings.internal_recipients.isEmpty();
    if (member.member_since) {
        const MemberSince& since = *member.member_since;
        if (since.has_date()) {
            const int days = jubilee.jubilee_notice_days;
            for (const int year : {check_date.year(), check_date.year() + 1}) {
                const QDate day = anniversary_in(since, year);
                if (reminders && days > 0 && day.addDays(-days) == check_date &&
                    jubilee_on(since, day, jubilee.jubilee_years))
                    occasions.append({to_internal(settings, TYPE_JUBILEE_ADVANCE), day});
            }
            // On the day itself the card and the info mails form one occasion, added only if at
            // least one mail was planned.
            if (jubilee_on(since, check_date, jubilee.jubilee_years)) {
                QList<PlannedMail> planned;
                if (jubilee.card && member.send_card)
                    planned.append({TYPE_JUBILEE_CARD, member.email});
                if (jubilee.member_notice && member.share_birthday) {
                    for (const QString& address :
                         _other_member_recipients(settings, member, members))
                        planned.append({TYPE_JUBILEE_NOTICE, address});
                }
                if (!planned.isEmpty())
                    occasions.append({std::move(planned), check_date});
            }
        } else if (reminders &&
                   check_date ==
                       QDate(check_date.year(), jubilee.year_only_month, jubilee.year_only_day) &&
                   jubilee_in_year(since, check_date.year(), jubilee.jubilee_years)) {
            occasions.append({to_internal(settings, TYPE_JUBILEE_ADVANCE), check_date});
        }
    }
    if (reminders) {
        if (const auto birthday = round_birthday_ahead(jubilee, member, check_date))
            occasions.append({to_internal(settings, TYPE_ROUND_BIRTHDAY_ADVANCE), *birthday});
    }
    return occasions;
}

// Gathers the members a run has to look at in read.due, and in read.all the possible recipients of
// info mails. read.all stays empty when no such mail is expected.
RunMembers _read_run_members(const AppSettings& settings, const MemberRepository& store,
                             const QDate& check_date, bool direct_cards) {
    // Only the members with an occasion on one of the event dates, in birthday order: the
    // same members in the same order as a walk through all of them would find.
    RunMembers read;
    read.due = store.list_due_on(_wanted_event_dates(settings, check_date, direct_cards));
    // The info mails go to every active member, so the whole list is read only when a
    // birthday (on the check date, or a belated one) needs it.
    QList<QDate> birthday_days{check_date};
    if (!direct_cards)
        birthday_days.append(_catch_up_dates(settings, check_date));
    // A member due only for the advance reminder does not trigger this read, since that mail goes
    // to internal recipients.
    if (settings.notify_other_members &&
        std::any_of(read.due.cbegin(), read.due.cend(), [&](const Member& member) {
            return std::any_of(birthday_days.cbegin(), birthday_days.cend(), [&](const QDate& day) {
                return is_due_on(member.birthday_day, member.birthday_month, day);
            });
        })) {
        read.all = store.list_active_valid();
    }
    if (direct_cards)
        return read;
    // Jubilees and round birthdays fall on other days than the birthdays read above.
    QSet<qint64> taken;
    // Ids already in read.due are remembered, so a member with both a birthday and a jubilee is
    // listed once. Members found only below are appended after the birthday ones.
    for (const Member& member : std::as_const(read.due))
        taken.insert(member.id.value_or(0));
    bool notice = false;
    const QList<Member> active = store.list_active_valid();
    for (const Member& member : active) {
        const QList<JubileeOccasion> occasions =
            _jubilee_occasions(settings, member, active, check_date);
        if (occasions.isEmpty())
            continue;
        if (!taken.contains(member.id.value_or(0)))
            read.due.append(member);
        for (const JubileeOccasion& occasion : occasions)
            for (const PlannedMail& plan : occasion.planned)
                notice = notice || plan.send_type == TYPE_JUBILEE_NOTICE;
    }
    // Jubilee notices need recipients even when birthday info mails are switched off; the list
    // just read is reused.
    if (notice && read.all.isEmpty())
        read.all = active;
    return read;
}

} // namespace lindora
