#include "lindora/birthday.h"
#include "lindora/clock.h"
#include "lindora/gui/dialogs.h"
#include "lindora/gui/failures.h"
#include "lindora/gui/main_window.h"
#include "lindora/gui/member_dialog.h"
#include "lindora/gui/widgets.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

constexpr int ROW_HEIGHT = 34;
constexpr int ID_COLUMN = 6;
constexpr qsizetype MAX_SHOWN_IMPORT_ERRORS = 10;

QString active_text(const Member& member) {
    return member.active ? u"Aktiv"_s : u"Inaktiv"_s;
}

// What the search looks through: the shown texts in column order, one space between them, so
// that a search may run across the border of two neighbouring texts.
QString search_line(const Member& member) {
    return QStringList{member.name,
                       member.group_name,
                       member.email,
                       member.birthday_text(),
                       member.active ? u"aktiv"_s : u"inaktiv"_s,
                       member.note}
        .join(u' ')
        .toLower();
}

QTableWidgetItem* make_cell(const QString& text, Qt::Alignment alignment) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(alignment);
    return item;
}

void set_stat(QFrame* tile, qsizetype count) {
    if (auto* number = tile->findChild<QLabel*>(u"value"_s)) {
        number->setText(QString::number(count));
    }
}

// Leaves a table's updates and sorting as they were before.
class FillGuard {
public:
    explicit FillGuard(QTableWidget* table)
        : table_(table), updates_(table->updatesEnabled()), sorting_(table->isSortingEnabled()) {
        table_->setUpdatesEnabled(false);
        table_->setSortingEnabled(false);
    }
    ~FillGuard() {
        table_->setSortingEnabled(sorting_);
        table_->setUpdatesEnabled(updates_);
    }
    FillGuard(const FillGuard&) = delete;
    FillGuard& operator=(const FillGuard&) = delete;

private:
    QTableWidget* table_;
    bool updates_;
    bool sorting_;
};

QString import_message(const ImportResult& result) {
    QString text = QString::number(result.imported) + u" Mitglieder importiert."_s;
    if (!result.errors.isEmpty()) {
        text += u"\n\n"_s + result.errors.mid(0, MAX_SHOWN_IMPORT_ERRORS).join(u'\n');
        if (result.errors.size() > MAX_SHOWN_IMPORT_ERRORS) {
            text += u"\n... und "_s +
                    QString::number(result.errors.size() - MAX_SHOWN_IMPORT_ERRORS) +
                    u" weitere Fehler."_s;
        }
    }
    return text;
}

} // namespace

