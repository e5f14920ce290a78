// The main window's shell: database, page stack, navigation, sidebar and the widget makers
// that the pages build on.

#include "lindora/gui/constants.h"
#include "lindora/gui/main_window.h"
#include "lindora/gui/widgets.h"
#include "test_gui_support.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <SQLiteCpp/Database.h>
#include <algorithm>

using namespace Qt::StringLiterals;
using namespace lindora;
using namespace lindora::test;

namespace {

// Searches the whole tree below parent and returns the first label with the role, or nullptr. A
// label without the property yields an empty string and so matches no named role.
QLabel* label_with_role(const QWidget* parent, const QString& role) {
    const auto labels = parent->findChildren<QLabel*>();
    for (QLabel* label : labels) {
        if (label->property("role").toString() == role) {
            return label;
        }
    }
    return nullptr;
}

// The texts keep the order in which findChildren() yields the labels. Callers rely on it when they
// take entry 0 as the title or as the line under the brand.
QStringList texts_with_role(const QWidget* parent, const QString& role) {
    QStringList texts;
    const auto labels = parent->findChildren<QLabel*>();
    for (const QLabel* label : labels) {
        if (label->property("role").toString() == role) {
            texts.append(label->text());
        }
    }
    return texts;
}

// Returns the indexes of all checked buttons instead of the first one, so that comparing with a
// list of one entry catches both no checked button and two of them.
QList<int> checked_buttons(const MainWindow& window) {
    QList<int> checked;
    for (int i = 0; i < window.nav_buttons.size(); ++i) {
        if (window.nav_buttons[i]->isChecked()) {
            checked.append(i);
        }
    }
    return checked;
}

} // namespace

// Each test gets a fresh data folder and a window built on it, which stays hidden unless the test
// shows it. The tests look at the public members of the window and find other widgets by object
// name or by their "role" property. Two tests, on the page frame and the stat tile, build their
// widgets without using the window.
class ShellTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void opens_and_prepares_the_database();
    void window_has_only_the_shell();
    void pages_stand_in_stack_order_data();
    void pages_stand_in_stack_order();
    void exactly_one_navigation_button_is_checked_data();
    void exactly_one_navigation_button_is_checked();
    void sidebar_shows_brand_status_and_footer();
    void every_input_and_button_has_an_accessible_name();
    void page_buttons_sit_right_of_the_title();
    void stat_tile_number_is_found_by_name();
    void writes_of_the_window_reach_the_database_file();

private:
    std::unique_ptr<DataDir> data_;
    std::unique_ptr<MainWindow> window_;
};

// The folder has to exist before the window is built, because the window takes its database path
// from it during construction.
void ShellTest::init() {
    data_ = std::make_unique<DataDir>();
    window_ = std::make_unique<MainWindow>(false);
}

// The window is released before the folder in which its database file is open.
void ShellTest::cleanup() {
    window_.reset();
    data_.reset();
}

void ShellTest::opens_and_prepares_the_database() {
    QCOMPARE(window_->db_path, data_->path() + u"/birthdays.sqlite"_s);
    QVERIFY(QFileInfo::exists(window_->db_path));
    // Defaults are seeded before any page reads.
    QCOMPARE(window_->settings.get(u"daily_check_time"_s), u"08:00"_s);
    QVERIFY(window_->members.list().isEmpty());
    QVERIFY(window_->logs.list().isEmpty());
}

void ShellTest::window_has_only_the_shell() {
    QCOMPARE(window_->windowTitle(), u"Lindora"_s);
    QVERIFY(!window_->app_icon.isNull());
    QCOMPARE(window_->size(), QSize(1140, 720));
    QCOMPARE(window_->minimumSize(), QSize(980, 620));
    // Building the window does not show it; whoever builds it decides when it appears.
    QVERIFY(!window_->isVisible());
    QCOMPARE(window_->centralWidget()->objectName(), u"appRoot"_s);
    // findChild() searches the whole tree, and QMainWindow creates a menu bar or status bar as
    // soon as menuBar() or statusBar() is called. A single such call while the window is built
    // would therefore fail here.
    QVERIFY(!window_->findChild<QMenuBar*>());
    QVERIFY(!window_->findChild<QStatusBar*>());
    QVERIFY(!window_->findChild<QToolBar*>());
    const auto* sidebar = window_->findChild<QFrame*>(u"sidebar"_s);
    QVERIFY(sidebar);
    QCOMPARE(sidebar->width(), 268);
    // The timer of the automation runs from construction on, although the window has not been
    // shown.
    QVERIFY(window_->tray().timer()->isActive());
}

