// How the window behaves for the person in front of it: coming back from the tray, one
// interface per data folder, a start without a tray, the keyboard, Qt's own German texts and
// what screen readers are told.

#include "lindora/gui/main_window.h"
#include "lindora/gui/single_instance.h"
#include "lindora/gui/splash.h"
#include "lindora/gui/widgets.h"
#include "lindora/integration/scheduler.h"
#include "test_gui_support.h"

#include <QAccessible>
#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace lindora;
using namespace lindora::test;

namespace {

// LINDORA_BINARY_DIR must be a string literal macro: it is joined to the path after it by the
// concatenation of adjacent literals.
QString program_path() {
#ifdef Q_OS_WIN
    return QStringLiteral(LINDORA_BINARY_DIR "/bin/lindora.exe");
#else
    return QStringLiteral(LINDORA_BINARY_DIR "/bin/lindora");
#endif
}

// The built program on the offscreen platform, for the data folder data_dir.
void prepare_program(QProcess& process, const QString& data_dir, const QStringList& arguments) {
    // The child starts from this process's environment, and the two inserts replace values already
    // set there, so a data folder or platform plugin chosen outside never reaches it. The process
    // is only configured here; starting it is left to the caller.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"LINDORA_DATA_DIR"_s, data_dir);
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    process.setProcessEnvironment(env);
    process.setProgram(program_path());
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

// Runs the program to its end while the event loop goes on (a first interface in this process
// must answer it); the exit status, or -1 when it crashed or did not end.
int run_program(const QString& data_dir, const QStringList& arguments) {
    QProcess process;
    prepare_program(process, data_dir, arguments);
    // The spy exists before start(), so even a very quick end is recorded. Its wait() runs the
    // event loop, which waitForFinished() would not do for the other objects of this process. A
    // program that cannot be started never emits finished, so that case also ends in -1, after the
    // full 60 seconds.
    QSignalSpy finished(&process, &QProcess::finished);
    process.start();
    if (!finished.wait(60000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    // exitCode() means something only after a normal exit, hence the check of the exit status
    // first.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Searches the window's child objects, at any depth, for a running animation of the opacity. A
// finished animation that is still a child does not count, and one that has no parent inside the
// window is not seen.
bool fading(const QWidget& window) {
    const auto animations = window.findChildren<QPropertyAnimation*>();
    return std::any_of(animations.begin(), animations.end(), [](const QPropertyAnimation* a) {
        return a->propertyName() == "windowOpacity" && a->state() == QAbstractAnimation::Running;
    });
}

} // namespace

// Each test function runs on a data folder of its own, made in init() and dropped in cleanup(). Qt
// Test finds the functions as private slots and calls a slot ending in _data first, to fill the
// rows that its namesake reads with QFETCH.
class WindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void show_normal_brings_a_minimised_window_back_data();
    void show_normal_brings_a_minimised_window_back();
    void splash_end_leaves_a_window_opened_from_the_tray_alone_data();
    void splash_end_leaves_a_window_opened_from_the_tray_alone();
    void minimized_start_without_tray_shows_the_window_minimised();

    void instance_name_follows_user_and_folder();
    void second_start_hands_over_and_ends_with_status_0_data();
    void second_start_hands_over_and_ends_with_status_0();
    void second_start_opens_the_first_window();
    void socket_of_a_killed_instance_does_not_block_the_next();

    void first_focus_is_on_the_search_field_or_the_navigation();
    void splash_keys_dismiss_data();
    void splash_keys_dismiss();
    void page_shortcuts_open_the_pages();
    void ctrl_q_quits_with_status_0();

    void qt_texts_are_german();
    void missing_translation_is_silent();

    void navigation_buttons_are_page_tabs();
    void logos_are_named();
    void status_panel_reads_its_current_state();
    void closed_splash_leaves_the_accessibility_tree();
    void start_marks_an_old_daily_check_as_automatic();

private:
    // Held by pointer so that it can be replaced between tests. Its path is the identity that the
    // instance name and the child processes share.
    std::unique_ptr<DataDir> data_;
};

// Runs before each data row too, so the rows of one test do not see each other's files.
void WindowTest::init() {
    data_ = std::make_unique<DataDir>();
}

// Without the reset, the assignment in init() would construct the new folder object before
// destroying the old one.
void WindowTest::cleanup() {
    data_.reset();
}

void WindowTest::show_normal_brings_a_minimised_window_back_data() {
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<bool>("hidden_too");
    // Either "double click" on the tray icon or the text of the menu entry to trigger.
    QTest::addColumn<QString>("how");
    QTest::newRow("normal, Öffnen") << false << false << u"Öffnen"_s;
    QTest::newRow("maximised, Öffnen") << true << false << u"Öffnen"_s;
    QTest::newRow("maximised, double click") << true << false << u"double click"_s;
    QTest::newRow("maximised, minimised and then hidden") << true << true << u"Öffnen"_s;
}

void WindowTest::show_normal_brings_a_minimised_window_back() {
    QFETCH(bool, maximized);
    QFETCH(bool, hidden_too);
    QFETCH(QString, how);
    MainWindow window(true);
    // Fixes the answer to whether there is a tray, so the test does not depend on the desktop it
    // runs on.
    window.tray().system_tray_available_for_testing = true;
    if (maximized) {
        window.showMaximized();
    } else {
        window.show();
    }
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.showMinimized();
    // The state change may arrive through the event loop. The next steps need a window that really
    // is minimised, or they would prove nothing.
    QTRY_VERIFY(window.isMinimized());
    if (hidden_too) {
        window.hide();
    }

    if (how == u"double click") {
        // Emitting the icon's own signal stands in for the double click, so no real tray icon has
        // to be on the screen.
        Q_EMIT window.tray().icon()->activated(QSystemTrayIcon::DoubleClick);
    } else {
        menu_entry(window, how)->trigger();
    }
    // A minimised window counts as visible in Qt, so this check only covers the hidden row; the
    // one after it covers coming back from the task bar.
    QVERIFY(window.isVisible());
    QTRY_VERIFY(!window.isMinimized());
    // The earlier state must survive: a maximised window comes back maximised, a normal one does
    // not. The size is compared only for the normal window, since a maximised one takes its size
    // from the screen.
    QCOMPARE(window.isMaximized(), maximized);
    if (!maximized) {
        QCOMPARE(window.size(), QSize(1140, 720));
    }
}

void WindowTest::splash_end_leaves_a_window_opened_from_the_tray_alone_data() {
    QTest::addColumn<bool>("hidden_meanwhile");
    QTest::newRow("left open") << false;
    QTest::newRow("hidden again") << true;
}

void WindowTest::splash_end_leaves_a_window_opened_from_the_tray_alone() {
    QFETCH(bool, hidden_meanwhile);
    const std::unique_ptr<MainWindow> window = start_interface(false);
    QVERIFY(window);
    window->tray().system_tray_available_for_testing = true;
    // Borrowed from the window, which owns the splash. The pointer is last used for the call of
    // dismiss() below.
    StartupSplash* splash = window->splash.get();
    QVERIFY(splash);
    // The window is opened while the splash is still up, so the end of the splash meets a window
    // that somebody has already dealt with.
    window->show_normal();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    if (hidden_meanwhile) {
        window->hide();
    }

    QSignalSpy dismissed(splash, &StartupSplash::dismissed);
    splash->dismiss();
    QTRY_COMPARE(dismissed.count(), 1);
    // Lets calls queued by the dismissal run. The checks below say that nothing happened, and
    // without this turn they could pass simply by coming too early.
    QCoreApplication::processEvents();
    // The window stays as it was left: visible in the row "left open", hidden in the row "hidden
    // again".
    QCOMPARE(window->isVisible(), !hidden_meanwhile);
    QVERIFY(!window->isMaximized());
    QCOMPARE(window->size(), QSize(1140, 720));
    // No fade may be running and the opacity must be full; either check alone would miss a fade
    // that was stopped halfway.
    QVERIFY(!fading(*window));
    QCOMPARE(window->windowOpacity(), 1.0);
}

void WindowTest::minimized_start_without_tray_shows_the_window_minimised() {
    const std::unique_ptr<MainWindow> window = start_interface(true);
    QVERIFY(window);
    // Set before the event loop runs again, because the window is shown only later, in the waiting
    // check below. For the same reason the check that it is still hidden must come before any
    // waiting.
    window->tray().system_tray_available_for_testing = false;
    QVERIFY(!window->isVisible());
    // Found in the task bar rather than a process nobody can see.
    QTRY_VERIFY(window->isVisible());
    QVERIFY(window->isMinimized());
    QVERIFY(!window->splash);
}

void WindowTest::instance_name_follows_user_and_folder() {
    QTemporaryDir other;
    const QString name = single_instance_name(data_->path());
    // Different spellings of one folder must give one name, or two interfaces could run on the
    // same data: a trailing slash and a detour such as "/./sub/.." change nothing. This test does
    // not create "sub".
    QCOMPARE(single_instance_name(data_->path() + u"/"_s), name);
    QCOMPARE(single_instance_name(data_->path() + u"/./sub/.."_s), name);
    QVERIFY(single_instance_name(other.path()) != name);
}

void WindowTest::second_start_hands_over_and_ends_with_status_0_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("show_requests");
    // A start by hand asks the first interface to show its window once. A start with --minimized
    // hands over as well but asks for nothing, so no window pops up at logon.
    QTest::newRow("by hand") << QStringList() << 1;
    QTest::newRow("minimized, at logon") << QStringList{u"--minimized"_s} << 0;
}

void WindowTest::second_start_hands_over_and_ends_with_status_0() {
    QFETCH(QStringList, arguments);
    QFETCH(int, show_requests);
    // This process stands in for the first interface on the data folder.
    SingleInstance first(data_->path());
    QCOMPARE(first.start(true), SingleInstance::Start::First);
    QVERIFY(first.is_listening());
    // Connected before the second start, as the request arrives while run_program() is still
    // waiting.
    QSignalSpy shown(&first, &SingleInstance::show_requested);

    QCOMPARE(run_program(data_->path(), arguments), 0);
    // A request that is still queued when the child ends is delivered before the count is taken,
    // which matters most for the row that expects 0.
    QCoreApplication::processEvents();
    QCOMPARE(shown.count(), show_requests);
    // The second start left the data folder alone: it never opened the database.
    QVERIFY(!QFileInfo::exists(data_->path() + u"/birthdays.sqlite"_s));

    // A command-line run goes on as before beside a running interface.
    QCOMPARE(run_program(data_->path(), {u"--dry-run"_s}), 0);
    // This also shows that the file name in the check above is the right one: a run that does open
    // the database creates exactly this file.
    QVERIFY(QFileInfo::exists(data_->path() + u"/birthdays.sqlite"_s));
}

void WindowTest::second_start_opens_the_first_window() {
    // Neither 0 nor the -1 of run_program(), so a test body that never got as far as the second
    // start is recognisable.
    int second_status = -2;
    bool shown_after = false;
    // Queued now and run once run_interface() has its event loop going. The captured locals stay
    // alive because run_interface() returns only afterwards. A failing QVERIFY in here leaves just
    // the lambda, so quit_app() is then not reached and the timer below ends the loop.
    QTimer::singleShot(0, qApp, [&] {
        MainWindow* first = find_main_window();
        QVERIFY(first);
        // Hidden in the tray, as after a start at logon.
        first->tray().system_tray_available_for_testing = true;
        QVERIFY(!first->isVisible());
        // The nested event loop of run_program() keeps the first interface answering while the
        // second one runs.
        second_status = run_program(data_->path(), {});
        QTRY_VERIFY(first->isVisible());
        // Being visible is not enough, since a minimised window is visible to Qt as well.
        shown_after = !first->isMinimized();
        first->quit_app();
    });
    // Ends a hanging interface with a status that cannot be taken for the expected 0. The two
    // minutes leave room for the 60 seconds that run_program() may take.
    QTimer::singleShot(120000, qApp, [] { QCoreApplication::exit(42); });
    QCOMPARE(run_interface(true), 0);
    QCOMPARE(second_status, 0);
    QVERIFY(shown_after);
}

void WindowTest::socket_of_a_killed_instance_does_not_block_the_next() {
#ifdef Q_OS_WIN
    QSKIP("a named pipe ends with its process");
#else
    // Outside Windows the name is used as the path of the socket file, which is why its existence
    // can be checked with QFileInfo.
    const QString name = single_instance_name(data_->path());
    QProcess killed;
    prepare_program(killed, data_->path(), {u"--minimized"_s});
    killed.start();
    QVERIFY(killed.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(name), 30000);
    // On Unix this is SIGKILL, so the program gets no chance to remove its socket.
    killed.kill();
    QVERIFY(killed.waitForFinished());
    // The precondition of the test: without a leftover file the next start would have nothing to
    // overcome.
    QVERIFY2(QFileInfo::exists(name), "the killed instance left its socket behind");

    QProcess next;
    prepare_program(next, data_->path(), {u"--minimized"_s});
    next.start();
    QVERIFY(next.waitForStarted());
    // It becomes the first interface: it listens on the name (a bare connection attempt, which
    // unlike a second interface does not take the name itself), and answers a later start.
    bool answered = false;
    // The file already exists, so only an accepted connection shows that somebody listens. With
    // connections refused at once, 300 attempts with pauses of 100 ms give the program about 30
    // seconds. The state is checked in each round, so a program that ended fails the test
    // immediately.
    for (int attempt = 0; attempt < 300 && !answered; ++attempt) {
        QVERIFY2(next.state() == QProcess::Running, "the next start ended");
        QLocalSocket socket;
        socket.connectToServer(name);
        answered = socket.waitForConnected(1000);
        if (!answered) {
            QTest::qWait(100);
        }
    }
    QVERIFY(answered);
    SingleInstance later(data_->path());
    // A later start must be turned away by the new instance, and that instance must survive the
    // exchange.
    QCOMPARE(later.start(false), SingleInstance::Start::HandedOver);
    QCOMPARE(next.state(), QProcess::Running);
    next.kill();
    next.waitForFinished();
#endif
}

void WindowTest::first_focus_is_on_the_search_field_or_the_navigation() {
    const std::unique_ptr<MainWindow> window = start_interface(false);
    QVERIFY(window);
    window->splash->dismiss();
    QTRY_VERIFY(window->isVisible());
    // QApplication::focusWidget() is null while no window of the application is active, so the
    // checks below need an active window.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    // Not "Heute senden": one press of the space bar must not send today's cards. The first
    // page, the overview, has no search field; its list of birthdays takes the focus.
    QCOMPARE(QApplication::focusWidget(), window->overview_page()->upcoming_table());
    QCOMPARE(members_ui(*window).member_search_edit->accessibleName(), u"Suchen"_s);

    // Without a search field or a named first control, the first navigation button.
    window->overview_page()->setProperty(FIRST_FOCUS_PROPERTY, QVariant());
    window->focus_first_control();
    QTRY_COMPARE(QApplication::focusWidget(), window->nav_buttons.first());
}

void WindowTest::splash_keys_dismiss_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("dismisses");
    QTest::newRow("Enter") << int(Qt::Key_Return) << true;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << true;
    QTest::newRow("Space") << int(Qt::Key_Space) << true;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << true;
    // The counterexample: without it, a splash that closes at any key would pass.
    QTest::newRow("a letter") << int(Qt::Key_A) << false;
}

void WindowTest::splash_keys_dismiss() {
    QFETCH(int, key);
    QFETCH(bool, dismisses);
    StartupSplash splash;
    splash.show_with_fade();
    QVERIFY(QTest::qWaitForWindowActive(&splash));
    QWidget* focused = QApplication::focusWidget();
    // The keys are sent to the focused widget, so the OK button must have the focus for them to
    // count as a person's key press.
    QCOMPARE(focused, splash.ok_button);
    QSignalSpy dismissed(&splash, &StartupSplash::dismissed);

    QTest::keyClick(focused, Qt::Key(key));
    // Read directly after the key press: the flag is set at once, while the dismissed signal may
    // follow later, after the event loop has run.
    QCOMPARE(splash._closing, dismisses);
    if (dismisses) {
        QTRY_COMPARE(dismissed.count(), 1);
    }
    // Ends the splash that the letter left open. In the other rows this is a second call, which
    // must do no harm.
    splash.dismiss();
}

void WindowTest::page_shortcuts_open_the_pages() {
    MainWindow window(true);
    window.tray().system_tray_available_for_testing = true;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Neighbours in the list differ, so each shortcut has to change the page, and page 0 comes
    // last for that reason. The digit is one more than the index: page 4 is opened by Ctrl+5.
    for (const int page : {4, 2, 3, 1, 0}) {
        QTest::keyClick(&window, Qt::Key(Qt::Key_1 + page), Qt::ControlModifier);
        QCOMPARE(window.pages->currentIndex(), page);
        QVERIFY(window.nav_buttons[page]->isChecked());
    }
    // From a control of the page that goes, the focus lands on the new page's tab, not on
    // its first button ("Heute prüfen" would start a run at the space bar).
    window.show_page(1);
    // The focus starts inside page 1, on a control that disappears with the page when Ctrl+5 is
    // pressed.
    members_ui(window).member_search_edit->setFocus();
    QTest::keyClick(&window, Qt::Key_5, Qt::ControlModifier);
    QTRY_COMPARE(QApplication::focusWidget(), window.nav_buttons[4]);
    // From a tab, the focus follows to the new page's tab.
    QTest::keyClick(&window, Qt::Key_2, Qt::ControlModifier);
    QTRY_COMPARE(QApplication::focusWidget(), window.nav_buttons[1]);
    // F5 on a page without "Aktualisieren" changes nothing.
    window.show_page(2);
    QTest::keyClick(&window, Qt::Key_F5);
    QCOMPARE(window.pages->currentIndex(), 2);
}

void WindowTest::ctrl_q_quits_with_status_0() {
    bool quit_requested = false;
    QTimer::singleShot(0, qApp, [&] {
        MainWindow* window = find_main_window();
        QVERIFY(window);
        window->tray().system_tray_available_for_testing = true;
        window->show_normal();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        // Read inside the lambda, while the window certainly exists. The status 0 alone would not
        // tell that the shortcut requested the quit.
        quit_requested = window->quit_requested();
    });
    // Ends the loop with 42 if the shortcut does nothing, so that the test fails instead of
    // hanging.
    QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(42); });
    QCOMPARE(run_interface(true), 0);
    QVERIFY(quit_requested);
}

