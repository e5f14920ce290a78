/*
 * Builds the recurring parts of the user interface (page, panel, form, button, tile, label) and
 * adds behaviour to Qt widgets that exist already. The factories return widgets without a parent,
 * so the caller has to place them in a layout, which then gives them an owner. The style sheet
 * addresses their results through object names and the dynamic properties "role" and "variant", so
 * these strings are part of the contract. The behaviours are event filters and a delegate, created
 * as children of the widget they serve and deleted with it. The program icon passes through one
 * cached reader that the logo functions share.
 */
#include "lindora/gui/widgets.h"

#include "lindora/base/resources.h"
#include "lindora/gui/dialogs.h"
#include "lindora/settings/settings.h"

#include <QAbstractItemView>
#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace lindora {

// Finds the row by position: setup_page() adds it as the first item of the layout. A widget
// inserted before it makes layout() return null there, and the cast then gives null, so callers
// see a null pointer in that case as well as for an empty frame.
QHBoxLayout* PageFrame::header() const {
    if (layout == nullptr || layout->count() == 0) {
        return nullptr;
    }
    return qobject_cast<QHBoxLayout*>(layout->itemAt(0)->layout());
}

QLabel* make_label(const QString& text, const QString& role, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setProperty("role", role);
    return label;
}

// Reads the file anew on every call, unlike app_logo(), which goes through the icon cache. The
// size is a box, not a result: an image of 400 × 200 with size 100 becomes 100 × 50, and a smaller
// image is enlarged to fill the box.
QPixmap load_logo(const QString& path, int size) {
    QPixmap image(path);
    if (image.isNull()) {
        return image;
    }
    return image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

const QString BUILTIN_ICON_PATH = u":/lindora/lindora.png"_s;
const QString LOGO_ACCESSIBLE_NAME = u"Lindora-Logo"_s;

namespace {

// The icon is a PNG: read as one, the reader does not load every image plugin first to ask
// whether it knows the file better. Anything else is read as any image. Decoded once per
// file version: the start asks for it three times.
QPixmap read_icon(const QString& path) {
    const QFileInfo info(path);
    // Modification time and size are part of the key, so an icon file replaced while the program
    // runs is decoded again instead of coming from the cache under the same path.
    const QString key = u"lindora-icon:"_s + path + u':' +
                        QString::number(info.lastModified().toMSecsSinceEpoch()) + u':' +
                        QString::number(info.size());
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) {
        return pixmap;
    }
    QImageReader reader(path, "png");
    // Without this the reader may still pick another format from the content, which brings back
    // the search through the plugins that the fixed "png" is meant to avoid.
    reader.setAutoDetectImageFormat(false);
    if (const QImage image = reader.read(); !image.isNull()) {
        pixmap = QPixmap::fromImage(image);
        QPixmapCache::insert(key, pixmap);
        return pixmap;
    }
    // Reached when the file is missing or is no PNG. This result is not put into the cache, so a
    // file that appears later is found at the next call; it is a null pixmap when the file cannot
    // be read at all.
    return QPixmap(path);
}

} // namespace

// Asks for the file first and falls back on the built-in resource if it gives a null pixmap. The
// result is null when both fail, which app_logo() checks before scaling.
QPixmap app_icon_pixmap() {
    if (QPixmap image = read_icon(resource_path({u"assets"_s, u"lindora.png"_s}));
        !image.isNull()) {
        return image;
    }
    return read_icon(BUILTIN_ICON_PATH);
}

QPixmap app_logo(int size) {
    const QPixmap image = app_icon_pixmap();
    if (image.isNull()) {
        return image;
    }
    return image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

PageFrame make_page(const QString& title, const QString& subtitle) {
    return setup_page(new QWidget, title, subtitle);
}

// Expects a page without a layout, because Qt refuses to install a second one on the same widget.
// The returned frame merely points at the two objects; the page owns its layout and through it the
// header row.
PageFrame setup_page(QWidget* page, const QString& title, const QString& subtitle) {
    page->setObjectName(u"appRoot"_s);
    // A page class is a subclass of QWidget, which the style sheet paints only when asked to.
    page->setAttribute(Qt::WA_StyledBackground, true);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(26, 22, 26, 24);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(16);
    auto* text_column = new QVBoxLayout;
    text_column->setSpacing(2);
    text_column->addWidget(make_label(title, u"pageTitle"_s));
    text_column->addWidget(make_label(subtitle, u"pageSub"_s));
    // The stretch of 1 gives the titles all spare width, so buttons appended to the header later
    // end up at the right edge.
    header->addLayout(text_column, 1);
    // Up to this call the two labels have no parent; adding the header to the page's layout hands
    // them over to the page.
    layout->addLayout(header);
    return {page, layout};
}

// With both texts empty the layout starts without an item, so a caller must not count on a title
// at index 0.
PanelFrame make_panel(const QString& title, const QString& subtitle) {
    auto* panel = new QFrame;
    panel->setObjectName(u"panel"_s);
    panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(18, 15, 18, 17);
    layout->setSpacing(9);
    if (!title.isEmpty()) {
        layout->addWidget(make_label(title, u"sectionTitle"_s));
    }
    if (!subtitle.isEmpty()) {
        layout->addWidget(make_label(subtitle, u"muted"_s));
    }
    return {panel, layout};
}

QFormLayout* make_form() {
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft);
    form->setFormAlignment(Qt::AlignTop);
    form->setHorizontalSpacing(14);
    form->setVerticalSpacing(10);
    return form;
}

