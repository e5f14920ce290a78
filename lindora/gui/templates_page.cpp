/*
 * Adds the greeting card editor's page, a heading above empty space, to the window's pages.
 */
#include "lindora/gui/main_window.h"
#include "lindora/gui/widgets.h"

#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace lindora {

void MainWindow::_build_templates_page() {
    auto [page, layout] = make_page(u"Grußkarten-Editor"_s,
                                    u"Texte, Bild und Vorschau der Geburtstagskarte gestalten."_s);
    layout->addStretch(1);
    // The stack takes ownership, and the page's index follows from the order in which pages are
    // added.
    pages->addWidget(page);
}

void MainWindow::load_templates() {}

bool MainWindow::save_templates_without_message() {
    return true;
}

} // namespace lindora
