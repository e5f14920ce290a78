#include "lindora/gui/table_columns.h"

#include <QAction>
#include <QEvent>
#include <QHeaderView>
#include <QMenu>
#include <QTableView>
#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// A long name's first 18 characters with the ellipsis, and the cell's padding beside them.
const QString READABLE_SAMPLE = u"Maximiliane Muster…"_s;
constexpr int CELL_PADDING = 2 * 8 + 4;

} // namespace

ColumnRule::ColumnRule(QTableView* table, QList<int> main_columns, QList<int> give_way_order)
    : QObject(table), table_(table), main_columns_(std::move(main_columns)),
      give_way_order_(std::move(give_way_order)) {
    viewport_ = table_->viewport();
    viewport_->installEventFilter(this);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setTextElideMode(Qt::ElideRight);
    QHeaderView* header = table_->horizontalHeader();
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QHeaderView::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = make_menu(table_);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(table_->horizontalHeader()->mapToGlobal(at));
    });
    // Hidden columns the table starts with stay hidden until the user shows them.
    for (int column = 0; column < header->count(); ++column) {
        if (header->isSectionHidden(column)) {
            user_hidden_.insert(column);
        }
    }
}

int ColumnRule::readable_width(const QWidget* table) {
    return table->fontMetrics().horizontalAdvance(READABLE_SAMPLE) + CELL_PADDING;
}

void ColumnRule::set_shown(int column, bool shown) {
    if (shown) {
        user_hidden_.remove(column);
    } else if (column != main_columns_.value(0, -1)) {
        // The first main column (the name) always stays: a row without it says nothing.
        user_hidden_.insert(column);
    }
    apply();
}

void ColumnRule::set_give_way(bool give_way) {
    give_way_ = give_way;
    apply();
}

int ColumnRule::natural_width(int column) const {
    QHeaderView* header = table_->horizontalHeader();
    const QHeaderView::ResizeMode mode = header->sectionResizeMode(column);
    if (mode == QHeaderView::Stretch) {
        // A stretched column that is not a main one shares the rest like them.
        return readable_width(table_);
    }
    if (mode == QHeaderView::ResizeToContents) {
        // Public on the base class only.
        const QAbstractItemView* view = table_;
        return std::max(view->sizeHintForColumn(column), header->sectionSizeHint(column));
    }
    if (!header->isSectionHidden(column)) {
        return header->sectionSize(column);
    }
    // Kept while hidden: showing it for a moment reads the width it was given.
    header->showSection(column);
    const int width = header->sectionSize(column);
    header->hideSection(column);
    return width;
}

void ColumnRule::apply() {
    if (applying_) {
        return;
    }
    applying_ = true;
    QHeaderView* header = table_->horizontalHeader();
    const int room = table_->viewport()->width();
    const int readable = readable_width(table_);
    QList<int> widths(header->count(), 0);
    int need = 0;
    for (int column = 0; column < header->count(); ++column) {
        if (user_hidden_.contains(column)) {
            continue;
        }
        widths[column] = main_columns_.contains(column) ? readable : natural_width(column);
        need += widths[column];
    }
    QSet<int> given_way;
    // A table not shown yet has no width of its own; it is shared out when it is shown.
    if (give_way_ && table_->viewport()->isVisible()) {
        for (const int column : std::as_const(give_way_order_)) {
            if (need <= room) {
                break;
            }
            if (!user_hidden_.contains(column)) {
                given_way.insert(column);
                need -= widths[column];
            }
        }
    }
    for (int column = 0; column < header->count(); ++column) {
        const bool hide = user_hidden_.contains(column) || given_way.contains(column);
        if (header->isSectionHidden(column) != hide) {
            header->setSectionHidden(column, hide);
        }
    }
    // The main columns stretch while they fit; below that they keep a readable width and the
    // table scrolls sideways.
    const bool fits = need <= room || !table_->viewport()->isVisible();
    for (const int column : std::as_const(main_columns_)) {
        if (fits) {
            header->setSectionResizeMode(column, QHeaderView::Stretch);
        } else {
            header->setSectionResizeMode(column, QHeaderView::Fixed);
            header->resizeSection(column, readable);
        }
    }
    for (int column = 0; column < header->count(); ++column) {
        if (!main_columns_.contains(column) && !fits &&
            header->sectionResizeMode(column) == QHeaderView::Stretch) {
            header->setSectionResizeMode(column, QHeaderView::Interactive);
            header->resizeSection(column, readable);
        }
    }
    applying_ = false;
}

QMenu* ColumnRule::make_menu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setAccessibleName(u"Spalten"_s);
    menu->addSection(u"Spalten anzeigen"_s);
    const QAbstractItemModel* model = table_->model();
    for (int column = 0; column < model->columnCount(); ++column) {
        const QString title = model->headerData(column, Qt::Horizontal).toString();
        QAction* action = menu->addAction(title);
        action->setCheckable(true);
        action->setChecked(is_shown(column));
        action->setEnabled(column != main_columns_.value(0, -1));
        connect(action, &QAction::toggled, this,
                [this, column](bool checked) { set_shown(column, checked); });
    }
    menu->addSeparator();
    QAction* give_way = menu->addAction(u"Spalten bei wenig Platz ausblenden"_s);
    give_way->setCheckable(true);
    give_way->setChecked(give_way_);
    connect(give_way, &QAction::toggled, this, [this](bool checked) { set_give_way(checked); });
    return menu;
}

bool ColumnRule::eventFilter(QObject* watched, QEvent* event) {
    // The viewport as it was at the start: while the table is destroyed its events still come
    // here, and the table is then no scroll area any more to ask.
    if (watched == viewport_ &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        apply();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace lindora