void MainWindow::_build_members_page() {
    auto frame = make_page(u"Mitglieder"_s, u"Geburtstage und Empfänger sauber verwalten."_s);
    QVBoxLayout* layout = frame.layout;

    QHBoxLayout* header = frame.header();
    auto* new_button = make_button(u"Neu"_s, u"primary"_s);
    connect(new_button, &QPushButton::clicked, this, &MainWindow::add_member);
    auto* send_button = make_button(u"Heute senden"_s);
    connect(send_button, &QPushButton::clicked, this, &MainWindow::send_due_cards_now);
    auto* import_button = make_button(u"CSV importieren"_s);
    connect(import_button, &QPushButton::clicked, this, &MainWindow::import_members);
    auto* export_button = make_button(u"CSV exportieren"_s);
    connect(export_button, &QPushButton::clicked, this, &MainWindow::export_members);
    for (QPushButton* button : {new_button, send_button, import_button, export_button}) {
        header->addWidget(button);
    }

    auto* stats = new QHBoxLayout;
    stats->setSpacing(14);
    stat_total = make_stat(u"0"_s, u"Mitglieder gesamt"_s);
    stat_active = make_stat(u"0"_s, u"Aktiv"_s);
    stat_today = make_stat(u"0"_s, u"Heute Geburtstag"_s);
    for (QFrame* tile : {stat_total, stat_active, stat_today}) {
        stats->addWidget(tile);
    }
    layout->addLayout(stats);

    auto* tools = new QHBoxLayout;
    tools->setSpacing(10);
    member_search_edit = new QLineEdit;
    member_search_edit->setPlaceholderText(u"Suchen nach Name, E-Mail, Notiz oder Datum"_s);
    member_search_edit->setAccessibleName(u"Suchen"_s);
    connect(member_search_edit, &QLineEdit::textChanged, this, &MainWindow::apply_member_filter);
    tools->addWidget(member_search_edit, 1);
    auto* edit_button = make_button(u"Bearbeiten"_s);
    connect(edit_button, &QPushButton::clicked, this, &MainWindow::edit_member);
    auto* delete_button = make_button(u"Löschen"_s, u"danger"_s);
    connect(delete_button, &QPushButton::clicked, this, &MainWindow::delete_member);
    auto* refresh_button = make_button(u"Aktualisieren"_s);
    connect(refresh_button, &QPushButton::clicked, this, [this] {
        if (const auto failure = failure_of([this] { refresh_members(); })) {
            show_critical(this, u"Aktualisieren fehlgeschlagen"_s, *failure);
        }
    });
    for (QPushButton* button : {edit_button, delete_button, refresh_button}) {
        tools->addWidget(button);
    }
    layout->addLayout(tools);

    members_table = new QTableWidget(0, 7);
    setup_table(members_table);
    members_table->setAccessibleName(u"Mitglieder"_s);
    // The corner button (hidden with the row header) is a button too; screen readers list it.
    if (auto* corner = members_table->findChild<QAbstractButton*>()) {
        corner->setAccessibleName(u"Alle auswählen"_s);
    }
    members_table->setHorizontalHeaderLabels(
        {u"Name"_s, u"Gruppe"_s, u"E-Mail"_s, u"Geburtstag"_s, u"Aktiv"_s, u"Notiz"_s, u"ID"_s});
    QHeaderView* columns = members_table->horizontalHeader();
    columns->setSectionResizeMode(0, QHeaderView::Stretch);
    columns->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    columns->setSectionResizeMode(2, QHeaderView::Stretch);
    columns->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    columns->setSectionResizeMode(4, QHeaderView::ResizeToContents);
    columns->setSectionResizeMode(5, QHeaderView::Stretch);
    members_table->setColumnHidden(ID_COLUMN, true);
    members_table->setSortingEnabled(false);
    members_table->setMinimumHeight(360);
    connect(members_table, &QTableWidget::cellDoubleClicked, this, &MainWindow::edit_member);
    layout->addWidget(members_table, 1);

    pages->addWidget(frame.page);
}

void MainWindow::refresh_members() {
    all_members = members.list();
    const QDate today = current_date();
    qsizetype active = 0;
    qsizetype due_today = 0;
    for (const Member& member : std::as_const(all_members)) {
        if (!member.active) {
            continue;
        }
        ++active;
        if (is_due_on(member.birthday_day, member.birthday_month, today)) {
            ++due_today;
        }
    }
    set_stat(stat_total, all_members.size());
    set_stat(stat_active, active);
    set_stat(stat_today, due_today);
    apply_member_filter();
}

void MainWindow::apply_member_filter() {
    // The lines only change with the members; a keystroke reuses them. Comparing with the
    // list they came from is cheap while both share their data.
    if (_search_source != all_members || _search_lines.size() != all_members.size()) {
        _search_source = all_members;
        _search_lines.clear();
        _search_lines.reserve(all_members.size());
        for (const Member& member : std::as_const(all_members)) {
            _search_lines.append(search_line(member));
        }
    }

    const QString needle = member_search_edit->text().trimmed().toLower();
    QList<qsizetype> shown;
    shown.reserve(all_members.size());
    for (qsizetype i = 0; i < all_members.size(); ++i) {
        if (needle.isEmpty() || _search_lines[i].contains(needle)) {
            shown.append(i);
        }
    }

    constexpr Qt::Alignment LEFT = Qt::AlignLeft | Qt::AlignVCenter;
    const FillGuard guard(members_table);
    // Emptied first, so the rows below get fresh cells without replacing old ones one by one.
    members_table->setRowCount(0);
    members_table->setRowCount(static_cast<int>(shown.size()));
    for (int row = 0; row < shown.size(); ++row) {
        const Member& member = all_members[shown[row]];
        const QString id = member.id ? QString::number(*member.id) : QString();
        QTableWidgetItem* name = make_cell(member.name, LEFT);
        if (member.id) {
            name->setData(Qt::UserRole, *member.id);
        }
        members_table->setItem(row, 0, name);
        members_table->setItem(row, 1, make_cell(member.group_name, LEFT));
        members_table->setItem(row, 2, make_cell(member.email, LEFT));
        members_table->setItem(row, 3, make_cell(member.birthday_text(), LEFT));
        members_table->setItem(row, 4, make_cell(active_text(member), Qt::AlignCenter));
        members_table->setItem(row, 5, make_cell(member.note, LEFT));
        members_table->setItem(row, ID_COLUMN, make_cell(id, LEFT));
        // New rows already have the default height of 34 px; setting it again costs time.
        if (members_table->rowHeight(row) != ROW_HEIGHT) {
            members_table->setRowHeight(row, ROW_HEIGHT);
        }
    }
}

