#pragma once

#include <QString>

namespace lindora {

// Application name: window title, brand label, tray tooltip, title of tray messages, splash title.
extern const QString APP_DISPLAY_NAME;
// Credited in the sidebar footer and on the splash.
extern const QString APP_AUTHOR;
// The project's home page, shown as plain text; empty when the build sets none.
extern const QString APP_WEBSITE;
// The licence line of the splash.
extern const QString APP_LICENSE_TEXT;

} // namespace lindora
