#pragma once

#include <QString>
#include <QStringList>

namespace lindora {

// The daily scheduled task of the Windows Task Scheduler, managed through schtasks.
inline const QString TASK_NAME = QStringLiteral("LindoraDailyCheck");

// What schtasks reported: its exit status and what it wrote to standard output and error.
struct ProcessResult {
    quint32 exit_code = 0;
    QString output;
    QString error_output;
};

// Full path of the running program's executable, with the platform's separators.
QString executable_path();
// The task's action: the executable in double quotes, then --check-now.
QString worker_command();

// The schtasks arguments for creating (or replacing) and for deleting the task.
QStringList daily_task_create_arguments(const QString& time_text);
QStringList daily_task_delete_arguments();

// Creates or replaces the task that starts worker_command() daily at time_text ("HH:mm",
// passed on unchecked). Raises PlatformError off Windows, when schtasks cannot be started,
// and when it ends with a status other than 0 (the message carries status and output).
ProcessResult install_daily_task(const QString& time_text);
// Deletes the task; a missing task is a failure, as schtasks reports it.
ProcessResult uninstall_daily_task();

} // namespace lindora
