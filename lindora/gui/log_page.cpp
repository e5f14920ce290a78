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

void MainWindow::_build_log_page() {
    auto [page, layout] =
        make_page(u"Protokoll"_s, u"Versandstatus, Fehler und Testläufe nachvollziehen."_s);
    layout->addStretch(1);
    pages->addWidget(page);
}

void MainWindow::refresh_logs() {}

// ---- Runs started by hand --------------------------------------------------------------
// They stand in for the log and options pages' operations and do not save those pages first.

void MainWindow::send_due_cards_now() {
    RunResult result;
    const std::optional<QString> failure = failure_of([this, &result] {
        const QDate today = current_date();
        result = LindoraService(db_path).send_direct_cards(today, false, false, false);
        // Today counts as done for the timer.
        settings.set(u"last_background_check"_s, today.toString(Qt::ISODate));
        refresh_logs();
    });
    if (failure) {
        show_critical(this, u"Heute senden"_s, *failure);
        return;
    }
    notify_run_result(result);
    show_information(this, u"Heute senden"_s,
                     run_counters({u"Heutige Geburtstage: "_s, u"Mails versendet: "_s,
                                   u"Übersprungen: "_s, u"Fehler: "_s},
                                  result));
}

void MainWindow::run_manual_check(bool dry_run) {
    RunResult result;
    const std::optional<QString> failure = failure_of([this, dry_run, &result] {
        result = LindoraService(db_path).run(current_date(), dry_run, false, false);
        refresh_logs();
    });
    if (failure) {
        show_critical(this, dry_run ? u"Testlauf"_s : u"Heute prüfen"_s, *failure);
        return;
    }
    show_information(this, u"Prüfung abgeschlossen"_s,
                     run_counters({u"Geburtstage: "_s, u"Versendet/markiert: "_s,
                                   u"Übersprungen: "_s, u"Fehler: "_s},
                                  result));
}

} // namespace lindora
