/*
 * Asks Windows anew at each call for the app colour mode and for high contrast, keeping no state
 * in between, and picks out the window messages after which the answers may differ. A failed query
 * counts as light or as contrast off.
 */
#include "lindora/platform/windows/look.h"

#include <windows.h>

namespace lindora::platform::windows {

bool apps_use_dark_theme() {
    DWORD value = 1;
    DWORD size = sizeof(value);
    const LSTATUS status = RegGetValueW(
        HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    return status == ERROR_SUCCESS && value == 0;
}

bool high_contrast_on() {
    HIGHCONTRASTW contrast{};
    // SystemParametersInfoW goes by cbSize, so it must be set before the call.
    contrast.cbSize = sizeof(contrast);
    if (!SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(contrast), &contrast, 0)) {
        return false;
    }
    return (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

bool is_look_change_message(const void* message) {
    const auto* msg = static_cast<const MSG*>(message);
    return msg != nullptr && (msg->message == WM_SETTINGCHANGE ||
                              msg->message == WM_SYSCOLORCHANGE || msg->message == WM_THEMECHANGED);
}

} // namespace lindora::platform::windows
