// The Windows integration: off Windows every operation fails with its German message before
// it starts anything; on Windows the Run value. Everywhere the command lines and the
// schtasks arguments.

#include "lindora/base/clock.h"
#include "lindora/base/errors.h"
#include "lindora/integration/autostart.h"
#include "lindora/integration/scheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSettings>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>
#include <functional>

using namespace Qt::StringLiterals;
using namespace lindora;

using Operation = std::function<void()>;
// Lets the callable travel through a QVariant, which QTest::addColumn and QFETCH need for a column
// of this type. The macro has to stand outside every namespace.
Q_DECLARE_METATYPE(Operation)

namespace {

// A task definition as the Task Scheduler reads it: every element by its path from the root
// ("Task/Settings/StartWhenAvailable") with its text, attributes as "path@name". Elements of
// another namespace, and a path that occurs twice, are recorded as faults.
struct Definition {
    // An element without text of its own has an entry with an empty string, so comparing whole
    // maps also shows a container that is missing or one too many.
    QMap<QString, QString> values;
    // The values mean something only while this list is empty, so the tests check it first and
    // print it joined when it is not.
    QStringList faults;
};

// Walks the text once and keeps the names of the open elements as a stack. With Task, Settings and
// Hidden open and the text "false" inside, the entry is "Task/Settings/Hidden" = "false".
Definition parse_definition(const QString& text) {
    Definition parsed;
    QXmlStreamReader xml(text);
    QStringList path;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            // A default namespace declared on the root is inherited, so one xmlns attribute on
            // Task satisfies this for the whole tree. An element that declares another one is
            // recorded but still parsed.
            if (xml.namespaceUri() != u"http://schemas.microsoft.com/windows/2004/02/mit/task"_s)
                parsed.faults.append(u"namespace of "_s + xml.name().toString());
            path.append(xml.name().toString());
            const QString key = path.join(u'/');
            // Has to come before the insert below, which replaces an existing entry without a
            // sign. The path has no index, so two sibling elements of the same name count as a
            // repetition.
            if (parsed.values.contains(key))
                parsed.faults.append(u"twice: "_s + key);
            parsed.values.insert(key, QString());
            // The reader processes namespaces and does not report xmlns among the attributes, so
            // Task yields "Task@version" and no entry for its namespace.
            for (const QXmlStreamAttribute& attribute : xml.attributes())
                parsed.values.insert(key + u'@' + attribute.name().toString(),
                                     attribute.value().toString());
        } else if (xml.isCharacters() && !xml.isWhitespace()) {
            // Appended and not assigned, because the reader may hand over the text of one element
            // in several pieces. Indentation between elements is whitespace and never gets here.
            parsed.values[path.join(u'/')] += xml.text().toString();
        } else if (xml.isEndElement()) {
            // Start and end stay paired even for an empty tag such as <Triggers/>, for which the
            // reader reports both, so the stack is never popped when empty.
            path.removeLast();
        }
    }
    // atEnd() is also true after a parse error, so malformed text leaves the loop early and is
    // noticed here; the values read up to then stay in the map.
    if (xml.hasError())
        parsed.faults.append(xml.errorString());
    return parsed;
}

// The element order of a task definition as the published Task Scheduler schema (task.xsd)
// has it, for the elements that this program writes or may write. A sequence fixes the order
// (an alternative group is one step); an "all" group takes any order, each element at most
// once. Elements outside these lists are faults, as are missing required ones.
struct ChildRule {
    // Decides whether the position of a child counts. When false, the order of the steps below has
    // no meaning and they merely list the permitted names.
    bool sequence = false;
    QList<QStringList> steps; // sequence: in order, a step's names are alternatives
    // Each name stands for the step that contains it, so an alternative from the same step
    // satisfies it too.
    QStringList required;
};

