/*
 * Keeps the light style sheet as the single source and derives the dark and high-contrast sheets
 * from it by rewriting its declarations as text. app_style() returns the sheet for an appearance,
 * and app_palette() supplies matching colours for what the sheet does not draw. Both the dark
 * sheet and the dark palette go through the same colour tables, so a new light colour needs an
 * entry under each use it has, or it stays light in dark mode. style_text_pairs(), style_colour()
 * and contrast_ratio() together let a caller measure how readable each text is on its surface.
 */
#include "lindora/gui/style.h"

#include <QApplication>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <QStyle>
#include <cmath>

using namespace Qt::StringLiterals;

namespace lindora {

// Rule order matters: among selectors of equal specificity the later rule wins, so the variant
// rules follow the plain button states and the text-browser rule follows the input rule.
// Focus: a 2 px ring in the focus green on light surfaces, a light one on the dark sidebar and
// a near-black one on the green buttons; the padding shrinks by the extra border width so that
// nothing moves when the focus arrives. A table keeps its frame width when focused, so it has a
// pixel of padding for the ring's second pixel.
const QString APP_STYLE = uR"(
QWidget {
    color: #26312d;
    font-family: "Segoe UI";
    font-size: 9pt;
}
QWidget#appRoot {
    background: #f5f1ea;
}
QFrame#sidebar {
    background: #192823;
    border: none;
    color: #ffffff;
}
QFrame#panel, QFrame#statPanel {
    background: #fffdf8;
    border: 1px solid #ded4c7;
    border-radius: 10px;
}
QFrame#statusPanel {
    background: #22372f;
    border: 1px solid #335247;
    border-radius: 12px;
    color: #ffffff;
}
QFrame#sidebar QLabel {
    color: #ffffff;
}
QFrame#sidebar QPushButton {
    color: #ffffff;
}
QFrame#statusPanel QLabel {
    color: #ffffff;
}
QFrame#statusPanel QPushButton {
    color: #ffffff;
}
QLabel[role="brand"] {
    color: #ffffff;
    font-size: 12.5pt;
    font-weight: 750;
}
QLabel[role="brandSub"] {
    color: #d3e0da;
    font-size: 8pt;
}
QLabel[role="pageTitle"] {
    color: #1f2b27;
    font-size: 19pt;
    font-weight: 760;
}
QLabel[role="pageSub"] {
    color: #685f55;
    font-size: 8.5pt;
}
QLabel[role="sectionTitle"] {
    color: #26312d;
    font-size: 10.5pt;
    font-weight: 720;
}
QLabel[role="muted"] {
    color: #6f675e;
}
QLabel[role="warning"] {
    color: #9a3b12;
    font-weight: 650;
}
QLabel[role="statValue"] {
    color: #20302b;
    font-size: 17pt;
    font-weight: 780;
}
QLabel[role="statLabel"] {
    color: #6c6359;
    font-size: 8pt;
}
QLabel[role="status"] {
    color: #ffffff;
    font-size: 10pt;
    font-weight: 720;
}
QLabel[role="statusSub"] {
    color: #d3e0da;
    font-size: 8pt;
}
QLabel[role="splashTitle"] {
    color: #ffffff;
    font-size: 24pt;
    font-weight: 780;
}
QLabel[role="splashSub"] {
    color: #d6e6df;
    font-size: 10pt;
}
QLabel[role="splashMeta"] {
    color: #9bd9c1;
    font-size: 9pt;
    font-weight: 700;
}
QLabel[role="splashText"] {
    color: #ffffff;
    font-size: 9pt;
}
QLabel[role="splashHint"] {
    color: #c6d8d0;
    font-size: 8pt;
}
QPushButton {
    background: #ffffff;
    border: 1px solid #d6ccbe;
    border-radius: 8px;
    padding: 6px 10px;
    color: #26312d;
    font-weight: 650;
}
QPushButton:hover {
    background: #faf6ef;
    border-color: #c6bcae;
}
QPushButton:pressed {
    background: #f0e8dc;
}
QPushButton[variant="primary"] {
    background: #287461;
    border-color: #287461;
    color: #ffffff;
}
QPushButton[variant="primary"]:hover {
    background: #226857;
}
QPushButton[variant="danger"] {
    background: #fffafa;
    border-color: #e2bbb3;
    color: #982d2d;
}
QPushButton[variant="quiet"] {
    background: rgba(255, 255, 255, 0.08);
    border-color: rgba(255, 255, 255, 0.10);
    padding: 7px 10px;
    color: #ffffff;
    text-align: left;
}
QPushButton[variant="quiet"]:hover {
    background: rgba(255, 255, 255, 0.14);
}
QPushButton[nav="true"] {
    background: transparent;
    border: none;
    border-radius: 9px;
    padding: 10px 14px;
    color: #ffffff;
    text-align: left;
    font-size: 9.5pt;
}
QPushButton[nav="true"]:hover {
    background: #2a3934;
    color: #ffffff;
}
QPushButton[nav="true"]:checked {
    background: #f6f1e8;
    color: #1f2b27;
    font-weight: 760;
}
QFrame#sidebar QPushButton[nav="true"]:checked {
    color: #1f2b27;
}
QPushButton:focus {
    border: 2px solid #287461;
    padding: 5px 9px;
    outline: none;
}
QPushButton[variant="primary"]:focus {
    border-color: #0b1713;
}
QPushButton[variant="quiet"]:focus {
    border: 2px solid #f8f3e8;
    padding: 6px 9px;
}
QFrame#sidebar QPushButton[variant="link"] {
    background: transparent;
    border: 2px solid transparent;
    border-radius: 4px;
    padding: 0px;
    color: #d3e0da;
    font-size: 8pt;
    font-weight: 400;
    text-decoration: underline;
    text-align: left;
}
QFrame#sidebar QPushButton[variant="link"]:hover {
    color: #ffffff;
}
QFrame#sidebar QPushButton[variant="link"]:focus {
    border-color: #f8f3e8;
}
QPushButton[nav="true"]:focus {
    border: 2px solid #f8f3e8;
    padding: 8px 12px;
}
QPushButton[nav="true"]:checked:focus {
    border-color: #287461;
}
QLineEdit, QTextEdit, QSpinBox, QComboBox, QTimeEdit {
    background: #ffffff;
    border: 1px solid #d4cabb;
    border-radius: 8px;
    padding: 6px 8px;
    color: #1f2b27;
    selection-background-color: #287461;
    selection-color: #ffffff;
}
QComboBox::drop-down {
    width: 28px;
    border-left: 1px solid #d8d0c5;
}
QComboBox::down-arrow {
    image: url(:/lindora/style/arrow_down.png);
    width: 10px;
    height: 6px;
}
QComboBox::down-arrow:disabled {
    image: url(:/lindora/style/arrow_down_disabled.png);
}
QComboBox {
    combobox-popup: 0;
}
QSpinBox, QTimeEdit {
    padding-right: 30px;
}
QSpinBox::up-button, QTimeEdit::up-button {
    subcontrol-origin: border;
    subcontrol-position: top right;
    width: 24px;
    border-left: 1px solid #d8d0c5;
    border-bottom: 1px solid #ebe4d9;
    border-top-right-radius: 8px;
}
QSpinBox::down-button, QTimeEdit::down-button {
    subcontrol-origin: border;
    subcontrol-position: bottom right;
    width: 24px;
    border-left: 1px solid #d8d0c5;
    border-bottom-right-radius: 8px;
}
QSpinBox::up-button:hover, QTimeEdit::up-button:hover,
QSpinBox::down-button:hover, QTimeEdit::down-button:hover {
    background: #f3eee6;
}
QSpinBox::up-button:pressed, QTimeEdit::up-button:pressed,
QSpinBox::down-button:pressed, QTimeEdit::down-button:pressed {
    background: #e6ddd0;
}
QSpinBox::up-arrow, QTimeEdit::up-arrow {
    image: url(:/lindora/style/arrow_up.png);
    width: 9px;
    height: 5px;
}
QSpinBox::down-arrow, QTimeEdit::down-arrow {
    image: url(:/lindora/style/arrow_down.png);
    width: 9px;
    height: 5px;
}
QSpinBox::up-arrow:disabled, QTimeEdit::up-arrow:disabled,
QSpinBox::up-arrow:off, QTimeEdit::up-arrow:off {
    image: url(:/lindora/style/arrow_up_disabled.png);
}
QSpinBox::down-arrow:disabled, QTimeEdit::down-arrow:disabled,
QSpinBox::down-arrow:off, QTimeEdit::down-arrow:off {
    image: url(:/lindora/style/arrow_down_disabled.png);
}
QComboBox QAbstractItemView {
    background: #ffffff;
    color: #1f2b27;
    border: 1px solid #cfc6ba;
    selection-background-color: #287461;
    selection-color: #ffffff;
    padding: 4px;
    outline: none;
}
QComboBox QAbstractItemView::item {
    min-height: 28px;
    padding: 6px 8px;
}
QTextEdit {
    line-height: 1.35em;
}
QLineEdit:focus, QTextEdit:focus, QSpinBox:focus, QComboBox:focus, QTimeEdit:focus {
    border: 2px solid #287461;
    padding: 5px 7px;
}
QSpinBox:focus, QTimeEdit:focus {
    padding-right: 29px;
}
QCheckBox {
    spacing: 8px;
}
QCheckBox, QRadioButton {
    border: 2px solid transparent;
    border-radius: 5px;
    padding: 1px 3px;
}
QCheckBox:focus, QRadioButton:focus {
    border-color: #287461;
}
QCheckBox::indicator {
    width: 15px;
    height: 15px;
}
QTableView {
    background: #fffdf8;
    border: 1px solid #ded4c7;
    border-radius: 10px;
    gridline-color: #eee8de;
    alternate-background-color: #fbf8f2;
    selection-background-color: #dcece6;
    selection-color: #1f2b27;
    padding: 1px;
}
QTableView::item {
    padding: 6px 8px;
    border-bottom: 1px solid #f0e9df;
}
QTableView::item:selected {
    background: #dcece6;
    color: #1f2b27;
}
QTableView:focus {
    border: 2px solid #287461;
    padding: 0;
}
QHeaderView::section {
    background: #ebe2d6;
    color: #493f36;
    border: none;
    border-bottom: 1px solid #d0c5b6;
    padding: 7px 9px;
    font-weight: 720;
}
QScrollArea {
    border: none;
    background: transparent;
}
QScrollArea > QWidget > QWidget {
    background: transparent;
}
QScrollBar:vertical {
    background: #f5f1ea;
    width: 9px;
    margin: 0;
}
QScrollBar::handle:vertical {
    background: #c8bfb3;
    border-radius: 5px;
    min-height: 28px;
}
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {
    height: 0;
}
QScrollBar:horizontal {
    background: #f5f1ea;
    height: 9px;
}
QScrollBar::handle:horizontal {
    background: #c8bfb3;
    border-radius: 5px;
    min-width: 28px;
}
QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal {
    width: 0;
}
QSplitter::handle {
    background: #ebe4d9;
    border-radius: 4px;
}
QTextBrowser {
    background: #f4efe8;
    border: 1px solid #ded4c7;
    border-radius: 10px;
    color: #26312d;
}
QTabWidget::pane {
    border: none;
    margin-top: 8px;
}
QTabBar::tab {
    background: #22372f;
    color: #ffffff;
    border: 1px solid #36564b;
    border-bottom-color: #ded4c7;
    border-top-left-radius: 8px;
    border-top-right-radius: 8px;
    padding: 8px 16px;
    margin-right: 4px;
    min-width: 116px;
    font-weight: 700;
}
QTabBar::tab:selected {
    background: #fffdf8;
    color: #1f2b27;
    border-color: #ded4c7;
    border-bottom-color: #fffdf8;
}
QTabBar::tab:hover:!selected {
    background: #2d493f;
    color: #ffffff;
}
QTabBar::tab:focus {
    border: 2px solid #287461;
    padding: 7px 15px;
}
QDialog {
    background: #f3f0ea;
}
QMessageBox {
    background: #f3f0ea;
}
QMenu {
    background: #fffdf8;
    color: #1f2b27;
    border: 1px solid #d0c5b6;
    padding: 5px;
}
QMenu::item {
    padding: 7px 26px 7px 22px;
    border-radius: 6px;
}
QMenu::item:selected {
    background: #287461;
    color: #ffffff;
}
QMenu::item:disabled {
    color: #9a9287;
}
QMenu::separator {
    height: 1px;
    background: #e2dbcf;
    margin: 5px 6px;
}
QFrame#splashCard {
    background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 1, stop: 0 #1f3a33, stop: 1 #14231f);
    border: 1px solid #43685c;
    border-radius: 18px;
}
QFrame#splashInfo {
    background: rgba(255, 255, 255, 0.07);
    border: 1px solid rgba(255, 255, 255, 0.11);
    border-radius: 10px;
}
QFrame#splashAccent {
    background: #d99526;
    border: none;
    border-radius: 2px;
}
QPushButton#splashOkButton {
    background: #f8f3e8;
    border: 1px solid #f8f3e8;
    color: #172721;
    border-radius: 8px;
    padding: 7px 18px;
    font-weight: 760;
}
QPushButton#splashOkButton:hover {
    background: #ffffff;
}
QPushButton#splashOkButton:focus {
    border: 2px solid #287461;
    padding: 6px 17px;
    outline: none;
}
QLineEdit:disabled, QTextEdit:disabled, QSpinBox:disabled, QComboBox:disabled,
QTimeEdit:disabled {
    background: #f1ede6;
    border-color: #e2dbcf;
    color: #9a9287;
}
QPushButton:disabled {
    background: #f1ede6;
    border-color: #e2dbcf;
    color: #a39b90;
}
QPushButton[variant="primary"]:disabled {
    background: #a9c7bd;
    border-color: #a9c7bd;
    color: #eef5f2;
}
QPushButton[variant="danger"]:disabled {
    background: #f7f1ef;
    border-color: #eadad5;
    color: #c4a3a0;
}
QCheckBox:disabled, QLabel:disabled {
    color: #a39b90;
}
QPushButton[variant="quiet"]:disabled {
    background: rgba(255, 255, 255, 0.03);
    border-color: rgba(255, 255, 255, 0.06);
}
QFrame#sidebar QPushButton:disabled, QFrame#statusPanel QPushButton:disabled {
    color: rgba(255, 255, 255, 0.45);
}
)"_s;

