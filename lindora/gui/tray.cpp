#include "lindora/gui/main_window.h"

namespace lindora {

void MainWindow::_build_tray() {}

void MainWindow::sync_automation_state() {}

void MainWindow::toggle_automation_pause() {}

void MainWindow::run_background_check_if_due() {}

} // namespace lindora
