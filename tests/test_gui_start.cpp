// The start of the interface: splash first, window afterwards, and a clean end when the window
// cannot be built.

#include "lindora/base/paths.h"
#include "lindora/gui/app.h"
#include "lindora/gui/main_window.h"
#include "lindora/gui/splash.h"
#include "test_gui_support.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QPointer>
#include <QPropertyAnimation>
#include <QSignalSpy>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace lindora;
using namespace lindora::test;

namespace {

// Remembers whether the watched widget was shown before the splash had faded out.
class ShowWatcher : public QObject {
public:
    // Filters the events of watched and so sees its Show event before the widget itself handles
    // it. The splash is only borrowed and must still exist whenever such an event arrives.
    ShowWatcher(QWidget* watched, const StartupSplash* splash) : splash_(splash) {
        watched->installEventFilter(this);
    }
    bool shown_early = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            // An animation that has not been started is also in the Stopped state, so the state
            // alone would not prove a finished fade; the splash must have begun closing as well.
            const bool faded_out = splash_->_closing && splash_->_fade_out != nullptr &&
                                   splash_->_fade_out->state() == QAbstractAnimation::Stopped;
            // Once set, the flag stays set: a later, properly timed show can't hide an early one.
            shown_early = shown_early || !faded_out;
        }
        // Lets the event through, so that watching doesn't change how the window is shown.
        return false;
    }

private:
    const StartupSplash* splash_;
};

// The list of top-level widgets includes hidden ones, so each is asked for its visibility. The
// splash and message boxes count too.
bool any_top_level_visible() {
    const auto widgets = QApplication::topLevelWidgets();
    for (const QWidget* widget : widgets) {
        if (widget->isVisible()) {
            return true;
        }
    }
    return false;
}

} // namespace

// Some cases take the window from start_interface and drive it themselves; the failure cases call
// run_interface and judge its exit status. Where a DataDir is used it is declared before the
// window: the variable is then set before the start, and the window is destroyed before its
// folder.
class StartTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void window_appears_maximized_only_after_the_splash();
    void restored_window_has_normal_size_and_keeps_minimum();
    void minimized_start_shows_no_splash_and_no_window();
    void closing_the_last_window_does_not_quit_data();
    void closing_the_last_window_does_not_quit();
    void construction_failure_reports_and_ends_with_status_1_data();
    void construction_failure_reports_and_ends_with_status_1();
    void narrowed_permissions_are_told_once_in_the_window();
    void database_failure_names_the_file_data();
    void database_failure_names_the_file();
};

void StartTest::window_appears_maximized_only_after_the_splash() {
    DataDir data;
    const std::unique_ptr<MainWindow> window = start_interface(false);
    QVERIFY(window);
    // The QPointer becomes null if the splash is deleted, which gives the last check of the splash
    // its meaning.
    QPointer<StartupSplash> splash = window->splash.get();
    QVERIFY(splash);
    QVERIFY(splash->isVisible());
    QVERIFY(!window->isVisible());
    QCOMPARE(window->windowOpacity(), 0.0);

    // Spy and watcher are in place before this case first waits in the event loop, so they can
    // catch both the signal and the Show event.
    QSignalSpy dismissed(splash.data(), &StartupSplash::dismissed);
    const ShowWatcher watcher(window.get(), splash.data());
    // No input: the splash closes by itself.
    QTRY_COMPARE_WITH_TIMEOUT(dismissed.count(), 1, 15000);
    QVERIFY(!watcher.shown_early);
    QVERIFY(window->isVisible());
    QVERIFY(window->isMaximized());
    QVERIFY(!splash->isVisible());
    // Kept by the window until the application ends.
    QVERIFY(splash);
    // The window is visible before it is opaque: its opacity climbs from 0 to 1, so this value is
    // polled.
    QTRY_COMPARE(window->windowOpacity(), 1.0);
}

void StartTest::restored_window_has_normal_size_and_keeps_minimum() {
    DataDir data;
    const std::unique_ptr<MainWindow> window = start_interface(false);
    QVERIFY(window);
    // Closes the splash at once instead of waiting for it to end by itself.
    window->splash->dismiss();
    QTRY_VERIFY(window->isMaximized());
    // The maximized state can be reported before the new geometry has arrived, so the width is
    // awaited separately before restoring.
    QTRY_VERIFY(window->size().width() > 1140);

    window->showNormal();
    QTRY_COMPARE(window->size(), QSize(1140, 720));
    QCOMPARE(window->minimumSize(), QSize(980, 620));
    // 500 × 400 lies below the minimum in both directions, so the resize has to stop at 980 × 620.
    window->resize(500, 400);
    QCOMPARE(window->size(), QSize(980, 620));
}