QPushButton* make_button(const QString& text, const QString& variant) {
    auto* button = new QPushButton(text);
    button->setProperty("variant", variant);
    // Set by hand because a push button otherwise keeps the normal arrow.
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(34);
    // The accessible name is fixed here, so a caller that changes the button's text later has to
    // change this name too.
    button->setAccessibleName(text);
    return button;
}

QFrame* make_stat(const QString& value, const QString& label) {
    auto* tile = new QFrame;
    tile->setObjectName(u"statPanel"_s);
    tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    tile->setMaximumHeight(74);
    auto* layout = new QVBoxLayout(tile);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(0);
    auto* number = make_label(value, u"statValue"_s);
    // The object name is the handle for updates: a caller finds the label with findChild and sets
    // a new number, while the role property "statValue" is left to the style sheet.
    number->setObjectName(u"value"_s);
    layout->addWidget(number);
    layout->addWidget(make_label(label, u"statLabel"_s));
    return tile;
}

void set_spoken_text(QLabel* label, const QString& text) {
    label->setText(text);
    label->setAccessibleDescription(text);
}

void setup_table(QTableView* table) {
    table->setAlternatingRowColors(true);
    table->setShowGrid(false);
    table->verticalHeader()->setVisible(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setIconSize(QSize(18, 18));
    // The vertical header is hidden but still decides the height of the rows, so the 34 pixels
    // have to be set on it.
    table->verticalHeader()->setDefaultSectionSize(34);
}

// Two patterns decide how the text is split, then one range check serves both. "6:3" is 06:03,
// since the digits after a separator are read as a number, and "6:" is 06:00. "630" splits into 6
// and 30. "2460" matches the pattern but fails the range check, because 24 is no hour. Empty text
// matches neither pattern and gives no value.
std::optional<QTime> parse_typed_time(const QString& text) {
    static const QRegularExpression with_separator(u"^(\\d{1,2})[:.](\\d{0,2})$"_s);
    static const QRegularExpression digits_only(u"^\\d{1,4}$"_s);
    const QString typed = text.trimmed();
    int hour = -1;
    int minute = 0;
    if (const auto match = with_separator.match(typed); match.hasMatch()) {
        hour = match.captured(1).toInt();
        minute = match.captured(2).isEmpty() ? 0 : match.captured(2).toInt();
    } else if (digits_only.match(typed).hasMatch()) {
        // Up to two digits are the hour; three or four end with the minutes.
        if (typed.size() <= 2) {
            hour = typed.toInt();
        } else {
            // The last two digits are cut off as minutes and the remaining one or two are the
            // hour: "0630" gives 06 and 30, "630" gives 6 and 30.
            hour = typed.left(typed.size() - 2).toInt();
            minute = typed.right(2).toInt();
        }
    } else {
        return std::nullopt;
    }
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) {
        return std::nullopt;
    }
    return QTime(hour, minute);
}

namespace {

// Collects what is typed into a time field and shows the time it stands for; a time edit by
// itself overwrites its sections one after the other from wherever the cursor stands.
class TypedTimeFilter : public QObject {
public:
    // The edit is both the parent and the watched object, so the stored pointer stays valid as
    // long as the filter exists.
    explicit TypedTimeFilter(QTimeEdit* edit) : QObject(edit), edit_(edit) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != edit_) {
            return false;
        }
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            // Typing starts afresh whenever the field gains or loses focus; otherwise digits left
            // from an earlier visit would run together with the new ones. Returning false lets the
            // edit handle the focus change itself.
            typed_.clear();
            return false;
        case QEvent::KeyPress:
            return key_press(static_cast<QKeyEvent*>(event));
        default:
            return false;
        }
    }

