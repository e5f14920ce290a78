// The look as it is rendered: colours read from the drawn pixels, not from the style sheet.

#include "lindora/gui/main_window.h"
#include "lindora/gui/style.h"
#include "lindora/gui/widgets.h"
#include "test_gui_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
using namespace lindora;
using namespace lindora::test;

namespace {

// What the widget looks like inside its window, with the parents' backgrounds beneath it.
QImage rendered(const QWidget* widget) {
    QWidget* window = widget->window();
    const QRect area(widget->mapTo(window, QPoint(0, 0)), widget->size());
    // The callers use widget coordinates as pixel coordinates, which holds while the device pixel
    // ratio is 1. The grab paints synchronously, so state set just before, such as the focus, is
    // already in the image.
    return window->grab(area).toImage();
}

// The button as the style draws it while the pointer is over it (the offscreen platform has no
// pointer to move there).
QImage rendered_hovered(QPushButton* button) {
    // Starting from the normal rendering keeps the window's background wherever the hovered button
    // paints nothing, for example outside rounded corners.
    QImage image = rendered(button);
    QStyleOptionButton option;
    // Takes rectangle, palette and current state from the real button; the text is not part of
    // that and is set by hand, and the hover flag is added to the state, replacing nothing.
    option.initFrom(button);
    option.text = button->text();
    option.state |= QStyle::State_MouseOver;
    QPainter painter(&image);
    // The button is passed along as well as the option, because style sheet rules are looked up
    // for a widget and its properties, which the option alone does not carry.
    button->style()->drawControl(QStyle::CE_PushButton, &option, &painter, button);
    return image;
}

// Cuts 9 pixels off the left and right and 5 off the top and bottom, so that a border or a corner
// is not taken for the text by most_distinct_pixel. An image of 120 × 36 leaves 102 × 26.
QImage text_area(const QImage& image) {
    return image.copy(image.rect().adjusted(9, 5, -9, -5));
}

// Contrast ratio of two colours as the accessibility guidelines define it (1 to 21).
double contrast(QColor a, QColor b) {
    // Relative luminance from 0 (black) to 1 (white): each channel is made linear first, then
    // weighted.
    const auto luminance = [](QColor colour) {
        const auto channel = [](double value) {
            return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
               0.0722 * channel(colour.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // Taking the larger luminance as numerator makes the order of the arguments irrelevant. White
    // and black give 1.05 / 0.05 = 21, two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The tolerance is the sum over red, green and blue, so 3 permits one step in each channel. On
// failure QVERIFY2 returns from the calling function, so this belongs directly in a test function,
// not in a helper with a result. Arguments appear more than once in the expansion and must have no
// side effects.
#define COMPARE_COLOUR(actual, expected, tolerance)                                                \
    QVERIFY2(colour_distance((actual), (expected)) <= (tolerance),                                 \
             qPrintable(u"%1 instead of %2"_s.arg((actual).name(), (expected).name())))

} // namespace

// Qt Test calls the private slots in order of declaration, initTestCase first and cleanupTestCase
// last. A slot ending in _data fills the table for the test of the same name, which then runs once
// per row. Only sidebar_colours uses the shared main window; the other tests build a small host
// window of their own.
class StyleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void style_sheet_parses();
    void button_variants_data();
    void button_variants();
    void sidebar_colours_data();
    void sidebar_colours();
    void focused_field_has_green_border_data();
    void focused_field_has_green_border();
    void focused_control_shows_a_ring_data();
    void focused_control_shows_a_ring();

private:
    // Declared before window_, so that it is also destroyed after it if cleanupTestCase does not
    // get to reset them.
    std::unique_ptr<DataDir> data_;
    std::unique_ptr<MainWindow> window_;
};

void StyleTest::initTestCase() {
    // The folder comes first, because its constructor sets LINDORA_DATA_DIR and the main window
    // must not be created while that still points elsewhere.
    data_ = std::make_unique<DataDir>();
    window_ = std::make_unique<MainWindow>(false);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void StyleTest::cleanupTestCase() {
    // The window goes before its data folder: resetting data_ unsets the variable and deletes the
    // temporary directory.
    window_.reset();
    data_.reset();
}

void StyleTest::style_sheet_parses() {
    // Qt reports a style sheet it cannot parse only as a warning, so this turns matching warnings
    // into failures. It has to be in place before setStyleSheet. The pattern accepts "stylesheet"
    // and "style sheet" in any case.
    QTest::failOnWarning(QRegularExpression(u"(?i)style ?sheet"_s));
    QWidget host;
    host.setStyleSheet(APP_STYLE);
    auto* layout = new QVBoxLayout(&host);
    layout->addWidget(make_button(u"Speichern"_s, u"primary"_s));
    layout->addWidget(new QLineEdit);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // Grabbing forces a full paint, so warnings that come up only while drawing are caught too.
    QVERIFY(!host.grab().isNull());
}

void StyleTest::button_variants_data() {
    QTest::addColumn<QString>("variant");
    QTest::addColumn<bool>("hovered");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("text");
    const QColor white(u"#ffffff"_s);
    const QColor dark(u"#26312d"_s);
    const QColor red(u"#982d2d"_s);
    QTest::newRow("plain (secondary)") << u"secondary"_s << false << white << dark;
    QTest::newRow("plain, hovered") << u"secondary"_s << true << QColor(u"#faf6ef"_s) << dark;
    QTest::newRow("primary") << u"primary"_s << false << QColor(u"#287461"_s) << white;
    QTest::newRow("primary, hovered") << u"primary"_s << true << QColor(u"#226857"_s) << white;
    QTest::newRow("danger") << u"danger"_s << false << QColor(u"#fffafa"_s) << red;
    // The later variant rule outweighs the plain hover rule of equal weight.
    QTest::newRow("danger, hovered") << u"danger"_s << true << QColor(u"#fffafa"_s) << red;
}

void StyleTest::button_variants() {
    QFETCH(QString, variant);
    QFETCH(bool, hovered);
    QFETCH(QColor, background);
    QFETCH(QColor, text);
    QWidget host;
    host.setObjectName(u"appRoot"_s);
    auto* layout = new QVBoxLayout(&host);
    QPushButton* button = make_button(u"Speichern und weiter"_s, variant);
    layout->addWidget(button);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));

    const QImage image = hovered ? rendered_hovered(button) : rendered(button);
    COMPARE_COLOUR(dominant_colour(image), background, 3);
    // Measured against the expected background, not the one found. The tolerance is wide, about 20
    // steps per channel, because thin antialiased strokes may never reach the full text colour.
    COMPARE_COLOUR(most_distinct_pixel(text_area(image), background), text, 60);
}

void StyleTest::sidebar_colours_data() {
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("text");
    const QColor sidebar(u"#192823"_s);
    // This is (34, 55, 47). The quiet button's expected colour follows from it: 0.08 × 255 + 0.92
    // × 34 = 51.7, rounded to 52, and likewise 71 and 64. Changing the panel colour means
    // recalculating that row.
    const QColor status_panel(u"#22372f"_s);
    const QColor white(u"#ffffff"_s);
    QTest::newRow("checked navigation button")
        << u"nav0"_s << QColor(u"#f6f1e8"_s) << QColor(u"#1f2b27"_s);
    QTest::newRow("unchecked navigation button") << u"nav1"_s << sidebar << white;
    QTest::newRow("brand sub-line") << u"sub"_s << sidebar << white;
    QTest::newRow("footer") << u"footer"_s << sidebar << white;
    QTest::newRow("status line") << u"status"_s << status_panel << white;
    // rgba(255, 255, 255, 0.08) over the status panel: a faint lightening, not transparent.
    QTest::newRow("quiet button") << u"quiet"_s << QColor(52, 71, 64) << white;
}

void StyleTest::sidebar_colours() {
    QFETCH(QString, widget);
    QFETCH(QColor, background);
    QFETCH(QColor, text);
    // The rows for nav0 and nav1 count on page 0 being the current one, so it is selected anew for
    // each row.
    window_->show_page(0);
    QWidget* target = nullptr;
    if (widget.startsWith(u"nav")) {
        // The digits after "nav" are the index: "nav1" gives button 1.
        target = window_->nav_buttons[widget.mid(3).toInt()];
    } else if (widget == u"status") {
        target = window_->automation_status_sub;
    } else if (widget == u"quiet") {
        target = window_->quick_send_button;
    } else {
        // The brand sub-line and the footer share the role brandSub, so only their text tells them
        // apart.
        const auto labels = window_->findChildren<QLabel*>();
        for (QLabel* label : labels) {
            if (label->property("role") != u"brandSub"_s) {
                continue;
            }
            const bool footer = label->text().contains(u"Lindora-Team"_s);
            // Both sides are truth values: the row "footer" takes the label with the team name,
            // the row "sub" one without it. If several labels fit, the last one wins.
            if (footer == (widget == u"footer")) {
                target = label;
            }
        }
    }
    // Stays null when no label fitted, and rendered would dereference it.
    QVERIFY(target);
    const QImage image = rendered(target);
    COMPARE_COLOUR(dominant_colour(image), background, 6);
    // Labels are searched whole, while buttons are trimmed to keep their border out of the search.
    const QImage text_part = qobject_cast<QLabel*>(target) ? image : text_area(image);
    COMPARE_COLOUR(most_distinct_pixel(text_part, background), text, 60);
}

void StyleTest::focused_field_has_green_border_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("text field") << u"QLineEdit"_s;
    QTest::newRow("spin box") << u"QSpinBox"_s;
    QTest::newRow("combo box") << u"QComboBox"_s;
    QTest::newRow("time field") << u"QTimeEdit"_s;
}

void StyleTest::focused_field_has_green_border() {
    QFETCH(QString, kind);
    const auto make = [&kind]() -> QWidget* {
        if (kind == u"QSpinBox") {
            return new QSpinBox;
        }
        if (kind == u"QComboBox") {
            auto* combo = new QComboBox;
            combo->addItems({u"Direkt"_s, u"Intern"_s});
            return combo;
        }
        if (kind == u"QTimeEdit") {
            return new QTimeEdit;
        }
        return new QLineEdit;
    };
    QWidget host;
    host.setObjectName(u"appRoot"_s);
    auto* layout = new QVBoxLayout(&host);
    QWidget* focused = make();
    // An identical second widget that never gets the focus shows the normal border in the same
    // window.
    QWidget* other = make();
    layout->addWidget(focused);
    layout->addWidget(other);
    host.show();
    host.activateWindow();
    // A widget has the keyboard focus only in an active window; without this wait, setFocus would
    // merely note the wish and hasFocus could stay false.
    QVERIFY(QTest::qWaitForWindowActive(&host));
    focused->setFocus();
    QTRY_VERIFY(focused->hasFocus());

    // The middle of the top edge is border only.
    QImage focused_image = rendered(focused);
    QImage other_image = rendered(other);
    if (auto* tabs = qobject_cast<QTabBar*>(focused)) {
        // The current tab carries the focus of its bar.
        focused_image = focused_image.copy(tabs->tabRect(0));
        other_image = other_image.copy(tabs->tabRect(0));
    }
    COMPARE_COLOUR(focused_image.pixelColor(focused_image.width() / 3, 0), QColor(u"#287461"_s), 3);
    COMPARE_COLOUR(other_image.pixelColor(other_image.width() / 3, 0), QColor(u"#d4cabb"_s), 3);
}

void StyleTest::focused_control_shows_a_ring_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QColor>("ring");
    QTest::newRow("plain button") << u"secondary"_s << QColor(u"#287461"_s);
    QTest::newRow("danger button") << u"danger"_s << QColor(u"#287461"_s);
    // The primary button is itself filled with #287461, so a ring in that green would be invisible
    // on it.
    QTest::newRow("primary button") << u"primary"_s << QColor(u"#0b1713"_s);
    QTest::newRow("quiet button in the status panel") << u"quiet"_s << QColor(u"#f8f3e8"_s);
    QTest::newRow("navigation button") << u"nav"_s << QColor(u"#f8f3e8"_s);
    // A checked button has a light background, unlike the unchecked one on the dark sidebar, so
    // its ring is dark where the other's is light.
    QTest::newRow("checked navigation button") << u"nav checked"_s << QColor(u"#287461"_s);
    QTest::newRow("check box") << u"check"_s << QColor(u"#287461"_s);
    QTest::newRow("table") << u"table"_s << QColor(u"#287461"_s);
    QTest::newRow("text field") << u"edit"_s << QColor(u"#287461"_s);
    QTest::newRow("tab of a tab bar") << u"tab"_s << QColor(u"#287461"_s);
}

