#pragma once

#include "lindora/base/errors.h"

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
    } catch (const Error& error) {
        return error.message();
    } catch (const std::exception& error) {
        // A library's or the system's own text is English: a German sentence comes first.
        return QStringLiteral("Ein unerwarteter Fehler ist aufgetreten. Meldung des Systems: ") +
               error_message(error);
    } catch (...) {
        return QStringLiteral("Unbekannter Fehler.");
    }
}

// A failure of several lines (an explanation, then the server's own text) on one line, for a
// table cell that elides it.
QString failure_one_line(const QString& text);
// The same failure as a tooltip: line breaks kept, long lines wrapped.
QString failure_tooltip(const QString& text);

// The four counters of a run, one per line, after the four labels.
QString run_counters(const QStringList& labels, const RunResult& result);

} // namespace lindora
