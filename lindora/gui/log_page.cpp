#include "lindora/clock.h"
#include "lindora/gui/dialogs.h"
#include "lindora/gui/failures.h"
#include "lindora/gui/main_window.h"
#include "lindora/gui/run_runner.h"
#include "lindora/gui/widgets.h"
#include "lindora/service/service.h"

#include <QAbstractButton>
#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <array>
#include <cstddef>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

constexpr int LOG_COLUMNS = 7;

const QStringList CHECK_LABELS{u"Geburtstage: "_s, u"Versendet/markiert: "_s, u"Übersprungen: "_s,
                               u"Fehler: "_s};
const QStringList SEND_TODAY_LABELS{u"Heutige Geburtstage: "_s, u"Mails versendet: "_s,
                                    u"Übersprungen: "_s, u"Fehler: "_s};
const QString CANCELLED_NOTE =
    u"\n\nDer Lauf wurde abgebrochen. Was versendet wurde, steht im Protokoll; die übrigen "
    u"Mails sendet der nächste Lauf."_s;

// The tray's entries that start runs.
const QStringList TRAY_RUN_ENTRIES{u"Heute senden"_s, u"Heute prüfen"_s, u"Testmail senden"_s};

void set_cell(QTableWidget* table, int row, int column, const QString& text) {
    QTableWidgetItem* item = table->item(row, column);
    if (item == nullptr) {
        item = new QTableWidgetItem;
        item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        table->setItem(row, column, item);
    }
    item->setText(text);
}

struct Label {
    const char16_t* stored;
    const char16_t* shown;
};

constexpr Label SEND_TYPE_LABELS[] = {{u"direct", u"Grußkarte"},
                                      {u"internal", u"Interne Erinnerung"},
                                      {u"internal_advance", u"Vorab-Erinnerung"},
                                      {u"member_notice", u"Mitglieder-Info"}};

constexpr Label LOG_STATUS_LABELS[] = {{u"sent", u"Gesendet"},
                                       {u"dry_run", u"Testlauf"},
                                       {u"failed", u"Fehler"},
                                       {u"skipped", u"Übersprungen"}};

// The German label of a stored text; a text without one is shown as stored.
template <std::size_t N> QString label_of(const Label (&labels)[N], const QString& stored) {
    for (const Label& label : labels) {
        if (stored == QStringView(label.stored)) {
            return QString::fromUtf16(label.shown);
        }
    }
    return stored;
}

} // namespace

QString format_send_type(const QString& send_type) {
    return label_of(SEND_TYPE_LABELS, send_type);
}

QString format_log_status(const QString& status) {
    return label_of(LOG_STATUS_LABELS, status);
}

