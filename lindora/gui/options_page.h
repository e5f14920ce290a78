#pragma once

#include "lindora/gui/widgets.h"
#include "lindora/model/settings.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTextEdit;
class QTimeEdit;
class QUrl;
class QVBoxLayout;

namespace lindora {

class OAuthSignIn;
class JubileeOptions;
class SentCopyOptions;
class RunController;
class SettingsRepository;
struct MailProvider;

// How the sign-in opens the browser; tests follow the address themselves. No value: the
// desktop's browser.
void set_sign_in_browser_for_testing(std::optional<std::function<bool(const QUrl&)>> opener);

// "Optionen": mail server and sender, who gets which mail, the in-app daily check, the test
// mail, the scheduled task and autostart. Values stay in the controls until a save.
class OptionsPage : public QWidget {
    Q_OBJECT

public:
    OptionsPage(SettingsRepository& settings, RunController& runs, QWidget* parent = nullptr);
    ~OptionsPage() override;

    // Fills the controls from the stored settings. A stored password that cannot be read
    // leaves the password field empty and is reported in a warning box, not thrown.
    void load_options();
    // Saves, then confirms in a box.
    void save_options();
    // Writes every option from the controls; false (after telling the user) when the store
    // failed, so that the caller stops.
    bool save_options_without_message();
    // The mail_mode of the two mail check boxes (mail_mode_of).
    QString selected_mail_mode() const;
    // One mail box always on, and the controls that depend on the boxes enabled or not.
    void sync_send_option_controls();
    // Saves what the test needs, asks for a recipient and sends a test card.
    void send_test();
    // Saves, then creates the daily scheduled task at the time on the page.
    void install_task();
    void uninstall_task();
    // Adds or removes the autostart entry as the background box says; saves nothing.
    void apply_autostart();
    // Shows the stored pause in the pause box without telling pause_toggled.
    void show_automation_paused(bool paused);
    // Whether one of the page's operations is under way (its buttons are off then).
    bool busy() const { return busy_; }

Q_SIGNALS:
    // The pause box was toggled by the user (or by loading); the pause is stored at once.
    void pause_toggled(bool paused);
    // Settings were written or loaded: what shows the automation state reads them again.
    void settings_changed();
    // A backup was restored: members, texts and log come from it now.
    void data_restored();

private:
    class BusyScope;

    // Mail account: the provider presets, the port that follows the encryption and the warning
    // about a login in clear.
    void add_mail_account_rows(QFormLayout* form);
    // After loading: the stored host's provider, its hint, the warning.
    void load_mail_account();
    // The provider the combo shows; null for "Anderer Anbieter".
    const MailProvider* selected_provider() const;
    // Shows provider (null: "Anderer Anbieter") in the combo without filling anything.
    void show_provider(const MailProvider* provider);
    // The user chose a row of the provider combo: its host, encryption and port.
    void provider_chosen();
    // Fills the account from provider. gentle (a suggestion): the encryption stays, and the
    // port follows only when it is not one the user chose.
    void apply_provider(const MailProvider& provider, bool gentle);
    // Host typed: the combo shows its provider, if any.
    void host_changed();
    // Sender address finished: suggests a provider when the host is empty, fills the user name
    // when the provider wants the full address.
    void sender_email_finished();
    void fill_username_from_sender();
    // The port follows a change of the encryption unless it is the user's own.
    void security_changed();
    // Shows or hides the provider's hint and the warning about a login in clear.
    void update_mail_account_notes();
    // Sending limits and the info-mail digest.
    void add_sending_rows(QFormLayout* server_form, QFormLayout* recipients_form);
    void load_sending(const AppSettings& settings);
    void save_sending(AppSettings& settings) const;
    // A chosen provider's limits into the fields (0: no limit). gentle (a suggestion): only
    // when both fields are still empty.
    void apply_provider_limits(const MailProvider& provider, bool gentle);

    // The club's defaults for new members and how long the send log is kept.
    void add_privacy_rows(QVBoxLayout* recipients_panel, QFormLayout* automation_form);
    void load_privacy(const AppSettings& settings);
    void save_privacy(AppSettings& settings) const;

    // The window's look ("Darstellung"), a block of its own below the daily check.
    void add_appearance_row(QVBoxLayout* panel);
    // stored: the stored text, for the hint when the run does not take it as written.
    void load_appearance(const AppSettings& settings, const QString& stored, QStringList& hints);
    void save_appearance(AppSettings& settings) const;

    // The panel of the daily check without the window and the start at login; below it, on
    // Linux, what is set up now.
    PanelFrame add_integration_panel();
    void update_integration_state();

    // The text to store for the password on the page; protecting a changed one runs off the
    // interface thread with a wait cursor and a cancel. No value (and problem set, German)
    // when it cannot be protected: the stored password is then left as it was.
    std::optional<QString> password_to_store(QString& problem);

