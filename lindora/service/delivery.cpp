/*
 * Decides when a mail that failed to send may be tried again, words the reason for an unsent mail,
 * and paces mails per minute. A caught error becomes a SendFailure, which is stored as text in the
 * attempt record; next_automatic_attempt reads that record and holds the whole repetition plan.
 * attempt_verdict, waiting_mail and last_automatic_attempt all ask it, so the plan changes in one
 * place. MinutePacer stands apart: its caller takes a turn with wait_for_turn and then reports the
 * mail with record.
 */
#include "lindora/service/delivery.h"

#include "lindora/base/clock.h"

using namespace Qt::StringLiterals;

namespace lindora {

SendFailure failure_of(const std::exception& error) {
    // The cast on a pointer gives null instead of throwing when the error is of another type,
    // which then falls through to Permanent.
    if (const auto* smtp = dynamic_cast<const SmtpError*>(&error))
        return smtp->failure();
    return SendFailure::Permanent;
}

QString failure_kind_text(SendFailure failure) {
    return failure == SendFailure::Permanent ? QString::fromUtf16(FAILURE_PERMANENT)
                                             : QString::fromUtf16(FAILURE_TEMPORARY);
}

// Milliseconds are dropped here, so a time read back can lie up to a second before the real one.
QString stored_time(const QDateTime& time) {
    return time.toString(u"yyyy-MM-ddTHH:mm:ss"_s);
}

QDateTime from_stored_time(const QString& text) {
    return QDateTime::fromString(text, u"yyyy-MM-ddTHH:mm:ss"_s);
}

// The epoch stands for "due now", as it lies before any current time; an empty optional means no
// further automatic try. For a last failure at 10:00, a first permanent refusal gives 10:15, and a
// second one in a row gives no value.
std::optional<QDateTime> next_automatic_attempt(const FailedAttempts& attempts) {
    const QDateTime last = from_stored_time(attempts.last_at);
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
    if (attempts.count > retries)
        return std::nullopt;
    // The count is 1 to 3 here, so the index stays within the table: one failure waits 15 minutes,
    // two wait 60, three wait 180.
    return last.addSecs(RETRY_DELAYS_MINUTES[attempts.count - 1] * 60);
}

AttemptVerdict attempt_verdict(const FailedAttempts& attempts, bool automatic,
                               const QDateTime& now) {
    if (!automatic)
        return {};
    const std::optional<QDateTime> due = next_automatic_attempt(attempts);
    // A mail whose time is exactly now is already due.
    if (due && *due <= now)
        return {};
    return {false, due};
}

UnsentMail waiting_mail(const FailedAttempts& attempts, const QString& member_name,
                        const QString& send_type, const QString& recipient) {
    UnsentMail mail;
    mail.member_name = member_name;
    mail.send_type = send_type;
    mail.recipient = recipient;
    mail.reason = attempt_reason(attempts.last_error);
    const std::optional<QDateTime> next = next_automatic_attempt(attempts);
    mail.why = next ? UnsentMail::Why::waiting : UnsentMail::Why::left_alone;
    if (next)
        mail.next_attempt = *next;
    return mail;
}

QString attempt_reason(const QString& logged_error) {
    for (const char16_t* note : {PERMANENT_LEFT_ALONE_NOTE, TEMPORARY_GIVEN_UP_NOTE}) {
        const QString suffix = QString::fromUtf16(note);
        if (logged_error.endsWith(suffix))
            return logged_error.chopped(suffix.size());
    }
    return logged_error;
}

QString unsent_mail_line(const UnsentMail& mail) {
    // Server replies may span lines; the error stream keeps one line per mail.
    const auto one_line = [](QString text) {
        return text.replace(u"\r\n"_s, u" "_s).replace(u'\n', u' ').replace(u'\r', u' ').trimmed();
    };
    // The label and the address come first, since they are the same for whichever reason follows.
    QString line = mail_kind_label(mail.send_type) + u" an "_s +
                   (mail.recipient.isEmpty() ? u"(keine Adresse)"_s : mail.recipient);
    if (!mail.member_name.isEmpty() && mail.member_name != mail.recipient)
        line += u" (zu "_s + one_line(mail.member_name) + u')';
    line += u": "_s;
    const QString last =
        mail.reason.isEmpty() ? QString() : u" (zuletzt: "_s + one_line(mail.reason) + u')';
    switch (mail.why) {
    case UnsentMail::Why::failed:
        line += u"Fehlgeschlagen: "_s + one_line(mail.reason);
        break;
    case UnsentMail::Why::waiting:
        line += u"Wartet auf die nächste Wiederholung um "_s +
                mail.next_attempt.toString(u"HH:mm"_s) + last;
        break;
    case UnsentMail::Why::left_alone:
        line += u"Wird heute nicht mehr automatisch versucht"_s + last +
                u"; ein Lauf von Hand (--check-now ohne --scheduled, „Heute prüfen“) versucht "
                u"sie sofort"_s;
        break;
    case UnsentMail::Why::held_back:
        line += u"Zurückgehalten: Das Tageslimit des Anbieters ist erreicht; ein späterer Lauf "
                u"sendet sie"_s;
        break;
    }
    return line;
}

bool last_automatic_attempt(const FailedAttempts& before, SendFailure failure) {
    FailedAttempts after = before;
    ++after.count;
    after.last_at = stored_time(current_local_time());
    after.last_kind = failure_kind_text(failure);
    // A temporary failure between two refusals starts the row again, so only consecutive refusals
    // add up to the limit of two.
    after.permanent_in_a_row =
        failure == SendFailure::Permanent ? before.permanent_in_a_row + 1 : 0;
    return !next_automatic_attempt(after);
}

MinutePacer::MinutePacer(int limit, const QStringList& recent_sent) : limit_(limit) {
    // Entries that do not parse are skipped. The list must come oldest first, because
    // wait_for_turn looks only at its head to find what has expired.
    for (const QString& text : recent_sent) {
        const QDateTime time = from_stored_time(text);
        if (time.isValid())
            times_.append(time);
    }
}

// With limit 2 and mails at 12:00:00 and 12:00:10, a call at 12:00:30 waits until 12:01:01, drops
// the first time and returns true. The turn is not noted here; record does that.
bool MinutePacer::wait_for_turn(const std::function<void()>& on_wait,
                                const std::function<bool()>& stop) {
    if (limit_ <= 0)
        return true;
    bool told = false;
    for (;;) {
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
        // The loop counts again after the wait, as a history longer than the limit can need
        // several waits.
        if (!wait_until(times_.first().addSecs(61), stop))
            return false;
    }
}

void MinutePacer::record() {
    if (limit_ > 0)
        times_.append(current_local_time());
}

} // namespace lindora
