#pragma once

#include <QString>
#include <QTime>
#include <optional>

class QFormLayout;
class QGridLayout;
class QScrollArea;
class QFrame;
class QHBoxLayout;
class QAbstractItemView;
class QLabel;
class QLineEdit;
class QPixmap;
class QPushButton;
class QTableView;
class QTimeEdit;
class QVBoxLayout;
class QWidget;

namespace lindora {

// A page of the main window: the widget and its vertical layout, whose first item is the header
// row. A page appends its action buttons to header() and its content to layout.
struct PageFrame {
    QWidget* page = nullptr;
    QVBoxLayout* layout = nullptr;
    QHBoxLayout* header() const;
};

struct PanelFrame {
    QFrame* panel = nullptr;
    QVBoxLayout* layout = nullptr;
};

PageFrame make_page(const QString& title, const QString& subtitle);
// The same frame built into page, the widget of a page class.
PageFrame setup_page(QWidget* page, const QString& title, const QString& subtitle);
// Title and subtitle are left out when empty.
PanelFrame make_panel(const QString& title = QString(), const QString& subtitle = QString());
QFormLayout* make_form();
QPushButton* make_button(const QString& text, const QString& variant = QStringLiteral("secondary"));
// The caller finds the number label by its object name "value".
QFrame* make_stat(const QString& value, const QString& label);
void setup_table(QTableView* table);

// A label that the style sheet picks up by its role.
QLabel* make_label(const QString& text, const QString& role, QWidget* parent = nullptr);
// The page's property that names the control to take the window's first focus.
inline constexpr const char* FIRST_FOCUS_PROPERTY = "first_focus";

// A label whose text changes: screen readers hear the text as its description, the fixed name
// stays for automation.
void set_spoken_text(QLabel* label, const QString& text);
// The image file scaled to fit size × size, aspect ratio kept; a null pixmap when the file is
// missing or unreadable.
QPixmap load_logo(const QString& path, int size);

// A time as a person types it: "0630", "630", "6:30", "06:30" and "6.30" are 06:30, "18" is
// 18:00. No value when the text is no time of day.
std::optional<QTime> parse_typed_time(const QString& text);
// Lets the time field take the digits as typed (see parse_typed_time) instead of overwriting
// one section after the other; the step buttons and arrow keys keep working.
void make_time_typable(QTimeEdit* edit);

// The hex colour field with a button beside it that opens the colour picker; the picked colour
// goes into the field as "#rrggbb". The button is named "<name> wählen" for screen readers.
QWidget* make_color_field(QLineEdit* edit, const QString& name);

// Panels laid out in a grid inside a scroll area stand in one column, in reading order, while
// the scroll area is too narrow for the grid's columns side by side, so that nothing needs a
// horizontal scroll bar; wide enough again, they go back to their columns.
void stack_panels_when_narrow(QScrollArea* scroll, QGridLayout* grid);
// A cell's own background (Qt::BackgroundRole) shows under the style sheet's cell rule.
void paint_cell_backgrounds(QAbstractItemView* view);

// The copy of the program icon built into the program.
extern const QString BUILTIN_ICON_PATH;
// The program icon: assets/lindora.png, or the built-in copy when that file cannot be read, so
// that the tray slot and the task bar never stay blank.
QPixmap app_icon_pixmap();
// The program icon scaled to fit size × size, aspect ratio kept.
QPixmap app_logo(int size);
// Screen readers announce the logo images by this name.
extern const QString LOGO_ACCESSIBLE_NAME;

} // namespace lindora
