#include "lindora/service/service.h"

#include "lindora/birthday.h"
#include "lindora/clock.h"
#include "lindora/db/connection.h"
#include "lindora/db/schema.h"
#include "lindora/db/stores.h"
#include "lindora/errors.h"
#include "lindora/mailer/imap.h"
#include "lindora/mailer/smtp.h"
#include "lindora/oauth.h"
#include "lindora/paths.h"
#include "lindora/service/card.h"
#include "lindora/service/delivery.h"
#include "lindora/service/graceful_stop.h"
#include "lindora/service/mail_html.h"
#include "lindora/service/outcome_journal.h"
#include "lindora/service/run_lock.h"
#include "lindora/service/sent_copy.h"
#include "lindora/service/templates.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QHash>
#include <QScopeGuard>
#include <QSet>
#include <QThread>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <sqlite3.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// What the log and the user learn of a mail that did not go out.
QString send_failure_text(const std::exception& failure) {
    const QString text = error_message(failure);
    return text.isEmpty() ? u"Unbekannter Fehler beim Senden."_s : text;
}

const QString TYPE_DIRECT = u"direct"_s;
const QString TYPE_INTERNAL = u"internal"_s;
const QString TYPE_MEMBER_NOTICE = u"member_notice"_s;
const QString TYPE_INTERNAL_ADVANCE = u"internal_advance"_s;

const QString STATUS_SENT = u"sent"_s;
const QString STATUS_FAILED = u"failed"_s;
const QString STATUS_DRY_RUN = u"dry_run"_s;

const QString BELATED_SUBJECT_PREFIX = u"Nachträglich: "_s;
const QString TEST_SUBJECT_PREFIX = u"[Test] "_s;
// The error of a mail whose outcome was never recorded (the process ended during sending).
const QString SEND_NOT_FINISHED = u"Versand nicht abgeschlossen"_s;
const QString NOT_TRIED =
    u"Nicht versucht: Der SMTP-Server war in diesem Lauf zweimal hintereinander nicht "
    u"erreichbar. Ein späterer Lauf versucht die Mail erneut."_s;
const QString PERMANENT_LEFT_ALONE =
    u" (Dauerhaft abgelehnt: Die automatischen Läufe versuchen diese Mail heute nicht noch "
    u"einmal; „Heute prüfen“ und „Heute senden“ versuchen sie erneut.)"_s;
const QString TEMPORARY_GIVEN_UP =
    u" (Die automatischen Läufe haben es heute viermal versucht und versuchen es heute nicht "
    u"mehr; „Heute prüfen“ und „Heute senden“ versuchen es erneut.)"_s;
const QString WAITING_FOR_LIMIT = u"Wartet auf das Versandlimit des Anbieters …"_s;

// After this many mails in a row that found the server unreachable, the run stops knocking.
constexpr int UNREACHABLE_IN_A_ROW = 2;

// The shares of the daily limit, in the order they are served.
enum MailRank { RANK_CARD = 0, RANK_REMINDER = 1, RANK_NOTICE = 2, RANK_COUNT = 3 };

MailRank rank_of(const QString& send_type) {
    if (send_type == TYPE_DIRECT)
        return RANK_CARD;
    if (send_type == TYPE_MEMBER_NOTICE)
        return RANK_NOTICE;
    return RANK_REMINDER;
}

QString start_of_today() {
    return stored_time(QDateTime(current_date(), QTime(0, 0)));
}

// Ends the mail sender's session (QUIT on a kept connection) when the operation ends,
// however it ends: done, failed, or stopped early.
class SenderSession {
public:
    explicit SenderSession(MailSender& sender) : sender_(sender) {}
    ~SenderSession() {
        try {
            sender_.close();
        } catch (const std::exception&) {
            // Everything sent is recorded already; a failing goodbye changes nothing.
        }
    }
    SenderSession(const SenderSession&) = delete;
    SenderSession& operator=(const SenderSession&) = delete;

private:
    MailSender& sender_;
};

bool mode_sends_internal(const QString& mode) {
    return mode == u"internal"_s || mode == u"both"_s;
}

bool mode_sends_direct(const QString& mode) {
    return mode == u"direct"_s || mode == u"both"_s;
}

// The day a member was entered; no value when the stored time cannot be read.
std::optional<QDate> member_created_on(SQLite::Database& conn, qint64 member_id) {
    SQLite::Statement query(conn, "SELECT created_at FROM members WHERE id = :id");
    query.bind(":id", static_cast<int64_t>(member_id));
    if (!query.executeStep())
        return std::nullopt;
    const QDate day = QDate::fromString(
        QString::fromStdString(query.getColumn("created_at").getString()).left(10), Qt::ISODate);
    return day.isValid() ? std::optional<QDate>(day) : std::nullopt;
}

// Mails that the server took while the send log could not be written, recorded by an
// earlier run in the journal: they count as sent before anything else happens.
void apply_journal(SQLite::Database& conn, OutcomeJournal& journal) {
    const QList<qint64> rows = journal.pending();
    if (rows.isEmpty())
        return;
    SQLite::Statement update(conn, "UPDATE send_log SET status = 'sent', error = ''"
                                   " WHERE id = :id AND status = 'failed' AND error = :unfinished");
    for (const qint64 row : rows) {
        update.bind(":id", static_cast<int64_t>(row));
        update.bind(":unfinished", SEND_NOT_FINISHED.toStdString());
        update.exec();
        update.reset();
    }
    journal.clear();
}

bool is_full(const SQLite::Exception& error) {
    return (error.getErrorCode() & 0xff) == SQLITE_FULL;
}

// Brief pauses between attempts: each attempt on a lock waits the busy timeout itself.
constexpr int LOG_RETRY_PAUSE_MS = 200;
// The plan's stand-in for the mail sender: planning never sends.
class NoSender : public MailSender {
public:
    void send(const OutgoingMail&) override { throw Error(u"Beim Planen wird nichts gesendet."_s); }
};

} // namespace

struct LindoraService::Delivery {
    explicit Delivery(const AppSettings& settings, LogRepository& log)
        : day_start(start_of_today()),
          pacer(settings.send_limit_per_minute,
                settings.send_limit_per_minute > 0
                    ? log.sent_times_since(stored_time(current_local_time().addSecs(-61)))
                    : QStringList()) {}
    // Automatic runs (those that honour the pause) keep to the repetition times.
    bool automatic = false;
    QString day_start;
    MinutePacer pacer;
    // Mails of each rank the daily limit still lets through; -1: no limit.
    int share[RANK_COUNT] = {-1, -1, -1};
    int unreachable_in_a_row = 0;
    bool server_gone = false;

    // One commit per mail: at a mail's acceptance the rows of the mail expected next are
    // written in the same commit as the outcome, so the next mail needs no commit of its own
    // before it goes. Not with a per-minute limit: a row written ahead would wait through
    // the pause. The run's occasions and digests, and where the run stands in them; -1
    // outside each.
    bool prepare_ahead = false;
    const QList<Occasion>* occasions = nullptr;
    qsizetype occasion_at = -1;
    qsizetype planned_at = 0;
    const QList<Digest>* digests = nullptr;
    qsizetype digest_at = -1;
    // The rows written ahead, with their mail's key.
    struct Prepared {
        qint64 row = 0;
        std::optional<qint64> member_id;
        QString recipient;
        QString send_type;
        QString event_text;
        // What the lookup found then.
        FailedAttempts attempts;
    };
    QList<Prepared> prepared;
    // The digests built so far, by their event date and the members they name: most
    // recipients of a day get the same one.
    QHash<QString, OutgoingMail> digest_mails;
    // The row written ahead for this key, none when there is none.
    const Prepared* prepared_for(const std::optional<qint64>& member_id, const QString& recipient,
                                 const QString& send_type, const QString& event_text) const {
        for (const Prepared& ahead : prepared)
            if (ahead.member_id == member_id && ahead.recipient == recipient &&
                ahead.send_type == send_type && ahead.event_text == event_text)
                return &ahead;
        return nullptr;
    }
};
int log_retry_ms() {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("LINDORA_LOG_RETRY_MS", &ok);
    return ok && value >= 0 ? value : LOG_RETRY_MS;
}

