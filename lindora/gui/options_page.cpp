#include "lindora/clock.h"
#include "lindora/gui/dialogs.h"
#include "lindora/gui/failures.h"
#include "lindora/gui/main_window.h"
#include "lindora/gui/widgets.h"
#include "lindora/service/service.h"
#include "lindora/settings.h"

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

bool MainWindow::save_options_without_message() {
    return true;
}

void MainWindow::send_test() {
    QString proposal;
    if (const auto failure = failure_of([this, &proposal] {
            const AppSettings current = load_app_settings(settings);
            proposal = current.internal_recipients.isEmpty() ? current.smtp.sender_email
                                                             : current.internal_recipients.first();
        })) {
        show_critical(this, u"Testmail fehlgeschlagen"_s, *failure);
        return;
    }
    const std::optional<QString> entered =
        get_text(this, u"Testmail senden"_s, u"Empfänger"_s, proposal);
    const QString recipient = entered ? entered->trimmed() : QString();
    if (recipient.isEmpty()) {
        return;
    }
    if (const auto failure =
            failure_of([this, &recipient] { LindoraService(db_path).send_test(recipient); })) {
        show_critical(this, u"Testmail fehlgeschlagen"_s, *failure);
        return;
    }
    show_information(this, u"Testmail senden"_s, u"Grußkarten-Testmail gesendet."_s);
}

} // namespace lindora
