#include "lindora/service/run_lock.h"

#include "lindora/base/errors.h"
#include "lindora/base/paths.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QThread>
#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// Short enough that a waiting run starts soon after the other one ends.
constexpr int POLL_MS = 50;

[[noreturn]] void throw_busy(int timeout_ms) {
    throw Error(u"Ein anderer Versandlauf für diese Datenbank ist nach %1 Sekunden noch nicht "
                u"beendet. Es wurde nichts gesendet; bitte später erneut versuchen."_s.arg(
                    timeout_ms / 1000));
}

[[noreturn]] void throw_unusable(const QString& path, const QString& reason) {
    throw Error(u"Die Sperrdatei %1 kann nicht geöffnet werden: %2"_s.arg(
        QDir::toNativeSeparators(path), reason));
}

#ifndef _WIN32
// Waits for the lock on the file at path; the open descriptor holds it.
int _lock_file(const QString& path, const QDeadlineTimer& deadline, int timeout_ms,
               const std::function<bool()>& keep_waiting) {
    // A link, a foreign file or anything but a plain file is refused before the claim below
    // truncates it.
    const int fd = open_own_file(path, true);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return fd;
        const int error = errno;
        if (error != EWOULDBLOCK && error != EINTR) {
            ::close(fd);
            throw_unusable(path, QString::fromLocal8Bit(std::strerror(error)));
        }
        if (keep_waiting && !keep_waiting()) {
            ::close(fd);
            throw RunLockAbandoned(u"Der Lauf wurde abgebrochen."_s);
        }
        if (deadline.hasExpired()) {
            ::close(fd);
            throw_busy(timeout_ms);
        }
        QThread::msleep(std::min<qint64>(POLL_MS, std::max<qint64>(1, deadline.remainingTime())));
    }
}

// A claim that a run of another computer wrote this long ago or less stops a run here; an
// older one is taken for the leftover of a run that was killed.
constexpr qint64 CLAIM_VALID_SECONDS = 2 * 60 * 60;

// The lock file names the computer of the run in progress. A network share that does not
// pass the lock on to the other computer still shows its claim there.
void _claim(int fd, const QString& path) {
    QByteArray held(512, '\0');
    const ssize_t length = ::pread(fd, held.data(), size_t(held.size()), 0);
    held.truncate(length > 0 ? qsizetype(length) : 0);
    const QString own_host = QSysInfo::machineHostName();
    QString host;
    qint64 since = 0;
    for (const QByteArray& line : held.split('\n')) {
        if (line.startsWith("host="))
            host = QString::fromUtf8(line.mid(5));
        else if (line.startsWith("since="))
            since = line.mid(6).toLongLong();
    }
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (!host.isEmpty() && host != own_host && now - since < CLAIM_VALID_SECONDS && now >= since) {
        throw Error(u"Die Datenbank wird gerade von einem Versandlauf auf dem Computer „%1“ "
                    u"benutzt (Sperrdatei %2). Eine Datenbank auf einem Netzlaufwerk kann nicht "
                    u"von zwei Computern zugleich benutzt werden. Es wurde nichts gesendet."_s.arg(
                        host, QDir::toNativeSeparators(path)));
    }
    const QByteArray claim = "host=" + own_host.toUtf8() +
                             "\npid=" + QByteArray::number(qint64(::getpid())) +
                             "\nsince=" + QByteArray::number(now) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, claim.constData(), size_t(claim.size()), 0) < 0) {
        // The claim only helps to detect a second computer; the lock itself holds.
    }
}
#endif

} // namespace

int run_lock_timeout_ms() {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("LINDORA_RUN_LOCK_TIMEOUT_MS", &ok);
    return ok && value >= 0 ? value : RUN_LOCK_TIMEOUT_MS;
}

QString canonical_database_path(const QString& db_path) {
    const QFileInfo info(db_path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

QString run_lock_path(const QString& db_path) {
    return canonical_database_path(db_path) + u".lock"_s;
}

RunLock::RunLock(const QString& db_path, int timeout_ms,
                 const std::function<bool()>& keep_waiting) {
    const QString path = run_lock_path(db_path);
    const QDeadlineTimer deadline(timeout_ms);
#ifdef _WIN32
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    for (;;) {
        // Wine opens a link of the host's file system as its target and tells only by the
        // name; checked before the open, which would create a missing target.
        if (is_link_or_junction(path))
            throw Error(
                u"Die Sperrdatei %1 wird nicht benutzt: Sie ist eine Verknüpfung (ein "
                u"Link oder eine Verzeichnisverbindung). Bitte sie entfernen (sie wird "
                u"neu angelegt). Es wurde nichts gesendet."_s.arg(QDir::toNativeSeparators(path)));
        // Opened without any sharing: a second opener, in this process or another, fails
        // until the handle is closed, which the system does also for a process that died.
        // A link or junction planted as the lock file is opened itself, not its target, and
        // refused.
        HANDLE handle =
            CreateFileW(native.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            BY_HANDLE_FILE_INFORMATION info{};
            if (!GetFileInformationByHandle(handle, &info) ||
                (info.dwFileAttributes &
                 (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
                CloseHandle(handle);
                throw Error(u"Die Sperrdatei %1 wird nicht benutzt: Sie ist eine Verknüpfung (ein "
                            u"Link oder eine Verzeichnisverbindung) oder keine gewöhnliche Datei. "
                            u"Bitte sie entfernen (sie wird neu angelegt). Es wurde nichts "
                            u"gesendet."_s.arg(QDir::toNativeSeparators(path)));
            }
            handle_ = handle;
            return;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION)
            throw_unusable(path, u"Fehler %1"_s.arg(error));
        if (keep_waiting && !keep_waiting())
            throw RunLockAbandoned(u"Der Lauf wurde abgebrochen."_s);
        if (deadline.hasExpired())
            throw_busy(timeout_ms);
        QThread::msleep(std::min<qint64>(POLL_MS, std::max<qint64>(1, deadline.remainingTime())));
    }
#else
    // A second name of the same file (a hard link) would keep a lock and a write-ahead log
    // of its own, and the engine's caches of the two names do not see each other's writes:
    // such a file is refused, whatever name is used.
    struct stat identity {};
    const QString canonical = canonical_database_path(db_path);
    if (::stat(QFile::encodeName(canonical).constData(), &identity) == 0 && identity.st_nlink > 1)
        throw Error(u"Die Datenbank %1 ist unter mehreren Dateinamen erreichbar (harte "
                    u"Verknüpfung). So können zwei Läufe sie zugleich benutzen und beschädigen. "
                    u"Bitte die zusätzlichen Namen entfernen und nur einen verwenden. Es wurde "
                    u"nichts gesendet."_s.arg(QDir::toNativeSeparators(canonical)));
    fd_ = _lock_file(path, deadline, timeout_ms, keep_waiting);
    try {
        _claim(fd_, path);
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        throw;
    }
#endif
}

RunLock::~RunLock() {
#ifdef _WIN32
    if (handle_ != nullptr)
        CloseHandle(static_cast<HANDLE>(handle_));
#else
    // A run that ended leaves no claim behind; closing the descriptors releases the locks.
    if (fd_ >= 0) {
        if (::ftruncate(fd_, 0) != 0) {
            // A stale claim names this computer, which never refuses itself.
        }
        ::close(fd_);
    }
#endif
}

} // namespace lindora
