#pragma once

#include <QString>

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

} // namespace lindora
