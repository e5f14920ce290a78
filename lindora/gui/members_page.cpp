#include "lindora/gui/members_page.h"

#include "lindora/base/birthday.h"
#include "lindora/base/clock.h"
#include "lindora/base/errors.h"
#include "lindora/base/german.h"
#include "lindora/formats/member_export.h"
#include "lindora/formats/member_import.h"
#include "lindora/gui/dialogs.h"
#include "lindora/gui/failures.h"
#include "lindora/gui/import_preview_dialog.h"
#include "lindora/gui/member_dialog.h"
#include "lindora/gui/overview_page.h"
#include "lindora/gui/run_controller.h"
#include "lindora/gui/table_columns.h"
#include "lindora/gui/widgets.h"
#include "lindora/settings/settings.h"

#include <QAbstractButton>
#include <QAbstractTableModel>
#include <QBrush>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

constexpr int ROW_HEIGHT = 34;
constexpr int ID_COLUMN = 6;
// After the hidden id, so that the columns before keep their places.
constexpr int SAY_COLUMN = 7;
constexpr qsizetype MAX_SHOWN_IMPORT_ERRORS = 10;
const QString DELETE_QUESTION =
    u"„%1“ wirklich löschen?\n\nIm Versandprotokoll bleiben die Einträge über das "
    u"Mitglied ohne Namen und Adresse stehen (Datum, Art und Status), damit die Zahlen "
    u"stimmen."_s;
constexpr int FITTED_COLUMNS[] = {1,
                                  3,
                                  4,
                                  MembersPage::NEXT_BIRTHDAY_COLUMN,
                                  MembersPage::TURNS_COLUMN,
                                  MembersPage::MEMBER_SINCE_COLUMN};
const QString EMPTY_CLUB = u"Noch keine Mitglieder – „Neu“ oder „CSV importieren“"_s;
const QString NOTHING_FOUND = u"Kein Mitglied passt zu Suche und Filter."_s;
// Today's birthdays stand out in the table: a warm tint that the selection still covers.
const QColor TODAY_BACKGROUND(0xfc, 0xec, 0xc4);
const QString TILE_ON_STYLE = u"QFrame#statPanel { border: 2px solid #287461; }"_s;

// What the search looks through: the shown texts in column order, one space between them, so
// that a search may run across the border of two neighbouring texts (birthday: the shown one).
// Built in one piece and lowered in place: a refresh that brings other members builds one for
// every member, so that no keystroke has to.
QString search_line(const Member& member, const QString& birthday) {
    const QString state = member.active ? u"aktiv"_s : u"inaktiv"_s;
    QString line;
    line.reserve(member.name.size() + member.group_name.size() + member.email.size() +
                 birthday.size() + state.size() + member.note.size() + 5);
    for (const QString* part :
         {&member.name, &member.group_name, &member.email, &birthday, &state}) {
        line += *part;
        line += u' ';
    }
    line += member.note;
    return std::move(line).toLower();
}

void set_stat(QFrame* tile, qsizetype count) {
    if (auto* number = tile->findChild<QLabel*>(u"value"_s)) {
        number->setText(QString::number(count));
    }
}

// Days from today to the next birthday and the age turned then (no value without a known
// year); no value at all for a day and month that name no date.
struct NextBirthday {
    int days = 0;
    QDate date;
};
std::optional<NextBirthday> next_birthday(const Member& member, const QDate& today) {
    try {
        QDate next =
            scheduled_birthday_date(member.birthday_day, member.birthday_month, today.year());
        if (next < today) {
            next = scheduled_birthday_date(member.birthday_day, member.birthday_month,
                                           today.year() + 1);
        }
        return NextBirthday{static_cast<int>(today.daysTo(next)), next};
    } catch (const ValueError&) {
        return std::nullopt;
    }
}

// Sizes a column as QHeaderView::ResizeToContents would, over all rows rather than a sample of
// them, and much quicker: the delegate's size hint (which carries the style sheet's padding, the
// same in every cell) is asked only for the cells whose text is widest in plain font metrics,
// one cell per width, with a margin for the rounding of the delegate's text layout.
class ColumnFit {
public:
    // Only the widths within the slack of the widest are kept, each with its first row.
    void add(int width, int row) {
        if (width < widest_ - SLACK) {
            return;
        }
        if (width > widest_) {
            widest_ = width;
            std::erase_if(candidates_, [this](const auto& c) { return c.first < widest_ - SLACK; });
        }
        for (const auto& candidate : candidates_) {
            if (candidate.first == width) {
                return;
            }
        }
        candidates_.emplace_back(width, row);
    }

    void apply(QTableView* table, int column) const {
        int width = 0;
        for (const auto& [text_width, row] : candidates_) {
            const QModelIndex index = table->model()->index(row, column);
            width = std::max(width, table->sizeHintForIndex(index).width());
        }
        if (table->showGrid()) {
            ++width;
        }
        QHeaderView* header = table->horizontalHeader();
        width = std::max(width, header->sectionSizeHint(column));
        header->resizeSection(
            column, std::clamp(width, header->minimumSectionSize(), header->maximumSectionSize()));
    }

private:
    static constexpr int SLACK = 2;
    std::vector<std::pair<int, int>> candidates_;
    int widest_ = -1;
};

