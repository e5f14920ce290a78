#pragma once

// Console control events as a graceful stop of a command-line run. Win32 and the standard
// library only.

namespace lindora::platform::windows {

// Calls on_stop for Ctrl+C, Ctrl+Break, the console window's closing, logoff and shutdown.
// Windows ends the process as soon as the handler of the last three returns, so for them the
// handler waits until console_stop_finished() (or the system's own limit, some seconds). A
// second event ends the process at once.
void install_console_stop_handler(void (*on_stop)() noexcept);
void console_stop_finished() noexcept;

} // namespace lindora::platform::windows
