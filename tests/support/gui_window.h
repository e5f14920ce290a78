#pragma once

// The main window as the interface tests open it. The offscreen platform has no tray: the
// tray's messages go to the test's handler (or nowhere), and closing the window hides it as
// with a tray.

#include "lindora/gui/main_window.h"
#include "lindora/gui/tray_automation.h"

#include <functional>
#include <memory>
#include <utility>

namespace lindora::test {

inline std::unique_ptr<MainWindow>
window_with_test_tray(std::function<void(const TrayAutomation::TrayMessage&)> on_message = {}) {
    auto window = std::make_unique<MainWindow>(true);
    window->tray().tray_message_handler =
        on_message ? std::move(on_message) : [](const TrayAutomation::TrayMessage&) {};
    window->tray().system_tray_available_for_testing = true;
    return window;
}

} // namespace lindora::test
