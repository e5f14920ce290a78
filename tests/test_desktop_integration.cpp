// Start at login and the daily check on Linux: the XDG autostart entry and the systemd user
// timer, written into a private configuration folder and checked with the desktop and
// systemd tools where they are installed; systemctl itself is replaced through its seam.

#include "lindora/base/errors.h"
#include "lindora/integration/autostart.h"
#include "lindora/integration/scheduler.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace lindora;

namespace {

// A file that cannot be opened gives a null string, the same to a comparison as an empty file;
// check QFile::exists() where that difference matters.
QString read_text(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Runs a checking tool; its status and what it said.
std::pair<int, QString> run_tool(const QString& program, const QStringList& arguments) {
    QProcess process;
    // Merging puts error output into the same text, so a failed check can show everything the tool
    // said.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Waits up to two minutes. The result is also false when the program could not be started, so
    // -1 with this text covers both cases.
    if (!process.waitForFinished(120000))
        return {-1, u"did not end"_s};
    // After a crash exitCode() means nothing, so a crash is turned into -1, which no tool on Linux
    // can return as its own status.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAll())};
}

// The value of `key` in a unit or desktop file, first occurrence.
QString value_of(const QString& text, const QString& key) {
    // The key must start the line and be followed directly by '=', so asking for "Exec" does not
    // match "ExecStart=". Section headers are ignored, and a missing key gives a null string,
    // which compares equal to an empty value.
    for (const QString& line : text.split(u'\n')) {
        if (line.startsWith(key + u'='))
            return line.mid(key.size() + 1);
    }
    return QString();
}

} // namespace

// init() gives each case a fresh configuration folder and a fake systemctl that records its calls.
// The cases then compare the files written, the calls made and the error messages, without
// touching the login session's own units.
class TestDesktopIntegration : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void exec_argument_quoting_data();
    void exec_argument_quoting();
    void exec_argument_refuses_control_characters();
    void autostart_entry_is_written_valid_and_removed();
    void autostart_entry_follows_the_config_home();

    void timer_units_data();
    void timer_units();
    void timer_refuses_what_is_no_time_data();
    void timer_refuses_what_is_no_time();
    void service_quotes_the_executable_data();
    void service_quotes_the_executable();
    void install_and_uninstall_go_through_systemctl();
    void install_twice_keeps_one_timer_with_the_second_time();
    void without_user_systemd_a_clear_message_and_nothing_written();
    void refused_enable_reports_status_and_output();
    void uninstall_without_timer_fails_without_systemctl();
    void an_old_daily_check_gets_the_automatic_marker_data();
    void an_old_daily_check_gets_the_automatic_marker();

private:
    std::unique_ptr<QTemporaryDir> config_;
    // The argument lists in the order of the calls, without the program name and without --user,
    // which shows up only in the error texts.
    QList<QStringList> calls_;
    // What the fake systemctl answers, by the first argument; exit 0 otherwise.
    QMap<QString, ProcessResult> answers_;
};

void TestDesktopIntegration::init() {
    config_ = std::make_unique<QTemporaryDir>();
    QVERIFY(config_->isValid());
    // The code under test finds its folders through this variable, so it must be set before a case
    // asks for any path; otherwise the files would land in the real configuration of whoever runs
    // the tests.
    qputenv("XDG_CONFIG_HOME", config_->path().toUtf8());
    calls_.clear();
    answers_.clear();
    // The function captures this and is held outside the object, so cleanup() has to take it out
    // again.
    set_systemctl_for_testing([this](const QStringList& arguments) {
        calls_.append(arguments);
        // Answers go by the first argument, so an entry for "daemon-reload" applies to each reload
        // of the case. value(0) also copes with an empty list, where an index would not.
        return answers_.value(arguments.value(0), ProcessResult{0, u"ok"_s, QString()});
    });
}

// Runs after failed cases too. The fake goes first, then the variable, and last the folder it
// pointed to, so nothing is left referring to a deleted path.
void TestDesktopIntegration::cleanup() {
    set_systemctl_for_testing(std::nullopt);
    qunsetenv("XDG_CONFIG_HOME");
    config_.reset();
}

