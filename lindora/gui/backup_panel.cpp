/*
 * Shows where the database lies, lists its latest backups, and lets the user back up, restore and
 * name a second folder for copies. The constructor builds the widgets and ends in refresh(), which
 * fills them from the settings and the backup folder. The handlers for backing up, restoring and
 * changing the second folder do their work, then call refresh() again, so the panel shows what is
 * stored and not what was last clicked. Errors they catch end up in a warning box.
 */
#include "lindora/gui/backup_panel.h"

#include "lindora/base/errors.h"
#include "lindora/db/backup.h"
#include "lindora/db/stores.h"
#include "lindora/gui/dialogs.h"
#include "lindora/gui/widgets.h"
#include "lindora/service/restore.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <utility>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

const QString TITLE = u"Daten und Sicherung"_s;
const QString SECOND_FOLDER_KEY = u"backup_second_folder"_s;
// Limits the rows shown, not the files kept: of 12 backups the first 8 are listed, and the other 4
// can still be picked in the file dialog of restore_from_file().
constexpr int SHOWN_BACKUPS = 8;

// The texts compared here must match the reasons given to make_backup() letter for letter, as
// "manuell" in back_up_now(). An unknown reason is shown as it stands, so its row still says
// something.
QString reason_text(const QString& reason) {
    if (reason == u"taeglich"_s)
        return u"täglich"_s;
    if (reason == u"manuell"_s)
        return u"von Hand"_s;
    if (reason == u"vor-upgrade"_s)
        return u"vor dem Update"_s;
    if (reason == u"vor-import"_s)
        return u"vor einem Import"_s;
    if (reason == u"vor-wiederherstellung"_s)
        return u"vor einer Wiederherstellung"_s;
    if (reason == u"beschaedigt"_s)
        return u"beschädigt"_s;
    return reason;
}

QPushButton* named_button(const QString& text) {
    QPushButton* button = make_button(text, u"secondary"_s);
    button->setAccessibleName(text);
    return button;
}

} // namespace

// db_path is moved into the member, so the body must use db_path_; the parameter no longer holds
// the path.
BackupPanel::BackupPanel(QString db_path, SettingsRepository& settings, QWidget* parent)
    : QWidget(parent), db_path_(std::move(db_path)), settings_(settings) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const PanelFrame frame =
        make_panel(TITLE, u"Wo die Daten liegen, die Sicherungen und ihre Wiederherstellung."_s);
    outer->addWidget(frame.panel);

    QFormLayout* form = make_form();
    auto* folder_row = new QHBoxLayout;
    data_path_label_ = make_label(QDir::toNativeSeparators(db_path_), u"muted"_s);
    data_path_label_->setWordWrap(true);
    data_path_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    data_path_label_->setAccessibleName(u"Datenbank"_s);
    folder_row->addWidget(data_path_label_, 1);
    QPushButton* open_button = named_button(u"Ordner öffnen"_s);
    QObject::connect(open_button, &QPushButton::clicked, this, [this] {
        // Opens the folder that holds the database, not the file itself: absolutePath() drops the
        // file name.
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(db_path_).absolutePath()));
    });
    folder_row->addWidget(open_button);
    form->addRow(u"Datenbank"_s, folder_row);

    auto* second_row = new QHBoxLayout;
    second_folder_edit_ = new QLineEdit;
    // Read-only because typed text would not be stored; the folder changes only through the two
    // buttons beside it.
    second_folder_edit_->setReadOnly(true);
    second_folder_edit_->setPlaceholderText(u"kein zweiter Ordner"_s);
    second_folder_edit_->setAccessibleName(u"Zusätzlich sichern nach …"_s);
    second_row->addWidget(second_folder_edit_, 1);
    QPushButton* choose_button = named_button(u"Ordner wählen …"_s);
    QObject::connect(choose_button, &QPushButton::clicked, this,
                     &BackupPanel::choose_second_folder);
    second_row->addWidget(choose_button);
    QPushButton* clear_button = named_button(u"Entfernen"_s);
    // Replaces the name set by named_button(): "Entfernen" alone does not tell a screen reader's
    // user what is removed.
    clear_button->setAccessibleName(u"Zweiten Sicherungsordner entfernen"_s);
    QObject::connect(clear_button, &QPushButton::clicked, this, &BackupPanel::clear_second_folder);
    second_row->addWidget(clear_button);
    form->addRow(u"Zusätzlich sichern nach …"_s, second_row);
    frame.layout->addLayout(form);

    backups_list_ = new QTreeWidget;
    backups_list_->setAccessibleName(u"Letzte Sicherungen"_s);
    backups_list_->setHeaderLabels({u"Letzte Sicherungen"_s, u"Anlass"_s, u"Größe"_s});
    backups_list_->setRootIsDecorated(false);
    // The rows are for reading only. A restore asks for a file and takes nothing from this list.
    backups_list_->setSelectionMode(QAbstractItemView::NoSelection);
    backups_list_->setFixedHeight(150);
    // Without this the size column would stretch too and share the spare width meant for the first
    // column.
    backups_list_->header()->setStretchLastSection(false);
    backups_list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    backups_list_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    backups_list_->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    frame.layout->addWidget(backups_list_);

    auto* actions = new QHBoxLayout;
    back_up_button_ = named_button(u"Jetzt sichern"_s);
    QObject::connect(back_up_button_, &QPushButton::clicked, this, &BackupPanel::back_up_now);
    actions->addWidget(back_up_button_);
    restore_button_ = named_button(u"Sicherung wiederherstellen…"_s);
    QObject::connect(restore_button_, &QPushButton::clicked, this, &BackupPanel::restore_from_file);
    actions->addWidget(restore_button_);
    actions->addStretch();
    frame.layout->addLayout(actions);

    // Must come last, as it writes to the folder field and the list created above.
    refresh();
}