void WindowTest::qt_texts_are_german() {
    QMessageBox box(QMessageBox::Question, u"Lindora"_s, u"Löschen?"_s,
                    QMessageBox::Yes | QMessageBox::No);
    // The comparison includes the ampersand, which marks the access key: "&Ja" has one, "Öffnen"
    // below has none.
    QCOMPARE(box.button(QMessageBox::Yes)->text(), u"&Ja"_s);
    QCOMPARE(box.button(QMessageBox::No)->text(), u"&Nein"_s);
    QDialogButtonBox buttons(QDialogButtonBox::Open | QDialogButtonBox::Cancel);
    QCOMPARE(buttons.button(QDialogButtonBox::Open)->text(), u"Öffnen"_s);
    QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), u"Abbrechen"_s);
    // Looked up by context and source text, without opening a dialog. A missing translation would
    // return the English source text and fail the comparison.
    QCOMPARE(QCoreApplication::translate("QFileDialog", "File &name:"), u"Datei&name:"_s);
}

void WindowTest::missing_translation_is_silent() {
    QTemporaryDir empty;
    // From here to the end of this test any warning is a failure, which is what makes "silent"
    // testable.
    QTest::failOnWarning(QRegularExpression(u".*"_s));
    // Two ways of finding nothing: a folder that exists but is empty, and one that does not exist.
    QVERIFY(!load_qt_translation({empty.path(), empty.filePath(u"missing"_s)}));
    // Nothing was installed in its place, and what was loaded before stays.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), u"&Ja"_s);
}

