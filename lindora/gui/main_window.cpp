#include "lindora/gui/main_window.h"

#include "lindora/base/paths.h"
#include "lindora/gui/about_dialog.h"
#include "lindora/gui/accessibility.h"
#include "lindora/gui/card_editor_page.h"
#include "lindora/gui/constants.h"
#include "lindora/gui/dialogs.h"
#include "lindora/gui/failures.h"
#include "lindora/gui/help.h"
#include "lindora/gui/log_page.h"
#include "lindora/gui/members_page.h"
#include "lindora/gui/options_page.h"
#include "lindora/gui/overview_page.h"
#include "lindora/gui/run_controller.h"
#include "lindora/gui/splash.h"
#include "lindora/gui/tray_automation.h"
#include "lindora/gui/widgets.h"
#include "lindora/integration/scheduler.h"
#include "lindora/security/security.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

constexpr int FADE_IN_MS = 260;
constexpr int CLOSED_MESSAGE_MS = 4000;

// Schema, default settings and default templates must be current before any page reads.
ClosingConnection open_database(const QString& path) {
    ClosingConnection connection = connect(path);
    init_db(connection.db());
    return connection;
}

} // namespace

MainWindow::MainWindow(bool start_minimized)
    : db_path(database_path()), conn(open_database(db_path)), members(conn.db()),
      settings(conn.db()), templates(conn.db()), logs(conn.db()) {
    if (const QPixmap image = app_icon_pixmap(); !image.isNull()) {
        app_icon = QIcon(image);
    }

    setWindowTitle(APP_DISPLAY_NAME);
    setWindowIcon(app_icon);
    resize(1140, 720);
    setMinimumSize(980, 620);

    install_accessibility();
    // The parts, each with the stores it works on; the pages in the order of the navigation,
    // each built when it is first shown or used.
    runs_ = new RunController(db_path, settings, this);
    tray_ = new TrayAutomation(settings, *runs_, app_icon, this);
    _add_page(
        u"Übersicht"_s,
        [this] {
            overview_page_ = new OverviewPage(db_path, members, settings);
            _connect_overview();
            return overview_page_;
        },
        [this] { overview_page_->refresh_overview(); },
        [this] { overview_page()->refresh_overview(); });
    _add_page(
        u"Mitglieder"_s,
        [this] {
            members_page_ = new MembersPage(members, *runs_);
            _connect_members();
            return members_page_;
        },
        [this] { members_page_->refresh_members(); },
        [this] { members_page()->refresh_members(); });
    _add_page(
        u"Optionen"_s, [this] { return options_page_ = new OptionsPage(settings, *runs_); },
        [this] {
            options_page_->load_options();
            // Connected after the first load: what it read is what is stored already.
            _connect_options();
        });
    _add_page(
        u"Vorlagen"_s, [this] { return editor_page_ = new CardEditorPage(templates, settings); },
        [this] { editor_page_->load_templates(); });
    _add_page(
        u"Protokoll"_s, [this] { return log_page_ = new LogPage(logs, *runs_); },
        [this] { log_page_->refresh_logs(); }, [this] { log_page()->refresh_logs(); });
    _connect_parts();

    _build_shell();
    _build_shortcuts();

    _mark_page(OVERVIEW_PAGE);
    // Shown after the splash, the window has its first page ready while the splash is up; a
    // failure to read it ends the start. Started in the tray, it reads it when first opened.
    if (!start_minimized) {
        _build_page(OVERVIEW_PAGE);
        page_list_[OVERVIEW_PAGE].load();
        page_list_[OVERVIEW_PAGE].loaded = true;
    }

    tray_->sync_automation_state();
    // A stored password that cannot be read is told at the start: the options page loads
    // then, and its warning says so. Without a stored password there is nothing to read.
    if (const QString stored = settings.get(u"smtp_password"_s); !stored.isEmpty()) {
        if (failure_of([&stored] { (void)unprotect_secret(stored); })) {
            _load_page(OPTIONS_PAGE);
        }
    }

    // Every write of the window commits on its own. Once the handler that wrote has
    // returned, the write-ahead log goes into the database file, so that the file alone
    // holds everything: a backup copies only that file.
    auto* checkpoint_timer = new QTimer(this);
    checkpoint_timer->setSingleShot(true);
    checkpoint_timer->setInterval(0);
    QObject::connect(checkpoint_timer, &QTimer::timeout, this, [this] {
        if (conn.is_open()) {
            checkpoint(conn.db(), false);
        }
    });
    watch_commits(conn.db(), [checkpoint_timer] { checkpoint_timer->start(); });

    tray_->start_timers();
    // A daily check set up by an earlier release starts its runs without the automatic
    // marker; it is set up anew once the event loop runs. Should that fail, the old one
    // keeps working and the next start tries again.
    QTimer::singleShot(0, this,
                       [] { (void)failure_of([] { (void)update_daily_check_command(); }); });
    // Started minimized, the window stays hidden until the tray opens it; whether there is a
    // tray is asked once the event loop runs.
    if (start_minimized) {
        QTimer::singleShot(0, this, &MainWindow::_show_minimized_without_tray);
    }
}

