/*
 * Builds the command that starts the program minimized and, on Windows, stores it in the user's
 * registry or removes it; elsewhere set_autostart always throws, even when asked to disable.
 */
#include "lindora/autostart.h"

#include "lindora/errors.h"
#include "lindora/scheduler.h"

#ifdef Q_OS_WIN
#include "lindora/platform/windows/registry.h"
#include "lindora/platform/windows/windows_error.h"
#endif

using namespace Qt::StringLiterals;

namespace lindora {

QString app_command() {
    // The quotes keep a path with spaces together as one argument, with --minimized as the next.
    return u'"' + executable_path() + u"\" --minimized"_s;
}

void set_autostart(bool enabled) {
#ifdef Q_OS_WIN
    namespace win = platform::windows;
    try {
        if (enabled) {
            win::set_user_string_value(RUN_KEY.toStdWString(), VALUE_NAME.toStdWString(),
                                       app_command().toStdWString());
        } else {
            win::delete_user_value(RUN_KEY.toStdWString(), VALUE_NAME.toStdWString());
        }
    } catch (const win::WindowsError& error) {
        throw PlatformError(QString::fromStdWString(error.message()));
    }
#else
    Q_UNUSED(enabled);
    throw PlatformError(u"Autostart wird aktuell nur unter Windows unterstützt."_s);
#endif
}

} // namespace lindora
