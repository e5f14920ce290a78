#include "lindora/service/graceful_stop.h"

#include <atomic>
#include <csignal>

#ifdef _WIN32
#include "lindora/platform/windows/console_stop.h"
#else
#include <signal.h>
#endif

namespace lindora {

namespace {

// Lock-free, so that a signal handler may set it.
std::atomic<bool> stop_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free);

#ifndef _WIN32
void on_stop_signal(int) {
    stop_flag.store(true);
}
#endif

} // namespace

void request_graceful_stop() noexcept {
    stop_flag.store(true);
}

bool graceful_stop_requested() noexcept {
    return stop_flag.load();
}

void reset_graceful_stop() noexcept {
    stop_flag.store(false);
}

void install_graceful_stop_signals() {
#ifdef _WIN32
    platform::windows::install_console_stop_handler(&request_graceful_stop);
#else
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on; the first signal puts the default back, so that a
    // second one ends the process at once.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
#endif
}

void graceful_stop_finished() noexcept {
#ifdef _WIN32
    platform::windows::console_stop_finished();
#endif
}

} // namespace lindora
