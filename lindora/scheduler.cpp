/*
 * Builds the XML definition of a daily Windows task and has schtasks register or delete it. To
 * install, the definition for the current user is composed as text, encoded as UTF-16, written to
 * a temporary folder and passed to schtasks by its path; deleting needs only the task's name.
 * Windows errors are turned into PlatformError where the platform helpers are called. Building the
 * definition and the argument lists needs no Windows, while installing and uninstalling throw on
 * other systems.
 */
#include "lindora/scheduler.h"

#include "lindora/clock.h"
#include "lindora/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTime>
#include <QXmlStreamWriter>

#ifdef Q_OS_WIN
#include "lindora/platform/windows/account.h"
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

// Runs schtasks to its end and returns its status and decoded texts. Both kinds of exception from
// the process helper become PlatformError, so callers need to know no Windows types.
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

// The task's definition in a temporary folder of its own, removed with this object.
class DefinitionFile {
public:
    // Does all the work while constructing, so an object that exists has its complete file on
    // disk. The local QFile is closed when the constructor ends, before schtasks opens the path.
    explicit DefinitionFile(const QString& definition)
        : folder_(QDir::tempPath() + u"/lindora-XXXXXX"_s) {
        if (!folder_.isValid())
            throw PlatformError(folder_.errorString());
        path_ = QDir::toNativeSeparators(folder_.filePath(TASK_NAME + u".xml"_s));
        QFile file(path_);
        const QByteArray bytes = daily_task_definition_file(definition);
        // A short write counts as a failure, and flush() brings out an error, such as a full disk,
        // that buffering would hide until the file is closed.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
            throw PlatformError(file.errorString());
    }
    const QString& path() const { return path_; }

private:
    QTemporaryDir folder_;
    QString path_;
};

QString _current_user_sid() {
    try {
        return QString::fromStdWString(win::current_user_sid());
    } catch (const win::WindowsError& error) {
        throw PlatformError(QString::fromStdWString(error.message()));
    }
}
#else
// Being noreturn, it lets functions with a return type end in this call without a return
// statement.
[[noreturn]] void _unavailable() {
    throw PlatformError(u"Windows-Aufgabenplanung ist nur unter Windows verfügbar."_s);
}
#endif

const QString TASK_NAMESPACE = u"http://schemas.microsoft.com/windows/2004/02/mit/task"_s;

// Local time without zone, so that the daily start follows the clock through daylight saving.
QString _start_boundary(const QString& time_text) {
    const QString text = time_text.trimmed();
    // "H:mm" takes both "7:30" and "07:30"; the form with seconds is tried only when that fails.
    QTime time = QTime::fromString(text, u"H:mm"_s);
    if (!time.isValid())
        time = QTime::fromString(text, u"H:mm:ss"_s);
    const QDateTime now = current_local_time();
    // A text that is no time goes into the definition as it was given, which leaves the verdict on
    // it to schtasks.
    if (!time.isValid())
        return now.date().toString(Qt::ISODate) + u'T' + time_text;
    // A start already past today would count as missed and run at once.
    const QDate first = time > now.time() ? now.date() : now.date().addDays(1);
    // At 08:00, "9:00" gives today with T09:00:00 and "7:30" gives tomorrow with T07:30:00. A time
    // equal to the present moment also moves to tomorrow.
    return first.toString(Qt::ISODate) + u'T' + time.toString(u"HH:mm:ss"_s);
}

// The day's run is repeated hourly until the day ends, so that mails refused for the time
// being go out the same day. Empty when the time cannot be read or no hour is left.
QString _repetition_duration(const QString& time_text) {
    const QString text = time_text.trimmed();
    QTime time = QTime::fromString(text, u"H:mm"_s);
    if (!time.isValid())
        time = QTime::fromString(text, u"H:mm:ss"_s);
    if (!time.isValid())
        return QString();
    // Counts whole minutes up to 23:59, so the repetitions do not run into the next day. From 7:30
    // that is 1439 - 450 = 989 minutes, written as PT16H29M.
    const int minutes =
        (QTime(23, 59).msecsSinceStartOfDay() - time.msecsSinceStartOfDay()) / 60000;
    // The interval is one hour, so a shorter rest has no room for a repetition: 22:59 leaves 60
    // minutes and gives PT1H0M, 23:00 leaves 59 and gives none.
    if (minutes < 60)
        return QString();
    return u"PT%1H%2M"_s.arg(minutes / 60).arg(minutes % 60);
}

} // namespace

QString executable_path() {
#ifdef Q_OS_WIN
    try {
        return QDir::toNativeSeparators(QString::fromStdWString(win::module_path()));
    } catch (const win::WindowsError& error) {
        throw PlatformError(QString::fromStdWString(error.message()));
    }
#else
    // applicationFilePath() needs an application object; without one the path comes from the /proc
    // link of the running process.
    if (QCoreApplication::instance()) {
        return QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    }
    return QFileInfo(u"/proc/self/exe"_s).canonicalFilePath();
#endif
}

// The quotes keep a path with spaces together as one argument.
QString worker_command() {
    return u'"' + executable_path() + u"\" --check-now"_s;
}

