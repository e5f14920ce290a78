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
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QDate;
class QDateTime;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTextBrowser;
class QTextEdit;
class QTimeEdit;
class QTableWidget;
class QTimer;

namespace lindora {

class RunRunner;
class StartupSplash;
struct AppSettings;
struct CardSettings;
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
    // F5: reloads the page shown where it has "Aktualisieren" (members and log pages).
    void refresh_current_page();
    // The first focus: the members page's search field, else the first navigation button, so
    // that no key press starts a run by itself.
    void focus_first_control();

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
    // Fills the controls from the stored settings. A stored password that cannot be read
    // leaves the password field empty and is reported in a warning box, not thrown.
    void load_options();
    // Saves, then confirms in a box.
    void save_options();
    // Writes every option from the controls; false (after telling the user) when the store
    // failed, so that the caller stops.
    bool save_options_without_message();
    // "both", "internal" or "direct" from the two mail check boxes.
    QString selected_mail_mode() const;
    // One mail box always on, and the controls that depend on the boxes enabled or not.
    void sync_send_option_controls();
    // Saves the options and the editor, asks for a recipient and sends a test card.
    void send_test();
    // Saves, then creates the daily scheduled task at the time on the page.
    void install_task();
    void uninstall_task();
    // Adds or removes the autostart entry as the background box says; saves nothing.
    void apply_autostart();

    QLineEdit* smtp_host_edit = nullptr;
    QSpinBox* smtp_port_spin = nullptr;
    QComboBox* smtp_security_combo = nullptr;
    QLineEdit* smtp_username_edit = nullptr;
    QLineEdit* smtp_password_edit = nullptr;
    QLineEdit* sender_name_edit = nullptr;
    QLineEdit* sender_email_edit = nullptr;
    QCheckBox* send_birthday_card_check = nullptr;
    QCheckBox* send_internal_check = nullptr;
    QTextEdit* internal_recipients_edit = nullptr;
    QCheckBox* notify_other_members_check = nullptr;
    QComboBox* member_notice_scope_combo = nullptr;
    QComboBox* advance_notice_combo = nullptr;
    QComboBox* catch_up_days_combo = nullptr;
    QTimeEdit* daily_time_edit = nullptr;
    QCheckBox* background_check = nullptr;
    QCheckBox* automation_paused_check = nullptr;
    QPushButton* save_options_button = nullptr;
    QPushButton* send_test_button = nullptr;
    QPushButton* install_task_button = nullptr;
    QPushButton* uninstall_task_button = nullptr;
    QPushButton* apply_autostart_button = nullptr;
    // The page's buttons, switched off while one of its operations runs.
    QList<QPushButton*> options_buttons;
    bool _options_busy = false;
    // The stored text of a password that could not be read at loading; saved back unchanged
    // until the user types into the password field.
    std::optional<QString> _unreadable_smtp_password;

    // ---- Card and template editor, index 2 (templates_page.cpp) --------------------------
    // A row of the "Design" combo box; "Individuell" carries no colours.
    struct CardColorPreset {
        QString label;
        QString primary;
        QString secondary;
        QString background;
    };
    // A row of the "Bildposition" combo box.
    struct CardImagePositionOption {
        QString label;
        QString value;
    };
    static const QList<CardColorPreset> CARD_COLOR_PRESETS;
    static const QList<CardImagePositionOption> CARD_IMAGE_POSITION_OPTIONS;

    void _build_templates_page();
    void load_templates();
    // Saves, then confirms; the confirmation names every text that cannot be filled.
    void save_templates();
    // Writes the templates and the card settings from the editor; false (after telling the
    // user) when the store failed.
    bool save_templates_without_message();
    // Copies the colours of the selected design into the colour fields ("Individuell": none).
    void apply_card_preset(int row);
    // Selects the design whose colours equal the (normalised) colour fields, without applying it.
    void select_matching_card_preset();
    void choose_card_image();
    void clear_card_image();
    // Shows the picture file in card_preview, or why there is none.
    void update_card_preview(const QString& path);
    // The stored settings with the card part taken from the editor's fields.
    AppSettings current_preview_settings();
    // Renders the sample member's greeting card; a text that cannot be filled keeps the last
    // good rendering and shows the reason under it.
    void update_card_html_preview();