void BackupPanel::refresh() {
    try {
        // A setting that cannot be read is shown as no second folder, so the panel can still be
        // built and used.
        second_folder_edit_->setText(
            QDir::toNativeSeparators(settings_.get(SECOND_FOLDER_KEY).trimmed()));
    } catch (const std::exception&) {
        second_folder_edit_->clear();
    }
    backups_list_->clear();
    const QLocale german(QLocale::German, QLocale::Germany);
    const QList<BackupInfo> backups = list_backups(backup_folder(db_path_), db_path_);
    // Keeps the order of list_backups(), on whose newest-first order back_up_now() relies as well.
    for (qsizetype i = 0; i < backups.size() && i < SHOWN_BACKUPS; ++i) {
        const BackupInfo& backup = backups[i];
        // The German locale is fixed, whatever the system uses, and SI units count in thousands:
        // 1500000 bytes read "1,5 MB".
        auto* item = new QTreeWidgetItem(
            {backup.made.toString(u"dd.MM.yyyy HH:mm"_s), reason_text(backup.reason),
             german.formattedDataSize(backup.size, 1, QLocale::DataSizeSIFormat)});
        item->setToolTip(0, QDir::toNativeSeparators(backup.path));
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        backups_list_->addTopLevelItem(item);
    }
    if (backups.isEmpty())
        backups_list_->addTopLevelItem(new QTreeWidgetItem({u"Noch keine Sicherung"_s}));
}

// The backup beside the database decides between success and warning. The copy to the second
// folder is an extra whose outcome is only added to the success text.
void BackupPanel::back_up_now() {
    QString text;
    try {
        const QString path = make_backup(db_path_, u"manuell"_s);
        text = u"Die Datenbank wurde gesichert:\n%1"_s.arg(QDir::toNativeSeparators(path));
        const QString second = settings_.get(SECOND_FOLDER_KEY).trimmed();
        if (!second.isEmpty()) {
            // Caught on its own because the first backup already exists here; the outer handler
            // would report the whole backup as failed.
            try {
                // first() needs a non-empty list and is meant to be the backup just made, so this
                // line has to follow make_backup().
                copy_backup_to(list_backups(backup_folder(db_path_), db_path_).first(), second);
                text += u"\n\nEine Kopie liegt auch in %1."_s.arg(QDir::toNativeSeparators(second));
            } catch (const std::exception& error) {
                text += u"\n\nDer zweite Sicherungsordner ist nicht erreichbar: "_s +
                        error_message(error);
            }
        }
    } catch (const std::exception& error) {
        refresh();
        show_warning(window(), TITLE, error_message(error));
        return;
    }
    // Comes before the box, so that the list already shows the new backup while the user reads the
    // message.
    refresh();
    show_information(window(), TITLE, text);
}

void BackupPanel::restore_from_file() {
    const QString source =
        get_open_file_name(window(), u"Sicherung wiederherstellen"_s, backup_folder(db_path_),
                           u"Sicherungen (*.sqlite);;Alle Dateien (*)"_s);
    // An empty path means that the dialog was cancelled.
    if (source.isEmpty())
        return;
    try {
        // Runs before the question and inside the try: a file that cannot be described leads to
        // the warning, with nothing replaced yet.
        const QString question = describe_restore(db_path_, source);
        if (!ask_question(window(), u"Sicherung wiederherstellen"_s,
                          question + u"\n\nJetzt wiederherstellen?"_s))
            return;
        const RestoreResult result = restore_backup(db_path_, source);
        refresh();
        // Sent only once restore_backup() has returned without an exception, and before the
        // summary, so that directly connected receivers have reacted by the time the user reads
        // it.
        Q_EMIT restored();
        show_information(window(), TITLE, restore_summary(result, source));
    } catch (const std::exception& error) {
        // The list is read again after a failure too, and so shows the folder as the attempt left
        // it.
        refresh();
        show_warning(window(), TITLE, error_message(error));
    }
}

void BackupPanel::choose_second_folder() {
    const QString folder = get_existing_directory(window(), u"Zusätzlich sichern nach …"_s,
                                                  second_folder_edit_->text());
    if (folder.isEmpty())
        return;
    try {
        // Stored as the dialog returns it; native separators are put in only for display.
        settings_.set(SECOND_FOLDER_KEY, folder);
    } catch (const std::exception& error) {
        show_warning(window(), TITLE, error_message(error));
    }
    // Also runs when storing failed: the field then shows the folder still in the settings, not
    // the one just chosen.
    refresh();
}

// Stores an empty text, which refresh() and back_up_now() both take as no second folder. Copies
// already made there are left alone.
void BackupPanel::clear_second_folder() {
    try {
        settings_.set(SECOND_FOLDER_KEY, QString());
    } catch (const std::exception& error) {
        show_warning(window(), TITLE, error_message(error));
    }
    refresh();
}

} // namespace lindora
