#include "lindora/gui/main_window.h"
#include "lindora/gui/widgets.h"

#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace lindora {

void MainWindow::_build_log_page() {
    auto [page, layout] =
        make_page(u"Protokoll"_s, u"Versandstatus, Fehler und Testläufe nachvollziehen."_s);
    layout->addStretch(1);
    pages->addWidget(page);
}

void MainWindow::refresh_logs() {}

} // namespace lindora
