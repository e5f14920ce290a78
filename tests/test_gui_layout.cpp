// The window on the screen sizes club laptops have: the tables' name columns stay readable, every
// control stays inside the window, the header's menu chooses the columns; changing labels are
// heard with their text; the plural texts.

#include "lindora/base/clock.h"
#include "lindora/base/german.h"
#include "lindora/db/members.h"
#include "lindora/gui/dialogs.h"
#include "lindora/gui/failures.h"
#include "lindora/gui/help.h"
#include "lindora/gui/import_preview_dialog.h"
#include "lindora/gui/main_window.h"
#include "lindora/gui/members_page.h"
#include "lindora/gui/options_page.h"
#include "lindora/gui/overview_page.h"
#include "lindora/gui/table_columns.h"
#include "test_gui_support.h"
#include "test_storage_fixture.h"
#include "tests/support/gui_window.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTableView>
#include <SQLiteCpp/Exception.h>
#include <cmath>
#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace lindora;
using namespace lindora::test;

namespace {

// Long values with umlauts, hyphens and a long domain, so that columns and elision are tested near
// the worst case. The name has 46 characters, which is what shown_characters returns when nothing
// is cut.
const QString LONG_NAME = u"Maximiliane Mustermann-Schönberg von Hohenlohe"_s;
const QString LONG_MAIL = u"maximiliane.mustermann-schoenberg@feuerwehr-beispielstadt.de"_s;

// How many characters of the text the column shows before its ellipsis.
int shown_characters(const QTableView* table, int column, const QString& text) {
    // The cell's padding from the style sheet (8 px each side) and the grid line.
    const int room = table->columnWidth(column) - 2 * 8 - 1;
    // Eliding with the table's own font gives the cut for the remaining room: a column 200 px wide
    // leaves 200 - 16 - 1 = 183 px for text.
    const QString elided = table->fontMetrics().elidedText(text, Qt::ElideRight, room);
    // The ellipsis is one character and is not counted. A text that fits comes back unchanged, and
    // its full length is returned.
    return int(elided.endsWith(u'…') ? elided.size() - 1 : elided.size());
}

// Finds a table by its accessible name, which is also what a screen reader announces, so renaming
// a table for accessibility breaks these lookups. Returns the first match, or null when there is
// none; callers check for that before using the table.
QTableView* table_named(const QWidget* root, const QString& name) {
    const auto tables = root->findChildren<QTableView*>();
    for (QTableView* table : tables) {
        if (table->accessibleName() == name) {
            return table;
        }
    }
    return nullptr;
}

} // namespace

// Runs against a real main window filled with two members. Qt Test calls init() and cleanup()
// around every test function and around every row of its _data() function, so no test sees a
// window changed by another. Most tests show the window, switch to a page by its index and wait
// until it is exposed before they measure, because sizes, focus and visibility are only settled
// then.
class LayoutTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void every_size_keeps_names_readable_data();
    void every_size_keeps_names_readable();
    void header_menu_chooses_the_columns();
    void dialogs_fit_the_screen();
    void message_boxes_show_their_whole_title();
    void f1_opens_the_section_of_the_page_data();
    void f1_opens_the_section_of_the_page();
    void handbook_links_lead_to_its_sections();
    void every_option_explains_itself();
    void tab_order_reaches_every_table_both_ways_data();
    void tab_order_reaches_every_table_both_ways();
    void undo_button_is_readable();
    void card_preview_is_heard_with_its_text();
    void changing_labels_are_heard_with_their_text();
    void system_errors_reach_the_user_in_german_data();
    void system_errors_reach_the_user_in_german();
    void counts_take_the_right_form_data();
    void counts_take_the_right_form();

private:
    // Declared before the window so that it is destroyed after it; members are destroyed in
    // reverse order, and the window works on this data.
    std::unique_ptr<DataDir> data_;
    std::unique_ptr<MainWindow> window_;
};