MainWindow::~MainWindow() {
    // A deletion still offered for undo is carried out while the connection is open.
    if (members_page_)
        members_page_->finish_pending_delete();
}

OverviewPage* MainWindow::overview_page() const {
    // Built on first use: the accessor stays const for the callers that only look.
    const_cast<MainWindow*>(this)->_load_page(OVERVIEW_PAGE);
    return overview_page_;
}

MembersPage* MainWindow::members_page() const {
    const_cast<MainWindow*>(this)->_load_page(MEMBERS_PAGE);
    return members_page_;
}

OptionsPage* MainWindow::options_page() const {
    const_cast<MainWindow*>(this)->_load_page(OPTIONS_PAGE);
    return options_page_;
}

CardEditorPage* MainWindow::editor_page() const {
    const_cast<MainWindow*>(this)->_load_page(EDITOR_PAGE);
    return editor_page_;
}

LogPage* MainWindow::log_page() const {
    const_cast<MainWindow*>(this)->_load_page(LOG_PAGE);
    return log_page_;
}

void MainWindow::_add_page(const QString& title, std::function<QWidget*()> build,
                           std::function<void()> load, std::function<void()> refresh) {
    page_list_.append(Page{title, std::move(build), std::move(load), std::move(refresh)});
}

void MainWindow::_build_page(int index) {
    Page& page = page_list_[index];
    if (page.built) {
        return;
    }
    page.built = true;
    QWidget* placeholder = page.widget;
    page.widget = page.build();
    if (pages == nullptr) {
        return;
    }
    // In the place of the empty widget, the stack showing the page it showed before.
    const int current = pages->currentIndex();
    const QSignalBlocker blocker(pages);
    pages->insertWidget(index, page.widget);
    if (placeholder != nullptr) {
        pages->removeWidget(placeholder);
        delete placeholder;
    }
    pages->setCurrentIndex(current);
}

bool MainWindow::_load_page(int index) {
    if (index < 0 || index >= page_list_.size()) {
        return false;
    }
    _build_page(index);
    Page& page = page_list_[index];
    if (page.loaded) {
        return true;
    }
    if (const auto failure = failure_of([&page] { page.load(); })) {
        show_critical(this, APP_DISPLAY_NAME, *failure);
        return false;
    }
    page.loaded = true;
    return true;
}

