#pragma once

#include "lindora/base/jubilee.h"

#include <QString>
#include <QtGlobal>
#include <optional>

namespace lindora {

struct Member {
    std::optional<qint64> id;
    QString name;
    QString email;
    int birthday_day = 0;
    int birthday_month = 0;
    std::optional<int> birthday_year;
    bool active = true;
    QString note;
    QString group_name;
    // The member's say about their data (as stored; 1 for members of earlier releases):
    // a greeting card to them, their birthday in the other members' info mails, their age
    // in reminders and info mails.
    bool send_card = true;
    bool share_birthday = true;
    bool share_age = true;
    // "Mitglied seit": a full date, the year alone, or none.
    std::optional<MemberSince> member_since;

    QString birthday_text() const;
    QString member_since_text() const;
    bool operator==(const Member&) const = default;
};

// What a new member says about their data until the club has asked them
// (default_send_card, default_share_birthday, default_share_age).
struct MemberDefaults {
    bool send_card = true;
    bool share_birthday = false;
    bool share_age = false;
    bool operator==(const MemberDefaults&) const = default;
};

// A member not yet stored, with the club's defaults for the three flags and otherwise the
// record's defaults: what the member dialog starts from when adding.
Member new_member(const MemberDefaults& defaults);

} // namespace lindora
