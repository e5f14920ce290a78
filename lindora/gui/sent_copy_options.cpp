/*
 * Builds the form for filing copies of sent mail over IMAP and moves its values between the
 * controls, the stored settings and a live connection test. load() fills the controls and keeps a
 * snapshot of their texts; save() compares with that snapshot and writes what differs, while the
 * password travels separately behind an edited flag. apply_provider() adapts the form to the
 * chosen mail provider, and update_notes() derives the enabled and visible states from the check
 * box, the encryption and the provider. confirm_cleartext() saves nothing itself, so a caller has
 * to ask it before save(). check_connection() tests what the controls show, saved or not.
 */
#include "lindora/gui/sent_copy_options.h"

#include "lindora/base/errors.h"
#include "lindora/base/mail_providers.h"
#include "lindora/db/stores.h"
#include "lindora/gui/dialogs.h"
#include "lindora/gui/widgets.h"
#include "lindora/mailer/imap.h"
#include "lindora/security/security.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// Label shown and value stored. The code compares and saves the second part, so a label can be
// reworded freely, while changing a value would orphan stored settings. The first entry doubles as
// the fallback in load().
const QList<std::pair<QString, QString>> IMAP_SECURITY_OPTIONS = {
    {u"SSL/TLS (empfohlen)"_s, u"ssl"_s},
    {u"STARTTLS"_s, u"starttls"_s},
    {u"Keine Verschlüsselung"_s, u"none"_s},
};

void add_row(QFormLayout* form, const QString& label, QWidget* control) {
    control->setAccessibleName(label);
    form->addRow(label, control);
}

// The note starts empty and hidden; whoever shows it sets the text first. The accessible name
// stays fixed while the text changes.
QLabel* make_note(const QString& role, const QString& accessible_name) {
    QLabel* label = make_label(QString(), role);
    label->setWordWrap(true);
    label->setAccessibleName(accessible_name);
    label->hide();
    return label;
}

} // namespace

// Signals are connected after the controls have their start values, so filling the combo box
// (index -1 to 0) runs no handler. update_notes() comes last because it touches nearly every
// control.
SentCopyOptions::SentCopyOptions(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QFormLayout* form = make_form();
    imap_copy_check_ = new QCheckBox(u"Kopie jeder gesendeten Mail in „Gesendet“ ablegen"_s);
    imap_copy_check_->setAccessibleName(imap_copy_check_->text());
    form->addRow(QString(), imap_copy_check_);
    imap_provider_label_ = make_note(u"muted"_s, u"Hinweis zur Kopie beim Anbieter"_s);
    form->addRow(QString(), imap_provider_label_);
    imap_host_edit_ = new QLineEdit;
    imap_host_edit_->setPlaceholderText(u"imap.example.org"_s);
    add_row(form, u"IMAP-Server"_s, imap_host_edit_);
    imap_port_spin_ = new QSpinBox;
    imap_port_spin_->setRange(1, 65535);
    imap_port_spin_->setValue(993);
    imap_port_spin_->setMaximumWidth(150);
    add_row(form, u"IMAP-Port"_s, imap_port_spin_);
    imap_security_combo_ = new QComboBox;
    for (const auto& [label, value] : IMAP_SECURITY_OPTIONS)
        imap_security_combo_->addItem(label, value);
    imap_security_combo_->setMaximumWidth(260);
    add_row(form, u"IMAP-Verschlüsselung"_s, imap_security_combo_);
    imap_cleartext_label_ = make_note(u"warning"_s, u"Warnung zur IMAP-Verschlüsselung"_s);
    imap_cleartext_label_->setText(
        u"Ohne Verschlüsselung gehen Benutzername und Passwort des Postfachs lesbar über das "
        u"Netz. Nur wählen, wenn der Server nichts anderes kann."_s);
    form->addRow(QString(), imap_cleartext_label_);
    imap_username_edit_ = new QLineEdit;
    imap_username_edit_->setPlaceholderText(u"wie beim Versand"_s);
    add_row(form, u"IMAP-Benutzername"_s, imap_username_edit_);
    imap_password_edit_ = new QLineEdit;
    imap_password_edit_->setEchoMode(QLineEdit::Password);
    imap_password_edit_->setPlaceholderText(u"wie beim Versand"_s);
    add_row(form, u"IMAP-Passwort"_s, imap_password_edit_);
    imap_sent_folder_edit_ = new QLineEdit;
    imap_sent_folder_edit_->setPlaceholderText(u"automatisch finden"_s);
    add_row(form, u"Ordner"_s, imap_sent_folder_edit_);
    imap_check_button_ = make_button(u"Verbindung prüfen"_s);
    imap_check_button_->setAccessibleName(u"Verbindung zum Postfach prüfen"_s);
    form->addRow(QString(), imap_check_button_);
    imap_result_label_ = make_note(u"muted"_s, u"Ergebnis der Prüfung"_s);
    form->addRow(QString(), imap_result_label_);
    // Adding the form to the widget's own layout makes this widget the parent of the controls
    // created above, which then deletes them.
    layout->addLayout(form);

    // textEdited reports typing but not setText() or clear(), so emptying the field in load() does
    // not count as an edit.
    QObject::connect(imap_password_edit_, &QLineEdit::textEdited, this,
                     [this] { password_edited_ = true; });
    QObject::connect(imap_copy_check_, &QCheckBox::toggled, this, [this] { update_notes(); });
    QObject::connect(imap_security_combo_, &QComboBox::currentIndexChanged, this, [this] {
        // The port follows the encryption unless it is the user's own.
        const int port = imap_port_spin_->value();
        // From 993, choosing STARTTLS gives 143 and going back to SSL/TLS gives 993 again; a port
        // such as 1993 is left alone.
        if (port == 993 || port == 143)
            imap_port_spin_->setValue(
                imap_security_combo_->currentData().toString() == u"ssl"_s ? 993 : 143);
        update_notes();
    });
    QObject::connect(imap_check_button_, &QPushButton::clicked, this,
                     &SentCopyOptions::check_connection);
    update_notes();
}