LindoraService::LindoraService(QString db_path, MailerFactory mailer_factory)
    : db_path_(db_path.isEmpty() ? database_path() : std::move(db_path)),
      mailer_factory_(std::move(mailer_factory)) {}

RunResult LindoraService::run(QDate check_date, bool dry_run, bool force, bool respect_pause) {
    try {
        return _run(check_date, dry_run, force, respect_pause, false);
    } catch (const SQLite::Exception& error) {
        throw DatabaseError(explain_database_error(db_path_, error));
    }
}

RunResult LindoraService::send_direct_cards(QDate check_date, bool dry_run, bool force,
                                            bool respect_pause) {
    try {
        return _run(check_date, dry_run, force, respect_pause, true);
    } catch (const SQLite::Exception& error) {
        throw DatabaseError(explain_database_error(db_path_, error));
    }
}

RunResult LindoraService::_run(QDate check_date, bool dry_run, bool force, bool respect_pause,
                               bool direct_cards) {
    if (!check_date.isValid())
        check_date = current_date();
    const CardImageScope card_images(*this);

    ClosingConnection conn = connect(db_path_);
    init_db(conn);
    const AppSettings settings = load_app_settings(SettingsRepository(conn));

    RunResult result;
    result.dry_run = dry_run;
    // Checked before the run lock: a paused run does nothing, so it need not wait for a run
    // of another process, and the tray's timer never blocks the window for it.
    if (respect_pause && settings.automation_paused) {
        result.paused = true;
        return result;
    }

    // Everything from the first send-log lookup to the last entry happens under the lock, so
    // that a second run sees the first one's entries.
    progress_ = RunProgress();
    failure_reasons_.clear();
    skipped_without_address_ = 0;
    std::optional<RunLock> lock;
    try {
        lock.emplace(db_path_, run_lock_timeout_ms(), [this] {
            if (!progress_.waiting_for_other_run) {
                progress_.waiting_for_other_run = true;
                _report_progress(RunResult());
            }
            return !_stop_requested();
        });
    } catch (const RunLockAbandoned&) {
        // Stopped before the first mail: nothing was done.
        _report_progress(result, true);
        return result;
    }
    progress_.waiting_for_other_run = false;
    // Before the first lookup of the log: mails an earlier run could only note in the
    // journal are sent, and must not go out again.
    OutcomeJournal journal(canonical_database_path(db_path_));
    apply_journal(conn, journal);
    try {
        upgrade_stored_password(conn);
    } catch (const std::exception&) {
        // The stored form stays as it was; the next start tries again.
    }
    const MemberRepository member_store(conn);
    _warn_invalid_birthdays(member_store);
    const RunMembers run_members =
        _read_run_members(settings, member_store, check_date, direct_cards);
    const QList<Member>& due_members = run_members.due;
    const QList<Member>& members = run_members.all;
    // One sender, and one SMTP session, for every mail of the run.
    const std::unique_ptr<MailSender> mailer = _make_mailer(_mailer_settings(settings));
    _use_access_token(*mailer, settings, conn);
    const SenderSession session(*mailer);
    TemplateRepository templates(conn);
    LogRepository log(conn);
    if (dry_run)
        log.group_dry_run_commits();
    RunContext context{settings,   members, templates, log,          *mailer,
                       check_date, dry_run, force,     direct_cards, result};
    Delivery delivery(settings, log);
    delivery.automatic = respect_pause;
    context.delivery = &delivery;
    context.journal = &journal;
    copy_warning_.clear();
    SentCopies copies(conn, settings);
    if (copies.active() && !dry_run)
        context.copies = &copies;

    QList<Occasion> occasions = _plan_occasions(context, conn, due_members);
    const QList<Digest> digests =
        settings.member_notice_digest ? _gather_digests(occasions) : QList<Digest>();
    if (settings.send_limit_per_day > 0 && !dry_run)
        _share_day_limit(context, occasions, digests);
    if (hooks_.progress) {
        qsizetype planned = 0;
        for (const Occasion& occasion : occasions)
            planned += occasion.planned.size();
        for (const Digest& digest : digests)
            planned += digest.members.size();
        progress_.planned = int(planned);
        _report_progress(result);
    }

    // A belated birthday is handled as its own run would have: the same event date and so
    // the same send-log keys. The log always decides there, also when forced, so a belated
    // card never goes out twice.
    RunContext belated = context;
    belated.force = false;
    belated.belated = true;
    delivery.prepare_ahead = !dry_run && settings.send_limit_per_minute <= 0;
    delivery.occasions = &occasions;
    delivery.digests = &digests;
    // A row written ahead for a mail that then did not go is removed, also when an error
    // ends the run.
    const auto drop_prepared = qScopeGuard([&] { _drop_prepared_rows(context, false); });
    for (qsizetype at = 0; at < occasions.size(); ++at) {
        const Occasion& occasion = occasions[at];
        if (_stop_requested())
            break;
        ++result.due_members;
        delivery.occasion_at = at;
        delivery.planned_at = 0;
        if (occasion.belated) {
            belated.check_date = occasion.event_date;
            _send_planned(belated, *occasion.member, occasion.planned, occasion.event_date);
        } else {
            _send_planned(context, *occasion.member, occasion.planned, occasion.event_date);
        }
    }
    delivery.occasion_at = -1;
    // The info mails of the day's several birthdays, after every card and reminder.
    for (qsizetype at = 0; at < digests.size(); ++at) {
        if (_stop_requested())
            break;
        delivery.digest_at = at;
        _send_digest(context, digests[at]);
    }
    delivery.digest_at = -1;
    _drop_prepared_rows(context);
    // After every mail of the run is recorded: the copies never hold up or decide a mail.
    if (context.copies)
        result.copies_owed = _file_sent_copies(copies, settings, conn);
    if (!dry_run)
        _apply_log_retention(settings, log, check_date);

    if (result.held_back > 0)
        _warn(u"%1 Mail(s) zurückgehalten: Das Tageslimit des Anbieters von %2 Mails ist "
              u"erreicht. Ein späterer Lauf sendet sie."_s.arg(result.held_back)
                  .arg(settings.send_limit_per_day));
    // What this run could only note in the journal and then wrote after all. Should the log
    // refuse now, the next run applies the journal before it sends anything.
    try {
        apply_journal(conn, journal);
    } catch (const SQLite::Exception&) {
    }
    _report_progress(result, true);
    return result;
}

std::optional<QDateTime> LindoraService::next_retry_time() const {
    try {
        ClosingConnection conn = connect(db_path_);
        std::optional<QDateTime> next;
        for (const FailedAttempts& attempts :
             LogRepository(conn).open_failures_since(start_of_today())) {
            // A refusal for good waits for the next run that comes anyway.
            if (attempts.last_kind != QString::fromUtf16(FAILURE_TEMPORARY))
                continue;
            const std::optional<QDateTime> due = next_automatic_attempt(attempts);
            if (due && (!next || *due < *next))
                next = due;
        }
        return next;
    } catch (const std::exception&) {
        // A database that cannot be read now (or not yet upgraded) has nothing due; the
        // day's run reports what is wrong with it.
        return std::nullopt;
    }
}

std::optional<RunResult> LindoraService::run_due_retries() {
    const std::optional<QDateTime> due = next_retry_time();
    if (!due || *due > current_local_time())
        return std::nullopt;
    return run(current_date(), false, false, true);
}

