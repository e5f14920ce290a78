#pragma once

#include "lindora/errors.h"

#include <QString>
#include <QStringList>
#include <exception>
#include <optional>
#include <utility>

namespace lindora {

struct RunResult;

// Runs step; a failure comes back as the message the user sees.
template <typename Step> std::optional<QString> failure_of(Step&& step) {
    try {
        std::forward<Step>(step)();
        return std::nullopt;
    } catch (const std::exception& error) {
        return error_message(error);
    } catch (...) {
        return QStringLiteral("Unbekannter Fehler.");
    }
}

// The four counters of a run, one per line, after the four labels.
QString run_counters(const QStringList& labels, const RunResult& result);

} // namespace lindora
