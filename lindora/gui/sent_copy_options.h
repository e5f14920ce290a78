#pragma once

#include "lindora/settings/settings.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <utility>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace lindora {

class SettingsRepository;
struct MailProvider;

// The options of the copies in the mailbox's sent folder (IMAP): on or off, server, port,
// encryption, a login of its own (empty: the SMTP login), the folder (empty: found), and
// "Verbindung prüfen", which shows the folder found. The options page embeds it.
class SentCopyOptions : public QWidget {
    Q_OBJECT

public:
    explicit SentCopyOptions(QWidget* parent = nullptr);

    void load(const SettingsRepository& settings);
    // Writes every value; the password only when it was edited (it is protected).
    void save(SettingsRepository& settings);
    // The provider on the page changed (null: another one): its IMAP server when none is
    // entered, and whether it files sent mail itself (then the option says so and stays off).
    void apply_provider(const MailProvider* provider);
    // The SMTP login on the page, for "the same as SMTP".
    void set_smtp_login_source(std::function<SmtpSettings()> source) {
        smtp_login_ = std::move(source);
    }
    // The settings the controls describe, the SMTP login filled in where the own is empty.
    ImapSettings current_settings() const;
    // Before a save: a login in clear that was not stored so asks once whether to keep it;
    // false when the user says no (nothing is saved then).
    bool confirm_cleartext();
    // "Verbindung prüfen": connects, logs in, finds the folder; the result under the button.
    void check_connection();

    QList<QWidget*> tab_order() const;

private:
    // The texts the controls stand for, in saving order.
    QList<std::pair<QString, QString>> _texts() const;
    // As the controls showed them after loading (or the last save).
    QList<std::pair<QString, QString>> shown_;
    void update_notes();

    QCheckBox* imap_copy_check_ = nullptr;
    QLineEdit* imap_host_edit_ = nullptr;
    QSpinBox* imap_port_spin_ = nullptr;
    QComboBox* imap_security_combo_ = nullptr;
    QLineEdit* imap_username_edit_ = nullptr;
    QLineEdit* imap_password_edit_ = nullptr;
    QLineEdit* imap_sent_folder_edit_ = nullptr;
    QPushButton* imap_check_button_ = nullptr;
    QLabel* imap_provider_label_ = nullptr;
    QLabel* imap_cleartext_label_ = nullptr;
    QLabel* imap_result_label_ = nullptr;
    bool password_edited_ = false;
    bool provider_files_itself_ = false;
    bool cleartext_confirmed_ = false;
    std::function<SmtpSettings()> smtp_login_;
};

} // namespace lindora
