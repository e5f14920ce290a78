// The run's record of its mails: the send-log rows written ahead and at the server's
// acceptance, the outcome journal when the log refuses them, the log's retention.

#include "lindora/db/connection.h"
#include "lindora/service/run_internal.h"
#include "lindora/service/run_lock.h"
#include "lindora/service/sent_copy.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QThread>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace lindora {

using namespace service_detail;

QList<qint64> LindoraService::_attempt_rows(RunContext& context, const QList<AttemptKey>& keys) {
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

void LindoraService::_drop_prepared_rows(RunContext& context, bool patient) {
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

QList<LindoraService::AttemptKey> LindoraService::_next_due_mail(RunContext& context) {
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

bool LindoraService::_record_sent_at_acceptance(RunContext& context, const QList<qint64>& rows) {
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
                                                   const QString& journal_error) {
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

void LindoraService::_retry_log_write(RunContext& context, const std::function<void()>& write) {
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

void LindoraService::_apply_log_retention(const AppSettings& settings, LogRepository& log,
                                          const QDate& check_date) {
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

} // namespace lindora
