#include "lindora/gui/tray_automation.h"

#include "lindora/base/birthday.h"
#include "lindora/base/clock.h"
#include "lindora/db/schema.h"
#include "lindora/db/stores.h"
#include "lindora/gui/constants.h"
#include "lindora/gui/dialogs.h"
#include "lindora/gui/failures.h"
#include "lindora/gui/run_controller.h"
#include "lindora/gui/run_messages.h"
#include "lindora/service/service.h"

#include <QAction>
#include <QDateTime>
#include <QMenu>
#include <QSignalBlocker>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

constexpr int RUN_MESSAGE_MS = 10000;
constexpr int BACKGROUND_INTERVAL_MS = 60000;
constexpr int FIRST_BACKGROUND_CHECK_MS = 5000;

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

TrayAutomation::TrayAutomation(SettingsRepository& settings, RunController& runs, const QIcon& icon,
                               QWidget* window)
    : QObject(window), settings_(settings), runs_(runs), window_(window) {
    tray_ = new QSystemTrayIcon(icon, window);
    tray_->setToolTip(APP_DISPLAY_NAME);

    menu_ = new QMenu(window);
    QObject::connect(menu_->addAction(u"Öffnen"_s), &QAction::triggered, this,
                     &TrayAutomation::open_requested);
    QAction* send_today = menu_->addAction(u"Heute senden"_s);
    QObject::connect(send_today, &QAction::triggered, &runs_, &RunController::send_today);
    QAction* check_today = menu_->addAction(u"Heute prüfen"_s);
    QObject::connect(check_today, &QAction::triggered, &runs_,
                     [this] { runs_.check_today(false); });
    QAction* test_mail = menu_->addAction(u"Testmail senden"_s);
    QObject::connect(test_mail, &QAction::triggered, this, &TrayAutomation::test_mail_requested);
    // The entries that start runs are off while one is under way.
    for (QAction* action : {send_today, check_today, test_mail}) {
        runs_.add_run_control(action);
    }
    menu_->addSeparator();
    pause_action_ = menu_->addAction(u"Automatik pausieren"_s);
    pause_action_->setCheckable(true);
    QObject::connect(pause_action_, &QAction::toggled, this,
                     &TrayAutomation::set_automation_paused);
    menu_->addSeparator();
    QObject::connect(menu_->addAction(u"Hilfe"_s), &QAction::triggered, this,
                     &TrayAutomation::help_requested);
    QObject::connect(menu_->addAction(u"Über Lindora"_s), &QAction::triggered, this,
                     &TrayAutomation::about_requested);
    QObject::connect(menu_->addAction(u"Beenden"_s), &QAction::triggered, this,
                     &TrayAutomation::quit_requested);
    tray_->setContextMenu(menu_);

    QObject::connect(tray_, &QSystemTrayIcon::activated, this, &TrayAutomation::_on_activated);
    tray_->show();

    QObject::connect(&runs_, &RunController::run_finished, this, &TrayAutomation::_after_run);
}

void TrayAutomation::set_member_source(std::function<QList<Member>()> source) {
    member_source_ = std::move(source);
}

void TrayAutomation::start_timers() {
    timer_ = new QTimer(this);
    timer_->setInterval(BACKGROUND_INTERVAL_MS);
    QObject::connect(timer_, &QTimer::timeout, this, &TrayAutomation::run_background_check_if_due);
    timer_->start();
    QTimer::singleShot(FIRST_BACKGROUND_CHECK_MS, this,
                       &TrayAutomation::run_background_check_if_due);
}

void TrayAutomation::run_background_check_if_due() {
    // After quitting began the connection may already be closed.
    if (runs_.closing()) {
        return;
    }
    // Runs never overlap; a later tick comes after the run under way.
    if (runs_.busy()) {
        return;
    }
    const std::optional<QString> failure = failure_of([this] {
        const AutomationSettings current = automation_settings(settings_);
        if (!current.background_enabled || current.automation_paused) {
            return;
        }
        const QDateTime now = current_local_time();
        if (!is_after_daily_check_time(now, current.daily_check_time)) {
            return;
        }
        const QDate today = now.date();
        if (settings_.get(u"last_background_check"_s) == iso_date(today)) {
            // Today's run has happened; mails that failed for the time being are tried again
            // while the day lasts.
            _run_due_retries();
            return;
        }
        _run_automatic_check(today);
    });
    if (failure) {
        _report_automation_failure(*failure);
    } else {
        last_timer_failure_.clear();
    }
}

void TrayAutomation::check_after_member_change(const std::optional<Member>& member) {
    if (runs_.closing()) {
        return;
    }
    const std::optional<QString> failure = failure_of([this, &member] {
        const AutomationSettings current = automation_settings(settings_);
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
        const QList<Member> all_members = member_source_ ? member_source_() : QList<Member>();
        if (member ? !due_today(*member)
                   : std::none_of(all_members.cbegin(), all_members.cend(), due_today)) {
            return;
        }
        // The run under way may have read the members before this change: check again after.
        if (runs_.busy()) {
            member_change_check_pending_ = true;
            return;
        }
        _run_automatic_check(today);
    });
    if (failure) {
        _report_automation_failure(*failure);
    }
}

void TrayAutomation::_run_automatic_check(const QDate& today) {
    std::optional<RunResult> result;
    try {
        result = runs_.run_automatic(today);
    } catch (...) {
        _after_run();
        throw;
    }
    if (!result) {
        return;
    }
    // Written after every run that returned; the ticks after it try again only the mails that
    // failed for the time being, when their repetition is due.
    settings_.set(u"last_background_check"_s, iso_date(today));
    runs_.refresh_log();
    notify_run_result(*result);
    _after_run();
}

