#include "lindora/service/service.h"

#include "lindora/base/birthday.h"
#include "lindora/base/clock.h"
#include "lindora/base/errors.h"
#include "lindora/base/german.h"
#include "lindora/base/paths.h"
#include "lindora/db/backup.h"
#include "lindora/db/connection.h"
#include "lindora/db/schema.h"
#include "lindora/db/stores.h"
#include "lindora/mailer/imap.h"
#include "lindora/mailer/smtp.h"
#include "lindora/model/mail_kind.h"
#include "lindora/oauth/oauth.h"
#include "lindora/service/card.h"
#include "lindora/service/delivery.h"
#include "lindora/service/graceful_stop.h"
#include "lindora/service/mail_html.h"
#include "lindora/service/outcome_journal.h"
#include "lindora/service/run_internal.h"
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

using namespace service_detail;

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
    // The day's first run keeps a copy first, with the journal applied; a failed copy is
    // told and the run goes on.
    for (const QString& warning : daily_backup(conn, db_path_))
        _warn(warning);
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
    delivery.automatic = automatic_.value_or(respect_pause);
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
        _warn(u"%1 zurückgehalten: Das Tageslimit des Anbieters von %2 Mails ist "
              u"erreicht. Ein späterer Lauf sendet sie."_s
                  .arg(count_of(result.held_back, u"Mail"_s, u"Mails"_s))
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
    // The day's repetition: an automatic run, whoever asks for it.
    const std::optional<bool> asked = std::exchange(automatic_, true);
    const auto restore = qScopeGuard([&] { automatic_ = asked; });
    return run(current_date(), false, false, true);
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
                                      SQLite::Database& conn) {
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

void LindoraService::_warn_invalid_birthdays(const MemberRepository& members) {
    for (const InvalidBirthday& record : members.list_invalid_birthdays()) {
        QString stored = u"Tag %1, Monat %2"_s.arg(record.day, record.month);
        if (!record.year.isEmpty())
            stored += u", Jahr %1"_s.arg(record.year);
        _warn(u"Warnung: Mitglied „%1“ (ID %2) wird übersprungen: Der gespeicherte Geburtstag "
              u"(%3) ist kein gültiges Datum."_s.arg(record.name, QString::number(record.id),
                                                     stored));
    }
}

void LindoraService::_note_failure(const QString& reason) {
    if (!reason.isEmpty() && !failure_reasons_.contains(reason))
        failure_reasons_.append(reason);
}

void LindoraService::_warn(const QString& text) {
    if (warning_handler_) {
        warning_handler_(text);
        return;
    }
    const QByteArray line = (text + u'\n').toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

bool LindoraService::_missed_birthday(RunContext& context, const Member& member,
                                      const QList<PlannedMail>& planned, const QDate& event_date) {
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

LindoraService::CardImageScope::CardImageScope(LindoraService& service) : service_(service) {
    service_.card_images_.clear();
    service_.card_refusal_told_ = false;
}

LindoraService::CardImageScope::~CardImageScope() {
    // The picture is held no longer than the operation that prepared it.
    service_.card_images_.clear();
}

bool LindoraService::_stop_requested() {
    return graceful_stop_requested() || (hooks_.stop_requested && hooks_.stop_requested());
}

void LindoraService::_report_progress(const RunResult& result, bool finished) {
    if (!hooks_.progress)
        return;
    progress_.done = result.sent + result.skipped + result.failed;
    progress_.finished = finished;
    hooks_.progress(progress_);
}

QList<Occasion> LindoraService::_plan_occasions(RunContext& context, SQLite::Database& conn,
                                                const QList<Member>& due_members) {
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
        for (JubileeOccasion& jubilee : _jubilee_occasions(settings, member, members, check_date))
            occasions.append({&member, std::move(jubilee.planned), jubilee.event_date, false});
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

SmtpSettings LindoraService::_mailer_settings(const AppSettings& settings) {
    SmtpSettings smtp = settings.smtp;
    // XOAUTH2 names the account that the token belongs to.
    if (smtp.auth == SMTP_AUTH_OAUTH2)
        smtp.username = oauth_login_user(settings);
    return smtp;
}

void LindoraService::_use_access_token(MailSender& mailer, const AppSettings& settings,
                                       SQLite::Database& conn) {
    auto* const smtp = dynamic_cast<SmtpMailer*>(&mailer);
    if (!smtp || settings.smtp.auth != SMTP_AUTH_OAUTH2)
        return;
    // Asked by the mailer at the first mail only, so a run without mails asks nobody; the
    // access token lives in the mailer, a rotated refresh token goes to the database at once.
    // A stop of the run ends the wait for the token service at once. Sending asks for its own
    // scope only: a sign-in from before the copies were switched on must go on sending (the
    // copies ask for the mailbox's scope themselves).
    OAuthSettings oauth = settings.oauth;
    oauth.imap = false;
    smtp->set_access_token_source([this, &conn, oauth] {
        SettingsRepository repo(conn);
        return fetch_access_token(repo, oauth, 30000, [this] { return !_stop_requested(); });
    });
}

std::unique_ptr<MailSender> LindoraService::_make_mailer(const SmtpSettings& smtp) {
    if (!mailer_factory_)
        return std::make_unique<SmtpMailer>(smtp);
    std::unique_ptr<MailSender> mailer = mailer_factory_(smtp);
    if (!mailer)
        throw Error(u"Für den Versand steht kein Mailprogramm bereit."_s);
    return mailer;
}

} // namespace lindora
