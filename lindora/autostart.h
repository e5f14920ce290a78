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

} // namespace lindora
