// The look's variants: dark and high contrast, chosen by the setting and the system.

#include "lindora/gui/appearance.h"
#include "lindora/gui/main_window.h"
#include "lindora/gui/options_page.h"
#include "lindora/gui/style.h"
#include "test_gui_support.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace lindora;
using namespace lindora::test;

// Lets the enum travel through QTest's data tables: addColumn<Appearance>() and QFETCH need it as
// a metatype. It has to stand at global scope, before the first use.
Q_DECLARE_METATYPE(lindora::Appearance)

namespace {

// The rule of a selector as the sheet writes it, declarations in one text.
QString rule_of(const QString& sheet, const QString& selector) {
    // The selector must start a line and be followed directly by " {", so "QPushButton" does not
    // find "QPushButton:hover". It is escaped because selectors contain brackets and dots.
    const QRegularExpression rule(u"(?:^|\\n)"_s + QRegularExpression::escape(selector) +
                                  uR"( \{([^}]*)\})"_s);
    // Runs of white space become one blank, so indentation does not matter to the callers. A
    // selector the sheet lacks gives an empty string, not an error.
    return rule.match(sheet).captured(1).simplified();
}

// Draws the widget afresh at each call, so the colour shows the sheet and palette in force at that
// moment.
QColor pixel_in(QWidget* widget, QPoint at) {
    return widget->grab().toImage().pixelColor(at);
}

} // namespace

// The tests share the application object: style sheet and palette are set on qApp and reach every
// window, so a look left behind would leak into the next test.
class AppearanceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup();

    void text_contrast_data();
    void text_contrast();
    void dark_sheet_keeps_every_rule_and_the_mails_colours();
    void high_contrast_sheet_has_no_colour_of_its_own();
    void choice_data();
    void choice();
    void window_turns_dark_and_back();
    void every_page_in_each_look_data();
    void every_page_in_each_look();
    void follows_the_system();
    void option_darstellung_is_saved_and_applied();
};

// Runs after failed tests and after each data row as well, which is why the tests need not put the
// light look back themselves.
void AppearanceTest::cleanup() {
    apply_appearance(*qApp, Appearance::Light, QGuiApplication::palette());
}

// Makes one row for each look and pair. The tag's start, "dark" or "light", is more than a label:
// text_contrast() picks the sheet by it.
void AppearanceTest::text_contrast_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("background");
    for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        const char* name = appearance == Appearance::Dark ? "dark" : "light";
        for (const StyleColourPair& pair : style_text_pairs()) {
            // The same list of pairs serves both looks; style_colour() gives the look's own colour
            // for each side, as text or as background.
            QTest::addRow("%s: %s", name, qPrintable(pair.what))
                << style_colour(appearance, StyleColourUse::Text, pair.text)
                << style_colour(appearance, StyleColourUse::Background, pair.background);
        }
    }
}

void AppearanceTest::text_contrast() {
    QFETCH(QString, text);
    QFETCH(QString, background);
    // Both colours are the sheet's own, not a table beside it.
    const QString sheet = QString::fromLatin1(QTest::currentDataTag()).startsWith(u"dark"_s)
                              ? app_style(Appearance::Dark)
                              : app_style(Appearance::Light);
    // Hex colours may be written in either case, so the search ignores it.
    QVERIFY2(sheet.contains(text, Qt::CaseInsensitive), qPrintable(text));
    QVERIFY2(sheet.contains(background, Qt::CaseInsensitive), qPrintable(background));
    const double ratio = contrast_ratio(QColor(text), QColor(background));
    // A ratio of exactly 4.5 passes. The message rounds to two places, so a failing 4.498 is
    // printed as 4.50.
    QVERIFY2(ratio >= 4.5,
             qPrintable(u"%1 on %2: %3:1"_s.arg(text, background).arg(ratio, 0, 'f', 2)));
}

