#pragma once

#include "lindora/model/member.h"

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <functional>
#include <optional>

class QAction;
class QDate;
class QDateTime;
class QMenu;
class QTimer;
class QWidget;

namespace lindora {

// Whose tray conventions a click follows.
enum class TrayConvention { Windows, Other };
// Whether a click on the tray icon opens (or raises) the window: a double click everywhere, a
// single click on Windows.
bool tray_click_opens_window(QSystemTrayIcon::ActivationReason reason, TrayConvention convention);
TrayConvention platform_tray_convention();

class RunController;
class SettingsRepository;
struct RunResult;
struct RunNotes;

// The tray icon with its menu and the daily automation: the minute tick, the check after a
// member change, the pause and the tray messages. Its runs go through the run controller.
class TrayAutomation : public QObject {
    Q_OBJECT

public:
    struct TrayMessage {
        QString title;
        QString text;
        QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information;
        int timeout_ms = 0;
    };

    // What the sidebar's status panel shows.
    struct State {
        bool paused = false;
        QString status;
        QString line;
        QString pause_text;
    };

    // window: the parent of the boxes and the owner of the icon and the menu.
    TrayAutomation(SettingsRepository& settings, RunController& runs, const QIcon& icon,
                   QWidget* window);

    // The member list as the members page last read it, for the check after a CSV import.
    void set_member_source(std::function<QList<Member>()> source);
    // The one-minute tick, and one check 5 s from now.
    void start_timers();

    // The daily automatic run: once a day from the configured time, unless paused or off; on
    // the ticks after it, the due repetitions of mails that failed for the time being.
    void run_background_check_if_due();
    // After a member was added or edited (with it) or a CSV file was read (without one): runs
    // at once when an active member has a birthday today and the daily time has come.
    void check_after_member_change(const std::optional<Member>& member = std::nullopt);
    // Tray message about a run that found birthdays; without notes, those of the run
    // controller's last run.
    void notify_run_result(const RunResult& result);
    void notify_run_result(const RunResult& result, const RunNotes& notes);
    // Whether now has reached the configured "HH:mm" (hours and minutes only; "08:00" when
    // the text is empty or unreadable).
    static bool is_after_daily_check_time(const QDateTime& now, const QString& configured);
    void toggle_automation_pause();
    // Stores the pause at once and shows it in every control.
    void set_automation_paused(bool paused);
    // Reads the stored state, sets the tray's pause entry and tells state_changed.
    void sync_automation_state();

    bool system_tray_available() const;
    void show_message(const QString& text, QSystemTrayIcon::MessageIcon icon, int timeout_ms);
    void hide_icon();

    QSystemTrayIcon* icon() const { return tray_; }
    QMenu* menu() const { return menu_; }
    QAction* pause_action() const { return pause_action_; }
    QTimer* timer() const { return timer_; }

    // Tests only: receives tray messages instead of the tray icon (offscreen has no tray),
    // and decides whether a system tray exists (no value: the platform decides).
    std::function<void(const TrayMessage&)> tray_message_handler;
    std::optional<bool> system_tray_available_for_testing;

Q_SIGNALS:
    void state_changed(const lindora::TrayAutomation::State& state);
    // Menu entries that the window answers.
    void open_requested();
    void test_mail_requested();
    void about_requested();
    void help_requested();
    void quit_requested();

private:
    void _on_activated(QSystemTrayIcon::ActivationReason reason);
    // A run for today that respects the pause, then the mark, the log and the tray message.
    void _run_automatic_check(const QDate& today);
    // After the day's run: the repetition of mails that failed for the time being, when due.
    void _run_due_retries();
    // A failure of an automatic run (tick or member change), as a tray message: once a day
    // per message, told again only after a tick got through in between.
    void _report_automation_failure(const QString& message);
    // A member change that came during a run; its check follows once the run has ended.
    void _after_run();

    SettingsRepository& settings_;
    RunController& runs_;
    QWidget* window_ = nullptr;
    std::function<QList<Member>()> member_source_;
    QSystemTrayIcon* tray_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* pause_action_ = nullptr;
    QTimer* timer_ = nullptr;
    QString last_timer_failure_;
    bool member_change_check_pending_ = false;
};

} // namespace lindora
