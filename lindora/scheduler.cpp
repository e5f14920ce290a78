#include "lindora/scheduler.h"

#include "lindora/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include "lindora/platform/windows/process.h"
#include "lindora/platform/windows/windows_error.h"

#include <string>
#include <vector>
#endif

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

#ifdef Q_OS_WIN
namespace win = platform::windows;

ProcessResult _run_schtasks(const QStringList& arguments) {
    std::vector<std::wstring> wide;
    wide.reserve(static_cast<size_t>(arguments.size()));
    for (const QString& argument : arguments) {
        wide.push_back(argument.toStdWString());
    }
    try {
        const win::ProcessOutput output = win::run_process_checked(win::schtasks_path(), wide);
        return ProcessResult{static_cast<quint32>(output.exit_code),
                             QString::fromStdWString(win::console_text(output.output)),
                             QString::fromStdWString(win::console_text(output.error_output))};
    } catch (const win::ProcessFailed& failure) {
        throw PlatformError(QString::fromStdWString(failure.message()));
    } catch (const win::WindowsError& error) {
        throw PlatformError(QString::fromStdWString(error.message()));
    }
}
#else
[[noreturn]] void _unavailable() {
    throw PlatformError(u"Windows-Aufgabenplanung ist nur unter Windows verfügbar."_s);
}
#endif

} // namespace

QString executable_path() {
#ifdef Q_OS_WIN
    try {
        return QDir::toNativeSeparators(QString::fromStdWString(win::module_path()));
    } catch (const win::WindowsError& error) {
        throw PlatformError(QString::fromStdWString(error.message()));
    }
#else
    if (QCoreApplication::instance()) {
        return QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    }
    return QFileInfo(u"/proc/self/exe"_s).canonicalFilePath();
#endif
}

QString worker_command() {
    return u'"' + executable_path() + u"\" --check-now"_s;
}

QStringList daily_task_create_arguments(const QString& time_text) {
    return {u"/Create"_s, u"/TN"_s,   TASK_NAME, u"/TR"_s,  worker_command(),
            u"/SC"_s,     u"DAILY"_s, u"/ST"_s,  time_text, u"/F"_s};
}

QStringList daily_task_delete_arguments() {
    return {u"/Delete"_s, u"/TN"_s, TASK_NAME, u"/F"_s};
}

ProcessResult install_daily_task(const QString& time_text) {
#ifdef Q_OS_WIN
    return _run_schtasks(daily_task_create_arguments(time_text));
#else
    Q_UNUSED(time_text);
    _unavailable();
#endif
}

ProcessResult uninstall_daily_task() {
#ifdef Q_OS_WIN
    return _run_schtasks(daily_task_delete_arguments());
#else
    _unavailable();
#endif
}

} // namespace lindora
