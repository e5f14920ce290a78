#include "lindora/gui/run_controller.h"

#include "lindora/base/clock.h"
#include "lindora/db/stores.h"
#include "lindora/gui/dialogs.h"
#include "lindora/gui/failures.h"
#include "lindora/gui/run_messages.h"
#include "lindora/service/service.h"

#include <QAction>
#include <QDate>
#include <QDateTime>
#include <QWidget>
#include <utility>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

const QStringList CHECK_LABELS{u"Geburtstage: "_s, u"Versendet/markiert: "_s, u"Übersprungen: "_s,
                               u"Fehler: "_s};
const QStringList SEND_TODAY_LABELS{u"Heutige Geburtstage: "_s, u"Mails versendet: "_s,
                                    u"Übersprungen: "_s, u"Fehler: "_s};
const QStringList DRY_RUN_LABELS{u"Geburtstage: "_s, u"Übersprungen: "_s};

// The box of a run by hand: what happened in one sentence, then the counters; a warning
// when mails failed or nothing went out that should have.
void show_run_box(QWidget* window, const QString& title, const QStringList& labels,
                  const RunRunner::Outcome& outcome, const QString& note) {
    const RunResult& result = outcome.result;
    if (result.dry_run) {
        const QString text = dry_run_summary(result) + u"\n\n"_s + labels[0] +
                             QString::number(result.due_members) + u'\n' + labels[1] +
                             QString::number(result.skipped) + note;
        show_information(window, title, text);
        return;
    }
    // A run stopped before its first mail has not looked at every birthday.
    const QString summary = outcome.cancelled && result.sent == 0 && result.failed == 0
                                ? u"Es wurde keine Mail versendet."_s
                                : run_summary(result, outcome.notes);
    const QString text = summary + u"\n\n"_s + run_counters(labels, result) + note;
    if (run_needs_warning(result, outcome.notes)) {
        show_warning(window, title, text);
    } else {
        show_information(window, title, text);
    }
}

const QString CANCELLED_NOTE =
    u"\n\nDer Lauf wurde abgebrochen. Was versendet wurde, steht im Protokoll; die übrigen "
    u"Mails sendet der nächste Lauf."_s;

} // namespace

RunController::RunController(QString db_path, SettingsRepository& settings, QWidget* window)
    : QObject(window), db_path_(std::move(db_path)), settings_(settings), window_(window) {
    runner_ = new RunRunner(db_path_, window);
    QObject::connect(runner_, &RunRunner::busy_changed, this,
                     [this](bool busy) { _enable_run_controls(!busy); });
}

void RunController::set_steps(Steps steps) {
    steps_ = std::move(steps);
}

bool RunController::closing() const {
    return steps_.closing && steps_.closing();
}

void RunController::add_run_control(QWidget* control) {
    controls_.append(control);
    // A page built while a run is under way starts with its run buttons off.
    if (busy()) {
        control->setEnabled(false);
    }
}

void RunController::add_run_control(QAction* control) {
    actions_.append(control);
    if (busy()) {
        control->setEnabled(false);
    }
}

bool RunController::save_first(Needs needs) {
    if (steps_.save_options && !steps_.save_options()) {
        return false;
    }
    // The cards of "Heute senden" and of the test mail use the texts and the design as they
    // stand in the editor; the whole check uses the stored templates.
    if (needs == Needs::options_and_editor && steps_.save_editor && !steps_.save_editor()) {
        return false;
    }
    return true;
}

void RunController::refresh_log() {
    if (steps_.refresh_log) {
        steps_.refresh_log();
    }
}

void RunController::check_today(bool dry_run) {
    // The buttons are disabled during a run; a shortcut must not start a second one either.
    if (busy() || closing()) {
        return;
    }
    if (!save_first(Needs::options)) {
        return;
    }
    const QDate today = current_date();
    RunRunner::Outcome outcome;
    const std::optional<QString> failure = failure_of([this, today, dry_run, &outcome] {
        outcome = runner_->run(
            [today, dry_run](LindoraService& service) {
                // A person asked: every due mail is tried at once.
                service.set_automatic(false);
                return service.run(today, dry_run, false, false);
            },
            dry_run ? u"Testlauf"_s : u"Heute prüfen"_s);
    });
    // Quitting closed the connection; there is no one left to tell.
    if (closing()) {
        return;
    }
    // Also after a failure: the mails sent before it are listed.
    const std::optional<QString> refresh_failure = failure_of([this] { refresh_log(); });
    if (failure) {
        show_critical(window_, u"Prüfung fehlgeschlagen"_s, *failure);
    } else {
        last_notes_ = outcome.notes;
        show_run_box(window_,
                     outcome.cancelled ? u"Prüfung abgebrochen"_s : u"Prüfung abgeschlossen"_s,
                     dry_run ? DRY_RUN_LABELS : CHECK_LABELS, outcome,
                     outcome.cancelled ? CANCELLED_NOTE : QString());
    }
    if (refresh_failure) {
        show_critical(window_, u"Protokoll"_s, *refresh_failure);
    }
    Q_EMIT run_finished();
}

