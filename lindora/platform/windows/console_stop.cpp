#include "lindora/platform/windows/console_stop.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <atomic>
#include <windows.h>

namespace lindora::platform::windows {

namespace {

void (*stop_callback)() noexcept = nullptr;
std::atomic<bool> stopping{false};
HANDLE finished_event = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
    if (stopping.exchange(true)) {
        // The second request: no more waiting.
        ::TerminateProcess(::GetCurrentProcess(), 1);
        return TRUE;
    }
    if (stop_callback != nullptr)
        stop_callback();
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        // Handled: the run stops at its next mail.
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // Returning ends the process; the system allows some seconds for this.
        if (finished_event != nullptr)
            ::WaitForSingleObject(finished_event, INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void install_console_stop_handler(void (*on_stop)() noexcept) {
    stop_callback = on_stop;
    if (finished_event == nullptr)
        finished_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

void console_stop_finished() noexcept {
    if (finished_event != nullptr)
        ::SetEvent(finished_event);
}

} // namespace lindora::platform::windows
