#pragma once

#include "lindora/base/errors.h"
#include "lindora/db/stores.h"
#include "lindora/model/mail_kind.h"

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

// What the log row of an attempt adds when the day's automatic runs leave the mail alone after
// it: refused for good a second time, or the repetitions used up.
inline constexpr const char16_t* PERMANENT_LEFT_ALONE_NOTE =
    u" (Dauerhaft abgelehnt: Die automatischen Läufe versuchen diese Mail heute nicht noch "
    u"einmal; „Heute prüfen“ und „Heute senden“ versuchen sie erneut.)";
inline constexpr const char16_t* TEMPORARY_GIVEN_UP_NOTE =
    u" (Die automatischen Läufe haben es heute viermal versucht und versuchen es heute nicht "
    u"mehr; „Heute prüfen“ und „Heute senden“ versuchen es erneut.)";

// Whether a run may try a mail now, after the day's earlier failed attempts. A run that a
// person started tries every mail at once; the automatic runs keep the day's repetition plan.
struct AttemptVerdict {
    bool try_now = true;
    // When not: the time the automatic runs try it next; no value when they leave it alone
    // today.
    std::optional<QDateTime> next;
};
AttemptVerdict attempt_verdict(const FailedAttempts& attempts, bool automatic,
                               const QDateTime& now);

// A due mail that a run did not send, with the reason: for the error stream of the command
// line, the tray message and the window's run result.
struct UnsentMail {
    enum class Why {
        failed,     // tried in this run, and it failed
        waiting,    // failed earlier today; the automatic runs try it again at next_attempt
        left_alone, // failed earlier today; the automatic runs do not try it again today
        held_back,  // over the day's sending limit; a later run sends it
    };
    Why why = Why::failed;
    QString member_name;
    QString send_type;
    QString recipient;
    // failed: this run's error; waiting and left alone: the last attempt's, without the
    // note on the repetitions.
    QString reason;
    QDateTime next_attempt;
    bool operator==(const UnsentMail&) const = default;
};

// The note for a mail that waits after these earlier attempts: waiting or left alone.
UnsentMail waiting_mail(const FailedAttempts& attempts, const QString& member_name,
                        const QString& send_type, const QString& recipient);
// The error text of a log row without the note on the repetitions.
QString attempt_reason(const QString& logged_error);
// One line for the error stream: whom the mail is for, which kind, why it was not sent and
// when it will be tried next.
QString unsent_mail_line(const UnsentMail& mail);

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