void RunController::send_today() {
    if (busy() || closing()) {
        return;
    }
    if (!save_first(Needs::options_and_editor)) {
        return;
    }
    const QDate today = current_date();
    RunRunner::Outcome outcome;
    std::optional<QString> failure = failure_of([this, today, &outcome] {
        outcome = runner_->run(
            [today](LindoraService& service) {
                service.set_automatic(false);
                return service.send_direct_cards(today, false, false, false);
            },
            u"Heute senden"_s);
    });
    if (closing()) {
        return;
    }
    if (!failure) {
        // Today counts as done for the timer, also after "Abbrechen": the user stopped the
        // sending, and the timer is not to send the rest a minute later.
        failure = failure_of([this, today] {
            settings_.set(u"last_background_check"_s, today.toString(Qt::ISODate));
        });
    }
    const std::optional<QString> refresh_failure = failure_of([this] { refresh_log(); });
    if (failure) {
        show_critical(window_, u"Heute senden fehlgeschlagen"_s, *failure);
    } else {
        last_notes_ = outcome.notes;
        if (steps_.notify) {
            steps_.notify(outcome.result);
        }
        show_run_box(window_, outcome.cancelled ? u"Heute senden abgebrochen"_s : u"Heute senden"_s,
                     SEND_TODAY_LABELS, outcome, outcome.cancelled ? CANCELLED_NOTE : QString());
    }
    if (refresh_failure) {
        show_critical(window_, u"Protokoll"_s, *refresh_failure);
    }
    Q_EMIT run_finished();
}

std::optional<RunResult> RunController::run_automatic(const QDate& today) {
    // No dialog: the window and the tray go on while the worker sends.
    const RunRunner::Outcome outcome = runner_->run([today](LindoraService& service) {
        // The tick and the check after a member change: mails that failed earlier today
        // keep their repetition plan.
        service.set_automatic(true);
        return service.run(today, false, false, true);
    });
    // Stopped before its end (the desktop session ending): today is not done yet.
    if (closing() || outcome.cancelled) {
        return std::nullopt;
    }
    last_notes_ = outcome.notes;
    return outcome.result;
}

std::optional<RunResult> RunController::run_due_retries() {
    // One look at today's log entries here, so that a tick with nothing due starts no worker
    // and leaves the run controls alone.
    const std::optional<QDateTime> due = LindoraService(db_path_).next_retry_time();
    if (!due || *due > current_local_time()) {
        return std::nullopt;
    }
    bool ran = false;
    const RunRunner::Outcome outcome = runner_->run([&ran](LindoraService& service) {
        const std::optional<RunResult> result = service.run_due_retries();
        ran = result.has_value();
        return result.value_or(RunResult{});
    });
    if (!ran || closing() || outcome.cancelled) {
        return std::nullopt;
    }
    last_notes_ = outcome.notes;
    return outcome.result;
}

void RunController::send_test_mail(const QString& recipient) {
    LindoraService(db_path_).send_test(recipient);
    // Remembered for the setup checklist: one test mail that reached the server is enough.
    failure_of([this] {
        settings_.set(u"test_mail_sent_at"_s,
                      current_local_time().toString(u"yyyy-MM-ddTHH:mm:ss"_s));
    });
    Q_EMIT test_mail_sent();
}

void RunController::stop_for_quit() {
    runner_->stop_for_quit();
}

void RunController::_enable_run_controls(bool enabled) {
    for (const QPointer<QWidget>& control : std::as_const(controls_)) {
        if (control) {
            control->setEnabled(enabled);
        }
    }
    for (const QPointer<QAction>& action : std::as_const(actions_)) {
        if (action) {
            action->setEnabled(enabled);
        }
    }
}

} // namespace lindora