void LindoraService::_share_day_limit(RunContext& context, const QList<Occasion>& occasions,
                                      const QList<Digest>& digests) const {
    int wanted[RANK_COUNT] = {0, 0, 0};
    for (const Digest& digest : digests) {
        const QString event_text = digest.event_date.toString(Qt::ISODate);
        const PlannedMail plan{TYPE_MEMBER_NOTICE, digest.recipient};
        if (std::any_of(digest.members.cbegin(), digest.members.cend(), [&](const Member* member) {
                return _mail_state(context, *member, plan, event_text, nullptr) == MailState::Due;
            }))
            ++wanted[RANK_NOTICE];
    }
    for (const Occasion& occasion : occasions) {
        const QString event_text = occasion.event_date.toString(Qt::ISODate);
        RunContext probe = context;
        probe.force = occasion.belated ? false : context.force;
        for (const PlannedMail& plan : occasion.planned) {
            if (_mail_state(probe, *occasion.member, plan, event_text, nullptr) == MailState::Due)
                ++wanted[rank_of(plan.send_type)];
        }
    }
    int left = std::max(0, context.settings.send_limit_per_day -
                               context.log.sent_count_since(context.delivery->day_start));
    for (int rank = 0; rank < RANK_COUNT; ++rank) {
        context.delivery->share[rank] = std::min(wanted[rank], left);
        left -= context.delivery->share[rank];
    }
}

LindoraService::MailState LindoraService::_mail_state(RunContext& context, const Member& member,
                                                      const PlannedMail& plan,
                                                      const QString& event_text,
                                                      FailedAttempts* attempts) const {
    if (plan.recipient.isEmpty())
        return MailState::NoAddress;
    // Its row was written ahead at the previous mail's acceptance, after the same lookup;
    // nothing has been sent since.
    if (context.delivery) {
        if (const Delivery::Prepared* ahead = context.delivery->prepared_for(
                member.id, plan.recipient, plan.send_type, event_text)) {
            if (attempts)
                *attempts = ahead->attempts;
            return MailState::Due;
        }
    }
    if (!context.force && member.id &&
        context.log.has_successful_send(member.id, plan.recipient, event_text, plan.send_type))
        return MailState::Sent;
    if (context.dry_run || !member.id || !context.delivery)
        return MailState::Due;
    const FailedAttempts earlier = context.log.failed_attempts(
        member.id, plan.recipient, event_text, plan.send_type, context.delivery->day_start);
    if (attempts)
        *attempts = earlier;
    if (context.delivery->automatic && !context.force) {
        const std::optional<QDateTime> due = next_automatic_attempt(earlier);
        if (!due || *due > current_local_time())
            return MailState::Waiting;
    }
    return MailState::Due;
}

QList<PlannedSend> LindoraService::plan(QDate check_date, int days) {
    if (!check_date.isValid())
        check_date = current_date();
    days = std::max(days, 1);

    ClosingConnection conn = connect(db_path_);
    init_db(conn);
    // Planning sends nothing, so the stored password stays protected (a locked keyring
    // would ask for it at every look at the plan).
    const AppSettings settings = load_app_settings_without_password(SettingsRepository(conn));
    const MemberRepository member_store(conn);
    TemplateRepository templates(conn);
    LogRepository log(conn);
    NoSender no_sender;

    QList<PlannedSend> planned_sends;
    for (int offset = 0; offset < days; ++offset) {
        const QDate day = check_date.addDays(offset);
        const RunMembers run_members = _read_run_members(settings, member_store, day, false);
        RunResult result;
        RunContext context{settings, run_members.all, templates, log,   no_sender,
                           day,      false,           false,     false, result};
        RunContext belated = context;
        belated.belated = true;
        QList<Occasion> occasions = _plan_occasions(context, conn, run_members.due);
        // The day's several birthdays as the run sends them: one info mail per recipient,
        // after every card and reminder.
        const QList<Digest> digests =
            settings.member_notice_digest ? _gather_digests(occasions) : QList<Digest>();
        for (const Occasion& occasion : std::as_const(occasions)) {
            RunContext& used = occasion.belated ? belated : context;
            used.check_date = occasion.belated ? occasion.event_date : day;
            const QString event_text = occasion.event_date.toString(Qt::ISODate);
            QHash<QString, OutgoingMail> built;
            QHash<QString, std::shared_ptr<const OutgoingMail>> shared;
            for (const PlannedMail& mail_plan : occasion.planned) {
                const PlannedStep step =
                    _planned_step(used, *occasion.member, mail_plan, event_text);
                if (step == PlannedStep::no_address)
                    continue;
                std::shared_ptr<const OutgoingMail>& mail = shared[mail_plan.send_type];
                if (!mail)
                    mail = std::make_shared<const OutgoingMail>(_planned_mail(
                        used, *occasion.member, mail_plan, occasion.event_date, built));
                PlannedSend send;
                send.check_date = day;
                send.send_type = mail_plan.send_type;
                send.recipient = mail_plan.recipient;
                send.subject = mail->subject;
                send.event_date = occasion.event_date;
                send.member_id = occasion.member->id;
                send.member_name = occasion.member->name;
                send.belated = occasion.belated;
                send.already_sent = step == PlannedStep::already_sent;
                send.mail = mail;
                planned_sends.append(std::move(send));
            }
        }
        for (const Digest& digest : digests) {
            const PlannedMail mail_plan{TYPE_MEMBER_NOTICE, digest.recipient};
            const QString event_text = digest.event_date.toString(Qt::ISODate);
            QList<const Member*> due;
            QList<const Member*> sent;
            for (const Member* member : digest.members) {
                if (_planned_step(context, *member, mail_plan, event_text) == PlannedStep::send)
                    due.append(member);
                else
                    sent.append(member);
            }
            const auto add = [&](const Member* member, bool already_sent,
                                 const std::shared_ptr<const OutgoingMail>& mail) {
                PlannedSend send;
                send.check_date = day;
                send.send_type = TYPE_MEMBER_NOTICE;
                send.recipient = digest.recipient;
                send.subject = mail->subject;
                send.event_date = digest.event_date;
                send.member_id = member->id;
                send.member_name = member->name;
                send.already_sent = already_sent;
                send.mail = mail;
                planned_sends.append(std::move(send));
            };
            // One member still due gets the single info mail, as the run sends it.
            const auto single = [&](const Member* member) {
                QHash<QString, OutgoingMail> built;
                return std::make_shared<const OutgoingMail>(
                    _planned_mail(context, *member, mail_plan, digest.event_date, built));
            };
            for (const Member* member : std::as_const(sent))
                add(member, true, single(member));
            if (due.size() == 1) {
                add(due.first(), false, single(due.first()));
            } else if (!due.isEmpty()) {
                const auto mail = std::make_shared<const OutgoingMail>(
                    _digest_mail(context, digest.recipient, due, digest.event_date));
                for (const Member* member : std::as_const(due))
                    add(member, false, mail);
            }
        }
    }
    return planned_sends;
}

void LindoraService::send_test(const QString& recipient) {
    const QDate test_date = current_date();
    const CardImageScope card_images(*this);
    std::optional<ClosingConnection> open;
    std::optional<AppSettings> stored;
    TemplateText texts;
    try {
        open.emplace(connect(db_path_));
        init_db(*open);
        stored = load_app_settings(SettingsRepository(*open));
        texts = TemplateRepository(*open).get(TYPE_DIRECT);
    } catch (const SQLite::Exception& error) {
        throw DatabaseError(explain_database_error(db_path_, error));
    }
    // Kept open for the sign-in's token request, which may store a rotated refresh token.
    ClosingConnection& conn = *open;
    const AppSettings& settings = *stored;

    Member sample;
    sample.name = u"Max Mustermann"_s;
    sample.email = recipient;
    sample.birthday_day = test_date.day();
    sample.birthday_month = test_date.month();
    sample.birthday_year = std::max(1900, test_date.year() - 42);

    OutgoingMail mail = _build_mail(settings, texts.subject, texts.body, TYPE_DIRECT, sample,
                                    recipient, test_date, std::nullopt);
    // The recipient must not take it for a real greeting.
    mail.subject.prepend(TEST_SUBJECT_PREFIX);
    const std::unique_ptr<MailSender> mailer = _make_mailer(_mailer_settings(settings));
    _use_access_token(*mailer, settings, conn);
    const SenderSession session(*mailer);
    mailer->send(mail);
    copy_warning_.clear();
    SentCopies copies(conn, settings);
    if (!copies.active())
        return;
    try {
        SQLite::Transaction transaction(conn);
        copies.record_owed(*mailer, {});
        transaction.commit();
        _file_sent_copies(copies, settings, conn);
    } catch (const SQLite::Exception&) {
        // The test mail went out; its copy is no reason to say otherwise.
    }
}