// The result depends on the present local time, through the start boundary. An empty user_id
// leaves out both the principal and the reference to it. The order of the elements matters, since
// the task schema defines them as sequences.
QString daily_task_definition(const QString& time_text, const QString& executable,
                              const QString& user_id) {
    QString body;
    QXmlStreamWriter xml(&body);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartElement(u"Task"_s);
    xml.writeAttribute(u"version"_s, u"1.2"_s);
    xml.writeDefaultNamespace(TASK_NAMESPACE);

    xml.writeStartElement(u"Triggers"_s);
    xml.writeStartElement(u"CalendarTrigger"_s);
    xml.writeTextElement(u"StartBoundary"_s, _start_boundary(time_text));
    xml.writeTextElement(u"Enabled"_s, u"true"_s);
    // In the trigger's sequence after the boundaries, before ExecutionTimeLimit and the
    // schedule.
    if (const QString duration = _repetition_duration(time_text); !duration.isEmpty()) {
        xml.writeStartElement(u"Repetition"_s);
        xml.writeTextElement(u"Interval"_s, u"PT1H"_s);
        xml.writeTextElement(u"Duration"_s, duration);
        // The end of the repetition period does not stop a run that is still going.
        xml.writeTextElement(u"StopAtDurationEnd"_s, u"false"_s);
        xml.writeEndElement();
    }
    xml.writeStartElement(u"ScheduleByDay"_s);
    xml.writeTextElement(u"DaysInterval"_s, u"1"_s);
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndElement();

    if (!user_id.isEmpty()) {
        // As schtasks makes it without an account given: this user, only while logged on, so
        // no password is stored and the DPAPI-protected SMTP password can be read.
        xml.writeStartElement(u"Principals"_s);
        xml.writeStartElement(u"Principal"_s);
        // The Context attribute of the actions below names this id; the two must stay equal.
        xml.writeAttribute(u"id"_s, u"Author"_s);
        xml.writeTextElement(u"UserId"_s, user_id);
        xml.writeTextElement(u"LogonType"_s, u"InteractiveToken"_s);
        xml.writeTextElement(u"RunLevel"_s, u"LeastPrivilege"_s);
        xml.writeEndElement();
        xml.writeEndElement();
    }

    // The Task Scheduler's own defaults start the task only on mains power, end it when the
    // laptop goes on battery and drop a start that the computer slept through.
    xml.writeStartElement(u"Settings"_s);
    // An hourly repetition that comes due while a run is still going is dropped, so two runs of
    // the task do not overlap.
    xml.writeTextElement(u"MultipleInstancesPolicy"_s, u"IgnoreNew"_s);
    xml.writeTextElement(u"DisallowStartIfOnBatteries"_s, u"false"_s);
    xml.writeTextElement(u"StopIfGoingOnBatteries"_s, u"false"_s);
    xml.writeTextElement(u"AllowHardTerminate"_s, u"true"_s);
    xml.writeTextElement(u"StartWhenAvailable"_s, u"true"_s);
    xml.writeTextElement(u"RunOnlyIfNetworkAvailable"_s, u"false"_s);
    xml.writeStartElement(u"IdleSettings"_s);
    xml.writeTextElement(u"StopOnIdleEnd"_s, u"false"_s);
    xml.writeTextElement(u"RestartOnIdle"_s, u"false"_s);
    xml.writeEndElement();
    xml.writeTextElement(u"AllowStartOnDemand"_s, u"true"_s);
    xml.writeTextElement(u"Enabled"_s, u"true"_s);
    xml.writeTextElement(u"Hidden"_s, u"false"_s);
    xml.writeTextElement(u"RunOnlyIfIdle"_s, u"false"_s);
    xml.writeTextElement(u"WakeToRun"_s, u"false"_s);
    // Ends a run that hangs after an hour. Under IgnoreNew it would otherwise hold back the later
    // repetitions.
    xml.writeTextElement(u"ExecutionTimeLimit"_s, u"PT1H"_s);
    xml.writeTextElement(u"Priority"_s, u"7"_s);
    xml.writeEndElement();

    // The action of worker_command(): the quoted path, then the option.
    xml.writeStartElement(u"Actions"_s);
    if (!user_id.isEmpty())
        xml.writeAttribute(u"Context"_s, u"Author"_s);
    xml.writeStartElement(u"Exec"_s);
    // The path is quoted here because the scheduler takes command and arguments as separate
    // elements; characters special to XML are escaped by the writer.
    xml.writeTextElement(u"Command"_s, u'"' + executable + u'"');
    xml.writeTextElement(u"Arguments"_s, u"--check-now"_s);
    xml.writeEndElement();
    xml.writeEndElement();

    xml.writeEndElement();
    // The declaration is put in front by hand and names UTF-16, which must agree with the encoding
    // in daily_task_definition_file(). Trimming removes line breaks around the formatted body.
    return u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"_s + body.trimmed() + u'\n';
}

// Little-endian UTF-16 with a byte order mark, as the definition's XML declaration announces.
QByteArray daily_task_definition_file(const QString& definition) {
    QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    return encoder.encode(definition);
}

// /F replaces an existing task without asking; the question would wait for an answer that nobody
// gives.
QStringList daily_task_create_arguments(const QString& definition_path) {
    return {u"/Create"_s, u"/TN"_s, TASK_NAME, u"/XML"_s, definition_path, u"/F"_s};
}

QStringList daily_task_delete_arguments() {
    return {u"/Delete"_s, u"/TN"_s, TASK_NAME, u"/F"_s};
}

ProcessResult install_daily_task(const QString& time_text) {
#ifdef Q_OS_WIN
    // Kept in a named local, because its folder must exist until schtasks has returned.
    const DefinitionFile file(
        daily_task_definition(time_text, executable_path(), _current_user_sid()));
    return _run_schtasks(daily_task_create_arguments(file.path()));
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
