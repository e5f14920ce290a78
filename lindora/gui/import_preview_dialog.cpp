/*
 * Shows how a member file will be read and what would become of its rows, before anything is
 * imported. A change of separator, encoding, sheet or column field goes into import_, after which
 * _refresh_preview computes preview_ anew and fills the table, the summary and the button states
 * from it. The duplicate policy and the row filter do not touch import_: they only alter how the
 * existing preview_ is shown. Table row i stands for preview_.rows[i] throughout, so the table
 * must not be reordered on its own. The import button merely accepts the dialog; the code here
 * starts no import.
 */
#include "lindora/gui/import_preview_dialog.h"

#include "lindora/base/german.h"
#include "lindora/formats/csv.h"
#include "lindora/gui/dialogs.h"
#include "lindora/gui/failures.h"
#include "lindora/gui/help.h"
#include "lindora/gui/widgets.h"

#include <QBrush>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// The hint stands beside name and birthday, where a problem row's reason is read with them.
enum Column { LINE, STATUS, NAME, BIRTHDAY, HINT, EMAIL, GROUP, ACTIVE, NOTE, COLUMN_COUNT };

// The label is what the combo shows; the separator travels as item data and is what import_
// receives.
struct SeparatorChoice {
    QChar separator;
    QString label;
};

// The combo is filled from this list in order, and lookups go by item data, so an entry can be
// added or moved here without changing other code.
const QList<SeparatorChoice>& separator_choices() {
    static const QList<SeparatorChoice> choices{
        {u';', u"Semikolon ( ; )"_s},
        {u',', u"Komma ( , )"_s},
        {u'\t', u"Tabulator"_s},
    };
    return choices;
}

// Soft marks that keep the text readable under the table's alternating rows; the style sheet
// may paint over the backgrounds, so the status also carries an icon and its own colour.
const QColor PROBLEM_BACKGROUND(0xfb, 0xe4, 0xdf);
const QColor DUPLICATE_BACKGROUND(0xfc, 0xf1, 0xd4);
const QColor PROBLEM_TEXT(0xa3, 0x2d, 0x1f);
const QColor DUPLICATE_TEXT(0x8a, 0x5a, 0x00);
// Upper bound in pixels for the hint column; a longer reason is cut there instead of pushing the
// columns after it far to the right.
constexpr int MAX_HINT_WIDTH = 480;

// The policy matters for duplicates alone: New and Problem return from the first switch, while
// Duplicate breaks out of it into the second. The final return is reached only by a value outside
// the enumerators.
QString status_text(RowStatus status, DuplicatePolicy policy) {
    switch (status) {
    case RowStatus::New:
        return u"Neu"_s;
    case RowStatus::Problem:
        return u"Fehler"_s;
    case RowStatus::Duplicate:
        break;
    }
    switch (policy) {
    case DuplicatePolicy::Skip:
        return u"Doppelt: wird übersprungen"_s;
    case DuplicatePolicy::Update:
        return u"Doppelt: wird aktualisiert"_s;
    case DuplicatePolicy::AddAnyway:
        return u"Doppelt: wird neu angelegt"_s;
    }
    return QString();
}

QTableWidgetItem* make_cell(const QString& text) {
    return new QTableWidgetItem(text);
}

// The name a screen reader gives the field choice of a column: by its header where that names
// the column alone, else by its number.
QStringList column_names(const QStringList& headers) {
    QHash<QString, int> uses;
    for (const QString& header : headers) {
        ++uses[header];
    }
    QStringList names;
    for (qsizetype i = 0; i < headers.size(); ++i) {
        const QString& header = headers[i];
        names.append(header.isEmpty() || uses.value(header) > 1
                         ? u"Feld für Spalte %1"_s.arg(i + 1)
                         : u"Feld für Spalte „%1“"_s.arg(header));
    }
    return names;
}

} // namespace

