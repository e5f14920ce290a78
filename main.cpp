#include "lindora/cli.h"
#include "lindora/gui/app.h"

int main() {
    // The command-line core links no widgets; the interface is handed in from here.
    lindora::set_gui_entry(&lindora::run_gui);
    // Platform set-up of the process (e.g. attaching to the parent console on Windows) goes
    // here, before any output.
    return lindora::main();
}