int LindoraService::_file_sent_copies(SentCopies& copies, const AppSettings& settings,
                                      SQLite::Database& conn) const {
    std::function<QString()> token;
    if (settings.smtp.auth == SMTP_AUTH_OAUTH2)
        token = [&conn, oauth = settings.oauth] {
            SettingsRepository repo(conn);
            return fetch_access_token(repo, oauth);
        };
    const SentCopies::Outcome outcome = copies.file_owed(token, ImapClient::DEFAULT_TIMEOUT);
    if (outcome.owed > 0 && copies.tell_today(current_date())) {
        copy_warning_ = SentCopies::owed_message(outcome);
        _warn(copy_warning_);
    }
    return outcome.owed;
}

OutgoingMail LindoraService::_build_mail(const AppSettings& settings,
                                         const QString& subject_template,
                                         const QString& body_template, const QString& send_type,
                                         const Member& member, const QString& recipient,
                                         const QDate& check_date,
                                         const std::optional<QDate>& event_date) const {
    OutgoingMail mail;
    mail.recipient = recipient;
    const Member shown = _member_as_shown(member, send_type);
    mail.subject = _render(subject_template, shown, check_date, event_date);
    mail.body = _render(body_template, shown, check_date, event_date);
    mail.html_body = _render_html(settings, subject_template, body_template, send_type, member,
                                  check_date, event_date);
    mail.inline_images = _inline_images(settings, send_type);
    return mail;
}

void LindoraService::_send_planned(RunContext& context, const Member& member,
                                   const QList<PlannedMail>& planned,
                                   const QDate& event_date) const {
    const QString event_text = event_date.toString(Qt::ISODate);
    RunResult& result = context.result;
    const std::optional<Member> logged_member = member;
    // "Heute senden" fills its texts for the default event date, which for a due member is
    // the same day; the log key always carries the birthday's date.
    const std::optional<QDate> text_event_date =
        context.direct_cards ? std::nullopt : std::optional<QDate>(event_date);
    // The mails of one send type differ only in their recipient, so each is built once.
    QHash<QString, OutgoingMail> built;
    // A template that cannot be filled fails its own mails; the others still go out.
    QHash<QString, QString> unfillable;

    for (qsizetype at = 0; at < planned.size(); ++at) {
        const PlannedMail& mail_plan = planned[at];
        // Between two mails: the one before is logged, this one is left to the next run.
        if (_stop_requested())
            return;
        if (context.delivery)
            context.delivery->planned_at = at;
        _report_progress(result);
        FailedAttempts attempts;
        const MailState state = _mail_state(context, member, mail_plan, event_text, &attempts);
        if (state == MailState::Waiting) {
            ++result.deferred;
            continue;
        }
        if (mail_plan.recipient.isEmpty()) {
            if (context.direct_cards) {
                context.log.add(logged_member, QString(), mail_plan.send_type, event_text,
                                STATUS_FAILED, u"Empfängeradresse fehlt."_s, context.dry_run);
                ++result.failed;
                _note_failure(u"Empfängeradresse fehlt."_s);
            } else {
                ++result.skipped;
                ++skipped_without_address_;
            }
            continue;
        }
        if (state == MailState::Sent) {
            ++result.skipped;
            continue;
        }
        Delivery* const delivery = context.delivery;
        if (delivery && !context.dry_run) {
            int& share = delivery->share[rank_of(mail_plan.send_type)];
            if (share == 0) {
                // Over the day's limit: left for a later run, as if not yet due.
                ++result.held_back;
                continue;
            }
            if (delivery->server_gone) {
                const qint64 row =
                    context.log.add(logged_member, mail_plan.recipient, mail_plan.send_type,
                                    event_text, STATUS_FAILED, NOT_TRIED, false);
                context.log.set_outcome(row, STATUS_FAILED, NOT_TRIED,
                                        QString::fromUtf16(FAILURE_TEMPORARY));
                ++result.failed;
                _note_failure(NOT_TRIED);
                continue;
            }
            if (share > 0)
                --share;
        }

        auto found = built.constFind(mail_plan.send_type);
        if (found == built.cend() && !unfillable.contains(mail_plan.send_type)) {
            const TemplateText texts = context.templates.get(mail_plan.send_type);
            try {
                OutgoingMail fresh =
                    _build_mail(context.settings, texts.subject, texts.body, mail_plan.send_type,
                                member, mail_plan.recipient, context.check_date, text_event_date);
                if (context.belated)
                    fresh.subject.prepend(BELATED_SUBJECT_PREFIX);
                found = built.insert(mail_plan.send_type, std::move(fresh));
            } catch (const TemplateError& error) {
                unfillable.insert(mail_plan.send_type, error.message());
                _warn(u"Warnung: Die Vorlage „%1“ kann nicht ausgefüllt werden: %2 Ihre Mails "
                      u"an %3 werden als fehlgeschlagen protokolliert."_s.arg(
                          mail_plan.send_type, error.message(), member.name));
            }
        }
        if (const auto fault = unfillable.constFind(mail_plan.send_type);
            fault != unfillable.cend()) {
            const QString text = u"Die Vorlage „%1“ kann nicht ausgefüllt werden: %2"_s.arg(
                mail_plan.send_type, *fault);
            _retry_log_write(context, [&] {
                context.log.add(logged_member, mail_plan.recipient, mail_plan.send_type, event_text,
                                STATUS_FAILED, text, context.dry_run);
            });
            ++result.failed;
            _note_failure(text);
            continue;
        }
        OutgoingMail mail = *found;
        mail.recipient = mail_plan.recipient;

        if (context.dry_run) {
            context.log.add(logged_member, mail_plan.recipient, mail_plan.send_type, event_text,
                            STATUS_DRY_RUN, QString(), true);
            ++result.sent;
            continue;
        }

        if (delivery) {
            const bool go_on = delivery->pacer.wait_for_turn(
                [&] {
                    progress_.text = WAITING_FOR_LIMIT;
                    _report_progress(result);
                },
                [this] { return _stop_requested(); });
            if (!progress_.text.isEmpty()) {
                progress_.text.clear();
                _report_progress(result);
            }
            if (!go_on)
                return;
        }
        SendFailure failure = SendFailure::Permanent;
        QString error;
        const bool sent = _send_logged(context, mail, member, mail_plan.send_type, event_text,
                                       &failure, &attempts, &error);
        if (delivery) {
            delivery->pacer.record();
            delivery->unreachable_in_a_row = !sent && failure == SendFailure::Unreachable
                                                 ? delivery->unreachable_in_a_row + 1
                                                 : 0;
            if (delivery->unreachable_in_a_row >= UNREACHABLE_IN_A_ROW)
                delivery->server_gone = true;
        }
        if (sent) {
            ++result.sent;
        } else {
            ++result.failed;
            _note_failure(error);
        }
    }
}

LindoraService::PlannedStep LindoraService::_planned_step(RunContext& context, const Member& member,
                                                          const PlannedMail& mail_plan,
                                                          const QString& event_text) const {
    // The run's own decision; a mail that waits for its next automatic attempt is planned.
    switch (_mail_state(context, member, mail_plan, event_text, nullptr)) {
    case MailState::NoAddress:
        return PlannedStep::no_address;
    case MailState::Sent:
        return PlannedStep::already_sent;
    case MailState::Waiting:
    case MailState::Due:
        break;
    }
    return PlannedStep::send;
}

