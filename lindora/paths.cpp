#include "lindora/paths.h"

#include "lindora/errors.h"

#include <QDir>
#include <QFile>
#include <filesystem>
#include <optional>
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

QString from_fs_path(const std::filesystem::path& path) {
#ifdef _WIN32
    return QString::fromStdWString(path.wstring());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
#endif
}

// The folder itself or one of its parents as a symbolic link whose target does not exist:
// the system then reports only "File exists", which helps no one.
std::optional<std::filesystem::path> dangling_link(const std::filesystem::path& folder) {
    std::error_code error;
    for (std::filesystem::path part = folder; !part.empty(); part = part.parent_path()) {
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(part, error)) &&
            !std::filesystem::exists(part, error)) {
            return part;
        }
        if (part == part.parent_path()) {
            break;
        }
    }
    return std::nullopt;
}

} // namespace

QString data_dir_location() {
    return chosen_data_dir();
}

QString app_data_dir() {
    const QString folder = chosen_data_dir();
    const std::filesystem::path fs_folder = to_fs_path(folder);
    std::error_code error;
    std::filesystem::create_directories(fs_folder, error);
    if (!error && !std::filesystem::is_directory(fs_folder, error) && !error) {
        error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) {
        if (const auto link = dangling_link(fs_folder)) {
            std::error_code ignored;
            const QString target = from_fs_path(std::filesystem::read_symlink(*link, ignored));
            throw Error(u"Datenordner \"%1\" kann nicht angelegt werden: Das Ziel \"%2\" der "
                        u"symbolischen Verknüpfung \"%3\" fehlt."_s.arg(
                            QDir::toNativeSeparators(folder), QDir::toNativeSeparators(target),
                            QDir::toNativeSeparators(from_fs_path(*link))));
        }
        throw Error(u"Datenordner \"%1\" kann nicht angelegt werden: %2"_s.arg(
            QDir::toNativeSeparators(folder), QString::fromLocal8Bit(error.message())));
    }
    return folder;
}

QString database_path() {
    return join(app_data_dir(), u"birthdays.sqlite"_s);
}

} // namespace lindora
