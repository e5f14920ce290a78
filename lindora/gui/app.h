#pragma once

#include <memory>

class QApplication;

namespace lindora {

class MainWindow;

// Starts the desktop interface; returns its exit status when it quits.
int run_gui(bool start_minimized);

// Name, widget style, font, icon, style sheet and lifetime rules of the application object.
void configure_application(QApplication& app);

// Shows the splash (unless minimized) and builds the main window, which fades in when the
// splash is gone. A failure while the window is built is reported in a critical box; the
// result is then empty.
std::unique_ptr<MainWindow> start_interface(bool start_minimized);

// start_interface, then the event loop; 1 when the start failed.
int run_interface(bool start_minimized);

} // namespace lindora
