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
    // Builds the shell and the tray, reads the automation state and starts the automation
    // timers. A page is built and loaded when it is first shown or first used, so that a
    // start in the tray reads nothing that no window shows. Throws when the database cannot
    // be opened or upgraded or the settings cannot be read; nothing is left running then.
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

    // The pages, each built and loaded on the first call; an operation of a page goes
    // through these, so that it never works on fields that were not filled.
    OverviewPage* overview_page() const;
    MembersPage* members_page() const;
    OptionsPage* options_page() const;
    CardEditorPage* editor_page() const;
    LogPage* log_page() const;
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
    QPushButton* help_link = nullptr;
    std::unique_ptr<StartupSplash> splash;

    // Shown (not minimised), the window first builds and loads the page it shows.
    void setVisible(bool visible) override;

protected:
    void changeEvent(QEvent* event) override;
    // Hides instead of closing, unless the application quits or there is no tray to come
    // back from.
    void closeEvent(QCloseEvent* event) override;

private:
    // The pages in the order of the stack and the navigation.
    enum PageIndex { OVERVIEW_PAGE, MEMBERS_PAGE, OPTIONS_PAGE, EDITOR_PAGE, LOG_PAGE };

    // A page of the stack: its navigation title, what builds it (an empty widget holds its
    // place until then), what loads its data and what F5 does on it (nothing when empty).
    struct Page {
        QString title;
        std::function<QWidget*()> build;
        std::function<void()> load;
        std::function<void()> refresh;
        QWidget* widget = nullptr;
        bool built = false;
        bool loaded = false;
    };

    // Pages go into the stack and the navigation in the order they are added.
    void _add_page(const QString& title, std::function<QWidget*()> build,
                   std::function<void()> load, std::function<void()> refresh = {});
    // Builds page index in its place of the stack, once.
    void _build_page(int index);
    // Builds page index and loads its data, once; false (after telling the user) when the
    // data could not be read, to be tried again on the next use.
    bool _load_page(int index);
    // The steps that cross from one part to another, all in one place; those of a page are
    // made when it is built.
    void _connect_parts();
    void _connect_overview();
    void _connect_members();
    void _connect_options();
    void _build_shell();
    QFrame* _build_sidebar();
    void _build_shortcuts();
    // The page shown is loaded; on the first time the first control gets the focus.
    void _prepare_shown_page();
    // Makes page index the current one and checks its navigation button.
    void _mark_page(int index);
    // Started minimized without a system tray: minimised in the task bar rather than a
    // process that nobody can see or end.
    void _show_minimized_without_tray();
    // Reloads the overview; a failure shows on the page's next refresh, not in a box.
    void _refresh_overview();
    // The overview's checklist: the page and the field that fix a missing step.
    void _open_setup_step(int step);

    bool _quit_requested = false;
    bool shown_once_ = false;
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
