// The run's delivery: the mails built from the templates, the day's limit shared out, the
// pacing, and each mail handed to the sender with its outcome recorded.

#include "lindora/db/schema.h"
#include "lindora/service/card.h"
#include "lindora/service/mail_html.h"
#include "lindora/service/run_internal.h"
#include "lindora/service/templates.h"

#include <QHash>
#include <QSet>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace lindora {

using namespace service_detail;

// Gives each rank its part of what the day's limit still allows, by counting the due mails with
// the test the delivery uses (_mail_state) and serving the ranks in ascending order. It reads
// context.delivery unchecked, so a Delivery must exist. It is meant for a limit that is set: with
// send_limit_per_day at 0 every share would become 0, which holds mails back, while "no limit" is
// the -1 the shares start with.
void LindoraService::_share_day_limit(RunContext& context, const QList<Occasion>& occasions,
                                      const QList<Digest>& digests) {
    int wanted[RANK_COUNT] = {0, 0, 0};
    for (const Digest& digest : digests) {
        const QString event_text = digest.event_date.toString(Qt::ISODate);
        const PlannedMail plan{TYPE_MEMBER_NOTICE, digest.recipient};
        // A digest is one mail however many members it names, so a single due member is enough to
        // count it, and it counts once.
        if (std::any_of(digest.members.cbegin(), digest.members.cend(), [&](const Member* member) {
                return _mail_state(context, *member, plan, event_text, nullptr) == MailState::Due;
            }))
            ++wanted[static_cast<int>(LimitRank::notice)];
    }
    for (const Occasion& occasion : occasions) {
        const QString event_text = occasion.event_date.toString(Qt::ISODate);
        // The force flag is changed on a copy, so the run's own context keeps its setting. For a
        // belated occasion the probe ignores force, so mails the log shows as sent are not counted
        // as wanted.
        RunContext probe = context;
        probe.force = occasion.belated ? false : context.force;
        for (const PlannedMail& plan : occasion.planned) {
            if (_mail_state(probe, *occasion.member, plan, event_text, nullptr) == MailState::Due)
                ++wanted[rank_of(plan.send_type)];
        }
    }
    // Clamped at 0 because more may have gone out today than the limit allows, for instance after
    // it was lowered; a negative rest would turn into negative shares, and a negative share is not
    // held back.
    int left = std::max(0, context.settings.send_limit_per_day -
                               context.log.sent_count_since(context.delivery->day_start));
    // Each rank takes what it wants from the rest before the next one is looked at. With a limit
    // of 10, 4 sent today and 3, 5 and 2 mails wanted, the rest is 6 and the shares become 3, 3
    // and 0.
    for (int rank = 0; rank < RANK_COUNT; ++rank) {
        context.delivery->share[rank] = std::min(wanted[rank], left);
        left -= context.delivery->share[rank];
    }
}

// Decides what is to happen with one mail, for planning and sending alike; it only reads, so it
// can be asked repeatedly. The order of the tests matters: address, row written ahead, earlier
// success, then earlier failures. attempts may be null, and it is filled only where the failures
// are known: on Waiting, on Due after the lookup, and for a row written ahead. On the other
// returns it keeps what the caller put in.
LindoraService::MailState LindoraService::_mail_state(RunContext& context, const Member& member,
                                                      const PlannedMail& plan,
                                                      const QString& event_text,
                                                      FailedAttempts* attempts) {
    if (plan.recipient.isEmpty())
        return MailState::NoAddress;
    // Its row was written ahead at the previous mail's acceptance, after the same lookup;
    // nothing has been sent since.
    if (context.delivery) {
        // All four parts of the key must match: member, recipient, send type and event date. The
        // attempts handed out are those found before the row was written ahead, so the coming
        // attempt is judged by the mail's history without that row.
        if (const Delivery::Prepared* ahead = context.delivery->prepared_for(
                member.id, plan.recipient, plan.send_type, event_text)) {
            if (attempts)
                *attempts = ahead->attempts;
            return MailState::Due;
        }
    }
    // A forced run skips this lookup and may send a mail again. A member without an id has no key
    // to look up and is taken as not yet sent.
    if (!context.force && member.id &&
        context.log.has_successful_send(member.id, plan.recipient, event_text, plan.send_type))
        return MailState::Sent;
    // The repetition times matter only to a real delivery. A dry run, or a call without a
    // Delivery, therefore reports a mail that failed earlier as Due, not as Waiting.
    if (context.dry_run || !member.id || !context.delivery)
        return MailState::Due;
    // Looked up even in a forced run: the verdict is ignored there, but _send_logged still needs
    // the count to tell whether this is the last automatic attempt.
    const FailedAttempts earlier = context.log.failed_attempts(
        member.id, plan.recipient, event_text, plan.send_type, context.delivery->day_start);
    if (attempts)
        *attempts = earlier;
    if (!context.force &&
        !attempt_verdict(earlier, context.delivery->automatic, current_local_time()).try_now)
        return MailState::Waiting;
    return MailState::Due;
}

