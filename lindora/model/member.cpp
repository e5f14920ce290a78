/*
 * Gives a member's dates as display text through the shared formatters, and builds a fresh record
 * whose three consent flags come from the club's defaults.
 */
#include "lindora/model/member.h"

#include "lindora/base/birthday.h"

namespace lindora {

QString Member::birthday_text() const {
    return format_birthday(birthday_day, birthday_month, birthday_year);
}

QString Member::member_since_text() const {
    return format_member_since(member_since);
}

Member new_member(const MemberDefaults& defaults) {
    Member member;
    member.send_card = defaults.send_card;
    member.share_birthday = defaults.share_birthday;
    member.share_age = defaults.share_age;
    return member;
}

} // namespace lindora
