/*
 * Chooses the data folder, creates it, narrows its access rights to the user, and opens files in
 * it only after checking what they are. database_path goes through app_data_dir, which creates and
 * mends the folder at each call, whereas data_dir_location merely names it. Mended rights lead to
 * one notice per process, kept in a text behind a mutex. Outside Windows the checks rest on owner
 * and mode bits; on Windows the mode steps do nothing and the file checks look for reparse points
 * and folders.
 */
#include "lindora/base/paths.h"

#include "lindora/base/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// Goes through wide characters on Windows and through QFile::encodeName elsewhere, so that
// std::filesystem and Qt's file classes mean the same file even when the name has umlauts.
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
        // The entry may be null or lack a folder; then Qt's own answer below is used.
        if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
            return QFile::decodeName(entry->pw_dir);
        }
    }
#endif
    return QDir::homePath();
}

// Avoids a doubled separator when the folder ends with one. The folder must not be empty: "" would
// give "/name", a file in the root folder.
QString join(const QString& folder, const QString& name) {
    if (folder.endsWith(u'/') || folder.endsWith(QDir::separator())) {
        return folder + name;
    }
    return folder + u'/' + name;
}

// The first variable that is not empty wins: LINDORA_DATA_DIR, then APPDATA, which is read on
// every platform, then a hidden folder in the home folder. An empty variable counts as not set.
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
    // Climbs from the folder to its parents. A relative path ends with an empty parent, an
    // absolute one at the root, which is its own parent and would otherwise keep the loop running
    // forever.
    for (std::filesystem::path part = folder; !part.empty(); part = part.parent_path()) {
        // symlink_status looks at the link itself while exists follows it; a link that is there
        // with a target that is not is the case wanted.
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

// Guards notice_text: whoever reads or writes that text holds this lock.
std::mutex& notice_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Empty as long as no notice has been given, which tell_once uses as its sign that it may still
// speak.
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
    // "data/" has no file name and its parent is "data". Without this step the folder itself would
    // count as the parent below and be created with the usual mode.
    if (!own.has_filename())
        own = own.parent_path();
    // A folder that exists is left alone here; app_data_dir has its rights mended afterwards.
    if (std::filesystem::exists(own, error) || error)
        return;
    if (own.has_parent_path())
        std::filesystem::create_directories(own.parent_path(), error);
    if (error)
        return;
    // The mode is given with the creation, so the folder never exists with wider rights. EEXIST is
    // accepted because another process may have created it since the test above; app_data_dir
    // checks afterwards that it is a directory.
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
        error = std::error_code(errno, std::generic_category());
#endif
}

void tell_once(const QString& folder, const QStringList& mended) {
    if (mended.isEmpty())
        return;
    // The lock covers the test, the writing of the text and the output, so two threads cannot both
    // give the notice. Later calls with mended files stay silent.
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

// Declared ahead because create_private_file uses it before its definition further down.
[[noreturn]] void throw_not_own(const QString& path, const QString& reason);

} // namespace

void create_private_file(const QString& path) {
#ifdef _WIN32
    Q_UNUSED(path);
#else
    // A link whose target is missing would have the engine create that target, wherever it
    // points: the database is created only under its own name.
    struct stat link {};
    struct stat target {};
    // lstat describes the link and stat its target, so a failing stat on an existing link means
    // the target cannot be reached.
    if (::lstat(QFile::encodeName(path).constData(), &link) == 0 && S_ISLNK(link.st_mode) &&
        ::stat(QFile::encodeName(path).constData(), &target) != 0)
        throw_not_own(path, u"Sie ist eine symbolische Verknüpfung auf eine Datei, die es nicht "
                            u"gibt."_s);
    // O_EXCL creates the file only if the name is free; an existing file keeps its content and
    // mode. A failure of any kind is not reported here, so a return does not prove that the file
    // exists.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
#endif
}

// Returns the paths whose mode was really changed, which tell_once turns into the notice; what
// cannot be changed is left out without an error. The masks only take bits away: a folder with
// 0755 becomes 0700, one with 0550 becomes 0500.
QStringList mend_private_folder(const QString& folder) {
    QStringList mended;
#ifdef _WIN32
    Q_UNUSED(folder);
#else
    const QByteArray native = QFile::encodeName(folder);
    struct stat info {};
    // stat follows links, so the folder may be reached through one. Someone else's folder is left
    // as it is, together with the files in it.
    if (::stat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid())
        return mended;
    // Only the others' bits go: a folder the user made read-only stays so.
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), info.st_mode & 07700) == 0)
        mended.append(folder);
    for (const char* name : PRIVATE_FILE_NAMES) {
        const QString path = join(folder, QString::fromLatin1(name));
        // Through the descriptor and without following links: only the file itself changes.
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        // Covers files that do not exist yet as well as links, which O_NOFOLLOW refuses to open.
        if (fd < 0)
            continue;
        struct stat file {};
        // Test and change use the same descriptor, so both concern the same file even if the name
        // is given to another one meanwhile. A mode of 0644 becomes 0600.
        if (::fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && file.st_uid == ::geteuid() &&
            (file.st_mode & 077) != 0 && ::fchmod(fd, file.st_mode & 0700) == 0)
            mended.append(path);
        ::close(fd);
    }