void MainWindow::_connect_parts() {
    // A run started by hand first stores the options; "Heute senden" and the test mail store
    // the editor too (RunController::Needs). Every run's entries then show in the log. A page
    // that was never loaded is loaded first, so that it stores what is stored.
    runs_->set_steps(RunController::Steps{
        .save_options =
            [this] {
                return _load_page(OPTIONS_PAGE) && options_page_->save_options_without_message();
            },
        .save_editor =
            [this] {
                return _load_page(EDITOR_PAGE) && editor_page_->save_templates_without_message();
            },
        .refresh_log =
            [this] {
                // A log not loaded yet reads the new rows when it is first shown.
                if (page_list_[LOG_PAGE].loaded) {
                    log_page_->refresh_logs();
                }
                // What a run sent is no longer planned as to come.
                _refresh_overview();
            },
        .notify = [this](const RunResult& result) { tray_->notify_run_result(result); },
        .closing = [this] { return _quit_requested || !conn.is_open(); },
    });

    // A member change may make a mail due today.
    tray_->set_member_source([this] { return members_page()->all_members(); });
    QObject::connect(runs_, &RunController::test_mail_sent, this, [this] { _refresh_overview(); });

    QObject::connect(tray_, &TrayAutomation::state_changed, this,
                     [this](const TrayAutomation::State& state) {
                         automation_status_label->setText(state.status);
                         automation_status_sub->setText(state.line);
                         pause_button->setText(state.pause_text);
                         pause_button->setAccessibleName(state.pause_text);
                         // An options page not built yet reads the pause when it loads.
                         if (options_page_ != nullptr) {
                             options_page_->show_automation_paused(state.paused);
                         }
                     });

    QObject::connect(tray_, &TrayAutomation::open_requested, this, &MainWindow::show_normal);
    QObject::connect(tray_, &TrayAutomation::test_mail_requested, this,
                     [this] { options_page()->send_test(); });
    QObject::connect(tray_, &TrayAutomation::quit_requested, this, &MainWindow::quit_app);
    QObject::connect(tray_, &TrayAutomation::about_requested, this,
                     [this] { show_about_dialog(this); });
    QObject::connect(tray_, &TrayAutomation::help_requested, this,
                     [this] { open_handbook(this, HELP_CONTENTS); });
}

void MainWindow::_connect_overview() {
    QObject::connect(overview_page_, &OverviewPage::setup_requested, this,
                     [this](OverviewPage::SetupStep step) { _open_setup_step(int(step)); });
    QObject::connect(
        overview_page_, &OverviewPage::members_without_entry_date_requested, this, [this] {
            show_page(MEMBERS_PAGE);
            members_page_->set_tile_filter(MembersPage::TileFilter::without_member_since);
        });
}

void MainWindow::_connect_members() {
    QObject::connect(members_page_, &MembersPage::member_saved, tray_,
                     [this](const Member& member) { tray_->check_after_member_change(member); });
    QObject::connect(members_page_, &MembersPage::members_imported, tray_,
                     [this] { tray_->check_after_member_change(); });
    // The overview follows every change of members, settings and test mails.
    QObject::connect(members_page_, &MembersPage::member_saved, this,
                     [this] { _refresh_overview(); });
    QObject::connect(members_page_, &MembersPage::members_imported, this,
                     [this] { _refresh_overview(); });
}

void MainWindow::_connect_options() {
    QObject::connect(options_page_, &OptionsPage::data_restored, this, [this] {
        // Pages not built yet read the restored data when they are.
        failure_of([this] {
            if (members_page_ != nullptr)
                members_page_->refresh_members();
            if (editor_page_ != nullptr)
                editor_page_->load_templates();
            if (log_page_ != nullptr)
                log_page_->refresh_logs();
            tray_->sync_automation_state();
        });
        _refresh_overview();
    });
    QObject::connect(options_page_, &OptionsPage::settings_changed, this,
                     [this] { _refresh_overview(); });
    // The pause has three switches (status panel, tray, options page) that show one state.
    QObject::connect(options_page_, &OptionsPage::pause_toggled, tray_,
                     &TrayAutomation::set_automation_paused);
    QObject::connect(options_page_, &OptionsPage::settings_changed, tray_,
                     [this] { failure_of([this] { tray_->sync_automation_state(); }); });
}

void MainWindow::keep_splash(std::unique_ptr<StartupSplash> kept) {
    splash = std::move(kept);
}