void StartTest::minimized_start_shows_no_splash_and_no_window() {
    DataDir data;
    const std::unique_ptr<MainWindow> window = start_interface(true);
    QVERIFY(window);
    // With a tray to come back from; without one the window comes up minimized instead.
    window->tray().system_tray_available_for_testing = true;
    QVERIFY(!window->splash);
    // Lets queued work run, such as a delayed show, before looking for windows. The tray flag has
    // to be set before this point.
    QCoreApplication::processEvents();
    QVERIFY(!any_top_level_visible());

    // Opened later (from the tray) it comes at its normal size, fully opaque.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(!window->isMaximized());
    QCOMPARE(window->size(), QSize(1140, 720));
    QCOMPARE(window->windowOpacity(), 1.0);
}

void StartTest::closing_the_last_window_does_not_quit_data() {
    QTest::addColumn<bool>("message_box");
    QTest::newRow("main window hidden") << false;
    QTest::newRow("message box closed while the window is hidden") << true;
}

void StartTest::closing_the_last_window_does_not_quit() {
    QFETCH(bool, message_box);
    DataDir data;
    const std::unique_ptr<MainWindow> window = start_interface(true);
    QVERIFY(window);
    // With a tray to come back from; without one, closing the window quits on purpose.
    window->tray().system_tray_available_for_testing = true;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QMessageBox box(QMessageBox::Information, u"Lindora"_s, u"Fertig."_s);

    // In the real event loop: close the last visible window, then end the loop ourselves a
    // little later. Had the closing quit the application, exec would return 0 first.
    QTimer::singleShot(0, window.get(), [&] {
        if (message_box) {
            // Hiding the main window first makes the box the last visible window, so it is the
            // closing of the box that is put to the test.
            window->hide();
            box.show();
            // Accepted from a timer of its own, so that the box is really on show in the event
            // loop before it closes.
            QTimer::singleShot(0, &box, [&box] { box.accept(); });
        } else {
            window->close();
        }
        // The delay gives a quit caused by the closing time to take effect first. The code 42
        // can't be mistaken for the 0 of an ordinary quit.
        QTimer::singleShot(200, qApp, [] { QCoreApplication::exit(42); });
    });
    QCOMPARE(QApplication::exec(), 42);
}

void StartTest::construction_failure_reports_and_ends_with_status_1_data() {
    QTest::addColumn<QString>("fault");
    QTest::newRow("data folder is a file") << u"folder"_s;
    QTest::newRow("database file is no SQLite file") << u"database"_s;
}

