#pragma once

// The program is a GUI-subsystem executable, so Windows gives it no console. For the
// command-line uses (a run, a test mail, help, a usage error) it borrows the console of the
// process that started it, so that the result line and error messages reach the user.
// Win32 and the standard library only.

#include <string>
#include <vector>

namespace lindora::platform::windows {

// True unless the arguments (without the program's name) ask only for the desktop interface:
// none at all, or "--minimized" and its unique prefixes.
bool is_command_line_use(const std::vector<std::wstring>& args);

// Points standard output and standard error at the parent's console where they are not
// already connected to a file, pipe or console (the scheduled task and scripts redirect them;
// those handles are kept). Returns true when a parent console was attached.
bool attach_parent_console();

// Reads the process's own command line and calls attach_parent_console() for a command-line
// use. Call it first thing in the entry point, before anything is printed.
void attach_console_for_command_line();

// Ends the process once the program has finished and closed everything: flushes the standard
// streams, gives the console its code page back and terminates without the C and C++
// runtimes' teardown. That teardown can wait for ever on a lock of the mingw thread library
// (seen after a finished run: the main thread stuck in pthread_key_delete during exit), and a
// daily run that never ends keeps the next day's scheduled task from starting.
[[noreturn]] void end_process(int status);

} // namespace lindora::platform::windows
