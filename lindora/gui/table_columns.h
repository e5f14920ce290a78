#pragma once

#include <QList>
#include <QObject>
#include <QSet>

class QMenu;
class QTableView;
class QWidget;

namespace lindora {

// Shares a table's width out so that it fits a small laptop screen: the main columns (the
// name, the e-mail address) get a readable width first, the others keep the width they were
// given and give way (are hidden) in a set order when the room runs out; only when even the
// main columns do not fit does the table scroll sideways. The header's context menu lists the
// columns to show and whether they give way.
class ColumnRule : public QObject {
    Q_OBJECT

public:
    ColumnRule(QTableView* table, QList<int> main_columns, QList<int> give_way_order);

    // Again after the widths of the other columns changed.
    void apply();

    // The width of a cell that shows 18 characters of a long name.
    static int readable_width(const QWidget* table);

    void set_shown(int column, bool shown);
    bool is_shown(int column) const { return !user_hidden_.contains(column); }
    void set_give_way(bool give_way);
    bool gives_way() const { return give_way_; }

    // The header's context menu, built anew each time it opens.
    QMenu* make_menu(QWidget* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int natural_width(int column) const;

    QTableView* table_;
    QWidget* viewport_ = nullptr;
    QList<int> main_columns_;
    QList<int> give_way_order_;
    QSet<int> user_hidden_;
    bool give_way_ = true;
    bool applying_ = false;
};

} // namespace lindora
