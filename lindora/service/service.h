#pragma once

#include "lindora/base/errors.h"
#include "lindora/db/members.h"
#include "lindora/db/stores.h"
#include "lindora/mailer/message.h"
#include "lindora/service/card.h"
#include "lindora/service/delivery.h"
#include "lindora/service/planning.h"
#include "lindora/settings/settings.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace lindora {

class LogRepository;
class OutcomeJournal;
class SentCopies;
class TemplateRepository;

struct RunResult {
    int due_members = 0;
    int sent = 0;
    int skipped = 0;
    int failed = 0;
    bool dry_run = false;
    bool paused = false;
    // Mails left for a later run because the day's sending limit is reached: neither
    // logged nor failed.
    int held_back = 0;
    // Failed mails that the day's automatic runs try again later (or no more today).
    int deferred = 0;
    // Every due mail the run did not send (failed, waiting, left alone, held back), in the
    // order the run came to it. Not part of the comparison, which is of the counters.
    QList<UnsentMail> unsent = {};
    // Copies of sent mails that are still to go to the mailbox's sent folder after the run.
    int copies_owed = 0;
    bool operator==(const RunResult& other) const {
        return due_members == other.due_members && sent == other.sent && skipped == other.skipped &&
               failed == other.failed && dry_run == other.dry_run && paused == other.paused &&
               held_back == other.held_back && deferred == other.deferred &&
               copies_owed == other.copies_owed;
    }
};

// Where a run stands; reported on the run's own thread.
struct RunProgress {
    // The mails the run has planned, -1 until it knows them.
    int planned = -1;
    // Planned mails handled so far: sent, skipped or failed.
    int done = 0;
    // Before the first mail: another run on the same database is under way and this one waits.
    bool waiting_for_other_run = false;
    // The run has ended, with all its mails or stopped early.
    bool finished = false;
    // What the run waits for, for the progress dialog; empty while it sends.
    QString text;
};

// Optional observers of run and send_direct_cards, both called on the run's thread.
struct RunHooks {
    std::function<void(const RunProgress&)> progress;
    // Asked between mails and while waiting for another run. True stops the run there: what
    // it sent is logged, the rest is left to the next run, and the result counts what was done.
    std::function<bool()> stop_requested;
};

// How long a run keeps trying a write of the send log that the engine refuses (a lock held
// elsewhere, a full disk) before it ends: LINDORA_LOG_RETRY_MS when it holds a number of
// milliseconds, else LOG_RETRY_MS.
inline constexpr int LOG_RETRY_MS = 60 * 1000;
int log_retry_ms();

using MailerFactory = std::function<std::unique_ptr<MailSender>(const SmtpSettings&)>;

// One mail that a run on check_date would handle, as planned by that run's own steps.
struct PlannedSend {
    QDate check_date;
    QString send_type;
    QString recipient;
    QString subject;
    // The birthday the mail is about (ahead of the check date for a reminder).
    QDate event_date;
    std::optional<qint64> member_id;
    QString member_name;
    // A birthday of an earlier day that no run handled.
    bool belated = false;
    // The send log records it as sent: the run skips it.
    bool already_sent = false;
    // The mail's subject and bodies as they go out, shared by the mails of one send type of
    // the occasion; its recipient field names the first of them, this one's is above.
    std::shared_ptr<const OutgoingMail> mail;
};

class LindoraService {
public:
    // Empty path: database_path(); empty factory: SmtpMailer.
    explicit LindoraService(QString db_path = QString(), MailerFactory mailer_factory = {});

    // Invalid check date: today. Runs of all processes on one database take turns (RunLock).
    RunResult run(QDate check_date = QDate(), bool dry_run = false, bool force = false,
                  bool respect_pause = false);
    RunResult send_direct_cards(QDate check_date = QDate(), bool dry_run = false,
                                bool force = false, bool respect_pause = false);
    void send_test(const QString& recipient);
    // Every mail that run(day) would send for each of the days check_date .. check_date +
    // days - 1, in the order it would send them, also those the send log records as sent.
    // Mails without an address are left out, as the run skips them. Writes nothing and
    // sends nothing. Invalid check date: today; days below 1 count as 1.
    QList<PlannedSend> plan(QDate check_date = QDate(), int days = 1);

    // When the next automatic repetition of a mail that failed for the time being today is
    // due; no value when none is. Cheap: one look at today's entries of the send log.
    std::optional<QDateTime> next_retry_time() const;
    // For the window's timer tick: when a repetition is due now, the day's automatic run
    // (today, honouring the pause) that tries it; no value when none is due.
    std::optional<RunResult> run_due_retries();