void SentCopyOptions::update_notes() {
    const bool on = imap_copy_check_->isChecked();
    for (QWidget* control :
         {static_cast<QWidget*>(imap_host_edit_), static_cast<QWidget*>(imap_port_spin_),
          static_cast<QWidget*>(imap_security_combo_), static_cast<QWidget*>(imap_username_edit_),
          static_cast<QWidget*>(imap_password_edit_), static_cast<QWidget*>(imap_sent_folder_edit_),
          static_cast<QWidget*>(imap_check_button_)})
        control->setEnabled(on);
    // With a provider that files sent mail itself, the box can still be switched off while it is
    // on. Once off it is disabled, so it cannot be switched on again until the provider changes.
    imap_copy_check_->setEnabled(on || !provider_files_itself_);
    imap_cleartext_label_->setVisible(on &&
                                      imap_security_combo_->currentData().toString() == u"none"_s);
}

void SentCopyOptions::load(const SettingsRepository& settings) {
    // Without the blocker, selecting the stored encryption would run the port handler: a stored
    // STARTTLS with port 993 would turn into 143. As the handler is silent here, update_notes()
    // has to be called explicitly at the end.
    const QSignalBlocker blocker(imap_security_combo_);
    imap_copy_check_->setChecked(settings.get(u"imap_copy"_s) == u"1"_s);
    imap_host_edit_->setText(settings.get(u"imap_host"_s));
    bool ok = false;
    const int port = settings.get(u"imap_port"_s, u"993"_s).trimmed().toInt(&ok);
    // "abc", "0" and "70000" all give 993, while " 143 " gives 143. Without the range check the
    // spin box would clamp 70000 to 65535.
    imap_port_spin_->setValue(ok && port >= 1 && port <= 65535 ? port : 993);
    const std::optional<SmtpSecurity> security =
        parse_smtp_security(settings.get(u"imap_security"_s, u"ssl"_s));
    const QString value = security ? smtp_security_value(*security) : u"ssl"_s;
    // findData() returns -1 for an unknown value; max() turns that into 0, the SSL/TLS entry.
    imap_security_combo_->setCurrentIndex(std::max(0, imap_security_combo_->findData(value)));
    imap_username_edit_->setText(settings.get(u"imap_username"_s));
    // The stored password stays where it is until one is typed; it is not read here.
    imap_password_edit_->clear();
    // The placeholder is the sole sign that a password is stored; the field itself stays empty.
    imap_password_edit_->setPlaceholderText(
        settings.get(u"imap_password"_s).isEmpty() ? u"wie beim Versand"_s : u"gespeichert"_s);
    password_edited_ = false;
    imap_sent_folder_edit_->setText(settings.get(u"imap_sent_folder"_s));
    // What is stored was saved knowingly (the warning shows it); the question is for a change.
    cleartext_confirmed_ = imap_copy_check_->isChecked() && value == u"none"_s;
    // An earlier test result belongs to the values that were just replaced.
    imap_result_label_->hide();
    update_notes();
    shown_ = _texts();
}