    QLineEdit* direct_subject_edit = nullptr;
    QTextEdit* direct_body_edit = nullptr;
    QLineEdit* member_notice_subject_edit = nullptr;
    QTextEdit* member_notice_body_edit = nullptr;
    QLineEdit* internal_subject_edit = nullptr;
    QTextEdit* internal_body_edit = nullptr;
    QCheckBox* card_enabled_check = nullptr;
    QLineEdit* card_badge_edit = nullptr;
    QLineEdit* card_headline_edit = nullptr;
    QLineEdit* card_subtitle_edit = nullptr;
    QLineEdit* card_footer_edit = nullptr;
    QComboBox* card_preset_combo = nullptr;
    QLineEdit* card_primary_color_edit = nullptr;
    QLineEdit* card_secondary_color_edit = nullptr;
    QLineEdit* card_background_color_edit = nullptr;
    QComboBox* card_image_position_combo = nullptr;
    QLineEdit* card_image_edit = nullptr;
    QLabel* card_preview = nullptr;
    QTextBrowser* card_html_preview = nullptr;
    // The line under the preview: why the last change could not be rendered; hidden otherwise.
    QLabel* card_html_preview_problem = nullptr;

    // ---- Log page and manual runs, index 3 (log_page.cpp) --------------------------------
    void _build_log_page();
    // The 500 newest send-log entries; throws when the log cannot be read.
    void refresh_logs();
    // "Heute senden": today's greeting cards (and info mails), whatever the mail mode.
    void send_due_cards_now();
    // "Heute prüfen" (dry_run false) and "Testlauf": today's whole check, pause ignored.
    void run_manual_check(bool dry_run);

    QPushButton* check_button = nullptr;
    QPushButton* dry_run_button = nullptr;
    QPushButton* refresh_logs_button = nullptr;
    QTableWidget* log_table = nullptr;
    // Every run of the window goes through it, one at a time, on its worker thread.
    RunRunner* runner = nullptr;
    // Buttons of other pages that start runs; disabled while a run is under way.
    QList<QPushButton*> run_buttons;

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
    void _build_shortcuts();
    // Started minimized without a system tray: minimised in the task bar rather than a
    // process that nobody can see or end.
    void _show_minimized_without_tray();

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
    // A failure of an automatic run (tick or member change), as a tray message: once a day
    // per message, told again only after a tick got through in between.
    void _report_automation_failure(const QString& message);
    QString _last_timer_failure;

    // Card and template editor (templates_page.cpp).
    // Hands the preview a picture decoded and scaled once per file version, so that a
    // keystroke does not decode a large photo again.
    void _hand_card_picture_to_preview(const QString& path, const QString& source);
    // "Grußkarte – Betreff: <reason>" for every edited text that cannot be filled.
    QStringList _unfillable_templates() const;
    // The card design as the editor's fields hold it, trimmed and normalised.
    CardSettings _card_settings_from_editor() const;
    QString _card_picture_key;
    // Log page (log_page.cpp).
    // Runs, run buttons and tray run entries are enabled only while no run is under way.
    void _enable_run_controls(bool enabled);
    // A member change that came during a run; its check follows once the run has ended.
    bool _member_change_check_pending = false;
    void _after_run();
};

// German labels of the log table; other texts are shown as stored.
QString format_send_type(const QString& send_type);
QString format_log_status(const QString& status);

// Shows the window maximized and fades it in; the window owns the animation.
void fade_window_in(QWidget* window);

} // namespace lindora