    void set_run_hooks(RunHooks hooks) { hooks_ = std::move(hooks); }
    // Who starts the runs: the automation (true: the day's repetition plan decides when a mail
    // that failed today is tried again) or a person (false: every due mail is tried at once).
    // Unset, a run that honours the pause counts as automatic.
    void set_automatic(std::optional<bool> automatic) { automatic_ = automatic; }
    // The distinct reasons of the last run's failed mails, in the order they first came up.
    const QStringList& failure_reasons() const { return failure_reasons_; }
    // The last run's planned mails skipped because they have no address (part of skipped).
    int skipped_without_address() const { return skipped_without_address_; }
    // The last operation's news about the copies in the sent folder, once per day: which
    // could not be filed. Empty when there is nothing to tell.
    const QString& copy_warning() const { return copy_warning_; }

    const QString& db_path() const { return db_path_; }

    // Receives the warnings of a run (a member skipped for a stored birthday that names no
    // date); without a handler they go to the error stream.
    void set_warning_handler(std::function<void(const QString&)> handler) {
        warning_handler_ = std::move(handler);
    }

private:
    // What the mails of one operation share about delivery: the limits, the server's state.
    struct Delivery;
    // What one operation works with; lives as long as the operation.
    struct RunContext {
        const AppSettings& settings;
        const QList<Member>& members;
        TemplateRepository& templates;
        LogRepository& log;
        MailSender& mailer;
        QDate check_date;
        bool dry_run = false;
        bool force = false;
        // send_direct_cards: a member without an address is a failure, and the texts are
        // filled without an explicit event date.
        bool direct_cards = false;
        RunResult& result;
        // A birthday of an earlier day that no run handled: the texts are filled as on that
        // day and the subject says that the mail comes late.
        bool belated = false;
        // Shared by the copies of the context within one operation.
        Delivery* delivery = nullptr;
        // Where a taken mail is recorded when the send log cannot be written; none in tests
        // that build a context by hand.
        OutcomeJournal* journal = nullptr;
        // The copies for the sent folder, when they are on.
        SentCopies* copies = nullptr;
    };

    // How a planned mail stands before it is sent.
    enum class MailState { NoAddress, Sent, Waiting, Due };
    MailState _mail_state(RunContext& context, const Member& member, const PlannedMail& plan,
                          const QString& event_text, FailedAttempts* attempts);

    RunResult _run(QDate check_date, bool dry_run, bool force, bool respect_pause,
                   bool direct_cards);

    OutgoingMail _build_mail(const AppSettings& settings, const QString& subject_template,
                             const QString& body_template, const QString& send_type,
                             const Member& member, const QString& recipient,
                             const QDate& check_date, const std::optional<QDate>& event_date);
    void _send_planned(RunContext& context, const Member& member, const QList<PlannedMail>& planned,
                       const QDate& event_date);

    // Sends one mail and logs its outcome; true when the server took it, else the reason in
    // error_text when given.
    bool _send_logged(RunContext& context, const OutgoingMail& mail, const Member& member,
                      const QString& send_type, const QString& event_text,
                      SendFailure* failure = nullptr, const FailedAttempts* attempts = nullptr,
                      QString* error_text = nullptr);
    // Writes to the send log, and tries again while the engine refuses (a lock held
    // elsewhere, a full disk) for up to log_retry_ms(); then, or when a stop is requested,
    // the engine's error goes on.
    void _retry_log_write(RunContext& context, const std::function<void()>& write);
    // At the server's acceptance: marks the mail's rows sent, together, with the disk reserve
    // freed when the disk is full; false when the log refuses them now (the caller keeps them
    // in the journal).
    bool _record_sent_at_acceptance(RunContext& context, const QList<qint64>& rows);
    // One mail's log key.
    struct AttemptKey {
        const Member* member;
        PlannedMail plan;
        QString event_text;
        // The earlier failed attempts the lookup found (for a mail looked up ahead).
        FailedAttempts attempts = {};
    };
    // The rows of an attempt, written as failures before the mail goes (together): those
    // written ahead when they are this mail's, else new ones (those ahead removed in their
    // commit).
    QList<qint64> _attempt_rows(RunContext& context, const QList<AttemptKey>& keys);
    // Removes rows written ahead that no mail has taken; patient: with the retry of a
    // blocked log (not while an error ends the run: it would only wait longer).
    void _drop_prepared_rows(RunContext& context, bool patient = true);
    // The rows the run will write for its next mail after the current one, as far as the
    // log tells now; none when it cannot tell cheaply.
    QList<AttemptKey> _next_due_mail(RunContext& context);
    // After acceptance: marks a row that the log refused then, with the retry; when the log
    // stays blocked, ends the run with a message that says where the mail is kept.
    void _record_sent_after_acceptance(RunContext& context, qint64 row, const QString& recipient,
                                       const QString& journal_error);