void WindowTest::navigation_buttons_are_page_tabs() {
    MainWindow window(true);
    window.show_page(2);
    for (int index = 0; index < window.nav_buttons.size(); ++index) {
        QPushButton* button = window.nav_buttons[index];
        QAccessibleInterface* tab = QAccessible::queryAccessibleInterface(button);
        QVERIFY(tab);
        QCOMPARE(tab->role(), QAccessible::PageTab);
        QCOMPARE(tab->text(QAccessible::Name), button->text());
        // Page 2 was opened above, so exactly the tab with index 2 must report itself as selected.
        QCOMPARE(tab->state().selected, index == 2);
        QVERIFY(tab->state().selectable);
        // The button underneath has a checked state, but as a tab it reports this as "selected".
        // Offering both would describe one fact twice.
        QVERIFY(!tab->state().checkable);
    }
    QCOMPARE(QAccessible::queryAccessibleInterface(window.nav_buttons[0])->text(QAccessible::Name),
             u"Übersicht"_s);

    // A screen reader's press opens the page.
    QAccessibleInterface* log_tab = QAccessible::queryAccessibleInterface(window.nav_buttons[4]);
    QVERIFY(log_tab->actionInterface());
    // Goes through the accessibility interface instead of a mouse click, the way assistive
    // software presses a control.
    log_tab->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(window.pages->currentIndex(), 4);
    QVERIFY(log_tab->state().selected);
}

