#include "lindora/clock.h"

#include <mutex>

namespace lindora {

namespace {
// Runs read the clock on a worker thread while a test may pin it on the main thread.
std::mutex& pinned_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<QDateTime>& pinned() {
    static std::optional<QDateTime> value;
    return value;
}
} // namespace

QDateTime current_local_time() {
    {
        const std::lock_guard lock(pinned_mutex());
        if (pinned()) {
            return *pinned();
        }
    }
    return QDateTime::currentDateTime();
}

QDate current_date() {
    return current_local_time().date();
}

QString timestamp_now() {
    return current_local_time().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

void set_clock_for_testing(std::optional<QDateTime> fixed) {
    const std::lock_guard lock(pinned_mutex());
    pinned() = std::move(fixed);
}

} // namespace lindora