// Asks only when the copy is on, the encryption is "none" and nothing was confirmed yet. A yes is
// remembered until the next load(); a no leaves the flag unset, so the next attempt asks again.
bool SentCopyOptions::confirm_cleartext() {
    if (!imap_copy_check_->isChecked() ||
        imap_security_combo_->currentData().toString() != u"none"_s || cleartext_confirmed_)
        return true;
    const MessageRequest request{
        QMessageBox::Warning, u"Postfach ohne Verschlüsselung?"_s,
        imap_cleartext_label_->text() +
            u"\n\nWählen Sie besser „SSL/TLS (empfohlen)“ oder „STARTTLS“. Trotzdem ohne "
            u"Verschlüsselung speichern?"_s,
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No};
    if (show_message(window(), request) != QMessageBox::Yes)
        return false;
    cleartext_confirmed_ = true;
    return true;
}

// save() compares two of these lists by position, so the order and number of entries must not
// depend on the state of the controls. Trimming keeps stray spaces from counting as a change.
QList<std::pair<QString, QString>> SentCopyOptions::_texts() const {
    return {{u"imap_copy"_s, imap_copy_check_->isChecked() ? u"1"_s : u"0"_s},
            {u"imap_host"_s, imap_host_edit_->text().trimmed()},
            {u"imap_port"_s, QString::number(imap_port_spin_->value())},
            {u"imap_security"_s, imap_security_combo_->currentData().toString()},
            {u"imap_username"_s, imap_username_edit_->text().trimmed()},
            {u"imap_sent_folder"_s, imap_sent_folder_edit_->text().trimmed()}};
}

void SentCopyOptions::save(SettingsRepository& settings) {
    // Only what the user changed here: a stored value the controls cannot show stays as it is.
    const QList<std::pair<QString, QString>> texts = _texts();
    for (qsizetype i = 0; i < texts.size(); ++i) {
        // A stored port "abc" is shown as 993 and the snapshot holds "993", so saving an untouched
        // form leaves "abc" in place. Before any load() the snapshot is empty and each value is
        // written.
        if (i >= shown_.size() || texts[i] != shown_[i])
            settings.set(texts[i].first, texts[i].second);
    }
    shown_ = texts;
    // Emptying the field by hand also counts as an edit, so an empty text is passed on then.
    if (password_edited_) {
        save_imap_password(settings, imap_password_edit_->text());
        password_edited_ = false;
    }
}