void WindowTest::logos_are_named() {
    MainWindow window(true);
    StartupSplash splash;
    // The casts give both pointers one type, which the braced list needs.
    for (const QWidget* parent : {static_cast<QWidget*>(&window), static_cast<QWidget*>(&splash)}) {
        const auto labels = parent->findChildren<QLabel*>();
        // The logo is taken to be the first label with a picture; text labels have a null pixmap.
        // The check against end() must come before the iterator is dereferenced.
        const auto logo = std::find_if(labels.begin(), labels.end(), [](const QLabel* label) {
            return !label->pixmap().isNull();
        });
        QVERIFY(logo != labels.end());
        QCOMPARE(QAccessible::queryAccessibleInterface(*logo)->text(QAccessible::Name),
                 u"Lindora-Logo"_s);
    }
}

void WindowTest::status_panel_reads_its_current_state() {
    MainWindow window(true);
    // Pausing gives both labels known texts, which are compared below.
    window.tray().set_automation_paused(true);
    // No fixed names on the labels: their texts are what a screen reader reads, and the
    // toolkit reports each change of them as a change of the name.
    for (QLabel* label : {window.automation_status_label, window.automation_status_sub}) {
        QVERIFY(label->accessibleName().isEmpty());
    }
    QCOMPARE(QAccessible::queryAccessibleInterface(window.automation_status_label)
                 ->text(QAccessible::Name),
             u"Automatik pausiert"_s);
    QCOMPARE(QAccessible::queryAccessibleInterface(window.automation_status_sub)
                 ->text(QAccessible::Name),
             u"Manuelle Prüfungen bleiben möglich"_s);
    QCOMPARE(QAccessible::queryAccessibleInterface(window.status_panel)->text(QAccessible::Name),
             u"Automatik-Status"_s);
}