// The member's say in a few words: what they agreed to, "keine" when nothing. There are only
// eight of them; the members share their texts.
const QString& say_mark(const Member& member) {
    static const std::array<QString, 8> marks = [] {
        std::array<QString, 8> texts;
        for (int kind = 0; kind < 8; ++kind) {
            QStringList parts;
            if ((kind & 1) != 0) {
                parts.append(u"Karte"_s);
            }
            if ((kind & 2) != 0) {
                parts.append(u"Info"_s);
            }
            if ((kind & 4) != 0) {
                parts.append(u"Alter"_s);
            }
            texts[kind] = parts.isEmpty() ? u"keine"_s : parts.join(u" · "_s);
        }
        return texts;
    }();
    return marks[(member.send_card ? 1 : 0) | (member.share_birthday ? 2 : 0) |
                 (member.share_age ? 4 : 0)];
}

QString say_tooltip(const Member& member) {
    const auto yes_no = [](bool flag) { return flag ? u"ja"_s : u"nein"_s; };
    return u"Grußkarte senden: %1\nGeburtstag anderen mitteilen: %2\nAlter nennen: %3"_s.arg(
        yes_no(member.send_card), yes_no(member.share_birthday), yes_no(member.share_age));
}

// The first lines of a list in a result box, and how many more there are.
QString first_lines(const QStringList& lines, const QString& more) {
    QString text = lines.mid(0, MAX_SHOWN_IMPORT_ERRORS).join(u'\n');
    if (lines.size() > MAX_SHOWN_IMPORT_ERRORS) {
        text += u"\n... und "_s + QString::number(lines.size() - MAX_SHOWN_IMPORT_ERRORS) + more;
    }
    return text;
}

// skipped: the duplicates left out, one text each, in file order.
QString import_message(const MemberImportResult& result, const QStringList& skipped) {
    QStringList counts{count_of(result.imported, u"Mitglied"_s, u"Mitglieder"_s) +
                       u" importiert."_s};
    if (result.updated > 0) {
        counts.append(count_of(result.updated, u"Mitglied"_s, u"Mitglieder"_s) +
                      u" aktualisiert."_s);
    }
    if (result.duplicates > 0) {
        counts.append(count_of(result.duplicates, u"doppelter Eintrag"_s, u"doppelte Einträge"_s) +
                      u" übersprungen."_s);
    }
    if (!result.due_today.isEmpty()) {
        const qsizetype today = result.due_today.size();
        counts.append(count_of(today, u"Mitglied"_s, u"Mitglieder"_s) + u" "_s +
                      for_count(today, u"hat"_s, u"haben"_s) + u" heute Geburtstag."_s);
    }
    QString text = counts.join(u'\n');
    if (!result.problems.isEmpty()) {
        text += u"\n\n"_s + first_lines(result.problems, u" weitere Fehler."_s);
    }
    if (!skipped.isEmpty()) {
        text +=
            u"\n\nÜbersprungen, weil schon vorhanden:\n"_s + first_lines(skipped, u" weitere."_s);
    }
    return text;
}

// The duplicates that the import leaves out, as the result box lists them.
QStringList skipped_duplicates(const ImportPreview& preview, DuplicatePolicy policy) {
    QStringList lines;
    if (policy != DuplicatePolicy::Skip) {
        return lines;
    }
    for (const ImportRow& row : preview.rows) {
        if (row.status == RowStatus::Duplicate) {
            lines.append(
                u"Zeile %1 (%2): %3"_s.arg(row.line).arg(row.member.name, row.duplicate_text));
        }
    }
    return lines;
}

// The file types of the export dialog, the default first.
QString export_filters() {
    QStringList filters;
    for (const ExportFileType& type : export_file_types()) {
        filters.append(type.filter);
    }
    return filters.join(u";;"_s);
}

const ExportFileType& export_type_of_filter(const QString& filter) {
    const QList<ExportFileType>& types = export_file_types();
    for (const ExportFileType& type : types) {
        if (type.filter == filter) {
            return type;
        }
    }
    return types.first();
}

// The chosen file type decides the format. A name that carries the extension of another of
// the types (the proposed "mitglieder.csv" kept while vCard was chosen) gets the chosen type's;
// any other name stays as the user gave it.
QString path_for_type(const QString& path, const ExportFileType& type) {
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.isEmpty() || suffix.compare(type.suffix, Qt::CaseInsensitive) == 0) {
        return path;
    }
    for (const ExportFileType& other : export_file_types()) {
        if (suffix.compare(other.suffix, Qt::CaseInsensitive) == 0) {
            return path.left(path.size() - suffix.size()) + type.suffix;
        }
    }
    return path;
}

} // namespace

// The rows are the shown members; every text comes from the page's member list and the texts
// kept beside it, so that showing other rows makes no cells at all.
class MembersPage::MemberTableModel : public QAbstractTableModel {
public:
    MemberTableModel(const MembersPage& page, QObject* parent)
        : QAbstractTableModel(parent), page_(page) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(page_.shown_.size());
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(HEADERS.size());
    }
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Other rows all at once: after a search, a filter, a sort or a refresh.
    void begin_refill() { beginResetModel(); }
    void end_refill() { endResetModel(); }

private:
    static inline const QStringList HEADERS{
        u"Name"_s,  u"Gruppe"_s, u"E-Mail"_s,       u"Geburtstag"_s,          u"Aktiv"_s,
        u"Notiz"_s, u"ID"_s,     u"Einwilligung"_s, u"Nächster Geburtstag"_s, u"Wird"_s,
        u"Seit"_s};
    const MembersPage& page_;
};

