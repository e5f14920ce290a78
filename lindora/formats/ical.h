#pragma once

#include "lindora/db/members.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace lindora {

// An iCalendar file (RFC 5545) with one all-day event per member, repeated every year on the
// birthday; a 29 February birthday on the last day of February, so on 28 February in common
// years. uids: one stable identifier per member, in the order of members; stamp: DTSTAMP.
QString format_birthday_calendar(const QList<Member>& members, const QStringList& uids,
                                 const QDateTime& stamp);

} // namespace lindora