namespace {

// One light colour can need different dark ones depending on what it paints: #ebe4d9 becomes
// #2a3431 as a background but #313b37 as a border. The use is therefore part of each lookup.
enum class ColourUse { Text, Background, Border };

// The dark variant of every light colour of the sheet, by what it colours: white text stays
// white where it stands on the dark sidebar or the green, a white surface turns dark. Colours
// not listed (the sidebar's, the status panel's, the green, the splash's) stay as they are.
const QHash<QString, QString>& dark_colours(ColourUse use) {
    // Keys must be lower case, because dark_colour() lowers the colour before looking it up. White
    // is missing on purpose of the lookup: as text, #ffffff falls through unchanged.
    static const QHash<QString, QString> text = {
        {u"#26312d"_s, u"#e7e2d9"_s}, {u"#1f2b27"_s, u"#f1ede6"_s}, {u"#20302b"_s, u"#f1ede6"_s},
        {u"#685f55"_s, u"#bdb4a8"_s}, {u"#6f675e"_s, u"#b9afa3"_s}, {u"#6c6359"_s, u"#b9afa3"_s},
        {u"#9a3b12"_s, u"#f3a77c"_s}, {u"#982d2d"_s, u"#f4aaa1"_s}, {u"#493f36"_s, u"#e0d6c9"_s},
        {u"#9a9287"_s, u"#8f877d"_s}, {u"#a39b90"_s, u"#878076"_s}, {u"#eef5f2"_s, u"#a9bdb6"_s},
        {u"#c4a3a0"_s, u"#8c6d69"_s},
    };
    // Some keys here are also results in the text table, such as #f1ede6. That does no harm, since
    // a colour found in the sheet is looked up once and its replacement is not looked up again.
    static const QHash<QString, QString> background = {
        {u"#f5f1ea"_s, u"#141a18"_s}, {u"#fffdf8"_s, u"#1d2522"_s}, {u"#ffffff"_s, u"#25302c"_s},
        {u"#faf6ef"_s, u"#2c3834"_s}, {u"#f0e8dc"_s, u"#34413c"_s}, {u"#fffafa"_s, u"#2e2121"_s},
        {u"#f6f1e8"_s, u"#355f52"_s}, {u"#fbf8f2"_s, u"#212a27"_s}, {u"#dcece6"_s, u"#2e5246"_s},
        {u"#ebe2d6"_s, u"#2a3431"_s}, {u"#ebe4d9"_s, u"#2a3431"_s}, {u"#f3f0ea"_s, u"#171e1c"_s},
        {u"#f1ede6"_s, u"#1f2724"_s}, {u"#f7f1ef"_s, u"#262020"_s}, {u"#a9c7bd"_s, u"#2f4a42"_s},
        {u"#c8bfb3"_s, u"#4f5c57"_s}, {u"#f3eee6"_s, u"#2c3834"_s}, {u"#e6ddd0"_s, u"#34413c"_s},
        {u"#e2dbcf"_s, u"#34403b"_s},
    };
    // The green #287461 is listed here but not among the backgrounds: as a line or focus ring it
    // brightens to #4fae94, while a green button surface keeps its colour.
    static const QHash<QString, QString> border = {
        {u"#ded4c7"_s, u"#36433e"_s}, {u"#d6ccbe"_s, u"#404e49"_s}, {u"#c6bcae"_s, u"#4d5b56"_s},
        {u"#d4cabb"_s, u"#404e49"_s}, {u"#d8d0c5"_s, u"#3c4944"_s}, {u"#cfc6ba"_s, u"#404e49"_s},
        {u"#eee8de"_s, u"#2b3431"_s}, {u"#f0e9df"_s, u"#28312e"_s}, {u"#d0c5b6"_s, u"#404e49"_s},
        {u"#e2bbb3"_s, u"#6e3d37"_s}, {u"#ebe4d9"_s, u"#313b37"_s}, {u"#e2dbcf"_s, u"#34403b"_s},
        {u"#eadad5"_s, u"#3b2f2d"_s}, {u"#a9c7bd"_s, u"#2f4a42"_s}, {u"#287461"_s, u"#4fae94"_s},
    };
    // The tables are function statics, built on the first call and alive until the program ends,
    // so the returned reference stays valid. Border leaves the switch and returns below, which
    // gives the function a return value on every path.
    switch (use) {
    case ColourUse::Text:
        return text;
    case ColourUse::Background:
        return background;
    case ColourUse::Border:
        break;
    }
    return border;
}

// Sorts a property by name into one of the three tables. Properties without colours, such as
// font-size, land in Background, which has no effect because their values contain nothing to look
// up.
ColourUse use_of(const QString& property) {
    // Exact comparisons, so that background-color and selection-background-color are not taken for
    // text although they end in "color".
    if (property == u"color"_s || property == u"selection-color"_s) {
        return ColourUse::Text;
    }
    // The prefix covers border, border-color and the single sides such as border-bottom-color. It
    // also matches border-radius, whose value holds no colour.
    if (property.startsWith(u"border"_s) || property == u"gridline-color"_s ||
        property == u"outline"_s) {
        return ColourUse::Border;
    }
    return ColourUse::Background;
}

QString dark_colour(ColourUse use, const QString& light) {
    // An unlisted colour comes back as it was written: #192823, the sidebar's, is returned
    // unchanged.
    return dark_colours(use).value(light.toLower(), light);
}

// Rewrites each declaration of the sheet; an empty result drops it, a rule left without
// declarations is dropped too. The sheet is plain rules without comments, so a rule is
// "selectors { declarations }".
template <typename Declaration, typename Keep>
QString rewrite(const QString& sheet, Declaration declaration, Keep keep_rule) {
    // Group 1 is everything up to the opening brace, group 2 everything up to the closing one.
    // Neither may contain a brace, so nested blocks would not be matched.
    static const QRegularExpression rule(uR"(([^{}]+)\{([^{}]*)\})"_s);
    QString out;
    // Rules are written out in the order they are found. That order has to survive, because the
    // sheet relies on later rules winning over earlier ones.
    for (auto it = rule.globalMatch(sheet); it.hasNext();) {
        const auto match = it.next();
        const QString selector = match.captured(1).trimmed();
        // The predicate sees the whole selector list, so a rule shared by several selectors is
        // kept or dropped as one. Both callers here keep every rule.
        if (!keep_rule(selector)) {
            continue;
        }
        QStringList kept;
        // A semicolon inside a value would cut it in two, so values in the sheet must not contain
        // one.
        for (const QString& part : match.captured(2).split(u';')) {
            // Only the first colon separates name and value. In "image:
            // url(:/lindora/style/arrow_up.png)" the property is "image" and the colon of the
            // resource path stays in the value.
            const qsizetype colon = part.indexOf(u':');
            // The text after the last semicolon is just white space without a colon and is skipped
            // here.
            if (colon < 0) {
                continue;
            }
            const QString property = part.left(colon).trimmed();
            const QString value = declaration(selector, property, part.mid(colon + 1).trimmed());
            if (!value.isEmpty()) {
                kept << u"    "_s + property + u": "_s + value + u';';
            }
        }
        // Skipping empty rules also means that a rule whose declarations were all rejected leaves
        // no bare selector behind.
        if (!kept.isEmpty()) {
            out += selector + u" {\n"_s + kept.join(u'\n') + u"\n}\n"_s;
        }
    }
    return out;
}

QString dark_style() {
    // Matches six-digit colours only. The rgba() overlays pass through unchanged, and a short form
    // such as #fff would too, so colours in the sheet have to be written in full.
    static const QRegularExpression hex(u"#[0-9a-fA-F]{6}"_s);
    return rewrite(
        APP_STYLE,
        [](const QString& selector, const QString& property, QString value) {
            // The text browser shows mail text in the mail's own colours.
            if (selector.startsWith(u"QTextBrowser"_s)) {
                // Tests the start of the selector list: a rule that names QTextBrowser after
                // another selector would be recoloured like the rest.
                return value;
            }
            const ColourUse use = use_of(property);
            QString out;
            qsizetype last = 0;
            // Copies the text between the matches and replaces the matches themselves. For "1px
            // solid #ded4c7" as a border, the first ten characters are copied, the colour becomes
            // #36433e and the rest is empty. The offsets stay right because value itself is not
            // changed.
            for (auto it = hex.globalMatch(value); it.hasNext();) {
                const auto match = it.next();
                out += value.mid(last, match.capturedStart() - last);
                out += dark_colour(use, match.captured());
                last = match.capturedEnd();
            }
            out += value.mid(last);
            // Turns ":/lindora/style/arrow_down.png" into ":/lindora/style/dark/arrow_down.png".
            // The disabled arrows share the prefix and move along, so every arrow named in the
            // sheet needs a counterpart in the dark folder.
            if (property == u"image"_s) {
                // Light arrows on dark fields.
                out.replace(u":/lindora/style/arrow_"_s, u":/lindora/style/dark/arrow_"_s);
            }
            return out;
        },
        [](const QString&) { return true; });
}

// High contrast: the same rules with the system's colours (palette roles) in place of the
// program's, so that frames, focus rings and selections stay visible in any scheme.
QString high_contrast_value(const QString& selector, const QString& property,
                            const QString& value) {
    // Handled before the roles are chosen, as an image path has no colour to replace.
    if (property == u"image"_s) {
        // The light arrows: the usual high-contrast schemes are dark.
        return QString(value).replace(u":/lindora/style/arrow_"_s,
                                      u":/lindora/style/dark/arrow_"_s);
    }
    // Unlike the dark sheet, this one replaces rgba() as well, since a translucent white overlay
    // has no fixed meaning in a system colour scheme.
    static const QRegularExpression colour(uR"(#[0-9a-fA-F]{6}|rgba\([^)]*\))"_s);
    // Takes everything from the name to the last closing bracket before a semicolon, so the whole
    // gradient is one match, stops included.
    static const QRegularExpression gradient(uR"(qlineargradient\([^;]*\))"_s);
    // Decides whether a rule paints a highlighted surface. "QTabBar::tab:hover:!selected" does not
    // count, because the exclamation mark keeps ":selected" from matching. Primary buttons count
    // in all their states.
    const bool selected = selector.contains(u":checked"_s) || selector.contains(u":selected"_s) ||
                          selector.contains(u"primary"_s);
    QString role;
    // The order of the branches matters for selection-background-color: without its own branch it
    // would reach the last one and, in an ordinary field rule, get the window colour, making
    // selected text hard to tell apart.
    if (property == u"selection-color"_s) {
        role = u"highlighted-text"_s;
    } else if (property == u"selection-background-color"_s) {
        role = u"highlight"_s;
    } else if (property == u"color"_s) {
        // Disabled is tested before selected, so the label of a disabled primary button is "mid"
        // and not "highlighted-text".
        role = selector.contains(u":disabled"_s) ? u"mid"_s
               : selected                        ? u"highlighted-text"_s
                                                 : u"window-text"_s;
    } else if (property.startsWith(u"border"_s) || property == u"gridline-color"_s) {
        // Under :focus a border takes the highlight colour, so the ring differs from the resting
        // frame by colour as well as by width.
        role = selector.contains(u":focus"_s) ? u"highlight"_s : u"window-text"_s;
    } else {
        // What is left are backgrounds. A value such as "transparent" or "none" contains no colour
        // and comes through untouched, whatever role was chosen.
        role = selected ? u"highlight"_s : u"window"_s;
    }
    QString out = value;
    // The splash card's gradient becomes one flat palette(window). The next replacement then
    // handles plain colours: "1px solid #ded4c7" turns into "1px solid palette(window-text)".
    out.replace(gradient, u"palette(%1)"_s.arg(role));
    out.replace(colour, u"palette(%1)"_s.arg(role));
    return out;
}

// The indicator rules are appended after the rewritten sheet so that they win over its own
// indicator rule where they overlap; the 15 px size from there still applies. They already use
// palette roles and therefore skip the rewrite.
QString high_contrast_style() {
    // Fusion draws a check box's frame a shade darker than the window, which a black scheme
    // does not show: the box is drawn in the text colour, filled in the highlight when ticked.
    return rewrite(APP_STYLE, high_contrast_value, [](const QString&) { return true; }) +
           uR"(QCheckBox::indicator {
    border: 2px solid palette(window-text);
    border-radius: 3px;
    background: palette(base);
}
QCheckBox::indicator:checked {
    background: palette(highlight);
}
)"_s;
}