QVariant MembersPage::MemberTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= page_.shown_.size()) {
        return {};
    }
    const qsizetype i = page_.shown_[index.row()];
    // Between a refresh's new list and the refill, the old rows may point past it.
    if (i >= page_.all_members_.size() || i >= page_.member_texts_.size()) {
        return {};
    }
    const Member& member = page_.all_members_[i];
    const MemberTexts& texts = page_.member_texts_[i];
    const int column = index.column();
    const bool today = member.active && texts.days == 0;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (column) {
        case 0:
            return member.name;
        case 1:
            return member.group_name;
        case 2:
            return member.email;
        case 3:
            return texts.birthday;
        case 4:
            return member.active ? u"Aktiv"_s : u"Inaktiv"_s;
        case 5:
            return member.note;
        case ID_COLUMN:
            return texts.id;
        case SAY_COLUMN:
            return texts.say;
        case NEXT_BIRTHDAY_COLUMN:
            return texts.next_text;
        case TURNS_COLUMN:
            return texts.turns_text;
        case MEMBER_SINCE_COLUMN:
            return texts.since_text;
        default:
            return {};
        }
    // Left and vertically centred is what the view gives a cell without an alignment of its
    // own; only the centred cells carry one.
    case Qt::TextAlignmentRole:
        if (column == 4 || column == TURNS_COLUMN) {
            return int(Qt::AlignCenter);
        }
        return {};
    case Qt::BackgroundRole:
        if (today) {
            return QBrush(TODAY_BACKGROUND);
        }
        return {};
    case Qt::ToolTipRole:
        if (column == 0 && today) {
            return u"Hat heute Geburtstag"_s;
        }
        if (column == SAY_COLUMN) {
            return say_tooltip(member);
        }
        return {};
    case Qt::UserRole:
        if (column == 0 && member.id) {
            return *member.id;
        }
        return {};
    default:
        return {};
    }
}

