#include "lindora/birthday.h"
#include "lindora/clock.h"
#include "lindora/db/schema.h"
#include "lindora/errors.h"
#include "lindora/gui/constants.h"
#include "lindora/gui/dialogs.h"
#include "lindora/gui/failures.h"
#include "lindora/gui/main_window.h"
#include "lindora/gui/run_runner.h"
#include "lindora/gui/splash.h"
#include "lindora/service/service.h"
#include "lindora/settings.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <utility>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

constexpr int RUN_MESSAGE_MS = 10000;
constexpr int CLOSED_MESSAGE_MS = 4000;

QString iso_date(const QDate& date) {
    return date.toString(Qt::ISODate);
}

// A setting as stored, or its default when the row is missing.
QString stored_setting(const SettingsRepository& settings, const QString& key) {
    return settings.get(key, default_setting(key).value_or(QString()));
}

// What the automatic checks decide on. Read key by key, so that the stored password is not
// unprotected every minute (a locked keyring would ask for its password each time); the run
// reads it itself.
struct AutomationSettings {
    bool background_enabled = false;
    bool automation_paused = false;
    QString daily_check_time;
};

AutomationSettings automation_settings(const SettingsRepository& settings) {
    return {stored_setting(settings, u"background_enabled"_s) == u"1"_s,
            stored_setting(settings, u"automation_paused"_s) == u"1"_s,
            stored_setting(settings, u"daily_check_time"_s)};
}

} // namespace

void MainWindow::_build_tray() {
    tray = new QSystemTrayIcon(app_icon, this);
    tray->setToolTip(APP_DISPLAY_NAME);

    tray_menu = new QMenu(this);
    QObject::connect(tray_menu->addAction(u"Öffnen"_s), &QAction::triggered, this,
                     &MainWindow::show_normal);
    QObject::connect(tray_menu->addAction(u"Heute senden"_s), &QAction::triggered, this,
                     &MainWindow::send_due_cards_now);
    QObject::connect(tray_menu->addAction(u"Heute prüfen"_s), &QAction::triggered, this,
                     [this] { run_manual_check(false); });
    QObject::connect(tray_menu->addAction(u"Testmail senden"_s), &QAction::triggered, this,
                     &MainWindow::send_test);
    tray_menu->addSeparator();
    pause_action = tray_menu->addAction(u"Automatik pausieren"_s);
    pause_action->setCheckable(true);
    QObject::connect(pause_action, &QAction::toggled, this, &MainWindow::set_automation_paused);
    tray_menu->addSeparator();
    QObject::connect(tray_menu->addAction(u"Beenden"_s), &QAction::triggered, this,
                     &MainWindow::quit_app);
    tray->setContextMenu(tray_menu);

    QObject::connect(tray, &QSystemTrayIcon::activated, this, &MainWindow::on_tray_activated);
    tray->show();
}

void MainWindow::run_background_check_if_due() {
    // After quitting began the connection may already be closed.
    if (_quit_requested || !conn.is_open()) {
        return;
    }
    // Runs never overlap; a later tick comes after the run under way.
    if (runner->busy()) {
        return;
    }
    const std::optional<QString> failure = failure_of([this] {
        const AutomationSettings current = automation_settings(settings);
        if (!current.background_enabled || current.automation_paused) {
            return;
        }
        const QDateTime now = current_local_time();
        if (!is_after_daily_check_time(now, current.daily_check_time)) {
            return;
        }
        const QDate today = now.date();
        if (settings.get(u"last_background_check"_s) == iso_date(today)) {
            return;
        }
        _run_automatic_check(today);
    });
    if (failure) {
        _report_automation_failure(*failure);
    } else {
        _last_timer_failure.clear();
    }
}