// The order matters: the data directory and the fixed clock are in place before the window is
// built. With the clock at 3 July 2024, 07:00, whatever depends on the current date gives the same
// result on every day the tests run.
void LayoutTest::init() {
    data_ = std::make_unique<DataDir>();
    set_clock_for_testing(QDateTime(QDate(2024, 7, 3), QTime(7, 0)));
    window_ = window_with_test_tray();
    window_->members.save(make_member(LONG_NAME, 4, 7, 1960, LONG_MAIL, true,
                                      u"Förderverein der Freiwilligen Feuerwehr"_s,
                                      u"Kassenwartin seit 1998, Ehrenmitglied"_s));
    window_->members.save(make_member(u"Erika Beispiel"_s, 10, 7, 1985, u"erika@example.org"_s));
    // The members were saved directly through the store and not through the page, so the page is
    // told to load them.
    window_->members_page()->refresh_members();
}

// The window goes first, while its data directory still exists; the reverse order would leave a
// live window without its files.
void LayoutTest::cleanup() {
    window_.reset();
    data_.reset();
}

void LayoutTest::every_size_keeps_names_readable_data() {
    QTest::addColumn<QSize>("size");
    // Logical sizes of the window: restored at its normal size, maximised on 1366 × 768, on
    // 1920 × 1080 at 125 % and 150 % (less the task bar), and the smallest that is promised.
    QTest::newRow("restored") << QSize(1140, 720);
    QTest::newRow("1366x768 maximised") << QSize(1366, 728);
    // Logical size is the physical size divided by the scaling: 1920 / 1.25 = 1536 and 1080 / 1.25
    // = 864, less 40 for the task bar gives 824. The 150 % row follows the same way: 1280 wide,
    // and 720 - 40 = 680 high.
    QTest::newRow("1920x1080 at 125 %") << QSize(1536, 824);
    QTest::newRow("1920x1080 at 150 %") << QSize(1280, 680);
    QTest::newRow("1024x640") << QSize(1024, 640);
}

void LayoutTest::every_size_keeps_names_readable() {
    QFETCH(QSize, size);
    // Without this, resize() would stop at the window's minimum size, and a small row would
    // quietly test a larger window than it names.
    window_->setMinimumSize(0, 0);
    window_->resize(size);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));

    struct Check {
        int page;
        QString table;
        QList<int> name_columns;
    };
    // The first number is the page index, the list holds the column indexes that must stay
    // readable. On page 1 these are the name and the mail address, on page 0 the name alone.
    const QList<Check> checks{{1, u"Mitglieder"_s, {0, 2}}, {0, u"Anstehende Geburtstage"_s, {2}}};
    for (const Check& check : checks) {
        window_->show_page(check.page);
        // Switching the page only queues layout and resize events; the column widths are final
        // once those have run.
        QApplication::processEvents();
        QTableView* table = table_named(window_.get(), check.table);
        QVERIFY2(table != nullptr, qPrintable(check.table));
        for (const int column : check.name_columns) {
            QVERIFY2(!table->isColumnHidden(column), qPrintable(check.table));
            // Column 2 means different things in the two tables: the mail address on page 1, the
            // name on page 0. The text must match the column, because the count of shown
            // characters depends on it.
            const QString text = column == 2 && check.page == 1 ? LONG_MAIL : LONG_NAME;
            const int shown = shown_characters(table, column, text);
            QVERIFY2(
                shown >= 18,
                qPrintable(
                    u"%1, column %2: %3 characters"_s.arg(check.table).arg(column).arg(shown)));
        }
        // Every control shown on the page lies inside the window.
        const QRect inside = window_->rect();
        const auto widgets = window_->findChildren<QWidget*>();
        for (const QWidget* widget : widgets) {
            // The search covers the whole window, so buttons on pages that are not shown are
            // dropped by isVisibleTo(). Separate top-level windows are dropped too, since their
            // position says nothing about this window. Of the rest only buttons are measured.
            if (!widget->isVisibleTo(window_.get()) || widget->isWindow() ||
                qobject_cast<const QAbstractButton*>(widget) == nullptr) {
                continue;
            }
            // The position is translated into window coordinates so that it can be compared with
            // the window's rectangle. In a window 1024 px wide, a button at x = 1000 with a width
            // of 40 ends at 1039, beyond the last pixel 1023, and fails.
            const QRect at(widget->mapTo(window_.get(), QPoint(0, 0)), widget->size());
            // A button inside a scrolled area may lie outside its viewport; what counts is the
            // part shown.
            if (widget->visibleRegion().isEmpty()) {
                continue;
            }
            QVERIFY2(inside.contains(at), qPrintable(spoken_name(widget)));
        }
    }
}