    // Sign-in with Microsoft or Google instead of the password, for the providers that take it.
    void add_sign_in_rows(QFormLayout* form);
    void load_sign_in(const AppSettings& settings);
    void save_sign_in(AppSettings& settings) const;
    // "microsoft", "google" or empty for the provider on the page.
    QString sign_in_provider() const;
    // Shows the rows for the provider on the page, and the account signed in.
    void update_sign_in_rows();
    // Starts the sign-in in the browser, or cancels the one waiting.
    void sign_in_clicked();
    void sign_out_clicked();

    // The settings as the controls show them, over what was loaded (what the page does not
    // show stays as loaded).
    AppSettings settings_from_controls() const;
    // Why the options on the page cannot be saved (German); no value when they can.
    std::optional<QString> unsavable_reason() const;

    // True when a password would go over an unencrypted connection.
    bool cleartext_login() const;
    // Asks once before such settings are saved; false when the user says no.
    bool confirm_cleartext_login();

    SettingsRepository& settings_;
    RunController& runs_;
    // The settings as the run read them at the last load, and as the controls showed them
    // then: a save writes only what differs from the latter.
    AppSettings loaded_;
    AppSettings shown_;
    QString shown_recipients_text_;
    // Stored values that the run does not take as written, or that no choice holds.
    QLabel* stored_values_note_label_ = nullptr;

    QLineEdit* smtp_host_edit_ = nullptr;
    QSpinBox* smtp_port_spin_ = nullptr;
    QComboBox* smtp_security_combo_ = nullptr;
    QLineEdit* smtp_username_edit_ = nullptr;
    QLineEdit* smtp_password_edit_ = nullptr;
    QLineEdit* sender_name_edit_ = nullptr;
    QLineEdit* sender_email_edit_ = nullptr;
    QCheckBox* send_birthday_card_check_ = nullptr;
    QCheckBox* send_internal_check_ = nullptr;
    QTextEdit* internal_recipients_edit_ = nullptr;
    QCheckBox* notify_other_members_check_ = nullptr;
    QComboBox* member_notice_scope_combo_ = nullptr;
    QComboBox* advance_notice_combo_ = nullptr;
    QComboBox* catch_up_days_combo_ = nullptr;
    QTimeEdit* daily_time_edit_ = nullptr;
    QCheckBox* background_check_ = nullptr;
    QCheckBox* automation_paused_check_ = nullptr;
    // The page's buttons, switched off while one of its operations runs.
    QList<QPushButton*> buttons_;
    bool busy_ = false;
    // The stored text of a password that could not be read at loading; saved back unchanged
    // until the user types into the password field.
    std::optional<QString> unreadable_smtp_password_;

    // Mail account.
    QComboBox* smtp_provider_combo_ = nullptr;
    SentCopyOptions* sent_copy_options_ = nullptr;
    JubileeOptions* jubilee_options_ = nullptr;
    QLabel* smtp_provider_hint_label_ = nullptr;
    QLabel* smtp_cleartext_warning_label_ = nullptr;
    // Sending limits and digest.
    QSpinBox* send_limit_per_minute_spin_ = nullptr;
    QSpinBox* send_limit_per_day_spin_ = nullptr;
    QCheckBox* member_notice_digest_check_ = nullptr;

    // Defaults for new members, log retention.
    QCheckBox* default_send_card_check_ = nullptr;
    QCheckBox* default_share_birthday_check_ = nullptr;
    QCheckBox* default_share_age_check_ = nullptr;
    QComboBox* log_retention_combo_ = nullptr;

    // The window's look.
    QComboBox* appearance_combo_ = nullptr;

    // The stored text of the password and what the field showed for it, so that an unchanged
    // password is not sent to the keyring again on every save.
    QString stored_smtp_password_;
    QString shown_smtp_password_;
    // The last save left the password as it was (and said so).
    bool password_left_unchanged_ = false;

    // Sign-in.
    QFormLayout* server_form_ = nullptr;
    QComboBox* smtp_auth_combo_ = nullptr;
    QLineEdit* oauth_client_id_edit_ = nullptr;
    QLineEdit* oauth_tenant_edit_ = nullptr;
    QPushButton* oauth_sign_in_button_ = nullptr;
    QPushButton* oauth_sign_out_button_ = nullptr;
    QLabel* oauth_account_label_ = nullptr;
    QWidget* oauth_buttons_ = nullptr;
    std::unique_ptr<OAuthSignIn> sign_in_;
    // The stored sign-in's provider when the host is no preset's; empty otherwise.
    QString configured_oauth_provider_;

    // System integration.
    QPushButton* install_task_button_ = nullptr;
    QPushButton* uninstall_task_button_ = nullptr;
    QPushButton* apply_autostart_button_ = nullptr;
    QLabel* integration_state_label_ = nullptr;

    // Set while the page itself fills the server fields, so that they do not react to it.
    bool filling_server_fields_ = false;
    // The user has agreed to a login in clear with the settings on the page.
    bool cleartext_confirmed_ = false;
};

} // namespace lindora
