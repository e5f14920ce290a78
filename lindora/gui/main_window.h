#pragma once

#include "lindora/db/connection.h"
#include "lindora/db/members.h"
#include "lindora/db/stores.h"

#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <functional>
#include <memory>

class QCloseEvent;
class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace lindora {

class CardEditorPage;
class LogPage;
class MembersPage;
class OptionsPage;
class OverviewPage;
class RunController;
class StartupSplash;
class TrayAutomation;

// The shell of the desktop interface: the sidebar with its status panel and navigation, the
// page stack, the shortcuts, the splash hand-over, closing and hiding. The pages, the tray with
// the daily automation and the runs are parts of their own; the window composes them and
// names the steps that cross from one part to another.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // Builds the shell, the pages and the tray, loads all data and starts the automation
    // timers. Throws when the database cannot be opened or upgraded or the settings cannot be
    // read; nothing is left running then.
    explicit MainWindow(bool start_minimized = false);
    ~MainWindow() override;

    // Shows page index and checks its navigation button only.
    void show_page(int index);
    // Keeps the splash until the application ends.
    void keep_splash(std::unique_ptr<StartupSplash> splash);
    // F5: reloads the page shown where it has "Aktualisieren" (members and log pages).
    void refresh_current_page();
    // The first focus: a search field of the first page, else the control the page names as
    // its first (the overview's list of birthdays), else the first navigation button, so that
    // no key press starts a run by itself.
    void focus_first_control();
    // Shows the window (from the tray, or from a second start).
    void show_normal();
    // The tray's "Beenden" and Ctrl+Q: ends the application.
    void quit_app();
    bool quit_requested() const { return _quit_requested; }
    // The application is about to end: a close request then closes instead of hiding.
    void mark_quitting() { _quit_requested = true; }

    OverviewPage* overview_page() const { return overview_page_; }
    MembersPage* members_page() const { return members_page_; }
    OptionsPage* options_page() const { return options_page_; }
    CardEditorPage* editor_page() const { return editor_page_; }
    LogPage* log_page() const { return log_page_; }
    TrayAutomation& tray() const { return *tray_; }
    RunController& runs() const { return *runs_; }

    // The window's one connection and its stores; every page reads and writes through these.
    QString db_path;
    ClosingConnection conn;
    MemberRepository members;
    SettingsRepository settings;
    TemplateRepository templates;
    LogRepository logs;
    QIcon app_icon;

    // The shell's own controls.
    QStackedWidget* pages = nullptr;
    QList<QPushButton*> nav_buttons;
    QFrame* status_panel = nullptr;
    QLabel* automation_status_label = nullptr;
    QLabel* automation_status_sub = nullptr;
    QPushButton* quick_send_button = nullptr;
    QPushButton* pause_button = nullptr;
    QPushButton* about_link = nullptr;
    std::unique_ptr<StartupSplash> splash;

protected:
    // Hides instead of closing, unless the application quits or there is no tray to come
    // back from.
    void closeEvent(QCloseEvent* event) override;

private:
    // A page of the stack: its navigation title, and what F5 does on it (nothing when empty).
    struct Page {
        QString title;
        QWidget* widget = nullptr;
        std::function<void()> refresh;
    };

    // Pages go into the stack and the navigation in the order they are added.
    void _add_page(const QString& title, QWidget* page, std::function<void()> refresh = {});
    // The steps that cross from one part to another, all in one place.
    void _connect_parts();
    void _build_shell();
    QFrame* _build_sidebar();
    void _build_shortcuts();
    // Started minimized without a system tray: minimised in the task bar rather than a
    // process that nobody can see or end.
    void _show_minimized_without_tray();
    // Reloads the overview; a failure shows on the page's next refresh, not in a box.
    void _refresh_overview();
    // The overview's checklist: the page and the field that fix a missing step.
    void _open_setup_step(int step);

    bool _quit_requested = false;
    RunController* runs_ = nullptr;
    OverviewPage* overview_page_ = nullptr;
    MembersPage* members_page_ = nullptr;
    OptionsPage* options_page_ = nullptr;
    CardEditorPage* editor_page_ = nullptr;
    LogPage* log_page_ = nullptr;
    TrayAutomation* tray_ = nullptr;
    QList<Page> page_list_;
};

// Shows the window maximized and fades it in; the window owns the animation.
void fade_window_in(QWidget* window);

} // namespace lindora
