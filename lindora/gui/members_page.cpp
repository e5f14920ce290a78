#include "lindora/gui/members_page.h"

#include "lindora/birthday.h"
#include "lindora/clock.h"
#include "lindora/db/member_export.h"
#include "lindora/db/member_import.h"
#include "lindora/gui/dialogs.h"
#include "lindora/gui/failures.h"
#include "lindora/gui/import_preview_dialog.h"
#include "lindora/gui/member_dialog.h"
#include "lindora/gui/run_controller.h"
#include "lindora/gui/widgets.h"
#include "lindora/settings.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

constexpr int ROW_HEIGHT = 34;
constexpr int ID_COLUMN = 6;
// After the hidden id, so that the columns before keep their places.
constexpr int SAY_COLUMN = 7;
constexpr qsizetype MAX_SHOWN_IMPORT_ERRORS = 10;
const QString DELETE_QUESTION =
    u"Dieses Mitglied wirklich löschen?\n\nIm Versandprotokoll bleiben die Einträge über das "
    u"Mitglied ohne Namen und Adresse stehen (Datum, Art und Status), damit die Zahlen "
    u"stimmen."_s;
constexpr int FITTED_COLUMNS[] = {1, 3, 4};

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

// Left and vertically centred is what the view gives a cell without an alignment of its own;
// only the centred cells carry one, which spares every other cell a second value.
QTableWidgetItem* make_cell(const QString& text) {
    return new QTableWidgetItem(text);
}

QTableWidgetItem* make_centred_cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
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

// Sizes a column as QHeaderView::ResizeToContents would, over all rows rather than a sample of
// them, and much quicker: the delegate's size hint (which carries the style sheet's padding, the
// same in every cell) is asked only for the cells whose text is widest in plain font metrics,
// one cell per width, with a margin for the rounding of the delegate's text layout.
class ColumnFit {
public:
    void add(int width, int row) {
        if (!row_of_width_.contains(width)) {
            row_of_width_.insert(width, row);
        }
        widest_ = std::max(widest_, width);
    }

