#pragma once

#include <QString>

namespace lindora {

// The autostart entry: a value in the current user's Run key.
inline const QString RUN_KEY = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run");
inline const QString VALUE_NAME = QStringLiteral("Lindora");

// The autostart command: the executable in double quotes, then --minimized.
QString app_command();

// Writes (enabled) or deletes the value VALUE_NAME below HKEY_CURRENT_USER\RUN_KEY. The key
// is opened, not created. Deleting a value that is not there is no error. Raises
// PlatformError off Windows and with the registry's error.
void set_autostart(bool enabled);

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// ~/.config.
QString user_config_dir();
// The XDG autostart entry: <user_config_dir()>/autostart/lindora.desktop.
QString desktop_autostart_path();
// One argument of a desktop entry's Exec key, quoted where the entry format asks for it and
// escaped for the key's string value. Raises ValueError for control characters, which the
// format cannot carry.
QString desktop_exec_argument(const QString& argument);
// The autostart entry's text: starts `executable` with --minimized at login.
QString desktop_autostart_entry(const QString& executable);
// Writes (enabled) or removes the XDG autostart entry for the running program. Removing an
// entry that is not there is no error. Raises PlatformError when the file cannot be written
// or removed.
void set_desktop_autostart(bool enabled);

// Starting at login where the platform has it: the Run value on Windows, the XDG autostart
// entry elsewhere.
void set_start_at_login(bool enabled);
// Whether starting at login is set up (the Run value, the autostart entry).
bool start_at_login_enabled();
// Points a start at login that is set up at the running program (after an update or a move
// of the program). False when none is set up.
bool repoint_start_at_login();

} // namespace lindora
