#include "lindora/gui/main_window.h"

#include "lindora/gui/accessibility.h"
#include "lindora/gui/constants.h"
#include "lindora/gui/splash.h"
#include "lindora/gui/widgets.h"
#include "lindora/paths.h"

#include <QAccessible>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

constexpr int BACKGROUND_INTERVAL_MS = 60000;
constexpr int FIRST_BACKGROUND_CHECK_MS = 5000;
constexpr int FADE_IN_MS = 260;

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
    _quit_requested = false;
    nav_buttons.clear();
    all_members.clear();
    if (const QPixmap image = app_icon_pixmap(); !image.isNull()) {
        app_icon = QIcon(image);
    }

    setWindowTitle(APP_DISPLAY_NAME);
    setWindowIcon(app_icon);
    resize(1140, 720);
    setMinimumSize(980, 620);

    install_accessibility();
    _build_shell();
    _build_members_page();
    _build_options_page();
    _build_templates_page();
    _build_log_page();
    _build_tray();

    _build_shortcuts();

    show_page(0);

    refresh_members();
    load_options();
    load_templates();
    refresh_logs();
    sync_automation_state();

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

    background_timer = new QTimer(this);
    background_timer->setInterval(BACKGROUND_INTERVAL_MS);
    QObject::connect(background_timer, &QTimer::timeout, this,
                     &MainWindow::run_background_check_if_due);
    background_timer->start();
    QTimer::singleShot(FIRST_BACKGROUND_CHECK_MS, this, &MainWindow::run_background_check_if_due);
    focus_first_control();
    // Started minimized, the window stays hidden until the tray opens it; whether there is a
    // tray is asked once the event loop runs.
    if (start_minimized) {
        QTimer::singleShot(0, this, &MainWindow::_show_minimized_without_tray);
    }
}

MainWindow::~MainWindow() = default;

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
    status_layout->addWidget(automation_status_label);
    automation_status_sub = make_label(u"Tägliche Prüfung bereit"_s, u"statusSub"_s);
    automation_status_sub->setWordWrap(true);
    status_layout->addWidget(automation_status_sub);
    quick_send_button = make_button(u"Heute senden"_s, u"quiet"_s);
    QObject::connect(quick_send_button, &QPushButton::clicked, this,
                     &MainWindow::send_due_cards_now);
    status_layout->addWidget(quick_send_button);
    pause_button = make_button(u"Automatik pausieren"_s, u"quiet"_s);
    QObject::connect(pause_button, &QPushButton::clicked, this,
                     &MainWindow::toggle_automation_pause);
    status_layout->addWidget(pause_button);
    layout->addWidget(status_panel);

    layout->addSpacing(2);

    const QStringList titles{u"Mitglieder"_s, u"Optionen"_s, u"Vorlagen"_s, u"Protokoll"_s};
    for (int index = 0; index < titles.size(); ++index) {
        // Marked before it gets its text, so that a screen reader's first look sees a page tab.
        auto* button = new QPushButton;
        button->setProperty("nav", true);
        button->setText(titles[index]);
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setAccessibleName(titles[index]);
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
    layout->addLayout(footer);
    return sidebar;
}

void MainWindow::show_page(int index) {
    if (index < 0 || index >= pages->count()) {
        return;
    }
    // Focus left in the page that goes would move on to the new page's first button, where
    // one press of the space bar starts a run: the new page's tab takes it instead.
    QWidget* focused = QApplication::focusWidget();
    if (index != pages->currentIndex() && focused && pages->currentWidget() &&
        pages->currentWidget()->isAncestorOf(focused) && index < nav_buttons.size()) {
        nav_buttons[index]->setFocus(Qt::OtherFocusReason);
    }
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

void MainWindow::_build_shortcuts() {
    for (int index = 0; index < nav_buttons.size(); ++index) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + index)), this);
        QObject::connect(shortcut, &QShortcut::activated, this,
                         [this, index] { show_page(index); });
    }
    QObject::connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this), &QShortcut::activated,
                     this, &MainWindow::quit_app);
    QObject::connect(new QShortcut(QKeySequence(Qt::Key_F5), this), &QShortcut::activated, this,
                     &MainWindow::refresh_current_page);
}

void MainWindow::refresh_current_page() {
    switch (pages->currentIndex()) {
    case 0:
        refresh_members();
        break;
    case 3:
        refresh_logs();
        break;
    default:
        break;
    }
}

void MainWindow::focus_first_control() {
    QWidget* first = nav_buttons.value(0);
    if (QWidget* members_page = pages->widget(0)) {
        const auto edits = members_page->findChildren<QLineEdit*>();
        for (QLineEdit* edit : edits) {
            if (edit->objectName() == u"member_search_edit"_s ||
                edit->accessibleName() == u"Suchen"_s) {
                first = edit;
                break;
            }
        }
    }
    if (first != nullptr) {
        first->setFocus(Qt::OtherFocusReason);
    }
}

void MainWindow::_show_minimized_without_tray() {
    if (!isVisible() && !_system_tray_available()) {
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
