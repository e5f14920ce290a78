/*
 * Runs a job on a worker thread while a local event loop keeps the calling thread responsive, and
 * hands back the result or rethrows the failure there. Progress travels from the worker through
 * Shared and a queued call to _deliver_progress, which updates the dialog and emits
 * progress_changed. Stopping goes the other way: cancel sets a flag that the service reads through
 * its hook. Widgets are touched only on the window's thread, and the worker is joined before its
 * results are read.
 */
#include "lindora/gui/run_runner.h"

#include "lindora/base/errors.h"
#include "lindora/gui/widgets.h"
#include "lindora/service/graceful_stop.h"

#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

using namespace Qt::StringLiterals;

namespace lindora {

RunProgressDialog::RunProgressDialog(const QString& title, QWidget* parent) : QDialog(parent) {
    setWindowTitle(title);
    setWindowModality(Qt::ApplicationModal);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setMinimumWidth(380);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(12);
    status_label = new QLabel(u"Lauf wird vorbereitet …"_s);
    status_label->setAccessibleName(u"Stand des Laufs"_s);
    layout->addWidget(status_label);
    progress_bar = new QProgressBar;
    progress_bar->setAccessibleName(u"Fortschritt"_s);
    // No range yet: a busy bar until the run knows its mails.
    progress_bar->setRange(0, 0);
    progress_bar->setTextVisible(false);
    layout->addWidget(progress_bar);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_button = make_button(u"Abbrechen"_s, u"secondary"_s);
    QObject::connect(cancel_button, &QPushButton::clicked, this, &RunProgressDialog::reject);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);
}

// A negative planned count means the number of mails is not known yet, which keeps the bar busy.
// Once show_stopping was called the bar still moves, but the status text stays as it is.
void RunProgressDialog::show_progress(const RunProgress& progress) {
    if (progress.planned < 0) {
        progress_bar->setRange(0, 0);
        if (!stopping_) {
            status_label->setText(!progress.text.isEmpty() ? progress.text
                                  : progress.waiting_for_other_run
                                      ? u"Wartet auf einen anderen Versandlauf …"_s
                                      : u"Lauf wird vorbereitet …"_s);
        }
        return;
    }
    // planned is at least 0 here, as std::clamp needs a lower bound not above the upper one.
    const int done = std::clamp(progress.done, 0, progress.planned);
    progress_bar->setRange(0, std::max(progress.planned, 1));
    // A range of 0 to 0 would show a busy bar, so a run with nothing planned gets the range 0 to 1
    // and the value 1: a full bar.
    progress_bar->setValue(progress.planned == 0 ? 1 : done);
    if (!stopping_) {
        // While the run waits (for the provider's sending limit), it says so instead of the count.
        status_label->setText(progress.text.isEmpty()
                                  ? u"%1 von %2 Mails"_s.arg(done).arg(progress.planned)
                                  : progress.text);
    }
}

void RunProgressDialog::show_stopping() {
    stopping_ = true;
    status_label->setText(u"Wird nach der laufenden Mail abgebrochen …"_s);
    cancel_button->setEnabled(false);
}

// Does not call QDialog::reject, so the dialog stays open until run() destroys it. After
// show_stopping a further Escape asks for nothing more.
void RunProgressDialog::reject() {
    if (!stopping_) {
        Q_EMIT cancel_requested();
    }
}

// What the worker and the window's thread share during one run.
struct RunRunner::Shared {
    // Set on the window's thread and read by the worker through the run hook, hence atomic.
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    // Only on the window's thread: "Abbrechen", or the application quitting.
    bool stopped_early = false;
    // Guards latest and delivery_posted while the worker runs. failure, result and notes need no
    // lock: the worker writes them and run() reads them only after the join.
    std::mutex mutex;
    RunProgress latest;
    bool delivery_posted = false;
    std::exception_ptr failure;
    RunResult result;
    RunNotes notes;
};

RunRunner::RunRunner(QString db_path, QWidget* window)
    : QObject(window), db_path_(std::move(db_path)), window_(window) {}

RunRunner::~RunRunner() = default;