// The index is the position in the stack and in the navigation. A page title may differ from its
// button: page 3 is headed "Grußkarten-Editor", while its button says "Vorlagen".
void ShellTest::pages_stand_in_stack_order_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subtitle");
    QTest::newRow("overview")
        << 0 << u"Übersicht"_s
        << u"Wer bald Geburtstag hat und welche Mails das Programm senden wird."_s;
    QTest::newRow("members") << 1 << u"Mitglieder"_s
                             << u"Geburtstage und Empfänger sauber verwalten."_s;
    QTest::newRow("options") << 2 << u"Optionen"_s
                             << u"Mailserver, Empfängergruppen und Automatisierung einrichten."_s;
    QTest::newRow("templates") << 3 << u"Grußkarten-Editor"_s
                               << u"Texte, Bild und Vorschau der Geburtstagskarte gestalten."_s;
    QTest::newRow("log") << 4 << u"Protokoll"_s
                         << u"Versandstatus, Fehler und Testläufe nachvollziehen."_s;
}

void ShellTest::pages_stand_in_stack_order() {
    QFETCH(int, index);
    QFETCH(QString, title);
    QFETCH(QString, subtitle);
    // All five places in the stack are taken from the start, before any page but the first has
    // been asked for.
    QCOMPARE(window_->pages->count(), 5);
    // A page is built when it is first shown.
    window_->show_page(index);
    // Fetched only after show_page(), because the finished page stands in the stack only from then
    // on.
    const QWidget* page = window_->pages->widget(index);
    QCOMPARE(page->objectName(), u"appRoot"_s);
    // value(0) gives an empty string where no label has the role, so a missing title fails as a
    // plain comparison instead of an access out of range.
    QCOMPARE(texts_with_role(page, u"pageTitle"_s).value(0), title);
    QCOMPARE(texts_with_role(page, u"pageSub"_s).value(0), subtitle);
}

// The expected page is that of the last click, or 0 when nothing is clicked.
void ShellTest::exactly_one_navigation_button_is_checked_data() {
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<int>("page");
    QTest::newRow("after start") << QList<int>{} << 0;
    // A lone checkable button would switch itself off on a second click; here the current page has
    // to keep its mark.
    QTest::newRow("click on the checked button") << QList<int>{0} << 0;
    QTest::newRow("switch") << QList<int>{3} << 3;
    QTest::newRow("switch, then the checked one again") << QList<int>{1, 1} << 1;
    QTest::newRow("switch and back") << QList<int>{2, 0} << 0;
    QTest::newRow("through all pages") << QList<int>{1, 2, 3} << 3;
}

void ShellTest::exactly_one_navigation_button_is_checked() {
    QFETCH(QList<int>, clicks);
    QFETCH(int, page);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QCOMPARE(window_->nav_buttons.size(), 5);
    // Each click goes to the real button of the shown window, so the button, its mark and the page
    // switch are tested together.
    for (const int click : std::as_const(clicks)) {
        QTest::mouseClick(window_->nav_buttons[click], Qt::LeftButton);
    }
    QCOMPARE(window_->pages->currentIndex(), page);
    QCOMPARE(checked_buttons(*window_), QList<int>{page});
}

