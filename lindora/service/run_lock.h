#pragma once

#include "lindora/base/errors.h"

#include <QString>
#include <functional>

namespace lindora {

// How long a run waits for another run on the same database file before it gives up.
inline constexpr int RUN_LOCK_TIMEOUT_MS = 5 * 60 * 1000;

// The wait bound in effect: LINDORA_RUN_LOCK_TIMEOUT_MS when it holds a number of
// milliseconds (0 or more), else RUN_LOCK_TIMEOUT_MS.
int run_lock_timeout_ms();

// Thrown by RunLock when its caller gave up waiting (keep_waiting answered false).
class RunLockAbandoned : public Error {
public:
    using Error::Error;
};

// The database file's path with every symbolic link and "." or ".." resolved, so that all
// paths that lead to one file give one text; the cleaned absolute path for a missing file.
QString canonical_database_path(const QString& db_path);

// The lock file that guards runs on the database at db_path: "<resolved db_path>.lock".
QString run_lock_path(const QString& db_path);

// Serialises the sending runs of every process that uses one database file. The send log
// alone cannot keep two overlapping runs (the scheduled task and the tray's daily check
// start at the same minute) from both sending a mail between the lookup and the entry.
//
// The lock is the operating system's lock on a file beside the database (flock, or on
// Windows the file opened without sharing), so it ends with its process however that ends:
// a run that was killed leaves nothing stale behind. The file itself stays. It is keyed by the
// file's identity, not by the path used: the resolved path, so that symbolic links and other
// spellings share it. On Linux a file with a second name (a hard link: one device and inode,
// two paths, which the resolved path cannot join) is refused.
//
// A database on a network share used from two computers at once is not supported: where
// the share does not pass the lock on, the lock file still names the computer of a run in
// progress, and a run of another computer is refused.
class RunLock {
public:
    // Waits up to timeout_ms; throws Error with a German message when the other run does not
    // end in time or the lock file cannot be opened. While it waits, keep_waiting (when given)
    // is asked at every poll; false ends the wait with RunLockAbandoned.
    explicit RunLock(const QString& db_path, int timeout_ms = run_lock_timeout_ms(),
                     const std::function<bool()>& keep_waiting = {});
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

} // namespace lindora
