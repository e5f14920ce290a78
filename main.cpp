#include "lindora/cli/cli.h"
#include "lindora/gui/app.h"

#ifdef Q_OS_WIN
#include "lindora/platform/windows/console.h"
#endif

// The arguments are read from the operating system (as UTF-16 on Windows), not from argv.
int main(int /*argc*/, char** /*argv*/) {
    // The command-line core links no widgets; the interface is handed in from here.
    lindora::set_gui_entry(&lindora::run_gui);
    lindora::set_quit_entry(&lindora::request_running_quit);
#ifdef Q_OS_WIN
    // A GUI-subsystem program has no console: the command-line uses borrow the parent's, before
    // anything is printed.
    lindora::platform::windows::attach_console_for_command_line();
#endif
    const int status = lindora::main();
#ifdef Q_OS_WIN
    // Everything is committed and closed by now; skip the runtime teardown that can hang.
    lindora::platform::windows::end_process(status);
#endif
    return status;
}