void WindowTest::closed_splash_leaves_the_accessibility_tree() {
    // Looks through the direct children of the application's accessible object, where Qt lists the
    // top-level windows, for the one that belongs to the widget.
    const auto listed = [](const QWidget* widget) {
        QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
        for (int i = 0; i < application->childCount(); ++i) {
            if (QAccessibleInterface* child = application->child(i);
                child != nullptr && child->object() == widget) {
                return true;
            }
        }
        return false;
    };
    StartupSplash splash;
    splash.show_with_fade();
    QVERIFY(QTest::qWaitForWindowExposed(&splash));
    // Without this check the last one would also pass for a splash that was never listed.
    QVERIFY(listed(&splash));
    QSignalSpy dismissed(&splash, &StartupSplash::dismissed);
    splash.dismiss();
    QTRY_COMPARE(dismissed.count(), 1);
    // The splash object is still alive here, so it is the closing that takes it off the list, not
    // its destruction.
    QVERIFY(!listed(&splash));
}

// The daily check of an earlier release starts a run that is not marked as automatic: the
// window's start sets it up anew, at its time, once the event loop runs. On Windows through the
// Task Scheduler's stand-in, elsewhere the systemd user units with systemctl replaced.
void WindowTest::start_marks_an_old_daily_check_as_automatic() {
#ifdef Q_OS_WIN
    if (!qEnvironmentVariableIsSet("LINDORA_STUB_SCHTASKS"))
        QSKIP("needs the stub schtasks.exe in the system folder (scripts/windows/test.sh)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    qputenv("LINDORA_STUB_TASK_FILE",
            QDir::toNativeSeparators(dir.filePath(u"task.xml"_s)).toUtf8());
    // The environment belongs to the whole process. The guard also runs when a QVERIFY returns
    // early, so later tests do not inherit the variable.
    const auto restore = qScopeGuard([] { qunsetenv("LINDORA_STUB_TASK_FILE"); });
    QString old = daily_task_definition(u"06:30"_s, u"C:\\Alt\\lindora.exe"_s, QString());
    // The old definition is the present one without --scheduled, the argument that marks a run as
    // automatic.
    old.replace(u"--check-now --scheduled"_s, u"--check-now"_s);
    {
        QFile file(dir.filePath(u"task.xml"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(daily_task_definition_file(old));
    }
#else
    QTemporaryDir config;
    QVERIFY(config.isValid());
    // Must come before systemd_user_unit_dir() is asked, so that the units land in the temporary
    // folder and not among the user's own.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QList<QStringList> calls;
    // Records each call and reports success with exit status 0, so no real systemctl is run. The
    // lambda refers to calls, which is declared before the guard and therefore outlives it: the
    // guard removes the lambda first.
    set_systemctl_for_testing([&calls](const QStringList& arguments) {
        calls.append(arguments);
        return ProcessResult{0, QString(), QString()};
    });
    const auto restore = qScopeGuard([] {
        set_systemctl_for_testing(std::nullopt);
        qunsetenv("XDG_CONFIG_HOME");
    });
    const QString dir = systemd_user_unit_dir();
    QVERIFY(QDir().mkpath(dir));
    const auto write = [&dir](const QString& name, const QString& text) {
        QFile file(dir + u'/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    };
    write(TIMER_UNIT, daily_check_timer_unit(u"06:30"_s));
    // The command has --check-now but not --scheduled, as an earlier release wrote it.
    write(SERVICE_UNIT, u"[Unit]\nDescription=Lindora\n\n[Service]\nType=oneshot\n"
                        u"ExecStart=\"/opt/lindora/lindora\" --check-now\n"_s);
#endif

    // Proves the starting point: a definition is installed and does not yet count as automatic.
    // Otherwise the check after the window's start would pass without any change.
    QVERIFY(!definition_marks_automatic(*installed_daily_check_definition()));
    MainWindow window(true);
    // Waits because the renewal runs from the event loop. value_or() covers a moment in which no
    // definition can be read, which then just counts as not marked yet.
    QTRY_VERIFY(definition_marks_automatic(installed_daily_check_definition().value_or(QString())));
    // The renewal must take over the time found in the old definition.
    QCOMPARE(installed_daily_check_time(), std::optional<QString>(u"06:30"_s));
#ifndef Q_OS_WIN
    // Writing new unit files is not enough; the timer must also be enabled and started.
    QVERIFY(calls.contains(QStringList{u"enable"_s, u"--now"_s, TIMER_UNIT}));
#endif
}

// The include of the .moc file after this line is needed because the class with Q_OBJECT is
// defined in a source file and not in a header.
LINDORA_GUI_TEST_MAIN(WindowTest)
#include "test_gui_window.moc"