void ShellTest::sidebar_shows_brand_status_and_footer() {
    const auto* sidebar = window_->findChild<QFrame*>(u"sidebar"_s);
    QVERIFY(sidebar);
    QCOMPARE(texts_with_role(sidebar, u"brand"_s), QStringList{u"Lindora"_s});
    // The first of these lines stands under the brand and the rest form the footer, so mid(1)
    // below depends on the sidebar creating them in that order.
    const QStringList sub_lines = texts_with_role(sidebar, u"brandSub"_s);
    QCOMPARE(sub_lines.value(0), u"Automatische Grüße"_s);
    // Footer: the author, and the web site where the build names one.
    const QStringList footer = sub_lines.mid(1);
    QCOMPARE(footer.size(), APP_WEBSITE.isEmpty() ? 1 : 2);
    QVERIFY2(footer[0].contains(u"Lindora-Team"_s), qPrintable(footer[0]));
    if (!APP_WEBSITE.isEmpty()) {
        QCOMPARE(footer[1], APP_WEBSITE);
    }
    // The logo is the icon, scaled to fit 40 × 40.
    const auto labels = sidebar->findChildren<QLabel*>();
    // Labels without a picture return a null pixmap and are passed over. One side has to measure
    // exactly 40, since the proportions are kept: 40 × 30 would pass, while 32 × 32 would not
    // count as scaled to fit.
    QVERIFY(std::any_of(labels.begin(), labels.end(), [](const QLabel* label) {
        const QPixmap logo = label->pixmap();
        return !logo.isNull() && logo.width() <= 40 && logo.height() <= 40 &&
               (logo.width() == 40 || logo.height() == 40);
    }));

    QCOMPARE(window_->status_panel->objectName(), u"statusPanel"_s);
    QCOMPARE(window_->status_panel->parentWidget(), sidebar);
    // A fresh start has no mail server yet: the automation is not called active.
    QCOMPARE(window_->automation_status_label->text(), u"Nicht eingerichtet – Mailserver fehlt"_s);
    QCOMPARE(window_->automation_status_sub->text(), u"In den Optionen den SMTP-Host eintragen"_s);
    // The value goes straight into the store, so the tray automation has to synchronise before the
    // two status lines can change.
    window_->settings.set(u"smtp_host"_s, u"smtp.example.org"_s);
    window_->tray().sync_automation_state();
    QCOMPARE(window_->automation_status_label->text(), u"Automatik aktiv"_s);
    // The loaded settings have replaced the first status line.
    QCOMPARE(window_->automation_status_sub->text(), u"Täglich um 08:00"_s);
    QCOMPARE(window_->quick_send_button->text(), u"Heute senden"_s);
    QCOMPARE(window_->pause_button->text(), u"Automatik pausieren"_s);
    QStringList nav_texts;
    for (const QPushButton* button : std::as_const(window_->nav_buttons)) {
        nav_texts.append(button->text());
        QVERIFY(button->isCheckable());
        QCOMPARE(button->property("nav"), QVariant(true));
        // An unset property comes back as an invalid QVariant. Navigation buttons carry "nav" and
        // must not carry "variant" as well.
        QVERIFY(!button->property("variant").isValid());
    }
    QCOMPARE(nav_texts, (QStringList{u"Übersicht"_s, u"Mitglieder"_s, u"Optionen"_s, u"Vorlagen"_s,
                                     u"Protokoll"_s}));
}

void ShellTest::every_input_and_button_has_an_accessible_name() {
    // Collects the offenders before failing, so that one run names every widget without a name.
    QStringList unnamed;
    const auto widgets = window_->findChildren<QWidget*>();
    for (const QWidget* widget : widgets) {
        // qobject_cast also accepts subclasses, so check boxes count as buttons and a QTextBrowser
        // as a QTextEdit.
        const bool needs_name =
            qobject_cast<const QAbstractButton*>(widget) ||
            qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
            qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget);
        // Parts of compound widgets (the line edit inside a spin box) are named by their owner.
        const bool inner = qobject_cast<const QAbstractSpinBox*>(widget->parentWidget()) ||
                           qobject_cast<const QComboBox*>(widget->parentWidget());
        // A name made only of spaces counts as missing. A widget without a parent is not an inner
        // part, because qobject_cast of a null pointer gives null.
        if (needs_name && !inner && widget->accessibleName().trimmed().isEmpty()) {
            unnamed.append(QString::fromLatin1(widget->metaObject()->className()) + u' ' +
                           widget->objectName());
        }
    }
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u", "_s)));
}