void TestDesktopIntegration::exec_argument_quoting_data() {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << u"/usr/bin/lindora"_s << u"/usr/bin/lindora"_s;
    // The space alone calls for the quotes; the umlaut is written as it is.
    QTest::newRow("space") << u"/home/jörg/Mein Verein/lindora"_s
                           << u"\"/home/jörg/Mein Verein/lindora\""_s;
    // Inside quotes \" \` \$ \\, and each backslash once more for the string value.
    QTest::newRow("dollar and quote")
        << u"/opt/$HOME \"x\"/lindora"_s << u"\"/opt/\\\\$HOME \\\\\"x\\\\\"/lindora\""_s;
    // Two rounds of escaping: one backslash becomes two for the quoted argument and four for the
    // string value. The eight in this literal are those four in C++ notation.
    QTest::newRow("backslash") << u"/opt/a\\b/lindora"_s << u"\"/opt/a\\\\\\\\b/lindora\""_s;
    // A single % starts a field code in an Exec line, so it is doubled. That alone does not
    // require quotes.
    QTest::newRow("percent is no field code") << u"/opt/100%/lindora"_s << u"/opt/100%%/lindora"_s;
}

void TestDesktopIntegration::exec_argument_quoting() {
    QFETCH(QString, argument);
    QFETCH(QString, written);
    QCOMPARE(desktop_exec_argument(argument), written);
}

// A line break would end the Exec value and begin a second key, and quoting cannot prevent that,
// so the path is refused with an exception instead of being escaped.
void TestDesktopIntegration::exec_argument_refuses_control_characters() {
    QVERIFY_THROWS_EXCEPTION(ValueError, desktop_exec_argument(u"/opt/a\nExec=evil"_s));
}

void TestDesktopIntegration::autostart_entry_is_written_valid_and_removed() {
    const QString path = desktop_autostart_path();
    QCOMPARE(path, config_->path() + u"/autostart/lindora.desktop"_s);
    set_desktop_autostart(false); // nothing there: no error
    QVERIFY(!QFile::exists(path));

    // Switching on twice must overwrite the one entry rather than add another, which the file
    // count below confirms.
    set_start_at_login(true);
    set_start_at_login(true);
    const QString text = read_text(path);
    QCOMPARE(QDir(config_->path() + u"/autostart"_s).entryList(QDir::Files).size(), 1);
    // The option is appended after the quoting; quoted together with the path it would become part
    // of the program's name.
    QCOMPARE(value_of(text, u"Exec"_s),
             desktop_exec_argument(executable_path()) + u" --minimized"_s);
    QCOMPARE(value_of(text, u"Type"_s), u"Application"_s);
    QCOMPARE(value_of(text, u"Name"_s), u"Lindora"_s);
    const QString validator = QStandardPaths::findExecutable(u"desktop-file-validate"_s);
    if (!validator.isEmpty()) {
        const auto [status, output] = run_tool(validator, {path});
        // The validator can print remarks and still exit with 0, so its output has to be empty as
        // well.
        QVERIFY2(status == 0 && output.trimmed().isEmpty(), qPrintable(output));
    } else {
        // Only a warning, not QSKIP: skipping would leave the function here, and the removal below
        // would go untested.
        qWarning("desktop-file-validate is not installed; the entry is not validated");
    }

    set_start_at_login(false);
    QVERIFY(!QFile::exists(path));
    // Switching off what is already off must not fail.
    set_start_at_login(false);
}

void TestDesktopIntegration::autostart_entry_follows_the_config_home() {
    // A relative XDG_CONFIG_HOME is to be ignored, by the base directory rules.
    qputenv("XDG_CONFIG_HOME", "relative/config");
    // Here the paths fall back to the real home folder, for a relative value as for an unset one.
    // The case therefore only asks for paths and must not write anything.
    QCOMPARE(user_config_dir(), QDir::homePath() + u"/.config"_s);
    qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(desktop_autostart_path(), QDir::homePath() + u"/.config/autostart/lindora.desktop"_s);
}

void TestDesktopIntegration::timer_units_data() {
    QTest::addColumn<QString>("time_text");
    QTest::addColumn<QString>("on_calendar");
    QTest::newRow("morning") << u"08:00"_s << u"*-*-* 08:00:00"_s;
    // The hour may be given with one digit and is padded in the unit: 7:05 becomes 07:05:00.
    QTest::newRow("one-digit hour") << u"7:05"_s << u"*-*-* 07:05:00"_s;
    QTest::newRow("midnight") << u"00:00"_s << u"*-*-* 00:00:00"_s;
    QTest::newRow("last minute") << u"23:59"_s << u"*-*-* 23:59:00"_s;
}

