#pragma once

// What the parts of a run share: texts of the send log, the pacing and limits of one
// operation's delivery. For lindora/service's own sources only.

#include "lindora/base/birthday.h"
#include "lindora/base/clock.h"
#include "lindora/base/errors.h"
#include "lindora/mailer/message.h"
#include "lindora/model/mail_kind.h"
#include "lindora/service/delivery.h"
#include "lindora/service/outcome_journal.h"
#include "lindora/service/service.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <exception>
#include <optional>
#include <sqlite3.h>

namespace lindora {

namespace service_detail {

using namespace Qt::StringLiterals;

// What the log and the user learn of a mail that did not go out.
inline QString send_failure_text(const std::exception& failure) {
    const QString text = error_message(failure);
    return text.isEmpty() ? u"Unbekannter Fehler beim Senden."_s : text;
}

inline const QString TYPE_DIRECT = mail_kind_text(MailKind::direct);
inline const QString TYPE_INTERNAL = mail_kind_text(MailKind::internal);
inline const QString TYPE_MEMBER_NOTICE = mail_kind_text(MailKind::member_notice);
inline const QString TYPE_INTERNAL_ADVANCE = mail_kind_text(MailKind::internal_advance);

inline const QString STATUS_SENT = u"sent"_s;
inline const QString STATUS_FAILED = u"failed"_s;
inline const QString STATUS_DRY_RUN = u"dry_run"_s;

inline const QString BELATED_SUBJECT_PREFIX = u"Nachträglich: "_s;
inline const QString TEST_SUBJECT_PREFIX = u"[Test] "_s;
// The error of a mail whose outcome was never recorded (the process ended during sending).
inline const QString SEND_NOT_FINISHED = u"Versand nicht abgeschlossen"_s;
inline const QString NOT_TRIED =
    u"Nicht versucht: Der SMTP-Server war in diesem Lauf zweimal hintereinander nicht "
    u"erreichbar. Ein späterer Lauf versucht die Mail erneut."_s;
inline const QString PERMANENT_LEFT_ALONE = QString::fromUtf16(PERMANENT_LEFT_ALONE_NOTE);
inline const QString TEMPORARY_GIVEN_UP = QString::fromUtf16(TEMPORARY_GIVEN_UP_NOTE);

// A due mail of the run that did not go out, as the run's result names it.
inline void note_unsent(RunResult& result, UnsentMail::Why why, const Member& member,
                        const QString& send_type, const QString& recipient, const QString& reason) {
    result.unsent.append({why, member.name, send_type, recipient, reason, QDateTime()});
}
inline const QString WAITING_FOR_LIMIT = u"Wartet auf das Versandlimit des Anbieters …"_s;

// After this many mails in a row that found the server unreachable, the run stops knocking.
constexpr int UNREACHABLE_IN_A_ROW = 2;

// The shares of the daily limit, in the order they are served.
constexpr int RANK_COUNT = LIMIT_RANK_COUNT;

inline int rank_of(const QString& send_type) {
    return static_cast<int>(limit_rank(send_type));
}

inline QString start_of_today() {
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

inline bool mode_sends_internal(const QString& mode) {
    return mail_mode_sends_internal(mode);
}

inline bool mode_sends_direct(const QString& mode) {
    return mail_mode_sends_cards(mode);
}

// The day a member was entered; no value when the stored time cannot be read.
inline std::optional<QDate> member_created_on(SQLite::Database& conn, qint64 member_id) {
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
inline void apply_journal(SQLite::Database& conn, OutcomeJournal& journal) {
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

inline bool is_full(const SQLite::Exception& error) {
    return (error.getErrorCode() & 0xff) == SQLITE_FULL;
}

// Brief pauses between attempts: each attempt on a lock waits the busy timeout itself.
constexpr int LOG_RETRY_PAUSE_MS = 200;
// The plan's stand-in for the mail sender: planning never sends.
class NoSender : public MailSender {
public:
    void send(const OutgoingMail&) override { throw Error(u"Beim Planen wird nichts gesendet."_s); }
};

} // namespace service_detail

struct LindoraService::Delivery {
    explicit Delivery(const AppSettings& settings, LogRepository& log)
        : day_start(service_detail::start_of_today()),
          pacer(settings.send_limit_per_minute,
                settings.send_limit_per_minute > 0
                    ? log.sent_times_since(stored_time(current_local_time().addSecs(-61)))
                    : QStringList()) {}
    // Automatic runs (the task's, the timer's, the tray's) keep to the repetition times; a run
    // that a person started tries every due mail at once.
    bool automatic = false;
    QString day_start;
    MinutePacer pacer;
    // Mails of each rank the daily limit still lets through; -1: no limit.
    int share[service_detail::RANK_COUNT] = {-1, -1, -1};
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

} // namespace lindora