void LayoutTest::header_menu_chooses_the_columns() {
    window_->resize(1140, 720);
    window_->show();
    window_->show_page(1);
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QTableView* table = table_named(window_.get(), u"Mitglieder"_s);
    QVERIFY(table != nullptr);
    // The rule object is a child of the table it governs, so it can be found by its type alone.
    auto* rule = table->findChild<ColumnRule*>();
    QVERIFY(rule != nullptr);

    // The menu is made without a parent, so the test owns it. The actions belong to the menu, and
    // the pointers collected below are valid only as long as it lives.
    std::unique_ptr<QMenu> menu(rule->make_menu(nullptr));
    const auto actions = menu->actions();
    const auto action = [&actions](const QString& text) -> QAction* {
        for (QAction* candidate : actions) {
            if (candidate->text() == text) {
                return candidate;
            }
        }
        return nullptr;
    };
    QVERIFY(action(u"Name"_s) != nullptr);
    // The name cannot be hidden: a row without it says nothing.
    QVERIFY(!action(u"Name"_s)->isEnabled());
    QVERIFY(action(u"Gruppe"_s)->isChecked());
    QVERIFY(!action(u"ID"_s)->isChecked());

    // trigger() acts like a click: it flips the check mark and runs whatever is connected. Gruppe
    // starts checked, so its column 1 disappears; ID starts unchecked, so its column 6 appears.
    action(u"Gruppe"_s)->trigger();
    QVERIFY(table->isColumnHidden(1));
    action(u"ID"_s)->trigger();
    QVERIFY(!table->isColumnHidden(6));

    // Without giving way, a narrow table keeps every chosen column and scrolls sideways; the
    // name keeps its readable width.
    window_->setMinimumSize(0, 0);
    window_->resize(1024, 640);
    QApplication::processEvents();
    action(u"Spalten bei wenig Platz ausblenden"_s)->trigger();
    QApplication::processEvents();
    // Column 1 is left out because Gruppe was switched off above, and 6 is included because ID was
    // switched on. All others must have survived the narrow window.
    for (const int column : {0, 2, 3, 4, 5, 6, 7, 8, 9}) {
        QVERIFY2(!table->isColumnHidden(column), qPrintable(QString::number(column)));
    }
    QVERIFY(shown_characters(table, 0, LONG_NAME) >= 18);
    // A scroll range above zero proves that the columns together are wider than the view, so they
    // were not squeezed to fit.
    QVERIFY(table->horizontalScrollBar()->maximum() > 0);
}

