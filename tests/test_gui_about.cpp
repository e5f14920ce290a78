// "Über Lindora": the dialog with version, licence and notices, and its two ways in, the tray
// menu and the link in the sidebar's footer.

#include "lindora/base/about.h"
#include "lindora/gui/about_dialog.h"
#include "lindora/gui/main_window.h"
#include "test_gui_support.h"
#include "tests/support/gui_case.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBlock>

using namespace Qt::StringLiterals;
using namespace lindora;
using namespace lindora::test;

namespace {

// What an opened dialog showed, read while it was open.
struct Shown {
    // Goes up once for each dialog the handler sees, so a test can tell one opening from none or
    // from two.
    int count = 0;
    QWidget* parent = nullptr;
    QString title;
    QStringList labels;
    // Both long texts are copied out here because the tests read them only after the dialog has
    // been dealt with.
    QString license;
    QString notices;
};

// The search goes down through all nested widgets, so labels inside group boxes or layouts count
// too.
QStringList label_texts(const QWidget* root) {
    QStringList texts;
    const auto labels = root->findChildren<QLabel*>();
    for (const QLabel* label : labels) {
        texts.append(label->text());
    }
    return texts;
}

} // namespace

// Qt Test runs init() and cleanup() around every test function and every data row, so each case
// gets its own window and an empty record.
class AboutTest : public QObject, private GuiCase<> {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void entry_points_open_the_dialog_data();
    void entry_points_open_the_dialog();
    void tray_entry_sits_above_quit();
    void footer_link_is_a_named_button_below_the_author();
    void dialog_names_its_controls_and_closes();
    void long_notices_scroll_inside_the_dialog();

private:
    // Valid only once init() has created the window.
    MainWindow& window() { return *window_; }

    // Written by the dialog handler from init() and read by the test after the dialog has been
    // answered.
    Shown shown_;
};

void AboutTest::init() {
    begin_case();
    window_ = std::make_unique<MainWindow>(false);
    shown_ = Shown{};
    // Only the fourth handler is filled, the one for whole dialogs. It captures this, notes what
    // the dialog shows in shown_ and answers Rejected, so no test waits for a person to close it.
    dialogs_ = std::make_unique<ScopedDialogHandler>(DialogHandler{
        {}, {}, {}, [this](QDialog& dialog) {
            ++shown_.count;
            shown_.parent = dialog.parentWidget();
            shown_.title = dialog.windowTitle();
            shown_.labels = label_texts(&dialog);
            shown_.license = control<QPlainTextEdit>(&dialog, u"Lizenztext"_s)->toPlainText();
            // The notices are read without switching tabs, since a text view holds its text
            // whether or not it is visible.
            shown_.notices =
                control<QPlainTextEdit>(&dialog, u"Hinweise zu Bibliotheken"_s)->toPlainText();
            return int(QDialog::Rejected);
        }});
}

void AboutTest::cleanup() {
    end_case();
}

// Both rows must end in the same dialog, so the test branches only on how it is opened.
void AboutTest::entry_points_open_the_dialog_data() {
    QTest::addColumn<bool>("from_tray");
    QTest::newRow("tray menu") << true;
    QTest::newRow("sidebar footer") << false;
}

