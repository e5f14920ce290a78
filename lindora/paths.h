#pragma once

#include <QString>
#include <QStringList>

namespace lindora {

inline const QString APP_NAME = QStringLiteral("Lindora");

// The data folder (LINDORA_DATA_DIR, else %APPDATA%/Lindora, else ~/.lindora), created with
// its parents on every call. Fails with Error when it cannot be created (for instance when the
// path names an existing file).
QString app_data_dir();
// Where app_data_dir() is, without creating it.
QString data_dir_location();
// birthdays.sqlite in app_data_dir().
QString database_path();

// Members' data is for this user alone: on Linux the data folder is created 0700 and the
// program's files in it 0600. Elsewhere (Windows) the user's profile folder already keeps
// other accounts out, and these do nothing.
//
// Creates the file with mode 0600 when it does not exist, so that it is never readable by
// others, whatever the umask; an existing file, or one that cannot be created here, is left
// to the caller's own open.
void create_private_file(const QString& path);
// Narrows an existing folder that this user owns to 0700, and the program's files in it
// (the database with its journal files and the run lock) that this user owns to 0600.
// Returns the paths whose permissions were wider; never throws.
QStringList mend_private_folder(const QString& folder);
// When app_data_dir() had to narrow the data folder's permissions in this process: the
// German message saying so (also written once to the error stream), for the window to show.
// Empty when nothing was widened.
QString private_files_notice();

} // namespace lindora
