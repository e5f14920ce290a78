#pragma once

namespace lindora::platform::windows {

// The user's choice "Standard-App-Modus" (AppsUseLightTheme below HKEY_CURRENT_USER's
// Personalize key): true for dark; light where the value is missing (before Windows 10 1809).
bool apps_use_dark_theme();
// High contrast is on (SPI_GETHIGHCONTRAST).
bool high_contrast_on();
// A window message (a MSG) that announces a change of these: a setting, the system colours or
// the theme.
bool is_look_change_message(const void* message);

} // namespace lindora::platform::windows