void AppearanceTest::dark_sheet_keeps_every_rule_and_the_mails_colours() {
    const QString light = app_style(Appearance::Light);
    const QString dark = app_style(Appearance::Dark);
    // Each rule opens one brace, so a rule present in only one of the sheets makes the counts
    // differ.
    QCOMPARE(dark.count(u'{'), light.count(u'{'));
    QCOMPARE(rule_of(dark, u"QTextBrowser"_s), rule_of(light, u"QTextBrowser"_s));
    // Had both sheets lost the rule, the comparison above would match two empty strings.
    QVERIFY(!rule_of(dark, u"QTextBrowser"_s).isEmpty());
    // The page turns dark, the green stays the green.
    QVERIFY(rule_of(dark, u"QWidget#appRoot"_s).contains(u"#141a18"_s));
    QVERIFY(rule_of(dark, u"QPushButton[variant=\"primary\"]"_s).contains(u"#287461"_s));
    // Pictures are not recoloured by a sheet, so the dark look needs arrows from a folder of its
    // own.
    QVERIFY(rule_of(dark, u"QComboBox::down-arrow"_s).contains(u":/lindora/style/dark/"_s));
    // Qt reports a sheet it cannot parse only as a warning and carries on. This has to be set
    // before setStyleSheet(), or such a warning would pass unnoticed.
    QTest::failOnWarning(QRegularExpression(u"(?i)style ?sheet|Could not"_s));
    QWidget host;
    host.setStyleSheet(dark);
    auto* layout = new QVBoxLayout(&host);
    layout->addWidget(new QLineEdit);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // Showing and grabbing the host makes Qt really apply and paint the sheet, input field
    // included.
    QVERIFY(!host.grab().isNull());
}

void AppearanceTest::high_contrast_sheet_has_no_colour_of_its_own() {
    const QString sheet = app_style(Appearance::HighContrast);
    QVERIFY(!sheet.isEmpty());
    // Finds hex colours but not object selectors: in "#appRoot" the second letter is no hex digit,
    // so fewer than three match.
    QVERIFY2(!sheet.contains(QRegularExpression(u"#[0-9a-fA-F]{3,6}\\b"_s)), qPrintable(sheet));
    QVERIFY(!sheet.contains(u"rgba"_s));
    QVERIFY(!sheet.contains(u"url(:/lindora/style/arrow"_s));
    // Translucent colours, arrow pictures and gradients would bring in fixed colours that the hex
    // search misses.
    QVERIFY(!sheet.contains(u"gradient"_s));
    // Frames, focus and selection stay, in the system's colours.
    QVERIFY(rule_of(sheet, u"QLineEdit:focus, QTextEdit:focus, QSpinBox:focus, QComboBox:focus, "
                           u"QTimeEdit:focus"_s)
                .contains(u"palette(highlight)"_s));
    // palette(...) is looked up in the widget's palette, so the frame takes whatever text colour
    // the system's scheme has.
    QVERIFY(rule_of(sheet, u"QPushButton"_s).contains(u"palette(window-text)"_s));
    // Sizes stay: the page title is still large.
    QVERIFY(rule_of(sheet, u"QLabel[role=\"pageTitle\"]"_s).contains(u"19pt"_s));
    QPalette system;
    system.setColor(QPalette::Window, Qt::black);
    system.setColor(QPalette::WindowText, Qt::yellow);
    // The system's palette must come back unchanged in every role. Black and yellow make it differ
    // from a default one.
    QCOMPARE(app_palette(Appearance::HighContrast, system), system);
}

// The rows fix the order of precedence: high contrast wins over every preference, then "light" or
// "dark" as chosen, and otherwise the system decides.
void AppearanceTest::choice_data() {
    QTest::addColumn<QString>("preference");
    QTest::addColumn<bool>("system_dark");
    QTest::addColumn<bool>("high_contrast");
    QTest::addColumn<Appearance>("expected");
    QTest::newRow("system, light") << u"system"_s << false << false << Appearance::Light;
    QTest::newRow("system, dark") << u"system"_s << true << false << Appearance::Dark;
    QTest::newRow("light on a dark system") << u"light"_s << true << false << Appearance::Light;
    QTest::newRow("dark on a light system") << u"dark"_s << false << false << Appearance::Dark;
    QTest::newRow("high contrast over dark")
        << u"dark"_s << false << true << Appearance::HighContrast;
    QTest::newRow("high contrast over light")
        << u"light"_s << true << true << Appearance::HighContrast;
    // Tested on a dark system on purpose: there, falling back to light would give a different
    // result from following the system.
    QTest::newRow("unknown text follows the system")
        << u"bunt"_s << true << false << Appearance::Dark;
}

void AppearanceTest::choice() {
    QFETCH(QString, preference);
    QFETCH(bool, system_dark);
    QFETCH(bool, high_contrast);
    QFETCH(Appearance, expected);
    QCOMPARE(choose_appearance(preference, {system_dark, high_contrast}), expected);
}

