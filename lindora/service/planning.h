#pragma once

#include "lindora/model/member.h"
#include "lindora/model/settings.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace lindora {

class MemberRepository;

// Planning, the first part of a run: which occasions a day has and which mails each of them
// plans, from the settings and the members alone. Nothing here reads the send log or sends.

// One planned mail: which kind of mail goes to which address.
struct PlannedMail {
    QString send_type;
    QString recipient;
    bool operator==(const PlannedMail&) const = default;
};

// One birthday or reminder of a run with its mails, in the order the run sends them.
struct Occasion {
    const Member* member = nullptr;
    QList<PlannedMail> planned;
    QDate event_date;
    // A birthday of an earlier day that no run handled.
    bool belated = false;
};

// One info mail to one recipient naming several of the day's birthday members; the send
// log keeps one row per member and recipient, as for single info mails.
struct Digest {
    QString recipient;
    QList<const Member*> members;
    QDate event_date;
};

// The members a run on a check date works with: those with an occasion, and the info
// mails' recipients (read only when a birthday needs them).
struct RunMembers {
    QList<Member> due;
    QList<Member> all;
};

QList<PlannedMail> _planned_recipients(const AppSettings& settings, const Member& member,
                                       const QList<Member>& members);
QList<PlannedMail> _planned_advance_recipients(const AppSettings& settings);
QList<PlannedMail> _planned_direct_card_recipients(const AppSettings& settings,
                                                   const Member& member,
                                                   const QList<Member>& members);
QStringList _other_member_recipients(const AppSettings& settings, const Member& member,
                                     const QList<Member>& members);
// Whether the other members hear of this member's birthday: info mails are on and the
// member agreed. Greeting cards follow the member's send_card alone.
bool _announced_to_others(const AppSettings& settings, const Member& member);
std::optional<QDate> _advance_event_date(const AppSettings& settings, const Member& member,
                                         const QDate& check_date);
// The event dates for which a run needs members: the check date, the date of an advance
// reminder when those are planned, and the days whose belated birthdays it handles.
QList<QDate> _wanted_event_dates(const AppSettings& settings, const QDate& check_date,
                                 bool direct_cards);
// The earlier days whose birthdays a run on check_date still handles when none of their
// mails went out, oldest first; empty when catching up is off.
QList<QDate> _catch_up_dates(const AppSettings& settings, const QDate& check_date);
// With member_notice_digest: takes the day's info mails out of the planned occasions where
// one recipient would get them for several members, as digests.
QList<Digest> _gather_digests(QList<Occasion>& occasions);
// The jubilee and round-birthday mails of one member on check_date, each with the day it is
// about (the key of its send-log rows): reminders ahead to the internal recipients, a member
// known by the entry year alone on the day of the year set for it, and on the day of the
// jubilee the card and the info mail where they are switched on. Inactive members get none.
struct JubileeOccasion {
    QList<PlannedMail> planned;
    QDate event_date;
};
QList<JubileeOccasion> _jubilee_occasions(const AppSettings& settings, const Member& member,
                                          const QList<Member>& members, const QDate& check_date);
RunMembers _read_run_members(const AppSettings& settings, const MemberRepository& store,
                             const QDate& check_date, bool direct_cards);

} // namespace lindora