// Builds the widgets first, then sets the reading combos, connects them, and only at the end fills
// the column combos and the table, since _refresh_preview writes to widgets from nearly the whole
// dialog. conn is borrowed for the previews and must outlive the dialog. An exception from the
// first preview leaves the constructor, whereas later ones are caught and shown in a message.
ImportPreviewDialog::ImportPreviewDialog(MemberImport import, SQLite::Database& conn,
                                         const QString& file_name, QDate today, QWidget* parent)
    : QDialog(parent), import_(std::move(import)), conn_(conn), today_(today) {
    // The file may be a spreadsheet or a vCard as well as CSV.
    setWindowTitle(u"Mitglieder importieren"_s);

    // The body scrolls inside a dialog that a small screen keeps short; the buttons stay below.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 24);
    outer->setSpacing(12);
    auto* body_area = new QScrollArea;
    body_area->setObjectName(u"importBody"_s);
    body_area->setWidgetResizable(true);
    body_area->setFrameShape(QFrame::NoFrame);
    // The controls inside are the stops; the area itself is none.
    body_area->setFocusPolicy(Qt::NoFocus);
    body_area->setAccessibleName(u"Importvorschau"_s);
    auto* body = new QWidget;
    body_area->setWidget(body);
    outer->addWidget(body_area, 1);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(24, 22, 24, 0);
    layout->setSpacing(14);

    auto* heading = make_label(u"Mitglieder importieren"_s, u"pageTitle"_s);
    heading->setStyleSheet(u"font-size: 19pt;"_s);
    layout->addWidget(heading);
    // Reads import_, as the parameter has been moved from. The two-argument arg() replaces both
    // places in one pass, so a file name that itself contains "%2" stays as it is.
    auto* file_line =
        make_label(u"Datei „%1“, gelesen als %2. Gespeichert wird erst mit „Importieren“."_s.arg(
                       file_name, import_file_type(import_.format()).name),
                   u"muted"_s);
    file_line->setWordWrap(true);
    layout->addWidget(file_line);

    // How the file is read: separator, encoding and the field of every column.
    auto [reading_panel, reading_layout] = make_panel(u"So wird die Datei gelesen"_s);
    auto* reading_row = new QHBoxLayout;
    reading_row->setSpacing(10);
    separator_combo = new QComboBox;
    separator_combo->setAccessibleName(u"Trennzeichen"_s);
    for (const SeparatorChoice& choice : separator_choices()) {
        // The item data must be a QChar: _sync_reading_combos searches for it and _change_reading
        // converts it back with toChar.
        separator_combo->addItem(choice.label, QVariant(choice.separator));
    }
    encoding_combo = new QComboBox;
    encoding_combo->setAccessibleName(u"Zeichenkodierung"_s);
    for (const TextEncoding encoding : text_encodings()) {
        encoding_combo->addItem(encoding_label(encoding), int(encoding));
    }
    auto* separator_label = new QLabel(u"Trennzeichen"_s);
    separator_label->setBuddy(separator_combo);
    auto* encoding_label_widget = new QLabel(u"Zeichenkodierung"_s);
    encoding_label_widget->setBuddy(encoding_combo);
    reading_row->addWidget(separator_label);
    reading_row->addWidget(separator_combo);
    reading_row->addSpacing(18);
    reading_row->addWidget(encoding_label_widget);
    reading_row->addWidget(encoding_combo);
    // Labels and combos are grouped so that a label is shown or hidden together with its combo.
    text_reading_widgets_ = {separator_label, separator_combo, encoding_label_widget,
                             encoding_combo};
    sheet_combo = new QComboBox;
    sheet_combo->setAccessibleName(u"Tabellenblatt"_s);
    // Filled and set to the current sheet before the signal is connected further down, so this
    // does not run _change_sheet.
    sheet_combo->addItems(import_.sheet_names());
    sheet_combo->setCurrentIndex(import_.sheet());
    // One sheet leaves nothing to choose.
    sheet_combo->setEnabled(sheet_combo->count() > 1);
    auto* sheet_label = new QLabel(u"Tabellenblatt"_s);
    sheet_label->setBuddy(sheet_combo);
    reading_row->addWidget(sheet_label);
    reading_row->addWidget(sheet_combo);
    sheet_widgets_ = {sheet_label, sheet_combo};
    // Text files, vCards included, show separator and encoding; spreadsheets show the sheet choice
    // instead. For a vCard the separator stays visible but disabled, see _sync_reading_combos.
    for (QWidget* widget : text_reading_widgets_) {
        widget->setVisible(!import_.is_spreadsheet());
    }
    for (QWidget* widget : sheet_widgets_) {
        widget->setVisible(import_.is_spreadsheet());
    }
    reading_row->addStretch(1);
    reading_layout->addLayout(reading_row);
    // A file that is not wholly UTF-8: which lines were read otherwise, so that the user can
    // check them and choose another encoding above.
    encoding_notice_label = make_label(QString(), u"muted"_s);
    encoding_notice_label->setAccessibleName(u"Hinweis zur Zeichenkodierung"_s);
    encoding_notice_label->setWordWrap(true);
    encoding_notice_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    reading_layout->addWidget(encoding_notice_label);

    reading_layout->addWidget(
        make_label(u"Spalten der Datei und was aus ihnen wird"_s, u"muted"_s));
    auto* columns_area = new QScrollArea;
    columns_area->setAccessibleName(u"Spaltenzuordnung"_s);
    columns_area->setWidgetResizable(true);
    columns_area->setFocusPolicy(Qt::NoFocus);
    columns_area->setFrameShape(QFrame::NoFrame);
    // The columns stand side by side, so this area scrolls sideways; vertical scrolling is left to
    // the outer area.
    columns_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* columns_widget = new QWidget;
    columns_layout_ = new QHBoxLayout(columns_widget);
    columns_layout_->setContentsMargins(0, 0, 0, 0);
    columns_layout_->setSpacing(12);
    columns_area->setWidget(columns_widget);
    reading_layout->addWidget(columns_area);
    layout->addWidget(reading_panel);

    // The rows as they will be stored.
    auto* rows_head = new QHBoxLayout;
    summary_label = make_label(QString(), u"sectionTitle"_s);
    summary_label->setAccessibleName(u"Zusammenfassung"_s);
    summary_label->setWordWrap(true);
    rows_head->addWidget(summary_label, 1);
    only_marked_check = new QCheckBox(u"Nur Fehler und Doppelte zeigen"_s);
    only_marked_check->setAccessibleName(only_marked_check->text());
    // The filter hides and shows rows already in the table; no new preview is computed.
    connect(only_marked_check, &QCheckBox::toggled, this, &ImportPreviewDialog::_apply_row_filter);
    rows_head->addWidget(only_marked_check);
    layout->addLayout(rows_head);

    rows_table = new QTableWidget(0, COLUMN_COUNT);
    setup_table(rows_table);
    rows_table->setAccessibleName(u"Vorschau der Zeilen"_s);
    // The labels follow the order of the Column enumerators. A new column needs its label at the
    // same place here, a resize mode below and a cell in _fill_rows.
    rows_table->setHorizontalHeaderLabels({u"Zeile"_s, u"Status"_s, u"Name"_s, u"Geburtstag"_s,
                                           u"Hinweis"_s, u"E-Mail"_s, u"Gruppe"_s, u"Aktiv"_s,
                                           u"Notiz"_s});
    QHeaderView* header = rows_table->horizontalHeader();
    for (const int column : {LINE, STATUS, BIRTHDAY, ACTIVE}) {
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    for (const int column : {NAME, HINT, EMAIL, GROUP, NOTE}) {
        header->setSectionResizeMode(column, QHeaderView::Interactive);
    }
    // NOTE is the last column and takes the width left over; a column added behind it would take
    // over that role.
    header->setStretchLastSection(true);
    rows_table->setMinimumHeight(240);
    layout->addWidget(rows_table, 1);

    // One choice for every duplicate.
    auto [duplicates_panel, duplicates_layout] = make_panel(u"Doppelte Einträge"_s);
    duplicates_hint_ =
        make_label(u"Doppelt ist ein Eintrag mit gleichem Namen und Geburtstag oder gleichem "
                   u"Namen und gleicher E-Mail-Adresse wie ein gespeichertes Mitglied oder eine "
                   u"frühere Zeile der Datei."_s,
                   u"muted"_s);
    duplicates_hint_->setWordWrap(true);
    duplicates_layout->addWidget(duplicates_hint_);
    auto* policy_row = new QHBoxLayout;
    policy_row->setSpacing(18);
    skip_radio = new QRadioButton(u"Überspringen"_s);
    update_radio = new QRadioButton(u"Gespeichertes Mitglied aktualisieren"_s);
    add_radio = new QRadioButton(u"Trotzdem neu anlegen"_s);
    auto* policies = new QButtonGroup(this);
    for (QRadioButton* radio : {skip_radio, update_radio, add_radio}) {
        radio->setAccessibleName(radio->text());
        policies->addButton(radio);
        policy_row->addWidget(radio);
    }
    policy_row->addStretch(1);
    // Checked before the group is connected, so _update_statuses does not run while there is no
    // preview yet.
    skip_radio->setChecked(true);
    // Switching from one radio button to another emits this twice, once for the button going off
    // and once for the one coming on. Reacting to checked alone updates the table once, when
    // duplicate_policy already sees the new choice.
    connect(policies, &QButtonGroup::buttonToggled, this, [this](QAbstractButton*, bool checked) {
        if (checked) {
            _update_statuses();
        }
    });
    duplicates_layout->addLayout(policy_row);
    layout->addWidget(duplicates_panel);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_button = make_button(u"Abbrechen"_s);
    import_button = make_button(u"Importieren"_s, u"primary"_s);
    // Enter triggers this button while it is enabled; _refresh_preview disables it when no row
    // could be imported.
    import_button->setDefault(true);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(import_button, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(cancel_button);
    buttons->addWidget(import_button);
    buttons->setContentsMargins(24, 0, 24, 0);
    outer->addLayout(buttons);

    _sync_reading_combos();
    // The combos carry the values of import_ by now, so what arrives from here on is a change of
    // choice. The flag tells _change_reading which of the two combos to read.
    connect(separator_combo, &QComboBox::currentIndexChanged, this,
            [this] { _change_reading(false); });
    connect(encoding_combo, &QComboBox::currentIndexChanged, this,
            [this] { _change_reading(true); });
    connect(sheet_combo, &QComboBox::currentIndexChanged, this,
            &ImportPreviewDialog::_change_sheet);
    _build_column_combos();
    _refresh_preview();
    resize(1180, 740);
    fit_to_screen(*this);
    add_help_key(this, HELP_IMPORT);
}

// Derived from the radio buttons on demand, with no copy kept that could differ from them. Skip is
// also the answer when none of the other two is checked.
DuplicatePolicy ImportPreviewDialog::duplicate_policy() const {
    if (update_radio->isChecked()) {
        return DuplicatePolicy::Update;
    }
    if (add_radio->isChecked()) {
        return DuplicatePolicy::AddAnyway;
    }
    return DuplicatePolicy::Skip;
}

// Sets the combos from import_, never the other way round. The blockers are needed because
// _change_reading calls this: after a failed reading, moving a combo back would otherwise emit
// currentIndexChanged and read the file once more.
void ImportPreviewDialog::_sync_reading_combos() {
    const QSignalBlocker separator_block(separator_combo);
    const QSignalBlocker encoding_block(encoding_combo);
    // A separator that is none of the offered ones gives -1, and the combo then shows no entry
    // rather than a wrong one.
    const int separator_index = separator_combo->findData(QVariant(import_.separator()));
    separator_combo->setCurrentIndex(separator_index);
    // A vCard has no separator to choose.
    separator_combo->setEnabled(import_.format() == ImportFormat::Csv);
    encoding_combo->setCurrentIndex(encoding_combo->findData(int(import_.encoding())));
    _show_encoding_notices();
}

// With 12 notices the label shows the first 5 and then "… und 7 weitere Zeilen"; with exactly 5 it
// shows them all, followed by the advice on umlauts alone. Without notices the label is hidden and
// takes no room.
void ImportPreviewDialog::_show_encoding_notices() {
    // Some hundred lines of a wholly Windows-1252 file are named by the first few.
    constexpr qsizetype SHOWN = 5;
    const QStringList notices = import_.encoding_notices();
    QString text = QStringList(notices.mid(0, SHOWN)).join(u'\n');
    if (notices.size() > SHOWN)
        text += u"\n… und %1 weitere Zeilen. Falls Umlaute falsch aussehen, oben eine andere "
                u"Zeichenkodierung wählen."_s.arg(notices.size() - SHOWN);
    else if (!notices.isEmpty())
        text += u"\nFalls Umlaute falsch aussehen, oben eine andere Zeichenkodierung wählen."_s;
    encoding_notice_label->setText(text);
    encoding_notice_label->setVisible(!notices.isEmpty());
}

// Applies the combo that changed to import_, then brings the combos back in line with what import_
// really holds. Only after a successful reading are the column combos rebuilt, because the headers
// may differ: read with a semicolon, a comma-separated heading line is a single column. The
// preview comes last and reports its own failure separately.
void ImportPreviewDialog::_change_reading(bool encoding) {
    // failure_of turns an exception into text here, so none escapes through the signal that called
    // this method.
    const auto failure = failure_of([this, encoding] {
        if (encoding) {
            import_.set_encoding(TextEncoding(encoding_combo->currentData().toInt()));
        } else {
            import_.set_separator(separator_combo->currentData().toChar());
        }
    });
    // The import stays as it was when the file cannot be read so; the combos follow it.
    _sync_reading_combos();
    if (failure) {
        show_warning(this, u"Datei lesen"_s,
                     u"So lässt sich die Datei nicht lesen; es bleibt bei der vorigen Einstellung."
                     u"\n\n"_s +
                         *failure);
        return;
    }
    _build_column_combos();
    if (const auto preview_failure = failure_of([this] { _refresh_preview(); })) {
        show_critical(this, u"Vorschau fehlgeschlagen"_s, *preview_failure);
    }
}

// Like _change_reading, but for spreadsheets: on failure only the sheet combo is put back, on
// success columns and preview are built anew.
void ImportPreviewDialog::_change_sheet(int sheet) {
    // An emptied combo reports -1, and the sheet already loaded needs no second reading.
    if (sheet < 0 || sheet == import_.sheet()) {
        return;
    }
    const auto failure = failure_of([this, sheet] { import_.set_sheet(sheet); });
    if (failure) {
        // Without the blocker, putting the index back would call this method again from within
        // itself.
        const QSignalBlocker block(sheet_combo);
        sheet_combo->setCurrentIndex(import_.sheet());
        show_warning(this, u"Datei lesen"_s,
                     u"Dieses Tabellenblatt lässt sich nicht lesen; es bleibt beim vorigen."
                     u"\n\n"_s +
                         *failure);
        return;
    }
    _build_column_combos();
    if (const auto preview_failure = failure_of([this] { _refresh_preview(); })) {
        show_critical(this, u"Vorschau fehlgeschlagen"_s, *preview_failure);
    }
}

// field_index is a position in import_fields(), which works because _build_column_combos adds the
// entries in exactly that order. Filtering or sorting the entries there would assign wrong fields
// here.
void ImportPreviewDialog::_change_column(int column, int field_index) {
    const QList<ImportField>& fields = import_fields();
    if (field_index < 0 || field_index >= fields.size()) {
        return;
    }
    // The column combos are left standing on purpose: this runs inside the signal of one of them,
    // and _build_column_combos would delete the sender.
    if (const auto failure = failure_of([this, column, &fields, field_index] {
            import_.set_column_field(column, fields[field_index].key);
            _refresh_preview();
        })) {
        show_critical(this, u"Vorschau fehlgeschlagen"_s, *failure);
    }
}

// Throws away the old column boxes and builds one per header, with a title above its field choice.
// It must not be called from a signal of the column combos themselves, since it deletes them at
// once.
void ImportPreviewDialog::_build_column_combos() {
    while (QLayoutItem* item = columns_layout_->takeAt(0)) {
        // Deleting the box also deletes the title and combo inside it. The stretch at the end has
        // no widget, and deleting the null pointer does nothing.
        delete item->widget();
        delete item;
    }
    // The list still points to the combos just deleted, so it is emptied before new ones are
    // added.
    column_combos.clear();
    const QStringList& headers = import_.headers();
    const QStringList& keys = import_.column_fields();
    const QStringList names = column_names(headers);
    const QList<ImportField>& fields = import_fields();
    // Headers, names and field keys are matched by position: the same index means the same file
    // column in all three.
    for (qsizetype column = 0; column < headers.size(); ++column) {
        auto* box = new QWidget;
        auto* box_layout = new QVBoxLayout(box);
        box_layout->setContentsMargins(0, 0, 0, 0);
        box_layout->setSpacing(4);
        const QString header =
            headers[column].isEmpty() ? u"Spalte %1"_s.arg(column + 1) : headers[column];
        auto* title = new QLabel(header);
        title->setToolTip(header);
        box_layout->addWidget(title);
        auto* combo = new QComboBox;
        combo->setAccessibleName(names[column]);
        for (const ImportField& field : fields) {
            combo->addItem(field.label, field.key);
        }
        // value() yields an empty string if there are fewer keys than headers. A key that is not
        // found gives -1, which max raises to 0, so the first field is shown instead of a blank
        // combo.
        combo->setCurrentIndex(std::max(0, combo->findData(keys.value(column))));
        title->setBuddy(combo);
        // Connected after the index is set; otherwise building ten columns could set off up to ten
        // previews. The column number is captured by value, as the loop variable is gone when the
        // signal arrives.
        connect(combo, &QComboBox::currentIndexChanged, this,
                [this, column = int(column)](int index) { _change_column(column, index); });
        box_layout->addWidget(combo);
        columns_layout_->addWidget(box);
        column_combos.append(combo);
    }
    // The loop at the top took out the previous stretch too, so it is added again to keep the
    // boxes at the left.
    columns_layout_->addStretch(1);
}

// Computes preview_ from the current state of import_ and brings table, summary, radio buttons and
// import button in line with it. If the computation throws, the assignment does not happen and the
// table still matches the old preview_. Callers other than the constructor wrap it in failure_of.
void ImportPreviewDialog::_refresh_preview() {
    preview_ = import_.preview(conn_, today_);
    _fill_rows();
    // For ten rows, six of them new, three duplicates and one with a problem, the text reads "10
    // Zeilen gelesen: 6 neu, 3 doppelt, 1 fehlerhaft." plus the sentence about rows left out.
    const int total = int(preview_.rows.size());
    QString summary = u"%1 gelesen: %2 neu, %3 doppelt, %4 fehlerhaft."_s
                          .arg(count_of(total, u"Zeile"_s, u"Zeilen"_s))
                          .arg(preview_.new_count)
                          .arg(preview_.duplicate_count)
                          .arg(preview_.problem_count);
    if (preview_.problem_count > 0) {
        summary += u" Fehlerhafte Zeilen werden nicht importiert."_s;
    }
    set_spoken_text(summary_label, summary);
    // Disabling a radio button does not uncheck it, so a policy chosen earlier holds again when a
    // later reading has duplicates.
    for (QRadioButton* radio : {skip_radio, update_radio, add_radio}) {
        radio->setEnabled(preview_.duplicate_count > 0);
    }
    duplicates_hint_->setEnabled(preview_.duplicate_count > 0);
    // Duplicates count whatever the policy is. The button is off when there are no rows or when
    // problem rows are all there is.
    import_button->setEnabled(preview_.new_count + preview_.duplicate_count > 0);
}

// Rebuilds the table from preview_, with one table row per preview row. Updates are switched off
// meanwhile so that the half-filled table is not painted, and must be switched on again at the
// end.
void ImportPreviewDialog::_fill_rows() {
    rows_table->setUpdatesEnabled(false);
    // Going through zero drops the old cells with their colours and icons, and the hidden state of
    // their rows.
    rows_table->setRowCount(0);
    rows_table->setRowCount(int(preview_.rows.size()));
    const DuplicatePolicy policy = duplicate_policy();
    const QIcon warning_icon = style()->standardIcon(QStyle::SP_MessageBoxWarning);
    const QIcon duplicate_icon = style()->standardIcon(QStyle::SP_MessageBoxInformation);
    for (int index = 0; index < preview_.rows.size(); ++index) {
        const ImportRow& row = preview_.rows[index];
        const Member& member = row.member;
        const bool problem = row.status == RowStatus::Problem;
        rows_table->setItem(index, LINE, make_cell(QString::number(row.line)));
        rows_table->setItem(index, STATUS, make_cell(status_text(row.status, policy)));
        rows_table->setItem(index, NAME, make_cell(member.name));
        rows_table->setItem(index, EMAIL, make_cell(member.email));
        rows_table->setItem(index, BIRTHDAY,
                            make_cell(problem ? QString() : member.birthday_text()));
        rows_table->setItem(index, GROUP, make_cell(member.group_name));
        rows_table->setItem(index, ACTIVE, make_cell(member.active ? u"Aktiv"_s : u"Inaktiv"_s));
        // Line breaks and runs of spaces become single spaces for the one-line cell; the note in
        // preview_ is unchanged.
        rows_table->setItem(index, NOTE, make_cell(member.note.simplified()));
        rows_table->setItem(index, HINT, make_cell(problem ? row.problem : row.duplicate_text));
        if (row.status != RowStatus::New) {
            const QBrush background(problem ? PROBLEM_BACKGROUND : DUPLICATE_BACKGROUND);
            // item() returns null for a cell that was never set, so each column of the enum needs
            // its setItem above, even for an empty text.
            for (int column = 0; column < COLUMN_COUNT; ++column) {
                rows_table->item(index, column)->setBackground(background);
            }
            QTableWidgetItem* status = rows_table->item(index, STATUS);
            status->setIcon(problem ? warning_icon : duplicate_icon);
            status->setForeground(problem ? PROBLEM_TEXT : DUPLICATE_TEXT);
            rows_table->item(index, HINT)->setForeground(problem ? PROBLEM_TEXT : DUPLICATE_TEXT);
        }
    }
    for (const int column : {NAME, EMAIL, GROUP, NOTE}) {
        rows_table->setColumnWidth(column, column == NOTE ? 140 : 170);
    }
    rows_table->resizeColumnToContents(HINT);
    // Measured once the cells are filled, then limited: a hint needing 700 pixels gets 480, one
    // needing 40 gets 90.
    rows_table->setColumnWidth(HINT, std::clamp(rows_table->columnWidth(HINT), 90, MAX_HINT_WIDTH));
    // The new rows start out visible, so a filter already ticked has to be applied again.
    _apply_row_filter();
    rows_table->setUpdatesEnabled(true);
}

// Rewrites only the status text of duplicates. Icons and colours depend on the row status, not on
// the policy, so a full refill is not needed when the radio buttons change.
void ImportPreviewDialog::_update_statuses() {
    const DuplicatePolicy policy = duplicate_policy();
    for (int index = 0; index < preview_.rows.size(); ++index) {
        if (preview_.rows[index].status == RowStatus::Duplicate) {
            rows_table->item(index, STATUS)->setText(status_text(RowStatus::Duplicate, policy));
        }
    }
}

void ImportPreviewDialog::_apply_row_filter() {
    const bool only_marked = only_marked_check->isChecked();
    for (int index = 0; index < preview_.rows.size(); ++index) {
        // Set for every row in both directions, so unticking the box brings hidden rows back. Rows
        // are hidden, not removed, which keeps table and preview_ indexes equal.
        rows_table->setRowHidden(index,
                                 only_marked && preview_.rows[index].status == RowStatus::New);
    }
}

} // namespace lindora