private:
    // Returns true for keys it has used up, which keeps them from the time edit. Text is gathered
    // in typed_ and the whole of it is read again after each key, so the field can show times in
    // between: for "1205" it goes through 01:00, 12:00 and 01:20 to 12:05.
    bool key_press(QKeyEvent* event) {
        const QString text = event->text();
        const bool time_character =
            text.size() == 1 && (text[0].isDigit() || text[0] == u':' || text[0] == u'.');
        if (time_character) {
            // A sixth character starts a new time.
            if (typed_.size() >= 5) {
                typed_.clear();
            }
            typed_ += text;
            show_typed();
            return true;
        }
        if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
            // Delete acts like Backspace here and takes the last typed character. On an empty
            // string chop() does nothing, and show_typed() then leaves the shown time alone.
            typed_.chop(1);
            show_typed();
            return true;
        }
        // Arrows, Enter, Tab and the rest do what they always do.
        typed_.clear();
        return false;
    }

    // Text that is no time leaves the field at the last valid one. While typing "0630", the step
    // "063" reads as hour 0 and minute 63 and is rejected, so 06:00 stays until the final 0
    // arrives.
    void show_typed() {
        if (const std::optional<QTime> time = parse_typed_time(typed_)) {
            edit_->setTime(*time);
        }
    }

    QTimeEdit* edit_;
    QString typed_;
};

// Draws at twice the resolution: 36 device pixels with a ratio of 2 make 18 logical ones, the icon
// size that make_color_field() sets. The coordinates below are logical, so the square from 1.5 to
// 16.5 leaves room for its outline.
QIcon color_swatch(const QString& text) {
    QPixmap pixmap(36, 36);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(u"#b9ae9f"_s));
    const QString colour = normalize_hex_color(text, QString());
    painter.setBrush(colour.isEmpty() ? QColor(Qt::white) : QColor(colour));
    painter.drawRoundedRect(QRectF(1.5, 1.5, 15, 15), 4, 4);
    if (colour.isEmpty()) {
        // Not a colour (yet): a stroke through the swatch.
        painter.setPen(QPen(QColor(u"#b04a3a"_s), 1.5));
        painter.drawLine(QPointF(4, 14), QPointF(14, 4));
    }
    // The painter has to let go of the pixmap before it is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

// Moves the panels of a grid between their columns and one column as the scroll area's width
// allows.
class PanelStacker : public QObject {
public:
    // Takes a snapshot of the grid as it stands: positions, spans, alignments and stretches. The
    // grid must therefore be filled and its stretches set before this runs; panels added later are
    // not moved. Items that are no widgets, such as nested layouts, are passed over.
    PanelStacker(QScrollArea* scroll, QGridLayout* grid)
        : QObject(scroll), scroll_(scroll), grid_(grid) {
        for (int i = 0; i < grid->count(); ++i) {
            int row = 0;
            int column = 0;
            int rows = 0;
            int columns = 0;
            grid->getItemPosition(i, &row, &column, &rows, &columns);
            if (QWidget* widget = grid->itemAt(i)->widget()) {
                cells_.append({widget, row, column, rows, columns, grid->itemAt(i)->alignment()});
                columns_ = std::max(columns_, column + columns);
            }
        }
        // Row first, then column: this reading order becomes the order of the single column. A
        // grid keeps its items in the order they were added, which may be different.
        std::sort(cells_.begin(), cells_.end(), [](const Cell& a, const Cell& b) {
            return std::pair(a.row, a.column) < std::pair(b.row, b.column);
        });
        for (int row = 0; row < grid->rowCount(); ++row) {
            row_stretches_.append(grid->rowStretch(row));
        }
        for (int column = 0; column < columns_; ++column) {
            column_stretches_.append(grid->columnStretch(column));
        }
        scroll->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            arrange();
        }
        // The resize is only observed, so the scroll area still lays out its content.
        return false;
    }

