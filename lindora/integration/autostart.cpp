/*
 * Sets up, removes and reports the start of the program at login, through a value in the registry
 * on Windows and a desktop entry file elsewhere. The functions named for start at login choose the
 * mechanism at compile time and are the ones that work on both. No state is kept in memory:
 * whether it is enabled is read from the registry or the file system at each call. Failures of the
 * system reach the caller as PlatformError.
 */
#include "lindora/integration/autostart.h"

#include "lindora/base/errors.h"
#include "lindora/base/resources.h"
#include "lindora/integration/scheduler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_WIN
#include "lindora/platform/windows/registry.h"
#include "lindora/platform/windows/windows_error.h"
#endif

using namespace Qt::StringLiterals;

namespace lindora {

QString app_command() {
    // The quotes keep a path with spaces in one piece: C:\My Apps\x.exe becomes "C:\My Apps\x.exe"
    // --minimized.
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

QString user_config_dir() {
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative path is ignored like an unset variable, because it would depend on the current
    // folder.
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return QDir::cleanPath(configured);
    return QDir::homePath() + u"/.config"_s;
}

QString desktop_autostart_path() {
    return user_config_dir() + u"/autostart/lindora.desktop"_s;
}

// Works in two passes, because whether quotes are needed must be known before the first character
// is escaped. /opt/100%/x needs none and becomes /opt/100%%/x. A space or a dollar sign brings
// quotes, and the escaping backslash is doubled at the end: /opt/a $b turns into "/opt/a \\$b". An
// empty argument becomes a pair of quotes, since it would vanish otherwise.
QString desktop_exec_argument(const QString& argument) {
    static const QString reserved = u" \t\n\"'\\><~|&;$*?#()`"_s;
    QString quoted;
    bool needs_quotes = argument.isEmpty();
    for (const QChar c : argument) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            throw ValueError(u"Der Programmpfad enthält Steuerzeichen: "_s + argument);
        needs_quotes = needs_quotes || reserved.contains(c);
    }
    for (const QChar c : argument) {
        // Inside quotes these four take a backslash; a percent sign would start a field code.
        if (needs_quotes && (c == u'"' || c == u'`' || c == u'$' || c == u'\\'))
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    if (needs_quotes)
        quoted = u'"' + quoted + u'"';
    // The key's value is a string, in which a backslash is escaped once more.
    return quoted.replace(u"\\"_s, u"\\\\"_s);
}

QString desktop_autostart_entry(const QString& executable) {
    QString entry = u"[Desktop Entry]\n"
                    u"Type=Application\n"
                    u"Name=Lindora\n"
                    u"Comment=Geburtstagsmails automatisch versenden\n"_s;
    entry += u"Exec="_s + desktop_exec_argument(executable) + u" --minimized\n"_s;
    // The icon is optional: without the file the entry is written with no Icon line. Its path is a
    // plain string value, so it gets the backslash escape but not the quoting of Exec.
    const QString icon = resource_path({u"assets"_s, u"lindora.png"_s});
    if (QFileInfo::exists(icon) && !icon.contains(u'\n'))
        entry += u"Icon="_s + QString(icon).replace(u"\\"_s, u"\\\\"_s) + u'\n';
    entry += u"Terminal=false\n"
             u"X-GNOME-Autostart-enabled=true\n"_s;
    return entry;
}

void set_desktop_autostart(bool enabled) {
    const QString path = desktop_autostart_path();
    if (!enabled) {
        QFile file(path);
        if (file.exists() && !file.remove())
            throw PlatformError(u"Autostart-Eintrag %1 kann nicht entfernt werden: %2"_s.arg(
                path, file.errorString()));
        return;
    }
    const QString entry = desktop_autostart_entry(executable_path());
    if (!QDir().mkpath(QFileInfo(path).path()))
        throw PlatformError(u"Ordner für den Autostart kann nicht angelegt werden: "_s +
                            QFileInfo(path).path());
    // QSaveFile writes to a temporary file and replaces the target in commit(). The conditions run
    // in order, so a short write is never committed and an existing entry stays as it was.
    QSaveFile file(path);
    const QByteArray bytes = entry.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw PlatformError(u"Autostart-Eintrag %1 kann nicht geschrieben werden: %2"_s.arg(
            path, file.errorString()));
}

void set_start_at_login(bool enabled) {
#ifdef Q_OS_WIN
    set_autostart(enabled);
#else
    set_desktop_autostart(enabled);
#endif
}

// Tests for presence alone and does not compare the stored command. An entry that still points at
// an old location counts as enabled, which repoint_start_at_login() relies on.
bool start_at_login_enabled() {
#ifdef Q_OS_WIN
    namespace win = platform::windows;
    try {
        return win::read_user_string_value(RUN_KEY.toStdWString(), VALUE_NAME.toStdWString())
            .has_value();
    } catch (const win::WindowsError& error) {
        throw PlatformError(QString::fromStdWString(error.message()));
    }
#else
    return QFileInfo::exists(desktop_autostart_path());
#endif
}

bool repoint_start_at_login() {
    if (!start_at_login_enabled())
        return false;
    // Enabling again overwrites the entry with the current executable path.
    set_start_at_login(true);
    return true;
}

} // namespace lindora