void StyleTest::focused_control_shows_a_ring() {
    QFETCH(QString, kind);
    QFETCH(QColor, ring);
    QWidget host;
    host.setObjectName(u"appRoot"_s);
    auto* host_layout = new QVBoxLayout(&host);
    QWidget* container = &host;
    // Rebuilds the ancestors by object name, since style sheet rules can depend on them: sidebar
    // for navigation buttons, sidebar and statusPanel for the quiet button.
    if (kind == u"quiet" || kind.startsWith(u"nav")) {
        auto* sidebar = new QFrame;
        sidebar->setObjectName(u"sidebar"_s);
        host_layout->addWidget(sidebar);
        container = sidebar;
        if (kind == u"quiet") {
            auto* panel = new QFrame;
            panel->setObjectName(u"statusPanel"_s);
            (new QVBoxLayout(sidebar))->addWidget(panel);
            container = panel;
        }
    }
    // A widget can have only one layout: the host already has its own, whereas the innermost frame
    // still needs one.
    auto* layout = container == &host ? host_layout : new QVBoxLayout(container);
    const auto make = [&kind]() -> QWidget* {
        if (kind == u"check") {
            return new QCheckBox(u"Aktiv"_s);
        }
        if (kind == u"table") {
            return new QTableWidget(2, 2);
        }
        if (kind == u"edit") {
            return new QLineEdit;
        }
        if (kind == u"tab") {
            auto* tabs = new QTabBar;
            tabs->addTab(u"Karte"_s);
            tabs->addTab(u"Vorlagen"_s);
            return tabs;
        }
        if (kind.startsWith(u"nav")) {
            auto* button = new QPushButton(u"Optionen"_s);
            // Set before the button is first shown, because rules that select by a property are
            // not evaluated again by themselves when it changes later.
            button->setProperty("nav", true);
            button->setCheckable(true);
            // Both buttons of the pair get the same checked state, so the focus is their only
            // difference. They are not exclusive, so checking one leaves the other checked.
            button->setChecked(kind == u"nav checked");
            return button;
        }
        // For the remaining kinds, secondary, danger, primary and quiet, the name of the kind is
        // also the button's variant.
        return make_button(u"Speichern"_s, kind);
    };
    QWidget* focused = make();
    QWidget* other = make();
    layout->addWidget(focused);
    layout->addWidget(other);
    host.resize(320, 400);
    host.show();
    host.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&host));
    focused->setFocus();
    QTRY_VERIFY(focused->hasFocus());

    QImage focused_image = rendered(focused);
    QImage other_image = rendered(other);
    if (auto* tabs = qobject_cast<QTabBar*>(focused)) {
        // The current tab carries the focus of its bar.
        focused_image = focused_image.copy(tabs->tabRect(0));
        other_image = other_image.copy(tabs->tabRect(0));
    }
    // Two pixels deep in the middle of the left edge, and clearly apart from the unfocused look.
    const int y = focused_image.height() / 2;
    for (const int x : {0, 1}) {
        COMPARE_COLOUR(focused_image.pixelColor(x, y), ring, 3);
        // Compares the same pixel of both widgets: a ring of the right colour still fails if the
        // unfocused widget looks nearly the same there.
        const double ratio = contrast(focused_image.pixelColor(x, y), other_image.pixelColor(x, y));
        QVERIFY2(ratio >= 3.0, qPrintable(u"contrast %1"_s.arg(ratio)));
    }
    // The size does not change when the focus arrives.
    QCOMPARE(focused->size(), other->size());
}

// Supplies main: it sets up the offscreen screen before the QApplication is constructed, as the
// platform is chosen there, and then configures the application. The hosts that set no style sheet
// themselves rely on that set-up.
LINDORA_GUI_TEST_MAIN(StyleTest)
#include "test_gui_style.moc"
