/*
 * Picks the folder a file dialog opens in and keeps the last one used for either kind of file in
 * the program's settings. remember_folder writes under the key that start_folder later reads, and
 * start_path builds on start_folder. A stored folder is checked on reading, not on writing, so one
 * deleted in the meantime falls back to default_folder.
 */
#include "lindora/gui/file_folders.h"

#include "lindora/base/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

QString settings_key(FileFolder kind) {
    return kind == FileFolder::Pictures ? u"folders/pictures"_s : u"folders/documents"_s;
}

QString default_folder(FileFolder kind) {
    const auto location = kind == FileFolder::Pictures ? QStandardPaths::PicturesLocation
                                                       : QStandardPaths::DocumentsLocation;
    for (const QString& folder : QStandardPaths::standardLocations(location)) {
        if (QFileInfo(folder).isDir()) {
            return QDir::cleanPath(folder);
        }
    }
    // A pictures folder that is missing: the documents folder, then the home folder.
    if (kind == FileFolder::Pictures) {
        // Recurses once at most, as the call for Documents skips this branch and ends at the home
        // folder.
        return default_folder(FileFolder::Documents);
    }
    return QDir::homePath();
}

const QString QT_FILE_DIALOG_GROUP = u"FileDialog"_s;

// The program's own key (HKCU\Software\Lindora\Lindora on Windows), whatever names the
// application object carries; the uninstaller removes it.
QSettings program_settings() {
    // QSettings can be neither copied nor moved; returning the temporary directly builds it in the
    // caller.
    return QSettings(QSettings::UserScope, APP_NAME, APP_NAME);
}

} // namespace

QString start_folder(FileFolder kind) {
    const QString last = program_settings().value(settings_key(kind)).toString();
    // A relative value would be resolved against the working directory by isDir, so it is refused
    // first.
    if (!last.isEmpty() && QDir::isAbsolutePath(last) && QFileInfo(last).isDir()) {
        return QDir::cleanPath(last);
    }
    return default_folder(kind);
}

QString start_path(FileFolder kind, const QString& file_name) {
    if (!file_name.isEmpty() && QDir::isAbsolutePath(file_name)) {
        return file_name;
    }
    const QString folder = start_folder(kind);
    return file_name.isEmpty() ? folder : QDir(folder).filePath(file_name);
}

void remember_folder(FileFolder kind, const QString& chosen_file) {
    if (chosen_file.isEmpty()) {
        return;
    }
    // For /home/x/liste.csv this stores /home/x.
    const QString folder = QFileInfo(chosen_file).absolutePath();
    program_settings().setValue(settings_key(kind), folder);
}

QtDialogSettingsGuard::QtDialogSettingsGuard() {
    QSettings qt(QSettings::UserScope, u"QtProject"_s);
    // Noted before the dialog runs; the destructor removes the group only when it was absent here.
    existed_ = qt.childGroups().contains(QT_FILE_DIALOG_GROUP);
}

QtDialogSettingsGuard::~QtDialogSettingsGuard() {
    if (existed_) {
        return;
    }
    QSettings qt(QSettings::UserScope, u"QtProject"_s);
    qt.remove(QT_FILE_DIALOG_GROUP);
}

} // namespace lindora
