// Controls that show what they hold, and pages that fit the window: open lists with every
// choice in view, times typed as a person types them, the colour picker beside the colour
// fields, disabled controls that look disabled, and no page with a horizontal scroll bar at
// the window's normal size or on a small laptop screen. Real widgets on the offscreen platform.

#include "lindora/base/clock.h"
#include "lindora/gui/main_window.h"
#include "lindora/gui/widgets.h"
#include "test_gui_support.h"
#include "tests/support/gui_case.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyleOptionSpinBox>
#include <QTimeEdit>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace lindora;
using namespace lindora::test;

// Lets QTest::addColumn and QFETCH carry an optional time as a column type. typed_time_data needs
// it to say "no time" with an empty optional, which stays distinct from midnight. The macro
// specialises a Qt template, so it stands outside the unnamed namespace.
Q_DECLARE_METATYPE(std::optional<QTime>)

namespace {

// The colour most pixels of the widget's drawn image have: its background.
QColor main_colour(QWidget* widget) {
    const QImage image = widget->grab().toImage();
    // Counts exact pixel values. The smoothed edges of text spread over many small counts, while a
    // flat background gathers in a single one and wins.
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    QRgb best = 0;
    // Starts below zero so that the first entry is taken whatever its count. An image without
    // pixels leaves best at 0, which comes back as black.
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    // This QColor constructor ignores alpha, so a transparent pixel is returned as an opaque
    // colour.
    return QColor(best);
}

} // namespace

// Functions ending in _data fill a table, and the test of the same name runs once per row with
// init and cleanup around each run. Tests that need a window build it through open_window, which
// stores it in the inherited window_; typed_time calls the parser without one.
class ControlsTest : public QObject, private GuiCase<> {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void open_list_shows_every_choice_data();
    void open_list_shows_every_choice();
    void typed_time_data();
    void typed_time();
    void typed_time_in_the_options_data();
    void typed_time_in_the_options();
    void step_button_changes_the_time();
    void colour_picker_fills_the_field();
    void disabled_controls_look_disabled_data();
    void disabled_controls_look_disabled();
    void pages_fit_without_horizontal_scrolling_data();
    void pages_fit_without_horizontal_scrolling();

private:
    // Stores a new window in window_ and returns a reference to it, good until window_ is next
    // replaced or reset. On a second call in the same test the new window is built before the old
    // one is destroyed.
    MainWindow& open_window(QSize size = QSize(1140, 720)) {
        window_ = std::make_unique<MainWindow>(false);
        window_->resize(size);
        window_->show();
        // Sizes and scroll bars are read right after this call, so it waits until the window is
        // really on the screen. QVERIFY can't be used here: on failure it returns without a value,
        // and this function must return a reference.
        if (!QTest::qWaitForWindowExposed(window_.get())) {
            qFatal("window not shown");
        }
        return *window_;
    }
};

void ControlsTest::init() {
    begin_case(QDateTime(QDate(2025, 3, 5), QTime(10, 0)));
}

// Qt Test calls this after a failed row too, so a test that left early at a QVERIFY is still wound
// up before the next one.
void ControlsTest::cleanup() {
    end_case();
}

void ControlsTest::open_list_shows_every_choice_data() {
    // The page is an index into window.pages, the name is what control() looks the combo box up
    // by, and last is the text expected in its final entry. A choice appended to one of these
    // lists needs a new text here.
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("last");
    QTest::newRow("Verschlüsselung") << 2 << u"Verschlüsselung"_s << u"Keine Verschlüsselung"_s;
    QTest::newRow("Geburtstagsinfo") << 2 << u"Geburtstagsinfo"_s << u"Nur gleiche Gruppe"_s;
    QTest::newRow("Vorab-Erinnerung") << 2 << u"Vorab-Erinnerung"_s << u"7 Tage vorher"_s;
    QTest::newRow("Design") << 3 << u"Design"_s << u"Schwarz"_s;
    QTest::newRow("Bildposition") << 3 << u"Bildposition"_s << u"Über der Fußzeile"_s;
}