const OutgoingMail& LindoraService::_planned_mail(const RunContext& context, const Member& member,
                                                  const PlannedMail& mail_plan,
                                                  const QDate& event_date,
                                                  QHash<QString, OutgoingMail>& built) const {
    auto found = built.constFind(mail_plan.send_type);
    if (found != built.cend())
        return *found;
    // "Heute senden" fills its texts for the default event date, which for a due member is
    // the same day; the log key always carries the birthday's date.
    const std::optional<QDate> text_event_date =
        context.direct_cards ? std::nullopt : std::optional<QDate>(event_date);
    const TemplateText texts = context.templates.get(mail_plan.send_type);
    OutgoingMail fresh =
        _build_mail(context.settings, texts.subject, texts.body, mail_plan.send_type, member,
                    mail_plan.recipient, context.check_date, text_event_date);
    if (context.belated)
        fresh.subject.prepend(BELATED_SUBJECT_PREFIX);
    return *built.insert(mail_plan.send_type, std::move(fresh));
}

QList<LindoraService::Digest> LindoraService::_gather_digests(QList<Occasion>& occasions) const {
    // Recipients by their address without regard to case, in the order first planned.
    QHash<QString, qsizetype> index;
    QList<Digest> gathered;
    for (const Occasion& occasion : std::as_const(occasions)) {
        // Belated birthdays keep their own info mails: a digest is about one day.
        if (occasion.belated)
            continue;
        for (const PlannedMail& plan : occasion.planned) {
            if (plan.send_type != TYPE_MEMBER_NOTICE || plan.recipient.isEmpty())
                continue;
            const QString key =
                plan.recipient.toCaseFolded() + u'|' + occasion.event_date.toString(Qt::ISODate);
            auto found = index.constFind(key);
            if (found == index.cend()) {
                found = index.insert(key, gathered.size());
                gathered.append({plan.recipient, {}, occasion.event_date});
            }
            gathered[*found].members.append(occasion.member);
        }
    }
    QList<Digest> digests;
    QSet<QString> taken;
    for (const Digest& digest : std::as_const(gathered)) {
        if (digest.members.size() < 2)
            continue;
        digests.append(digest);
        taken.insert(digest.recipient.toCaseFolded() + u'|' +
                     digest.event_date.toString(Qt::ISODate));
    }
    if (digests.isEmpty())
        return digests;
    for (Occasion& occasion : occasions) {
        if (occasion.belated)
            continue;
        const QString day = occasion.event_date.toString(Qt::ISODate);
        occasion.planned.removeIf([&](const PlannedMail& plan) {
            return plan.send_type == TYPE_MEMBER_NOTICE &&
                   taken.contains(plan.recipient.toCaseFolded() + u'|' + day);
        });
    }
    return digests;
}

OutgoingMail LindoraService::_digest_mail(const RunContext& context, const QString& recipient,
                                          const QList<const Member*>& named,
                                          const QDate& event_date) const {
    QList<Member> members;
    QList<Member> shown;
    for (const Member* member : named) {
        members.append(*member);
        shown.append(_member_as_shown(*member, TYPE_MEMBER_NOTICE));
    }
    const TemplateText texts = context.templates.get(MEMBER_NOTICE_DIGEST_TEMPLATE.key);
    OutgoingMail mail;
    mail.recipient = recipient;
    mail.subject = _render_digest_template(texts.subject, shown, event_date);
    mail.body = _render_digest_template(texts.body, shown, event_date);
    mail.html_body = _render_member_notice_digest_html(context.settings, texts.subject, texts.body,
                                                       members, event_date);
    return mail;
}

void LindoraService::_send_digest(RunContext& context, const Digest& digest) const {
    const QString event_text = digest.event_date.toString(Qt::ISODate);
    const PlannedMail plan{TYPE_MEMBER_NOTICE, digest.recipient};
    RunResult& result = context.result;
    struct Row {
        const Member* member;
        FailedAttempts attempts;
    };
    QList<Row> due;
    for (const Member* member : digest.members) {
        _report_progress(result);
        FailedAttempts attempts;
        switch (_mail_state(context, *member, plan, event_text, &attempts)) {
        case MailState::Waiting:
            ++result.deferred;
            break;
        case MailState::Sent:
        case MailState::NoAddress:
            ++result.skipped;
            break;
        case MailState::Due:
            due.append({member, attempts});
            break;
        }
    }
    if (due.isEmpty())
        return;
    if (due.size() == 1) {
        _send_planned(context, *due.first().member, {plan}, digest.event_date);
        return;
    }

    Delivery* const delivery = context.delivery;
    if (delivery && !context.dry_run) {
        int& share = delivery->share[RANK_NOTICE];
        if (share == 0) {
            result.held_back += int(due.size());
            return;
        }
        if (delivery->server_gone) {
            for (const Row& row : due) {
                const qint64 id = context.log.add(*row.member, plan.recipient, plan.send_type,
                                                  event_text, STATUS_FAILED, NOT_TRIED, false);
                context.log.set_outcome(id, STATUS_FAILED, NOT_TRIED,
                                        QString::fromUtf16(FAILURE_TEMPORARY));
                ++result.failed;
            }
            return;
        }
        if (share > 0)
            --share;
    }

    QList<const Member*> named;
    QString named_key = event_text;
    for (const Row& row : due) {
        named.append(row.member);
        named_key += u' ' + QString::number(row.member->id.value_or(-1));
    }
    // Built once for all its recipients; each copy differs in its recipient only.
    OutgoingMail mail;
    if (delivery && delivery->digest_mails.contains(named_key)) {
        mail = delivery->digest_mails.value(named_key);
        mail.recipient = digest.recipient;
    } else {
        mail = _digest_mail(context, digest.recipient, named, digest.event_date);
        if (delivery)
            delivery->digest_mails.insert(named_key, mail);
    }

    if (context.dry_run) {
        for (const Row& row : due) {
            context.log.add(*row.member, plan.recipient, plan.send_type, event_text, STATUS_DRY_RUN,
                            QString(), true);
            ++result.sent;
        }
        return;
    }
    if (delivery) {
        const bool go_on = delivery->pacer.wait_for_turn(
            [&] {
                progress_.text = WAITING_FOR_LIMIT;
                _report_progress(result);
            },
            [this] { return _stop_requested(); });
        if (!progress_.text.isEmpty()) {
            progress_.text.clear();
            _report_progress(result);
        }
        if (!go_on)
            return;
    }

    // As for one mail (_send_logged): every row is written before the mail goes, as a
    // failure, and marked sent the moment the server has taken it; a row the log refuses
    // then is kept in the outcome journal, so that no later run sends the digest again.
    // The rows of one mail are written, and marked, together: one commit each time.
    QList<AttemptKey> keys;
    for (const Row& row : due)
        keys.append({row.member, plan, event_text});
    const QList<qint64> ids = _attempt_rows(context, keys);
    bool accepted = false;
    QList<qint64> unrecorded;
    QString journal_error;
    QString error;
    SendFailure kind = SendFailure::Permanent;
    try {
        context.mailer.send_confirmed(mail, [&] {
            accepted = true;
            if (_record_sent_at_acceptance(context, ids))
                return;
            for (const qint64 id : std::as_const(ids)) {
                unrecorded.append(id);
                if (context.journal) {
                    try {
                        context.journal->add(id);
                    } catch (const Error& unwritable) {
                        journal_error = unwritable.message();
                    }
                }
            }
        });
    } catch (const std::exception& failure) {
        // Once the server has taken the mail, it is sent, whatever fails after.
        if (!accepted) {
            error = send_failure_text(failure);
            kind = failure_of(failure);
        }
    }
    if (accepted) {
        for (const qint64 id : std::as_const(unrecorded))
            _record_sent_after_acceptance(context, id, mail.recipient, journal_error);
    } else {
        for (qsizetype i = 0; i < due.size(); ++i) {
            QString text = error;
            if (last_automatic_attempt(due[i].attempts, kind))
                text += kind == SendFailure::Permanent ? PERMANENT_LEFT_ALONE : TEMPORARY_GIVEN_UP;
            _retry_log_write(context, [&] {
                context.log.set_outcome(ids[i], STATUS_FAILED, text, failure_kind_text(kind));
            });
        }
        _note_failure(error);
    }
    if (delivery) {
        delivery->pacer.record();
        delivery->unreachable_in_a_row = !error.isEmpty() && kind == SendFailure::Unreachable
                                             ? delivery->unreachable_in_a_row + 1
                                             : 0;
        if (delivery->unreachable_in_a_row >= UNREACHABLE_IN_A_ROW)
            delivery->server_gone = true;
    }
    (error.isEmpty() ? result.sent : result.failed) += int(due.size());
}

