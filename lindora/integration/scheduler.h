#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace lindora {

// The daily scheduled task of the Windows Task Scheduler, managed through schtasks.
inline const QString TASK_NAME = QStringLiteral("LindoraDailyCheck");

// What schtasks reported: its exit status and what it wrote to standard output and error.
struct ProcessResult {
    quint32 exit_code = 0;
    QString output;
    QString error_output;
};

// The options of the task's and the timer's run: a run for today, marked as automatic, so that
// mails that failed earlier today keep their repetition plan.
inline const QString WORKER_ARGUMENTS = QStringLiteral("--check-now --scheduled");

// Full path of the running program's executable, with the platform's separators.
QString executable_path();
// The task's action: the executable in double quotes, then WORKER_ARGUMENTS.
QString worker_command();

// The task definition that schtasks registers: daily at time_text ("HH:mm"; first start at
// the next such time from now), the action worker_command() for `executable`, run as
// `user_id` (a SID; none: left to schtasks) only while that user is logged on. It also starts
// on battery and keeps running when the laptop goes on battery, starts as soon as it can
// after a missed start (computer off or asleep), never runs twice at once and is ended after
// an hour. A time that is no time of day goes in as received, for schtasks to refuse.
QString daily_task_definition(const QString& time_text, const QString& executable,
                              const QString& user_id);
// The definition as schtasks reads it from a file: UTF-16 little endian with a byte order mark.
QByteArray daily_task_definition_file(const QString& definition);

// The schtasks arguments for creating (or replacing) the task from a definition file, and for
// deleting it.
QStringList daily_task_create_arguments(const QString& definition_path);
QStringList daily_task_delete_arguments();

// Creates or replaces the task (daily_task_definition for this program and user, written to
// a temporary folder that is removed afterwards). Raises PlatformError off Windows, when the
// file cannot be written or schtasks cannot be started, and when schtasks ends with a status
// other than 0 (the message carries status and output).
ProcessResult install_daily_task(const QString& time_text);
// Deletes the task; a missing task is a failure, as schtasks reports it.
ProcessResult uninstall_daily_task();

// The daily check as a systemd user timer (Linux): a oneshot service that runs
// worker_command() and a timer that starts it every day at the given time; Persistent=true
// makes a start that the computer was off for happen at the next boot.
inline const QString TIMER_UNIT = QStringLiteral("lindora-daily-check.timer");
inline const QString SERVICE_UNIT = QStringLiteral("lindora-daily-check.service");

// <user_config_dir()>/systemd/user, where systemd looks for the user's own units.
QString systemd_user_unit_dir();
// The service unit's text for `executable`.
QString daily_check_service_unit(const QString& executable);
// The timer unit's text, daily at time_text ("HH:mm" or "H:mm"). Raises ValueError for
// anything else, since the text goes into the unit file.
QString daily_check_timer_unit(const QString& time_text);

// Runs `systemctl --user` with the arguments. Tests replace it; no value: the real one.
using SystemctlRunner = std::function<ProcessResult(const QStringList& arguments)>;
void set_systemctl_for_testing(std::optional<SystemctlRunner> runner);

// Writes both units and enables the timer (systemctl --user daemon-reload, then enable --now).
// Raises PlatformError with a German explanation when there is no user systemd to talk to
// (nothing is written then), when a file cannot be written and when systemctl refuses.
ProcessResult install_daily_timer(const QString& time_text);
// Disables the timer and removes both units. Raises PlatformError when none is set up, when
// there is no user systemd, and when systemctl refuses.
ProcessResult uninstall_daily_timer();

// The daily check where the platform has it: the scheduled task on Windows, the systemd user
// timer elsewhere.
ProcessResult install_daily_check(const QString& time_text);
ProcessResult uninstall_daily_check();

// The schtasks arguments that print the task's definition.
QStringList daily_task_query_arguments();
// The daily time ("HH:mm") in a task definition (its trigger's StartBoundary) or in a timer
// unit (OnCalendar); no value when there is none.
std::optional<QString> daily_time_in_definition(const QString& text);
// The definition of the daily check that is set up, as the platform keeps it (the task's
// XML; the timer unit followed by the service unit), or no value when none is.
std::optional<QString> installed_daily_check_definition();
// The time of the daily check that is set up, or no value when none is.
std::optional<QString> installed_daily_check_time();
// Whether a definition's action starts the run marked as automatic (WORKER_ARGUMENTS).
bool definition_marks_automatic(const QString& definition);
// A daily check set up by an earlier release, whose run is not marked as automatic, set up
// anew for the running program at the same time. False when none is set up or it is current.
bool update_daily_check_command();
// Points a daily check that is set up at the running program, at the same time (after an
// update or a move of the program). False when none is set up.
bool repoint_daily_check();

} // namespace lindora
