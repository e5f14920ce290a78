#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace lindora {

// The desktop interface's entry, registered by the executable so that the command-line
// core links no widgets. It creates its own application object; none exists when it is called.
using GuiEntry = std::function<int(bool start_minimized)>;
void set_gui_entry(GuiEntry entry);
// --quit: asks a running interface to end (it lives with the interface, which owns the
// single-instance channel). Returns the exit status.
using QuitEntry = std::function<int()>;
void set_quit_entry(QuitEntry entry);

// Arguments without the program name; std::nullopt: the process's own. Returns the exit status:
// 0 success, 1 a failed mail or a run that could not be done, 2 a usage error.
int main(std::optional<QStringList> argv = std::nullopt);

// An ISO 8601 calendar date as --date takes it: YYYY-MM-DD, YYYYMMDD, YYYY-Www-D, YYYYWwwD,
// YYYY-Www and YYYYWww (the last two: the Monday of that week). No value for anything else.
std::optional<QDate> parse_iso_date(const QString& text);

// The process's own arguments without the program name, read from the operating system so that
// no application object is needed.
QStringList process_arguments();

} // namespace lindora
