#include "lindora/cli.h"
#include "lindora/gui/app.h"

// The arguments are read from the operating system (as UTF-16 on Windows), not from argv.
int main(int /*argc*/, char** /*argv*/) {
    // The command-line core links no widgets; the interface is handed in from here.
    lindora::set_gui_entry(&lindora::run_gui);
    // Platform set-up of the process (e.g. attaching to the parent console on Windows) goes
    // here, before any output.
    return lindora::main();
}
