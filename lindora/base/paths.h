#pragma once

#include <QFileDevice>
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
// to the caller's own open. Throws Error for a symbolic link to a missing file, whose target
// would be created instead.
void create_private_file(const QString& path);
// Opens one of the program's own files beside the database (the run lock, the outcome journal,
// the reserve) for reading and writing without following a link, creating it 0600 when
// create is set. A name that is a symbolic link (on Windows any reparse point: a link or a
// junction), no regular file, or (on Linux) a file of another user is refused with an Error
// whose German message names it; nothing has been truncated or written when it is. Returns a
// descriptor of the C runtime, for QFile::open(int, ...) with AutoCloseHandle.
int open_own_file(const QString& path, bool create);
// The German reason why an open handle (Windows) or descriptor is no file of the program's
// own, empty when it is one. Used by the callers that open their file themselves.
QString own_file_problem(const QString& path, int descriptor);
// True when the name itself is a symbolic link (on Windows any reparse point, also one that
// Wine shows for a link of the host's file system).
bool is_link_or_junction(const QString& path);
// Refuses, with an Error whose German message says why and what to do, a database whose
// folder another user of the computer can write while this user cannot make it private (it
// belongs to someone else), when the database or one of the program's files beside
// it belongs to another user, and when this user cannot write the folder (read-only). A folder
// of this user's that others can write is narrowed first, by taking their write bits away.
void check_database_folder(const QString& db_path);
// Narrows an existing folder that this user owns by taking the others' bits away (never
// adding any, so a read-only folder stays read-only), and the program's files in it
// (the database with its journal files and the run lock) that this user owns the same way.
// Returns the paths whose permissions were wider; never throws.
QStringList mend_private_folder(const QString& folder);
// Exports, lists and backups hold the members' data: the open file (a QSaveFile's
// temporary one, before its commit) is made readable and writable by this user alone,
// whatever the umask; the user may widen it afterwards. On Windows the user's profile
// already keeps other accounts out and this does nothing.
void make_owner_only(QFileDevice& file);
// When app_data_dir() had to narrow the data folder's permissions in this process: the
// German message saying so (also written once to the error stream), for the window to show.
// Empty when nothing was widened.
QString private_files_notice();

} // namespace lindora