QVariant MembersPage::MemberTableModel::headerData(int section, Qt::Orientation orientation,
                                                   int role) const {
    if (orientation == Qt::Horizontal && section >= 0 && section < HEADERS.size()) {
        if (role == Qt::DisplayRole) {
            return HEADERS[section];
        }
        // Short as "Wird", so that the table fits a small window; said in full.
        if ((role == Qt::ToolTipRole || role == Qt::AccessibleTextRole) &&
            section == MEMBER_SINCE_COLUMN) {
            return u"Mitglied seit"_s;
        }
        if (role == Qt::ToolTipRole && section == SAY_COLUMN) {
            return u"Karte: Grußkarte senden, Info: Geburtstag anderen mitteilen, "
                   u"Alter: Alter nennen"_s;
        }
        return {};
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

MembersPage::MembersPage(MemberRepository& members, RunController& runs, QWidget* parent)
    : QWidget(parent), members_(members) {
    auto frame =
        setup_page(this, u"Mitglieder"_s, u"Geburtstage und Empfänger sauber verwalten."_s);
    QVBoxLayout* layout = frame.layout;

    QHBoxLayout* header = frame.header();
    auto* new_button = make_button(u"Neu"_s, u"primary"_s);
    connect(new_button, &QPushButton::clicked, this, &MembersPage::add_member);
    auto* send_button = make_button(u"Heute senden"_s);
    connect(send_button, &QPushButton::clicked, &runs, &RunController::send_today);
    // Off while a run is under way, like every other way to start one.
    runs.add_run_control(send_button);
    auto* import_button = make_button(u"CSV importieren"_s);
    connect(import_button, &QPushButton::clicked, this, &MembersPage::import_members);
    auto* export_button = make_button(u"CSV exportieren"_s);
    connect(export_button, &QPushButton::clicked, this, &MembersPage::export_members);
    for (QPushButton* button : {new_button, send_button, import_button, export_button}) {
        header->addWidget(button);
    }

    auto* stats = new QHBoxLayout;
    stats->setSpacing(14);
    stat_total_ = make_stat(u"0"_s, u"Mitglieder gesamt"_s);
    stat_active_ = make_stat(u"0"_s, u"Aktiv"_s);
    stat_today_ = make_stat(u"0"_s, u"Heute Geburtstag"_s);
    // The tiles are filters too: a click (or Space with the focus on one) narrows the table to
    // what the tile counts; the first tile, or a second click, shows everybody again.
    const QList<std::pair<QFrame*, QString>> tiles{
        {stat_total_, u"Alle Mitglieder zeigen"_s},
        {stat_active_, u"Nur aktive Mitglieder zeigen"_s},
        {stat_today_, u"Nur Mitglieder mit Geburtstag heute zeigen"_s}};
    for (const auto& [tile, name] : tiles) {
        tile->setAccessibleName(name);
        tile->setToolTip(name);
        tile->setCursor(Qt::PointingHandCursor);
        tile->setFocusPolicy(Qt::StrongFocus);
        tile->installEventFilter(this);
        stats->addWidget(tile);
    }
    layout->addLayout(stats);

    auto* tools = new QHBoxLayout;
    tools->setSpacing(10);
    member_search_edit_ = new QLineEdit;
    member_search_edit_->setPlaceholderText(u"Suchen nach Name, E-Mail, Notiz oder Datum"_s);
    member_search_edit_->setAccessibleName(u"Suchen"_s);
    connect(member_search_edit_, &QLineEdit::textChanged, this, &MembersPage::apply_member_filter);
    tools->addWidget(member_search_edit_, 1);
    group_combo_ = new QComboBox;
    group_combo_->setAccessibleName(u"Gruppe"_s);
    group_combo_->setToolTip(u"Nur Mitglieder dieser Gruppe zeigen"_s);
    group_combo_->addItem(u"Alle Gruppen"_s);
    group_combo_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(group_combo_, &QComboBox::currentIndexChanged, this, &MembersPage::apply_member_filter);
    tools->addWidget(group_combo_);
    auto* edit_button = make_button(u"Bearbeiten"_s);
    connect(edit_button, &QPushButton::clicked, this, &MembersPage::edit_member);
    auto* data_button = make_button(u"Daten exportieren"_s);
    data_button->setToolTip(u"Alles, was über das Mitglied gespeichert ist, in eine Datei"_s);
    connect(data_button, &QPushButton::clicked, this, &MembersPage::export_member_data);
    auto* delete_button = make_button(u"Löschen"_s, u"danger"_s);
    connect(delete_button, &QPushButton::clicked, this, &MembersPage::delete_member);
    auto* refresh_button = make_button(u"Aktualisieren"_s);
    connect(refresh_button, &QPushButton::clicked, this, [this] {
        if (const auto failure = failure_of([this] { refresh_members(); })) {
            show_critical(window(), u"Aktualisieren fehlgeschlagen"_s, *failure);
        }
    });
    for (QPushButton* button : {edit_button, data_button, delete_button, refresh_button}) {
        tools->addWidget(button);
    }
    layout->addLayout(tools);

    // After a deletion: what was deleted, and the way back for a few seconds.
    undo_bar_ = new QFrame;
    undo_bar_->setObjectName(u"messageBar"_s);
    // The button is dark green on white here: the sidebar's white "quiet" look would be
    // unreadable on the pale bar.
    undo_bar_->setStyleSheet(u"QFrame#messageBar { background: #e4efe9; border: 1px solid "
                             u"#b9d5c8; border-radius: 8px; }"
                             u"QFrame#messageBar QPushButton { background: #ffffff; color: "
                             u"#1f5446; border: 1px solid #287461; }"
                             u"QFrame#messageBar QPushButton:focus { border: 2px solid "
                             u"#1f5446; }"_s);
    auto* undo_layout = new QHBoxLayout(undo_bar_);
    undo_layout->setContentsMargins(14, 6, 8, 6);
    undo_layout->setSpacing(10);
    undo_label_ = new QLabel;
    undo_label_->setAccessibleName(u"Meldung"_s);
    undo_layout->addWidget(undo_label_, 1);
    auto* undo_button = make_button(u"Rückgängig"_s, u"quiet"_s);
    connect(undo_button, &QPushButton::clicked, this, &MembersPage::undo_delete);
    undo_layout->addWidget(undo_button);
    undo_bar_->hide();
    undo_timer_ = new QTimer(this);
    undo_timer_->setObjectName(u"undoTimer"_s);
    undo_timer_->setSingleShot(true);
    undo_timer_->setInterval(UNDO_MS);
    connect(undo_timer_, &QTimer::timeout, this, &MembersPage::dismiss_undo);
    layout->addWidget(undo_bar_);

    collator_ = QCollator(QLocale(QLocale::German, QLocale::Germany));
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
    collator_.setNumericMode(true);

    members_table_ = new QTableView;
    members_model_ = new MemberTableModel(*this, members_table_);
    members_table_->setModel(members_model_);
    setup_table(members_table_);
    members_table_->setAccessibleName(u"Mitglieder"_s);
    // The corner button (hidden with the row header) is a button too; screen readers list it.
    if (auto* corner = members_table_->findChild<QAbstractButton*>()) {
        corner->setAccessibleName(u"Alle auswählen"_s);
    }
    QHeaderView* columns = members_table_->horizontalHeader();
    columns->setSectionResizeMode(0, QHeaderView::Stretch);
    columns->setSectionResizeMode(2, QHeaderView::Stretch);
    // Group, birthday and state fit their contents; apply_member_filter sizes them.
    for (const int column : FITTED_COLUMNS) {
        columns->setSectionResizeMode(column, QHeaderView::Fixed);
    }
    columns->setSectionResizeMode(5, QHeaderView::Stretch);
    members_table_->setColumnHidden(ID_COLUMN, true);
    columns->setSectionResizeMode(SAY_COLUMN, QHeaderView::Fixed);
    columns->setSectionResizeMode(NEXT_BIRTHDAY_COLUMN, QHeaderView::Fixed);
    columns->setSectionResizeMode(TURNS_COLUMN, QHeaderView::Fixed);
    // On screen the two birthday columns stand right of "Geburtstag".
    columns->moveSection(columns->visualIndex(NEXT_BIRTHDAY_COLUMN), 4);
    columns->moveSection(columns->visualIndex(TURNS_COLUMN), 5);
    columns->setSectionResizeMode(MEMBER_SINCE_COLUMN, QHeaderView::Fixed);
    columns->moveSection(columns->visualIndex(MEMBER_SINCE_COLUMN), 6);
    // The page sorts by itself (the view's own sorting would compare the shown texts, and
    // "in 9 Tagen" comes after "in 12 Tagen" that way): a header click flips the indicator,
    // and the rows are shown again in that order.
    members_table_->setSortingEnabled(false);
    columns->setSectionsClickable(true);
    columns->setSortIndicatorShown(true);
    sort_column_ = NEXT_BIRTHDAY_COLUMN;
    columns->setSortIndicator(sort_column_, sort_order_);
    // Name and address first; the notes, the short columns and the birthdays give way.
    column_rule_ = new ColumnRule(members_table_, {0, 2},
                                  {5, TURNS_COLUMN, SAY_COLUMN, 1, 4, 3, NEXT_BIRTHDAY_COLUMN});
    connect(columns, &QHeaderView::sortIndicatorChanged, this,
            [this](int column, Qt::SortOrder order) {
                sort_column_ = column;
                sort_order_ = order;
                sorted_valid_ = false;
                apply_member_filter();
            });
    paint_cell_backgrounds(members_table_);
    members_table_->setMinimumHeight(360);
    // Tab leaves the table; the arrows move inside it. Enter, F2 and Entf act on the row.
    members_table_->setTabKeyNavigation(false);
    members_table_->installEventFilter(this);
    connect(members_table_, &QTableView::doubleClicked, this, &MembersPage::edit_member);
    empty_label_ = new QLabel(members_table_->viewport());
    empty_label_->setAccessibleName(u"Hinweis zur Mitgliederliste"_s);
    empty_label_->setProperty("role", u"muted"_s);
    empty_label_->setAlignment(Qt::AlignCenter);
    empty_label_->setWordWrap(true);
    auto* empty_layout = new QVBoxLayout(members_table_->viewport());
    empty_layout->addWidget(empty_label_, 0, Qt::AlignCenter);
    empty_label_->hide();
    layout->addWidget(members_table_, 1);
}

bool MembersPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == members_table_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if (mods == Qt::NoModifier) {
            switch (key->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_F2:
                edit_member();
                return true;
            case Qt::Key_Delete:
                delete_member();
                return true;
            default:
                break;
            }
        }
        return QWidget::eventFilter(watched, event);
    }
    const auto tile_filter = [this, watched]() -> std::optional<TileFilter> {
        if (watched == stat_total_) {
            return TileFilter::all;
        }
        if (watched == stat_active_) {
            return TileFilter::active;
        }
        if (watched == stat_today_) {
            return TileFilter::today;
        }
        return std::nullopt;
    };
    const std::optional<TileFilter> filter = tile_filter();
    if (!filter) {
        return QWidget::eventFilter(watched, event);
    }
    bool clicked = false;
    if (event->type() == QEvent::MouseButtonRelease) {
        clicked = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
    } else if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        clicked = key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
    }
    if (!clicked) {
        return QWidget::eventFilter(watched, event);
    }
    set_tile_filter(*filter == tile_filter_ ? TileFilter::all : *filter);
    return true;
}