void LayoutTest::dialogs_fit_the_screen() {
    // Enough rows and columns that the import preview would grow past a small screen.
    QByteArray csv = "Name;Geburtstag;E-Mail;Gruppe;Notiz\n";
    for (int i = 0; i < 60; ++i) {
        csv += QStringLiteral("Mitglied %1;%2.03.1980;m%1@example.org;Chor;Notiz %1\n")
                   .arg(i)
                   .arg(i % 28 + 1)
                   .toUtf8();
    }
    const QString path = data_->path() + u"/viele.csv"_s;
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(csv);
    file.close();

    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    const QRect free = window_->screen()->availableGeometry();
    bool seen = false;
    MessageRecorder boxes;
    // Answers in place of a user: message boxes get Ok, the file choice gets the CSV written
    // above, and dialogs end up in the last function. The handler that was active before is
    // returned and kept, so that it can be put back.
    const DialogHandler recorder = set_dialog_handler(DialogHandler{
        [](QWidget*, const MessageRequest&) { return QMessageBox::Ok; },
        [&path](QWidget*, const FileRequest&) { return path; },
        {},
        [&seen, free](QDialog& dialog) {
            // Any other dialog is turned away without being measured, so only the import preview
            // can set the flag.
            auto* preview = qobject_cast<ImportPreviewDialog*>(&dialog);
            if (preview == nullptr) {
                return int(QDialog::Rejected);
            }
            seen = true;
            dialog.show();
            QApplication::processEvents();
            // On failure QVERIFY and QCOMPARE execute a plain return, which does not compile in a
            // function returning int. The inner lambda returns nothing, so they can be used here;
            // after a failure the handler still goes on to return its result.
            [&] {
                QVERIFY2(dialog.height() <= free.height(),
                         qPrintable(QString::number(dialog.height())));
                QVERIFY(dialog.width() <= free.width());
                QCOMPARE(dialog.windowTitle(), u"Mitglieder importieren"_s);
                // The buttons stay inside the dialog, below the scrolling body.
                for (const QWidget* button : {static_cast<QWidget*>(preview->import_button),
                                              static_cast<QWidget*>(preview->cancel_button)}) {
                    const QRect at(button->mapTo(&dialog, QPoint(0, 0)), button->size());
                    QVERIFY(dialog.rect().contains(at));
                }
            }();
            // The preview ends as if cancelled, whatever the checks found.
            return int(QDialog::Rejected);
        }});
    window_->members_page()->import_members();
    // Restored before the next check, because a failing QVERIFY leaves the function at once, and
    // the handler refers to local variables that would then be gone.
    set_dialog_handler(recorder);
    // Guards against a pass without a test: if the preview never opened, none of the checks in the
    // handler ran.
    QVERIFY(seen);
}

void LayoutTest::message_boxes_show_their_whole_title() {
    const QString title = u"Prüfung abgeschlossen – alle Mails für heute versendet"_s;
    QMessageBox box(QMessageBox::Information, title, u"Fertig."_s, QMessageBox::Ok);
    // Called before show(), so the box already appears at its widened size. The body text is only
    // one short word and would not make the box wide enough by itself.
    widen_for_title(box);
    box.show();
    QApplication::processEvents();
    QVERIFY2(box.width() > box.fontMetrics().horizontalAdvance(title),
             qPrintable(QString::number(box.width())));
}

// Ties each page index to the anchor in the handbook that F1 must open there. A new or moved page
// needs its row changed here.
void LayoutTest::f1_opens_the_section_of_the_page_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("section");
    QTest::newRow("Übersicht") << 0 << u"uebersicht"_s;
    QTest::newRow("Mitglieder") << 1 << u"mitglieder"_s;
    QTest::newRow("Optionen") << 2 << u"optionen"_s;
    QTest::newRow("Vorlagen") << 3 << u"vorlagen"_s;
    QTest::newRow("Protokoll") << 4 << u"protokoll"_s;
}

void LayoutTest::f1_opens_the_section_of_the_page() {
    QFETCH(int, page);
    QFETCH(QString, section);
    QList<QUrl> opened;
    // Catches the address instead of starting a browser and reports success, so that the program
    // does not take it for a failed attempt.
    set_help_opener_for_testing([&opened](const QUrl& url) {
        opened.append(url);
        return true;
    });
    MessageRecorder boxes;
    window_->show();
    window_->show_page(page);
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QTest::keyClick(window_.get(), Qt::Key_F1);
    // Reset before the checks: a failing QCOMPARE returns immediately and would leave an opener
    // that refers to the vanished local list.
    set_help_opener_for_testing(std::nullopt);
    // No message may have appeared, exactly one address was opened, its fragment is the expected
    // section, and the file it points to exists on disk.
    QCOMPARE(boxes.requests.size(), 0);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened[0].fragment(), section);
    QVERIFY(QFileInfo(opened[0].toLocalFile()).isFile());
}

