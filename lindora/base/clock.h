#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

namespace lindora {

// The one seam for "now": production reads the local clock, tests may pin it.
QDateTime current_local_time();
QDate current_date();

// Local wall-clock time as stored in the database: YYYY-MM-DDTHH:MM:SS, no fraction, no zone.
QString timestamp_now();

// Waits until the clock reaches `when`, asking `stop` (when given) a few times a second;
// false when it asked to end the wait. On a pinned clock the wait takes no time: the pinned
// time moves on to `when`.
bool wait_until(const QDateTime& when, const std::function<bool()>& stop = {});

// For a run that ends within minutes: the system's time zone is read once and kept for the
// rest of the process, instead of the C library looking at the zone file again at every
// conversion to local time. Without effect where a zone is set already (TZ) and on Windows.
void keep_time_zone_for_run();

// Tests only: pin the clock to a fixed local time, or release it with std::nullopt.
void set_clock_for_testing(std::optional<QDateTime> fixed);

} // namespace lindora