void MembersPage::set_tile_filter(TileFilter filter) {
    tile_filter_ = filter;
    _show_tile_filter();
    apply_member_filter();
}

void MembersPage::_show_tile_filter() {
    const QList<std::pair<QFrame*, TileFilter>> tiles{{stat_active_, TileFilter::active},
                                                      {stat_today_, TileFilter::today}};
    for (const auto& [tile, filter] : tiles) {
        const bool on = filter == tile_filter_;
        tile->setStyleSheet(on ? TILE_ON_STYLE : QString());
        tile->setAccessibleDescription(on ? u"Filter eingeschaltet"_s : QString());
    }
}

void MembersPage::focus_search() {
    member_search_edit_->setFocus(Qt::ShortcutFocusReason);
    member_search_edit_->selectAll();
}

void MembersPage::_refill_groups() {
    // The choice stays across refreshes while its group is still there.
    const QVariant chosen = group_combo_->currentData();
    // Each group once before the sort: a club has many members in few groups.
    QSet<QString> seen;
    QStringList groups;
    bool without = false;
    for (const Member& member : std::as_const(all_members_)) {
        if (member.group_name.isEmpty()) {
            without = true;
        } else if (!seen.contains(member.group_name)) {
            seen.insert(member.group_name);
            groups.append(member.group_name);
        }
    }
    std::sort(groups.begin(), groups.end(), collator_);
    const QSignalBlocker blocker(group_combo_);
    group_combo_->clear();
    group_combo_->addItem(u"Alle Gruppen"_s);
    for (const QString& group : std::as_const(groups)) {
        group_combo_->addItem(group, group);
    }
    if (without && !groups.isEmpty()) {
        group_combo_->addItem(u"Ohne Gruppe"_s, QString(u""_s));
    }
    const int index = chosen.isValid() ? group_combo_->findData(chosen) : 0;
    group_combo_->setCurrentIndex(std::max(index, 0));
}

void MembersPage::refresh_members() {
    all_members_ = members_.list();
    // A member whose deletion waits for the undo is gone for the user already.
    if (deleted_member_ && deleted_member_->id) {
        const qint64 pending = *deleted_member_->id;
        all_members_.removeIf([pending](const Member& m) { return m.id && *m.id == pending; });
    }
    const QDate today = current_date();
    qsizetype active = 0;
    qsizetype due_today = 0;
    for (const Member& member : std::as_const(all_members_)) {
        if (!member.active) {
            continue;
        }
        ++active;
        if (is_due_on(member.birthday_day, member.birthday_month, today)) {
            ++due_today;
        }
    }
    set_stat(stat_total_, all_members_.size());
    set_stat(stat_active_, active);
    set_stat(stat_today_, due_today);
    _refill_groups();
    apply_member_filter();
}

