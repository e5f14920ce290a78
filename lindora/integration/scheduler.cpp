/*
 * Installs, removes and reads back the daily check, as a Task Scheduler task on Windows and as a
 * systemd user timer elsewhere. Installing first builds the definition as text, then stores it in
 * a file and hands it to schtasks or systemctl. Reading goes the other way: the installed
 * definition is fetched as text and searched for its time and its command line, so no separate
 * record of the settings is needed. The update and repoint functions combine both directions by
 * reading the time and installing again with it. The writers and the search patterns must
 * therefore be changed together.
 */
#include "lindora/integration/scheduler.h"

#include "lindora/base/clock.h"
#include "lindora/base/errors.h"
#include "lindora/integration/autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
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

// Turns the exceptions of the Windows layer into PlatformError, so code above it handles one type.
// The output is converted from the console's encoding before it is returned.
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
    // When a step here throws, the folder member is already constructed, so its destructor still
    // removes the folder. The QFile is local and closes at the end of the constructor, before
    // schtasks is told to read the path.
    explicit DefinitionFile(const QString& definition)
        : folder_(QDir::tempPath() + u"/lindora-XXXXXX"_s) {
        if (!folder_.isValid())
            throw PlatformError(folder_.errorString());
        path_ = QDir::toNativeSeparators(folder_.filePath(TASK_NAME + u".xml"_s));
        QFile file(path_);
        const QByteArray bytes = daily_task_definition_file(definition);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
            throw PlatformError(file.errorString());
    }
    const QString& path() const { return path_; }

private:
    // Owns the folder on disk, so this object has to live until schtasks has finished.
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
[[noreturn]] void _unavailable() {
    throw PlatformError(u"Windows-Aufgabenplanung ist nur unter Windows verfügbar."_s);
}
#endif

const QString TASK_NAMESPACE = u"http://schemas.microsoft.com/windows/2004/02/mit/task"_s;

// Local time without zone, so that the daily start follows the clock through daylight saving.
QString _start_boundary(const QString& time_text) {
    const QString text = time_text.trimmed();
    QTime time = QTime::fromString(text, u"H:mm"_s);
    if (!time.isValid())
        time = QTime::fromString(text, u"H:mm:ss"_s);
    // Read once, so that the date and the time of day belong to the same moment even around
    // midnight.
    const QDateTime now = current_local_time();
    // Text that is no time is passed on as it was typed, behind today's date.
    if (!time.isValid())
        return now.date().toString(Qt::ISODate) + u'T' + time_text;
    // A start already past today would count as missed and run at once.
    const QDate first = time > now.time() ? now.date() : now.date().addDays(1);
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
    // Counts whole minutes up to 23:59. For 08:00 that is 959, written as PT15H59M, so the last
    // repeat is at 23:00. For 22:59 it is exactly 60 and gives PT1H0M; for 23:00 it is 59, too
    // short for another hourly run, and the result is empty.
    const int minutes =
        (QTime(23, 59).msecsSinceStartOfDay() - time.msecsSinceStartOfDay()) / 60000;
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
    // applicationFilePath() needs an application object. Before one exists, the path comes from
    // the link that Linux keeps for the running process.
    if (QCoreApplication::instance()) {
        return QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    }
    return QFileInfo(u"/proc/self/exe"_s).canonicalFilePath();
#endif
}

QString worker_command() {
    return u'"' + executable_path() + u"\" "_s + WORKER_ARGUMENTS;
}