void MainWindow::_build_shell() {
    auto* root = new QWidget(this);
    root->setObjectName(u"appRoot"_s);
    auto* layout = new QHBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_build_sidebar());
    pages = new QStackedWidget(root);
    layout->addWidget(pages, 1);
    for (Page& page : page_list_) {
        if (page.widget == nullptr) {
            // Holds the page's place until it is built.
            page.widget = new QWidget;
        }
        pages->addWidget(page.widget);
    }
    setCentralWidget(root);
}

QFrame* MainWindow::_build_sidebar() {
    auto* sidebar = new QFrame;
    sidebar->setObjectName(u"sidebar"_s);
    sidebar->setFixedWidth(268);
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(18, 18, 18, 16);
    layout->setSpacing(12);

    auto* brand_row = new QHBoxLayout;
    brand_row->setSpacing(10);
    auto* logo = new QLabel;
    logo->setPixmap(app_logo(40));
    logo->setAccessibleName(LOGO_ACCESSIBLE_NAME);
    brand_row->addWidget(logo);
    auto* brand_text = new QVBoxLayout;
    brand_text->setContentsMargins(0, 0, 0, 0);
    brand_text->setSpacing(0);
    auto* brand = make_label(APP_DISPLAY_NAME, u"brand"_s);
    brand->setWordWrap(false);
    brand->setMinimumWidth(170);
    brand_text->addWidget(brand);
    brand_text->addWidget(make_label(u"Automatische Grüße"_s, u"brandSub"_s));
    brand_row->addLayout(brand_text);
    brand_row->addStretch();
    layout->addLayout(brand_row);

    status_panel = new QFrame;
    status_panel->setObjectName(u"statusPanel"_s);
    status_panel->setAccessibleName(u"Automatik-Status"_s);
    auto* status_layout = new QVBoxLayout(status_panel);
    status_layout->setContentsMargins(14, 11, 14, 11);
    status_layout->setSpacing(3);
    automation_status_label = make_label(u"Automatik aktiv"_s, u"status"_s);
    // "Nicht eingerichtet – Mailserver fehlt" is wider than the sidebar: it wraps.
    automation_status_label->setWordWrap(true);
    status_layout->addWidget(automation_status_label);
    automation_status_sub = make_label(u"Tägliche Prüfung bereit"_s, u"statusSub"_s);
    automation_status_sub->setWordWrap(true);
    status_layout->addWidget(automation_status_sub);
    quick_send_button = make_button(u"Heute senden"_s, u"quiet"_s);
    QObject::connect(quick_send_button, &QPushButton::clicked, runs_, &RunController::send_today);
    runs_->add_run_control(quick_send_button);
    status_layout->addWidget(quick_send_button);
    pause_button = make_button(u"Automatik pausieren"_s, u"quiet"_s);
    QObject::connect(pause_button, &QPushButton::clicked, tray_,
                     &TrayAutomation::toggle_automation_pause);
    status_layout->addWidget(pause_button);
    layout->addWidget(status_panel);

    layout->addSpacing(2);

    for (int index = 0; index < page_list_.size(); ++index) {
        const QString& title = page_list_[index].title;
        // Marked before it gets its text, so that a screen reader's first look sees a page tab.
        auto* button = new QPushButton;
        button->setProperty("nav", true);
        button->setText(title);
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setAccessibleName(title);
        QObject::connect(button, &QPushButton::clicked, this, [this, index] { show_page(index); });
        nav_buttons.append(button);
        layout->addWidget(button);
    }

    layout->addStretch();

    // Footer: who made the program and where to find it.
    auto* footer = new QVBoxLayout;
    footer->setSpacing(2);
    footer->addWidget(make_label(u"Autor: "_s + APP_AUTHOR, u"brandSub"_s));
    if (!APP_WEBSITE.isEmpty()) {
        auto* website = make_label(APP_WEBSITE, u"brandSub"_s);
        website->setTextFormat(Qt::PlainText);
        footer->addWidget(website);
    }
    about_link = make_button(u"Über Lindora"_s, u"link"_s);
    about_link->setMinimumHeight(0);
    QObject::connect(about_link, &QPushButton::clicked, this, [this] { show_about_dialog(this); });
    footer->addWidget(about_link, 0, Qt::AlignLeft);
    help_link = make_button(u"Hilfe"_s, u"link"_s);
    help_link->setMinimumHeight(0);
    help_link->setAccessibleName(u"Hilfe"_s);
    help_link->setToolTip(u"Öffnet das Handbuch (F1)"_s);
    QObject::connect(help_link, &QPushButton::clicked, this,
                     [this] { open_handbook(this, HELP_CONTENTS); });
    footer->addWidget(help_link, 0, Qt::AlignLeft);
    layout->addLayout(footer);
    return sidebar;
}