void LayoutTest::handbook_links_lead_to_its_sections() {
    QFile file(handbook_path());
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(handbook_path()));
    const QString html = QString::fromUtf8(file.readAll());
    QSet<QString> ids;
    // The word boundary keeps attributes that merely end in these letters, such as "grid=", from
    // being taken for an id. All ids are collected first, because a link may point to a section
    // further down.
    static const QRegularExpression id_pattern(u"\\bid=\"([^\"]+)\""_s);
    for (const auto& match : id_pattern.globalMatch(html)) {
        ids.insert(match.captured(1));
    }
    static const QRegularExpression link_pattern(u"href=\"#([^\"]+)\""_s);
    int links = 0;
    for (const auto& match : link_pattern.globalMatch(html)) {
        ++links;
        QVERIFY2(ids.contains(match.captured(1)), qPrintable(match.captured(1)));
    }
    // Makes sure the pattern still matches the handbook's markup; with no links found, the loop
    // above would pass without checking anything.
    QVERIFY(links > 10);
    // Every section the program opens is there, and the glossary.
    for (const QString& section :
         {HELP_OVERVIEW, HELP_MEMBERS, HELP_IMPORT, HELP_OPTIONS, HELP_TEMPLATES, HELP_LOG,
          HELP_CONTENTS, u"glossar"_s, u"erste-einrichtung"_s, u"mailkonto"_s, u"einwilligung"_s,
          u"taegliche-pruefung"_s, u"sicherungen"_s, u"fehlerbehebung"_s}) {
        QVERIFY2(ids.contains(section), qPrintable(section));
    }
}

void LayoutTest::every_option_explains_itself() {
    window_->show();
    window_->show_page(2);
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    const auto forms = window_->options_page()->findChildren<QFormLayout*>();
    int checked = 0;
    QStringList missing;
    for (const QFormLayout* form : forms) {
        for (int row = 0; row < form->rowCount(); ++row) {
            // An empty cell yields no item, and a cell holding a nested layout yields an item
            // without a widget; both end as a null control and are skipped.
            QLayoutItem* item = form->itemAt(row, QFormLayout::FieldRole);
            QWidget* control = item != nullptr ? item->widget() : nullptr;
            // Only controls the user sets are checked. Labels and things that take no focus are
            // skipped, and so are push buttons, but a check box is also a QAbstractButton and has
            // to be let through explicitly.
            if (control == nullptr || control->focusPolicy() == Qt::NoFocus ||
                qobject_cast<QLabel*>(control) != nullptr ||
                (qobject_cast<QAbstractButton*>(control) != nullptr &&
                 qobject_cast<QCheckBox*>(control) == nullptr)) {
                continue;
            }
            ++checked;
            if (control->toolTip().isEmpty()) {
                missing.append(spoken_name(control));
            }
        }
    }
    // Missing tool tips are collected rather than failing at the first, so one run names every
    // control that lacks one.
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u", "_s)));
    // A lower bound, so that a change to the page's layout cannot leave the loop with nothing to
    // examine.
    QVERIFY(checked > 15);
}

void LayoutTest::tab_order_reaches_every_table_both_ways_data() {
    QTest::addColumn<int>("page");
    for (int page = 0; page < 5; ++page) {
        QTest::newRow(qPrintable(QString::number(page))) << page;
    }
}