void ControlsTest::open_list_shows_every_choice() {
    QFETCH(int, page);
    QFETCH(QString, name);
    QFETCH(QString, last);
    MainWindow& window = open_window();
    window.show_page(page);
    auto* combo = control<QComboBox>(window.pages->widget(page), name);
    // Some combo boxes follow another option, as advance_notice_combo follows send_internal_check.
    // The list is checked whatever that option says.
    combo->setEnabled(true);
    QCOMPARE(combo->itemText(combo->count() - 1), last);
    combo->showPopup();
    QAbstractItemView* list = combo->view();
    QVERIFY(list->isVisible());
    // visualRect gives its result in viewport coordinates, so both rectangles have the same
    // origin. A row cut off at the bottom edge is not contained and fails under its own text.
    const QRect shown = list->viewport()->rect();
    for (int row = 0; row < combo->count(); ++row) {
        const QRect item = list->visualRect(combo->model()->index(row, 0));
        QVERIFY2(shown.contains(item), qPrintable(combo->itemText(row)));
        // The style sheet's row height.
        QVERIFY(item.height() >= 28);
    }
    QVERIFY(!list->verticalScrollBar()->isVisible());
    combo->hidePopup();
}

void ControlsTest::typed_time_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<std::optional<QTime>>("time");
    // Digits without a separator are split from the right: the last two are the minutes, so 0630
    // and 630 both give 6:30.
    QTest::newRow("0630") << u"0630"_s << std::optional(QTime(6, 30));
    QTest::newRow("630") << u"630"_s << std::optional(QTime(6, 30));
    QTest::newRow("6:30") << u"6:30"_s << std::optional(QTime(6, 30));
    QTest::newRow("06:30") << u"06:30"_s << std::optional(QTime(6, 30));
    QTest::newRow("6.30") << u"6.30"_s << std::optional(QTime(6, 30));
    // Two digits alone are the hour, with the minutes taken as zero.
    QTest::newRow("18") << u"18"_s << std::optional(QTime(18, 0));
    QTest::newRow("2359") << u"2359"_s << std::optional(QTime(23, 59));
    // Midnight is a valid time and must not come back as the empty optional that the rows below
    // expect.
    QTest::newRow("0000") << u"0000"_s << std::optional(QTime(0, 0));
    // The hour ends at 23 and the minute at 59. Input beyond that is refused, not wrapped round to
    // 0:00 or 8:00.
    QTest::newRow("24:00") << u"24:00"_s << std::optional<QTime>();
    QTest::newRow("7:60") << u"7:60"_s << std::optional<QTime>();
    QTest::newRow("12345") << u"12345"_s << std::optional<QTime>();
    QTest::newRow("letters") << u"sechs"_s << std::optional<QTime>();
    QTest::newRow("empty") << QString() << std::optional<QTime>();
}

void ControlsTest::typed_time() {
    QFETCH(QString, typed);
    QFETCH(std::optional<QTime>, time);
    QCOMPARE(parse_typed_time(typed), time);
}

void ControlsTest::typed_time_in_the_options_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::newRow("0630") << u"0630"_s << u"06:30"_s;
    QTest::newRow("6:30") << u"6:30"_s << u"06:30"_s;
    QTest::newRow("06:30") << u"06:30"_s << u"06:30"_s;
    QTest::newRow("1745") << u"1745"_s << u"17:45"_s;
    // Each \b becomes a press of Backspace: 0640 loses its last two digits, 30 is typed after the
    // remaining 06, and the field ends at 06:30.
    QTest::newRow("typo corrected") << u"0640\b\b30"_s << u"06:30"_s;
}

// Follows a time through the whole chain: single key presses into the field, Tab to end the
// typing, the field's value, then the text stored when the options are saved.
void ControlsTest::typed_time_in_the_options() {
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    MainWindow& window = open_window();
    window.show_page(2);
    QTimeEdit* edit = options_ui(window).daily_time_edit;
    // No row expects 08:00, so input that the field ignored would show up as this starting value
    // and fail below.
    QCOMPARE(edit->time(), QTime(8, 0));
    edit->setFocus();
    // Wherever the cursor stands in the field.
    edit->setCurrentSection(QDateTimeEdit::MinuteSection);
    for (const QChar c : typed) {
        // keyClicks types characters, so a deletion has to be sent as the key itself.
        if (c == u'\b') {
            QTest::keyClick(edit, Qt::Key_Backspace);
        } else {
            QTest::keyClicks(edit, QString(c));
        }
    }
    QTest::keyClick(edit, Qt::Key_Tab);
    QCOMPARE(edit->time().toString(u"HH:mm"_s), stored);
    QVERIFY(window.options_page()->save_options_without_message());
    // The setting holds two digits each for hour and minute, whatever form was typed: 6:30 is
    // stored as 06:30.
    QCOMPARE(window.settings.get(u"daily_check_time"_s), stored);
}

