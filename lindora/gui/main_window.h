#pragma once

#include "lindora/db/connection.h"
#include "lindora/db/members.h"
#include "lindora/db/stores.h"

#include <QFont>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCloseEvent;
class QDate;
class QDateTime;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QTimer;

namespace lindora {

class StartupSplash;
struct RunResult;

// The one window of the desktop interface. Its definition is spread over one source file per
// page; the members below are grouped the same way.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // Builds the shell, the pages and the tray, loads all data and starts the automation
    // timers. Throws when the database cannot be opened or upgraded or the settings cannot be
    // read; nothing is left running then.
    explicit MainWindow(bool start_minimized = false);
    ~MainWindow() override;

    // ---- Shell (main_window.cpp) ----------------------------------------------------------
    // Shows page index (0 to 3) and checks its navigation button only.
    void show_page(int index);
    // Keeps the splash until the application ends.
    void keep_splash(std::unique_ptr<StartupSplash> splash);

    QString db_path;
    ClosingConnection conn;
    MemberRepository members;
    SettingsRepository settings;
    TemplateRepository templates;
    LogRepository logs;
    bool _quit_requested = false;
    QList<QPushButton*> nav_buttons;
    QList<Member> all_members;
    QIcon app_icon;
    QStackedWidget* pages = nullptr;
    QFrame* status_panel = nullptr;
    QLabel* automation_status_label = nullptr;
    QLabel* automation_status_sub = nullptr;
    QPushButton* quick_send_button = nullptr;
    QPushButton* pause_button = nullptr;
    QTimer* background_timer = nullptr;
    std::unique_ptr<StartupSplash> splash;

    // ---- Members page, index 0 (members_page.cpp) ----------------------------------------
    void _build_members_page();
    // Reads all members, sets the stat tiles and refills the table under the current search.
    void refresh_members();
    // Refills the table from all_members and the search text.
    void apply_member_filter();
    // The id carried by the current row's name cell, or no value.
    std::optional<qint64> selected_member_id() const;
    void add_member();
    void edit_member();
    void delete_member();
    void import_members();
    void export_members();

    QFrame* stat_total = nullptr;
    QFrame* stat_active = nullptr;
    QFrame* stat_today = nullptr;
    QLineEdit* member_search_edit = nullptr;
    QTableWidget* members_table = nullptr;

    // ---- Options page, index 1 (options_page.cpp) ----------------------------------------
    void _build_options_page();
    void load_options();
    // Writes every option from the controls; false (after telling the user) when the store
    // failed, so that the caller stops.
    bool save_options_without_message();
    void send_test();

    // ---- Card and template editor, index 2 (templates_page.cpp) --------------------------
    void _build_templates_page();
    void load_templates();
    // Writes the templates and the card settings from the editor; false (after telling the
    // user) when the store failed.
    bool save_templates_without_message();

    // ---- Log page and manual runs, index 3 (log_page.cpp) --------------------------------
    void _build_log_page();
    void refresh_logs();
    void send_due_cards_now();
    void run_manual_check(bool dry_run);

    // ---- Tray and daily automation (tray.cpp) --------------------------------------------
    struct TrayMessage {
        QString title;
        QString text;
        QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information;
        int timeout_ms = 0;
    };

    // Builds and shows the tray icon with its menu.
    void _build_tray();
    // The daily automatic run: once a day from the configured time, unless paused or off.
    void run_background_check_if_due();
    // After a member was added or edited (with it) or a CSV file was read (without one): runs
    // at once when an active member has a birthday today and the daily time has come.
    void check_after_member_change(const std::optional<Member>& member = std::nullopt);
    // Tray message about a run that found birthdays.
    void notify_run_result(const RunResult& result);
    // Whether now has reached the configured "HH:mm" (hours and minutes only; "08:00" when
    // the text is empty or unreadable).
    static bool is_after_daily_check_time(const QDateTime& now, const QString& configured);
    void toggle_automation_pause();
    // Stores the pause at once and shows it in every control.
    void set_automation_paused(bool paused);
    // Status panel texts and the tray's pause entry from the stored settings.
    void sync_automation_state();
    void show_normal();
    void on_tray_activated(QSystemTrayIcon::ActivationReason reason);
    void quit_app();
    // Hides instead of closing, unless the application quits or there is no tray to come
    // back from.
    void closeEvent(QCloseEvent* event) override;

    QSystemTrayIcon* tray = nullptr;
    QMenu* tray_menu = nullptr;
    QAction* pause_action = nullptr;
    // Tests only: receives tray messages instead of the tray icon (offscreen has no tray),
    // and decides whether a system tray exists (no value: the platform decides).
    std::function<void(const TrayMessage&)> tray_message_handler;
    std::optional<bool> system_tray_available_for_testing;

private:
    void _build_shell();
    QFrame* _build_sidebar();

    // Members page (members_page.cpp).
    // Opens the member dialog until its member is stored or it is cancelled; the stored
    // member, or no value.
    std::optional<Member> _edit_in_dialog(const std::optional<Member>& member);
    // Texts of one member that the table and the search derive from it, kept while the
    // member list stays the same, so that a keystroke builds none of them again. Widths are
    // in the table's font, -1 until measured.
    struct MemberTexts {
        QString birthday;
        QString id;
        QString search_line; // lower-cased; built at the first search
        int group_width = -1;
        int birthday_width = -1;
    };
    void _prepare_member_texts(bool for_search);
    int _text_width(const QString& text);
    QList<Member> _texts_source; // the member list that _member_texts were built from
    QList<MemberTexts> _member_texts;
    bool _search_lines_built = false;
    // Measured text widths by text, for the columns that fit their contents.
    QHash<QString, int> _text_widths;
    QFont _text_width_font;

    // Tray (tray.cpp).
    bool _system_tray_available() const;
    void _show_tray_message(const QString& text, QSystemTrayIcon::MessageIcon icon, int timeout_ms);
    // A run for today that respects the pause, then the mark, the log and the tray message.
    void _run_automatic_check(const QDate& today);
    // A failure of an automatic run, as a tray message; the timer repeats the same one only
    // after a tick got through in between.
    void _report_automation_failure(const QString& message, bool from_timer);
    QString _last_timer_failure;
};

// Shows the window maximized and fades it in; the window owns the animation.
void fade_window_in(QWidget* window);

} // namespace lindora
