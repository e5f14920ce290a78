#pragma once

namespace lindora {

// Starts the desktop interface; returns its exit status when it quits.
int run_gui(bool start_minimized);

} // namespace lindora
