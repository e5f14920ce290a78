#pragma once

#include <QStringList>

#include <functional>
#include <optional>

namespace lindora {

// The desktop interface's entry, registered by the executable so that the command-line
// core links no widgets.
using GuiEntry = std::function<int(bool start_minimized)>;
void set_gui_entry(GuiEntry entry);

// Arguments without the program name; std::nullopt: the process's own. Returns the exit status.
int main(std::optional<QStringList> argv = std::nullopt);

} // namespace lindora