void MembersPage::_prepare_member_texts() {
    // Cheap while both lists share their data, which they do until the next refresh.
    const QDate today = current_date();
    if (texts_source_ != all_members_ || member_texts_.size() != all_members_.size() ||
        texts_date_ != today) {
        texts_source_ = all_members_;
        texts_date_ = today;
        member_texts_.clear();
        member_texts_.reserve(all_members_.size());
        for (const Member& member : std::as_const(all_members_)) {
            MemberTexts texts;
            texts.birthday = member.birthday_text();
            texts.id = member.id ? QString::number(*member.id) : QString();
            texts.say = say_mark(member);
            texts.search_line = search_line(member, texts.birthday);
            if (member.member_since) {
                const MemberSince& since = *member.member_since;
                texts.since_text = member.member_since_text();
                texts.since_key = since.year * 10000 + since.month * 100 + since.day;
            }
            if (const auto next = next_birthday(member, today)) {
                texts.days = next->days;
                texts.next_text = days_until_text(next->days);
                if (member.share_age && member.birthday_year && *member.birthday_year > 0) {
                    const std::optional<int> age = age_on(member.birthday_year, next->date);
                    if (age && *age >= 0) {
                        texts.turns = *age;
                        texts.turns_text = QString::number(*age);
                    }
                }
            }
            member_texts_.append(texts);
        }
        sorted_valid_ = false;
    }
    members_table_->ensurePolished();
    // Texts of members long gone are dropped now and then.
    if (members_table_->font() != text_width_font_ ||
        text_widths_.size() > 4 * all_members_.size() + 1000) {
        text_width_font_ = members_table_->font();
        text_widths_.clear();
        // All widths of a member are measured together.
        for (MemberTexts& texts : member_texts_) {
            texts.group_width = -1;
        }
    }
}

int MembersPage::_text_width(const QString& text) {
    auto known = text_widths_.constFind(text);
    if (known == text_widths_.cend()) {
        known = text_widths_.insert(text, QFontMetrics(text_width_font_).horizontalAdvance(text));
    }
    return *known;
}

void MembersPage::apply_member_filter() {
    const QString needle = member_search_edit_->text().trimmed().toLower();
    _prepare_member_texts();
    const QVariant group = group_combo_->currentData();
    const bool by_group = group.isValid();
    const QString group_name = group.toString();
    const auto shown = [&](qsizetype index) {
        const Member& member = std::as_const(all_members_)[index];
        if (tile_filter_ != TileFilter::all && !member.active) {
            return false;
        }
        if (tile_filter_ == TileFilter::without_member_since && member.member_since) {
            return false;
        }
        if (tile_filter_ == TileFilter::today && member_texts_[index].days != 0) {
            return false;
        }
        if (by_group && member.group_name != group_name) {
            return false;
        }
        return needle.isEmpty() || member_texts_[index].search_line.contains(needle);
    };
    // The members in sort order, narrowed: what a sort of the shown ones alone would give,
    // since equal keys keep the store's order either way.
    const QList<qsizetype>& sorted = _sorted_members();
    members_model_->begin_refill();
    shown_.clear();
    shown_.reserve(sorted.size());
    for (const qsizetype i : sorted) {
        if (shown(i)) {
            shown_.append(i);
        }
    }
    members_model_->end_refill();
    const int count = static_cast<int>(shown_.size());

    const int active_width = _text_width(u"Aktiv"_s);
    const int inactive_width = _text_width(u"Inaktiv"_s);
    ColumnFit group_fit;
    ColumnFit birthday_fit;
    ColumnFit active_fit;
    ColumnFit say_fit;
    ColumnFit next_fit;
    ColumnFit turns_fit;
    ColumnFit since_fit;
    for (int row = 0; row < count; ++row) {
        const qsizetype i = shown_[row];
        const Member& member = std::as_const(all_members_)[i];
        MemberTexts& texts = member_texts_[i];
        if (texts.group_width < 0) {
            texts.group_width = _text_width(member.group_name);
            texts.birthday_width = _text_width(texts.birthday);
            texts.say_width = _text_width(texts.say);
            texts.next_width = _text_width(texts.next_text);
            texts.turns_width = _text_width(texts.turns_text);
            texts.since_width = _text_width(texts.since_text);
        }
        group_fit.add(texts.group_width, row);
        birthday_fit.add(texts.birthday_width, row);
        active_fit.add(member.active ? active_width : inactive_width, row);
        say_fit.add(texts.say_width, row);
        next_fit.add(texts.next_width, row);
        turns_fit.add(texts.turns_width, row);
        since_fit.add(texts.since_width, row);
    }
    // Group, birthday and state fit their contents.
    group_fit.apply(members_table_, 1);
    birthday_fit.apply(members_table_, 3);
    active_fit.apply(members_table_, 4);
    say_fit.apply(members_table_, SAY_COLUMN);
    next_fit.apply(members_table_, NEXT_BIRTHDAY_COLUMN);
    turns_fit.apply(members_table_, TURNS_COLUMN);
    since_fit.apply(members_table_, MEMBER_SINCE_COLUMN);
    // Shown once any member has an entry date: a club that keeps none keeps its table as wide
    // as before.
    // (The rule then shares out the width with the column shown or not.)
    column_rule_->set_shown(
        MEMBER_SINCE_COLUMN,
        std::any_of(member_texts_.cbegin(), member_texts_.cend(),
                    [](const MemberTexts& texts) { return texts.since_key >= 0; }));
    if (count == 0) {
        empty_label_->setText(all_members_.isEmpty() ? EMPTY_CLUB : NOTHING_FOUND);
        empty_label_->show();
    } else {
        empty_label_->hide();
    }
}

const QList<qsizetype>& MembersPage::_sorted_members() {
    if (!sorted_valid_) {
        sorted_.clear();
        sorted_.reserve(all_members_.size());
        for (qsizetype i = 0; i < all_members_.size(); ++i) {
            sorted_.append(i);
        }
        // Equal keys keep the store's order.
        std::stable_sort(sorted_.begin(), sorted_.end(), [this](qsizetype a, qsizetype b) {
            return sort_order_ == Qt::AscendingOrder ? _less(a, b) : _less(b, a);
        });
        sorted_valid_ = true;
    }
    return sorted_;
}

