#pragma once

#include <QString>

namespace lindora {

// The kinds of files the interface asks for; each remembers its own last folder.
enum class FileFolder { Documents, Pictures };

// Where a file dialog of that kind starts: the folder last used for it while it still exists,
// else the user's documents (pictures) folder, else the home folder. Never the working
// directory: started from the Start menu that is the program folder.
QString start_folder(FileFolder kind);
// The start of a dialog: an absolute path as it is, a file name or an empty text in the
// kind's start folder.
QString start_path(FileFolder kind, const QString& file_name);
// Remembers the folder of a chosen file for its kind, in the program's own settings.
void remember_folder(FileFolder kind, const QString& chosen_file);

// Qt's file dialog keeps its history in the settings of all Qt programs (on Windows
// HKCU\Software\QtProject). Created before a dialog, removed after it when this program was the
// one to create it, so that the program leaves nothing there.
class QtDialogSettingsGuard {
public:
    QtDialogSettingsGuard();
    ~QtDialogSettingsGuard();
    QtDialogSettingsGuard(const QtDialogSettingsGuard&) = delete;
    QtDialogSettingsGuard& operator=(const QtDialogSettingsGuard&) = delete;

private:
    bool existed_ = false;
};

} // namespace lindora