void MainWindow::show_page(int index) {
    if (index < 0 || index >= pages->count()) {
        return;
    }
    const bool first_look = !page_list_[index].loaded;
    _load_page(index);
    // Focus left in the page that goes would move on to the new page's first button, where
    // one press of the space bar starts a run: the new page's tab takes it instead. Focus on
    // the old page's tab follows to the new one, as in a tab bar.
    QWidget* focused = QApplication::focusWidget();
    const bool in_old_page =
        focused && pages->currentWidget() && pages->currentWidget()->isAncestorOf(focused);
    const bool on_a_tab = focused && nav_buttons.contains(focused);
    if (index != pages->currentIndex() && (in_old_page || on_a_tab) && index < nav_buttons.size()) {
        nav_buttons[index]->setFocus(Qt::OtherFocusReason);
    }
    _mark_page(index);
    // Members may have been deleted or the day may have turned since the last look; a first
    // look has just read them.
    if (index == OVERVIEW_PAGE && !first_look) {
        _refresh_overview();
    }
}

void MainWindow::_mark_page(int index) {
    pages->setCurrentIndex(index);
    for (int i = 0; i < nav_buttons.size(); ++i) {
        nav_buttons[i]->setChecked(i == index);
        // Screen readers see the buttons as page tabs: the selection moves, not a check mark.
        QAccessible::State changed;
        changed.selected = true;
        QAccessibleStateChangeEvent event(nav_buttons[i], changed);
        QAccessible::updateAccessibility(&event);
    }
}

void MainWindow::setVisible(bool visible) {
    if (visible && !isVisible() && !isMinimized()) {
        _prepare_shown_page();
    }
    QMainWindow::setVisible(visible);
}

void MainWindow::changeEvent(QEvent* event) {
    // Minimised in the task bar the window draws nothing; its page loads when it comes back.
    if (event->type() == QEvent::WindowStateChange && isVisible() && !isMinimized()) {
        _prepare_shown_page();
    }
    QMainWindow::changeEvent(event);
}

void MainWindow::_prepare_shown_page() {
    _load_page(pages->currentIndex());
    if (!shown_once_) {
        shown_once_ = true;
        focus_first_control();
    }
}

void MainWindow::_build_shortcuts() {
    // F1: the handbook at the section of the page shown.
    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    QObject::connect(help, &QShortcut::activated, this, [this] {
        static const QStringList sections{HELP_OVERVIEW, HELP_MEMBERS, HELP_OPTIONS, HELP_TEMPLATES,
                                          HELP_LOG};
        open_handbook(this, sections.value(pages->currentIndex(), HELP_CONTENTS));
    });
    for (int index = 0; index < nav_buttons.size(); ++index) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + index)), this);
        QObject::connect(shortcut, &QShortcut::activated, this,
                         [this, index] { show_page(index); });
    }
    QObject::connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this), &QShortcut::activated,
                     this, &MainWindow::quit_app);
    QObject::connect(new QShortcut(QKeySequence(Qt::Key_F5), this), &QShortcut::activated, this,
                     &MainWindow::refresh_current_page);
    const auto show_members = [this] { show_page(MEMBERS_PAGE); };
    QObject::connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_N), this), &QShortcut::activated,
                     this, [this, show_members] {
                         show_members();
                         members_page_->add_member();
                     });
    QObject::connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this), &QShortcut::activated,
                     this, [this, show_members] {
                         show_members();
                         members_page_->focus_search();
                     });
    // Saves the page shown where it has "Speichern"; elsewhere nothing happens.
    QObject::connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this), &QShortcut::activated,
                     this, [this] {
                         QWidget* shown = pages->currentWidget();
                         if (shown == options_page_) {
                             options_page_->save_options();
                         } else if (shown == editor_page_) {
                             editor_page_->save_templates();
                         }
                     });
}