void ShellTest::page_buttons_sit_right_of_the_title() {
    // The page is built without a parent, so nothing else owns it and the test deletes it at the
    // end.
    const PageFrame frame = make_page(u"Titel"_s, u"Untertitel"_s);
    QWidget* page = frame.page;
    QVERIFY(frame.header());
    QPushButton* action = make_button(u"Speichern"_s, u"primary"_s);
    frame.header()->addWidget(action);
    // The stretch takes the spare height below the header, which keeps the header at the top of
    // the 400 pixels.
    frame.layout->addStretch(1);
    page->resize(900, 400);
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page));

    const QLabel* title = label_with_role(page, u"pageTitle"_s);
    const QLabel* subtitle = label_with_role(page, u"pageSub"_s);
    QVERIFY(title && subtitle);
    // x() and y() count from the parent widget, so these comparisons need the title, the subtitle
    // and the button to share one parent.
    QVERIFY(subtitle->y() > title->y());
    QVERIFY(action->x() >= title->x() + title->width());
    // The title block takes the spare width; the buttons stay at the right edge.
    QVERIFY(action->geometry().right() >= page->width() - 26 - 1);
    QCOMPARE(action->accessibleName(), u"Speichern"_s);
    QCOMPARE(action->minimumHeight(), 34);
    // Takes the labels and the button along, since adding the button to the layout made it a child
    // of the page.
    delete page;
}

void ShellTest::stat_tile_number_is_found_by_name() {
    // The tile comes without a parent, so the unique_ptr owns it and its labels.
    const std::unique_ptr<QFrame> tile(make_stat(u"0"_s, u"Mitglieder aktiv"_s));
    QCOMPARE(tile->objectName(), u"statPanel"_s);
    auto* number = tile->findChild<QLabel*>(u"value"_s);
    QVERIFY(number);
    QCOMPARE(number->property("role"), QVariant(u"statValue"_s));
    // The label is changed through its object name and read back through its role, which shows
    // that both lead to the same one.
    number->setText(u"12"_s);
    QCOMPARE(texts_with_role(tile.get(), u"statValue"_s), QStringList{u"12"_s});
    QCOMPARE(texts_with_role(tile.get(), u"statLabel"_s), QStringList{u"Mitglieder aktiv"_s});
}

// Anna has no birth year here, so the test also covers storing a member whose year is unknown.
void ShellTest::writes_of_the_window_reach_the_database_file() {
    Member anna;
    anna.name = u"Anna Berg"_s;
    anna.email = u"anna@example.org"_s;
    anna.birthday_day = 5;
    anna.birthday_month = 3;
    window_->members.save(anna);
    window_->settings.set(u"sender_name"_s, u"Verein Nord"_s);
    // Once the handler that wrote has returned, a copy of the file alone holds the writes.
    QCoreApplication::processEvents();
    QTemporaryDir backup_dir;
    const QString copy = backup_dir.filePath(u"sicherung.sqlite"_s);
    // Copies the main file alone, while the window still has the database open. A write that
    // existed only in a side file of SQLite, such as a journal, would be absent from the copy.
    QVERIFY(QFile::copy(window_->db_path, copy));
    // A connection of its own to the copy, opened read-only, so that the values come from the
    // copied file and not from anything the window holds in memory. SQLite takes the path as
    // UTF-8, which is what toStdString() gives.
    SQLite::Database backup(copy.toStdString(), SQLite::OPEN_READONLY);
    QCOMPARE(backup.execAndGet("SELECT count(*) FROM members").getInt(), 1);
    QCOMPARE(backup.execAndGet("SELECT value FROM settings WHERE key = 'sender_name'").getString(),
             std::string("Verein Nord"));
}

LINDORA_GUI_TEST_MAIN(ShellTest)
#include "test_gui_shell.moc"
