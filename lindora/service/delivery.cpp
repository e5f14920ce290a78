/*
 * Decides when a failed mail may be tried again by the automatic runs, and holds sending to a
 * number of mails per minute. Failures become a stored kind, and the recorded attempts give the
 * next due time. For pacing, call wait_for_turn before a mail and record after it.
 */
#include "lindora/service/delivery.h"

#include "lindora/clock.h"

using namespace Qt::StringLiterals;

namespace lindora {

SendFailure failure_of(const std::exception& error) {
    if (const auto* smtp = dynamic_cast<const SmtpError*>(&error))
        return smtp->failure();
    return SendFailure::Permanent;
}

QString failure_kind_text(SendFailure failure) {
    return failure == SendFailure::Permanent ? QString::fromUtf16(FAILURE_PERMANENT)
                                             : QString::fromUtf16(FAILURE_TEMPORARY);
}

QString stored_time(const QDateTime& time) {
    return time.toString(u"yyyy-MM-ddTHH:mm:ss"_s);
}

QDateTime from_stored_time(const QString& text) {
    return QDateTime::fromString(text, u"yyyy-MM-ddTHH:mm:ss"_s);
}

std::optional<QDateTime> next_automatic_attempt(const FailedAttempts& attempts) {
    const QDateTime last = from_stored_time(attempts.last_at);
    // The epoch lies in the past and so means due at once; no value means no further automatic
    // attempt.
    if (attempts.count == 0 || !last.isValid())
        return QDateTime::fromMSecsSinceEpoch(0);
    if (attempts.last_kind == QString::fromUtf16(FAILURE_PERMANENT)) {
        // A refusal for good is tried once more, then left to a run started by hand.
        if (attempts.permanent_in_a_row >= 2)
            return std::nullopt;
        return last.addSecs(RETRY_DELAYS_MINUTES[0] * 60);
    }
    if (attempts.last_kind != QString::fromUtf16(FAILURE_TEMPORARY))
        return QDateTime::fromMSecsSinceEpoch(0);
    constexpr int retries = int(std::size(RETRY_DELAYS_MINUTES));
    // Counts 1, 2 and 3 wait 15, 60 and 180 minutes; 4 ends the series. The check also keeps the
    // index below within the array.
    if (attempts.count > retries)
        return std::nullopt;
    return last.addSecs(RETRY_DELAYS_MINUTES[attempts.count - 1] * 60);
}

bool last_automatic_attempt(const FailedAttempts& before, SendFailure failure) {
    // Builds the state as it will be after this failure and asks the same rule, so the two answers
    // cannot differ.
    FailedAttempts after = before;
    ++after.count;
    after.last_at = stored_time(current_local_time());
    after.last_kind = failure_kind_text(failure);
    after.permanent_in_a_row =
        failure == SendFailure::Permanent ? before.permanent_in_a_row + 1 : 0;
    return !next_automatic_attempt(after);
}

// Expects the times oldest first, because wait_for_turn drops and waits on the first entry.
MinutePacer::MinutePacer(int limit, const QStringList& recent_sent) : limit_(limit) {
    for (const QString& text : recent_sent) {
        const QDateTime time = from_stored_time(text);
        if (time.isValid())
            times_.append(time);
    }
}

bool MinutePacer::wait_for_turn(const std::function<void()>& on_wait,
                                const std::function<bool()>& stop) {
    if (limit_ <= 0)
        return true;
    bool told = false;
    for (;;) {
        // Read anew after each wait, as the count must be checked again before a mail may go.
        const QDateTime now = current_local_time();
        // Stored times have whole seconds: a second more keeps the count on the safe side.
        while (!times_.isEmpty() && times_.first().addSecs(61) <= now)
            times_.removeFirst();
        if (times_.size() < limit_)
            return true;
        if (!told && on_wait) {
            on_wait();
            told = true;
        }
        if (!wait_until(times_.first().addSecs(61), stop))
            return false;
    }
}

void MinutePacer::record() {
    if (limit_ > 0)
        times_.append(current_local_time());
}

} // namespace lindora