// Relative luminance of an sRGB colour, from 0 for black to 1 for white. Each channel is made
// linear first; the three weights add up to 1, with green counting most and blue least.
double luminance(const QColor& colour) {
    const auto channel = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

} // namespace

// The dark and high-contrast sheets are built on first request and kept, so switching back and
// forth rewrites each of them once at most, and a program that stays light does no rewriting.
QString app_style(Appearance appearance) {
    switch (appearance) {
    case Appearance::Light:
        return APP_STYLE;
    case Appearance::Dark: {
        static const QString dark = dark_style();
        return dark;
    }
    case Appearance::HighContrast:
        break;
    }
    static const QString high_contrast = high_contrast_style();
    return high_contrast;
}

// For colours that code sets itself, outside the sheet. #ffffff stays white as text but becomes
// #25302c as a background in dark mode; light and high contrast return the argument as it is.
// Borders cannot be asked for here.
QString style_colour(Appearance appearance, StyleColourUse use, const QString& light) {
    if (appearance != Appearance::Dark) {
        return light;
    }
    return dark_colour(use == StyleColourUse::Text ? ColourUse::Text : ColourUse::Background,
                       light);
}

QPalette app_palette(Appearance appearance, const QPalette& system) {
    // The high-contrast sheet refers to palette roles, so the system's own palette has to stay in
    // force for those roles to mean the user's scheme.
    if (appearance == Appearance::HighContrast) {
        return system;
    }
    if (appearance == Appearance::Light) {
        // The given system palette is just the fallback for the case that the application has no
        // style.
        return QApplication::style() != nullptr ? QApplication::style()->standardPalette() : system;
    }
    // The colours of the dark sheet, for what the sheet does not draw itself (tool tips,
    // lists, the colour picker, Fusion's frames).
    const auto c = [](const char* light, StyleColourUse use) {
        // Takes the light colour and looks up its dark partner, so a change in the tables reaches
        // the palette too. For example, the page colour #f5f1ea gives the window colour #141a18.
        return QColor(style_colour(Appearance::Dark, use, QString::fromLatin1(light)));
    };
    const QColor window = c("#f5f1ea", StyleColourUse::Background);
    const QColor base = c("#ffffff", StyleColourUse::Background);
    const QColor text = c("#1f2b27", StyleColourUse::Text);
    const QColor body = c("#26312d", StyleColourUse::Text);
    // The constructor derives a full palette from two colours, so roles that are not set below
    // still have a value. The calls that follow replace the ones that matter.
    QPalette palette(body, window);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, body);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, c("#fbf8f2", StyleColourUse::Background));
    palette.setColor(QPalette::Text, text);
    // Same pairing as the sheet's plain button: the dark form of white under the dark form of
    // #26312d.
    palette.setColor(QPalette::Button, base);
    palette.setColor(QPalette::ButtonText, body);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    // From here some colours are given directly in their dark form. They do not follow the tables
    // and must be adjusted by hand when the dark scheme changes.
    palette.setColor(QPalette::PlaceholderText, QColor(u"#a39a8e"_s));
    palette.setColor(QPalette::Highlight, QColor(u"#287461"_s));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(u"#7fd1b6"_s));
    palette.setColor(QPalette::LinkVisited, QColor(u"#a7c8e0"_s));
    palette.setColor(QPalette::BrightText, Qt::white);
    // Light to Shadow run from brightest to darkest, which frames need to look raised or sunken.
    // The window colour #141a18 lies between Mid and Dark, so both kinds of edge stand out from
    // it.
    palette.setColor(QPalette::Light, QColor(u"#3a4743"_s));
    palette.setColor(QPalette::Midlight, QColor(u"#2f3a36"_s));
    palette.setColor(QPalette::Mid, QColor(u"#27312e"_s));
    palette.setColor(QPalette::Dark, QColor(u"#101513"_s));
    palette.setColor(QPalette::Shadow, QColor(u"#050807"_s));
    const QColor disabled(u"#878076"_s);
    // Must come after the calls above: setColor() without a group writes the role for all groups,
    // the disabled one included. The colour is the one the text table gives for #a39b90, the
    // sheet's disabled button text.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabled);
    }
    return palette;
}