// Tab from the page's navigation button around the whole window and back with Shift+Tab: the
// same stops in reverse, every shown list and table among them, every stop named, no scroll
// area a stop of its own.
void LayoutTest::tab_order_reaches_every_table_both_ways() {
    QFETCH(int, page);
    window_->resize(1366, 728);
    window_->show();
    window_->show_page(page);
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    // Keyboard focus exists only in the active window; without this, focusWidget() could return
    // null and the walk would end at once.
    window_->activateWindow();
    QApplication::processEvents();
    QWidget* start = window_->nav_buttons[page];
    start->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    QList<QWidget*> forward;
    // The walk ends when it is back at the start. The first round is exempt, since the start is
    // itself the first stop. The limit of 400 ends a walk that gets caught in a circle which never
    // returns to the start.
    for (int i = 0; i < 400; ++i) {
        QWidget* now = QApplication::focusWidget();
        if (now == nullptr || (i > 0 && now == start)) {
            break;
        }
        forward.append(now);
        // The key goes to the widget that has the focus, so one that swallows Tab holds the walk
        // in place and is repeated in the list.
        QTest::keyClick(now, Qt::Key_Tab);
    }
    QVERIFY(forward.size() > 3);
    QList<QWidget*> backward;
    // Both walks have to begin at the same widget, wherever the first one ended.
    start->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 400; ++i) {
        QWidget* now = QApplication::focusWidget();
        if (now == nullptr || (i > 0 && now == start)) {
            break;
        }
        backward.append(now);
        QTest::keyClick(now, Qt::Key_Backtab);
    }
    // Backward is forward reversed, both starting at the navigation button.
    QList<QWidget*> reversed{forward.first()};
    // The start stays in front and only the rest is turned around: stops A, B, C, D forward must
    // read A, D, C, B backward. Index 0 is left out because it is already in the list.
    for (qsizetype i = forward.size() - 1; i > 0; --i) {
        reversed.append(forward[i]);
    }
    QStringList forward_names;
    QStringList backward_names;
    for (QWidget* widget : std::as_const(reversed)) {
        forward_names.append(spoken_name(widget));
    }
    for (QWidget* widget : std::as_const(backward)) {
        backward_names.append(spoken_name(widget));
    }
    // Spoken names are compared instead of pointers, so a failure shows in readable words where
    // the two ways part.
    QCOMPARE(backward_names, forward_names);
    QStringList unnamed;
    for (QWidget* widget : std::as_const(forward)) {
        // Only the plain scroll container is meant. Tables scroll as well, but derive from
        // QAbstractScrollArea and not from QScrollArea, so they may be stops.
        QVERIFY2(qobject_cast<QScrollArea*>(widget) == nullptr, qPrintable(widget->objectName()));
        if (spoken_name(widget).isEmpty()) {
            unnamed.append(QString::fromLatin1(widget->metaObject()->className()));
        }
    }
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u", "_s)));
    const auto views = window_->findChildren<QAbstractItemView*>();
    for (QAbstractItemView* view : views) {
        // Tables on pages not currently shown are invisible and cannot be reached by Tab; they are
        // covered when the row for their own page runs.
        if (view->isVisible() && view->focusPolicy() != Qt::NoFocus &&
            qobject_cast<QTableView*>(view) != nullptr) {
            QVERIFY2(forward.contains(view), qPrintable(view->accessibleName()));
        }
    }
}