void TestDesktopIntegration::timer_units() {
    QFETCH(QString, time_text);
    QFETCH(QString, on_calendar);
    const QString timer = daily_check_timer_unit(time_text);
    QCOMPARE(value_of(timer, u"OnCalendar"_s), on_calendar);
    // Persistent=true makes systemd catch up on a check that was missed because the machine was
    // off at that time.
    QCOMPARE(value_of(timer, u"Persistent"_s), u"true"_s);
    QCOMPARE(value_of(timer, u"Unit"_s), SERVICE_UNIT);
    QCOMPARE(value_of(timer, u"WantedBy"_s), u"timers.target"_s);

    const QString analyze = QStandardPaths::findExecutable(u"systemd-analyze"_s);
    // QSKIP leaves the function, so the checks that need no tool stand above it and have already
    // run.
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed");
    const auto [normal_status, normal] = run_tool(analyze, {u"calendar"_s, on_calendar});
    QVERIFY2(normal_status == 0, qPrintable(normal));
    // systemd repeats an expression unchanged as its normalized form only if it was already in
    // that form, so this shows that the unit holds exactly what systemd understands.
    QVERIFY2(normal.contains(u"Normalized form: "_s + on_calendar), qPrintable(normal));
    // The pair as systemd reads unit files; the service's command must exist.
    const QString dir = config_->path() + u"/units"_s;
    QVERIFY(QDir().mkpath(dir));
    for (const auto& [name, text] :
         {std::pair{TIMER_UNIT, timer},
          std::pair{SERVICE_UNIT, daily_check_service_unit(executable_path())}}) {
        // The file object lives for one turn of the loop and is closed at its end, so both units
        // are completely on disk before systemd-analyze reads them.
        QFile file(dir + u'/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }
    const auto [status, output] =
        run_tool(analyze, {u"verify"_s, dir + u'/' + TIMER_UNIT, dir + u'/' + SERVICE_UNIT});
    QVERIFY2(status == 0, qPrintable(output));
    // verify can complain and still return 0, and it may also report on other units of the
    // machine. So the output need not be empty, but it must not name either of these two.
    QVERIFY2(!output.contains(TIMER_UNIT) && !output.contains(SERVICE_UNIT), qPrintable(output));
}

void TestDesktopIntegration::timer_refuses_what_is_no_time_data() {
    QTest::addColumn<QString>("time_text");
    QTest::newRow("empty") << QString();
    QTest::newRow("hour 24") << u"24:00"_s;
    QTest::newRow("minute 60") << u"08:60"_s;
    QTest::newRow("no minutes") << u"8"_s;
    QTest::newRow("words") << u"acht Uhr"_s;
    // The first line is a valid time. Accepting it by its beginning would carry the second line
    // into the unit as a setting of its own, so the whole text has to match.
    QTest::newRow("a second line") << u"08:00\nExecStartPre=/bin/sh -c evil"_s;
}

void TestDesktopIntegration::timer_refuses_what_is_no_time() {
    QFETCH(QString, time_text);
    QVERIFY_THROWS_EXCEPTION(ValueError, daily_check_timer_unit(time_text));
    // The time is checked before anything else happens: no systemctl call is recorded, and not
    // even the unit folder is created.
    QVERIFY_THROWS_EXCEPTION(ValueError, install_daily_check(time_text));
    QVERIFY(calls_.isEmpty());
    QVERIFY(!QFileInfo::exists(systemd_user_unit_dir()));
}

void TestDesktopIntegration::service_quotes_the_executable_data() {
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("exec_start");
    // Unlike the desktop entry, the service quotes the path even when it has no special
    // characters.
    QTest::newRow("plain") << u"/usr/bin/lindora"_s
                           << u"\"/usr/bin/lindora\" --check-now --scheduled"_s;
    QTest::newRow("space") << u"/home/jörg/Mein Verein/lindora"_s
                           << u"\"/home/jörg/Mein Verein/lindora\" --check-now --scheduled"_s;
    // systemd expands % specifiers and $ variables inside quotes too, so both are doubled: 100%h
    // becomes 100%%h and $HOME becomes $$HOME.
    QTest::newRow("specifier and variable")
        << u"/opt/100%h/$HOME/lindora"_s
        << u"\"/opt/100%%h/$$HOME/lindora\" --check-now --scheduled"_s;
    // One round of escaping is enough here, against two in the desktop entry: the quote and the
    // backslash each get one backslash in front.
    QTest::newRow("quote and backslash")
        << u"/opt/a\"b\\c/lindora"_s << u"\"/opt/a\\\"b\\\\c/lindora\" --check-now --scheduled"_s;
}

void TestDesktopIntegration::service_quotes_the_executable() {
    QFETCH(QString, executable);
    QFETCH(QString, exec_start);
    const QString service = daily_check_service_unit(executable);
    QCOMPARE(value_of(service, u"ExecStart"_s), exec_start);
    QCOMPARE(value_of(service, u"Type"_s), u"oneshot"_s);
    QVERIFY_THROWS_EXCEPTION(ValueError, daily_check_service_unit(u"/opt/a\nb"_s));
}

void TestDesktopIntegration::install_and_uninstall_go_through_systemctl() {
    const ProcessResult result = install_daily_check(u"08:15"_s);
    QCOMPARE(result.exit_code, 0u);
    // The first reload comes before any file is written and tests whether the user's systemd
    // answers at all. The second makes it read the new units, which enable --now then needs in
    // order to find the timer.
    QCOMPARE(calls_, (QList<QStringList>{{u"daemon-reload"_s},
                                         {u"daemon-reload"_s},
                                         {u"enable"_s, u"--now"_s, TIMER_UNIT}}));
    const QString dir = config_->path() + u"/systemd/user"_s;
    QCOMPARE(systemd_user_unit_dir(), dir);
    QCOMPARE(read_text(dir + u'/' + TIMER_UNIT), daily_check_timer_unit(u"08:15"_s));
    QCOMPARE(read_text(dir + u'/' + SERVICE_UNIT), daily_check_service_unit(executable_path()));
    // Compared with the text written out, besides the comparison with the generator above, so a
    // mistake in daily_check_service_unit() cannot confirm itself.
    QCOMPARE(value_of(read_text(dir + u'/' + SERVICE_UNIT), u"ExecStart"_s),
             u'"' + executable_path() + u"\" --check-now --scheduled"_s);

    calls_.clear();
    uninstall_daily_check();
    // Again a reload comes first; then the timer is stopped and disabled, and the last reload lets
    // systemd notice that the unit files are gone.
    QCOMPARE(calls_, (QList<QStringList>{{u"daemon-reload"_s},
                                         {u"disable"_s, u"--now"_s, TIMER_UNIT},
                                         {u"daemon-reload"_s}}));
    QVERIFY(QDir(dir).entryList(QDir::Files).isEmpty());
}

void TestDesktopIntegration::install_twice_keeps_one_timer_with_the_second_time() {
    install_daily_check(u"08:00"_s);
    install_daily_check(u"19:30"_s);
    const QString dir = systemd_user_unit_dir();
    // entryList() sorts by name, which puts the service before the timer. Two files in all show
    // that the second installation replaced the first.
    QCOMPARE(QDir(dir).entryList(QDir::Files), (QStringList{SERVICE_UNIT, TIMER_UNIT}));
    QCOMPARE(value_of(read_text(dir + u'/' + TIMER_UNIT), u"OnCalendar"_s), u"*-*-* 19:30:00"_s);
}

void TestDesktopIntegration::without_user_systemd_a_clear_message_and_nothing_written() {
    // The very first call fails, as it does in a session without a user bus. The message must
    // explain this and end with the tool's own words, and the installation must stop before
    // writing.
    answers_.insert(u"daemon-reload"_s,
                    ProcessResult{1, QString(), u"Failed to connect to bus: No medium found"_s});
    try {
        install_daily_check(u"08:00"_s);
        QFAIL("no error");
    } catch (const PlatformError& error) {
        QCOMPARE(error.message(),
                 u"Die tägliche Prüfung braucht den systemd-Benutzerdienst (systemctl --user), "
                 u"der hier nicht erreichbar ist.\nFailed to connect to bus: No medium found"_s);
    }
    QCOMPARE(calls_, (QList<QStringList>{{u"daemon-reload"_s}}));
    QVERIFY(!QFileInfo::exists(systemd_user_unit_dir()));
}

void TestDesktopIntegration::refused_enable_reports_status_and_output() {
    // Both reloads succeed and only the last step is refused, so the message names that command
    // with its status and its error output.
    answers_.insert(u"enable"_s, ProcessResult{4, QString(), u"Access denied"_s});
    try {
        install_daily_check(u"08:00"_s);
        QFAIL("no error");
    } catch (const PlatformError& error) {
        QCOMPARE(error.message(), u"systemctl --user enable --now lindora-daily-check.timer ist "
                                  u"mit Status 4 fehlgeschlagen.\nAccess denied"_s);
    }
}

void TestDesktopIntegration::uninstall_without_timer_fails_without_systemctl() {
    try {
        uninstall_daily_check();
        QFAIL("no error");
    } catch (const PlatformError& error) {
        QCOMPARE(error.message(), u"Die tägliche Prüfung ist nicht eingerichtet."_s);
    }
    // Whether a timer exists is decided from the files alone, so the message also appears where
    // systemctl could not be reached.
    QVERIFY(calls_.isEmpty());
}

void TestDesktopIntegration::an_old_daily_check_gets_the_automatic_marker_data() {
    QTest::addColumn<bool>("refresh");
    QTest::newRow("at the window's start") << false;
    QTest::newRow("by --refresh-integration") << true;
}

// Units of an earlier release start a run that is not marked as automatic; they are written
// anew, at their time, and a current one is left alone.
void TestDesktopIntegration::an_old_daily_check_gets_the_automatic_marker() {
    QFETCH(bool, refresh);
    const auto update = [refresh] {
        return refresh ? repoint_daily_check() : update_daily_check_command();
    };
    // With nothing installed both ways return false and call nothing; an update must not set up a
    // daily check that was not there before.
    QVERIFY(!update());
    QVERIFY(calls_.isEmpty());

    const QString dir = config_->path() + u"/systemd/user"_s;
    QVERIFY(QDir().mkpath(dir));
    // QVERIFY inside a lambda leaves only the lambda: a failed write is recorded as a failure, but
    // the case goes on.
    const auto write = [&dir](const QString& name, const QString& text) {
        QFile file(dir + u'/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    };
    write(TIMER_UNIT, daily_check_timer_unit(u"07:45"_s));
    // Differs from a current unit in two ways: --scheduled is missing and the path is another one.
    // Both must be right after the update.
    write(SERVICE_UNIT, u"[Unit]\nDescription=Lindora: tägliche Prüfung der Geburtstage\n\n"
                        u"[Service]\nType=oneshot\nExecStart=\"/opt/lindora/lindora\" "
                        u"--check-now\n"_s);
    QVERIFY(!definition_marks_automatic(*installed_daily_check_definition()));

    QVERIFY(update());
    const QString service = read_text(dir + u'/' + SERVICE_UNIT);
    QCOMPARE(value_of(service, u"ExecStart"_s),
             u'"' + executable_path() + u"\" --check-now --scheduled"_s);
    // The time is taken over from the installed timer, 07:45, since neither way of updating is
    // given one.
    QCOMPARE(installed_daily_check_time(), std::optional<QString>(u"07:45"_s));
    QVERIFY(definition_marks_automatic(*installed_daily_check_definition()));
    // Looks for this one call and not for the whole list, so the number of reloads around it stays
    // open here.
    QVERIFY(calls_.contains(QStringList{u"enable"_s, u"--now"_s, TIMER_UNIT}));

    const QString analyze = QStandardPaths::findExecutable(u"systemd-analyze"_s);
    if (!analyze.isEmpty()) {
        const auto [status, output] =
            run_tool(analyze, {u"verify"_s, dir + u'/' + TIMER_UNIT, dir + u'/' + SERVICE_UNIT});
        QVERIFY2(status == 0, qPrintable(output));
        QVERIFY2(!output.contains(TIMER_UNIT) && !output.contains(SERVICE_UNIT),
                 qPrintable(output));
    }

    // Up to date: the window's start leaves it alone.
    calls_.clear();
    // Called by name and not through update, so both rows check the window's start against units
    // that are already current: it returns false and makes no systemctl call.
    QVERIFY(!update_daily_check_command());
    QVERIFY(calls_.isEmpty());
}

// Processes and files need a QCoreApplication but no display. The moc output is included below
// because the class is declared in this source file.
QTEST_GUILESS_MAIN(TestDesktopIntegration)
#include "test_desktop_integration.moc"