std::optional<qint64> MainWindow::selected_member_id() const {
    const int row = members_table->currentRow();
    if (row < 0) {
        return std::nullopt;
    }
    const QTableWidgetItem* name = members_table->item(row, 0);
    if (name == nullptr) {
        return std::nullopt;
    }
    const QVariant id = name->data(Qt::UserRole);
    if (!id.isValid()) {
        return std::nullopt;
    }
    return id.toLongLong();
}

std::optional<Member> MainWindow::_edit_in_dialog(const std::optional<Member>& member) {
    MemberDialog dialog(this, member);
    // A failed save opens the dialog again with the input as it was, so nothing typed is lost.
    while (exec_dialog(dialog) == QDialog::Accepted) {
        std::optional<Member> saved;
        const auto failure =
            failure_of([this, &dialog, &saved] { saved = members.save(dialog.get_member()); });
        if (!failure) {
            return saved;
        }
        show_critical(this, u"Speichern fehlgeschlagen"_s, *failure);
    }
    return std::nullopt;
}

void MainWindow::add_member() {
    const std::optional<Member> saved = _edit_in_dialog(std::nullopt);
    if (!saved) {
        return;
    }
    if (const auto failure = failure_of([this] { refresh_members(); })) {
        show_critical(this, u"Aktualisieren fehlgeschlagen"_s, *failure);
    }
    check_after_member_change(saved);
}

void MainWindow::edit_member() {
    const std::optional<qint64> id = selected_member_id();
    if (!id) {
        return;
    }
    std::optional<Member> member;
    if (const auto failure = failure_of([this, &member, &id] { member = members.get(*id); })) {
        show_critical(this, u"Mitglied bearbeiten"_s, *failure);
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
        show_critical(this, u"Aktualisieren fehlgeschlagen"_s, *failure);
    }
    check_after_member_change(saved);
}

void MainWindow::delete_member() {
    const std::optional<qint64> id = selected_member_id();
    if (!id) {
        return;
    }
    if (!ask_question(this, u"Mitglied löschen"_s, u"Dieses Mitglied wirklich löschen?"_s)) {
        return;
    }
    if (const auto failure = failure_of([this, &id] {
            members.delete_member(*id);
            refresh_members();
        })) {
        show_critical(this, u"Löschen fehlgeschlagen"_s, *failure);
    }
}

void MainWindow::import_members() {
    const QString path = get_open_file_name(this, u"CSV importieren"_s, QString(),
                                            u"CSV-Dateien (*.csv);;Alle Dateien (*)"_s);
    if (path.isEmpty()) {
        return;
    }
    const qsizetype count_before = all_members.size();
    ImportResult result;
    const auto failure = failure_of([this, &path, &result] { result = members.import_csv(path); });
    // Rows stored before a failure stay stored; the page shows them either way.
    const auto refresh_failure = failure_of([this] { refresh_members(); });
    if (failure) {
        if (!refresh_failure && all_members.size() > count_before) {
            check_after_member_change();
        }
        show_critical(this, u"CSV-Import fehlgeschlagen"_s, *failure);
        return;
    }
    if (refresh_failure) {
        show_critical(this, u"Aktualisieren fehlgeschlagen"_s, *refresh_failure);
    } else {
        check_after_member_change();
    }
    show_information(this, u"CSV importiert"_s, import_message(result));
}

void MainWindow::export_members() {
    const QString path = get_save_file_name(this, u"CSV exportieren"_s, u"mitglieder.csv"_s,
                                            u"CSV-Dateien (*.csv)"_s);
    if (path.isEmpty()) {
        return;
    }
    if (const auto failure = failure_of([this, &path] { members.export_csv(path); })) {
        show_critical(this, u"CSV-Export fehlgeschlagen"_s, *failure);
        return;
    }
    show_information(this, u"CSV exportiert"_s, u"Export abgeschlossen."_s);
}

} // namespace lindora
