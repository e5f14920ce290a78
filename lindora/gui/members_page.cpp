#include "lindora/gui/main_window.h"
#include "lindora/gui/widgets.h"

#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace lindora {

void MainWindow::_build_members_page() {
    auto [page, layout] =
        make_page(u"Mitglieder"_s, u"Geburtstage und Empfänger sauber verwalten."_s);
    layout->addStretch(1);
    pages->addWidget(page);
}

void MainWindow::refresh_members() {}

} // namespace lindora