void MainWindow::_build_log_page() {
    auto frame =
        make_page(u"Protokoll"_s, u"Versandstatus, Fehler und Testläufe nachvollziehen."_s);
    check_button = make_button(u"Heute prüfen"_s, u"primary"_s);
    QObject::connect(check_button, &QPushButton::clicked, this,
                     [this] { run_manual_check(false); });
    dry_run_button = make_button(u"Testlauf"_s, u"secondary"_s);
    QObject::connect(dry_run_button, &QPushButton::clicked, this,
                     [this] { run_manual_check(true); });
    refresh_logs_button = make_button(u"Aktualisieren"_s, u"secondary"_s);
    QObject::connect(refresh_logs_button, &QPushButton::clicked, this, [this] {
        if (const auto failure = failure_of([this] { refresh_logs(); })) {
            show_critical(this, u"Protokoll"_s, *failure);
        }
    });
    for (QPushButton* button : {check_button, dry_run_button, refresh_logs_button}) {
        frame.header()->addWidget(button);
    }

    log_table = new QTableWidget(0, LOG_COLUMNS);
    setup_table(log_table);
    log_table->setAccessibleName(u"Protokoll"_s);
    // One row is selected at a time; the corner's "select all" has nothing to do.
    log_table->setCornerButtonEnabled(false);
    if (auto* corner = log_table->findChild<QAbstractButton*>()) {
        corner->setAccessibleName(u"Protokoll"_s);
    }
    log_table->setHorizontalHeaderLabels(
        {u"Zeit"_s, u"Mitglied"_s, u"Empfänger"_s, u"Typ"_s, u"Datum"_s, u"Status"_s, u"Fehler"_s});
    QHeaderView* header = log_table->horizontalHeader();
    for (const int column : {0, 3, 4, 5}) {
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    for (const int column : {1, 2, 6}) {
        header->setSectionResizeMode(column, QHeaderView::Stretch);
    }
    frame.layout->addWidget(log_table, 1);
    pages->addWidget(frame.page);

    runner = new RunRunner(db_path, this);
    QObject::connect(runner, &RunRunner::busy_changed, this,
                     [this](bool busy) { _enable_run_controls(!busy); });
}

void MainWindow::refresh_logs() {
    const QList<LogEntry> entries = logs.list();
    const auto rows = static_cast<int>(entries.size());
    log_table->setUpdatesEnabled(false);
    log_table->setRowCount(rows);
    for (int row = 0; row < rows; ++row) {
        const LogEntry& entry = entries[row];
        const std::array<QString, LOG_COLUMNS> cells{entry.sent_at,
                                                     entry.member_name,
                                                     entry.recipient_email,
                                                     format_send_type(entry.send_type),
                                                     entry.event_date,
                                                     format_log_status(entry.status),
                                                     entry.error};
        for (int column = 0; column < LOG_COLUMNS; ++column) {
            set_cell(log_table, row, column, cells[column]);
        }
        // Server replies are long; the column shows their start, the tooltip all of it.
        log_table->item(row, LOG_COLUMNS - 1)->setToolTip(entry.error);
    }
    log_table->setUpdatesEnabled(true);
}

void MainWindow::run_manual_check(bool dry_run) {
    // The buttons are disabled during a run; a shortcut must not start a second one either.
    if (runner->busy() || _quit_requested) {
        return;
    }
    if (!save_options_without_message()) {
        return;
    }
    const QDate today = current_date();
    RunRunner::Outcome outcome;
    const std::optional<QString> failure = failure_of([this, today, dry_run, &outcome] {
        outcome = runner->run(
            [today, dry_run](LindoraService& service) {
                return service.run(today, dry_run, false, false);
            },
            dry_run ? u"Testlauf"_s : u"Heute prüfen"_s);
    });
    // Quitting closed the connection; there is no one left to tell.
    if (_quit_requested || !conn.is_open()) {
        return;
    }
    // Also after a failure: the mails sent before it are listed.
    const std::optional<QString> refresh_failure = failure_of([this] { refresh_logs(); });
    if (failure) {
        show_critical(this, u"Prüfung fehlgeschlagen"_s, *failure);
    } else if (outcome.cancelled) {
        show_information(this, u"Prüfung abgebrochen"_s,
                         run_counters(CHECK_LABELS, outcome.result) + CANCELLED_NOTE);
    } else {
        show_information(this, u"Prüfung abgeschlossen"_s,
                         run_counters(CHECK_LABELS, outcome.result));
    }
    if (refresh_failure) {
        show_critical(this, u"Protokoll"_s, *refresh_failure);
    }
    _after_run();
}

void MainWindow::send_due_cards_now() {
    if (runner->busy() || _quit_requested) {
        return;
    }
    if (!save_options_without_message() || !save_templates_without_message()) {
        return;
    }
    const QDate today = current_date();
    RunRunner::Outcome outcome;
    std::optional<QString> failure = failure_of([this, today, &outcome] {
        outcome = runner->run(
            [today](LindoraService& service) {
                return service.send_direct_cards(today, false, false, false);
            },
            u"Heute senden"_s);
    });
    if (_quit_requested || !conn.is_open()) {
        return;
    }
    if (!failure) {
        // Today counts as done for the timer, also after "Abbrechen": the user stopped the
        // sending, and the timer is not to send the rest a minute later.
        failure = failure_of([this, today] {
            settings.set(u"last_background_check"_s, today.toString(Qt::ISODate));
        });
    }
    const std::optional<QString> refresh_failure = failure_of([this] { refresh_logs(); });
    if (failure) {
        show_critical(this, u"Heute senden fehlgeschlagen"_s, *failure);
    } else {
        notify_run_result(outcome.result);
        if (outcome.cancelled) {
            show_information(this, u"Heute senden abgebrochen"_s,
                             run_counters(SEND_TODAY_LABELS, outcome.result) + CANCELLED_NOTE);
        } else {
            show_information(this, u"Heute senden"_s,
                             run_counters(SEND_TODAY_LABELS, outcome.result));
        }
    }
    if (refresh_failure) {
        show_critical(this, u"Protokoll"_s, *refresh_failure);
    }
    _after_run();
}

void MainWindow::_enable_run_controls(bool enabled) {
    for (QPushButton* button : {check_button, dry_run_button, quick_send_button}) {
        if (button) {
            button->setEnabled(enabled);
        }
    }
    for (QPushButton* button : std::as_const(run_buttons)) {
        button->setEnabled(enabled);
    }
    if (tray_menu) {
        const auto actions = tray_menu->actions();
        for (QAction* action : actions) {
            if (TRAY_RUN_ENTRIES.contains(action->text())) {
                action->setEnabled(enabled);
            }
        }
    }
}

void MainWindow::_after_run() {
    if (!_member_change_check_pending) {
        return;
    }
    _member_change_check_pending = false;
    // Outside the handler that finished, so that its boxes are closed first.
    QTimer::singleShot(0, this, [this] { check_after_member_change(std::nullopt); });
}

} // namespace lindora
