#include "lindora/clock.h"

namespace lindora {

namespace {
std::optional<QDateTime>& pinned() {
    static std::optional<QDateTime> value;
    return value;
}
} // namespace

QDateTime current_local_time() {
    return pinned() ? *pinned() : QDateTime::currentDateTime();
}

QDate current_date() {
    return current_local_time().date();
}

QString timestamp_now() {
    return current_local_time().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

void set_clock_for_testing(std::optional<QDateTime> fixed) {
    pinned() = std::move(fixed);
}

} // namespace lindora