void SentCopyOptions::apply_provider(const MailProvider* provider) {
    // Set before the check box changes, because setChecked(false) runs update_notes() through the
    // toggled signal and that reads this flag.
    provider_files_itself_ = provider && provider->files_sent_mail;
    if (provider && provider->files_sent_mail) {
        imap_provider_label_->setText(
            u"%1 legt gesendete Mails selbst in „Gesendet“ ab; eine Kopie ist nicht nötig."_s.arg(
                provider->name));
        imap_provider_label_->show();
        // If the snapshot from load() has the copy on, this counts as a change and the next save()
        // writes "0".
        imap_copy_check_->setChecked(false);
    } else if (provider) {
        imap_provider_label_->setText(
            u"%1 legt per SMTP gesendete Mails nicht selbst in „Gesendet“ ab. Mit der Kopie "
            u"sieht jeder im Postfach, was Lindora verschickt hat."_s.arg(provider->name));
        imap_provider_label_->show();
        // The provider's server, port and encryption come as a set, and only into an empty host
        // field, so an entered server is not mixed with another one's port.
        if (!provider->imap_host.isEmpty() && imap_host_edit_->text().trimmed().isEmpty()) {
            imap_host_edit_->setText(provider->imap_host);
            imap_port_spin_->setValue(provider->imap_port);
            imap_security_combo_->setCurrentIndex(imap_security_combo_->findData(u"ssl"_s));
        }
    } else {
        imap_provider_label_->hide();
    }
    update_notes();
}

ImapSettings SentCopyOptions::current_settings() const {
    ImapSettings settings;
    settings.copy = imap_copy_check_->isChecked();
    settings.host = imap_host_edit_->text().trimmed();
    settings.port = imap_port_spin_->value();
    settings.security = imap_security_combo_->currentData().toString();
    settings.username = imap_username_edit_->text().trimmed();
    settings.password = imap_password_edit_->text();
    settings.sent_folder = imap_sent_folder_edit_->text().trimmed();
    // The source is optional, and calling an empty std::function would throw. User name and
    // password fall back separately, so an own name can go with the SMTP password. The
    // authentication kind has no control here and is taken from SMTP whenever a source is set.
    if (smtp_login_) {
        const SmtpSettings smtp = smtp_login_();
        if (settings.username.isEmpty())
            settings.username = smtp.username;
        if (settings.password.isEmpty())
            settings.password = smtp.password;
        settings.auth = smtp.auth;
    }
    return settings;
}

// Runs on the calling thread and blocks the window until the server answers or fails, hence the
// wait cursor.
void SentCopyOptions::check_connection() {
    const ImapSettings settings = current_settings();
    QString text;
    QString role = u"muted"_s;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        // Thrown inside the try block so that this case shows its message like a failed test,
        // without opening a connection.
        if (settings.auth == SMTP_AUTH_OAUTH2)
            throw ImapError(u"Mit der Anmeldung bei Microsoft oder Google prüft der nächste "
                            u"Lauf die Verbindung."_s);
        ImapClient client(settings, 15);
        client.connect();
        const ImapFolder folder = client.find_sent_folder();
        // The success text is set after this, so an error during logout is shown instead of the
        // folder.
        client.logout();
        text = folder.special_use
                   ? u"Verbindung in Ordnung. Kopien gehen in den Ordner „%1“ (vom Server als "
                     u"Ordner für gesendete Mails markiert)."_s.arg(folder.name)
                   : u"Verbindung in Ordnung. Kopien gehen in den Ordner „%1“."_s.arg(folder.name);
    } catch (const std::exception& error) {
        text = error_message(error);
        role = u"warning"_s;
    }
    // Override cursors form a stack, so this must run once for the one set above, after success
    // and failure alike.
    QApplication::restoreOverrideCursor();
    imap_result_label_->setProperty("role", role);
    // Style sheet rules such as QLabel[role="warning"] are matched when a widget is polished;
    // changing the property alone would keep the old colour.
    imap_result_label_->style()->unpolish(imap_result_label_);
    imap_result_label_->style()->polish(imap_result_label_);
    imap_result_label_->setText(text);
    imap_result_label_->show();
}

// Follows the form rows from top to bottom; a control inserted in the constructor needs its place
// here as well.
QList<QWidget*> SentCopyOptions::tab_order() const {
    return {imap_copy_check_,    imap_host_edit_,     imap_port_spin_,        imap_security_combo_,
            imap_username_edit_, imap_password_edit_, imap_sent_folder_edit_, imap_check_button_};
}

} // namespace lindora