bool MembersPage::_less(qsizetype a, qsizetype b) const {
    const MemberTexts& x = member_texts_[a];
    const MemberTexts& y = member_texts_[b];
    const Member& m = all_members_[a];
    const Member& n = all_members_[b];
    // Unknown values (no date, no age) come after the known ones.
    const auto known_first = [](int p, int q) {
        if ((p < 0) != (q < 0)) {
            return p >= 0;
        }
        return p < q;
    };
    switch (sort_column_) {
    case 1:
        return collator_.compare(m.group_name, n.group_name) < 0;
    case 2:
        return collator_.compare(m.email, n.email) < 0;
    case 3:
    case NEXT_BIRTHDAY_COLUMN:
        return known_first(x.days, y.days);
    case 4:
        return m.active && !n.active;
    case 5:
        return collator_.compare(m.note, n.note) < 0;
    case ID_COLUMN:
        return m.id.value_or(0) < n.id.value_or(0);
    case SAY_COLUMN:
        return collator_.compare(x.say, y.say) < 0;
    case TURNS_COLUMN:
        return known_first(x.turns, y.turns);
    case MEMBER_SINCE_COLUMN:
        return known_first(x.since_key, y.since_key);
    default:
        return collator_.compare(m.name, n.name) < 0;
    }
}

std::optional<qint64> MembersPage::selected_member_id() const {
    const QModelIndex current = members_table_->currentIndex();
    if (!current.isValid()) {
        return std::nullopt;
    }
    const QVariant id = members_model_->index(current.row(), 0).data(Qt::UserRole);
    if (!id.isValid()) {
        return std::nullopt;
    }
    return id.toLongLong();
}

std::optional<Member> MembersPage::_edit_in_dialog(const std::optional<Member>& member) {
    MemberDialog dialog(window(), member, member ? Member() : _new_member());
    // A failed save opens the dialog again with the input as it was, so nothing typed is lost.
    while (exec_dialog(dialog) == QDialog::Accepted) {
        std::optional<Member> saved;
        const auto failure =
            failure_of([this, &dialog, &saved] { saved = members_.save(dialog.get_member()); });
        if (!failure) {
            return saved;
        }
        show_critical(window(), u"Speichern fehlgeschlagen"_s, *failure);
    }
    return std::nullopt;
}

Member MembersPage::_new_member() const {
    // Settings that cannot be read leave the safe choice: a card, nothing told to others.
    Member blank;
    const MemberDefaults safe;
    blank.send_card = safe.send_card;
    blank.share_birthday = safe.share_birthday;
    blank.share_age = safe.share_age;
    static_cast<void>(failure_of(
        [this, &blank] { blank = new_member(SettingsRepository(members_.connection())); }));
    return blank;
}

void MembersPage::add_member() {
    const std::optional<Member> saved = _edit_in_dialog(std::nullopt);
    if (!saved) {
        return;
    }
    if (const auto failure = failure_of([this] { refresh_members(); })) {
        show_critical(window(), u"Aktualisieren fehlgeschlagen"_s, *failure);
    }
    Q_EMIT member_saved(*saved);
}

void MembersPage::edit_member() {
    const std::optional<qint64> id = selected_member_id();
    if (!id) {
        return;
    }
    std::optional<Member> member;
    if (const auto failure = failure_of([this, &member, &id] { member = members_.get(*id); })) {
        show_critical(window(), u"Mitglied bearbeiten"_s, *failure);
        return;
    }
    if (!member) {
        return;
    }
    const std::optional<Member> saved = _edit_in_dialog(member);
    if (!saved) {
        return;
    }
    if (const auto failure = failure_of([this] { refresh_members(); })) {
        show_critical(window(), u"Aktualisieren fehlgeschlagen"_s, *failure);
    }
    Q_EMIT member_saved(*saved);
}

void MembersPage::delete_member() {
    const std::optional<qint64> id = selected_member_id();
    if (!id) {
        return;
    }
    std::optional<Member> member;
    if (const auto failure = failure_of([this, &member, &id] { member = members_.get(*id); })) {
        show_critical(window(), u"Löschen fehlgeschlagen"_s, *failure);
        return;
    }
    if (!member) {
        return;
    }
    // "Nein" is the default: Enter on a question that came from Entf must not delete.
    const MessageRequest question{QMessageBox::Question, u"Mitglied löschen"_s,
                                  DELETE_QUESTION.arg(member->name),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No};
    if (show_message(window(), question) != QMessageBox::Yes) {
        return;
    }
    // An earlier deletion still open for undo is carried out now.
    if (!finish_pending_delete())
        return;
    // The deletion itself waits until the undo is no longer offered: undone, the member keeps
    // its id and its send-log rows, so a mail already sent today is not sent again.
    deleted_member_ = member;
    set_spoken_text(undo_label_, u"„%1“ gelöscht."_s.arg(member->name));
    undo_bar_->show();
    undo_timer_->start();
    if (const auto failure = failure_of([this] { refresh_members(); })) {
        show_critical(window(), u"Aktualisieren fehlgeschlagen"_s, *failure);
    }
}

void MembersPage::undo_delete() {
    undo_timer_->stop();
    deleted_member_.reset();
    undo_bar_->hide();
    if (const auto failure = failure_of([this] { refresh_members(); })) {
        show_critical(window(), u"Aktualisieren fehlgeschlagen"_s, *failure);
    }
}

