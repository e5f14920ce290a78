#pragma once

#include "lindora/model/member.h"

#include <QCollator>
#include <QDate>
#include <QFont>
#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace lindora {

class ColumnRule;
class MemberRepository;

class RunController;

// "Mitglieder": the member table with its live search and stat tiles, the member dialog, CSV
// import and export, and "Heute senden".
class MembersPage : public QWidget {
    Q_OBJECT

public:
    // Columns after the hidden id, so that the columns before keep their places; the view
    // shows the two birthday columns beside "Geburtstag".
    static constexpr int NEXT_BIRTHDAY_COLUMN = 8;
    static constexpr int TURNS_COLUMN = 9;
    // "Mitglied seit", shown after the birthday columns.
    static constexpr int MEMBER_SINCE_COLUMN = 10;
    // What the stat tiles narrow the table to; the overview's count of active members without
    // an entry date narrows it to them.
    enum class TileFilter { all, active, today, without_member_since };
    // How long the message bar offers to take a deletion back.
    static constexpr int UNDO_MS = 10000;

    MembersPage(MemberRepository& members, RunController& runs, QWidget* parent = nullptr);

    // Reads all members, sets the stat tiles and refills the table under the current search.
    void refresh_members();
    // Shows the members of all_members that pass the search text, the tile filter and the group
    // filter, in the order of the sorted column (by default the next birthday, soonest first).
    void apply_member_filter();
    void set_tile_filter(TileFilter filter);
    TileFilter tile_filter() const { return tile_filter_; }
    // Ctrl+F: the search field, its text selected.
    void focus_search();
    // "Rückgängig": stores the member deleted last again, with all its data (a new id).
    void undo_delete();
    // Closes the message bar; the deletion then stays.
    void dismiss_undo();
    // Carries out a deletion still open for undo (also when the page ends); false when the
    // store refused it.
    bool finish_pending_delete();
    // The member list of the last refresh, in the store's order.
    const QList<Member>& all_members() const { return all_members_; }
    // The id carried by the current row's name cell, or no value.
    std::optional<qint64> selected_member_id() const;
    void add_member();
    void edit_member();
    void delete_member();
    void import_members();
    void export_members();
    // "Daten exportieren": the selected member's stored data and send-log rows in a file.
    void export_member_data();

Q_SIGNALS:
    // A member was added or edited and stored.
    void member_saved(const lindora::Member& member);
    // An import stored members (new or changed) whose birthday is today.
    void members_imported();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Opens the member dialog until its member is stored or it is cancelled; the stored
    // member, or no value.
    std::optional<Member> _edit_in_dialog(const std::optional<Member>& member);
    // What adding starts from: the club's defaults of the three flags.
    Member _new_member() const;
    // Texts of one member that the table and the search derive from it, kept while the
    // member list stays the same, so that a keystroke builds none of them again. Widths are
    // in the table's font, all -1 until measured (group_width tells).
    struct MemberTexts {
        QString birthday;
        QString id;
        QString search_line; // lower-cased
        int group_width = -1;
        int birthday_width = -1;
        // Days until the next birthday (0 today), -1 for a day and month that name no date.
        int days = -1;
        QString next_text;
        // The age turned on the next birthday, -1 when not known or not to be told.
        int turns = -1;
        QString turns_text;
        int next_width = -1;
        int turns_width = -1;
        QString say;
        int say_width = -1;
        // "Mitglied seit" as shown, and its order (a year alone before the dates of that
        // year), -1 when unknown.
        QString since_text;
        int since_key = -1;
        int since_width = -1;
    };
    // The table's model: the shown members (shown_, indices into all_members_) as rows.
    class MemberTableModel;
    bool _less(qsizetype a, qsizetype b) const;
    // All members in the order of the sorted column, kept while members, day and sort stay.
    const QList<qsizetype>& _sorted_members();
    void _refill_groups();
    void _show_tile_filter();
    void _prepare_member_texts();
    int _text_width(const QString& text);

    MemberRepository& members_;
    QList<Member> all_members_;
    QFrame* stat_total_ = nullptr;
    QFrame* stat_active_ = nullptr;
    QFrame* stat_today_ = nullptr;
    QLineEdit* member_search_edit_ = nullptr;
    QTableView* members_table_ = nullptr;
    ColumnRule* column_rule_ = nullptr;
    MemberTableModel* members_model_ = nullptr;
    QComboBox* group_combo_ = nullptr;
    QLabel* empty_label_ = nullptr;
    QFrame* undo_bar_ = nullptr;
    QLabel* undo_label_ = nullptr;
    QTimer* undo_timer_ = nullptr;
    std::optional<Member> deleted_member_;
    TileFilter tile_filter_ = TileFilter::all;
    int sort_column_ = 0;
    Qt::SortOrder sort_order_ = Qt::AscendingOrder;
    QCollator collator_;

    QList<Member> texts_source_; // the member list that member_texts_ were built from
    QDate texts_date_;           // and the day their distances count from
    QList<MemberTexts> member_texts_;
    QList<qsizetype> sorted_; // all members in the sorted column's order, while sorted_valid_
    bool sorted_valid_ = false;
    QList<qsizetype> shown_; // the table's rows: indices into all_members_
    // Measured text widths by text, for the columns that fit their contents.
    QHash<QString, int> text_widths_;
    QFont text_width_font_;
};

// The proposed file name of a member's data export: the name made safe, "-daten.json".
QString member_data_file_name(const QString& name);

} // namespace lindora