void StartTest::construction_failure_reports_and_ends_with_status_1() {
    QFETCH(QString, fault);
    QTemporaryDir dir;
    QString data_dir = dir.path();
    if (fault == u"folder") {
        // A plain file stands where the data folder should be, so neither a folder nor a database
        // can be created at that path.
        data_dir = dir.filePath(u"plain-file"_s);
        QFile file(data_dir);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a folder");
    } else {
        QFile file(dir.filePath(u"birthdays.sqlite"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The content matters: SQLite would take an empty file for a new database, but 4096 times
        // 'x' lacks its header. The QFile closes at the end of this block, so the bytes are on
        // disk before the start.
        file.write(QByteArray(4096, 'x'));
    }
    qputenv("LINDORA_DATA_DIR", QFile::encodeName(data_dir));
    // Must exist before the start: it answers the error box, for which nobody is there to click.
    const MessageRecorder messages;

    const int status = run_interface(false);
    // Unset before the comparisons, because a failing one leaves the function at once and the next
    // case would inherit the variable.
    qunsetenv("LINDORA_DATA_DIR");

    QCOMPARE(status, 1);
    // Also guards the access to the first request below, which needs a list that isn't empty.
    QCOMPARE(messages.requests.size(), 1);
    const MessageRequest& box = messages.requests.first();
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.title, u"Lindora"_s);
    QVERIFY2(box.text.startsWith(u"Lindora konnte nicht gestartet werden.\n\n"_s),
             qPrintable(box.text));
    // The cause itself reaches the user, not only the headline.
    QVERIFY2(box.text.size() > u"Lindora konnte nicht gestartet werden.\n\n"_s.size(),
             qPrintable(box.text));
    // The splash is gone, nothing is left on screen.
    QCoreApplication::processEvents();
    QVERIFY(!any_top_level_visible());
}

void StartTest::narrowed_permissions_are_told_once_in_the_window() {
#ifdef Q_OS_WIN
    QSKIP("The data folder under APPDATA is the user's own; nothing is narrowed.");
#else
    // Corresponds to mode 0755: everything for the owner, reading and entering for group and
    // others.
    const QFileDevice::Permissions widened = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                             QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                             QFileDevice::ExeOther;
    // A mask of all six bits for group and others. Of 0755 it would leave 055; after the narrowing
    // it has to leave nothing.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Declared outside the inner block, so that one list counts the boxes of both windows.
    MessageRecorder boxes;
    {
        // The block ends this folder's life before the second DataDir is made. Otherwise the
        // destructor of the first would come after the second had set LINDORA_DATA_DIR.
        DataDir data;
        QVERIFY(QFile::setPermissions(data.path(), widened));
        const std::unique_ptr<MainWindow> window = start_interface(false);
        QVERIFY(window);
        // The rights are already narrowed when start_interface returns; only the notice waits for
        // the window.
        QCOMPARE(QFileInfo(data.path()).permissions() & others, QFileDevice::Permissions());
        // Not behind the splash: only once the window is there.
        QCoreApplication::processEvents();
        QVERIFY(boxes.requests.isEmpty());
        window->splash->dismiss();
        QTRY_COMPARE(boxes.requests.size(), 1);
        QVERIFY(window->isVisible());
        QCOMPARE(boxes.requests[0].icon, QMessageBox::Information);
        QCOMPARE(boxes.requests[0].title, u"Zugriffsrechte angepasst"_s);
        QCOMPARE(boxes.requests[0].text, private_files_notice());
        // The first folder this process narrowed (an earlier case may have been first).
        QVERIFY2(boxes.requests[0].text.startsWith(u"Die Zugriffsrechte der Lindora-Daten in "_s),
                 qPrintable(boxes.requests[0].text));
    }
    // A window built again in the same process does not say it twice.
    DataDir again;
    // Widened again, so that there is something to narrow once more; without that, a missing
    // notice would prove nothing.
    QVERIFY(QFile::setPermissions(again.path(), widened));
    const std::unique_ptr<MainWindow> window = start_interface(false);
    QVERIFY(window);
    window->splash->dismiss();
    QTRY_VERIFY(window->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // One more pass through the event loop, in which a second notice still queued would show up in
    // the count.
    QCoreApplication::processEvents();
    QCOMPARE(boxes.requests.size(), 1);
#endif
}

void StartTest::database_failure_names_the_file_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("sentence");
    QTest::newRow("no SQLite file")
        << u"garbage"_s
        << u"ist beschädigt oder keine Datenbank dieses Programms. Bitte die "
           u"Sicherung zurückspielen."_s;
    QTest::newRow("a folder in its place")
        << u"folder"_s
        << u"kann nicht geöffnet werden. Bitte prüfen, ob ihr Ordner besteht und "
           u"beschreibbar ist."_s;
}

void StartTest::database_failure_names_the_file() {
    QFETCH(QString, fault);
    QFETCH(QString, sentence);
    QTemporaryDir dir;
    const QString db = dir.filePath(u"birthdays.sqlite"_s);
    if (fault == u"folder") {
        // Creates a directory with the name of the database file, so the path exists but can't be
        // opened as a file.
        QVERIFY(QDir().mkpath(db));
    } else {
        QFile file(db);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    qputenv("LINDORA_DATA_DIR", QFile::encodeName(dir.path()));
    const MessageRecorder messages;

    const int status = run_interface(false);
    qunsetenv("LINDORA_DATA_DIR");

    QCOMPARE(status, 1);
    QCOMPARE(messages.requests.size(), 1);
    const QString text = messages.requests.first().text;
    // The German explanation with the file, not only the engine's "file is not a database".
    QVERIFY2(text.startsWith(u"Lindora konnte nicht gestartet werden.\n\nDie Datenbank "_s +
                             QDir::toNativeSeparators(db)),
             qPrintable(text));
    // The sentence is searched for rather than compared at a fixed place, since the path before it
    // differs on each run.
    QVERIFY2(text.contains(sentence), qPrintable(text));
}

// Chooses the platform and its screen before the QApplication is built, which the checks of
// maximized and restored sizes depend on.
LINDORA_GUI_TEST_MAIN(StartTest)
#include "test_gui_start.moc"