private:
    struct Cell {
        QWidget* widget;
        int row;
        int column;
        int rows;
        int columns;
        Qt::Alignment alignment;
    };

    // The narrowest viewport at which the columns fit. Each column needs its widest single-column
    // panel, and spacing and margins come on top. With columns of 300 and 400 and a spacing of 12
    // the sum is 712; a panel across both that needs 800 raises it to 800 before the margins are
    // added.
    int side_by_side_width() const {
        QList<int> widths(columns_, 0);
        int spanning = 0; // a panel over several columns needs its width over all of them
        for (const Cell& cell : cells_) {
            const int width = cell.widget->minimumSizeHint().width();
            if (cell.columns > 1)
                spanning = std::max(spanning, width);
            else
                widths[cell.column] = std::max(widths[cell.column], width);
        }
        int total = grid_->horizontalSpacing() * (columns_ - 1);
        for (int width : widths) {
            total += width;
        }
        total = std::max(total, spanning);
        const QMargins margins = grid_->contentsMargins();
        return total + margins.left() + margins.right();
    }

    void arrange() {
        const bool stacked = scroll_->viewport()->width() < side_by_side_width();
        // Leaves the grid untouched unless the limit is crossed, as moving panels on every resize
        // would be wasted work. The initial false fits the grid as the constructor finds it.
        if (stacked == stacked_) {
            return;
        }
        stacked_ = stacked;
        for (const Cell& cell : cells_) {
            // Takes the panel out of the layout without deleting or reparenting it, so it can be
            // added again at its new place.
            grid_->removeWidget(cell.widget);
        }
        // A grid does not lose rows once it has had them, so stretches of the previous
        // arrangement, including the one on the filler row, have to be cleared over the full row
        // count.
        for (int row = 0; row < grid_->rowCount(); ++row) {
            grid_->setRowStretch(row, 0);
        }
        if (stacked) {
            int row = 0;
            for (const Cell& cell : cells_) {
                grid_->addWidget(cell.widget, row++, 0, cell.alignment);
            }
            for (int column = 0; column < columns_; ++column) {
                grid_->setColumnStretch(column, column == 0 ? 1 : 0);
            }
            // Here row is one past the last panel. This empty row takes the spare height, so the
            // panels stay together at the top.
            grid_->setRowStretch(row, 1);
        } else {
            for (const Cell& cell : cells_) {
                grid_->addWidget(cell.widget, cell.row, cell.column, cell.rows, cell.columns,
                                 cell.alignment);
            }
            for (int column = 0; column < columns_; ++column) {
                grid_->setColumnStretch(column, column_stretches_[column]);
            }
            for (int row = 0; row < row_stretches_.size(); ++row) {
                grid_->setRowStretch(row, row_stretches_[row]);
            }
        }
    }

    QScrollArea* scroll_;
    QGridLayout* grid_;
    QList<Cell> cells_;
    QList<int> row_stretches_;
    QList<int> column_stretches_;
    int columns_ = 0;
    bool stacked_ = false;
};

} // namespace

namespace {

// The style sheet's cell rule draws no background of a cell's own; this one paints it first,
// so that tinted rows show their tint (a selected row keeps the selection colour on top).
class TintDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QVariant tint = index.data(Qt::BackgroundRole);
        if (tint.isValid()) {
            painter->fillRect(option.rect, tint.value<QBrush>());
        }
        QStyledItemDelegate::paint(painter, option, index);
    }
};

} // namespace

void paint_cell_backgrounds(QAbstractItemView* view) {
    // A view does not take ownership of its delegate, hence the view as parent.
    view->setItemDelegate(new TintDelegate(view));
}

// Call it after the last panel has been added, since the stacker records the grid once. The object
// belongs to the scroll area, so no pointer has to be kept.
void stack_panels_when_narrow(QScrollArea* scroll, QGridLayout* grid) {
    new PanelStacker(scroll, grid);
}

void make_time_typable(QTimeEdit* edit) {
    edit->installEventFilter(new TypedTimeFilter(edit));
}

QWidget* make_color_field(QLineEdit* edit, const QString& name) {
    auto* field = new QWidget;
    auto* layout = new QHBoxLayout(field);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The layout belongs to field, so the line edit becomes its child and is deleted with it.
    layout->addWidget(edit, 1);
    auto* button = new QPushButton;
    button->setProperty("variant", u"secondary"_s);
    button->setAccessibleName(name + u" wählen"_s);
    button->setToolTip(name + u" wählen"_s);
    button->setIconSize(QSize(18, 18));
    button->setIcon(color_swatch(edit->text()));
    layout->addWidget(button);
    // The button is the context object, so the connection ends when the button is deleted. The
    // signal fires for typed and for programmatic changes, which keeps the swatch in step with
    // both.
    QObject::connect(edit, &QLineEdit::textChanged, button,
                     [button](const QString& text) { button->setIcon(color_swatch(text)); });
    QObject::connect(button, &QPushButton::clicked, edit, [edit, button, name] {
        // Text that is no colour falls back on the placeholder, so the picker opens with the
        // colour the empty field hints at.
        const QString current = normalize_hex_color(edit->text(), edit->placeholderText());
        const std::optional<QColor> chosen =
            get_color(button->window(), name + u" wählen"_s, QColor(current));
        if (chosen && chosen->isValid()) {
            // Setting the text emits textChanged, and the connection above redraws the swatch.
            // Without a chosen colour the field keeps its text.
            edit->setText(chosen->name(QColor::HexRgb).toLower());
        }
    });
    return field;
}

} // namespace lindora