void MainWindow::refresh_current_page() {
    const int index = pages->currentIndex();
    if (index >= 0 && index < page_list_.size() && page_list_[index].refresh) {
        page_list_[index].refresh();
    }
}

void MainWindow::focus_first_control() {
    QWidget* first = nav_buttons.value(0);
    _build_page(0);
    if (QWidget* first_page = pages->widget(0)) {
        if (auto* named = qobject_cast<QWidget*>(
                first_page->property(FIRST_FOCUS_PROPERTY).value<QObject*>())) {
            first = named;
        }
        const auto edits = first_page->findChildren<QLineEdit*>();
        for (QLineEdit* edit : edits) {
            if (edit->accessibleName() == u"Suchen"_s) {
                first = edit;
                break;
            }
        }
    }
    if (first != nullptr) {
        first->setFocus(Qt::OtherFocusReason);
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

void MainWindow::quit_app() {
    mark_quitting();
    // A run under way ends after its mail; what it sent is logged.
    runs_->stop_for_quit();
    tray_->hide_icon();
    // Closes the visible windows first; closeEvent accepts while quitting.
    QCoreApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!_quit_requested && tray_->system_tray_available()) {
        event->ignore();
        hide();
        if (conn.is_open()) {
            checkpoint(conn.db(), false);
        }
        tray_->show_message(u"Die Anwendung läuft im Hintergrund weiter."_s,
                            QSystemTrayIcon::Information, CLOSED_MESSAGE_MS);
        return;
    }
    if (!_quit_requested) {
        // Without a system tray a hidden window could neither be opened again nor ended, so
        // closing it ends the application.
        _quit_requested = true;
        tray_->hide_icon();
        QTimer::singleShot(0, this, [] { QCoreApplication::quit(); });
    }
    // Every write has committed; there is no one left to tell about a failing close.
    failure_of([this] { conn.close(); });
    event->accept();
}

void MainWindow::_refresh_overview() {
    // An overview never shown reads everything when it is first shown.
    if (!page_list_[OVERVIEW_PAGE].loaded || !conn.is_open()) {
        return;
    }
    failure_of([this] { overview_page_->refresh_overview(); });
}

void MainWindow::_open_setup_step(int step) {
    // The options field that the step fills, found as a screen reader names it.
    const auto focus_option = [this](const QString& name) {
        show_page(OPTIONS_PAGE);
        const auto edits = options_page_->findChildren<QLineEdit*>();
        for (QLineEdit* edit : edits) {
            if (edit->accessibleName() == name) {
                edit->setFocus(Qt::OtherFocusReason);
                return;
            }
        }
    };
    switch (static_cast<OverviewPage::SetupStep>(step)) {
    case OverviewPage::SetupStep::mail_server:
        focus_option(u"SMTP-Host"_s);
        break;
    case OverviewPage::SetupStep::sender_address:
        focus_option(u"Absenderadresse"_s);
        break;
    case OverviewPage::SetupStep::first_member:
        show_page(MEMBERS_PAGE);
        members_page_->add_member();
        break;
    case OverviewPage::SetupStep::test_mail:
        show_page(OPTIONS_PAGE);
        options_page_->send_test();
        break;
    }
}

void MainWindow::_show_minimized_without_tray() {
    if (!isVisible() && !tray_->system_tray_available()) {
        showMinimized();
    }
}

void fade_window_in(QWidget* window) {
    window->setWindowOpacity(0.0);
    window->showMaximized();
    window->raise();
    window->activateWindow();
    auto* animation = new QPropertyAnimation(window, "windowOpacity", window);
    animation->setDuration(FADE_IN_MS);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace lindora
