#pragma once

namespace lindora {

// A request to stop every run of this process gracefully: the mail in flight is finished and
// logged, the session ends with QUIT and the run lock is released; the rest is left to the
// next run. Safe to call from a signal handler or another thread.
void request_graceful_stop() noexcept;
bool graceful_stop_requested() noexcept;
// Withdraws the request (a window that goes on after a cancelled end of session, tests).
void reset_graceful_stop() noexcept;

// Turns SIGTERM and SIGINT (on Windows the console's Ctrl+C, Ctrl+Break, close, logoff and
// shutdown events) into request_graceful_stop. A second signal ends the process at once.
// On Windows the close, logoff and shutdown events end the process as soon as their handler
// returns, so the handler waits (bounded by the system's own limit) until
// graceful_stop_finished() is called.
void install_graceful_stop_signals();
// The run that a stop request waits for has ended (everything logged and closed).
void graceful_stop_finished() noexcept;

} // namespace lindora