void MainWindow::check_after_member_change(const std::optional<Member>& member) {
    if (_quit_requested || !conn.is_open()) {
        return;
    }
    const std::optional<QString> failure = failure_of([this, &member] {
        const AutomationSettings current = automation_settings(settings);
        if (!current.background_enabled || current.automation_paused) {
            return;
        }
        const QDateTime now = current_local_time();
        // Before the daily time the day's automatic run still covers the member.
        if (!is_after_daily_check_time(now, current.daily_check_time)) {
            return;
        }
        const QDate today = now.date();
        const auto due_today = [&today](const Member& candidate) {
            return candidate.active &&
                   is_due_on(candidate.birthday_day, candidate.birthday_month, today);
        };
        if (member ? !due_today(*member)
                   : std::none_of(all_members.cbegin(), all_members.cend(), due_today)) {
            return;
        }
        // The run under way may have read the members before this change: check again after.
        if (runner->busy()) {
            _member_change_check_pending = true;
            return;
        }
        _run_automatic_check(today);
    });
    if (failure) {
        _report_automation_failure(*failure);
    }
}

void MainWindow::_run_automatic_check(const QDate& today) {
    // No dialog: the window and the tray go on while the worker sends.
    RunResult result;
    try {
        result = runner
                     ->run([today](LindoraService& service) {
                         return service.run(today, false, false, true);
                     })
                     .result;
    } catch (...) {
        _after_run();
        throw;
    }
    if (_quit_requested || !conn.is_open()) {
        return;
    }
    // Written after every run that returned: failed mails are not retried by the timer today.
    settings.set(u"last_background_check"_s, iso_date(today));
    refresh_logs();
    notify_run_result(result);
    _after_run();
}

void MainWindow::_report_automation_failure(const QString& message) {
    // The timer ticks every minute; one message a day per lasting failure is enough, and a
    // member change that meets the same failure has nothing new to say either.
    const QString key = iso_date(current_date()) + u' ' + message;
    if (key == _last_timer_failure) {
        return;
    }
    _last_timer_failure = key;
    _show_tray_message(u"Automatische Prüfung fehlgeschlagen: "_s + message,
                       QSystemTrayIcon::Warning, RUN_MESSAGE_MS);
}

void MainWindow::notify_run_result(const RunResult& result) {
    if (result.paused || result.due_members <= 0) {
        return;
    }
    const QString due = QString::number(result.due_members);
    if (result.sent > 0 && result.failed == 0) {
        _show_tray_message(due + u" Geburtstag erkannt. "_s + QString::number(result.sent) +
                               u" Mail(s) versendet."_s,
                           QSystemTrayIcon::Information, RUN_MESSAGE_MS);
    } else if (result.failed > 0) {
        _show_tray_message(due + u" Geburtstag erkannt. Versandfehler: "_s +
                               QString::number(result.failed) + u"."_s,
                           QSystemTrayIcon::Warning, RUN_MESSAGE_MS);
    } else {
        _show_tray_message(due + u" Geburtstag erkannt. Es wurde keine Mail versendet."_s,
                           QSystemTrayIcon::Warning, RUN_MESSAGE_MS);
    }
}

bool MainWindow::is_after_daily_check_time(const QDateTime& now, const QString& configured) {
    const QString text = configured.isEmpty() ? u"08:00"_s : configured;
    int hour = 8;
    int minute = 0;
    if (const qsizetype colon = text.indexOf(u':'); colon >= 0) {
        bool hour_ok = false;
        bool minute_ok = false;
        const int read_hour = text.left(colon).toInt(&hour_ok, 10);
        const int read_minute = text.mid(colon + 1).toInt(&minute_ok, 10);
        if (hour_ok && minute_ok) {
            hour = read_hour;
            minute = read_minute;
        }
    }
    // Seconds do not count; an hour of 24 or more is never reached.
    const QTime time = now.time();
    return std::pair(time.hour(), time.minute()) >= std::pair(hour, minute);
}

void MainWindow::toggle_automation_pause() {
    bool paused = false;
    if (const auto failure = failure_of([this, &paused] {
            paused = stored_setting(settings, u"automation_paused"_s) == u"1"_s;
        })) {
        show_critical(this, APP_DISPLAY_NAME, *failure);
        return;
    }
    set_automation_paused(!paused);
}

void MainWindow::set_automation_paused(bool paused) {
    const std::optional<QString> failure = failure_of([this, paused] {
        // Stored at once: the pause needs no saving of the options.
        settings.set(u"automation_paused"_s, paused ? u"1"_s : u"0"_s);
        sync_automation_state();
    });
    if (failure) {
        // The tray entry has already flipped; show what is stored again where possible.
        failure_of([this] { sync_automation_state(); });
        show_critical(this, APP_DISPLAY_NAME, *failure);
    }
}

