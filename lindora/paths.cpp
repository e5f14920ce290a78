/*
 * Chooses the data folder from the environment, creates it, narrows its permissions where the
 * system has Unix modes, and builds the database's path in it. database_path() goes through
 * app_data_dir(), which chooses, creates, checks that the result is a directory and then mends
 * permissions, in that order; data_dir_location() stops after the choice. The choice is made
 * afresh on each call and not cached. What lasts between calls is the notice text, written at most
 * once under a mutex, so private_files_notice() has something to return only after app_data_dir()
 * has run.
 */
#include "lindora/paths.h"

#include "lindora/errors.h"

#include <QDir>
#include <QFile>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// Goes through Qt's own file name encoding outside Windows, so std::filesystem and QFile mean the
// same file for a name with umlauts. from_fs_path() is the way back, used for messages.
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

// Adds a separator only where one is missing: "/srv/x" and "/srv/x/" with "a" both give
// "/srv/x/a". On Windows a trailing backslash counts as well.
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
    // Not limited to Windows: wherever APPDATA is set, it wins over the home folder.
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
    // Walks from the folder up to its root. For "/a/link/b" with a broken "link", "/a/link/b"
    // itself is not found, then "/a/link" is a link without a target and is returned. A relative
    // path ends with an empty parent, an absolute one at the root, which is its own parent and
    // needs the break below.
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

// The program's files in its data folder, by name.
const char* const PRIVATE_FILE_NAMES[] = {
    "birthdays.sqlite",         "birthdays.sqlite-wal",  "birthdays.sqlite-shm",
    "birthdays.sqlite-journal", "birthdays.sqlite.lock", "birthdays.sqlite.sent",
    "birthdays.sqlite.reserve",
};

std::mutex& notice_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Hold notice_mutex() for as long as the returned reference is used.
QString& notice_text() {
    static QString text;
    return text;
}

// The data folder itself is made 0700 at creation; its parents, which may be anything the
// user named, get the usual mode.
void create_data_folder(const std::filesystem::path& folder, std::error_code& error) {
#ifdef _WIN32
    std::filesystem::create_directories(folder, error);
#else
    std::filesystem::path own = folder;
    // "/srv/x/" has an empty last component; without this step its parent would be "/srv/x"
    // itself, which would then be created with the usual mode instead of 0700.
    if (!own.has_filename())
        own = own.parent_path();
    // Whatever already exists is left alone here, even a plain file: app_data_dir() checks the
    // type and mend_private_folder() the mode.
    if (std::filesystem::exists(own, error) || error)
        return;
    // A single relative name such as "data" has no parent to create.
    if (own.has_parent_path())
        std::filesystem::create_directories(own.parent_path(), error);
    if (error)
        return;
    // EEXIST is no failure, since another process may have made the folder since the check above.
    // If something other than a folder is in the way, the directory check in app_data_dir() finds
    // it.
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
        error = std::error_code(errno, std::generic_category());
#endif
}

void tell_once(const QString& folder, const QStringList& mended) {
    if (mended.isEmpty())
        return;
    // Held through the write as well, so that two threads cannot both find the text empty and both
    // print it.
    const std::lock_guard lock(notice_mutex());
    if (!notice_text().isEmpty())
        return;
    notice_text() =
        u"Die Zugriffsrechte der Lindora-Daten in „%1“ waren zu weit: Andere Benutzer dieses "
        u"Computers konnten die Mitgliederdaten lesen. Ordner und Dateien sind jetzt nur noch "
        u"für Sie zugänglich."_s.arg(QDir::toNativeSeparators(folder));
    const QByteArray line = (u"Hinweis: "_s + notice_text() + u'\n').toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace

void create_private_file(const QString& path) {
#ifdef _WIN32
    Q_UNUSED(path);
#else
    // The mode is set in the same step that creates the file, so there is no moment with wider
    // access; a umask can only take bits away. O_EXCL makes the call fail on an existing file or
    // link, which stays as it is.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
#endif
}

QStringList mend_private_folder(const QString& folder) {
    QStringList mended;
#ifdef _WIN32
    Q_UNUSED(folder);
#else
    const QByteArray native = QFile::encodeName(folder);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid())
        return mended;
    // 077 covers the bits of group and others: 0755 & 077 is 055, so the folder becomes 0700 and
    // is reported. The files below are checked whatever happens here, as each has a mode of its
    // own.
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) == 0)
        mended.append(folder);
    for (const char* name : PRIVATE_FILE_NAMES) {
        const QString path = join(folder, QString::fromLatin1(name));
        // Through the descriptor and without following links: only the file itself changes.
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        // A file that does not exist yet, a link, or one that cannot be opened for reading is
        // passed over. O_NONBLOCK keeps the open from waiting if the name belongs to a pipe.
        if (fd < 0)
            continue;
        struct stat file {};
        // Masking with 0700 removes the access of others and leaves the owner's bits: 0644 becomes
        // 0600, 0400 would stay 0400. A file is reported only when the change succeeded.
        if (::fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && file.st_uid == ::geteuid() &&
            (file.st_mode & 077) != 0 && ::fchmod(fd, file.st_mode & 0700) == 0)
            mended.append(path);
        ::close(fd);
    }
#endif
    return mended;
}

QString private_files_notice() {
    const std::lock_guard lock(notice_mutex());
    return notice_text();
}

QString data_dir_location() {
    return chosen_data_dir();
}

QString app_data_dir() {
    const QString folder = chosen_data_dir();
    const std::filesystem::path fs_folder = to_fs_path(folder);
    std::error_code error;
    create_data_folder(fs_folder, error);
    // is_directory() can fail itself; its error is then kept, and "not a directory" is set only
    // when the check worked and said no.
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
    // Also runs for a folder that existed before, so permissions that were widened later are
    // narrowed at the next call.
    tell_once(folder, mend_private_folder(folder));
    return folder;
}

// Asking for the path creates the folder and can throw Error, though the database file itself is
// not created here.
QString database_path() {
    return join(app_data_dir(), u"birthdays.sqlite"_s);
}

} // namespace lindora