void ControlsTest::step_button_changes_the_time() {
    MainWindow& window = open_window();
    window.show_page(2);
    QTimeEdit* edit = options_ui(window).daily_time_edit;
    // A step changes the section the cursor is in. With the hours current, one click goes from
    // 8:00 to 9:00; with the minutes current it would give 8:01.
    edit->setCurrentSection(QDateTimeEdit::HourSection);
    // The spin box's own method for filling this option is protected, so the option is built by
    // hand. The style then says where the buttons lie, and no pixel position is written into the
    // test.
    QStyleOptionSpinBox option;
    option.initFrom(edit);
    option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame |
                         QStyle::SC_SpinBoxEditField;
    option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    option.frame = true;
    const QRect up =
        edit->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, edit);
    const QRect down =
        edit->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxDown, edit);
    // Two buttons of their own at the right end, above each other.
    QVERIFY(up.isValid() && down.isValid());
    QVERIFY(up.width() >= 16 && up.height() >= 8);
    // QRect::bottom() is the last row inside the rectangle, so buttons that just touch have
    // up.bottom() equal to down.top() - 1. The check lets them overlap by at most two rows.
    QVERIFY(up.bottom() < down.top() + 2);
    // A button flush with the edge has right() equal to width() - 1, so this leaves up to three
    // pixels for a frame.
    QVERIFY(up.right() >= edit->width() - 4);
    QTest::mouseClick(edit, Qt::LeftButton, {}, up.center());
    QCOMPARE(edit->time(), QTime(9, 0));
    // Two clicks down from 9:00 end at 7:00, below the starting value, so the result can't be
    // mistaken for a mere return to 8:00.
    QTest::mouseClick(edit, Qt::LeftButton, {}, down.center());
    QTest::mouseClick(edit, Qt::LeftButton, {}, down.center());
    QCOMPARE(edit->time(), QTime(7, 0));
}

void ControlsTest::colour_picker_fills_the_field() {
    MainWindow& window = open_window();
    window.show_page(3);
    QWidget* page = window.pages->widget(3);
    // The handler below refers to this list and to answer, so both are declared before it and
    // outlive it. An empty answer stands for a cancelled picker.
    QList<ColorRequest> requests;
    std::optional<QColor> answer = QColor(u"#2F5F88"_s);
    const ScopedColorHandler scope([&](QWidget*, const ColorRequest& request) {
        requests.append(request);
        return answer;
    });
    auto* edit = control<QLineEdit>(page, u"Hauptfarbe"_s);
    auto* button = control<QPushButton>(page, u"Hauptfarbe wählen"_s);
    // Read before the click, which overwrites the field.
    const QString before = edit->text();
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].title, u"Hauptfarbe wählen"_s);
    // The picker opens at the field's colour.
    QCOMPARE(requests[0].initial, QColor(before));
    QCOMPARE(edit->text(), u"#2f5f88"_s);
    // The preview follows, as after typing.
    QVERIFY(editor_ui(window).card_html_preview_problem->isHidden());
    QCOMPARE(window.editor_page()->current_preview_settings().card.primary_color, u"#2f5f88"_s);

    // Cancelled: the field keeps what it holds.
    answer.reset();
    auto* accent = control<QLineEdit>(page, u"Akzentfarbe"_s);
    accent->setText(u"#abcdef"_s);
    QTest::mouseClick(control<QPushButton>(page, u"Akzentfarbe wählen"_s), Qt::LeftButton);
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[1].initial, QColor(u"#abcdef"_s));
    QCOMPARE(accent->text(), u"#abcdef"_s);
    // A field that holds no colour opens the picker at the default.
    auto* background = control<QLineEdit>(page, u"Hintergrund"_s);
    // A hash sign with two digits is no colour QColor can read.
    background->setText(u"#12"_s);
    QTest::mouseClick(control<QPushButton>(page, u"Hintergrund wählen"_s), Qt::LeftButton);
    QCOMPARE(requests[2].initial, QColor(u"#f4efe8"_s));
}

void ControlsTest::disabled_controls_look_disabled_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("primary button") << u"primary"_s;
    QTest::newRow("secondary button") << u"secondary"_s;
    QTest::newRow("combo box") << u"combo"_s;
    QTest::newRow("text edit") << u"recipients"_s;
}