void LayoutTest::undo_button_is_readable() {
    window_->show();
    window_->show_page(1);
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QPushButton* undo = nullptr;
    const auto buttons = window_->members_page()->findChildren<QPushButton*>();
    for (QPushButton* button : buttons) {
        if (button->text() == u"Rückgängig"_s) {
            undo = button;
        }
    }
    QVERIFY(undo != nullptr);
    // A button inside a hidden parent is not visible even if it is not hidden itself, so the
    // parent is shown before the picture is taken.
    undo->parentWidget()->show();
    QApplication::processEvents();
    // The colours are measured in the rendered picture and not read from the palette, because
    // style sheets can override the palette.
    const QImage image = undo->grab().toImage();
    const QColor background = dominant_colour(image);
    const QColor text = most_distinct_pixel(image, background);
    // Relative luminance from 0 for black to 1 for white: each channel is scaled to 0..1 and made
    // linear before weighting, since the stored values are not proportional to light.
    const auto luminance = [](QColor c) {
        const auto channel = [](double v) {
            v /= 255.0;
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
    };
    const double a = luminance(background);
    const double b = luminance(text);
    // The lighter value goes on top, so the ratio is at least 1 whichever of the two is the text.
    // White with black gives 1.05 / 0.05 = 21, and two equal colours give 1. The limit of 4.5
    // below is the usual accessibility minimum for text of normal size.
    const double ratio = (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
    QVERIFY2(ratio >= 4.5,
             qPrintable(u"%1 on %2: %3"_s.arg(text.name(), background.name()).arg(ratio)));
}

void LayoutTest::card_preview_is_heard_with_its_text() {
    window_->show();
    window_->show_page(3);
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QWidget* preview = nullptr;
    const auto widgets = window_->findChildren<QWidget*>();
    for (QWidget* widget : widgets) {
        if (widget->accessibleName() == u"Vorschau der Grußkarte"_s) {
            preview = widget;
        }
    }
    QVERIFY(preview != nullptr);
    // Asks Qt's accessibility layer, so the test sees what a screen reader would receive and not
    // just what was set on the widget.
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(preview);
    QVERIFY(spoken != nullptr);
    const QString text = spoken->text(QAccessible::Description);
    // The description must hold real content, and as plain text: a "<" would mean that markup is
    // being read aloud.
    QVERIFY2(text.size() > 20 && !text.contains(u'<'), qPrintable(text));
    QCOMPARE(spoken->text(QAccessible::Name), u"Vorschau der Grußkarte"_s);
}

void LayoutTest::changing_labels_are_heard_with_their_text() {
    window_->show();
    window_->show_page(0);
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    const auto labels = window_->overview_page()->findChildren<QLabel*>();
    bool found = false;
    for (const QLabel* label : labels) {
        if (label->accessibleName() == u"Anzahl anstehender Geburtstage"_s) {
            found = true;
            QVERIFY(!label->text().isEmpty());
            // A label with an accessible name is announced by that name instead of its text. The
            // number itself is therefore heard only if the description follows the text, and code
            // that changes the one must change the other.
            QCOMPARE(label->accessibleDescription(), label->text());
        }
    }
    QVERIFY(found);
}

// The second column chooses the type of exception: true throws the database library's own, false a
// plain std::runtime_error. Both kinds must lead to the same sort of message.
void LayoutTest::system_errors_reach_the_user_in_german_data() {
    QTest::addColumn<QString>("original");
    QTest::addColumn<bool>("engine");
    QTest::newRow("file") << u"No such file or directory"_s << false;
    QTest::newRow("systemd") << u"Reload daemon failed: Connection refused"_s << false;
    QTest::newRow("permission") << u"Permission denied"_s << false;
    QTest::newRow("database locked") << u"database is locked"_s << true;
    QTest::newRow("database file") << u"unable to open database file"_s << true;
}

void LayoutTest::system_errors_reach_the_user_in_german() {
    QFETCH(QString, original);
    QFETCH(bool, engine);
    // failure_of runs the function, catches what it throws and returns the message meant for the
    // user; the value is present only if something went wrong.
    const std::optional<QString> shown = failure_of([&] {
        if (engine) {
            throw SQLite::Exception(original.toStdString());
        }
        throw std::runtime_error(original.toStdString());
    });
    QVERIFY(shown.has_value());
    // The user must first read German: for "Permission denied" the message opens with the German
    // sentence and has the English words only at its end.
    QVERIFY2(!shown->startsWith(original), qPrintable(*shown));
    QVERIFY2(shown->startsWith(u"Ein unerwarteter Fehler ist aufgetreten."_s), qPrintable(*shown));
    // The original text stays for whoever helps.
    QVERIFY(shown->endsWith(original));
}

// Only exactly 1 takes the singular. Zero takes the plural, and so does 21, although its last
// digit is 1.
void LayoutTest::counts_take_the_right_form_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << 0 << u"0 Mitglieder"_s;
    QTest::newRow("one") << 1 << u"1 Mitglied"_s;
    QTest::newRow("two") << 2 << u"2 Mitglieder"_s;
    QTest::newRow("eleven") << 11 << u"11 Mitglieder"_s;
    QTest::newRow("twenty-one") << 21 << u"21 Mitglieder"_s;
}

void LayoutTest::counts_take_the_right_form() {
    QFETCH(int, count);
    QFETCH(QString, text);
    QCOMPARE(count_of(count, u"Mitglied"_s, u"Mitglieder"_s), text);
    // for_count returns the chosen form without the number, for verbs that have to agree: 1 gives
    // "hat", 0 and 21 give "haben".
    QCOMPARE(for_count(count, u"hat"_s, u"haben"_s), count == 1 ? u"hat"_s : u"haben"_s);
}

// The class with its Q_OBJECT macro is defined in a .cpp, so its generated meta-object code has to
// be included after it, as the next line does; without that the test functions could not be found
// and linking would fail.
LINDORA_GUI_TEST_MAIN(LayoutTest)
#include "test_gui_layout.moc"