// Built on the first call and shared afterwards. It must be returned by reference: the caller
// compares constFind() of one call with constEnd() of another, which is valid only for the same
// map. The keys are plain element names and not paths, so a rule applies wherever that name
// occurs.
const QMap<QString, ChildRule>& schema_rules() {
    static const QMap<QString, ChildRule> rules = {
        {u"Task"_s,
         {false,
          {{u"RegistrationInfo"_s},
           {u"Triggers"_s},
           {u"Settings"_s},
           {u"Data"_s},
           {u"Principals"_s},
           {u"Actions"_s}},
          {u"Actions"_s}}},
        // triggerBaseType, then calendarTriggerType's extension.
        {u"CalendarTrigger"_s,
         {true,
          {{u"Enabled"_s},
           {u"StartBoundary"_s},
           {u"EndBoundary"_s},
           {u"Repetition"_s},
           {u"ExecutionTimeLimit"_s},
           {u"RandomDelay"_s},
           {u"ScheduleByDay"_s, u"ScheduleByWeek"_s, u"ScheduleByMonth"_s,
            u"ScheduleByMonthDayOfWeek"_s}},
          {u"ScheduleByDay"_s}}},
        {u"Repetition"_s,
         {false, {{u"Interval"_s}, {u"Duration"_s}, {u"StopAtDurationEnd"_s}}, {u"Interval"_s}}},
        {u"ScheduleByDay"_s, {false, {{u"DaysInterval"_s}}, {}}},
        {u"Settings"_s,
         {false,
          {{u"AllowStartOnDemand"_s},
           {u"RestartOnFailure"_s},
           {u"MultipleInstancesPolicy"_s},
           {u"DisallowStartIfOnBatteries"_s},
           {u"StopIfGoingOnBatteries"_s},
           {u"AllowHardTerminate"_s},
           {u"StartWhenAvailable"_s},
           {u"NetworkProfileName"_s},
           {u"RunOnlyIfNetworkAvailable"_s},
           {u"WakeToRun"_s},
           {u"Enabled"_s},
           {u"Hidden"_s},
           {u"DeleteExpiredTaskAfter"_s},
           {u"IdleSettings"_s},
           {u"NetworkSettings"_s},
           {u"ExecutionTimeLimit"_s},
           {u"Priority"_s},
           {u"RunOnlyIfIdle"_s},
           {u"UseUnifiedSchedulingEngine"_s},
           {u"DisallowStartOnRemoteAppSession"_s},
           {u"MaintenanceSettings"_s},
           {u"Volatile"_s}},
          {}}},
        {u"IdleSettings"_s,
         {false,
          {{u"Duration"_s}, {u"WaitTimeout"_s}, {u"StopOnIdleEnd"_s}, {u"RestartOnIdle"_s}},
          {}}},
        {u"Principal"_s,
         {false,
          {{u"UserId"_s},
           {u"LogonType"_s},
           {u"GroupId"_s},
           {u"DisplayName"_s},
           {u"RunLevel"_s},
           {u"ProcessTokenSidType"_s},
           {u"RequiredPrivileges"_s}},
          {}}},
        {u"Exec"_s,
         {true, {{u"Command"_s}, {u"Arguments"_s}, {u"WorkingDirectory"_s}}, {u"Command"_s}}},
    };
    // Elements without an entry, such as Triggers, Principals and Actions, may hold any children;
    // their children are still checked by their own rules.
    return rules;
}

// Faults of the element order below every element that schema_rules() names.
QStringList schema_order_faults(const QString& text) {
    // Faults are added when an element closes, so those of a child come before those of its
    // parent. Within one element the unknown, repeated and misplaced names come first, then the
    // missing ones. The tests compare the list in this order.
    QStringList faults;
    QXmlStreamReader xml(text);
    QStringList path;
    // One list of child names for each open element, with an extra one at the bottom that receives
    // the root's name. It is therefore always one longer than the path, and last() is valid even
    // at the root.
    QList<QStringList> children{{}};
    // Judges the children of one closed element. For CalendarTrigger with StartBoundary (step 1)
    // followed by Enabled (step 0), last_step is 1 when Enabled arrives, and 0 < 1 gives
    // "CalendarTrigger: Enabled out of order".
    const auto check = [&](const QString& parent, const QStringList& names) {
        const auto rule = schema_rules().constFind(parent);
        if (rule == schema_rules().constEnd())
            return;
        // Lies before the first step, so that a child of step 0 is neither a repetition nor out of
        // order at the start.
        qsizetype last_step = -1;
        QStringList seen;
        for (const QString& name : names) {
            qsizetype step = -1;
            // Runs on after a match, which does no harm as long as a name stands in just one step
            // of its rule. With a name in two steps the later one would win.
            for (qsizetype i = 0; i < rule->steps.size(); ++i) {
                if (rule->steps[i].contains(name))
                    step = i;
            }
            if (step < 0) {
                // An unknown name is reported and then passed over: it does not move last_step and
                // does not count as seen, so the children after it are judged as if it were
                // absent.
                faults.append(parent + u": unknown element "_s + name);
                continue;
            }
            // In a sequence a second alternative of the same step is also a repetition, for
            // example ScheduleByWeek right after ScheduleByDay. In an "all" group the same name
            // has to come back.
            if (seen.contains(name) || (rule->sequence && step == last_step))
                faults.append(parent + u": "_s + name + u" more than once"_s);
            else if (rule->sequence && step < last_step)
                faults.append(parent + u": "_s + name + u" out of order"_s);
            seen.append(name);
            // Keeps the furthest step reached. After ScheduleByDay (6) and a misplaced
            // StartBoundary (1) it stays 6, so a following EndBoundary (2) is reported as well;
            // taking over the 1 would let it pass.
            last_step = std::max(last_step, step);
        }
        // A required name stands for its step: one of the step's alternatives must be there.
        for (const QString& name : rule->required) {
            // A CalendarTrigger with ScheduleByWeek instead of ScheduleByDay passes here, since
            // both names belong to the same step.
            bool found = false;
            for (const QStringList& step : rule->steps) {
                if (!step.contains(name))
                    continue;
                for (const QString& alternative : step)
                    found = found || seen.contains(alternative);
            }
            if (!found)
                faults.append(parent + u": "_s + name + u" missing"_s);
        }
    };
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            // The name goes to the parent's list, which is still on top at this point. The
            // element's own empty list is pushed afterwards; the other way round each element
            // would become its own child.
            children.last().append(xml.name().toString());
            path.append(xml.name().toString());
            children.append(QStringList());
        } else if (xml.isEndElement()) {
            // The element's list is complete when its end tag arrives. Its name has to be read
            // before the path is shortened by the next line.
            check(path.last(), children.takeLast());
            path.removeLast();
        }
    }
    // After a parse error the elements still open were never closed and so never checked; the
    // error text is then the sign that the result is incomplete.
    if (xml.hasError())
        faults.append(xml.errorString());
    return faults;
}
} // namespace

