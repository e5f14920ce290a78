#include "lindora/base/clock.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>
#include <mutex>
#include <thread>
#include <type_traits>

#ifndef _WIN32
#include <QFile>
#include <ctime>
#endif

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
    {
        const std::lock_guard lock(pinned_mutex());
        if (pinned()) {
            return pinned()->toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        }
    }
    // The text changes only with the second: an import of thousands of members would
    // otherwise convert to local time and format the same text for each of them.
    // Plain characters, not a QString: a thread-local object with a destructor is destroyed at
    // the thread's end, and with mingw-w64 that destructor ran on storage already given back,
    // an access violation inside Qt Core whenever the mailer's thread (which writes the next
    // mail's log row when the server accepts a mail) ended.
    struct Cached {
        qint64 second = std::numeric_limits<qint64>::min();
        char16_t text[32] = {};
        qsizetype size = 0;
    };
    static_assert(std::is_trivially_destructible_v<Cached>);
    thread_local Cached cached;
    const qint64 msecs = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000;
    if (second != cached.second) {
        // The local time as current_local_time() reads it: on Windows the conversion of an
        // epoch time can differ from the system's own local time.
        const QString text =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        if (text.size() > qsizetype(std::size(cached.text))) {
            return text;
        }
        std::copy(text.utf16(), text.utf16() + text.size(), cached.text);
        cached.size = text.size();
        cached.second = second;
    }
    return QString(reinterpret_cast<const QChar*>(cached.text), cached.size);
}

bool wait_until(const QDateTime& when, const std::function<bool()>& stop) {
    {
        const std::lock_guard lock(pinned_mutex());
        if (pinned()) {
            if (*pinned() < when)
                pinned() = when;
            return true;
        }
    }
    for (;;) {
        if (stop && stop())
            return false;
        const qint64 left = QDateTime::currentDateTime().msecsTo(when);
        if (left <= 0)
            return true;
        // Short sleeps keep a stop request answered quickly and cost no CPU meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<qint64>(left, 200)));
    }
}

void set_clock_for_testing(std::optional<QDateTime> fixed) {
    const std::lock_guard lock(pinned_mutex());
    pinned() = std::move(fixed);
}

void keep_time_zone_for_run() {
#ifndef _WIN32
    // Without TZ glibc checks /etc/localtime at every conversion; with TZ naming the same
    // file it loads the rules once.
    if (qEnvironmentVariableIsSet("TZ") || !QFile::exists(QStringLiteral("/etc/localtime")))
        return;
    qputenv("TZ", ":/etc/localtime");
    ::tzset();
#endif
}

} // namespace lindora