// Builds the XML in the order the schema asks for. The writer nests by its start and end calls, so
// each writeStartElement() needs its writeEndElement() in the right place. Text goes through the
// writer, which escapes characters such as & in a path. With an empty user_id the principal is
// left out, together with the reference to it in Actions.
QString daily_task_definition(const QString& time_text, const QString& executable,
                              const QString& user_id) {
    QString body;
    QXmlStreamWriter xml(&body);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartElement(u"Task"_s);
    xml.writeAttribute(u"version"_s, u"1.2"_s);
    // Called after the start of Task, so the declaration lands on that element and covers the
    // elements inside it.
    xml.writeDefaultNamespace(TASK_NAMESPACE);

    xml.writeStartElement(u"Triggers"_s);
    xml.writeStartElement(u"CalendarTrigger"_s);
    // The schema's trigger is a sequence: Enabled, StartBoundary, EndBoundary, Repetition,
    // ExecutionTimeLimit, then the calendar's own elements; the Task Scheduler refuses any
    // other order.
    xml.writeTextElement(u"Enabled"_s, u"true"_s);
    xml.writeTextElement(u"StartBoundary"_s, _start_boundary(time_text));
    // In the trigger's sequence after the boundaries, before ExecutionTimeLimit and the
    // schedule.
    if (const QString duration = _repetition_duration(time_text); !duration.isEmpty()) {
        xml.writeStartElement(u"Repetition"_s);
        xml.writeTextElement(u"Interval"_s, u"PT1H"_s);
        xml.writeTextElement(u"Duration"_s, duration);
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
        // The Context attribute of Actions refers to this id, so both must carry the same word and
        // appear under the same condition.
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
    // Works together with the hourly repetition: while one run is still going, the next start is
    // dropped instead of running beside it.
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
    // A run that hangs is ended after an hour, so it cannot block the later repetitions for good.
    xml.writeTextElement(u"ExecutionTimeLimit"_s, u"PT1H"_s);
    xml.writeTextElement(u"Priority"_s, u"7"_s);
    xml.writeEndElement();

    // The action of worker_command(): the quoted path, then the option.
    xml.writeStartElement(u"Actions"_s);
    if (!user_id.isEmpty())
        xml.writeAttribute(u"Context"_s, u"Author"_s);
    xml.writeStartElement(u"Exec"_s);
    xml.writeTextElement(u"Command"_s, u'"' + executable + u'"');
    xml.writeTextElement(u"Arguments"_s, WORKER_ARGUMENTS);
    xml.writeEndElement();
    xml.writeEndElement();

    xml.writeEndElement();
    // The declaration is written by hand because it has to name the encoding that
    // daily_task_definition_file() produces. Trimming removes the line break that automatic
    // formatting may put before the first element, so that Task follows the declaration directly.
    return u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"_s + body.trimmed() + u'\n';
}

QString systemd_user_unit_dir() {
    return user_config_dir() + u"/systemd/user"_s;
}

namespace {

// One word of a unit's command line: quoted, with the characters that systemd would read
// as escapes, specifiers or variables written out.
QString _systemd_word(const QString& word) {
    // The quotes are added without a test for whether they are needed, so a path with spaces stays
    // one word. A percent sign is doubled: /opt/50% off becomes "/opt/50%% off". Control
    // characters are refused because a line break would end the ExecStart line.
    QString quoted;
    for (const QChar c : word) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            throw ValueError(u"Der Programmpfad enthält Steuerzeichen: "_s + word);
        if (c == u'"' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        if (c == u'$')
            quoted += u'$';
        quoted += c;
    }
    return u'"' + quoted + u'"';
}

// Returns a reference to the one stored runner, so set_systemctl_for_testing() can replace what
// _systemctl() uses. As a local static it is created at first use, whatever the order in which
// globals are set up.
std::optional<SystemctlRunner>& _systemctl_override() {
    static std::optional<SystemctlRunner> runner;
    return runner;
}

// Does not throw for a failed start; it reports one as a status like any other failure, 127 when
// the program is missing or cannot start and 128 when it crashed. The callers then need a single
// check for a status other than 0.
ProcessResult _run_systemctl_process(const QStringList& arguments) {
    const QString program = QStandardPaths::findExecutable(u"systemctl"_s);
    if (program.isEmpty())
        return ProcessResult{127, QString(), u"systemctl nicht gefunden."_s};
    QProcess process;
    process.start(program, QStringList{u"--user"_s} + arguments);
    if (!process.waitForStarted(-1))
        return ProcessResult{127, QString(), process.errorString()};
    // Waits without a time limit, so the calling thread stands still until systemctl ends.
    process.waitForFinished(-1);
    const quint32 status = process.exitStatus() == QProcess::NormalExit
                               ? static_cast<quint32>(process.exitCode())
                               : 128u;
    return ProcessResult{status, QString::fromLocal8Bit(process.readAllStandardOutput()),
                         QString::fromLocal8Bit(process.readAllStandardError())};
}

// The single way to systemctl in this code, so a runner set for tests sees each of the calls.
ProcessResult _systemctl(const QStringList& arguments) {
    return _systemctl_override() ? (*_systemctl_override())(arguments)
                                 : _run_systemctl_process(arguments);
}

QString _process_text(const ProcessResult& result) {
    // The outer trim removes the line break that is left over when one of the two outputs is
    // empty; with both empty the result is empty too.
    return QString(result.output.trimmed() + u'\n' + result.error_output.trimmed()).trimmed();
}

// A harmless call that only a running user manager answers.
void _require_user_systemd() {
    const ProcessResult result = _systemctl({u"daemon-reload"_s});
    if (result.exit_code != 0) {
        QString message = u"Die tägliche Prüfung braucht den systemd-Benutzerdienst "
                          u"(systemctl --user), der hier nicht erreichbar ist."_s;
        if (const QString details = _process_text(result); !details.isEmpty())
            message += u'\n' + details;
        throw PlatformError(message);
    }
}

ProcessResult _checked_systemctl(const QStringList& arguments) {
    const ProcessResult result = _systemctl(arguments);
    if (result.exit_code != 0) {
        // The three values go into one arg() call, which fills all places at once. With chained
        // calls, a "%2" inside the arguments or the output could be taken for a place to fill.
        throw PlatformError(u"systemctl --user %1 ist mit Status %2 fehlgeschlagen.\n%3"_s.arg(
            arguments.join(u' '), QString::number(result.exit_code), _process_text(result)));
    }
    return result;
}

void _write_unit(const QString& path, const QString& text) {
    // The unit file is replaced as a whole in commit(), so a failed write leaves a previous
    // version in place.
    QSaveFile file(path);
    const QByteArray bytes = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw PlatformError(
            u"Datei %1 kann nicht geschrieben werden: %2"_s.arg(path, file.errorString()));
}

} // namespace

// Has no Install section, because the timer starts this service and it is not enabled by itself.
// With oneshot, systemd regards the start as finished when the worker has ended.
QString daily_check_service_unit(const QString& executable) {
    return u"[Unit]\n"
           u"Description=Lindora: tägliche Prüfung der Geburtstage\n"
           u"\n"
           u"[Service]\n"
           u"Type=oneshot\n"
           u"ExecStart="_s +
           _systemd_word(executable) + u' ' + WORKER_ARGUMENTS + u'\n';
}

QString daily_check_timer_unit(const QString& time_text) {
    // Accepts hours 0 to 23 with or without a leading zero and minutes with two digits: "6:30" and
    // "06:30" pass, "24:00" and "6:3" do not.
    static const QRegularExpression pattern(u"\\A([01]?[0-9]|2[0-3]):([0-5][0-9])\\z"_s);
    const QRegularExpressionMatch match = pattern.match(time_text.trimmed());
    if (!match.hasMatch())
        throw ValueError(u"Ungültige Uhrzeit \"%1\": erwartet wird HH:MM."_s.arg(time_text));
    // The hour passes through a number to be padded to two digits, while the minutes already have
    // two: "6:05" becomes 06:05:00. daily_time_in_definition() looks for two digits in both
    // places, so the padding is needed to read the time back.
    const QString time =
        u"%1:%2:00"_s.arg(match.captured(1).toInt(), 2, 10, QChar(u'0')).arg(match.captured(2));
    // Persistent makes systemd catch up on a run that was missed while the machine was off. The
    // form of the OnCalendar line is also what daily_time_in_definition() searches for.
    return u"[Unit]\n"
           u"Description=Lindora: tägliche Prüfung um "_s +
           time.left(5) +
           u"\n"
           u"\n"
           u"[Timer]\n"
           u"OnCalendar=*-*-* "_s +
           time +
           u"\n"
           u"Persistent=true\n"
           u"Unit="_s +
           SERVICE_UNIT +
           u"\n"
           u"\n"
           u"[Install]\n"
           u"WantedBy=timers.target\n"_s;
}

void set_systemctl_for_testing(std::optional<SystemctlRunner> runner) {
    // Passing no value brings back the real systemctl process.
    _systemctl_override() = std::move(runner);
}

ProcessResult install_daily_timer(const QString& time_text) {
    // Both texts first: a bad time or path leaves everything as it was.
    const QString timer = daily_check_timer_unit(time_text);
    const QString service = daily_check_service_unit(executable_path());
    // Asked before any file is written, so a system without a user manager is left with no stray
    // units.
    _require_user_systemd();
    const QString dir = systemd_user_unit_dir();
    if (!QDir().mkpath(dir))
        throw PlatformError(u"Ordner %1 kann nicht angelegt werden."_s.arg(dir));
    _write_unit(dir + u'/' + SERVICE_UNIT, service);
    _write_unit(dir + u'/' + TIMER_UNIT, timer);
    // systemd has to read the new files before enable can work with their contents.
    _checked_systemctl({u"daemon-reload"_s});
    // --now also moves a running timer to the new time.
    return _checked_systemctl({u"enable"_s, u"--now"_s, TIMER_UNIT});
}

ProcessResult uninstall_daily_timer() {
    const QString dir = systemd_user_unit_dir();
    // The timer file is the sign that the check is installed. Its absence is an error here, unlike
    // in set_desktop_autostart(), where removing a missing entry passes silently.
    if (!QFileInfo::exists(dir + u'/' + TIMER_UNIT))
        throw PlatformError(u"Die tägliche Prüfung ist nicht eingerichtet."_s);
    _require_user_systemd();
    // Comes before the files are deleted, because systemctl reads the Install section of the unit
    // to find the links it has to remove.
    const ProcessResult result = _checked_systemctl({u"disable"_s, u"--now"_s, TIMER_UNIT});
    for (const QString& unit : {TIMER_UNIT, SERVICE_UNIT}) {
        QFile file(dir + u'/' + unit);
        if (file.exists() && !file.remove())
            throw PlatformError(u"Datei %1 kann nicht entfernt werden: %2"_s.arg(
                file.fileName(), file.errorString()));
    }
    // Makes systemd forget the deleted units. The caller gets the output of disable, not of this
    // call.
    _checked_systemctl({u"daemon-reload"_s});
    return result;
}

ProcessResult install_daily_check(const QString& time_text) {
#ifdef Q_OS_WIN
    return install_daily_task(time_text);
#else
    return install_daily_timer(time_text);
#endif
}

ProcessResult uninstall_daily_check() {
#ifdef Q_OS_WIN
    return uninstall_daily_task();
#else
    return uninstall_daily_timer();
#endif
}

QStringList daily_task_query_arguments() {
    return {u"/Query"_s, u"/TN"_s, TASK_NAME, u"/XML"_s};
}

// Reads either kind of definition, a task's XML or a timer unit, and returns hours and minutes as
// "HH:MM"; seconds are dropped. A start boundary ending in T08:15:00 gives "08:15". The multiline
// option lets ^ match at the start of any line, which the OnCalendar alternative needs.
std::optional<QString> daily_time_in_definition(const QString& text) {
    static const QRegularExpression pattern(
        u"<StartBoundary>\\s*[0-9]{4}-[0-9]{2}-[0-9]{2}T([0-9]{2}):([0-9]{2})|"
        u"^OnCalendar=\\*-\\*-\\* ([0-9]{2}):([0-9]{2})"_s,
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // Groups 1 and 2 belong to the XML alternative, 3 and 4 to the timer's, and only the pair of
    // the alternative that matched is filled.
    const bool task = match.hasCaptured(1);
    return match.captured(task ? 1 : 3) + u':' + match.captured(task ? 2 : 4);
}

std::optional<QString> installed_daily_check_definition() {
#ifdef Q_OS_WIN
    try {
        // Uses the variant that leaves the exit status to the caller, because a status other than
        // 0 is an expected answer here.
        const win::ProcessOutput output = win::run_process(win::schtasks_path(), [] {
            std::vector<std::wstring> wide;
            for (const QString& argument : daily_task_query_arguments())
                wide.push_back(argument.toStdWString());
            return wide;
        }());
        // No such task: schtasks says so and ends with a status other than 0.
        if (output.exit_code != 0)
            return std::nullopt;
        const std::string& bytes = output.output;
        // Written as UTF-16 by some versions, in the OEM code page by others.
        const bool wide_text = bytes.size() > 1 && (bytes[0] == '\0' || bytes[1] == '\0' ||
                                                    bytes.rfind("\xff\xfe", 0) == 0);
        const QString text =
            wide_text ? QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data()),
                                           static_cast<qsizetype>(bytes.size() / 2))
                      : QString::fromStdWString(win::console_text(bytes));
        return text;
    } catch (const win::WindowsError& error) {
        throw PlatformError(QString::fromStdWString(error.message()));
    }
#else
    QFile timer(systemd_user_unit_dir() + u'/' + TIMER_UNIT);
    // A timer that cannot be opened counts as not installed and raises no error.
    if (!timer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QString text = QString::fromUtf8(timer.readAll());
    // The command line is in the service unit; a missing one reads as an old one.
    QFile service(systemd_user_unit_dir() + u'/' + SERVICE_UNIT);
    if (service.open(QIODevice::ReadOnly))
        text += u'\n' + QString::fromUtf8(service.readAll());
    return text;
#endif
}

std::optional<QString> installed_daily_check_time() {
    const std::optional<QString> definition = installed_daily_check_definition();
    return definition ? daily_time_in_definition(*definition) : std::nullopt;
}

// Looks for the option in the command line alone: [^<]* cannot leave the Arguments element, and
// the dot does not cross a line end. WORKER_ARGUMENTS has to contain --scheduled, or
// update_daily_check_command() would install anew at each call.
bool definition_marks_automatic(const QString& definition) {
    static const QRegularExpression marked(
        u"<Arguments>[^<]*--scheduled|^ExecStart=.*--scheduled"_s,
        QRegularExpression::MultilineOption);
    return marked.match(definition).hasMatch();
}

// Installs again when the stored command lacks the option, keeping the time the user has set.
// Returns false and changes nothing if no check is installed, the option is there already or no
// time can be read. An error while installing goes on to the caller.
bool update_daily_check_command() {
    const std::optional<QString> definition = installed_daily_check_definition();
    if (!definition || definition_marks_automatic(*definition))
        return false;
    const std::optional<QString> time = daily_time_in_definition(*definition);
    if (!time)
        return false;
    install_daily_check(*time);
    return true;
}

// Unlike update_daily_check_command(), this installs again whatever the stored command looks like,
// since the path to the executable may have changed.
bool repoint_daily_check() {
    const std::optional<QString> time = installed_daily_check_time();
    if (!time)
        return false;
    install_daily_check(*time);
    return true;
}

QByteArray daily_task_definition_file(const QString& definition) {
    // The byte order mark and the UTF-16 form have to agree with the encoding named in the XML
    // declaration of daily_task_definition().
    QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    return encoder.encode(definition);
}

QStringList daily_task_create_arguments(const QString& definition_path) {
    // With /F an existing task of the same name is replaced; without it schtasks would ask on the
    // console, where nobody answers.
    return {u"/Create"_s, u"/TN"_s, TASK_NAME, u"/XML"_s, definition_path, u"/F"_s};
}

QStringList daily_task_delete_arguments() {
    // Here /F suppresses the question whether the task should really be deleted.
    return {u"/Delete"_s, u"/TN"_s, TASK_NAME, u"/F"_s};
}

ProcessResult install_daily_task(const QString& time_text) {
#ifdef Q_OS_WIN
    // The named object keeps the temporary file alive until schtasks has returned. As a temporary
    // inside a statement of its own, it would have removed the file before the call.
    const DefinitionFile file(
        daily_task_definition(time_text, executable_path(), _current_user_sid()));
    return _run_schtasks(daily_task_create_arguments(file.path()));
#else
    Q_UNUSED(time_text);
    // Does not return, which is why this branch needs no return value.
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