// Fills one template for one member and recipient. Subject and plain text are rendered from the
// member as _member_as_shown gives it for this send type, while _render_html gets the member
// unchanged together with the send type. A TemplateError is not caught here; _send_planned turns
// it into failed mails of that type.
OutgoingMail LindoraService::_build_mail(const AppSettings& settings,
                                         const QString& subject_template,
                                         const QString& body_template, const QString& send_type,
                                         const Member& member, const QString& recipient,
                                         const QDate& check_date,
                                         const std::optional<QDate>& event_date) {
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

// Sends the planned mails of one member for one event date. Each mail passes the same gates in a
// fixed order: stop request, state, address, day's share, unreachable server, template, dry run,
// pause for the per-minute limit, and then the sending itself. A gate that holds a mail moves on
// to the next one; only a stop request, at the top or during the pause, ends the whole call. Each
// outcome is counted in context.result.
void LindoraService::_send_planned(RunContext& context, const Member& member,
                                   const QList<PlannedMail>& planned, const QDate& event_date) {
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
        // Keeps the run's position current, so that the rows written ahead at this mail's
        // acceptance can be those of the mail that follows it.
        if (context.delivery)
            context.delivery->planned_at = at;
        _report_progress(result);
        FailedAttempts attempts;
        const MailState state = _mail_state(context, member, mail_plan, event_text, &attempts);
        // A deferred mail gets no new log row, so the wait itself does not add to its failed
        // attempts. It is listed as unsent with the attempts that explain the wait.
        if (state == MailState::Waiting) {
            ++result.deferred;
            result.unsent.append(
                waiting_mail(attempts, member.name, mail_plan.send_type, mail_plan.recipient));
            continue;
        }
        if (mail_plan.recipient.isEmpty()) {
            // With direct_cards a missing address is a failure that is logged and reported. In
            // other runs it is only skipped and counted, and leaves no row in the log.
            if (context.direct_cards) {
                context.log.add(logged_member, QString(), mail_plan.send_type, event_text,
                                STATUS_FAILED, u"Empfängeradresse fehlt."_s, context.dry_run);
                ++result.failed;
                _note_failure(u"Empfängeradresse fehlt."_s);
                note_unsent(result, UnsentMail::Why::failed, member, mail_plan.send_type, QString(),
                            u"Empfängeradresse fehlt."_s);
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
            // A reference, so the decrement below changes the run's share and holds for the
            // members that follow.
            int& share = delivery->share[rank_of(mail_plan.send_type)];
            if (share == 0) {
                // Over the day's limit: left for a later run, as if not yet due.
                ++result.held_back;
                // No row is written for a mail held back: the log gains no failed attempt, and a
                // later run finds the mail as it was.
                note_unsent(result, UnsentMail::Why::held_back, member, mail_plan.send_type,
                            mail_plan.recipient, QString());
                continue;
            }
            if (delivery->server_gone) {
                // Written in two steps because add takes no failure kind: set_outcome marks the
                // row as a temporary failure, since the mail itself was not refused. The share
                // stays untouched, as nothing was handed to the server.
                const qint64 row =
                    context.log.add(logged_member, mail_plan.recipient, mail_plan.send_type,
                                    event_text, STATUS_FAILED, NOT_TRIED, false);
                context.log.set_outcome(row, STATUS_FAILED, NOT_TRIED,
                                        QString::fromUtf16(FAILURE_TEMPORARY));
                ++result.failed;
                _note_failure(NOT_TRIED);
                note_unsent(result, UnsentMail::Why::failed, member, mail_plan.send_type,
                            mail_plan.recipient, NOT_TRIED);
                continue;
            }
            // A share of -1 means no limit and must stay -1, so only positive shares count down.
            if (share > 0)
                --share;
        }

        auto found = built.constFind(mail_plan.send_type);
        // A type that failed once is not built again, so its warning appears once per call. With
        // three planned mails of one type and a broken template, there is one warning and three
        // failed rows.
        if (found == built.cend() && !unfillable.contains(mail_plan.send_type)) {
            const TemplateText texts = context.templates.get(mail_plan.send_type);
            try {
                OutgoingMail fresh =
                    _build_mail(context.settings, texts.subject, texts.body, mail_plan.send_type,
                                member, mail_plan.recipient, context.check_date, text_event_date);
                // Added to the kept copy, once per send type; adding it per recipient to that same
                // copy would repeat the prefix.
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
        // Asked outside the build step, so that the second and later recipients of a faulty type
        // land here too. Beyond this point found points to a built mail.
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
            note_unsent(result, UnsentMail::Why::failed, member, mail_plan.send_type,
                        mail_plan.recipient, text);
            continue;
        }
        // A copy, because the kept mail carries the address of the recipient it was first built
        // for and serves the next ones as well.
        OutgoingMail mail = *found;
        mail.recipient = mail_plan.recipient;

        // A dry run has filled the template by now, so template faults show up in it too. Its
        // mails count as sent in the result, but their rows carry a status of their own.
        if (context.dry_run) {
            context.log.add(logged_member, mail_plan.recipient, mail_plan.send_type, event_text,
                            STATUS_DRY_RUN, QString(), true);
            ++result.sent;
            continue;
        }

        // The pause comes before _send_logged writes a row, so a stop during the wait does not
        // leave a failed attempt for a mail that was not tried.
        if (!_wait_for_turn(context))
            return;
        SendFailure failure = SendFailure::Permanent;
        QString error;
        const bool sent = _send_logged(context, mail, member, mail_plan.send_type, event_text,
                                       &failure, &attempts, &error);
        // Reported for successes as well: both count for the pacing, and any outcome but
        // Unreachable ends the row of unreachable attempts.
        _handed_over(context, !sent && failure == SendFailure::Unreachable);
        if (sent) {
            ++result.sent;
        } else {
            ++result.failed;
            _note_failure(error);
            note_unsent(result, UnsentMail::Why::failed, member, mail_plan.send_type,
                        mail_plan.recipient, error);
        }
    }
}

// Translates the state of a mail into the step a plan shows. It asks _mail_state, as the delivery
// does, so that plan and run agree, and it writes nothing.
LindoraService::PlannedStep LindoraService::_planned_step(RunContext& context, const Member& member,
                                                          const PlannedMail& mail_plan,
                                                          const QString& event_text) {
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

// Returns the mail for a plan, building it at the first request for its send type. The key is the
// send type alone, so built must serve one member and one event date only. The reference points
// into built and can dangle after the next insertion. The recipient in it is the one the entry was
// built for; another recipient's address has to come from mail_plan. Unlike in _send_planned, a
// TemplateError goes through to the caller.
const OutgoingMail& LindoraService::_planned_mail(const RunContext& context, const Member& member,
                                                  const PlannedMail& mail_plan,
                                                  const QDate& event_date,
                                                  QHash<QString, OutgoingMail>& built) {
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

// Builds one notice that names several members. Two lists are kept in the same order: the subject
// and plain text use the members as shown, the HTML part gets them unchanged.
OutgoingMail LindoraService::_digest_mail(const RunContext& context, const QString& recipient,
                                          const QList<const Member*>& named,
                                          const QDate& event_date) {
    QList<Member> members;
    QList<Member> shown;
    for (const Member* member : named) {
        members.append(*member);
        shown.append(_member_as_shown(*member, TYPE_MEMBER_NOTICE));
    }
    // The digest has a template of its own, although its log rows carry the type of the single
    // member notice. That shared type lets _mail_state recognise a member whether the notice went
    // out alone or in a digest.
    const TemplateText texts = context.templates.get(MEMBER_NOTICE_DIGEST_TEMPLATE.key);
    OutgoingMail mail;
    mail.recipient = recipient;
    mail.subject = _render_digest_template(texts.subject, shown, event_date);
    mail.body = _render_digest_template(texts.body, shown, event_date);
    mail.html_body = _render_member_notice_digest_html(context.settings, texts.subject, texts.body,
                                                       members, event_date);
    return mail;
}

// Sends one recipient the notice about all members still due on one date. The log keeps a row per
// member, while the day's share and the pacer see one mail. The result counts members: a digest
// naming three due members takes 1 from the share and adds 3 to sent, failed or held_back.
void LindoraService::_send_digest(RunContext& context, const Digest& digest) {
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
        // Each member is judged alone, so a digest that went out in part earlier, or gained a
        // member since, names only those still due.
        switch (_mail_state(context, *member, plan, event_text, &attempts)) {
        case MailState::Waiting:
            ++result.deferred;
            result.unsent.append(
                waiting_mail(attempts, member->name, plan.send_type, plan.recipient));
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
    // A single member gets the ordinary notice with its own template. This must come before the
    // share is touched, because _send_planned takes the share itself and would otherwise count the
    // mail twice.
    if (due.size() == 1) {
        _send_planned(context, *due.first().member, {plan}, digest.event_date);
        return;
    }

    Delivery* const delivery = context.delivery;
    if (delivery && !context.dry_run) {
        int& share = delivery->share[static_cast<int>(LimitRank::notice)];
        if (share == 0) {
            result.held_back += int(due.size());
            for (const Row& row : due)
                note_unsent(result, UnsentMail::Why::held_back, *row.member, plan.send_type,
                            plan.recipient, QString());
            return;
        }
        if (delivery->server_gone) {
            // Every named member needs a row of its own, marked temporary, since later lookups go
            // by member.
            for (const Row& row : due) {
                const qint64 id = context.log.add(*row.member, plan.recipient, plan.send_type,
                                                  event_text, STATUS_FAILED, NOT_TRIED, false);
                context.log.set_outcome(id, STATUS_FAILED, NOT_TRIED,
                                        QString::fromUtf16(FAILURE_TEMPORARY));
                ++result.failed;
                note_unsent(result, UnsentMail::Why::failed, *row.member, plan.send_type,
                            plan.recipient, NOT_TRIED);
            }
            return;
        }
        if (share > 0)
            --share;
    }

    QList<const Member*> named;
    // The key holds the event date and the ids of the due members in order, separated by spaces so
    // that ids cannot run together: members 7 and 12 on 3 May 2030 give "2030-05-03 7 12". A
    // recipient for whom fewer members are due gets another key, and so another text.
    QString named_key = event_text;
    for (const Row& row : due) {
        named.append(row.member);
        named_key += u' ' + QString::number(row.member->id.value_or(-1));
    }
    // Built once for all its recipients; each copy differs in its recipient only.
    OutgoingMail mail;
    // The kept digests live in the Delivery and so serve the whole operation; without a Delivery
    // each digest is built anew.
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
    if (!_wait_for_turn(context))
        return;

    // As for one mail (_send_logged): every row is written before the mail goes, as a
    // failure, and marked sent the moment the server has taken it; a row the log refuses
    // then is kept in the outcome journal, so that no later run sends the digest again.
    // The rows of one mail are written, and marked, together: one commit each time.
    QList<AttemptKey> keys;
    for (const Row& row : due)
        keys.append({row.member, plan, event_text});
    // The ids must come back in the order of the keys, which is the order of due: the failure
    // branch below pairs ids[i] with due[i].
    const QList<qint64> ids = _attempt_rows(context, keys);
    bool accepted = false;
    QList<qint64> unrecorded;
    QString journal_error;
    QString error;
    SendFailure kind = SendFailure::Permanent;
    try {
        context.mailer.send_confirmed(mail, [&] {
            accepted = true;
            // The rows are recorded together or treated as unrecorded together; when this fails,
            // every one of them goes to the journal and is tried again after the sending.
            if (_record_sent_at_acceptance(context, ids))
                return;
            for (const qint64 id : std::as_const(ids)) {
                unrecorded.append(id);
                if (context.journal) {
                    // Caught for each row, so that one entry that cannot be written does not keep
                    // the others out of the journal, and the failure does not travel up through
                    // the mailer. The message is kept for the later attempt to record the row.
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
        // The members of one digest can have different histories, so the closing note is decided
        // row by row and added to a copy of the text. For one member this may be the last
        // automatic attempt while another still has some left.
        for (qsizetype i = 0; i < due.size(); ++i) {
            QString text = error;
            if (last_automatic_attempt(due[i].attempts, kind))
                text += kind == SendFailure::Permanent ? PERMANENT_LEFT_ALONE : TEMPORARY_GIVEN_UP;
            _retry_log_write(context, [&] {
                context.log.set_outcome(ids[i], STATUS_FAILED, text, failure_kind_text(kind));
            });
            note_unsent(result, UnsentMail::Why::failed, *due[i].member, plan.send_type,
                        plan.recipient, text);
        }
        _note_failure(error);
    }
    // An empty error stands for success here. That works because send_failure_text replaces an
    // empty message with a general one, so a caught failure leaves a text. The digest is handed
    // over once, whatever the number of its rows.
    _handed_over(context, !error.isEmpty() && kind == SendFailure::Unreachable);
    (error.isEmpty() ? result.sent : result.failed) += int(due.size());
}

// Hands one mail to the server and records its outcome; true means that the server accepted it,
// even if the log could not be updated at that moment. failure and error_text may be null and are
// set only when the result is false. attempts must come from the lookup before this attempt, as it
// decides whether automatic runs will try again.
bool LindoraService::_send_logged(RunContext& context, const OutgoingMail& mail,
                                  const Member& member, const QString& send_type,
                                  const QString& event_text, SendFailure* failure,
                                  const FailedAttempts* attempts, QString* error_text) {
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
            // Runs inside the mailer's callback. A false result does not make the mail a failure:
            // the row goes to the journal first and is recorded after send_confirmed has ended.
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
        // The mail is out, so all that is left is to get its row marked as sent; the journal's
        // error goes along in case the row could not be kept there either.
        if (!recorded)
            _record_sent_after_acceptance(context, row, mail.recipient, journal_error);
        return true;
    }
    if (failure)
        *failure = kind;
    // The row says when the day's automatic runs stop trying, and why.
    if (attempts && member.id && last_automatic_attempt(*attempts, kind))
        error += kind == SendFailure::Permanent ? PERMANENT_LEFT_ALONE : TEMPORARY_GIVEN_UP;
    // Replaces the "not finished" failure the row was written with by the real reason and its
    // kind, on which later decisions about a retry rest.
    _retry_log_write(context,
                     [&] { log.set_outcome(row, STATUS_FAILED, error, failure_kind_text(kind)); });
    // Handed out after the closing note was added, so the run's result shows the same text as the
    // log.
    if (error_text)
        *error_text = error;
    return false;
}

QString LindoraService::_render(const QString& template_text, const Member& member,
                                const QDate& check_date, const std::optional<QDate>& event_date) {
    return _render_template(template_text, member, check_date, event_date);
}

// The refusal is looked up here only for the warning; which images go along is decided by
// card_images_. Once the warning was given, the flag, tested before the lookup, spares further
// checks of the image.
QList<InlineImage> LindoraService::_inline_images(const AppSettings& settings,
                                                  const QString& send_type) {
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

// Waits until the per-minute limit allows another mail. False means that a stop was requested, and
// the caller must then return without sending. Without a Delivery there is nothing to pace, and
// the answer is true at once.
bool LindoraService::_wait_for_turn(RunContext& context) {
    if (!context.delivery)
        return true;
    const bool go_on = context.delivery->pacer.wait_for_turn(
        [&] {
            progress_.text = WAITING_FOR_LIMIT;
            _report_progress(context.result);
        },
        [this] { return _stop_requested(); });
    // The text is set only if the pacer really had to wait; clearing it and reporting again
    // removes the waiting message from the display before the mail goes.
    if (!progress_.text.isEmpty()) {
        progress_.text.clear();
        _report_progress(context.result);
    }
    return go_on;
}

// To be called once after each attempt, so that the pacer and the unreachable count follow what
// really went to the server. Mails held back or not tried do not come here.
void LindoraService::_handed_over(RunContext& context, bool unreachable) {
    Delivery* delivery = context.delivery;
    if (!delivery)
        return;
    // Failed attempts are recorded too, so they use up the minute's allowance like accepted ones.
    delivery->pacer.record();
    // Only an unbroken row counts: unreachable, refused, unreachable gives 1, 0, 1 and the run
    // goes on, while two unreachable in succession reach 2 and set server_gone. The flag is not
    // taken back here, so the mails that follow are logged as not tried.
    delivery->unreachable_in_a_row = unreachable ? delivery->unreachable_in_a_row + 1 : 0;
    if (delivery->unreachable_in_a_row >= UNREACHABLE_IN_A_ROW)
        delivery->server_gone = true;
}

} // namespace lindora
