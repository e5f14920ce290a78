#include "lindora/service/run_lock.h"

#include "lindora/errors.h"

#include <QtGlobal>

using namespace Qt::StringLiterals;

namespace lindora {

int run_lock_timeout_ms() {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("LINDORA_RUN_LOCK_TIMEOUT_MS", &ok);
    return ok && value >= 0 ? value : RUN_LOCK_TIMEOUT_MS;
}

QString run_lock_path(const QString& db_path) {
    return db_path + u".lock"_s;
}

RunLock::RunLock(const QString& db_path, int timeout_ms) : lock_(run_lock_path(db_path)) {
    // A run may legitimately last longer than any fixed age (thousands of mails, a slow
    // server), so a lock counts as stale only when its process is gone.
    lock_.setStaleLockTime(0);
    if (lock_.tryLock(timeout_ms))
        return;
    if (lock_.error() == QLockFile::LockFailedError)
        throw Error(
            u"Ein anderer Versandlauf für diese Datenbank ist nach %1 Sekunden noch "
            u"nicht beendet. Es wurde nichts gesendet; bitte später erneut versuchen."_s.arg(
                timeout_ms / 1000));
    throw Error(u"Die Sperrdatei %1 kann nicht angelegt werden."_s.arg(run_lock_path(db_path)));
}

RunLock::~RunLock() {
    lock_.unlock();
}

} // namespace lindora