void AboutTest::entry_points_open_the_dialog() {
    QFETCH(bool, from_tray);
    if (from_tray) {
        QAction* entry = menu_entry(window(), u"Über Lindora"_s);
        QVERIFY(entry);
        QVERIFY(entry->isEnabled());
        // Triggering the action needs no window on the screen, unlike the mouse click in the other
        // branch.
        entry->trigger();
    } else {
        window().show();
        // The link counts as visible only once its window is shown, so the wait comes before the
        // click.
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
        auto* link = control<QPushButton>(&window(), u"Über Lindora"_s);
        QVERIFY(link->isVisible());
        QTest::mouseClick(link, Qt::LeftButton);
    }
    // The handler has finished by now. A count of 0 would mean a dead entry, 2 a doubled
    // connection.
    QCOMPARE(shown_.count, 1);
    QCOMPARE(shown_.parent, &window());
    QCOMPARE(shown_.title, u"Über Lindora"_s);
    const AboutInfo info = about_info();
    QVERIFY(!info.version.isEmpty());
    // The list must hold a label with exactly this text. The version comes from the build's macro
    // rather than from about_info(), so the dialog is not merely compared with its own source.
    QVERIFY2(shown_.labels.contains(u"Version "_s + QStringLiteral(LINDORA_VERSION)),
             qPrintable(shown_.labels.join(u" | "_s)));
    QVERIFY2(shown_.labels.contains(u"Lizenz: MIT-Lizenz"_s),
             qPrintable(shown_.labels.join(u" | "_s)));
    // The licence shown is the program's LICENSE file, word for word.
    QFile license(QStringLiteral(LINDORA_SOURCE_DIR) + u"/LICENSE"_s);
    QVERIFY(license.open(QIODevice::ReadOnly));
    // The file is read as raw bytes, so a checkout with CRLF line ends would differ from
    // toPlainText(), which separates lines with a single \n.
    QCOMPARE(shown_.license, QString::fromUtf8(license.readAll()).replace(u"\r\n"_s, u"\n"_s));
    QVERIFY(shown_.license.startsWith(u"MIT License"_s));
    QCOMPARE(shown_.notices, info.notices);
    // The comparison above would also hold for two empty texts; this one would not.
    QVERIFY(shown_.notices.contains(u"Qt"_s));
}

void AboutTest::tray_entry_sits_above_quit() {
    const auto actions = window().tray().menu()->actions();
    // Keeps the index size() - 2 from going below zero. With five actions, the entry is number 3
    // and quit number 4, counted from 0; separators count as actions too.
    QVERIFY(actions.size() >= 2);
    QCOMPARE(actions[actions.size() - 2]->text(), u"Über Lindora"_s);
    QCOMPARE(actions.last()->text(), u"Beenden"_s);
    // Not one of the run entries: it stays usable while a run is under way.
    QVERIFY(!actions[actions.size() - 2]->isCheckable());
}

void AboutTest::footer_link_is_a_named_button_below_the_author() {
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    const auto* sidebar = window().findChild<QFrame*>(u"sidebar"_s);
    QVERIFY(sidebar);
    auto* link = control<QPushButton>(sidebar, u"Über Lindora"_s);
    // The link was searched for inside the sidebar only, so this also proves that the window's own
    // pointer refers to a button placed there.
    QCOMPARE(window().about_link, link);
    QCOMPARE(link->property("variant").toString(), u"link"_s);
    QCOMPARE(link->accessibleName(), u"Über Lindora"_s);
    // A bit test, so a wider policy such as StrongFocus, which includes TabFocus, passes as well.
    QVERIFY(link->focusPolicy() & Qt::TabFocus);
    // Small and at the bottom of the sidebar, beneath the last navigation button and the author.
    QVERIFY(link->height() < window().nav_buttons.last()->height());
    // geometry() is relative to the parent widget, so this comparison relies on link and
    // navigation button sharing one.
    QVERIFY(link->geometry().top() > window().nav_buttons.last()->geometry().bottom());
    const auto labels = sidebar->findChildren<QLabel*>();
    for (const QLabel* label : labels) {
        if (label->text().startsWith(u"Autor: "_s)) {
            // Both positions are mapped into the sidebar first, so they stay comparable even if
            // label and link have different parents.
            QVERIFY(link->mapTo(sidebar, QPoint(0, 0)).y() >
                    label->mapTo(sidebar, QPoint(0, 0)).y());
        }
    }
    // The keyboard reaches it too.
    link->setFocus(Qt::TabFocusReason);
    QVERIFY(link->hasFocus());
    // Space presses and releases the focused button, which must open the dialog just as a click
    // does.
    QTest::keyClick(link, Qt::Key_Space);
    QCOMPARE(shown_.count, 1);
}

