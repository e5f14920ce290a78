// The Windows integration: off Windows every operation fails with its German message before
// it starts anything; on Windows the Run value. Everywhere the command lines and the
// schtasks arguments.

#include "lindora/autostart.h"
#include "lindora/errors.h"
#include "lindora/scheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

using namespace Qt::StringLiterals;
using namespace lindora;

using Operation = std::function<void()>;
Q_DECLARE_METATYPE(Operation)

class TestWinint : public QObject {
    Q_OBJECT

private Q_SLOTS:
#ifdef Q_OS_WIN
    void autostart_writes_replaces_and_deletes_the_run_value();
#else
    void operations_fail_off_windows_data();
    void operations_fail_off_windows();
#endif
    void command_lines_quote_the_executable();
    void task_arguments();
};

#ifdef Q_OS_WIN
void TestWinint::autostart_writes_replaces_and_deletes_the_run_value() {
    QSettings run(u"HKEY_CURRENT_USER\\"_s + RUN_KEY, QSettings::NativeFormat);
    // A value that the user already has is put back afterwards.
    const QVariant before = run.value(VALUE_NAME);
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
    run.sync();
    QVERIFY(!run.contains(VALUE_NAME));
    run.setValue(VALUE_NAME, u"\"C:\\alt\\lindora.exe\" --minimized"_s);
    run.sync();
    set_autostart(true);
    set_autostart(true);
    run.sync();
    QCOMPARE(run.value(VALUE_NAME).toString(), app_command());
    int values = 0;
    for (const QString& name : run.childKeys()) {
        values += name.compare(VALUE_NAME, Qt::CaseInsensitive) == 0 ? 1 : 0;
    }
    QCOMPARE(values, 1);
    set_autostart(false);
    run.sync();
    QVERIFY(!run.contains(VALUE_NAME));
}
#else
void TestWinint::operations_fail_off_windows_data() {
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
    for (const QString& name : {u"schtasks"_s, u"schtasks.exe"_s}) {
        QFile script(dir.filePath(name));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\ntouch '" + mark.toUtf8() + "'\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QByteArray old_path = qgetenv("PATH");
    qputenv("PATH", dir.path().toUtf8() + ':' + old_path);
    try {
        operation();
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
    const QString exe = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    QCOMPARE(executable_path(), exe);
    QCOMPARE(worker_command(), u'"' + exe + u"\" --check-now"_s);
    QCOMPARE(app_command(), u'"' + exe + u"\" --minimized"_s);
}

void TestWinint::task_arguments() {
    const QString worker = worker_command();
    QCOMPARE(daily_task_create_arguments(u"08:00"_s),
             QStringList({u"/Create"_s, u"/TN"_s, u"LindoraDailyCheck"_s, u"/TR"_s, worker,
                          u"/SC"_s, u"DAILY"_s, u"/ST"_s, u"08:00"_s, u"/F"_s}));
    // The time goes on as received, as one argument.
    QCOMPARE(daily_task_create_arguments(u"7 Uhr /RU SYSTEM"_s).at(8), u"7 Uhr /RU SYSTEM"_s);
    QCOMPARE(daily_task_create_arguments(u"7 Uhr /RU SYSTEM"_s).size(), 10);
    QCOMPARE(daily_task_delete_arguments(),
             QStringList({u"/Delete"_s, u"/TN"_s, u"LindoraDailyCheck"_s, u"/F"_s}));
}

QTEST_GUILESS_MAIN(TestWinint)
#include "test_winint.moc"
