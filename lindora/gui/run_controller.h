#pragma once

#include "lindora/gui/run_runner.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class QAction;
class QDate;
class QWidget;

namespace lindora {

class SettingsRepository;
struct RunResult;

// The runs of the window: every page and the tray ask this object for one. It keeps runs from
// overlapping, stores first what a run started by hand needs, keeps the controls that start runs
// switched off while one is under way, and reports the result.
class RunController : public QObject {
    Q_OBJECT

public:
    // What a run started by hand stores first, so that it uses what is on screen.
    enum class Needs {
        options,            // "Heute prüfen", "Testlauf"
        options_and_editor, // "Heute senden", the test mail
    };

    // The window's parts that the runs depend on; the window sets them once its parts exist.
    struct Steps {
        // Each stores what its page shows; false (after telling the user) when the store failed.
        std::function<bool()> save_options;
        std::function<bool()> save_editor;
        // Reloads the log table; throws when the log cannot be read.
        std::function<void()> refresh_log;
        // Tray message about a run that found birthdays.
        std::function<void(const RunResult&)> notify;
        // True once the window is going away (quitting, connection closed).
        std::function<bool()> closing;
    };

    // window: the parent of the progress dialog and of the result boxes.
    RunController(QString db_path, SettingsRepository& settings, QWidget* window);

    void set_steps(Steps steps);

    bool busy() const { return runner_->busy(); }
    bool closing() const;
    // Tests and the quitting window: the runner that does the runs on its worker thread.
    RunRunner* runner() const { return runner_; }

    // Switched off while a run is under way.
    void add_run_control(QWidget* control);
    void add_run_control(QAction* control);

    // The one place that says what a run by hand stores first; false when a store failed.
    bool save_first(Needs needs);

    // "Heute prüfen" (dry_run false) and "Testlauf": today's whole check, pause ignored.
    void check_today(bool dry_run);
    // "Heute senden": today's greeting cards (and info mails), whatever the mail mode; today
    // then counts as done for the daily automation.
    void send_today();
    // A run for today that respects the pause, without a dialog; no value when the window went
    // away meanwhile or the run was stopped before its end. Throws what the run threw.
    std::optional<RunResult> run_automatic(const QDate& today);
    // The day's repetition of mails that failed for the time being, when one is due now: the
    // day's automatic run on the worker, without a dialog. No value when none is due or the
    // window went away meanwhile. Throws what the run threw.
    std::optional<RunResult> run_due_retries();
    // The test card to recipient, synchronously; throws the failure.
    void send_test_mail(const QString& recipient);
    // Reloads the log table (throws when it cannot be read).
    void refresh_log();
    // Before the application quits: a run under way ends after its mail.
    void stop_for_quit();
    // Why the last run's mails failed and how many had no address, for its tray message.
    const RunNotes& last_notes() const { return last_notes_; }

Q_SIGNALS:
    // A run started by hand has ended and its boxes are closed.
    void run_finished();
    // A test mail went out; the setup counts it as done from now on.
    void test_mail_sent();

private:
    void _enable_run_controls(bool enabled);

    QString db_path_;
    SettingsRepository& settings_;
    QWidget* window_ = nullptr;
    RunRunner* runner_ = nullptr;
    Steps steps_;
    QList<QPointer<QWidget>> controls_;
    QList<QPointer<QAction>> actions_;
    RunNotes last_notes_;
};

} // namespace lindora
