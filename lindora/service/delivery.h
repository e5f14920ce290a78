#pragma once

#include "lindora/db/stores.h"
#include "lindora/errors.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

namespace lindora {

// Failure kinds as the send log stores them.
inline constexpr const char16_t* FAILURE_TEMPORARY = u"temporary";
inline constexpr const char16_t* FAILURE_PERMANENT = u"permanent";

// The waits of the automatic repetitions after the first, second and third failed attempt
// of a day; after the fourth the day's automatic runs leave the mail alone.
inline constexpr int RETRY_DELAYS_MINUTES[] = {15, 60, 180};

// What a failed send says about trying again; anything but the mail layer's own verdict
// (a missing host, an address that cannot be sent) is permanent.
SendFailure failure_of(const std::exception& error);
QString failure_kind_text(SendFailure failure);

// When the day's automatic runs may try a mail again after these failed attempts: now or
// earlier when it is due, no value when they leave it alone today. Attempts recorded
// without a kind (earlier releases, an attempt cut short) are due at once, as always.
std::optional<QDateTime> next_automatic_attempt(const FailedAttempts& attempts);

// Whether the attempt just recorded is the last one that the day's automatic runs make.
bool last_automatic_attempt(const FailedAttempts& before, SendFailure failure);

// Stored timestamps (YYYY-MM-DDTHH:MM:SS, local time) and back.
QString stored_time(const QDateTime& time);
QDateTime from_stored_time(const QString& text);

// Keeps the mails handed to the server within a number per minute, over all runs: it
// starts from the send log's record of the last minute and waits, on the clock seam,
// before a mail that would go over.
class MinutePacer {
public:
    // limit 0: no limit.
    MinutePacer(int limit, const QStringList& recent_sent);
    // Waits until one more mail is within the limit; calls on_wait once before a wait.
    // False when stop() asked to end the wait.
    bool wait_for_turn(const std::function<void()>& on_wait, const std::function<bool()>& stop);
    // A mail went to the server now.
    void record();

private:
    int limit_;
    QList<QDateTime> times_;
};

} // namespace lindora
