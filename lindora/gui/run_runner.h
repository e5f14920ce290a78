#pragma once

#include "lindora/service/service.h"

#include <QDialog>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace lindora {

// What a run's counters do not tell: why mails failed, and how many of the skipped ones had
// no address (the others had been sent before).
struct RunNotes {
    QStringList failure_reasons;
    int skipped_without_address = 0;
    // Copies that could not go to the sent folder, told once per day.
    QString copy_warning;
};

// The modal dialog of a run started by hand: how far the run is, and "Abbrechen".
class RunProgressDialog : public QDialog {
    Q_OBJECT

public:
    explicit RunProgressDialog(const QString& title, QWidget* parent = nullptr);

    void show_progress(const RunProgress& progress);
    // After "Abbrechen": the mail under way is finished first.
    void show_stopping();

    QLabel* status_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    QPushButton* cancel_button = nullptr;

Q_SIGNALS:
    void cancel_requested();

protected:
    // Escape and the title bar's close button cancel too; the dialog closes when the run ends.
    void reject() override;

private:
    bool stopping_ = false;
};

// Does the window's runs on a worker thread, one at a time, each with a fresh LindoraService
// (and so its own database connection), while the event loop goes on: the window keeps
// painting and the tray answers. run() returns when the run has ended.
class RunRunner : public QObject {
    Q_OBJECT

public:
    using Job = std::function<RunResult(LindoraService&)>;

    struct Outcome {
        RunResult result;
        // Stopped by "Abbrechen" (or by quitting) before every planned mail was handled.
        bool cancelled = false;
        RunNotes notes;
    };

    // window: the parent of the progress dialog.
    RunRunner(QString db_path, QWidget* window);
    ~RunRunner() override;

    bool busy() const { return busy_; }

    // Runs job on the worker and waits for it, with the events of this thread going on. With
    // a title, a run started by hand, it shows the progress dialog. A failure of the run is
    // thrown here, on the caller's thread. Throws Error when a run is already under way.
    Outcome run(const Job& job, const QString& progress_title = QString());

    // Asks the run under way to stop after the mail it is sending.
    void cancel();
    // Before the application quits: stops the run and hides its dialog, which would otherwise
    // refuse the close that quitting sends to every window.
    void stop_for_quit();

    // The dialog of the run under way, if it shows one.
    RunProgressDialog* progress_dialog() const { return dialog_.get(); }

    // How long a run by hand may take before its dialog shows, so that quick runs do not
    // flash one.
    int dialog_delay_ms = 300;

Q_SIGNALS:
    void busy_changed(bool busy);
    // The newest progress of the run under way, on this object's thread.
    void progress_changed(const lindora::RunProgress& progress);

private:
    struct Shared;

    void _deliver_progress();

    QString db_path_;
    QWidget* window_ = nullptr;
    bool busy_ = false;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<RunProgressDialog> dialog_;
};

} // namespace lindora