void TrayAutomation::_run_due_retries() {
    std::optional<RunResult> result;
    try {
        result = runs_.run_due_retries();
    } catch (...) {
        _after_run();
        throw;
    }
    if (!result) {
        return;
    }
    runs_.refresh_log();
    notify_run_result(*result);
    _after_run();
}

void TrayAutomation::_report_automation_failure(const QString& message) {
    // The timer ticks every minute; one message a day per lasting failure is enough, and a
    // member change that meets the same failure has nothing new to say either.
    const QString key = iso_date(current_date()) + u' ' + message;
    if (key == last_timer_failure_) {
        return;
    }
    last_timer_failure_ = key;
    show_message(u"Automatische Prüfung fehlgeschlagen: "_s + message, QSystemTrayIcon::Warning,
                 RUN_MESSAGE_MS);
}

void TrayAutomation::notify_run_result(const RunResult& result) {
    notify_run_result(result, runs_.last_notes());
}

void TrayAutomation::notify_run_result(const RunResult& result, const RunNotes& notes) {
    if (result.paused || result.due_members <= 0) {
        return;
    }
    show_message(birthdays_text(result.due_members) + u" erkannt. "_s + run_summary(result, notes),
                 run_needs_warning(result, notes) ? QSystemTrayIcon::Warning
                                                  : QSystemTrayIcon::Information,
                 RUN_MESSAGE_MS);
}

bool TrayAutomation::is_after_daily_check_time(const QDateTime& now, const QString& configured) {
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

void TrayAutomation::toggle_automation_pause() {
    bool paused = false;
    if (const auto failure = failure_of([this, &paused] {
            paused = stored_setting(settings_, u"automation_paused"_s) == u"1"_s;
        })) {
        show_critical(window_, APP_DISPLAY_NAME, *failure);
        return;
    }
    set_automation_paused(!paused);
}

void TrayAutomation::set_automation_paused(bool paused) {
    const std::optional<QString> failure = failure_of([this, paused] {
        // Stored at once: the pause needs no saving of the options.
        settings_.set(u"automation_paused"_s, paused ? u"1"_s : u"0"_s);
        sync_automation_state();
    });
    if (failure) {
        // The tray entry has already flipped; show what is stored again where possible.
        failure_of([this] { sync_automation_state(); });
        show_critical(window_, APP_DISPLAY_NAME, *failure);
    }
}

void TrayAutomation::sync_automation_state() {
    // Only these settings matter here, so the stored password is not unprotected for
    // a click on the pause button.
    const bool paused = stored_setting(settings_, u"automation_paused"_s) == u"1"_s;
    const bool background = stored_setting(settings_, u"background_enabled"_s) == u"1"_s;
    QString status;
    QString line;
    if (paused) {
        status = u"Automatik pausiert"_s;
        line = u"Manuelle Prüfungen bleiben möglich"_s;
    } else if (background && stored_setting(settings_, u"smtp_host"_s).trimmed().isEmpty()) {
        // Without a server every automatic run would only log failures.
        status = u"Nicht eingerichtet – Mailserver fehlt"_s;
        line = u"In den Optionen den SMTP-Host eintragen"_s;
    } else if (background) {
        status = u"Automatik aktiv"_s;
        line = u"Täglich um "_s + stored_setting(settings_, u"daily_check_time"_s);
    } else {
        status = u"Hintergrund aus"_s;
        line = u"Nur manuelle Prüfungen"_s;
    }
    const QString pause_text = paused ? u"Automatik fortsetzen"_s : u"Automatik pausieren"_s;
    if (pause_action_) {
        const QSignalBlocker blocker(pause_action_);
        pause_action_->setChecked(paused);
        pause_action_->setText(pause_text);
    }
    Q_EMIT state_changed(State{paused, status, line, pause_text});
}

bool tray_click_opens_window(QSystemTrayIcon::ActivationReason reason, TrayConvention convention) {
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
        return true;
    case QSystemTrayIcon::Trigger:
        // Windows users open a tray program with one click; elsewhere a single click may
        // belong to the panel (selecting, the menu).
        return convention == TrayConvention::Windows;
    default:
        return false;
    }
}

TrayConvention platform_tray_convention() {
#ifdef Q_OS_WIN
    return TrayConvention::Windows;
#else
    return TrayConvention::Other;
#endif
}

void TrayAutomation::_on_activated(QSystemTrayIcon::ActivationReason reason) {
    // The context menu opens the platform's usual way, unchanged.
    if (tray_click_opens_window(reason, platform_tray_convention())) {
        Q_EMIT open_requested();
    }
}

void TrayAutomation::hide_icon() {
    tray_->hide();
}

void TrayAutomation::_after_run() {
    if (!member_change_check_pending_) {
        return;
    }
    member_change_check_pending_ = false;
    // Outside the handler that finished, so that its boxes are closed first.
    QTimer::singleShot(0, this, [this] { check_after_member_change(std::nullopt); });
}

bool TrayAutomation::system_tray_available() const {
    if (system_tray_available_for_testing) {
        return *system_tray_available_for_testing;
    }
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayAutomation::show_message(const QString& text, QSystemTrayIcon::MessageIcon icon,
                                  int timeout_ms) {
    const TrayMessage message{APP_DISPLAY_NAME, text, icon, timeout_ms};
    if (tray_message_handler) {
        tray_message_handler(message);
    } else if (tray_) {
        tray_->showMessage(message.title, message.text, message.icon, message.timeout_ms);
    }
}

} // namespace lindora
