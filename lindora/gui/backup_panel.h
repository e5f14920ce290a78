#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace lindora {

class SettingsRepository;

// "Daten und Sicherung" on the options page: where the data lives, the last copies, a copy
// now, a restore, and the second folder. The second folder is stored when chosen.
class BackupPanel : public QWidget {
    Q_OBJECT

public:
    BackupPanel(QString db_path, SettingsRepository& settings, QWidget* parent = nullptr);

    // Reads the copies and the second folder anew.
    void refresh();
    // "Jetzt sichern": a copy, also into the second folder; the outcome in a box.
    void back_up_now();
    // "Sicherung wiederherstellen…": asks for a copy, says what it replaces, restores.
    void restore_from_file();
    // Chooses (or, with an empty choice, keeps) the second folder; "Entfernen" clears it.
    void choose_second_folder();
    void clear_second_folder();

Q_SIGNALS:
    // The database now holds the restored copy: every page reads it again.
    void restored();

private:
    QString db_path_;
    SettingsRepository& settings_;
    QLabel* data_path_label_ = nullptr;
    QTreeWidget* backups_list_ = nullptr;
    QLineEdit* second_folder_edit_ = nullptr;
    QPushButton* back_up_button_ = nullptr;
    QPushButton* restore_button_ = nullptr;
};

} // namespace lindora
