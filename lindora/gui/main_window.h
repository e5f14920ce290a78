#pragma once

#include "lindora/db/connection.h"
#include "lindora/db/members.h"
#include "lindora/db/stores.h"

#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <memory>

class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace lindora {

class StartupSplash;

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
    void refresh_members();

    // ---- Options page, index 1 (options_page.cpp) ----------------------------------------
    void _build_options_page();
    void load_options();

    // ---- Card and template editor, index 2 (templates_page.cpp) --------------------------
    void _build_templates_page();
    void load_templates();

    // ---- Log page and manual runs, index 3 (log_page.cpp) --------------------------------
    void _build_log_page();
    void refresh_logs();
    void send_due_cards_now();

    // ---- Tray and daily automation (tray.cpp) --------------------------------------------
    void _build_tray();
    void sync_automation_state();
    void toggle_automation_pause();
    void run_background_check_if_due();

private:
    void _build_shell();
    QFrame* _build_sidebar();
};

// Shows the window maximized and fades it in; the window owns the animation.
void fade_window_in(QWidget* window);

} // namespace lindora