RunRunner::Outcome RunRunner::run(const Job& job, const QString& progress_title) {
    // The event loop below goes on handling clicks and timers, so a second call can arrive while
    // the first is still waiting here.
    if (busy_) {
        throw Error(u"Ein Versandlauf ist bereits im Gange."_s);
    }
    busy_ = true;
    Q_EMIT busy_changed(true);
    // An end of the desktop session stopped the run before; this one is asked for anew.
    reset_graceful_stop();
    auto shared = std::make_shared<Shared>();
    shared_ = shared;
    if (!progress_title.isEmpty()) {
        dialog_ = std::make_unique<RunProgressDialog>(progress_title, window_);
        QObject::connect(dialog_.get(), &RunProgressDialog::cancel_requested, this,
                         &RunRunner::cancel);
        // The dialog is the timer's context object: if the run ends and destroys it before the
        // delay is over, it is not shown.
        QTimer::singleShot(dialog_delay_ms, dialog_.get(), &QWidget::show);
    }

    QEventLoop loop;
    const QString db_path = db_path_;
    std::thread worker([this, shared, job, db_path, &loop] {
        try {
            LindoraService service(db_path);
            service.set_run_hooks(RunHooks{[this, shared](const RunProgress& progress) {
                                               const std::lock_guard lock(shared->mutex);
                                               shared->latest = progress;
                                               // One delivery at a time: a run that skips thousands
                                               // of mails would otherwise flood the window's queue.
                                               if (!shared->delivery_posted) {
                                                   shared->delivery_posted = true;
                                                   QMetaObject::invokeMethod(
                                                       this, [this] { _deliver_progress(); },
                                                       Qt::QueuedConnection);
                                               }
                                           },
                                           [shared] { return shared->stop.load(); }});
            shared->result = job(service);
            shared->notes = RunNotes{service.failure_reasons(), service.skipped_without_address(),
                                     service.copy_warning()};
        } catch (...) {
            shared->failure = std::current_exception();
        }
        // Set before the quit is posted, so that a loop left by that quit finds the flag true.
        shared->ended = true;
        // Queued, because a quit() that came before exec() would have no effect; a posted one
        // waits until the loop runs.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    if (!shared->ended) {
        // The loop ends early only when the application quits: the run stops after its mail.
        shared->stop = true;
        shared->stopped_early = true;
    }
    // The worker uses loop by reference and writes the results, so it must have ended before
    // either is touched or destroyed. After an early end of the loop this blocks until the job
    // returns.
    worker.join();
    // The desktop session ending stops the run like "Abbrechen" does.
    if (graceful_stop_requested()) {
        shared->stopped_early = true;
    }

    // Cleaned up before a failure is rethrown, so the caller finds no progress dialog left and can
    // start another run.
    dialog_.reset();
    shared_.reset();
    busy_ = false;
    Q_EMIT busy_changed(false);

    if (shared->failure) {
        std::rethrow_exception(shared->failure);
    }
    Outcome outcome;
    outcome.result = shared->result;
    outcome.notes = shared->notes;
    const RunProgress last = shared->latest;
    // A stop that came too late to matter does not count: stopped at 3 of 12 mails is cancelled,
    // but a finished run with 12 of 12 is not, even if "Abbrechen" was pressed during the last
    // one.
    outcome.cancelled =
        shared->stopped_early && (!last.finished || last.planned < 0 || last.done < last.planned);
    return outcome;
}

// Only sets flags and returns at once; run() goes on waiting until the worker has ended.
void RunRunner::cancel() {
    if (!shared_) {
        return;
    }
    shared_->stop = true;
    shared_->stopped_early = true;
    if (dialog_) {
        dialog_->show_stopping();
    }
}

void RunRunner::stop_for_quit() {
    cancel();
    if (dialog_) {
        dialog_->hide();
    }
}

void RunRunner::_deliver_progress() {
    // A queued delivery can arrive after run() has dropped the shared state.
    if (!shared_) {
        return;
    }
    RunProgress progress;
    {
        // The copy and the cleared flag belong under one lock: a report that comes later posts a
        // new delivery, so the newest progress is not lost. The lock is released before the dialog
        // is updated, so the worker does not wait for painting.
        const std::lock_guard lock(shared_->mutex);
        progress = shared_->latest;
        shared_->delivery_posted = false;
    }
    if (dialog_) {
        dialog_->show_progress(progress);
    }
    Q_EMIT progress_changed(progress);
}

} // namespace lindora
