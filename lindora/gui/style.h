#pragma once

#include <QString>

namespace lindora {

// The application's one style sheet: set on the application object, it styles the main window,
// every dialog and message box, the menus and the splash.
extern const QString APP_STYLE;

} // namespace lindora