void AboutTest::dialog_names_its_controls_and_closes() {
    AboutDialog dialog(about_info(), &window());
    QStringList unnamed;
    const auto widgets = dialog.findChildren<QWidget*>();
    for (const QWidget* widget : widgets) {
        // Looks for widgets that take the focus but have no spoken name. Scroll bars, tab bars and
        // direct children of scroll areas are Qt's inner parts and are left out. isVisibleTo() is
        // used because the dialog is not shown yet and isVisible() would be false throughout; it
        // also skips pages of tabs that are not current.
        if (widget->focusPolicy() != Qt::NoFocus && !qobject_cast<const QScrollBar*>(widget) &&
            widget->isVisibleTo(&dialog) && spoken_name(widget).isEmpty() &&
            !widget->inherits("QTabBar") && widget->parentWidget() &&
            !widget->parentWidget()->inherits("QAbstractScrollArea")) {
            unnamed.append(QString::fromLatin1(widget->metaObject()->className()));
        }
    }
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u", "_s)));
    auto* license_view = control<QPlainTextEdit>(&dialog, u"Lizenztext"_s);
    auto* notices_view = control<QPlainTextEdit>(&dialog, u"Hinweise zu Bibliotheken"_s);
    QVERIFY(license_view->isReadOnly());
    QVERIFY(notices_view->isReadOnly());
    QCOMPARE(dialog.texts_tabs->tabText(0), u"Lizenz"_s);
    QCOMPARE(dialog.texts_tabs->tabText(1), u"Bibliotheken"_s);

    // show() returns at once, where exec() would block, so the test can click and then look at the
    // dialog.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(dialog.isVisible());
    QTest::mouseClick(control<QPushButton>(&dialog, u"Schließen"_s), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // Escape closes it as well.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // QDialog itself turns Escape into reject(). The dialog can be shown a second time because
    // closing only hid it.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
}

void AboutTest::long_notices_scroll_inside_the_dialog() {
    AboutInfo info = about_info();
    QStringList lines;
    for (int i = 1; i <= 600; ++i) {
        lines.append(u"Bibliothek %1: GNU Lesser General Public License, Version 3, mit einer "
                     u"sehr langen Zeile, die breiter ist als das Fenster"_s.arg(i)
                         .repeated(3));
    }
    info.notices = lines.join(u'\n');
    AboutDialog dialog(info, &window());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Taken before the tab with the long text is opened, so growth caused by the switch would
    // show.
    const QSize size = dialog.size();
    dialog.texts_tabs->setCurrentIndex(1);
    QApplication::processEvents();
    // The dialog keeps its size; the text scrolls inside its view, both ways.
    QCOMPARE(dialog.size(), size);
    // A dialog that was already too tall when first shown would pass the size comparison, but not
    // this limit.
    QVERIFY(dialog.height() < 800);
    QVERIFY(dialog.notices_view->verticalScrollBar()->maximum() > 0);
    // Greater than zero only if long lines are not wrapped.
    QVERIFY(dialog.notices_view->horizontalScrollBar()->maximum() > 0);
    QCOMPARE(dialog.notices_view->toPlainText(), info.notices);
    // The last line can be reached.
    dialog.notices_view->verticalScrollBar()->setValue(
        dialog.notices_view->verticalScrollBar()->maximum());
    QVERIFY(dialog.notices_view
                ->cursorForPosition(QPoint(5, dialog.notices_view->viewport()->height() - 5))
                .block()
                .text()
                .startsWith(u"Bibliothek 600:"_s));
}

// The .moc file has to be included below because the Q_OBJECT class is declared in a source file,
// not in a header.
LINDORA_GUI_TEST_MAIN(AboutTest)
#include "test_gui_about.moc"