#endif
    return mended;
}

namespace {

[[noreturn]] void throw_not_own(const QString& path, const QString& reason) {
    throw Error(u"Die Datei %1 wird nicht benutzt: %2 Lindora schreibt nur in eigene Dateien. "
                u"Bitte die Datei entfernen (sie wird neu angelegt). Es wurde nichts "
                u"gesendet."_s.arg(QDir::toNativeSeparators(path), reason));
}

} // namespace

bool is_link_or_junction(const QString& path) {
#ifdef _WIN32
    const DWORD attributes =
        GetFileAttributesW(QDir::toNativeSeparators(path).toStdWString().c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing file would
    // pass for a link.
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
#endif
}

// Returns an empty text when the file may be used, otherwise a full German sentence that
// throw_not_own puts into its message. The descriptor stays open; closing it is up to the caller.
QString own_file_problem(const QString& path, int descriptor) {
#ifdef _WIN32
    // Wine opens a link of the host's file system as its target and tells only by the name.
    if (is_link_or_junction(path))
        return u"Sie ist eine Verknüpfung (ein Link oder eine Verzeichnisverbindung) auf eine "
               u"andere Stelle."_s;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info))
        return u"Ihre Art lässt sich nicht feststellen (Fehler %1)."_s.arg(GetLastError());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return u"Sie ist eine Verknüpfung (ein Link oder eine Verzeichnisverbindung) auf eine "
               u"andere Stelle."_s;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return u"Sie ist ein Ordner, keine gewöhnliche Datei."_s;
    return QString();
#else
    Q_UNUSED(path);
    struct stat info {};
    if (::fstat(descriptor, &info) != 0)
        return QString::fromLocal8Bit(std::strerror(errno)) + u'.';
    if (!S_ISREG(info.st_mode))
        return u"Sie ist keine gewöhnliche Datei."_s;
    // Compares with the effective user, so a file of the administrator is refused too unless the
    // program runs as that user.
    if (info.st_uid != ::geteuid())
        return u"Sie gehört einem anderen Benutzer dieses Computers."_s;
    return QString();
#endif
}

// Returns an open descriptor for reading and writing, which the caller has to close, or throws; a
// negative value never comes back. With create false a missing file is an error. Existing content
// is kept.
int open_own_file(const QString& path, bool create) {
#ifdef _WIN32
    // Before the open too: for a link to a missing file, the open would create the target.
    if (is_link_or_junction(path))
        throw_not_own(path, u"Sie ist eine Verknüpfung (ein Link oder eine "
                            u"Verzeichnisverbindung) auf eine andere Stelle."_s);
    // The reparse point itself is opened, never what it points to; OPEN_ALWAYS truncates
    // nothing.
    const HANDLE handle = CreateFileW(
        QDir::toNativeSeparators(path).toStdWString().c_str(), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
        nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Fetched before the message is built, since other calls in between could overwrite the
        // error code.
        const DWORD error = GetLastError();
        throw Error(u"Die Datei %1 lässt sich nicht öffnen (Fehler %2)."_s.arg(
            QDir::toNativeSeparators(path), QString::number(error)));
    }
    // On success the descriptor takes over the handle, and _close then closes both. Only when this
    // call fails does the handle have to be closed by itself.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        throw Error(u"Die Datei %1 lässt sich nicht öffnen."_s.arg(QDir::toNativeSeparators(path)));
    }
#else
    // O_NOFOLLOW: a planted link is never written through; O_NONBLOCK: a planted FIFO does
    // not hold the open. No O_TRUNC: the checks come before any change.
    const int fd =
        ::open(QFile::encodeName(path).constData(),
               O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
        const int error = errno;
        // With O_NOFOLLOW a link as the last part of the path gives ELOOP. EISDIR below comes from
        // a folder opened for writing.
        if (error == ELOOP)
            throw_not_own(path, u"Sie ist eine symbolische Verknüpfung auf eine andere Datei."_s);
        if (error == ENXIO || error == EISDIR)
            throw_not_own(path, u"Sie ist keine gewöhnliche Datei."_s);
        throw Error(u"Die Datei %1 lässt sich nicht öffnen: %2"_s.arg(
            QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(error))));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
#endif
    // Asked after the open and through the descriptor, because an open that succeeded says nothing
    // about the owner or the kind of file. The descriptor is closed before the throw, as nobody
    // else would know of it.
    const QString problem = own_file_problem(path, fd);
    if (!problem.isEmpty()) {
#ifdef _WIN32
        ::_close(fd);
#else
        ::close(fd);
#endif
        throw_not_own(path, problem);
    }
    return fd;
}

