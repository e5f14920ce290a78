#include "lindora/gui/main_window.h"
#include "lindora/gui/widgets.h"

#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace lindora {

void MainWindow::_build_options_page() {
    auto [page, layout] =
        make_page(u"Optionen"_s, u"Mailserver, Empfängergruppen und Automatisierung einrichten."_s);
    layout->addStretch(1);
    pages->addWidget(page);
}

void MainWindow::load_options() {}

} // namespace lindora