bool LindoraService::_send_logged(RunContext& context, const OutgoingMail& mail,
                                  const Member& member, const QString& send_type,
                                  const QString& event_text, SendFailure* failure,
                                  const FailedAttempts* attempts, QString* error_text) const {
    LogRepository& log = context.log;
    // Nothing goes out that cannot be recorded: the row is written first, as a failure, so
    // that a log that cannot be written (a full disk, a lock held elsewhere) ends the run
    // here with the engine's error instead of sending the mail again on every run. As a
    // failure it blocks no retry should the process end before the outcome is known.
    const qint64 row =
        _attempt_rows(context, {{&member, {send_type, mail.recipient}, event_text}}).first();
    bool accepted = false;
    bool recorded = false;
    QString journal_error;
    QString error;
    SendFailure kind = SendFailure::Permanent;
    try {
        // Recorded the moment the server has taken the mail, before the goodbye: a run that
        // ends during it must not send the mail again.
        context.mailer.send_confirmed(mail, [&] {
            accepted = true;
            recorded = _record_sent_at_acceptance(context, {row});
            // Kept outside the blocked write first; the log is tried again below.
            if (!recorded && context.journal) {
                try {
                    context.journal->add(row);
                } catch (const Error& unwritable) {
                    journal_error = unwritable.message();
                }
            }
        });
    } catch (const std::exception& failure) {
        // Once the server has taken the mail, it is sent, whatever fails after.
        if (!accepted) {
            error = send_failure_text(failure);
            kind = failure_of(failure);
        }
    }
    if (accepted) {
        if (!recorded)
            _record_sent_after_acceptance(context, row, mail.recipient, journal_error);
        return true;
    }
    if (failure)
        *failure = kind;
    // The row says when the day's automatic runs stop trying, and why.
    if (attempts && member.id && last_automatic_attempt(*attempts, kind))
        error += kind == SendFailure::Permanent ? PERMANENT_LEFT_ALONE : TEMPORARY_GIVEN_UP;
    _retry_log_write(context,
                     [&] { log.set_outcome(row, STATUS_FAILED, error, failure_kind_text(kind)); });
    if (error_text)
        *error_text = error;
    return false;
}

QList<qint64> LindoraService::_attempt_rows(RunContext& context,
                                            const QList<AttemptKey>& keys) const {
    Delivery* const delivery = context.delivery;
    if (delivery && delivery->prepared.size() == keys.size()) {
        QList<qint64> rows;
        for (const AttemptKey& key : keys) {
            const Delivery::Prepared* ahead = delivery->prepared_for(
                key.member->id, key.plan.recipient, key.plan.send_type, key.event_text);
            if (!ahead)
                break;
            rows.append(ahead->row);
        }
        if (rows.size() == keys.size()) {
            delivery->prepared.clear();
            return rows;
        }
    }
    QList<qint64> rows;
    _retry_log_write(context, [&] {
        rows.clear();
        const auto write = [&] {
            for (const AttemptKey& key : keys)
                rows.append(context.log.add(*key.member, key.plan.recipient, key.plan.send_type,
                                            key.event_text, STATUS_FAILED, SEND_NOT_FINISHED,
                                            false));
        };
        if (keys.size() == 1 && (!delivery || delivery->prepared.isEmpty())) {
            write();
            return;
        }
        // Written together; rows written ahead for another mail than this go in the same
        // commit.
        context.log.write_together([&] {
            if (delivery)
                for (const Delivery::Prepared& ahead : std::as_const(delivery->prepared))
                    context.log.remove(ahead.row);
            write();
        });
        if (delivery)
            delivery->prepared.clear();
    });
    return rows;
}

void LindoraService::_drop_prepared_rows(RunContext& context, bool patient) const {
    Delivery* const delivery = context.delivery;
    if (!delivery || delivery->prepared.isEmpty())
        return;
    const QList<Delivery::Prepared> prepared = std::exchange(delivery->prepared, {});
    const auto remove = [&] {
        context.log.write_together([&] {
            for (const Delivery::Prepared& ahead : prepared)
                context.log.remove(ahead.row);
        });
    };
    try {
        if (patient)
            _retry_log_write(context, remove);
        else
            remove();
    } catch (const std::exception&) {
        // They stay attempts that did not finish, as after a run that ended then.
    }
}

QList<LindoraService::AttemptKey> LindoraService::_next_due_mail(RunContext& context) const {
    const Delivery* const delivery = context.delivery;
    if (!delivery || !delivery->prepare_ahead || _stop_requested())
        return {};
    // As the run will decide when it comes to the mail.
    const auto due = [&](const Member& member, const PlannedMail& plan, const QString& event_text,
                         bool belated, FailedAttempts& attempts) {
        if (plan.recipient.isEmpty() || delivery->share[rank_of(plan.send_type)] == 0)
            return false;
        RunContext as_run = context;
        if (belated) {
            as_run.force = false;
            as_run.belated = true;
        }
        return _mail_state(as_run, member, plan, event_text, &attempts) == MailState::Due;
    };
    if (delivery->occasions && delivery->occasion_at >= 0) {
        const QList<Occasion>& occasions = *delivery->occasions;
        qsizetype occasion_at = delivery->occasion_at;
        qsizetype planned_at = delivery->planned_at + 1;
        // A few mails ahead at most: after a longer run of mails that need nothing, one
        // commit of its own costs less than the lookups.
        constexpr int LOOK_AHEAD = 8;
        for (int looked = 0; looked < LOOK_AHEAD && occasion_at < occasions.size();) {
            const Occasion& occasion = occasions[occasion_at];
            if (planned_at >= occasion.planned.size()) {
                ++occasion_at;
                planned_at = 0;
                continue;
            }
            const PlannedMail& plan = occasion.planned[planned_at++];
            ++looked;
            const QString event_text = occasion.event_date.toString(Qt::ISODate);
            FailedAttempts attempts;
            if (due(*occasion.member, plan, event_text, occasion.belated, attempts))
                return {{occasion.member, plan, event_text, attempts}};
        }
        if (occasion_at < occasions.size())
            return {};
    }
    // The next digest: the rows it will write, as _send_digest finds them.
    if (!delivery->digests)
        return {};
    if (delivery->occasion_at < 0 && delivery->digest_at < 0)
        return {};
    const qsizetype next_digest = delivery->occasion_at >= 0 ? 0 : delivery->digest_at + 1;
    if (next_digest >= delivery->digests->size() || delivery->server_gone)
        return {};
    const Digest& digest = delivery->digests->at(next_digest);
    const PlannedMail plan{TYPE_MEMBER_NOTICE, digest.recipient};
    const QString event_text = digest.event_date.toString(Qt::ISODate);
    QList<AttemptKey> keys;
    for (const Member* member : digest.members) {
        FailedAttempts attempts;
        if (due(*member, plan, event_text, false, attempts))
            keys.append({member, plan, event_text, attempts});
    }
    return keys;
}

