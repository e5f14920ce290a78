#pragma once

#include "lindora/formats/member_import.h"

#include <QDate>
#include <QDialog>
#include <QList>
#include <QString>
#include <SQLiteCpp/Database.h>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QWidget;

namespace lindora {

// Shows a member file as the import will store it, before anything is stored: the recognised
// separator and encoding and the field of every column, each changeable, the rows with their
// problems and duplicates, and the one choice for all duplicates. Accepted with "Importieren";
// the caller then stores preview() with duplicate_policy(). Modal.
class ImportPreviewDialog : public QDialog {
    Q_OBJECT

public:
    // Reads the preview against conn's members at once; throws what the store throws.
    // file_name: shown in the heading. today: for two-digit years and birthdays of today.
    ImportPreviewDialog(MemberImport import, SQLite::Database& conn, const QString& file_name,
                        QDate today, QWidget* parent = nullptr);

    const MemberImport& member_import() const { return import_; }
    const ImportPreview& preview() const { return preview_; }
    DuplicatePolicy duplicate_policy() const;

    // The controls, for the page and for tests.
    QLabel* summary_label = nullptr;
    QComboBox* separator_combo = nullptr;
    QComboBox* encoding_combo = nullptr;
    // The lines that are no UTF-8 and how they are read; hidden when there are none.
    QLabel* encoding_notice_label = nullptr;
    // Spreadsheets: the sheet read (shown instead of separator and encoding).
    QComboBox* sheet_combo = nullptr;
    // One per column of the file, in file order; rebuilt when the columns change.
    QList<QComboBox*> column_combos;
    QTableWidget* rows_table = nullptr;
    QCheckBox* only_marked_check = nullptr;
    QRadioButton* skip_radio = nullptr;
    QRadioButton* update_radio = nullptr;
    QRadioButton* add_radio = nullptr;
    QPushButton* import_button = nullptr;
    QPushButton* cancel_button = nullptr;

private:
    // Reads the file anew with the separator or encoding in the combos; when the file cannot
    // be read so, says why and puts the combos back.
    void _change_reading(bool encoding);
    void _change_column(int column, int field_index);
    void _change_sheet(int sheet);
    void _build_column_combos();
    void _sync_reading_combos();
    void _show_encoding_notices();
    void _refresh_preview();
    void _fill_rows();
    void _update_statuses();
    void _apply_row_filter();

    MemberImport import_;
    SQLite::Database& conn_;
    QDate today_;
    ImportPreview preview_;
    QHBoxLayout* columns_layout_ = nullptr;
    QLabel* duplicates_hint_ = nullptr;
    QList<QWidget*> text_reading_widgets_; // separator and encoding with their labels
    QList<QWidget*> sheet_widgets_;
};

} // namespace lindora