void AppearanceTest::window_turns_dark_and_back() {
    // Declared before the window and therefore destroyed after it, so the data folder outlives
    // everything the window does with it.
    const DataDir data;
    MainWindow window(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QWidget* page = window.pages->currentWidget();
    // A point at the page's edge, where its bare surface shows and no control covers it.
    const QPoint corner(2, 2);
    QCOMPARE(pixel_in(page, corner), QColor(u"#f5f1ea"_s));

    // Kept before the dark look is applied, because that replaces the application's palette; read
    // later, it would no longer be the system's.
    const QPalette system = QGuiApplication::palette();
    apply_appearance(*qApp, Appearance::Dark, system);
    // The window was built in the light look, so this shows that widgets already open change too.
    QCOMPARE(pixel_in(page, corner), QColor(u"#141a18"_s));
    // Only a bound, as lightness runs from 0 to 255. The page colour #141a18, for example, has (26
    // + 20) / 2 = 23.
    QVERIFY(QGuiApplication::palette().color(QPalette::Window).lightness() < 60);

    // High contrast: the system's colours, none of the program's.
    QPalette contrast = system;
    contrast.setColor(QPalette::Window, Qt::black);
    contrast.setColor(QPalette::WindowText, Qt::white);
    apply_appearance(*qApp, Appearance::HighContrast, contrast);
    QCOMPARE(QGuiApplication::palette().color(QPalette::Window), QColor(Qt::black));
    QCOMPARE(pixel_in(page, corner), QColor(Qt::black));

    // Uses the palette saved at the start, not the black one just applied.
    apply_appearance(*qApp, Appearance::Light, system);
    QCOMPARE(pixel_in(page, corner), QColor(u"#f5f1ea"_s));
}

void AppearanceTest::every_page_in_each_look_data() {
    QTest::addColumn<Appearance>("appearance");
    QTest::newRow("dark") << Appearance::Dark;
    QTest::newRow("high contrast") << Appearance::HighContrast;
}

// Every page drawn in the look, its surface in the look's colour; with LINDORA_SCREENSHOT_DIR
// set, the pictures are kept there for a person to look at.
void AppearanceTest::every_page_in_each_look() {
    QFETCH(Appearance, appearance);
    const DataDir data;
    MainWindow window(false);
    // A fixed size keeps the saved pictures comparable between looks and runs.
    window.resize(1280, 820);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The colours of a high-contrast scheme (Windows' "Nachthimmel"), as the system gives them.
    QPalette contrast(QColor(u"#ffffff"_s), QColor(u"#000000"_s));
    // The constructor derives the remaining roles from a button and a window colour. Those that
    // matter for reading are then set one by one, so that none is left to that calculation.
    contrast.setColor(QPalette::Window, Qt::black);
    contrast.setColor(QPalette::WindowText, Qt::white);
    contrast.setColor(QPalette::Base, Qt::black);
    contrast.setColor(QPalette::Text, Qt::white);
    contrast.setColor(QPalette::Button, Qt::black);
    contrast.setColor(QPalette::ButtonText, Qt::white);
    contrast.setColor(QPalette::Highlight, QColor(u"#8ee3f0"_s));
    contrast.setColor(QPalette::HighlightedText, Qt::black);
    // The dark row gets the black system palette as well, and must still show its own #141a18.
    apply_appearance(*qApp, appearance, contrast);
    const QColor surface =
        appearance == Appearance::Dark ? QColor(u"#141a18"_s) : QColor(Qt::black);
    const QString folder = qEnvironmentVariable("LINDORA_SCREENSHOT_DIR");
    const char* look = appearance == Appearance::Dark ? "dark" : "high-contrast";
    // Goes by the stack's own count, so a page added later is checked without a change here.
    for (int index = 0; index < window.pages->count(); ++index) {
        window.show_page(index);
        // Lets pending layout and paint events run before the page is grabbed.
        QCoreApplication::processEvents();
        QWidget* page = window.pages->currentWidget();
        QCOMPARE(pixel_in(page, QPoint(2, 2)), surface);
        if (!folder.isEmpty()) {
            QVERIFY(QDir().mkpath(folder));
            // Pages are numbered from 1 in the file names: index 0 in the dark look becomes
            // "dark-page-1.png".
            QVERIFY(window.grab().save(
                u"%1/%2-page-%3.png"_s.arg(folder, QString::fromLatin1(look)).arg(index + 1)));
        }
    }
}

// On Windows the dark system is simulated through the user's registry value, elsewhere through the
// application's palette. Either has to be in place before the follower is built, because its look
// is checked straight after construction.
void AppearanceTest::follows_the_system() {
#ifdef Q_OS_WIN
    // The user's "Standard-App-Modus" in the registry, as Windows' settings write it.
    QSettings personalize(
        u"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"_s,
        QSettings::NativeFormat);
    // Invalid if the value does not exist; the end of the test uses that to decide between writing
    // it back and removing it.
    const QVariant before = personalize.value(u"AppsUseLightTheme"_s);
    personalize.setValue(u"AppsUseLightTheme"_s, 0);
    // Writes the value out at once, so that it can be read outside this QSettings object.
    personalize.sync();
#else
    // A platform theme that follows a dark colour scheme hands the program a dark palette.
    QPalette dark_system;
    dark_system.setColor(QPalette::Window, QColor(u"#202020"_s));
    dark_system.setColor(QPalette::WindowText, QColor(u"#eeeeee"_s));
    QApplication::setPalette(dark_system);
#endif
    {
        // The inner block limits the follower's life, so the check after it can see that
        // instance() is null again.
        AppearanceFollower follower(*qApp, u"system"_s);
        QCOMPARE(AppearanceFollower::instance(), &follower);
        QCOMPARE(follower.appearance(), Appearance::Dark);
        QCOMPARE(qApp->styleSheet(), app_style(Appearance::Dark));

        // Attached after construction, so only later changes are counted.
        QSignalSpy changed(&follower, &AppearanceFollower::appearance_changed);
        follower.set_preference(u"light"_s);
        QCOMPARE(follower.appearance(), Appearance::Light);
        QCOMPARE(changed.count(), 1);
        // Setting the preference must reach the application's sheet too; APP_STYLE is the light
        // one.
        QCOMPARE(qApp->styleSheet(), APP_STYLE);
        // The same choice again changes nothing.
        follower.set_preference(u"light"_s);
        QCOMPARE(changed.count(), 1);

#ifdef Q_OS_WIN
        // The system turns light again while the program runs.
        follower.set_preference(u"system"_s);
        // The registry still says dark here, so going back to "system" leaves the light look
        // again.
        QCOMPARE(follower.appearance(), Appearance::Dark);
        personalize.setValue(u"AppsUseLightTheme"_s, 1);
        personalize.sync();
        // Called directly, so the test does not depend on when a notice from Windows arrives.
        follower.refresh();
        QCOMPARE(follower.appearance(), Appearance::Light);
#endif
    }
    QCOMPARE(AppearanceFollower::instance(), nullptr);
#ifdef Q_OS_WIN
    // Leaves the user's setting as it was found, including the case that there was none.
    if (before.isValid()) {
        personalize.setValue(u"AppsUseLightTheme"_s, before);
    } else {
        personalize.remove(u"AppsUseLightTheme"_s);
    }
#endif
}

void AppearanceTest::option_darstellung_is_saved_and_applied() {
    const DataDir data;
    MainWindow window(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The test hands the follower to nobody, so saving the options has to reach it on its own.
    AppearanceFollower follower(*qApp, u"system"_s);
    QComboBox* combo = nullptr;
    // The box is found by its accessible name, so this also checks that a screen reader has a name
    // for it.
    for (QComboBox* candidate : window.options_page()->findChildren<QComboBox*>()) {
        if (candidate->accessibleName() == u"Darstellung"_s) {
            combo = candidate;
        }
    }
    QVERIFY(combo != nullptr);
    // The order matters below, where index 2 stands for dark and index 1 for light.
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->itemText(0), u"wie das System"_s);
    QCOMPARE(combo->itemText(1), u"hell"_s);
    QCOMPARE(combo->itemText(2), u"dunkel"_s);
    // The item's data is the plain key kept in the settings; the German text is only what the user
    // sees.
    QCOMPARE(combo->currentData().toString(), u"system"_s);

    // Answers any message box with Ok so that saving does not wait for a click. It has to live
    // until after the second save.
    const ScopedDialogHandler answers(
        {[](QWidget*, const MessageRequest&) { return QMessageBox::Ok; }, {}, {}, {}});
    const Appearance before = follower.appearance();
    combo->setCurrentIndex(2);
    // Nothing changes before the save.
    QCOMPARE(follower.appearance(), before);
    window.options_page()->save_options();
    // Checks the stored value and the running look separately, since either could change without
    // the other.
    QCOMPARE(window.settings.get(u"appearance"_s), u"dark"_s);
    QCOMPARE(follower.appearance(), Appearance::Dark);
    QCOMPARE(qApp->styleSheet(), app_style(Appearance::Dark));

    // Starting from dark, light is a real change whatever the system's own look is.
    combo->setCurrentIndex(1);
    window.options_page()->save_options();
    QCOMPARE(window.settings.get(u"appearance"_s), u"light"_s);
    QCOMPARE(follower.appearance(), Appearance::Light);
}

LINDORA_GUI_TEST_MAIN(AppearanceTest)
#include "test_gui_appearance.moc"
