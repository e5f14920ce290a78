#include "lindora/gui/style.h"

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

} // namespace lindora