void MembersPage::dismiss_undo() {
    undo_timer_->stop();
    undo_bar_->hide();
    finish_pending_delete();
    if (const auto failure = failure_of([this] { refresh_members(); })) {
        show_critical(window(), u"Aktualisieren fehlgeschlagen"_s, *failure);
    }
}

bool MembersPage::finish_pending_delete() {
    if (!deleted_member_ || !deleted_member_->id)
        return true;
    const qint64 id = *deleted_member_->id;
    deleted_member_.reset();
    undo_timer_->stop();
    undo_bar_->hide();
    if (const auto failure = failure_of([this, id] { members_.delete_member(id); })) {
        show_critical(window(), u"Löschen fehlgeschlagen"_s, *failure);
        return false;
    }
    return true;
}

void MembersPage::import_members() {
    const QString path =
        get_open_file_name(window(), u"CSV importieren"_s, QString(), import_file_filter());
    if (path.isEmpty()) {
        return;
    }
    const QDate today = current_date();
    std::unique_ptr<ImportPreviewDialog> dialog;
    if (const auto failure = failure_of([this, &path, &today, &dialog] {
            dialog = std::make_unique<ImportPreviewDialog>(
                MemberImport::from_file(path), members_.connection(), QFileInfo(path).fileName(),
                today, window());
        })) {
        show_critical(window(), u"CSV-Import fehlgeschlagen"_s, *failure);
        return;
    }
    // Nothing is stored before "Importieren".
    if (exec_dialog(*dialog) != QDialog::Accepted) {
        return;
    }
    const DuplicatePolicy policy = dialog->duplicate_policy();
    MemberImportResult result;
    // One transaction: on a failure nothing of the file is stored.
    const auto failure = failure_of([this, &dialog, policy, &today, &result] {
        result = apply_import(members_.connection(), dialog->preview(), policy, today);
    });
    const auto refresh_failure = failure_of([this] { refresh_members(); });
    if (failure) {
        show_critical(window(), u"CSV-Import fehlgeschlagen"_s, *failure);
        return;
    }
    if (refresh_failure) {
        show_critical(window(), u"Aktualisieren fehlgeschlagen"_s, *refresh_failure);
    } else if (!result.due_today.isEmpty()) {
        // Only members that came in or changed to a birthday today start the check; a
        // skipped duplicate never does.
        Q_EMIT members_imported();
    }
    const QStringList skipped = skipped_duplicates(dialog->preview(), policy);
    const bool left_out = !result.problems.isEmpty() || result.duplicates > 0;
    show_message(window(), {left_out ? QMessageBox::Warning : QMessageBox::Information,
                            u"CSV importiert"_s, import_message(result, skipped)});
}

void MembersPage::export_members() {
    QString selected = export_file_types().first().filter;
    const QString chosen = get_save_file_name(window(), u"CSV exportieren"_s, u"mitglieder.csv"_s,
                                              export_filters(), &selected);
    if (chosen.isEmpty()) {
        return;
    }
    const ExportFileType& type = export_type_of_filter(selected);
    const QString path = path_for_type(chosen, type);
    // The file dialog asked before replacing the chosen file, not this one.
    if (path != chosen && QFileInfo::exists(path) &&
        !ask_question(
            window(), u"CSV exportieren"_s,
            u"Die Datei „%1“ gibt es schon. Ersetzen?"_s.arg(QFileInfo(path).fileName()))) {
        return;
    }
    if (const auto failure = failure_of([this, &path, &type] {
            lindora::export_members(members_.connection(), path, type.format);
        })) {
        show_critical(window(), u"CSV-Export fehlgeschlagen"_s, *failure);
        return;
    }
    show_information(window(), u"CSV exportiert"_s, u"Export abgeschlossen."_s);
}

void MembersPage::export_member_data() {
    const std::optional<qint64> id = selected_member_id();
    if (!id) {
        return;
    }
    std::optional<Member> member;
    if (const auto failure = failure_of([this, &member, &id] { member = members_.get(*id); })) {
        show_critical(window(), u"Datenexport fehlgeschlagen"_s, *failure);
        return;
    }
    if (!member) {
        return;
    }
    const QString path =
        get_save_file_name(window(), u"Daten exportieren"_s, member_data_file_name(member->name),
                           u"JSON-Dateien (*.json)"_s);
    if (path.isEmpty()) {
        return;
    }
    int rows = 0;
    if (const auto failure = failure_of(
            [this, &id, &path, &rows] { rows = members_.export_member_data(*id, path); })) {
        show_critical(window(), u"Datenexport fehlgeschlagen"_s, *failure);
        return;
    }
    show_information(
        window(), u"Daten exportiert"_s,
        u"Die gespeicherten Daten von „%1“ und %2 des Versandprotokolls stehen in „%3“."_s.arg(
            member->name, count_of(rows, u"Eintrag"_s, u"Einträge"_s),
            QDir::toNativeSeparators(path)));
}

QString member_data_file_name(const QString& name) {
    // Letters, digits, blanks and hyphens only: a name never makes a path of its own.
    QString base;
    for (const QChar c : name) {
        if (c.isLetterOrNumber() || c == u'-') {
            base.append(c);
        } else if (c.isSpace()) {
            base.append(u' ');
        }
    }
    base = base.simplified().left(60).trimmed();
    return (base.isEmpty() ? u"Mitglied"_s : base) + u" - Daten.json"_s;
}

} // namespace lindora
