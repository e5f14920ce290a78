#pragma once

#include <QList>
#include <QString>
#include <utility>

namespace lindora {

// Application name: window title, brand label, tray tooltip, title of tray messages, splash title.
extern const QString APP_DISPLAY_NAME;
// Credited in the sidebar footer and on the splash.
extern const QString APP_AUTHOR;
// The project's home page, shown as plain text; empty when the build sets none.
extern const QString APP_WEBSITE;
// The licence line of the splash.
extern const QString APP_LICENSE_TEXT;

// Rows of the options page's combo boxes: label shown, value stored, in the order shown.
extern const QList<std::pair<QString, QString>> SMTP_SECURITY_OPTIONS;
extern const QList<std::pair<QString, QString>> MEMBER_NOTICE_SCOPE_OPTIONS;
extern const QList<std::pair<QString, int>> ADVANCE_NOTICE_OPTIONS;
// How many days back a missed birthday is still greeted.
extern const QList<std::pair<QString, int>> CATCH_UP_DAYS_OPTIONS;

} // namespace lindora