    // What the run does with one planned mail before anything is sent or logged; shared by
    // the run and the plan.
    enum class PlannedStep { no_address, already_sent, send };
    PlannedStep _planned_step(RunContext& context, const Member& member,
                              const PlannedMail& mail_plan, const QString& event_text);
    // The mail of a planned send without its recipient, built once per send type in built.
    const OutgoingMail& _planned_mail(const RunContext& context, const Member& member,
                                      const PlannedMail& mail_plan, const QDate& event_date,
                                      QHash<QString, OutgoingMail>& built);

    void _warn_invalid_birthdays(const MemberRepository& members);
    // Removes the send-log rows older than the setting keeps them, never one that a later
    // run looks up (this year's and the belated days').
    void _apply_log_retention(const AppSettings& settings, LogRepository& log,
                              const QDate& check_date);
    void _warn(const QString& text);
    void _note_failure(const QString& reason);
    // Whether a birthday of an earlier day still lacks a mail that could go out.
    bool _missed_birthday(RunContext& context, const Member& member,
                          const QList<PlannedMail>& planned, const QDate& event_date);

    // The template and picture steps as the service's mails use them.
    QString _render(const QString& template_text, const Member& member, const QDate& check_date,
                    const std::optional<QDate>& event_date = std::nullopt);
    QList<InlineImage> _inline_images(const AppSettings& settings, const QString& send_type);

    std::unique_ptr<MailSender> _make_mailer(const SmtpSettings& smtp);
    // The SMTP settings as the mailer gets them (with XOAUTH2: the account as user name).
    SmtpSettings _mailer_settings(const AppSettings& settings);
    // With XOAUTH2: lets an SmtpMailer fetch its access token from the stored sign-in.
    void _use_access_token(MailSender& mailer, const AppSettings& settings, SQLite::Database& conn);
    // Files the owed copies in the sent folder and tells, once per day, of those left owed;
    // returns how many are.
    int _file_sent_copies(SentCopies& copies, const AppSettings& settings, SQLite::Database& conn);

    // Progress and stopping (RunHooks).
    bool _stop_requested();
    void _report_progress(const RunResult& result, bool finished = false);
    // due_members: those with an occasion (list_due_on); members: the info mails' recipients.
    // Planned whole before the first mail, so that progress knows the count from the start.
    QList<Occasion> _plan_occasions(RunContext& context, SQLite::Database& conn,
                                    const QList<Member>& due_members);
    // Delivery's pacing, once for single mails and digests: waits for the per-minute
    // limit's turn (the progress says so); false when a stop ends the wait.
    bool _wait_for_turn(RunContext& context);
    // A mail was handed to the sender: the pacer counts it, and an unreachable server twice
    // in a row ends the operation's delivery.
    void _handed_over(RunContext& context, bool unreachable);
    // Sends one digest naming the members whose row is still due; with one such member it is
    // that member's info mail as on any other day.
    void _send_digest(RunContext& context, const Digest& digest);
    // The mail of one digest naming these members, for one recipient.
    OutgoingMail _digest_mail(const RunContext& context, const QString& recipient,
                              const QList<const Member*>& named, const QDate& event_date);
    // The daily limit's shares: greeting cards first, then reminders, then info mails (a
    // digest takes one mail of that share).
    void _share_day_limit(RunContext& context, const QList<Occasion>& occasions,
                          const QList<Digest>& digests = {});

    QString db_path_;
    MailerFactory mailer_factory_;
    std::function<void(const QString&)> warning_handler_;
    RunHooks hooks_;
    std::optional<bool> automatic_;
    RunProgress progress_;
    QStringList failure_reasons_;
    int skipped_without_address_ = 0;
    QString copy_warning_;
    // Frees the operation's card picture when it ends, however it ends.
    class CardImageScope {
    public:
        explicit CardImageScope(LindoraService& service);
        ~CardImageScope();
        CardImageScope(const CardImageScope&) = delete;
        CardImageScope& operator=(const CardImageScope&) = delete;

    private:
        LindoraService& service_;
    };
    // The card picture of the operation under way, prepared for its first card.
    CardImageCache card_images_;
    bool card_refusal_told_ = false;
};

} // namespace lindora