// QtTest calls the private slots in the order of their declaration and runs a slot ending in
// "_data" first, to fill the table for its namesake. The platform decides which group of
// integration tests exists; the slots after #endif are built everywhere.
class TestWinint : public QObject {
    Q_OBJECT

private Q_SLOTS:
#ifdef Q_OS_WIN
    void autostart_writes_replaces_and_deletes_the_run_value();
    void task_goes_to_schtasks_as_a_definition_file();
    void an_old_task_gets_the_automatic_marker_data();
    void an_old_task_gets_the_automatic_marker();
#else
    void operations_fail_off_windows_data();
    void operations_fail_off_windows();
#endif
    void command_lines_quote_the_executable();
    void task_arguments();
    void task_definition_data();
    void task_definition();
    void task_definition_escapes_its_texts();
    void task_definition_file_is_utf16_with_bom();
    void schema_order_rules_data();
    void schema_order_rules();
    void task_definition_follows_the_schema_order_data();
    void task_definition_follows_the_schema_order();
};

#ifdef Q_OS_WIN
void TestWinint::autostart_writes_replaces_and_deletes_the_run_value() {
    // NativeFormat makes QSettings work on the registry itself, here on the Run key of the user
    // who runs the test, hence the care about restoring it.
    QSettings run(u"HKEY_CURRENT_USER\\"_s + RUN_KEY, QSettings::NativeFormat);
    // A value that the user already has is put back afterwards.
    const QVariant before = run.value(VALUE_NAME);
    // A failed QVERIFY returns from the function at once, so the restoring is bound to the scope
    // and not written at the end. An invalid QVariant means that the value did not exist, which is
    // different from an empty one.
    const auto restore = qScopeGuard([&] {
        if (before.isValid()) {
            run.setValue(VALUE_NAME, before);
        } else {
            run.remove(VALUE_NAME);
        }
        run.sync();
    });
    set_autostart(false);
    set_autostart(false); // a missing value is no error
    // sync() writes out pending changes and takes in what was changed elsewhere. It stands between
    // set_autostart() and each look at the key, so that the checks see the registry and not an
    // older state of this object.
    run.sync();
    QVERIFY(!run.contains(VALUE_NAME));
    run.setValue(VALUE_NAME, u"\"C:\\alt\\lindora.exe\" --minimized"_s);
    run.sync();
    // Called twice on top of a value with another path: the first call has to replace it, and the
    // second must leave the result as it is.
    set_autostart(true);
    set_autostart(true);
    run.sync();
    QCOMPARE(run.value(VALUE_NAME).toString(), app_command());
    int values = 0;
    // Registry value names ignore case, so an entry in another spelling counts too. The sum must
    // be exactly 1.
    for (const QString& name : run.childKeys()) {
        values += name.compare(VALUE_NAME, Qt::CaseInsensitive) == 0 ? 1 : 0;
    }
    QCOMPARE(values, 1);
    set_autostart(false);
    run.sync();
    QVERIFY(!run.contains(VALUE_NAME));
}

// Through the stub schtasks.exe that the Wine test prefix holds in its system folder: it
// lists its arguments and keeps a copy of the definition file.
void TestWinint::an_old_task_gets_the_automatic_marker_data() {
    // Both ways must give the same result: false goes through update_daily_check_command(), true
    // through repoint_daily_check().
    QTest::addColumn<bool>("refresh");
    QTest::newRow("at the window's start") << false;
    QTest::newRow("by --refresh-integration") << true;
}

// A task of an earlier release starts a run that is not marked as automatic; it is set up
// anew at its time, through the Task Scheduler's stand-in, and a current one is left alone.
void TestWinint::an_old_task_gets_the_automatic_marker() {
    // Without the stub the calls below would concern the scheduled tasks of the machine itself, so
    // the test is skipped and not failed.
    if (!qEnvironmentVariableIsSet("LINDORA_STUB_SCHTASKS"))
        QSKIP("needs the stub schtasks.exe in the system folder (scripts/windows/test.sh)");
    QFETCH(bool, refresh);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString task = QDir::toNativeSeparators(dir.filePath(u"task.xml"_s));
    // The child process inherits the environment and learns the file from it. This file plays the
    // installed task: the test puts the old definition there and later reads the new one from it.
    qputenv("LINDORA_STUB_TASK_FILE", task.toUtf8());
    const auto unset = qScopeGuard([] { qunsetenv("LINDORA_STUB_TASK_FILE"); });
    const auto update = [refresh] {
        return refresh ? repoint_daily_check() : update_daily_check_command();
    };
    // The file does not exist yet, so no task is installed. The update has to report that it
    // changed nothing.
    QVERIFY(!update());

    // The old task is made from today's definition by taking the marker out of its arguments. If
    // that element were ever written differently, replace() would find nothing and the check for
    // the missing marker below would fail, which shows that this text needs adapting.
    QString old = daily_task_definition(u"07:45"_s, u"C:\\Alt\\lindora.exe"_s, QString());
    old.replace(u"<Arguments>--check-now --scheduled</Arguments>"_s,
                u"<Arguments>--check-now</Arguments>"_s);
    {
        // The inner block closes the file before the update runs; until then the bytes may still
        // sit in the buffer.
        QFile file(task);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(daily_task_definition_file(old));
    }
    QVERIFY(!definition_marks_automatic(*installed_daily_check_definition()));
    QVERIFY(update());

    QFile stored(task);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QStringDecoder decoder(QStringConverter::Utf16LE);
    // The first two bytes are the byte order mark; the XML text starts after them.
    const Definition parsed = parse_definition(decoder.decode(stored.readAll().mid(2)));
    QVERIFY2(parsed.faults.isEmpty(), qPrintable(parsed.faults.join(u"; "_s)));
    // Comparing with worker_command() shows two changes at once: the marker is back, and the path
    // under C:\Alt has given way to the running program. The time of 07:45 has to survive both.
    QCOMPARE(parsed.values.value(u"Task/Actions/Exec/Command"_s) + u' ' +
                 parsed.values.value(u"Task/Actions/Exec/Arguments"_s),
             worker_command());
    QCOMPARE(installed_daily_check_time(), std::optional<QString>(u"07:45"_s));
    QVERIFY(definition_marks_automatic(*installed_daily_check_definition()));
    // A second update finds a current task and must report false, otherwise the task would be set
    // up anew at every start.
    QVERIFY(!update_daily_check_command());
}