void MainWindow::sync_automation_state() {
    // Only these three settings matter here, so the stored password is not unprotected for
    // a click on the pause button.
    const bool paused = stored_setting(settings, u"automation_paused"_s) == u"1"_s;
    const bool background = stored_setting(settings, u"background_enabled"_s) == u"1"_s;
    QString status;
    QString line;
    if (paused) {
        status = u"Automatik pausiert"_s;
        line = u"Manuelle Prüfungen bleiben möglich"_s;
    } else if (background) {
        status = u"Automatik aktiv"_s;
        line = u"Täglich um "_s + stored_setting(settings, u"daily_check_time"_s);
    } else {
        status = u"Hintergrund aus"_s;
        line = u"Nur manuelle Prüfungen"_s;
    }
    const QString pause_text = paused ? u"Automatik fortsetzen"_s : u"Automatik pausieren"_s;
    automation_status_label->setText(status);
    automation_status_sub->setText(line);
    pause_button->setText(pause_text);
    pause_button->setAccessibleName(pause_text);
    if (pause_action) {
        const QSignalBlocker blocker(pause_action);
        pause_action->setChecked(paused);
        pause_action->setText(pause_text);
    }
    // The options page's box follows the stored pause too, also after a failed write.
    if (automation_paused_check && automation_paused_check->isChecked() != paused) {
        const QSignalBlocker blocker(automation_paused_check);
        automation_paused_check->setChecked(paused);
    }
}

void MainWindow::show_normal() {
    // Opened from the tray before the fade-in has begun, the window would stay transparent.
    bool fading = false;
    const auto animations = findChildren<QPropertyAnimation*>(Qt::FindDirectChildrenOnly);
    for (const QPropertyAnimation* animation : animations) {
        fading = fading || (animation->propertyName() == "windowOpacity" &&
                            animation->state() == QAbstractAnimation::Running);
    }
    if (!fading) {
        setWindowOpacity(1.0);
    }
    // Opened while the splash is still up: its end must not resize, fade or show the window
    // again, which the user may have hidden meanwhile.
    if (splash) {
        QObject::disconnect(splash.get(), &StartupSplash::dismissed, this, nullptr);
    }
    // Shown again, a minimised window would stay minimised; it returns to the state it had
    // before (maximised stays maximised).
    if (isMinimized()) {
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    }
    show();
    raise();
    activateWindow();
}

void MainWindow::on_tray_activated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) {
        show_normal();
    }
}

void MainWindow::quit_app() {
    _quit_requested = true;
    // A run under way ends after its mail; what it sent is logged.
    if (runner) {
        runner->stop_for_quit();
    }
    if (tray) {
        tray->hide();
    }
    // Closes the visible windows first; closeEvent accepts while quitting.
    QCoreApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!_quit_requested && _system_tray_available()) {
        event->ignore();
        hide();
        if (conn.is_open()) {
            checkpoint(conn.db(), false);
        }
        _show_tray_message(u"Die Anwendung läuft im Hintergrund weiter."_s,
                           QSystemTrayIcon::Information, CLOSED_MESSAGE_MS);
        return;
    }
    if (!_quit_requested) {
        // Without a system tray a hidden window could neither be opened again nor ended, so
        // closing it ends the application.
        _quit_requested = true;
        if (tray) {
            tray->hide();
        }
        QTimer::singleShot(0, this, [] { QCoreApplication::quit(); });
    }
    // Every write has committed; there is no one left to tell about a failing close.
    failure_of([this] { conn.close(); });
    event->accept();
}

bool MainWindow::_system_tray_available() const {
    if (system_tray_available_for_testing) {
        return *system_tray_available_for_testing;
    }
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void MainWindow::_show_tray_message(const QString& text, QSystemTrayIcon::MessageIcon icon,
                                    int timeout_ms) {
    const TrayMessage message{APP_DISPLAY_NAME, text, icon, timeout_ms};
    if (tray_message_handler) {
        tray_message_handler(message);
    } else if (tray) {
        tray->showMessage(message.title, message.text, message.icon, message.timeout_ms);
    }
}

} // namespace lindora
