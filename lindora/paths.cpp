#include "lindora/paths.h"

#include "lindora/errors.h"

#include <QDir>
#include <QFile>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

std::filesystem::path to_fs_path(const QString& path) {
#ifdef _WIN32
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

QString home_dir() {
#ifndef _WIN32
    // Without HOME, ask the password database, as a shell would, rather than falling back to "/".
    if (qEnvironmentVariableIsEmpty("HOME")) {
        if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
            return QFile::decodeName(entry->pw_dir);
        }
    }
#endif
    return QDir::homePath();
}

QString join(const QString& folder, const QString& name) {
    if (folder.endsWith(u'/') || folder.endsWith(QDir::separator())) {
        return folder + name;
    }
    return folder + u'/' + name;
}

QString chosen_data_dir() {
    // Taken as given: no "~" or variable expansion, a relative value stays relative.
    const QString own = qEnvironmentVariable("LINDORA_DATA_DIR");
    if (!own.isEmpty()) {
        return own;
    }
    const QString appdata = qEnvironmentVariable("APPDATA");
    if (!appdata.isEmpty()) {
        return join(appdata, APP_NAME);
    }
    return join(home_dir(), u"."_s + APP_NAME.toLower());
}

} // namespace

QString app_data_dir() {
    const QString folder = chosen_data_dir();
    const std::filesystem::path fs_folder = to_fs_path(folder);
    std::error_code error;
    std::filesystem::create_directories(fs_folder, error);
    if (!error && !std::filesystem::is_directory(fs_folder, error) && !error) {
        error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) {
        throw Error(u"Datenordner \"%1\" kann nicht angelegt werden: %2"_s.arg(
            QDir::toNativeSeparators(folder), QString::fromLocal8Bit(error.message())));
    }
    return folder;
}

QString database_path() {
    return join(app_data_dir(), u"birthdays.sqlite"_s);
}

} // namespace lindora