    void apply(QTableWidget* table, int column) const {
        constexpr int SLACK = 2;
        int width = 0;
        for (auto it = row_of_width_.cbegin(); it != row_of_width_.cend(); ++it) {
            if (it.key() >= widest_ - SLACK) {
                const QModelIndex index = table->model()->index(it.value(), column);
                width = std::max(width, table->sizeHintForIndex(index).width());
            }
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
    QHash<int, int> row_of_width_;
    int widest_ = -1;
};

// The member's say in a few words: what they agreed to, "keine" when nothing.
QString say_mark(const Member& member) {
    QStringList parts;
    if (member.send_card) {
        parts.append(u"Karte"_s);
    }
    if (member.share_birthday) {
        parts.append(u"Info"_s);
    }
    if (member.share_age) {
        parts.append(u"Alter"_s);
    }
    return parts.isEmpty() ? u"keine"_s : parts.join(u" · "_s);
}

QString say_tooltip(const Member& member) {
    const auto yes_no = [](bool flag) { return flag ? u"ja"_s : u"nein"_s; };
    return u"Glückwunschkarte senden: %1\nGeburtstag anderen mitteilen: %2\nAlter nennen: %3"_s.arg(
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
    QStringList counts{QString::number(result.imported) + u" Mitglieder importiert."_s};
    if (result.updated > 0) {
        counts.append(QString::number(result.updated) + u" Mitglieder aktualisiert."_s);
    }
    if (result.duplicates > 0) {
        counts.append(QString::number(result.duplicates) + u" doppelte Einträge übersprungen."_s);
    }
    if (!result.due_today.isEmpty()) {
        counts.append(QString::number(result.due_today.size()) +
                      u" Mitglieder haben heute Geburtstag."_s);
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
    for (QFrame* tile : {stat_total_, stat_active_, stat_today_}) {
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

    members_table_ = new QTableWidget(0, 8);
    setup_table(members_table_);
    members_table_->setAccessibleName(u"Mitglieder"_s);
    // The corner button (hidden with the row header) is a button too; screen readers list it.
    if (auto* corner = members_table_->findChild<QAbstractButton*>()) {
        corner->setAccessibleName(u"Alle auswählen"_s);
    }
    members_table_->setHorizontalHeaderLabels({u"Name"_s, u"Gruppe"_s, u"E-Mail"_s, u"Geburtstag"_s,
                                               u"Aktiv"_s, u"Notiz"_s, u"ID"_s, u"Einwilligung"_s});
    members_table_->horizontalHeaderItem(SAY_COLUMN)
        ->setToolTip(u"Karte: Glückwunschkarte senden, Info: Geburtstag anderen mitteilen, "
                     u"Alter: Alter nennen"_s);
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
    members_table_->setSortingEnabled(false);
    members_table_->setMinimumHeight(360);
    connect(members_table_, &QTableWidget::cellDoubleClicked, this, &MembersPage::edit_member);
    layout->addWidget(members_table_, 1);
}

void MembersPage::refresh_members() {
    all_members_ = members_.list();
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
    apply_member_filter();
}

void MembersPage::_prepare_member_texts(bool for_search) {
    // Cheap while both lists share their data, which they do until the next refresh.
    if (texts_source_ != all_members_ || member_texts_.size() != all_members_.size()) {
        texts_source_ = all_members_;
        member_texts_.clear();
        member_texts_.reserve(all_members_.size());
        for (const Member& member : std::as_const(all_members_)) {
            MemberTexts texts;
            texts.birthday = member.birthday_text();
            texts.id = member.id ? QString::number(*member.id) : QString();
            member_texts_.append(texts);
        }
        search_lines_built_ = false;
    }
    if (for_search && !search_lines_built_) {
        for (qsizetype i = 0; i < all_members_.size(); ++i) {
            member_texts_[i].search_line = search_line(all_members_[i]);
        }
        search_lines_built_ = true;
    }
    members_table_->ensurePolished();
    // Texts of members long gone are dropped now and then.
    if (members_table_->font() != text_width_font_ ||
        text_widths_.size() > 4 * all_members_.size() + 1000) {
        text_width_font_ = members_table_->font();
        text_widths_.clear();
        for (MemberTexts& texts : member_texts_) {
            texts.group_width = -1;
            texts.birthday_width = -1;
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
    _prepare_member_texts(!needle.isEmpty());
    const auto shown = [this, &needle](qsizetype index) {
        return needle.isEmpty() || member_texts_[index].search_line.contains(needle);
    };
    // Counted first, then filled in a second pass, without a list of the shown rows.
    int count = 0;
    for (qsizetype i = 0; i < all_members_.size(); ++i) {
        count += shown(i) ? 1 : 0;
    }

    const QString active_word = u"Aktiv"_s;
    const QString inactive_word = u"Inaktiv"_s;
    const int active_width = _text_width(active_word);
    const int inactive_width = _text_width(inactive_word);
    ColumnFit group_fit;
    ColumnFit birthday_fit;
    ColumnFit active_fit;
    ColumnFit say_fit;

    const FillGuard guard(members_table_);
    // Emptied first, so the rows below get fresh cells without replacing old ones one by one.
    members_table_->setRowCount(0);
    members_table_->setRowCount(count);
    int row = 0;
    for (qsizetype i = 0; i < all_members_.size(); ++i) {
        if (!shown(i)) {
            continue;
        }
        const Member& member = all_members_[i];
        MemberTexts& texts = member_texts_[i];
        QTableWidgetItem* name = make_cell(member.name);
        if (member.id) {
            name->setData(Qt::UserRole, *member.id);
        }
        members_table_->setItem(row, 0, name);
        members_table_->setItem(row, 1, make_cell(member.group_name));
        members_table_->setItem(row, 2, make_cell(member.email));
        members_table_->setItem(row, 3, make_cell(texts.birthday));
        members_table_->setItem(row, 4,
                                make_centred_cell(member.active ? active_word : inactive_word));
        members_table_->setItem(row, 5, make_cell(member.note));
        members_table_->setItem(row, ID_COLUMN, make_cell(texts.id));
        const QString say = say_mark(member);
        QTableWidgetItem* say_cell = make_cell(say);
        say_cell->setToolTip(say_tooltip(member));
        members_table_->setItem(row, SAY_COLUMN, say_cell);
        say_fit.add(_text_width(say), row);
        // New rows already have the default height of 34 px; setting it again costs time.
        if (members_table_->rowHeight(row) != ROW_HEIGHT) {
            members_table_->setRowHeight(row, ROW_HEIGHT);
        }

        if (texts.group_width < 0) {
            texts.group_width = _text_width(member.group_name);
        }
        if (texts.birthday_width < 0) {
            texts.birthday_width = _text_width(texts.birthday);
        }
        group_fit.add(texts.group_width, row);
        birthday_fit.add(texts.birthday_width, row);
        active_fit.add(member.active ? active_width : inactive_width, row);
        ++row;
    }
    // Group, birthday and state fit their contents.
    group_fit.apply(members_table_, 1);
    birthday_fit.apply(members_table_, 3);
    active_fit.apply(members_table_, 4);
    say_fit.apply(members_table_, SAY_COLUMN);
}

std::optional<qint64> MembersPage::selected_member_id() const {
    const int row = members_table_->currentRow();
    if (row < 0) {
        return std::nullopt;
    }
    const QTableWidgetItem* name = members_table_->item(row, 0);
    if (name == nullptr) {
        return std::nullopt;
    }
    const QVariant id = name->data(Qt::UserRole);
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
    if (!ask_question(window(), u"Mitglied löschen"_s, DELETE_QUESTION)) {
        return;
    }
    if (const auto failure = failure_of([this, &id] {
            members_.delete_member(*id);
            refresh_members();
        })) {
        show_critical(window(), u"Löschen fehlgeschlagen"_s, *failure);
    }
}

void MembersPage::import_members() {
    const QString path = get_open_file_name(window(), u"CSV importieren"_s, QString(),
                                            u"Mitgliederdateien (*.csv *.txt *.vcf);;"
                                            u"CSV-Dateien (*.csv *.txt);;vCard-Dateien (*.vcf);;"
                                            u"Alle Dateien (*)"_s);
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
        u"Die gespeicherten Daten von „%1“ und %2 Einträge des Versandprotokolls stehen in „%3“."_s
            .arg(member->name)
            .arg(rows)
            .arg(QDir::toNativeSeparators(path)));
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
