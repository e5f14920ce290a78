#include "lindora/service/run_lock.h"

#include "lindora/errors.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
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

} // namespace

int run_lock_timeout_ms() {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("LINDORA_RUN_LOCK_TIMEOUT_MS", &ok);
    return ok && value >= 0 ? value : RUN_LOCK_TIMEOUT_MS;
}

QString run_lock_path(const QString& db_path) {
    return db_path + u".lock"_s;
}

RunLock::RunLock(const QString& db_path, int timeout_ms,
                 const std::function<bool()>& keep_waiting) {
    const QString path = run_lock_path(db_path);
    const QDeadlineTimer deadline(timeout_ms);
#ifdef _WIN32
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    for (;;) {
        // Opened without any sharing: a second opener, in this process or another, fails
        // until the handle is closed, which the system does also for a process that died.
        HANDLE handle = CreateFileW(native.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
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
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0)
        throw_unusable(path, QString::fromLocal8Bit(std::strerror(errno)));
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
            return;
        const int error = errno;
        if (error != EWOULDBLOCK && error != EINTR) {
            ::close(fd_);
            fd_ = -1;
            throw_unusable(path, QString::fromLocal8Bit(std::strerror(error)));
        }
        if (keep_waiting && !keep_waiting()) {
            ::close(fd_);
            fd_ = -1;
            throw RunLockAbandoned(u"Der Lauf wurde abgebrochen."_s);
        }
        if (deadline.hasExpired()) {
            ::close(fd_);
            fd_ = -1;
            throw_busy(timeout_ms);
        }
        QThread::msleep(std::min<qint64>(POLL_MS, std::max<qint64>(1, deadline.remainingTime())));
    }
#endif
}

RunLock::~RunLock() {
#ifdef _WIN32
    if (handle_ != nullptr)
        CloseHandle(static_cast<HANDLE>(handle_));
#else
    // Closing the descriptor releases the lock.
    if (fd_ >= 0)
        ::close(fd_);
#endif
}

} // namespace lindora