bool LindoraService::_record_sent_at_acceptance(RunContext& context,
                                                const QList<qint64>& rows) const {
    // The next mail's rows go in the same commit as this outcome; it is looked up within
    // that commit's transaction, which holds the engine's locks already.
    const bool look_ahead = context.delivery && context.delivery->prepare_ahead;
    QList<Delivery::Prepared> ahead;
    const auto mark = [&](bool with_next) {
        if (rows.size() == 1 && !with_next && !context.copies) {
            context.log.set_outcome(rows.first(), STATUS_SENT);
            return;
        }
        ahead.clear();
        context.log.write_together([&] {
            for (const qint64 row : rows)
                context.log.set_outcome(row, STATUS_SENT);
            // The copy owed goes in the same commit, so that no mail counts as sent without
            // it; should it fail, the mail is still recorded (SQLite undoes only the
            // statement).
            if (context.copies) {
                try {
                    context.copies->record_owed(context.mailer, rows);
                } catch (const SQLite::Exception&) {
                }
            }
            if (!with_next)
                return;
            // A lookup that fails here costs the next mail its row ahead, not this mail its
            // record.
            QList<AttemptKey> next;
            try {
                next = _next_due_mail(context);
            } catch (const std::exception&) {
            }
            for (const AttemptKey& key : next)
                ahead.append(
                    {context.log.add(*key.member, key.plan.recipient, key.plan.send_type,
                                     key.event_text, STATUS_FAILED, SEND_NOT_FINISHED, false),
                     key.member->id, key.plan.recipient, key.plan.send_type, key.event_text,
                     key.attempts});
        });
    };
    try {
        mark(look_ahead);
        if (look_ahead)
            context.delivery->prepared = ahead;
        return true;
    } catch (const SQLite::Exception& failure) {
        if (context.journal && is_full(failure) && context.journal->release_reserve()) {
            try {
                mark(false);
                return true;
            } catch (const SQLite::Exception&) {
            }
        }
    }
    return false;
}

void LindoraService::_record_sent_after_acceptance(RunContext& context, qint64 row,
                                                   const QString& recipient,
                                                   const QString& journal_error) const {
    try {
        _retry_log_write(context, [&] { context.log.set_outcome(row, STATUS_SENT); });
    } catch (const SQLite::Exception& failure) {
        if (!context.journal)
            throw;
        if (!journal_error.isEmpty())
            throw DatabaseError(journal_error + u' ' + explain_database_error(db_path_, failure));
        throw DatabaseError(
            u"Die Mail an %1 wurde gesendet, aber das Versandprotokoll ließ sich nicht "
            u"schreiben. Sie ist in %2 vermerkt; der nächste Lauf trägt sie nach und sendet "
            u"sie nicht noch einmal. Der Lauf wurde beendet. %3"_s.arg(
                recipient,
                QDir::toNativeSeparators(
                    OutcomeJournal::journal_path(canonical_database_path(db_path_))),
                explain_database_error(db_path_, failure)));
    }
}

void LindoraService::_retry_log_write(RunContext& context,
                                      const std::function<void()>& write) const {
    const QDeadlineTimer deadline(log_retry_ms());
    for (;;) {
        try {
            write();
            return;
        } catch (const SQLite::Exception& failure) {
            // A full disk: the reserve makes room, once.
            if (context.journal && is_full(failure) && context.journal->release_reserve())
                continue;
            if (deadline.hasExpired() || _stop_requested())
                throw;
        }
        QThread::msleep(
            std::min<qint64>(LOG_RETRY_PAUSE_MS, std::max<qint64>(1, deadline.remainingTime())));
    }
}

QList<PlannedMail> LindoraService::_planned_recipients(const AppSettings& settings,
                                                       const Member& member,
                                                       const QList<Member>& members) const {
    QList<PlannedMail> planned;
    if (mode_sends_internal(settings.mail_mode)) {
        for (const QString& address : settings.internal_recipients)
            planned.append({TYPE_INTERNAL, address});
    }
    if (mode_sends_direct(settings.mail_mode) && member.send_card)
        planned.append({TYPE_DIRECT, member.email});
    if (_announced_to_others(settings, member)) {
        for (const QString& address : _other_member_recipients(settings, member, members))
            planned.append({TYPE_MEMBER_NOTICE, address});
    }
    return planned;
}

QList<PlannedMail> LindoraService::_planned_advance_recipients(const AppSettings& settings) const {
    QList<PlannedMail> planned;
    if (settings.advance_notice_days <= 0 || !mode_sends_internal(settings.mail_mode))
        return planned;
    for (const QString& address : settings.internal_recipients)
        planned.append({TYPE_INTERNAL_ADVANCE, address});
    return planned;
}

QList<PlannedMail>
LindoraService::_planned_direct_card_recipients(const AppSettings& settings, const Member& member,
                                                const QList<Member>& members) const {
    QList<PlannedMail> planned;
    if (member.send_card)
        planned.append({TYPE_DIRECT, member.email});
    if (_announced_to_others(settings, member)) {
        for (const QString& address : _other_member_recipients(settings, member, members))
            planned.append({TYPE_MEMBER_NOTICE, address});
    }
    return planned;
}

bool LindoraService::_announced_to_others(const AppSettings& settings, const Member& member) const {
    return settings.notify_other_members && member.share_birthday;
}

QStringList LindoraService::_other_member_recipients(const AppSettings& settings,
                                                     const Member& member,
                                                     const QList<Member>& members) const {
    const QString own_address = member.email.trimmed().toCaseFolded();
    const QString own_group = member.group_name.trimmed().toLower();
    const bool same_group = settings.member_notice_scope == u"same_group"_s;
    if (same_group && own_group.isEmpty())
        return {};

    QStringList recipients;
    QSet<QString> taken;
    for (const Member& other : members) {
        if (member.id && other.id == member.id)
            continue;
        if (same_group && other.group_name.trimmed().toLower() != own_group)
            continue;
        const QString address = other.email.trimmed();
        if (address.isEmpty())
            continue;
        const QString folded = address.toCaseFolded();
        if (folded == own_address || taken.contains(folded))
            continue;
        taken.insert(folded);
        recipients.append(address);
    }
    return recipients;
}

QList<QDate> LindoraService::_wanted_event_dates(const AppSettings& settings,
                                                 const QDate& check_date, bool direct_cards) const {
    QList<QDate> dates{check_date};
    if (direct_cards)
        return dates;
    // The conditions of _advance_event_date: a reminder falls due for the birthday this
    // many days ahead.
    if (settings.advance_notice_days > 0 && mode_sends_internal(settings.mail_mode) &&
        !settings.internal_recipients.isEmpty())
        dates.append(check_date.addDays(settings.advance_notice_days));
    // The belated birthdays of the days before.
    dates.append(_catch_up_dates(settings, check_date));
    return dates;
}

void LindoraService::_warn_invalid_birthdays(const MemberRepository& members) const {
    for (const InvalidBirthday& record : members.list_invalid_birthdays()) {
        QString stored = u"Tag %1, Monat %2"_s.arg(record.day, record.month);
        if (!record.year.isEmpty())
            stored += u", Jahr %1"_s.arg(record.year);
        _warn(u"Warnung: Mitglied „%1“ (ID %2) wird übersprungen: Der gespeicherte Geburtstag "
              u"(%3) ist kein gültiges Datum."_s.arg(record.name, QString::number(record.id),
                                                     stored));
    }
}

void LindoraService::_note_failure(const QString& reason) const {
    if (!reason.isEmpty() && !failure_reasons_.contains(reason))
        failure_reasons_.append(reason);
}