// Each entry holds a name, the text colour and the surface colour. The colours are copied from the
// sheet by hand, so a change there has to be repeated here. For the dark scheme the two go through
// style_colour() with their own uses: "button" becomes #e7e2d9 on #25302c, while "primary button"
// keeps white on #287461.
const QList<StyleColourPair>& style_text_pairs() {
    // Text on the surface it stands on, in the light sheet's colours; the dark colours follow
    // from style_colour. Disabled texts are left out, as contrast rules leave them out.
    static const QList<StyleColourPair> pairs = {
        {u"text on the page"_s, u"#26312d"_s, u"#f5f1ea"_s},
        {u"text on a panel"_s, u"#26312d"_s, u"#fffdf8"_s},
        {u"text in a dialog"_s, u"#26312d"_s, u"#f3f0ea"_s},
        {u"page title"_s, u"#1f2b27"_s, u"#f5f1ea"_s},
        {u"page subtitle"_s, u"#685f55"_s, u"#f5f1ea"_s},
        {u"section title"_s, u"#26312d"_s, u"#fffdf8"_s},
        {u"muted on a panel"_s, u"#6f675e"_s, u"#fffdf8"_s},
        {u"muted on the page"_s, u"#6f675e"_s, u"#f5f1ea"_s},
        {u"warning on a panel"_s, u"#9a3b12"_s, u"#fffdf8"_s},
        {u"stat value"_s, u"#20302b"_s, u"#fffdf8"_s},
        {u"stat label"_s, u"#6c6359"_s, u"#fffdf8"_s},
        {u"button"_s, u"#26312d"_s, u"#ffffff"_s},
        {u"button hovered"_s, u"#26312d"_s, u"#faf6ef"_s},
        {u"button pressed"_s, u"#26312d"_s, u"#f0e8dc"_s},
        {u"primary button"_s, u"#ffffff"_s, u"#287461"_s},
        {u"primary button hovered"_s, u"#ffffff"_s, u"#226857"_s},
        {u"danger button"_s, u"#982d2d"_s, u"#fffafa"_s},
        {u"checked navigation button"_s, u"#1f2b27"_s, u"#f6f1e8"_s},
        {u"navigation button"_s, u"#ffffff"_s, u"#192823"_s},
        {u"navigation button hovered"_s, u"#ffffff"_s, u"#2a3934"_s},
        {u"sidebar link"_s, u"#d3e0da"_s, u"#192823"_s},
        {u"status panel"_s, u"#ffffff"_s, u"#22372f"_s},
        {u"input field"_s, u"#1f2b27"_s, u"#ffffff"_s},
        {u"selected text in a field"_s, u"#ffffff"_s, u"#287461"_s},
        {u"open list of a combo box"_s, u"#1f2b27"_s, u"#ffffff"_s},
        {u"table"_s, u"#26312d"_s, u"#fffdf8"_s},
        {u"table, alternate row"_s, u"#26312d"_s, u"#fbf8f2"_s},
        {u"table, selected row"_s, u"#1f2b27"_s, u"#dcece6"_s},
        {u"table header"_s, u"#493f36"_s, u"#ebe2d6"_s},
        {u"tab"_s, u"#ffffff"_s, u"#22372f"_s},
        {u"tab hovered"_s, u"#ffffff"_s, u"#2d493f"_s},
        {u"tab selected"_s, u"#1f2b27"_s, u"#fffdf8"_s},
        {u"menu"_s, u"#1f2b27"_s, u"#fffdf8"_s},
        {u"menu item selected"_s, u"#ffffff"_s, u"#287461"_s},
    };
    return pairs;
}

// The contrast ratio as WCAG defines it. The order of the arguments does not matter, since the
// lighter colour always goes on top.
double contrast_ratio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // Equal colours give 1, and black with white gives 1.05 / 0.05 = 21. White on the green
    // #287461 comes to about 5.6. The added 0.05 also keeps the divisor above zero for pure black.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace lindora