void ControlsTest::disabled_controls_look_disabled() {
    QFETCH(QString, kind);
    MainWindow& window = open_window();
    window.show_page(2);
    const OptionsControls ui = options_ui(window);
    // The controls have different classes, and the casts give the conditional one common type. Any
    // kind not named in the first three arms ends at internal_recipients_edit, so a new kind needs
    // an arm of its own.
    QWidget* widget = kind == u"primary"     ? static_cast<QWidget*>(ui.save_options_button)
                      : kind == u"secondary" ? static_cast<QWidget*>(ui.send_test_button)
                      : kind == u"combo"     ? static_cast<QWidget*>(ui.advance_notice_combo)
                                             : static_cast<QWidget*>(ui.internal_recipients_edit);
    if (kind == u"combo" || kind == u"recipients") {
        // Enabled and disabled by the page's own rule.
        ui.send_internal_check->setChecked(true);
    }
    widget->setEnabled(true);
    // isEnabled() is also false when a parent is disabled, so this makes sure the first picture
    // really shows the enabled look.
    QVERIFY(widget->isEnabled());
    const QColor enabled = main_colour(widget);
    if (kind == u"combo" || kind == u"recipients") {
        ui.send_internal_check->setChecked(false);
    } else {
        widget->setEnabled(false);
    }
    QVERIFY(!widget->isEnabled());
    const QColor disabled = main_colour(widget);
    // main_colour returns the background, so greyed text alone is not enough: the surface itself
    // has to change by at least 30.
    QVERIFY2(colour_distance(enabled, disabled) >= 30,
             qPrintable(enabled.name() + u" / "_s + disabled.name()));
}

void ControlsTest::pages_fit_without_horizontal_scrolling_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("page");
    const QList<std::pair<QString, QSize>> sizes = {{u"1140x720"_s, QSize(1140, 720)},
                                                    {u"1366x768"_s, QSize(1366, 768)}};
    const QStringList pages = {u"Übersicht"_s, u"Mitglieder"_s, u"Optionen"_s, u"Vorlagen"_s,
                               u"Protokoll"_s};
    for (const auto& [label, size] : sizes) {
        // The number is the page's index in window.pages, so the names above must stand in the
        // order of the stack. Two sizes and five pages give ten rows, such as "1366x768 Optionen".
        for (int page = 0; page < pages.size(); ++page) {
            QTest::newRow(qPrintable(label + u' ' + pages[page])) << size << page;
        }
    }
}

void ControlsTest::pages_fit_without_horizontal_scrolling() {
    QFETCH(QSize, size);
    QFETCH(int, page);
#ifdef Q_OS_WIN
    // Wine draws with its own stand-ins for Segoe UI, which run wider than the real font; the
    // normal window size is checked where the fonts are the program's own.
    if (size.width() < 1366)
        QSKIP("Wine's fonts are wider than Windows' own.");
#endif
    MainWindow& window = open_window(size);
    // A window can't be made smaller than its minimum size. If a page demanded more room than the
    // row allows, the window would stay larger and fail here.
    QCOMPARE(window.size(), size);
    window.show_page(page);
    QWidget* shown = window.pages->widget(page);
    QVERIFY(shown->isVisible());
    // Every tab of the editor.
    const auto tab_widgets = shown->findChildren<QTabWidget*>();
    // A page without tabs counts as one, so the loop still checks it once.
    const int tabs = tab_widgets.isEmpty() ? 1 : tab_widgets.first()->count();
    for (int tab = 0; tab < tabs; ++tab) {
        if (!tab_widgets.isEmpty()) {
            tab_widgets.first()->setCurrentIndex(tab);
        }
        // Switching a tab leaves layout work in the event queue. Until that has run, the scroll
        // bars and sizes belong to the tab shown before.
        QCoreApplication::processEvents();
        const auto areas = shown->findChildren<QAbstractScrollArea*>();
        for (QAbstractScrollArea* area : areas) {
            // Areas on tabs not in front are skipped here and get their turn when their tab is
            // current.
            if (!area->isVisible()) {
                continue;
            }
            QVERIFY2(!area->horizontalScrollBar()->isVisible(),
                     qPrintable(spoken_name(area) + u" in tab "_s + QString::number(tab)));
        }
        // The page itself is not wider than the window gives it.
        QVERIFY(shown->minimumSizeHint().width() <= shown->width());
    }
}

// Supplies the program's main function. The moc include after it is needed because the Q_OBJECT
// class is declared in a source file and not in a header.
LINDORA_GUI_TEST_MAIN(ControlsTest)
#include "test_gui_controls.moc"