void LindoraService::_warn(const QString& text) const {
    if (warning_handler_) {
        warning_handler_(text);
        return;
    }
    const QByteArray line = (text + u'\n').toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

std::optional<QDate> LindoraService::_advance_event_date(const AppSettings& settings,
                                                         const Member& member,
                                                         const QDate& check_date) const {
    const int days = settings.advance_notice_days;
    if (days <= 0 || !mode_sends_internal(settings.mail_mode) ||
        settings.internal_recipients.isEmpty())
        return std::nullopt;
    for (const int year : {check_date.year(), check_date.year() + 1}) {
        QDate birthday;
        try {
            birthday = scheduled_birthday_date(member.birthday_day, member.birthday_month, year);
        } catch (const ValueError&) {
            // A stored record without a real calendar day has no reminder; it must not keep
            // every other member's mails from going out.
            return std::nullopt;
        }
        if (birthday.addDays(-days) == check_date)
            return birthday;
    }
    return std::nullopt;
}

void LindoraService::_apply_log_retention(const AppSettings& settings, LogRepository& log,
                                          const QDate& check_date) const {
    if (settings.log_retention_years <= 0)
        return;
    // Counted from the earlier of today and the check date, so that a run for a day ahead
    // removes nothing that today's runs still look up; and never within this year or the
    // days a belated birthday may reach back.
    const QDate base = std::min(check_date, current_date());
    const QDate cutoff = std::min({base.addYears(-settings.log_retention_years),
                                   QDate(base.year(), 1, 1).addDays(-MAX_CATCH_UP_DAYS),
                                   base.addDays(-MAX_CATCH_UP_DAYS)});
    log.remove_older_than(cutoff);
}

QList<QDate> LindoraService::_catch_up_dates(const AppSettings& settings,
                                             const QDate& check_date) const {
    QList<QDate> days;
    for (int back = settings.catch_up_days; back >= 1; --back)
        days.append(check_date.addDays(-back));
    return days;
}

bool LindoraService::_missed_birthday(RunContext& context, const Member& member,
                                      const QList<PlannedMail>& planned,
                                      const QDate& event_date) const {
    if (!member.id)
        return false;
    const QString event_text = event_date.toString(Qt::ISODate);
    for (const PlannedMail& mail_plan : planned) {
        // A mail without an address can never go out; it does not keep the day open.
        if (!mail_plan.recipient.isEmpty() &&
            !context.log.has_successful_send(member.id, mail_plan.recipient, event_text,
                                             mail_plan.send_type))
            return true;
    }
    return false;
}

QString LindoraService::_render(const QString& template_text, const Member& member,
                                const QDate& check_date,
                                const std::optional<QDate>& event_date) const {
    return _render_template(template_text, member, check_date, event_date);
}

QList<InlineImage> LindoraService::_inline_images(const AppSettings& settings,
                                                  const QString& send_type) const {
    if (send_type == TYPE_DIRECT && _card_image_exists(settings) && !card_refusal_told_) {
        const QString refusal = _card_image_refusal(settings.card.image_path);
        if (!refusal.isEmpty()) {
            // The card goes without it; said once per operation.
            card_refusal_told_ = true;
            _warn(refusal);
        }
    }
    return card_images_.inline_images(settings, send_type);
}

LindoraService::CardImageScope::CardImageScope(const LindoraService& service) : service_(service) {
    service_.card_images_.clear();
    service_.card_refusal_told_ = false;
}

LindoraService::CardImageScope::~CardImageScope() {
    // The picture is held no longer than the operation that prepared it.
    service_.card_images_.clear();
}

bool LindoraService::_stop_requested() const {
    return graceful_stop_requested() || (hooks_.stop_requested && hooks_.stop_requested());
}

void LindoraService::_report_progress(const RunResult& result, bool finished) const {
    if (!hooks_.progress)
        return;
    progress_.done = result.sent + result.skipped + result.failed;
    progress_.finished = finished;
    hooks_.progress(progress_);
}

QList<LindoraService::Occasion>
LindoraService::_plan_occasions(RunContext& context, SQLite::Database& conn,
                                const QList<Member>& due_members) const {
    const AppSettings& settings = context.settings;
    const QList<Member>& members = context.members;
    const QDate& check_date = context.check_date;
    QList<Occasion> occasions;
    for (const Member& member : due_members) {
        if (is_due_on(member.birthday_day, member.birthday_month, check_date)) {
            const QDate event_date = scheduled_birthday_date(
                member.birthday_day, member.birthday_month, check_date.year());
            occasions.append({&member,
                              context.direct_cards
                                  ? _planned_direct_card_recipients(settings, member, members)
                                  : _planned_recipients(settings, member, members),
                              event_date, false});
        }
        if (context.direct_cards)
            continue;
        if (const auto advance_date = _advance_event_date(settings, member, check_date))
            occasions.append(
                {&member, _planned_advance_recipients(settings), *advance_date, false});
    }
    if (context.direct_cards)
        return occasions;
    for (const QDate& day : _catch_up_dates(settings, check_date)) {
        for (const Member& member : due_members) {
            if (!is_due_on(member.birthday_day, member.birthday_month, day))
                continue;
            // Someone entered after the birthday was not missed on that day.
            if (member.id) {
                const std::optional<QDate> created = member_created_on(conn, *member.id);
                if (created && *created > day)
                    continue;
            }
            QList<PlannedMail> planned = _planned_recipients(settings, member, members);
            if (_missed_birthday(context, member, planned, day))
                occasions.append({&member, std::move(planned), day, true});
        }
    }
    return occasions;
}

SmtpSettings LindoraService::_mailer_settings(const AppSettings& settings) const {
    SmtpSettings smtp = settings.smtp;
    // XOAUTH2 names the account that the token belongs to.
    if (smtp.auth == SMTP_AUTH_OAUTH2)
        smtp.username = oauth_login_user(settings);
    return smtp;
}

void LindoraService::_use_access_token(MailSender& mailer, const AppSettings& settings,
                                       SQLite::Database& conn) const {
    auto* const smtp = dynamic_cast<SmtpMailer*>(&mailer);
    if (!smtp || settings.smtp.auth != SMTP_AUTH_OAUTH2)
        return;
    // Asked by the mailer at the first mail only, so a run without mails asks nobody; the
    // access token lives in the mailer, a rotated refresh token goes to the database at once.
    // Sending asks for its own scope only: a sign-in from before the copies were switched on
    // must go on sending (the copies ask for the mailbox's scope themselves).
    OAuthSettings oauth = settings.oauth;
    oauth.imap = false;
    smtp->set_access_token_source([&conn, oauth] {
        SettingsRepository repo(conn);
        return fetch_access_token(repo, oauth);
    });
}

LindoraService::RunMembers LindoraService::_read_run_members(const AppSettings& settings,
                                                             const MemberRepository& store,
                                                             const QDate& check_date,
                                                             bool direct_cards) const {
    // Only the members with an occasion on one of the event dates, in birthday order: the
    // same members in the same order as a walk through all of them would find.
    RunMembers read;
    read.due = store.list_due_on(_wanted_event_dates(settings, check_date, direct_cards));
    // The info mails go to every active member, so the whole list is read only when a
    // birthday (on the check date, or a belated one) needs it.
    QList<QDate> birthday_days{check_date};
    if (!direct_cards)
        birthday_days.append(_catch_up_dates(settings, check_date));
    if (settings.notify_other_members &&
        std::any_of(read.due.cbegin(), read.due.cend(), [&](const Member& member) {
            return std::any_of(birthday_days.cbegin(), birthday_days.cend(), [&](const QDate& day) {
                return is_due_on(member.birthday_day, member.birthday_month, day);
            });
        })) {
        read.all = store.list_active_valid();
    }
    return read;
}

std::unique_ptr<MailSender> LindoraService::_make_mailer(const SmtpSettings& smtp) const {
    if (!mailer_factory_)
        return std::make_unique<SmtpMailer>(smtp);
    std::unique_ptr<MailSender> mailer = mailer_factory_(smtp);
    if (!mailer)
        throw Error(u"Für den Versand steht kein Mailprogramm bereit."_s);
    return mailer;
}

} // namespace lindora