// Works in a fixed order: take away the write rights of others, read the mode again, judge the
// folder, then look at the database and its companion files. It returns quietly when the folder
// does not exist.
void check_database_folder(const QString& db_path) {
#ifdef _WIN32
    Q_UNUSED(db_path);
#else
    const QFileInfo db_info(db_path);
    const QString folder = db_info.absolutePath();
    const QByteArray native = QFile::encodeName(folder);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return;
    const uid_t self = ::geteuid();
    // Takes only the write bits of group and others: 0775 becomes 0755, and reading stays
    // possible, unlike in mend_private_folder. Someone else's folder is not touched.
    if (info.st_uid == self && (info.st_mode & 022) != 0)
        ::chmod(native.constData(), info.st_mode & 07755);
    // Read again because the chmod may have failed or not have been tried; the tests below must
    // see the mode as it is now.
    if (::stat(native.constData(), &info) != 0)
        return;
    const QString shown = QDir::toNativeSeparators(folder);
    // The owner of a folder can write it whatever its mode, the system administrator
    // anything anyway.
    const bool others_write =
        (info.st_mode & 022) != 0 || (info.st_uid != self && info.st_uid != 0);
    // For a normal user, a folder of the administrator passes with 0755 and fails with 0777; one
    // of a third user fails with any mode.
    if (info.st_uid != self && others_write)
        throw Error(u"Der Datenordner %1 gehört einem anderen Benutzer oder kann von anderen "
                    u"Benutzern dieses Computers beschrieben werden. Lindora kann ihn nicht "
                    u"schützen: Andere könnten die Mitgliederdaten lesen oder Dateien "
                    u"unterschieben. Bitte einen eigenen Ordner wählen (LINDORA_DATA_DIR) oder "
                    u"die Rechte ändern lassen. Es wurde nichts gesendet."_s.arg(shown));
    if (info.st_uid == self && (info.st_mode & S_IWUSR) == 0)
        throw Error(u"Der Datenordner %1 ist schreibgeschützt: Lindora kann dort nichts "
                    u"speichern. Bitte die Schreibrechte des Ordners wiederherstellen. Es wurde "
                    u"nichts gesendet."_s.arg(shown));
    // The same companions as in PRIVATE_FILE_NAMES, but attached to the name of the database
    // given; a new companion file belongs in both lists. The empty suffix stands for the database
    // itself.
    for (const char* suffix : {"", "-wal", "-shm", "-journal", ".lock", ".sent", ".reserve"}) {
        const QString path = db_info.absoluteFilePath() + QLatin1String(suffix);
        struct stat file {};
        if (::lstat(QFile::encodeName(path).constData(), &file) != 0 || S_ISLNK(file.st_mode))
            continue;
        // Stricter than for the folder: a file of the administrator is refused as well.
        if (file.st_uid != self)
            throw Error(u"Die Datei %1 im Datenordner gehört einem anderen Benutzer dieses "
                        u"Computers. Lindora benutzt sie nicht: Er könnte darüber die "
                        u"Mitgliederdaten lesen oder die Läufe aufhalten. Bitte die Datei "
                        u"entfernen lassen. Es wurde nichts gesendet."_s.arg(
                            QDir::toNativeSeparators(path)));
    }
#endif
}

void make_owner_only(QFileDevice& file) {
#ifdef _WIN32
    Q_UNUSED(file);
#else
    // A file that is not open has the handle -1 and is passed over, so call this after opening. It
    // sets exactly 0600, whatever the mode was before.
    if (file.handle() >= 0)
        ::fchmod(file.handle(), 0600);
#endif
}

// Hands out a copy made under the lock, so the caller can keep it without holding the mutex.
QString private_files_notice() {
    const std::lock_guard lock(notice_mutex());
    return notice_text();
}

// Creates and changes nothing, so it can name the folder even where app_data_dir would throw.
QString data_dir_location() {
    return chosen_data_dir();
}

QString app_data_dir() {
    const QString folder = chosen_data_dir();
    const std::filesystem::path fs_folder = to_fs_path(folder);
    std::error_code error;
    create_data_folder(fs_folder, error);
    // is_directory can itself fail and set error; the last test keeps that cause from being
    // replaced by "not a directory".
    if (!error && !std::filesystem::is_directory(fs_folder, error) && !error) {
        error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) {
        // Looked for only after a failure, to give a message that names the link and its missing
        // target. A failing read_symlink leaves the target empty but does not hide the first
        // error.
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
    // Comes after the creation and runs at every call, so files whose rights have widened since
    // the last call are narrowed again.
    tell_once(folder, mend_private_folder(folder));
    return folder;
}

// Asking for the path already creates the folder and can therefore throw; the database file itself
// is not created here.
QString database_path() {
    return join(app_data_dir(), u"birthdays.sqlite"_s);
}

} // namespace lindora