void TestWinint::task_goes_to_schtasks_as_a_definition_file() {
    if (!qEnvironmentVariableIsSet("LINDORA_STUB_SCHTASKS"))
        QSKIP("needs the stub schtasks.exe in the system folder (scripts/windows/test.sh)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString copy = QDir::toNativeSeparators(dir.filePath(u"copy.xml"_s));
    // The program deletes its definition file after the call, so the content can be examined only
    // in the copy that the stub puts here.
    qputenv("LINDORA_STUB_XML_COPY", copy.toUtf8());
    // Covers both variables for an early return as well; unsetting one that is not set does
    // nothing.
    const auto unset = qScopeGuard([] {
        qunsetenv("LINDORA_STUB_XML_COPY");
        qunsetenv("LINDORA_STUB_EXIT");
    });

    ProcessResult result;
    // Turns an exception into a failure with its own message, which QFAIL then ends the test with.
    try {
        result = install_daily_task(u"08:00"_s);
    } catch (const std::exception& error) {
        QFAIL(error.what());
    }
    QCOMPARE(result.exit_code, 0u);
    // The stub prints one argument per line in brackets. trimmed() removes a carriage return
    // first, then the two cuts make "/Create" out of "[/Create]".
    QStringList arguments = result.output.split(u'\n', Qt::SkipEmptyParts);
    for (QString& argument : arguments)
        argument = argument.trimmed().mid(1).chopped(1);
    // Has to hold before arguments[4] is read below.
    QCOMPARE(arguments.size(), 6);
    // The folder of the file differs from run to run, so the path is taken from the output and put
    // into the expected list; its start and its end are checked separately.
    const QString file = arguments[4];
    QCOMPARE(arguments, (QStringList{u"/Create"_s, u"/TN"_s, u"LindoraDailyCheck"_s, u"/XML"_s,
                                     file, u"/F"_s}));
    QVERIFY2(file.startsWith(QDir::toNativeSeparators(QDir::tempPath()), Qt::CaseInsensitive),
             qPrintable(file));
    QVERIFY(file.endsWith(u"\\LindoraDailyCheck.xml"_s));
    // Removed with its folder once schtasks has read it.
    QVERIFY(!QFile::exists(file));
    QVERIFY(!QFileInfo::exists(QFileInfo(file).path()));

    QFile written(copy);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    QVERIFY(bytes.startsWith("\xff\xfe<\0?\0x\0m\0l\0"));
    QStringDecoder decoder(QStringConverter::Utf16LE);
    const Definition parsed = parse_definition(decoder.decode(bytes.mid(2)));
    QVERIFY2(parsed.faults.isEmpty(), qPrintable(parsed.faults.join(u"; "_s)));
    QCOMPARE(parsed.values.value(u"Task/Actions/Exec/Command"_s) + u' ' +
                 parsed.values.value(u"Task/Actions/Exec/Arguments"_s),
             worker_command());
    // The identifier differs with the account that runs the test, so its common beginning is all
    // that can be compared.
    QVERIFY(parsed.values.value(u"Task/Principals/Principal/UserId"_s).startsWith(u"S-1-5-"_s));
    QCOMPARE(parsed.values.value(u"Task/Settings/StartWhenAvailable"_s), u"true"_s);
    QCOMPARE(parsed.values.value(u"Task/Settings/DisallowStartIfOnBatteries"_s), u"false"_s);
    // The clock is not fixed in this test and the date is today or tomorrow, depending on the
    // hour; the time of day is the part that is certain.
    QVERIFY(parsed.values.value(u"Task/Triggers/CalendarTrigger/StartBoundary"_s)
                .endsWith(u"T08:00:00"_s));

    // A refusal reaches the caller with status and output; the file goes all the same.
    QFile::remove(copy);
    // Makes the stub end with status 1. The earlier copy has been removed, so a copy found
    // afterwards comes from this second call.
    qputenv("LINDORA_STUB_EXIT", "1");
    QString refused_file;
    try {
        install_daily_task(u"08:00"_s);
        QFAIL("no error");
    } catch (const PlatformError& error) {
        QVERIFY2(error.message().contains(u"Status 1"_s), qPrintable(error.message()));
        // The message carries the stub's output, so the path is found in the line that ends in
        // "LindoraDailyCheck.xml]" and freed of its brackets in the same way as above.
        for (const QString& line : error.message().split(u'\n')) {
            if (line.trimmed().endsWith(u"LindoraDailyCheck.xml]"_s))
                refused_file = line.trimmed().mid(1).chopped(1);
        }
    }
    QVERIFY(QFile::exists(copy));
    // Without a path the next check would examine some other folder and prove nothing.
    QVERIFY(!refused_file.isEmpty());
    QVERIFY(!QFileInfo::exists(QFileInfo(refused_file).path()));
    // The status must be reset before the deletion, which would otherwise be refused too.
    qunsetenv("LINDORA_STUB_EXIT");
    qunsetenv("LINDORA_STUB_XML_COPY");

    const ProcessResult removed = uninstall_daily_task();
    // The four lines are /Delete, /TN, the task name and /F, as daily_task_delete_arguments()
    // lists them.
    QCOMPARE(removed.output.split(u'\n', Qt::SkipEmptyParts).size(), 4);
    QVERIFY(removed.output.startsWith(u"[/Delete]"_s));
}
#else
void TestWinint::operations_fail_off_windows_data() {
    // The operations are stored as callables and run later in the test itself, where the search
    // path is prepared and the exception is caught.
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("message");
    const QString tasks = u"Windows-Aufgabenplanung ist nur unter Windows verfügbar."_s;
    const QString autostart = u"Autostart wird aktuell nur unter Windows unterstützt."_s;
    QTest::newRow("install_daily_task")
        << Operation([] { install_daily_task(u"08:00"_s); }) << tasks;
    QTest::newRow("uninstall_daily_task") << Operation([] { uninstall_daily_task(); }) << tasks;
    QTest::newRow("set_autostart on") << Operation([] { set_autostart(true); }) << autostart;
    QTest::newRow("set_autostart off") << Operation([] { set_autostart(false); }) << autostart;
}

void TestWinint::operations_fail_off_windows() {
    QFETCH(Operation, operation);
    QFETCH(QString, message);
    // A schtasks first on the search path would leave a mark if anything started it.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString mark = dir.filePath(u"started"_s);
    // Both spellings are laid out, so that a call by either name would hit a script.
    for (const QString& name : {u"schtasks"_s, u"schtasks.exe"_s}) {
        QFile script(dir.filePath(name));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\ntouch '" + mark.toUtf8() + "'\n");
        // Closed before it is made executable: the content has to be on disk, and a file still
        // open for writing may refuse to start.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QByteArray old_path = qgetenv("PATH");
    // The new folder goes in front so that it wins, and the old path stays behind it because the
    // script itself needs touch.
    qputenv("PATH", dir.path().toUtf8() + ':' + old_path);
    try {
        operation();
        // QFAIL and a failed QCOMPARE leave the function immediately, so the path is restored
        // ahead of them in both branches.
        qputenv("PATH", old_path);
        QFAIL("no error");
    } catch (const PlatformError& error) {
        qputenv("PATH", old_path);
        QCOMPARE(error.message(), message);
    }
    QVERIFY(!QFile::exists(mark));
}

#endif

void TestWinint::command_lines_quote_the_executable() {
    // The commands use the separators of the platform, so the expected path is converted in the
    // same way before comparing.
    const QString exe = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    QCOMPARE(executable_path(), exe);
    // The quotes keep a path with spaces together as one argument; the options stay outside them.
    QCOMPARE(worker_command(), u'"' + exe + u"\" --check-now --scheduled"_s);
    QCOMPARE(app_command(), u'"' + exe + u"\" --minimized"_s);
}

void TestWinint::task_arguments() {
    // The path holds a space and an umlaut but is expected without quotes, because it is one
    // element of an argument list and not part of a command line.
    const QString file =
        u"C:\\Users\\Jörg M\\AppData\\Local\\Temp\\lindora-x\\LindoraDailyCheck.xml"_s;
    QCOMPARE(
        daily_task_create_arguments(file),
        QStringList({u"/Create"_s, u"/TN"_s, u"LindoraDailyCheck"_s, u"/XML"_s, file, u"/F"_s}));
    QCOMPARE(daily_task_delete_arguments(),
             QStringList({u"/Delete"_s, u"/TN"_s, u"LindoraDailyCheck"_s, u"/F"_s}));
}

void TestWinint::task_definition_data() {
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("time_text");
    QTest::addColumn<QString>("start");
    // Hourly repetition until the day ends; empty: none.
    QTest::addColumn<QString>("repeat_for");
    const QDateTime morning(QDate(2025, 3, 5), QTime(7, 30));
    // The repetition lasts until 23:59, so a start at 08:00 leaves 15 hours and 59 minutes.
    QTest::newRow("later today") << morning << u"08:00"_s << u"2025-03-05T08:00:00"_s
                                 << u"PT15H59M"_s;
    // The hour is filled up to two digits in the boundary; from 09:15 to 23:59 there are 14 hours
    // and 44 minutes.
    QTest::newRow("one-digit hour")
        << morning << u"9:15"_s << u"2025-03-05T09:15:00"_s << u"PT14H44M"_s;
    // At 07:30 the time 07:00 has passed, so the date moves on by a day. The duration is counted
    // from the start time and not from now, which gives 16:59.
    QTest::newRow("past today: tomorrow")
        << morning << u"07:00"_s << u"2025-03-06T07:00:00"_s << u"PT16H59M"_s;
    // Now is 08:00:20 and the boundary would be 08:00:00, already 20 seconds ago, so the same
    // minute counts as past.
    QTest::newRow("this very minute: tomorrow")
        << QDateTime(QDate(2025, 3, 5), QTime(8, 0, 20)) << u"08:00"_s << u"2025-03-06T08:00:00"_s
        << u"PT15H59M"_s;
    QTest::newRow("past at the year end")
        << QDateTime(QDate(2025, 12, 31), QTime(22, 0)) << u"08:00"_s << u"2026-01-01T08:00:00"_s
        << u"PT15H59M"_s;
    // Unreadable text is put behind today's date unchanged and brings no repetition.
    QTest::newRow("no time of day: as received")
        << morning << u"acht Uhr"_s << u"2025-03-05Tacht Uhr"_s << QString();
    // From 23:15 to 23:59 there are 44 minutes, less than the interval of one hour, so the element
    // is left out altogether.
    QTest::newRow("late evening: no hour left to repeat")
        << morning << u"23:15"_s << u"2025-03-05T23:15:00"_s << QString();
}

void TestWinint::task_definition() {
    QFETCH(QDateTime, now);
    QFETCH(QString, time_text);
    QFETCH(QString, start);
    QFETCH(QString, repeat_for);
    // The start date depends on the current time, so the clock is held at the row's value. The
    // guard gives it back even when a check fails.
    set_clock_for_testing(now);
    const auto release = qScopeGuard([] { set_clock_for_testing(std::nullopt); });
    const QString exe = u"C:\\Program Files\\Lindora\\lindora.exe"_s;
    const QString sid = u"S-1-5-21-1004336348-1177238915-682003330-1001"_s;

    const QString text = daily_task_definition(time_text, exe, sid);
    QVERIFY(text.startsWith(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>"_s));
    const Definition parsed = parse_definition(text);
    QVERIFY2(parsed.faults.isEmpty(), qPrintable(parsed.faults.join(u"; "_s)));
    // The whole map is compared, so an additional element or attribute fails as surely as a
    // missing one. A new setting in the definition therefore needs an entry here.
    QMap<QString, QString> expected = {
        {u"Task"_s, QString()},
        {u"Task@version"_s, u"1.2"_s},
        {u"Task/Triggers"_s, QString()},
        {u"Task/Triggers/CalendarTrigger"_s, QString()},
        {u"Task/Triggers/CalendarTrigger/StartBoundary"_s, start},
        {u"Task/Triggers/CalendarTrigger/Enabled"_s, u"true"_s},
        {u"Task/Triggers/CalendarTrigger/ScheduleByDay"_s, QString()},
        {u"Task/Triggers/CalendarTrigger/ScheduleByDay/DaysInterval"_s, u"1"_s},
        {u"Task/Principals"_s, QString()},
        {u"Task/Principals/Principal"_s, QString()},
        {u"Task/Principals/Principal@id"_s, u"Author"_s},
        {u"Task/Principals/Principal/UserId"_s, sid},
        {u"Task/Principals/Principal/LogonType"_s, u"InteractiveToken"_s},
        {u"Task/Principals/Principal/RunLevel"_s, u"LeastPrivilege"_s},
        {u"Task/Settings"_s, QString()},
        {u"Task/Settings/MultipleInstancesPolicy"_s, u"IgnoreNew"_s},
        {u"Task/Settings/DisallowStartIfOnBatteries"_s, u"false"_s},
        {u"Task/Settings/StopIfGoingOnBatteries"_s, u"false"_s},
        {u"Task/Settings/AllowHardTerminate"_s, u"true"_s},
        {u"Task/Settings/StartWhenAvailable"_s, u"true"_s},
        {u"Task/Settings/RunOnlyIfNetworkAvailable"_s, u"false"_s},
        {u"Task/Settings/IdleSettings"_s, QString()},
        {u"Task/Settings/IdleSettings/StopOnIdleEnd"_s, u"false"_s},
        {u"Task/Settings/IdleSettings/RestartOnIdle"_s, u"false"_s},
        {u"Task/Settings/AllowStartOnDemand"_s, u"true"_s},
        {u"Task/Settings/Enabled"_s, u"true"_s},
        {u"Task/Settings/Hidden"_s, u"false"_s},
        {u"Task/Settings/RunOnlyIfIdle"_s, u"false"_s},
        {u"Task/Settings/WakeToRun"_s, u"false"_s},
        {u"Task/Settings/ExecutionTimeLimit"_s, u"PT1H"_s},
        {u"Task/Settings/Priority"_s, u"7"_s},
        {u"Task/Actions"_s, QString()},
        {u"Task/Actions@Context"_s, u"Author"_s},
        {u"Task/Actions/Exec"_s, QString()},
        {u"Task/Actions/Exec/Command"_s, u'"' + exe + u'"'},
        {u"Task/Actions/Exec/Arguments"_s, u"--check-now --scheduled"_s},
    };
    // In the rows without a repetition none of these keys is expected, and a Repetition element
    // would make the comparison fail.
    if (!repeat_for.isEmpty()) {
        expected.insert(u"Task/Triggers/CalendarTrigger/Repetition"_s, QString());
        expected.insert(u"Task/Triggers/CalendarTrigger/Repetition/Interval"_s, u"PT1H"_s);
        expected.insert(u"Task/Triggers/CalendarTrigger/Repetition/Duration"_s, repeat_for);
        expected.insert(u"Task/Triggers/CalendarTrigger/Repetition/StopAtDurationEnd"_s,
                        u"false"_s);
        // The trigger's sequence: the boundaries, then Repetition, then the schedule.
        QVERIFY(text.indexOf(u"<StartBoundary>"_s) < text.indexOf(u"<Repetition>"_s));
        // The map is sorted by path and has lost the order of the document, so the order is
        // checked in the text.
        QVERIFY(text.indexOf(u"<Repetition>"_s) < text.indexOf(u"<ScheduleByDay>"_s));
    }
    QCOMPARE(parsed.values, expected);
}

void TestWinint::task_definition_escapes_its_texts() {
    set_clock_for_testing(QDateTime(QDate(2025, 3, 5), QTime(7, 0)));
    const auto release = qScopeGuard([] { set_clock_for_testing(std::nullopt); });
    // A folder name may hold the characters of XML markup; a time may be anything.
    const QString exe = u"C:\\Vereine & <Clubs>\\Jörg's \"Ordner\"\\lindora.exe"_s;
    // Put in unescaped, this would close the boundary, add a Hidden element and open a second
    // boundary. Escaped, it comes back from the parser as one piece of text.
    const QString time = u"08:00</StartBoundary><Hidden>true</Hidden><StartBoundary>"_s;
    const Definition parsed = parse_definition(daily_task_definition(time, exe, QString()));
    QVERIFY2(parsed.faults.isEmpty(), qPrintable(parsed.faults.join(u"; "_s)));
    QCOMPARE(parsed.values.value(u"Task/Actions/Exec/Command"_s), u'"' + exe + u'"');
    QCOMPARE(parsed.values.value(u"Task/Triggers/CalendarTrigger/StartBoundary"_s),
             u"2025-03-05T"_s + time);
    QCOMPARE(parsed.values.value(u"Task/Settings/Hidden"_s), u"false"_s);
    // Without a user the account is left to schtasks.
    QVERIFY(!parsed.values.contains(u"Task/Principals"_s));
    QVERIFY(!parsed.values.contains(u"Task/Actions@Context"_s));
    // The action is the worker command of the running program.
    const Definition own =
        parse_definition(daily_task_definition(u"08:00"_s, executable_path(), QString()));
    // Ties the two places that build the command together: the definition's command and arguments,
    // joined by a space, must equal worker_command().
    QCOMPARE(own.values.value(u"Task/Actions/Exec/Command"_s) + u' ' +
                 own.values.value(u"Task/Actions/Exec/Arguments"_s),
             worker_command());
}

void TestWinint::task_definition_file_is_utf16_with_bom() {
    const QString text = daily_task_definition(u"08:00"_s, u"C:\\Jörg\\lindora.exe"_s, QString());
    const QByteArray bytes = daily_task_definition_file(text);
    QVERIFY(bytes.startsWith("\xff\xfe<\0?\0x\0m\0l\0"));
    // Two bytes for the mark and two for each UTF-16 unit. QString::size() counts units and not
    // characters, so this also holds for text with surrogate pairs, and it rules out a terminator
    // at the end.
    QCOMPARE(bytes.size(), 2 + 2 * text.size());
    QStringDecoder decoder(QStringConverter::Utf16LE);
    QCOMPARE(QString(decoder.decode(bytes.mid(2))), text);
}

void TestWinint::schema_order_rules_data() {
    // These rows test the checker itself, so that an empty fault list for the real definition
    // carries weight.
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QStringList>("faults");
    const QString settings =
        u"<StartWhenAvailable>true</StartWhenAvailable><Enabled>true</Enabled>"_s;
    const QString daily = u"<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>"_s;
    const QString repetition =
        u"<Repetition><Interval>PT1H</Interval><Duration>PT14H</Duration></Repetition>"_s;
    QTest::newRow("enabled first")
        << u"<Enabled>true</Enabled><StartBoundary>2025-03-05T08:00:00</StartBoundary>"_s + daily
        << settings << QStringList();
    QTest::newRow("start boundary before enabled")
        << u"<StartBoundary>2025-03-05T08:00:00</StartBoundary><Enabled>true</Enabled>"_s + daily
        << settings << QStringList{u"CalendarTrigger: Enabled out of order"_s};
    QTest::newRow("same-day repetition in its place")
        << u"<Enabled>true</Enabled><StartBoundary>2025-03-05T08:00:00</StartBoundary>"
           u"<EndBoundary>2030-01-01T00:00:00</EndBoundary>"_s +
               repetition + u"<ExecutionTimeLimit>PT1H</ExecutionTimeLimit>"_s + daily
        << settings << QStringList();
    // ExecutionTimeLimit is step 4 and Repetition step 3, so the later element is the one
    // reported.
    QTest::newRow("repetition after the time limit")
        << u"<Enabled>true</Enabled><StartBoundary>2025-03-05T08:00:00</StartBoundary>"
           u"<ExecutionTimeLimit>PT1H</ExecutionTimeLimit>"_s +
               repetition + daily
        << settings << QStringList{u"CalendarTrigger: Repetition out of order"_s};
    // Repetition (3) stands before StartBoundary (1). The fault names the element that comes too
    // late, here StartBoundary, and not the one that was put too early.
    QTest::newRow("repetition before the start boundary")
        << u"<Enabled>true</Enabled>"_s + repetition +
               u"<StartBoundary>2025-03-05T08:00:00</StartBoundary>"_s + daily
        << settings << QStringList{u"CalendarTrigger: StartBoundary out of order"_s};
    // The fault belongs to the inner element. The trigger has no fault of its own, since Enabled
    // may be absent.
    QTest::newRow("repetition without interval")
        << u"<StartBoundary>2025-03-05T08:00:00</StartBoundary>"
           u"<Repetition><Duration>PT14H</Duration></Repetition>"_s +
               daily
        << settings << QStringList{u"Repetition: Interval missing"_s};
    QTest::newRow("schedule before the boundaries")
        << daily + u"<StartBoundary>2025-03-05T08:00:00</StartBoundary>"_s << settings
        << QStringList{u"CalendarTrigger: StartBoundary out of order"_s};
    QTest::newRow("no schedule") << u"<StartBoundary>2025-03-05T08:00:00</StartBoundary>"_s
                                 << settings
                                 << QStringList{u"CalendarTrigger: ScheduleByDay missing"_s};
    QTest::newRow("settings in any order")
        << u"<StartBoundary>2025-03-05T08:00:00</StartBoundary>"_s + daily
        << u"<Priority>7</Priority><AllowStartOnDemand>true</AllowStartOnDemand>"
           u"<ExecutionTimeLimit>PT1H</ExecutionTimeLimit>"_s
        << QStringList();
    // The two Enabled elements are not neighbours; the repetition is found through the names
    // already seen, not through the position.
    QTest::newRow("a setting twice")
        << u"<StartBoundary>2025-03-05T08:00:00</StartBoundary>"_s + daily
        << u"<Enabled>true</Enabled><Hidden>false</Hidden><Enabled>true</Enabled>"_s
        << QStringList{u"Settings: Enabled more than once"_s};
    QTest::newRow("an unknown setting")
        << u"<StartBoundary>2025-03-05T08:00:00</StartBoundary>"_s + daily
        << u"<RunOnBatteries>true</RunOnBatteries>"_s
        << QStringList{u"Settings: unknown element RunOnBatteries"_s};
}

void TestWinint::schema_order_rules() {
    QFETCH(QString, trigger);
    QFETCH(QString, settings);
    QFETCH(QStringList, faults);
    // The frame around the two fragments obeys the rules, with the required Actions and Command in
    // place, so each fault comes from the row.
    const QString task =
        u"<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">"
        u"<Triggers><CalendarTrigger>"_s +
        trigger + u"</CalendarTrigger></Triggers><Settings>"_s + settings +
        u"</Settings><Actions><Exec><Command>lindora.exe</Command></Exec></Actions></Task>"_s;
    QCOMPARE(schema_order_faults(task), faults);
}

void TestWinint::task_definition_follows_the_schema_order_data() {
    // The clock is not fixed for these rows: the date may vary, but which elements appear depends
    // on the time text alone.
    QTest::addColumn<QString>("time_text");
    QTest::addColumn<QString>("user_id");
    QTest::addColumn<QStringList>("expected");
    // The same-day repetition sits between the boundaries and the schedule; it is left out
    // when less than an hour of the day remains.
    QTest::newRow("with user") << u"08:00"_s << u"S-1-5-21-1-2-3-1001"_s
                               << QStringList{u"Enabled"_s, u"StartBoundary"_s, u"Repetition"_s,
                                              u"ScheduleByDay"_s};
    // At 23:59 no minute is left until the end of the repetition, so that element is missing from
    // the expected list.
    QTest::newRow("without user") << u"23:59"_s << QString()
                                  << QStringList{u"Enabled"_s, u"StartBoundary"_s,
                                                 u"ScheduleByDay"_s};
    QTest::newRow("unreadable time")
        << u"acht Uhr"_s << QString()
        << QStringList{u"Enabled"_s, u"StartBoundary"_s, u"ScheduleByDay"_s};
}

void TestWinint::task_definition_follows_the_schema_order() {
    QFETCH(QString, time_text);
    QFETCH(QString, user_id);
    QFETCH(QStringList, expected);
    const QString text =
        daily_task_definition(time_text, u"C:\\Users\\Jörg\\lindora.exe"_s, user_id);
    // Covers the full definition, with and without a user, so the principal is checked against its
    // rule as well.
    QCOMPARE(schema_order_faults(text), QStringList());
    // The trigger's elements in the sequence's order, the one thing the schema fixes there.
    QXmlStreamReader xml(text);
    QStringList trigger;
    int depth = 0;
    bool inside = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            // Counted before the test below: Task is 1, Triggers 2, CalendarTrigger 3 and its
            // direct children 4. DaysInterval lies at 5 and is left out.
            ++depth;
            if (xml.name() == u"CalendarTrigger"_s)
                inside = true;
            else if (inside && depth == 4)
                trigger.append(xml.name().toString());
        } else if (xml.isEndElement()) {
            if (xml.name() == u"CalendarTrigger"_s)
                inside = false;
            --depth;
        }
    }
    QCOMPARE(trigger, expected);
}

// Runs with a QCoreApplication and needs no display; the application object must exist because the
// tests ask for applicationFilePath().
QTEST_GUILESS_MAIN(TestWinint)
#include "test_winint.moc"
