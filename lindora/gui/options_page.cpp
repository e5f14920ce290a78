/*
 * Builds the options form, fills it from the settings store and writes back what the user changed.
 * load_options fills the controls and then records them in shown_; a save reads them again through
 * settings_from_controls and hands both states to save_app_settings, so that only differences
 * count as edits. Provider, host, encryption and port influence one another through signals, which
 * filling_server_fields_ silences while code sets them. The operations behind the buttons in
 * buttons_ run one at a time under BusyScope. The browser sign-in runs alongside them and stores
 * its result without a save.
 */
#include "lindora/gui/options_page.h"

#include "lindora/base/mail_address.h"
#include "lindora/base/mail_providers.h"
#include "lindora/base/paths.h"
#include "lindora/db/stores.h"
#include "lindora/gui/appearance.h"
#include "lindora/gui/backup_panel.h"
#include "lindora/gui/constants.h"
#include "lindora/gui/dialogs.h"
#include "lindora/gui/failures.h"
#include "lindora/gui/jubilee_options.h"
#include "lindora/gui/run_controller.h"
#include "lindora/gui/sent_copy_options.h"
#include "lindora/gui/widgets.h"
#include "lindora/integration/autostart.h"
#include "lindora/integration/scheduler.h"
#include "lindora/model/mail_kind.h"
#include "lindora/oauth/oauth.h"
#include "lindora/security/security.h"
#include "lindora/settings/settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTextEdit>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// One format for showing, parsing and storing the daily time and for the text given to
// install_daily_check. If it changes, times stored in the old form may no longer parse, and
// load_options then shows 08:00 for them.
const QString TIME_FORMAT = u"HH:mm"_s;

// A key that is not stored reads as its default, and one without a default as the empty text.
// update_sign_in_rows relies on the latter to tell that there is no token or account.
QString stored_setting(const SettingsRepository& settings, const QString& key) {
    return settings.get(key, default_setting(key).value_or(QString()));
}

// The combo's row of value; a value that none of its rows holds is added as a row of its own,
// so that the page shows what the run uses and a save keeps it.
int row_or_extra(QComboBox* combo, const QVariant& value, const QString& label) {
    // findData compares the data of the rows, not their labels, and gives -1 for no match. With
    // four rows and a value that none of them holds, the value is appended as row 4, which is
    // count() - 1.
    const int row = combo->findData(value);
    if (row >= 0)
        return row;
    combo->addItem(label, value);
    return combo->count() - 1;
}

// Removes the rows a former load added for values none of the choices holds.
void drop_extra_rows(QComboBox* combo, int choices) {
    // Extra rows stand behind the fixed choices, so cutting from the end down to their number
    // removes just them: with 4 choices and 5 rows, row 4 goes. Without this each reload could
    // leave another stray row. Removing the selected row moves the selection and emits
    // currentIndexChanged, so the encryption combo is trimmed while filling_server_fields_ is set.
    while (combo->count() > choices)
        combo->removeItem(combo->count() - 1);
}

// The hint for a stored number that the run does not take as written: empty when it does
// (or when nothing is stored).
QString number_hint(const QString& stored, int used, const QString& label, const QString& shown) {
    // The comparison is one of texts: " 3 " with 3 in use gives no hint, "abc" with 0 in use gives
    // one. Callers pass the text of the combo's current row as shown, so the combo has to be set
    // before the hint is built.
    const QString text = stored.trimmed();
    if (text.isEmpty() || text == QString::number(used))
        return {};
    // All three texts go into one arg() call, which replaces the places in a single pass. With
    // chained calls, a stored text that itself contains "%3" would be filled in as well.
    return u"%1: Der gespeicherte Wert „%2“ ist ungültig und wirkt wie „%3“."_s.arg(label, stored,
                                                                                    shown);
}

// The row whose value equals value, row 0 when none does.
int row_of(const QComboBox* combo, const QVariant& value) {
    // findData gives -1 for an unknown value, and setCurrentIndex(-1) would leave the combo
    // without a selection; a save would then read an empty text or 0 from currentData(). Row 0 of
    // each combo used with this therefore has to be an acceptable fallback.
    return std::max(0, combo->findData(value));
}

// The data keep the type Value inside the QVariant, and row_of and row_or_extra later search for
// that data. The combo has no parent yet; it gets one when its row is added to a form that belongs
// to a widget.
template <typename Value>
QComboBox* make_combo(const QList<std::pair<QString, Value>>& rows, int max_width) {
    auto* combo = new QComboBox;
    for (const auto& [label, value] : rows) {
        combo->addItem(label, QVariant::fromValue(value));
    }
    combo->setMaximumWidth(max_width);
    return combo;
}

// A form row whose control is named for screen readers by its label.
// What each option does, as its tooltip; the technical ones also get a hint under the row.
struct OptionHelp {
    // The tooltip is set on the control itself. A hint that is not empty becomes a visible line
    // under the row and also the control's accessible description, so that screen readers get it
    // with the control.
    QString tooltip;
    QString hint;
};

// The keys are the visible labels, or the accessible names of controls built outside the form
// rows. Whoever rewords a label has to reword its key too: a label without an entry is no error,
// the tooltip and hint just disappear. The table is built on the first call and kept for the life
// of the program.
const QHash<QString, OptionHelp>& option_help() {
    static const QHash<QString, OptionHelp> help{
        {u"SMTP-Host"_s,
         {u"Der Postausgangsserver Ihres Mailanbieters, z. B. smtp.gmail.com"_s, QString()}},
        {u"SMTP-Port"_s,
         {u"Der Port des Postausgangsservers: 587 für STARTTLS, 465 für SSL/TLS"_s, QString()}},
        {u"Verschlüsselung"_s,
         {u"Wie die Verbindung zum Mailserver verschlüsselt wird"_s,
          u"STARTTLS (Port 587) verschlüsselt die Verbindung vor der Anmeldung, SSL/TLS "
          u"(Port 465) von Anfang an. Ihr Anbieter nennt, was er verlangt."_s}},
        {u"Benutzername"_s,
         {u"Der Anmeldename beim Mailserver, meist die E-Mail-Adresse"_s, QString()}},
        {u"Passwort"_s,
         {u"Das Passwort des Mailkontos oder ein App-Passwort"_s,
          u"Ein App-Passwort stellt der Anbieter für ein einzelnes Programm aus, wenn die "
          u"Anmeldung in zwei Schritten eingeschaltet ist; es ersetzt dann das normale Passwort."_s}},
        {u"Absendername"_s, {u"Der Name, den die Empfänger als Absender sehen"_s, QString()}},
        {u"Absenderadresse"_s,
         {u"Die Adresse, von der die Mails kommen; meist die des Mailkontos"_s, QString()}},
        {u"Client-ID"_s,
         {u"Die Kennung der App, die Ihr Verein bei Microsoft oder Google registriert hat"_s,
          u"Die Anmeldung mit Microsoft oder Google braucht eine Client-ID: Ihr Verein "
          u"registriert Lindora dafür als eigene App (Microsoft: Azure-Portal, "
          u"„App-Registrierungen“; Google: Cloud Console, „Anmeldedaten“) und trägt die "
          u"angezeigte Kennung hier ein. Näheres im Handbuch (F1)."_s}},
        {u"Mandant"_s,
         {u"Bei Microsoft die Organisation des Kontos; „common“ passt für die meisten"_s,
          u"Der Mandant (Tenant) ist die Organisation, zu der das Microsoft-Konto gehört. "
          u"Leer bleibt „common“: für private Konten und die meisten Vereine richtig."_s}},
        {u"Empfänger der Erinnerung"_s,
         {u"Wer die interne Erinnerung an einen Geburtstag bekommt"_s, QString()}},
        {u"Geburtstagsinfo"_s,
         {u"Welche Mitglieder die Geburtstagsinfo über ein anderes Mitglied bekommen"_s,
          QString()}},
        {u"Versandlimit pro Minute"_s,
         {u"Höchstens so viele Mails in einer Minute, damit der Anbieter nicht sperrt"_s,
          QString()}},
        {u"Versandlimit pro Tag"_s,
         {u"Höchstens so viele Mails am Tag; der Rest geht mit einem späteren Lauf"_s, QString()}},
        {u"Protokoll aufbewahren"_s,
         {u"Wie lange die Einträge des Versandprotokolls aufbewahrt werden"_s, QString()}},
        {u"Tägliche Prüfung"_s,
         {u"Die Uhrzeit, zu der die tägliche Prüfung die Mails des Tages versendet"_s, QString()}},
        {u"Vorab-Erinnerung"_s,
         {u"Wie viele Tage vorher die Verantwortlichen erinnert werden"_s, QString()}},
        {u"Verpasste Geburtstage nachholen"_s,
         {u"Mails von Tagen nachsenden, an denen der Rechner aus war"_s,
          u"War der Rechner an einem Tag aus, sendet der nächste Lauf die Mails der verpassten "
          u"Tage nach, höchstens für die eingestellte Zahl von Tagen."_s}},
        {u"Hintergrundprüfung in der Tray-App aktiv"_s,
         {u"Lindora prüft im Infobereich der Taskleiste (Tray-App) selbst, ob Mails fällig "
          u"sind, solange es läuft"_s,
          QString()}},
        {u"Grußkarte an das Geburtstagskind senden"_s,
         {u"Das Mitglied bekommt an seinem Geburtstag die Grußkarte"_s, QString()}},
        {u"Geburtstagsinfo an andere Mitglieder senden"_s,
         {u"Die anderen Mitglieder erfahren vom Geburtstag (nur mit Einwilligung)"_s, QString()}},
        {u"Interne Erinnerung an Verantwortliche senden"_s,
         {u"Die Verantwortlichen bekommen eine Erinnerung an den Geburtstag"_s, QString()}},
        {u"IMAP-Server"_s,
         {u"Der Posteingangsserver, in dessen Ordner „Gesendet“ die Kopien kommen"_s, QString()}},
        {u"IMAP-Port"_s, {u"Meist 993 (SSL/TLS) oder 143 (STARTTLS)"_s, QString()}},
        {u"IMAP-Verschlüsselung"_s,
         {u"Wie die Verbindung zum Posteingangsserver verschlüsselt wird"_s, QString()}},
        {u"IMAP-Benutzername"_s, {u"Der Anmeldename beim Posteingangsserver"_s, QString()}},
        {u"IMAP-Passwort"_s, {u"Das Passwort für den Posteingangsserver"_s, QString()}},
        {u"Ordner"_s, {u"Der Ordner für die Kopien der gesendeten Mails"_s, QString()}},
        {u"Anbieter"_s,
         {u"Wählt die Serverdaten bekannter Mailanbieter; „Anderer“ für eigene Angaben"_s,
          QString()}},
        {u"Anmeldung"_s,
         {u"Mit Passwort oder mit dem Konto bei Microsoft bzw. Google anmelden"_s, QString()}},
        {u"Kopie jeder gesendeten Mail in „Gesendet“ ablegen"_s,
         {u"Legt jede versendete Mail auch im Ordner „Gesendet“ des Postfachs ab (IMAP)"_s,
          QString()}},
        {u"Geburtstagsinfos zusammenfassen"_s,
         {u"An Tagen mit mehreren Geburtstagen eine Geburtstagsinfo für alle"_s, QString()}},
        {u"Automatik pausieren"_s,
         {u"Hält die tägliche Prüfung an, bis die Pause aufgehoben wird"_s, QString()}},
    };
    return help;
}

// Gives the control its tooltip, and the form a hint line under the row where one is due.
void explain(QFormLayout* form, const QString& label, QWidget* control) {
    const auto found = option_help().constFind(label);
    // A label without an entry leaves the control untouched. "Darstellung" is such a case and
    // keeps the tooltip that add_appearance_row gave it before.
    if (found == option_help().cend()) {
        return;
    }
    control->setToolTip(found->tooltip);
    if (!found->hint.isEmpty()) {
        auto* hint = new QLabel(found->hint);
        hint->setProperty("role", u"muted"_s);
        hint->setWordWrap(true);
        hint->setAccessibleName(u"Hinweis zu „%1“"_s.arg(label));
        control->setAccessibleDescription(found->hint);
        // The hint is appended at the end of the form, so it stands under its control only when
        // explain runs directly after the control's own row was added. Rows put in with insertRow
        // do not come through here and get just a tooltip, at the end of the constructor.
        form->addRow(QString(), hint);
    }
}

// The label serves as the visible text, the accessible name and the key into option_help. The row
// is added before explain is called, because explain may append the hint line below it.
void add_row(QFormLayout* form, const QString& label, QWidget* control) {
    control->setAccessibleName(label);
    form->addRow(label, control);
    explain(form, label, control);
}

// Check boxes carry their own text and stand in rows without a label.
QCheckBox* add_check_row(QFormLayout* form, const QString& text) {
    // The text of the box is also its key into option_help. The empty label keeps the box in the
    // field column, in line with the controls above and below it.
    auto* check = new QCheckBox(text);
    check->setAccessibleName(text);
    form->addRow(QString(), check);
    explain(form, text, check);
    return check;
}

// A slow step (SMTP, schtasks) blocks the event loop: show it, and paint the window first so
// that the place of a closed dialog does not stay blank meanwhile.
class WaitCursor {
public:
    explicit WaitCursor(QWidget* window) {
        // Override cursors form a stack, so each one set needs exactly one restore. Bound to the
        // object's life, the restore also happens when the slow step throws. The callers create it
        // inside the function given to failure_of, so the normal cursor is back before a message
        // box opens.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        if (window->isVisible()) {
            // repaint() paints at once. update() would only queue the painting for the event loop,
            // which the slow step is about to block.
            window->repaint();
        }
    }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    // A copy would restore the cursor a second time and so take away one that somebody else had
    // set.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace

// While an operation of the page runs, including its closing message box, its buttons are off
// and the operations refuse to start again: a dialog's event loop could otherwise deliver a
// second click from the page or the tray into the running one.
class OptionsPage::BusyScope {
public:
    // Create it only after checking busy_, and keep it as a local of the whole operation. It does
    // not nest: an inner scope would release the flag and the buttons while the outer operation
    // still runs. That is why install_task calls save_options_without_message; save_options would
    // return at once because busy_ is already set.
    explicit BusyScope(OptionsPage& page) : page_(page) {
        page_.busy_ = true;
        for (QPushButton* button : std::as_const(page_.buttons_)) {
            button->setEnabled(false);
        }
    }
    ~BusyScope() {
        // All buttons are enabled again without asking for their former state. A button that can
        // be off for another reason therefore does not belong in buttons_; the sign-out button,
        // which depends on a stored token, is left out of it.
        for (QPushButton* button : std::as_const(page_.buttons_)) {
            button->setEnabled(true);
        }
        page_.busy_ = false;
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    OptionsPage& page_;
};

// Only builds the controls and connects them; the stored values come with load_options. The order
// of the building steps counts: helpers that insert rows look up the position of a control that
// must already be in its form, and the list of buttons and the tab order need the controls of all
// panels.
OptionsPage::OptionsPage(SettingsRepository& settings, RunController& runs, QWidget* parent)
    : QWidget(parent), settings_(settings), runs_(runs) {
    const PageFrame frame = setup_page(
        this, u"Optionen"_s, u"Mailserver, Empfängergruppen und Automatisierung einrichten."_s);

    auto* actions = new QHBoxLayout;
    auto* save_options_button = make_button(u"Speichern"_s, u"primary"_s);
    QObject::connect(save_options_button, &QPushButton::clicked, this, &OptionsPage::save_options);
    actions->addWidget(save_options_button);
    auto* send_test_button = make_button(u"Testmail senden"_s, u"secondary"_s);
    QObject::connect(send_test_button, &QPushButton::clicked, this, &OptionsPage::send_test);
    actions->addWidget(send_test_button);
    frame.header()->addLayout(actions);

    stored_values_note_label_ = make_label(QString(), u"warning"_s);
    stored_values_note_label_->setWordWrap(true);
    stored_values_note_label_->setAccessibleName(u"Hinweis zu gespeicherten Werten"_s);
    stored_values_note_label_->setObjectName(u"storedValuesNote"_s);
    stored_values_note_label_->hide();
    frame.layout->addWidget(stored_values_note_label_);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    // The controls inside are the stops; the area itself is none.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setAccessibleName(u"Optionen"_s);
    auto* content = new QWidget;
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(16);

    // Mail server and sender.
    const PanelFrame server = make_panel(u"Mailserver"_s, u"Serverdaten und Absenderkonto."_s);
    QFormLayout* server_form = make_form();
    smtp_host_edit_ = new QLineEdit;
    smtp_host_edit_->setPlaceholderText(u"smtp.example.org"_s);
    add_row(server_form, u"SMTP-Host"_s, smtp_host_edit_);
    smtp_port_spin_ = new QSpinBox;
    smtp_port_spin_->setRange(1, 65535);
    smtp_port_spin_->setMaximumWidth(150);
    add_row(server_form, u"SMTP-Port"_s, smtp_port_spin_);
    smtp_security_combo_ = make_combo(SMTP_SECURITY_OPTIONS, 260);
    add_row(server_form, u"Verschlüsselung"_s, smtp_security_combo_);
    smtp_username_edit_ = new QLineEdit;
    add_row(server_form, u"Benutzername"_s, smtp_username_edit_);
    smtp_password_edit_ = new QLineEdit;
    smtp_password_edit_->setEchoMode(QLineEdit::Password);
    add_row(server_form, u"Passwort"_s, smtp_password_edit_);
    // Typing replaces a stored password that could not be read; until then it is kept.
    QObject::connect(smtp_password_edit_, &QLineEdit::textEdited, this,
                     [this] { unreadable_smtp_password_.reset(); });
    sender_name_edit_ = new QLineEdit;
    add_row(server_form, u"Absendername"_s, sender_name_edit_);
    sender_email_edit_ = new QLineEdit;
    add_row(server_form, u"Absenderadresse"_s, sender_email_edit_);
    // add_mail_account_rows has to come first. It puts the provider into row 0, and
    // add_sign_in_rows then puts the kind of sign-in into row 1, directly below. The other way
    // round, the host row would end up between the two.
    add_mail_account_rows(server_form);
    add_sign_in_rows(server_form);
    server.layout->addLayout(server_form);
    // Copies of the sent mails in the mailbox's sent folder, with the same account.
    server.layout->addSpacing(12);
    server.layout->addWidget(make_label(u"Kopie in „Gesendet“"_s, u"sectionTitle"_s));
    server.layout->addWidget(
        make_label(u"Gesendete Mails im Postfach ablegen (IMAP)."_s, u"muted"_s));
    sent_copy_options_ = new SentCopyOptions;
    // Called when the copies' section needs the login. User name and password are read from the
    // fields at that moment, so text not saved yet already counts, while the kind of sign-in is
    // the stored one.
    sent_copy_options_->set_smtp_login_source([this] {
        SmtpSettings smtp;
        smtp.username = smtp_username_edit_->text().trimmed();
        smtp.password = smtp_password_edit_->text();
        smtp.auth = normalize_smtp_auth(settings_.get(u"smtp_auth"_s));
        return smtp;
    });
    server.layout->addWidget(sent_copy_options_);
    grid->addWidget(server.panel, 0, 0, Qt::AlignTop);

    // Who gets which mail.
    const PanelFrame recipients =
        make_panel(u"Wer bekommt eine Mail?"_s, u"Empfängergruppen für Geburtstage auswählen."_s);
    QFormLayout* recipients_form = make_form();
    send_birthday_card_check_ =
        add_check_row(recipients_form, u"Grußkarte an das Geburtstagskind senden"_s);
    send_internal_check_ =
        add_check_row(recipients_form, u"Interne Erinnerung an Verantwortliche senden"_s);
    internal_recipients_edit_ = new QTextEdit;
    internal_recipients_edit_->setAcceptRichText(false);
    internal_recipients_edit_->setFixedHeight(84);
    internal_recipients_edit_->setPlaceholderText(u"vorstand@example.org\nkasse@example.org"_s);
    // Tab moves on through the form instead of typing a tab into the list.
    internal_recipients_edit_->setTabChangesFocus(true);
    add_row(recipients_form, u"Empfänger der Erinnerung"_s, internal_recipients_edit_);
    notify_other_members_check_ =
        add_check_row(recipients_form, u"Geburtstagsinfo an andere Mitglieder senden"_s);
    member_notice_scope_combo_ = make_combo(MEMBER_NOTICE_SCOPE_OPTIONS, 260);
    add_row(recipients_form, u"Geburtstagsinfo"_s, member_notice_scope_combo_);
    advance_notice_combo_ = make_combo(ADVANCE_NOTICE_OPTIONS, 220);
    add_row(recipients_form, u"Vorab-Erinnerung"_s, advance_notice_combo_);
    catch_up_days_combo_ = make_combo(CATCH_UP_DAYS_OPTIONS, 220);
    add_row(recipients_form, u"Verpasste Geburtstage nachholen"_s, catch_up_days_combo_);
    // Called here and not with the server panel because it places the digest box relative to
    // member_notice_scope_combo_, which must be in the recipients form by now. The two limits go
    // to the end of the server form, below the sign-in rows.
    add_sending_rows(server_form, recipients_form);
    recipients.layout->addLayout(recipients_form);
    grid->addWidget(recipients.panel, 0, 1, Qt::AlignTop);
    for (QCheckBox* check :
         {send_birthday_card_check_, send_internal_check_, notify_other_members_check_}) {
        // toggled is also emitted when load_options sets a box, so sync_send_option_controls runs
        // in the middle of loading as well. The order in which the boxes are set there depends on
        // this.
        QObject::connect(check, &QCheckBox::toggled, this, &OptionsPage::sync_send_option_controls);
    }

    // The in-app daily check.
    const PanelFrame automation =
        make_panel(u"Automatik in der App"_s, u"Tägliche Prüfung im Hintergrund."_s);
    QFormLayout* automation_form = make_form();
    daily_time_edit_ = new QTimeEdit;
    daily_time_edit_->setDisplayFormat(TIME_FORMAT);
    daily_time_edit_->setMaximumWidth(150);
    make_time_typable(daily_time_edit_);
    add_row(automation_form, u"Tägliche Prüfung"_s, daily_time_edit_);
    background_check_ =
        add_check_row(automation_form, u"Hintergrundprüfung in der Tray-App aktiv"_s);
    automation_paused_check_ = add_check_row(automation_form, u"Automatik pausieren"_s);
    QObject::connect(automation_paused_check_, &QCheckBox::toggled, this,
                     &OptionsPage::pause_toggled);
    add_privacy_rows(recipients.layout, automation_form);
    automation.layout->addLayout(automation_form);
    add_appearance_row(automation.layout);
    grid->addWidget(automation.panel, 1, 0, Qt::AlignTop);

    // Scheduled task and autostart, or their Linux counterparts.
    const PanelFrame integration = add_integration_panel();
    grid->addWidget(integration.panel, 1, 1, Qt::AlignTop);

    // Where the data lives and its backups.
    auto* backup_panel = new BackupPanel(database_path(), settings_);
    grid->addWidget(backup_panel, 2, 0, Qt::AlignTop);
    jubilee_options_ = new JubileeOptions;
    grid->addWidget(jubilee_options_, 2, 1, Qt::AlignTop);
    // The page is reloaded before data_restored goes out, so whoever listens finds the controls
    // and loaded_ already showing the restored data.
    QObject::connect(backup_panel, &BackupPanel::restored, this, [this] {
        load_options();
        Q_EMIT data_restored();
    });

    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(0, 0);
    grid->setRowStretch(1, 0);
    // The spare height goes below the backup panel, which stands at the top of its row.
    grid->setRowStretch(2, 1);
    scroll->setWidget(content);
    stack_panels_when_narrow(scroll, grid);
    frame.layout->addWidget(scroll, 1);

    // Set only after add_integration_panel has created the last three. BusyScope goes through this
    // list without a null check.
    buttons_ = {save_options_button, send_test_button, install_task_button_, uninstall_task_button_,
                apply_autostart_button_};

    // Keyboard order: the header's buttons, then panel by panel, row by row.
    QList<QWidget*> order{save_options_button,
                          send_test_button,
                          smtp_provider_combo_,
                          smtp_host_edit_,
                          smtp_port_spin_,
                          smtp_security_combo_,
                          smtp_username_edit_,
                          smtp_password_edit_,
                          sender_name_edit_,
                          sender_email_edit_,
                          send_limit_per_minute_spin_,
                          send_limit_per_day_spin_,
                          send_birthday_card_check_,
                          send_internal_check_,
                          internal_recipients_edit_,
                          notify_other_members_check_,
                          member_notice_scope_combo_,
                          member_notice_digest_check_,
                          advance_notice_combo_,
                          catch_up_days_combo_,
                          default_send_card_check_,
                          default_share_birthday_check_,
                          default_share_age_check_,
                          daily_time_edit_,
                          background_check_,
                          automation_paused_check_,
                          log_retention_combo_,
                          appearance_combo_,
                          install_task_button_,
                          uninstall_task_button_,
                          apply_autostart_button_};
    order += sent_copy_options_->tab_order();
    order += jubilee_options_->tab_order();
    // Each call places one control directly after its predecessor, so the pairs chain up to the
    // order of the list. setTabOrder needs both widgets in the same window, which holds here
    // because the panels are already in the page's layout.
    for (qsizetype i = 1; i < order.size(); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
    // The controls built outside the form rows get their tooltips by their names.
    const auto controls = findChildren<QWidget*>();
    for (QWidget* control : controls) {
        // The accessible name serves as the key, which reaches controls such as "Anbieter",
        // "Anmeldung" and "Geburtstagsinfos zusammenfassen" that were inserted without explain.
        // The search also goes into the nested panels; a tooltip that a control already has is
        // kept.
        const auto found = option_help().constFind(control->accessibleName());
        if (found != option_help().cend() && control->toolTip().isEmpty()) {
            control->setToolTip(found->tooltip);
        }
    }
}

// Brings the box in line with a pause that was switched elsewhere. The blocker keeps toggled from
// reaching pause_toggled, as this change does not come from the user's click on the box.
void OptionsPage::show_automation_paused(bool paused) {
    if (automation_paused_check_->isChecked() != paused) {
        const QSignalBlocker blocker(automation_paused_check_);
        automation_paused_check_->setChecked(paused);
    }
}

// Replaces whatever is in the controls, unsaved input included. The snapshot shown_ must be taken
// after the last control is filled: a control set later would look like an edit by the user and be
// written by the next save.
void OptionsPage::load_options() {
    // The password is unprotected on its own: when that fails (a database from another
    // account, a locked keyring) everything else still loads and the user can type it again.
    const QString stored_password = stored_setting(settings_, u"smtp_password"_s);
    QString password;
    const std::optional<QString> password_failure =
        failure_of([&stored_password, &password] { password = unprotect_secret(stored_password); });
    // Cleared first, so that a failure of an earlier load does not outlast one that succeeds.
    // While it holds a value, the password field is empty although a password is stored, and
    // password_to_store returns the stored text instead of reading the empty field as a removal.
    unreadable_smtp_password_.reset();
    if (password_failure) {
        unreadable_smtp_password_ = stored_password;
    }
    // These two belong together: the protected text from the store and the plain text it stands
    // for. password_to_store compares the field with the second to decide whether the first can be
    // stored again unchanged.
    stored_smtp_password_ = stored_password;
    shown_smtp_password_ = password;

    // The controls show what the run reads; the stored texts only tell where that differs.
    const QMap<QString, QString> stored = settings_.all();
    // Reads from the same snapshot that loaded_ is made from, so a hint and the value it speaks of
    // come from one state of the store. A missing key counts as its default text.
    const auto stored_text = [&stored](const QString& key) {
        return stored.value(key, default_setting(key).value_or(QString()));
    };
    // Kept as a member because settings_from_controls starts from it: settings without a control
    // on this page pass through a save unchanged.
    loaded_ = app_settings_from(stored);
    const AppSettings& settings = loaded_;
    QStringList hints;

    {
        // Shown as stored: the port does not follow the encryption while loading.
        const QScopedValueRollback<bool> filling(filling_server_fields_, true);
        smtp_host_edit_->setText(settings.smtp.host);
        // A port that is none is shown as the mailer gets it, so that its refusal is no surprise.
        const qint64 port = settings.smtp.port;
        const bool valid_port = port >= 1 && port <= 65535;
        // A spin box clips values to its range, so the range is widened to hold the stored port.
        // 70000 gives the range 1 to 70000 and is shown as it is; -5 becomes 0 with the range 0 to
        // 65535; 587 gives the usual 1 to 65535. Clamping to the largest int keeps the cast from
        // overflowing.
        const int shown_port = int(std::clamp<qint64>(port, 0, std::numeric_limits<int>::max()));
        smtp_port_spin_->setRange(std::min(1, shown_port), std::max(65535, shown_port));
        smtp_port_spin_->setValue(shown_port);
        if (!valid_port)
            hints.append(
                u"SMTP-Port: Der gespeicherte Wert „%1“ ist kein gültiger Port; der "
                u"Versand schlägt fehl, bis ein Port von 1 bis 65535 eingetragen ist."_s.arg(
                    stored_text(u"smtp_port"_s)));
        drop_extra_rows(smtp_security_combo_, int(SMTP_SECURITY_OPTIONS.size()));
        const QString security = settings.smtp.security;
        // A value the parser knows is turned back into its standard text before the lookup, so the
        // row is found by meaning and not by the spelling in the store.
        if (parse_smtp_security(security)) {
            smtp_security_combo_->setCurrentIndex(
                row_of(smtp_security_combo_, smtp_security_value(*parse_smtp_security(security))));
        } else {
            // The unknown value gets its own row and is thus what currentData() returns, so saving
            // without touching the combo does not replace it. security_of treats such a row as
            // StartTls when it works out ports and the warning about a login in clear.
            smtp_security_combo_->setCurrentIndex(
                row_or_extra(smtp_security_combo_, security, u"„%1“ (unbekannt)"_s.arg(security)));
            hints.append(u"Verschlüsselung: Der gespeicherte Wert „%1“ ist unbekannt; der Versand "
                         u"lehnt ihn ab, bis eine Verschlüsselung gewählt ist."_s.arg(security));
        }
        smtp_username_edit_->setText(settings.smtp.username);
        // setText emits textChanged but not textEdited. The handler that drops
        // unreadable_smtp_password_ listens to textEdited, so filling the empty field here does
        // not make the page forget the stored password.
        smtp_password_edit_->setText(password);
        sender_name_edit_->setText(settings.smtp.sender_name);
        sender_email_edit_->setText(settings.smtp.sender_email);
    }
    // The order of these steps matters. load_mail_account picks the provider from the host just
    // filled in, the copies' section then gets that provider, and load_sign_in decides by it which
    // sign-in is offered.
    load_mail_account();
    sent_copy_options_->load(settings_);
    sent_copy_options_->apply_provider(selected_provider());
    load_sign_in(settings);

    // The internal box first: unchecking the card box while the internal box is still off
    // would turn the card box straight back on.
    send_internal_check_->setChecked(mail_mode_sends_internal(settings.mail_mode));
    send_birthday_card_check_->setChecked(mail_mode_sends_cards(settings.mail_mode));

    internal_recipients_edit_->setPlainText(settings.internal_recipients.join(u'\n'));
    notify_other_members_check_->setChecked(settings.notify_other_members);
    member_notice_scope_combo_->setCurrentIndex(
        row_of(member_notice_scope_combo_, settings.member_notice_scope));
    advance_notice_combo_->setCurrentIndex(
        row_of(advance_notice_combo_, settings.advance_notice_days));
    hints.append(number_hint(stored_text(u"advance_notice_days"_s), settings.advance_notice_days,
                             u"Vorab-Erinnerung"_s, advance_notice_combo_->currentText()));
    // The run takes any number of days up to the most; one that none of the choices names is
    // shown with its own row.
    drop_extra_rows(catch_up_days_combo_, int(CATCH_UP_DAYS_OPTIONS.size()));
    // An additional row gets the number in its label: a stored 12 that is no choice, taken over by
    // the run, appears as "Bis 12 Tage".
    catch_up_days_combo_->setCurrentIndex(
        row_or_extra(catch_up_days_combo_, settings.catch_up_days,
                     u"Bis %1 Tage"_s.arg(settings.catch_up_days)));
    hints.append(number_hint(stored_text(u"catch_up_days"_s), settings.catch_up_days,
                             u"Verpasste Geburtstage nachholen"_s,
                             catch_up_days_combo_->currentText()));

    // Called directly as well, since toggled is emitted only when a box changes. A load that
    // leaves the three boxes as they were would otherwise not set which dependent controls are
    // enabled.
    sync_send_option_controls();
    load_sending(settings);
    load_privacy(settings);
    jubilee_options_->load(settings.jubilee);
    hints.append(number_hint(stored_text(u"log_retention_years"_s), settings.log_retention_years,
                             u"Protokoll aufbewahren"_s, log_retention_combo_->currentText()));
    load_appearance(settings, stored_text(u"appearance"_s), hints);

    // A text that does not parse is shown as 08:00. shown_ is taken afterwards and holds 08:00
    // too, so this replacement does not count as a change made by the user.
    const QTime time = QTime::fromString(settings.daily_check_time, TIME_FORMAT);
    daily_time_edit_->setTime(time.isValid() ? time : QTime(8, 0));
    background_check_->setChecked(settings.background_enabled);
    automation_paused_check_->setChecked(settings.automation_paused);

    // number_hint returns an empty text when there is nothing to say. Such entries have to go, or
    // they would add blank lines to the note and show it when there is no problem at all.
    hints.removeAll(QString());
    stored_values_note_label_->setText(hints.join(u'\n'));
    stored_values_note_label_->setVisible(!hints.isEmpty());
    // What a save compares with: only what the user changes from here is written.
    shown_ = settings_from_controls();
    // Read back from the editor and not taken from the joined list, so that a save compares two
    // texts that went through the same control.
    shown_recipients_text_ = internal_recipients_edit_->toPlainText();

    update_integration_state();
    Q_EMIT settings_changed();

    // Comes last because the message box runs its own event loop. By then the controls, the
    // snapshot and the listeners of settings_changed are up to date.
    if (password_failure) {
        show_warning(window(), u"SMTP-Passwort nicht lesbar"_s,
                     u"Das gespeicherte SMTP-Passwort kann nicht gelesen werden: "_s +
                         *password_failure +
                         u"\n\nBitte das Passwort unter „Optionen“ neu eingeben und speichern. "
                         u"Bis dahin schlägt der Mailversand fehl."_s);
    }
}

// Collects the state of the controls into a copy of loaded_ without writing to the store; the
// save_ helpers called here only fill the struct too. load_options and the save both use it, so
// trimming and parsing affect both sides of the comparison alike and are not taken for edits. The
// SMTP password is not among the fields set here; it goes through password_to_store.
AppSettings OptionsPage::settings_from_controls() const {
    AppSettings settings = loaded_;
    settings.smtp.host = smtp_host_edit_->text().trimmed();
    settings.smtp.port = smtp_port_spin_->value();
    settings.smtp.security = smtp_security_combo_->currentData().toString();
    settings.smtp.username = smtp_username_edit_->text().trimmed();
    settings.smtp.sender_name = sender_name_edit_->text().trimmed();
    settings.smtp.sender_email = sender_email_edit_->text().trimmed();
    settings.mail_mode = selected_mail_mode();
    settings.internal_recipients = parse_recipients(internal_recipients_edit_->toPlainText());
    settings.notify_other_members = notify_other_members_check_->isChecked();
    settings.member_notice_scope = member_notice_scope_combo_->currentData().toString();
    settings.advance_notice_days = advance_notice_combo_->currentData().toInt();
    settings.catch_up_days = catch_up_days_combo_->currentData().toInt();
    settings.daily_check_time = daily_time_edit_->time().toString(TIME_FORMAT);
    settings.background_enabled = background_check_->isChecked();
    settings.automation_paused = automation_paused_check_->isChecked();
    save_sending(settings);
    save_privacy(settings);
    save_appearance(settings);
    save_sign_in(settings);
    settings.jubilee = jubilee_options_->current_settings();
    return settings;
}

// Returns the text to show to the user, or no value when saving may go on. The recipients are
// judged after parsing, not by the raw text. With the greeting card switched on, an empty list is
// accepted, because the card still goes out.
std::optional<QString> OptionsPage::unsavable_reason() const {
    if (std::optional<QString> reason = jubilee_options_->unsavable_reason())
        return reason;
    // Reminders alone with nobody to remind would send nothing at all.
    if (send_internal_check_->isChecked() && !send_birthday_card_check_->isChecked() &&
        parse_recipients(internal_recipients_edit_->toPlainText()).isEmpty()) {
        return u"Für die interne Erinnerung fehlt ein Empfänger. Bitte unter „Empfänger der "
               u"Erinnerung“ mindestens eine Adresse eintragen oder die Grußkarte an das "
               u"Geburtstagskind einschalten."_s;
    }
    return std::nullopt;
}

void OptionsPage::save_options() {
    if (busy_) {
        return;
    }
    const BusyScope busy_scope(*this);
    // A password left as it was has been explained in its own box.
    if (save_options_without_message() && !password_left_unchanged_) {
        show_information(window(), u"Gespeichert"_s, u"Optionen gespeichert."_s);
    }
}

// Also the first step of install_task, which shows its own closing message. Checks and questions
// come before anything is written, so a refusal leaves the store as it was. True means that the
// options are stored, even if the password could not be protected; password_left_unchanged_ tells
// the two cases apart.
bool OptionsPage::save_options_without_message() {
    if (const std::optional<QString> reason = unsavable_reason()) {
        show_critical(window(), u"Optionen nicht gespeichert"_s, *reason);
        return false;
    }
    if (!confirm_cleartext_login() || !sent_copy_options_->confirm_cleartext()) {
        return false;
    }
    // The password first: its protection may wait for the keyring, before anything is written.
    QString password_problem;
    const std::optional<QString> password_text = password_to_store(password_problem);
    const AppSettings edited = settings_from_controls();
    // The recipients are stored as typed, when the user changed them.
    QMap<QString, QString> given;
    const QString recipients_text = internal_recipients_edit_->toPlainText();
    if (recipients_text != shown_recipients_text_)
        given.insert(u"internal_recipients"_s, recipients_text);
    // No value means that the password could not be protected; the key is then left out and the
    // stored text stays. An empty text is a real value: it removes a password that was stored
    // before.
    if (password_text && *password_text != stored_smtp_password_)
        given.insert(u"smtp_password"_s, *password_text);
    const std::optional<QString> failure = failure_of([&] {
        // What the user left as shown keeps its stored text, also one the choices do not hold.
        save_app_settings(settings_, edited, shown_, given);
        // Reached only when save_app_settings did not throw. After a failure shown_ keeps the old
        // state, so the same edits still count as changes and the next attempt writes them again.
        shown_ = edited;
        shown_recipients_text_ = recipients_text;
        // The copies' section saves what the user changed there.
        sent_copy_options_->save(settings_);
        // The look follows the saved choice at once.
        if (AppearanceFollower* follower = AppearanceFollower::instance())
            follower->set_preference(edited.appearance);
        // Re-arms today's automatic run; the send log keeps sent mails from going out twice.
        settings_.set(u"last_background_check"_s, QString());
    });
    // Also after a failure: keys before the failing one are saved, and the sidebar shows
    // what is stored now.
    Q_EMIT settings_changed();
    if (failure) {
        show_critical(window(), u"Optionen nicht gespeichert"_s, *failure);
        return false;
    }
    password_left_unchanged_ = !password_problem.isEmpty();
    if (password_left_unchanged_) {
        show_warning(window(), u"Passwort nicht gespeichert"_s,
                     u"Die übrigen Optionen sind gespeichert; das gespeicherte Passwort bleibt, "
                     u"wie es war.\n\n"_s +
                         password_problem);
    } else if (password_text) {
        // Both move on together, so the next save finds the field unchanged and can use the
        // protected text again without asking the keyring.
        stored_smtp_password_ = *password_text;
        shown_smtp_password_ = smtp_password_edit_->text();
    }
    return true;
}

QString OptionsPage::selected_mail_mode() const {
    return mail_mode_of(send_birthday_card_check_->isChecked(), send_internal_check_->isChecked());
}

void OptionsPage::sync_send_option_controls() {
    // One of the two mail boxes is always on.
    if (!send_birthday_card_check_->isChecked() && !send_internal_check_->isChecked()) {
        // Switching off the last of the two boxes turns the card on: clearing the card box while
        // reminders are off brings it straight back, and clearing the reminders while the card is
        // off switches the card on. The blocker keeps toggled from calling this method again from
        // within itself.
        const QSignalBlocker blocker(send_birthday_card_check_);
        send_birthday_card_check_->setChecked(true);
    }
    const bool internal = send_internal_check_->isChecked();
    // Disabling only stops input. The controls keep their contents, and settings_from_controls
    // still reads them, so the recipients are not lost while the reminders are off.
    internal_recipients_edit_->setEnabled(internal);
    advance_notice_combo_->setEnabled(internal);
    member_notice_scope_combo_->setEnabled(notify_other_members_check_->isChecked());
    member_notice_digest_check_->setEnabled(notify_other_members_check_->isChecked());
}

// Saves first, then asks for the recipient and sends. The proposal is read from the store, which
// by then holds what is on screen. Each step that can throw runs in failure_of, so a failure ends
// in a message box and BusyScope still frees the page.
void OptionsPage::send_test() {
    if (busy_) {
        return;
    }
    const BusyScope busy_scope(*this);
    // The test uses what is on screen: options and the card as they stand in the editor.
    if (!runs_.save_first(RunController::Needs::options_and_editor)) {
        return;
    }
    QString proposal;
    if (const auto failure = failure_of([this, &proposal] {
            const AppSettings current = load_app_settings(settings_);
            // The first address of the internal recipients is proposed, or the sender's own
            // address when that list is empty.
            proposal = current.internal_recipients.isEmpty() ? current.smtp.sender_email
                                                             : current.internal_recipients.first();
        })) {
        show_critical(window(), u"Testmail fehlgeschlagen"_s, *failure);
        return;
    }
    const std::optional<QString> entered =
        get_text(window(), u"Testmail senden"_s, u"Empfänger"_s, proposal);
    // Cancelling the dialog and confirming a blank address end the same way: nothing is sent and
    // no message appears.
    const QString recipient = entered ? entered->trimmed() : QString();
    if (recipient.isEmpty()) {
        return;
    }
    if (const auto failure = failure_of([this, &recipient] {
            const WaitCursor wait(window());
            runs_.send_test_mail(recipient);
        })) {
        show_critical(window(), u"Testmail fehlgeschlagen"_s, *failure);
        return;
    }
    show_information(window(), u"Testmail senden"_s, u"Grußkarten-Testmail gesendet."_s);
}

// --- Mail account: provider presets, encryption and port, login in clear ----------------------

namespace {

const QString OTHER_PROVIDER = u"Anderer Anbieter"_s;
const QString CLEARTEXT_WARNING = u"Das Passwort wird unverschlüsselt übertragen."_s;

// A row with an unknown value counts as StartTls. The choice affects port suggestions and the
// clear-text warning; what a save stores is the data of the row itself.
SmtpSecurity security_of(const QComboBox* combo) {
    return parse_smtp_security(combo->currentData().toString()).value_or(SmtpSecurity::StartTls);
}

// A port the page may change with the encryption: a standard one or one of the provider's. Any
// other the user chose on purpose.
bool port_follows(int port, const MailProvider* provider) {
    // A port such as 2525 stays as the user typed it, unless the given provider names it as one of
    // its own. Without a provider only the standard ports follow.
    return is_default_port(port) ||
           (provider != nullptr && (port == provider->starttls_port || port == provider->ssl_port));
}

int port_for(SmtpSecurity security, const MailProvider* provider) {
    // 0 from provider_port means that the provider names no port for this encryption; the standard
    // port of the encryption is used then.
    const int port = provider != nullptr ? provider_port(*provider, security) : 0;
    return port != 0 ? port : default_port(security);
}

QLabel* make_note(const QString& role, const QString& accessible_name) {
    QLabel* label = make_label(QString(), role);
    label->setWordWrap(true);
    label->setAccessibleName(accessible_name);
    label->hide();
    return label;
}

} // namespace

void OptionsPage::add_mail_account_rows(QFormLayout* form) {
    smtp_provider_combo_ = new QComboBox;
    for (const MailProvider& provider : mail_providers()) {
        smtp_provider_combo_->addItem(provider.name, provider.id);
    }
    smtp_provider_combo_->addItem(OTHER_PROVIDER, QString());
    smtp_provider_combo_->setCurrentIndex(smtp_provider_combo_->count() - 1);
    // The whole list at once where the style honours it, "Anderer Anbieter" at its end included.
    smtp_provider_combo_->setMaxVisibleItems(smtp_provider_combo_->count());
    smtp_provider_combo_->setMaximumWidth(260);
    smtp_provider_combo_->setAccessibleName(u"Anbieter"_s);
    form->insertRow(0, u"Anbieter"_s, smtp_provider_combo_);

    // The warning right under the encryption, the provider's hint under the server fields.
    int row = 0;
    QFormLayout::ItemRole role = QFormLayout::FieldRole;
    // Asked after the provider row was inserted, so the position already includes it. Provider,
    // host and port are rows 0 to 2 and the encryption is row 3; the warning goes into row 4 and
    // the provider's hint into row 5. The fixed hint on the encryption moves down to row 6.
    form->getWidgetPosition(smtp_security_combo_, &row, &role);
    smtp_cleartext_warning_label_ = make_note(u"warning"_s, u"Warnung zur Verschlüsselung"_s);
    smtp_cleartext_warning_label_->setText(CLEARTEXT_WARNING);
    form->insertRow(row + 1, QString(), smtp_cleartext_warning_label_);
    smtp_provider_hint_label_ = make_note(u"muted"_s, u"Hinweis zum Anbieter"_s);
    form->insertRow(row + 2, QString(), smtp_provider_hint_label_);

    QObject::connect(smtp_provider_combo_, &QComboBox::currentIndexChanged, this, [this] {
        if (!filling_server_fields_) {
            provider_chosen();
        }
    });
    QObject::connect(smtp_host_edit_, &QLineEdit::textChanged, this, &OptionsPage::host_changed);
    QObject::connect(smtp_security_combo_, &QComboBox::currentIndexChanged, this,
                     &OptionsPage::security_changed);
    QObject::connect(smtp_username_edit_, &QLineEdit::textChanged, this,
                     &OptionsPage::update_mail_account_notes);
    // editingFinished waits until the field is left or Enter is pressed, so no provider is
    // suggested from a half-typed address.
    QObject::connect(sender_email_edit_, &QLineEdit::editingFinished, this,
                     &OptionsPage::sender_email_finished);
}

void OptionsPage::load_mail_account() {
    show_provider(provider_by_host(smtp_host_edit_->text()));
    // What is stored was saved knowingly (the warning shows it); the question is for a change.
    cleartext_confirmed_ = cleartext_login();
    update_mail_account_notes();
}

const MailProvider* OptionsPage::selected_provider() const {
    return provider_by_id(smtp_provider_combo_->currentData().toString());
}

// Only shows which preset matches; host, port and encryption stay as they are. The guard keeps the
// combo's signal from reaching provider_chosen, which would fill the server fields from the
// preset. A null provider selects the last row, "Anderer Anbieter".
void OptionsPage::show_provider(const MailProvider* provider) {
    {
        const QScopedValueRollback<bool> filling(filling_server_fields_, true);
        smtp_provider_combo_->setCurrentIndex(provider != nullptr
                                                  ? smtp_provider_combo_->findData(provider->id)
                                                  : smtp_provider_combo_->count() - 1);
    }
    smtp_username_edit_->setPlaceholderText(provider != nullptr && provider->username_is_address
                                                ? u"Vollständige E-Mail-Adresse"_s
                                                : QString());
    update_mail_account_notes();
    update_sign_in_rows();
}

void OptionsPage::provider_chosen() {
    if (const MailProvider* provider = selected_provider()) {
        apply_provider(*provider, false);
        return;
    }
    // "Anderer Anbieter" keeps what is typed.
    show_provider(nullptr);
}

// gentle is false when the user picked the provider and true when it was derived from the sender's
// address. The host is set in both cases; a gentle call keeps the chosen encryption, a port chosen
// on purpose and limits already set. The guard keeps host_changed and security_changed from
// reacting to fields that are only half filled.
void OptionsPage::apply_provider(const MailProvider& provider, bool gentle) {
    {
        const QScopedValueRollback<bool> filling(filling_server_fields_, true);
        smtp_host_edit_->setText(provider.host);
        if (!gentle) {
            smtp_security_combo_->setCurrentIndex(
                row_of(smtp_security_combo_, smtp_security_value(provider.preferred)));
        }
        // In a gentle call with SSL/TLS chosen and the standard port 587 still in the field, the
        // port changes to the provider's one for SSL/TLS, while 2525 would stay. The encryption
        // has to be set before this, as the port is derived from it.
        if (!gentle || port_follows(smtp_port_spin_->value(), nullptr)) {
            smtp_port_spin_->setValue(port_for(security_of(smtp_security_combo_), &provider));
        }
    }
    apply_provider_limits(provider, gentle);
    sent_copy_options_->apply_provider(&provider);
    // The preset must be selected before the user name is filled in, because
    // fill_username_from_sender asks selected_provider().
    show_provider(&provider);
    fill_username_from_sender();
}

void OptionsPage::host_changed() {
    if (!filling_server_fields_) {
        // Typing a host only changes the preset shown, with its notes and sign-in rows. Port and
        // encryption are left alone, as they may have been entered already.
        show_provider(provider_by_host(smtp_host_edit_->text()));
    }
}

void OptionsPage::sender_email_finished() {
    // A host that is already there is not replaced by a suggestion. The early return skips
    // nothing, since apply_provider fills in the user name itself.
    if (smtp_host_edit_->text().trimmed().isEmpty()) {
        if (const MailProvider* provider = suggest_provider(sender_email_edit_->text())) {
            apply_provider(*provider, true);
            return;
        }
    }
    fill_username_from_sender();
}

void OptionsPage::fill_username_from_sender() {
    const MailProvider* provider = selected_provider();
    // Fills only an empty field and only for providers that use the whole address as the user
    // name, so a name that was typed is not overwritten. The address must also pass the check
    // below; half an address would be taken for a user name.
    if (provider == nullptr || !provider->username_is_address ||
        !smtp_username_edit_->text().trimmed().isEmpty()) {
        return;
    }
    const QString sender = sender_email_edit_->text().trimmed();
    if (mail_address_error(u"Absenderadresse"_s, sender).isEmpty()) {
        // Emits textChanged, which runs update_mail_account_notes. With encryption off, the
        // warning about the clear password appears as soon as the name is filled in.
        smtp_username_edit_->setText(sender);
    }
}

void OptionsPage::security_changed() {
    if (!filling_server_fields_) {
        const MailProvider* provider = selected_provider();
        // Changing from STARTTLS on port 587 to SSL/TLS moves the port to the provider's one for
        // SSL/TLS or, without one, to the standard port. A port of the user's own, such as 2525,
        // stays.
        if (port_follows(smtp_port_spin_->value(), provider)) {
            smtp_port_spin_->setValue(port_for(security_of(smtp_security_combo_), provider));
        }
    }
    update_mail_account_notes();
}

// Without a user name there is no login and hence no password to transfer, so a local server that
// needs neither encryption nor login raises no warning.
bool OptionsPage::cleartext_login() const {
    return security_of(smtp_security_combo_) == SmtpSecurity::None &&
           !smtp_username_edit_->text().trimmed().isEmpty();
}

void OptionsPage::update_mail_account_notes() {
    const MailProvider* provider = selected_provider();
    smtp_provider_hint_label_->setText(provider != nullptr ? provider->hint : QString());
    smtp_provider_hint_label_->setVisible(provider != nullptr && !provider->hint.isEmpty());
    smtp_cleartext_warning_label_->setVisible(cleartext_login());
    if (security_of(smtp_security_combo_) != SmtpSecurity::None) {
        // Choosing no encryption again later asks again; retyping the user name does not.
        cleartext_confirmed_ = false;
    }
}

// True means that the save may go on: there is nothing to ask, the user agreed before, or agrees
// now. The agreement lasts until an encryption is chosen, which clears cleartext_confirmed_. The
// default button is No, so pressing Enter without reading does not save.
bool OptionsPage::confirm_cleartext_login() {
    if (!cleartext_login() || cleartext_confirmed_) {
        return true;
    }
    const MessageRequest request{
        QMessageBox::Warning, u"Ohne Verschlüsselung speichern?"_s,
        CLEARTEXT_WARNING +
            u" Wer die Verbindung mitlesen kann, etwa in einem fremden WLAN, sieht es.\n\n"
            u"Wählen Sie besser „STARTTLS (empfohlen)“ oder „SSL/TLS“. Trotzdem ohne "
            u"Verschlüsselung speichern?"_s,
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No};
    if (show_message(window(), request) != QMessageBox::Yes) {
        return false;
    }
    cleartext_confirmed_ = true;
    return true;
}

// --- Sending limits and the info-mail digest -------------------------------------------------

namespace {

// 0 stands for no limit and is stored as the empty text.
QSpinBox* make_limit_spin() {
    auto* spin = new QSpinBox;
    spin->setRange(0, 100000);
    // Qt shows the special text in place of the number at the minimum of the range, so the minimum
    // has to stay 0 for "kein Limit" to stand for 0.
    spin->setSpecialValueText(u"kein Limit"_s);
    spin->setSuffix(u" Mails"_s);
    spin->setMaximumWidth(180);
    return spin;
}

} // namespace

void OptionsPage::add_sending_rows(QFormLayout* server_form, QFormLayout* recipients_form) {
    send_limit_per_minute_spin_ = make_limit_spin();
    add_row(server_form, u"Versandlimit pro Minute"_s, send_limit_per_minute_spin_);
    send_limit_per_day_spin_ = make_limit_spin();
    add_row(server_form, u"Versandlimit pro Tag"_s, send_limit_per_day_spin_);

    // Right under the scope of the info mails, which it belongs to.
    int row = 0;
    QFormLayout::ItemRole role = QFormLayout::FieldRole;
    // The box is inserted and not appended, as the rows for the advance reminder and the catch-up
    // days are already below. The scope combo is in row 4, so the box becomes row 5 and the others
    // move down by one.
    recipients_form->getWidgetPosition(member_notice_scope_combo_, &row, &role);
    member_notice_digest_check_ = new QCheckBox(u"Geburtstagsinfos zusammenfassen"_s);
    member_notice_digest_check_->setAccessibleName(u"Geburtstagsinfos zusammenfassen"_s);
    member_notice_digest_check_->setAccessibleDescription(
        u"An Tagen mit mehreren Geburtstagen bekommt jedes Mitglied eine Geburtstagsinfo, die alle "
        u"nennt."_s);
    recipients_form->insertRow(row + 1, QString(), member_notice_digest_check_);
}

void OptionsPage::load_sending(const AppSettings& settings) {
    send_limit_per_minute_spin_->setValue(settings.send_limit_per_minute);
    send_limit_per_day_spin_->setValue(settings.send_limit_per_day);
    member_notice_digest_check_->setChecked(settings.member_notice_digest);
}

void OptionsPage::save_sending(AppSettings& settings) const {
    settings.send_limit_per_minute = send_limit_per_minute_spin_->value();
    settings.send_limit_per_day = send_limit_per_day_spin_->value();
    settings.member_notice_digest = member_notice_digest_check_->isChecked();
}

// One limit that is set protects both: with 0 per minute and 500 per day, a gentle call changes
// neither. When the user picked the provider, both values are replaced, whatever they were.
void OptionsPage::apply_provider_limits(const MailProvider& provider, bool gentle) {
    // A suggestion does not overwrite limits the user has set.
    if (gentle &&
        (send_limit_per_minute_spin_->value() != 0 || send_limit_per_day_spin_->value() != 0)) {
        return;
    }
    send_limit_per_minute_spin_->setValue(provider.limits.per_minute);
    send_limit_per_day_spin_->setValue(provider.limits.per_day);
}

// --- Defaults for new members and log retention ----------------------------------------------

void OptionsPage::add_privacy_rows(QVBoxLayout* recipients_panel, QFormLayout* automation_form) {
    // The member dialog's three choices, as a new member gets them.
    auto* group = new QGroupBox(u"Für neue Mitglieder"_s);
    group->setAccessibleName(u"Für neue Mitglieder"_s);
    auto* group_layout = new QVBoxLayout(group);
    // Not add_check_row, since these boxes stand in a plain vertical layout inside the group. The
    // description tells a screen reader that the box is a default for new members and not a
    // setting for an existing one.
    const auto add_check = [group_layout](const QString& text) {
        auto* check = new QCheckBox(text);
        check->setAccessibleName(text);
        check->setAccessibleDescription(u"Voreinstellung für neue Mitglieder"_s);
        group_layout->addWidget(check);
        return check;
    };
    default_send_card_check_ = add_check(u"Grußkarte senden"_s);
    default_share_birthday_check_ = add_check(u"Geburtstag anderen mitteilen"_s);
    default_share_age_check_ = add_check(u"Alter nennen"_s);
    recipients_panel->addWidget(group);

    log_retention_combo_ = new QComboBox;
    // The number of years is the data of the row and 0 stands for no limit. It has to stay an int,
    // because load_privacy searches for the row by the number and save_privacy reads it back with
    // toInt().
    for (const int years : LOG_RETENTION_YEARS) {
        log_retention_combo_->addItem(years == 0   ? u"unbegrenzt"_s
                                      : years == 1 ? u"1 Jahr"_s
                                                   : u"%1 Jahre"_s.arg(years),
                                      years);
    }
    log_retention_combo_->setMaximumWidth(220);
    add_row(automation_form, u"Protokoll aufbewahren"_s, log_retention_combo_);
}

void OptionsPage::load_privacy(const AppSettings& settings) {
    default_send_card_check_->setChecked(settings.member_defaults.send_card);
    default_share_birthday_check_->setChecked(settings.member_defaults.share_birthday);
    default_share_age_check_->setChecked(settings.member_defaults.share_age);
    // Must happen before load_options builds the hint on the retention, because the hint quotes
    // the current text of this combo.
    log_retention_combo_->setCurrentIndex(
        row_of(log_retention_combo_, settings.log_retention_years));
}

void OptionsPage::save_privacy(AppSettings& settings) const {
    settings.member_defaults.send_card = default_send_card_check_->isChecked();
    settings.member_defaults.share_birthday = default_share_birthday_check_->isChecked();
    settings.member_defaults.share_age = default_share_age_check_->isChecked();
    settings.log_retention_years = log_retention_combo_->currentData().toInt();
}

// --- The window's look -----------------------------------------------------------------------

void OptionsPage::add_appearance_row(QVBoxLayout* panel) {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setObjectName(u"appearanceSeparator"_s);
    panel->addWidget(line);
    QFormLayout* form = make_form();
    appearance_combo_ = new QComboBox;
    // The second text of each row is the value that is stored and compared; the first is only for
    // display. The labels can be reworded freely, but a changed value would no longer match
    // settings already saved.
    appearance_combo_->addItem(u"wie das System"_s, u"system"_s);
    appearance_combo_->addItem(u"hell"_s, u"light"_s);
    appearance_combo_->addItem(u"dunkel"_s, u"dark"_s);
    appearance_combo_->setMaximumWidth(220);
    appearance_combo_->setToolTip(u"Hell oder dunkel; „wie das System“ folgt der Einstellung "
                                  u"des Betriebssystems, auch Hoher Kontrast."_s);
    add_row(form, u"Darstellung"_s, appearance_combo_);
    panel->addLayout(form);
}

void OptionsPage::load_appearance(const AppSettings& settings, const QString& stored,
                                  QStringList& hints) {
    // The combo is set first because the hint quotes its current text. The comparison ignores case
    // and outer blanks: a stored " Dark " read as "dark" gives no hint, while "blau" gives one
    // that names the look used instead.
    appearance_combo_->setCurrentIndex(row_of(appearance_combo_, settings.appearance));
    const QString text = stored.trimmed();
    if (!text.isEmpty() && text.toLower() != settings.appearance)
        hints.append(
            u"Darstellung: Der gespeicherte Wert „%1“ ist unbekannt und wirkt wie „%2“."_s.arg(
                stored, appearance_combo_->currentText()));
}

void OptionsPage::save_appearance(AppSettings& settings) const {
    settings.appearance = appearance_combo_->currentData().toString();
}

// --- System integration: daily check without the window, start at login ----------------------

namespace {

// The texts of the panel: Windows keeps its task and Run value; elsewhere the systemd user timer
// and the XDG autostart entry do the same work.
struct IntegrationTexts {
    QString title;
    QString subtitle;
    QString install_button;
    QString uninstall_button;
    QString task_title;
    QString installed;
    QString uninstalled;
};

// The platform is chosen when compiling. Both initialisers fill the struct by position, so a new
// member needs its text at the same place in each of them, or the texts after it shift.
const IntegrationTexts& integration_texts() {
#ifdef Q_OS_WIN
    static const IntegrationTexts texts{u"Windows-Integration"_s,
                                        u"Autostart und Aufgabenplanung."_s,
                                        u"Windows-Task anlegen"_s,
                                        u"Windows-Task entfernen"_s,
                                        u"Windows-Task"_s,
                                        u"Tägliche Aufgabe wurde angelegt."_s,
                                        u"Tägliche Aufgabe wurde entfernt."_s};
#else
    static const IntegrationTexts texts{
        u"Systemintegration"_s,
        u"Autostart und tägliche Prüfung auch ohne offenes Fenster."_s,
        u"Tägliche Prüfung einrichten"_s,
        u"Tägliche Prüfung entfernen"_s,
        u"Tägliche Prüfung"_s,
        u"Die tägliche Prüfung wurde eingerichtet."_s,
        u"Die tägliche Prüfung wurde entfernt."_s};
#endif
    return texts;
}

} // namespace

// Creates the last three buttons of buttons_, so it runs before the constructor fills that list.
// On Windows no state label is made, and update_integration_state returns at its null check.
PanelFrame OptionsPage::add_integration_panel() {
    const IntegrationTexts& texts = integration_texts();
    const PanelFrame panel = make_panel(texts.title, texts.subtitle);
    auto* row = new QHBoxLayout;
    install_task_button_ = make_button(texts.install_button, u"secondary"_s);
    QObject::connect(install_task_button_, &QPushButton::clicked, this, &OptionsPage::install_task);
    row->addWidget(install_task_button_);
    uninstall_task_button_ = make_button(texts.uninstall_button, u"secondary"_s);
    QObject::connect(uninstall_task_button_, &QPushButton::clicked, this,
                     &OptionsPage::uninstall_task);
    row->addWidget(uninstall_task_button_);
    apply_autostart_button_ = make_button(u"Autostart anwenden"_s, u"secondary"_s);
    QObject::connect(apply_autostart_button_, &QPushButton::clicked, this,
                     &OptionsPage::apply_autostart);
    row->addWidget(apply_autostart_button_);
    row->addStretch();
    panel.layout->addLayout(row);
#ifndef Q_OS_WIN
    // What is set up now, read from the unit and the autostart entry (cheap file reads).
    integration_state_label_ = make_label(QString(), u"muted"_s);
    integration_state_label_->setWordWrap(true);
    integration_state_label_->setAccessibleName(u"Stand der Systemintegration"_s);
    panel.layout->addWidget(integration_state_label_);
#endif
    return panel;
}

// Called at the end of a load and after each of the three operations, failed ones included,
// because a step that broke off may still have changed something. The text is read from the system
// and not from the options, so it can differ from what the controls show. If reading fails, the
// failure replaces the whole text, even a first half already built.
void OptionsPage::update_integration_state() {
    if (integration_state_label_ == nullptr) {
        return;
    }
    QString text;
    const std::optional<QString> failure = failure_of([&text] {
        const std::optional<QString> time = installed_daily_check_time();
        text = time ? u"Tägliche Prüfung eingerichtet um %1 Uhr."_s.arg(*time)
                    : u"Keine tägliche Prüfung eingerichtet."_s;
        text += start_at_login_enabled() ? u" Autostart ist an."_s : u" Autostart ist aus."_s;
    });
    integration_state_label_->setText(failure ? *failure : text);
}

void OptionsPage::install_task() {
    if (busy_) {
        return;
    }
    const BusyScope busy_scope(*this);
    // A refused or failed save stops here, so no daily check is set up on options that were not
    // stored. A password that merely could not be protected does not stop it, as the save still
    // returns true.
    if (!save_options_without_message()) {
        return;
    }
    const IntegrationTexts& texts = integration_texts();
    const std::optional<QString> failure = failure_of([this] {
        const WaitCursor wait(window());
        install_daily_check(daily_time_edit_->time().toString(TIME_FORMAT));
    });
    update_integration_state();
    if (failure) {
        show_critical(window(), texts.task_title, *failure);
        return;
    }
    show_information(window(), texts.task_title, texts.installed);
}

// Saves nothing first, since removing the check needs none of the options. Edits on the page stay
// unsaved.
void OptionsPage::uninstall_task() {
    if (busy_) {
        return;
    }
    const BusyScope busy_scope(*this);
    const IntegrationTexts& texts = integration_texts();
    const std::optional<QString> failure = failure_of([this] {
        const WaitCursor wait(window());
        uninstall_daily_check();
    });
    update_integration_state();
    if (failure) {
        show_critical(window(), texts.task_title, *failure);
        return;
    }
    show_information(window(), texts.task_title, texts.uninstalled);
}

// Takes the box as it stands on screen and does not save it. Ticking the background check and
// pressing only this button changes the start at login, but not the stored option.
void OptionsPage::apply_autostart() {
    if (busy_) {
        return;
    }
    const BusyScope busy_scope(*this);
    const std::optional<QString> failure =
        failure_of([this] { set_start_at_login(background_check_->isChecked()); });
    update_integration_state();
    if (failure) {
        show_critical(window(), u"Autostart"_s, *failure);
        return;
    }
    show_information(window(), u"Autostart"_s, u"Autostart-Einstellung wurde angewendet."_s);
}

// --- Password into the keyring off the interface thread -------------------------------------

std::optional<QString> OptionsPage::password_to_store(QString& problem) {
    // Returns the text for the store, where an empty one means that the password is to be removed.
    // No value means that nothing new may be stored; both exits of that kind fill problem first,
    // and the caller recognises the case by that text.
    problem.clear();
    if (unreadable_smtp_password_) {
        // Not readable here, but perhaps for the account that stored it: kept as it is.
        return *unreadable_smtp_password_;
    }
    const QString typed = smtp_password_edit_->text();
    if (typed.isEmpty()) {
        // An empty field removes the password; no keyring is asked.
        return QString();
    }
    // Unchanged and already protected: the stored text again, without a call to the keyring.
    // A password stored without protection by an earlier release is protected now.
    if (typed == shown_smtp_password_ && (stored_smtp_password_.startsWith(PREFIX_KEYRING) ||
                                          stored_smtp_password_.startsWith(PREFIX_DPAPI))) {
        return stored_smtp_password_;
    }

    QEventLoop loop;
    // on_done runs on the task's thread: the quit is queued to this one. The loop outlives
    // the task, whose end waits for its thread.
    SecretTask task(SecretTask::Kind::Protect, typed, [&loop] {
        // Being queued, the quit is not lost when the task ends before exec() is reached: the
        // event waits and ends the loop once it runs. A direct quit() on a loop that has not
        // started has no effect.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    bool cancelled = false;
    if (!task.is_done()) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // Shown only when the keyring takes a while (an unlock prompt, a slow service).
        QProgressDialog progress(u"Das Passwort wird im Schlüsselbund gespeichert …"_s,
                                 u"Abbrechen"_s, 0, 0, window());
        progress.setWindowTitle(u"Schlüsselbund"_s);
        progress.setAccessibleName(u"Passwort wird gespeichert"_s);
        progress.setWindowModality(Qt::WindowModal);
        // The dialog is closed by leaving this block, not by its progress value. With minimum and
        // maximum both 0 it shows a busy bar without an end.
        progress.setAutoClose(false);
        progress.setAutoReset(false);
        progress.setMinimumDuration(400);
        // Cancelling asks the task to stop and ends the loop at once, without waiting for it.
        // Whether the task still came to an end is settled after the block.
        QObject::connect(&progress, &QProgressDialog::canceled, &loop, [&] {
            cancelled = true;
            task.cancel();
            loop.quit();
        });
        if (!task.is_done()) {
            loop.exec();
        }
        QApplication::restoreOverrideCursor();
    }
    // Gives the cancelled task a limited time to end. The task object is destroyed when this
    // method returns and its destructor waits for the thread.
    if (cancelled && !task.is_done()) {
        task.cancel();
        task.wait(secret_store_timeout_ms());
    }
    // The state of the task decides here, not the cancelled flag: a task that finished in spite of
    // the cancel still delivers its result or its failure below.
    if (!task.is_done()) {
        problem = u"Der Zugriff auf den Schlüsselbund wurde abgebrochen."_s;
        return std::nullopt;
    }
    QString stored;
    // A failure on the task's thread comes out of result() here, on the interface thread, and
    // becomes the problem that the caller shows.
    if (const std::optional<QString> failure = failure_of([&] { stored = task.result(); })) {
        problem = *failure;
        return std::nullopt;
    }
    return stored;
}

// --- Sign-in with Microsoft or Google ---------------------------------------------------------

namespace {

// Without a value the system's browser is used; sign_in_clicked chooses between the two. The
// static inside the function exists from the first call on, independent of the order in which
// other globals are set up.
std::optional<std::function<bool(const QUrl&)>>& sign_in_browser() {
    static std::optional<std::function<bool(const QUrl&)>> opener;
    return opener;
}

// Whatever is not Google is labelled Microsoft, the empty provider included. That is harmless for
// the display, because update_sign_in_rows hides these rows when no provider is offered.
QString provider_label(const QString& provider) {
    return provider == OAUTH_PROVIDER_GOOGLE ? u"Google"_s : u"Microsoft"_s;
}

} // namespace

// Passing no value brings back the system's browser. The opener is read when a sign-in starts, so
// a change does not affect one already running. Its result tells whether the address could be
// opened.
void set_sign_in_browser_for_testing(std::optional<std::function<bool(const QUrl&)>> opener) {
    sign_in_browser() = std::move(opener);
}

// Defined here, where OAuthSignIn is a complete type: the unique_ptr sign_in_ needs that to delete
// its object.
OptionsPage::~OptionsPage() = default;

void OptionsPage::add_sign_in_rows(QFormLayout* form) {
    server_form_ = form;
    smtp_auth_combo_ = new QComboBox;
    smtp_auth_combo_->addItem(u"Passwort"_s, SMTP_AUTH_PASSWORD);
    // Must stay at index 1, as update_sign_in_rows renames the row by that index to "Anmeldung mit
    // Google" or "Anmeldung mit Microsoft". The data of the row is the same for both.
    smtp_auth_combo_->addItem(u"Anmeldung mit Microsoft"_s, SMTP_AUTH_OAUTH2);
    smtp_auth_combo_->setMaximumWidth(260);
    // Right under the provider choice, which decides whether it is offered.
    smtp_auth_combo_->setAccessibleName(u"Anmeldung"_s);
    form->insertRow(1, u"Anmeldung"_s, smtp_auth_combo_);

    oauth_client_id_edit_ = new QLineEdit;
    // Only a build that brings its own registration may leave the field empty.
    oauth_client_id_edit_->setPlaceholderText(
        default_oauth_client_id(OAUTH_PROVIDER_MICROSOFT).isEmpty()
            ? u"Client-ID Ihrer App-Registrierung"_s
            : u"leer: Client-ID des Programms"_s);
    add_row(form, u"Client-ID"_s, oauth_client_id_edit_);
    oauth_tenant_edit_ = new QLineEdit;
    oauth_tenant_edit_->setPlaceholderText(u"common"_s);
    add_row(form, u"Mandant"_s, oauth_tenant_edit_);

    // The two buttons share one widget because setRowVisible hides a form row by the widget that
    // stands in it.
    oauth_buttons_ = new QWidget;
    auto* row = new QHBoxLayout(oauth_buttons_);
    row->setContentsMargins(0, 0, 0, 0);
    oauth_sign_in_button_ = make_button(u"Mit Microsoft anmelden"_s, u"secondary"_s);
    row->addWidget(oauth_sign_in_button_);
    oauth_sign_out_button_ = make_button(u"Abmelden"_s, u"secondary"_s);
    row->addWidget(oauth_sign_out_button_);
    row->addStretch();
    form->addRow(QString(), oauth_buttons_);
    oauth_account_label_ = make_label(QString(), u"muted"_s);
    oauth_account_label_->setWordWrap(true);
    oauth_account_label_->setAccessibleName(u"Angemeldetes Konto"_s);
    form->addRow(QString(), oauth_account_label_);

    QObject::connect(oauth_sign_in_button_, &QPushButton::clicked, this,
                     &OptionsPage::sign_in_clicked);
    QObject::connect(oauth_sign_out_button_, &QPushButton::clicked, this,
                     &OptionsPage::sign_out_clicked);
    QObject::connect(smtp_auth_combo_, &QComboBox::currentIndexChanged, this,
                     &OptionsPage::update_sign_in_rows);
}

// Returns the provider whose sign-in fits the selected mail server, or the empty text when only a
// password will do. The rows shown, the settings saved and the sign-in itself all go by this one
// answer.
QString OptionsPage::sign_in_provider() const {
    const MailProvider* provider = selected_provider();
    if (provider == nullptr) {
        // A sign-in set up for a server that is no preset (a club's own identity server) stays.
        return configured_oauth_provider_;
    }
    switch (provider->sign_in) {
    case ProviderSignIn::PasswordOrGoogle:
        return OAUTH_PROVIDER_GOOGLE;
    case ProviderSignIn::PasswordOrMicrosoft:
    case ProviderSignIn::MicrosoftOnly:
        return OAUTH_PROVIDER_MICROSOFT;
    case ProviderSignIn::Password:
        break;
    }
    return {};
}

void OptionsPage::load_sign_in(const AppSettings& settings) {
    const QString provider = settings.oauth.provider;
    // Cleared first, so that a provider from an earlier load does not stay offered after the
    // settings have changed to a password. It is set only when the stored settings really use the
    // sign-in with one of the two known providers.
    configured_oauth_provider_.clear();
    if (settings.smtp.auth == SMTP_AUTH_OAUTH2 &&
        (provider == OAUTH_PROVIDER_MICROSOFT || provider == OAUTH_PROVIDER_GOOGLE)) {
        configured_oauth_provider_ = provider;
    }
    smtp_auth_combo_->setCurrentIndex(row_of(smtp_auth_combo_, settings.smtp.auth));
    oauth_client_id_edit_->setText(settings.oauth.client_id);
    oauth_tenant_edit_->setText(settings.oauth.tenant);
    update_sign_in_rows();
}

void OptionsPage::save_sign_in(AppSettings& settings) const {
    const QString provider = sign_in_provider();
    // The combo alone is not enough: its row is hidden for a provider without a sign-in, but it
    // may still stand on the sign-in from before. Such a server is saved with password login,
    // whatever the hidden combo says.
    const bool oauth = !provider.isEmpty() && smtp_auth_combo_->currentData() == SMTP_AUTH_OAUTH2;
    settings.smtp.auth = oauth ? SMTP_AUTH_OAUTH2 : SMTP_AUTH_PASSWORD;
    // With no sign-in offered, the provider already in the settings stays, so choosing a
    // password-only server for a while does not erase it.
    if (!provider.isEmpty()) {
        settings.oauth.provider = provider;
    }
    settings.oauth.client_id = oauth_client_id_edit_->text().trimmed();
    const QString tenant = oauth_tenant_edit_->text().trimmed();
    settings.oauth.tenant = tenant.isEmpty() ? DEFAULT_OAUTH_TENANT : tenant;
}

void OptionsPage::update_sign_in_rows() {
    // show_provider also calls this method, so it has to cope with rows that do not exist yet. The
    // account label is the last of them to be created, which makes it the sign that all are there.
    if (server_form_ == nullptr || oauth_account_label_ == nullptr) {
        return;
    }
    const QString provider = sign_in_provider();
    const bool offered = !provider.isEmpty();
    const bool oauth = offered && smtp_auth_combo_->currentData() == SMTP_AUTH_OAUTH2;
    const QString label = provider_label(provider);
    // Renames the row without changing the selected index, so currentIndexChanged does not call
    // this method again.
    smtp_auth_combo_->setItemText(1, u"Anmeldung mit "_s + label);
    // Without an offered provider only the password row is left. Google with the sign-in chosen
    // shows client ID, buttons and account, Microsoft the tenant as well. With "Passwort" chosen,
    // the combo and the password field are visible.
    server_form_->setRowVisible(smtp_auth_combo_, offered);
    server_form_->setRowVisible(oauth_client_id_edit_, oauth);
    server_form_->setRowVisible(oauth_tenant_edit_, oauth && provider == OAUTH_PROVIDER_MICROSOFT);
    server_form_->setRowVisible(oauth_buttons_, oauth);
    server_form_->setRowVisible(oauth_account_label_, oauth);
    // With the sign-in the password is not used.
    server_form_->setRowVisible(smtp_password_edit_, !oauth);
    const bool waiting = sign_in_ && sign_in_->running();
    oauth_sign_in_button_->setText(waiting ? u"Anmeldung abbrechen"_s
                                           : u"Mit "_s + label + u" anmelden"_s);
    oauth_sign_in_button_->setAccessibleName(oauth_sign_in_button_->text());
    // Only whether a token is stored counts; it is not decrypted here. That keeps the method cheap
    // enough to run at each change of the host or the provider.
    const bool signed_in = !stored_setting(settings_, u"oauth_refresh_token"_s).isEmpty();
    oauth_sign_out_button_->setEnabled(signed_in && !waiting);
    const QString account = stored_setting(settings_, u"oauth_account"_s);
    oauth_account_label_->setText(
        waiting     ? u"Warte auf die Anmeldung im Browser …"_s
        : signed_in ? (account.isEmpty() ? u"Angemeldet."_s : u"Angemeldet als %1."_s.arg(account))
                    : u"Nicht angemeldet."_s);
}

void OptionsPage::sign_in_clicked() {
    // The same button starts and cancels, in step with the text that update_sign_in_rows gives it.
    // This check also keeps a running sign-in from being replaced by a second one.
    if (sign_in_ && sign_in_->running()) {
        sign_in_->cancel();
        return;
    }
    const QString provider = sign_in_provider();
    if (provider.isEmpty()) {
        return;
    }
    OAuthSettings oauth;
    oauth.provider = provider;
    // Client ID and tenant are taken as typed, so a sign-in works before they are saved. The
    // secret and the two addresses come from the store.
    oauth.client_id = oauth_client_id_edit_->text().trimmed();
    oauth.client_secret = stored_setting(settings_, u"oauth_client_secret"_s);
    oauth.tenant = oauth_tenant_edit_->text().trimmed().isEmpty()
                       ? DEFAULT_OAUTH_TENANT
                       : oauth_tenant_edit_->text().trimmed();
    oauth.authorize_url = stored_setting(settings_, u"oauth_authorize_url"_s);
    oauth.token_url = stored_setting(settings_, u"oauth_token_url"_s);
    // With the copies in "Gesendet" on, the sign-in asks for the mailbox too.
    oauth.imap = sent_copy_options_->current_settings().copy;
    OAuthEndpoints endpoints;
    // Runs before a browser opens, so settings from which no endpoints can be made end in a
    // message and leave an earlier sign_in_ object in place.
    if (const auto failure = failure_of([&] { endpoints = oauth_endpoints(oauth); })) {
        show_critical(window(), u"Anmeldung"_s, *failure);
        return;
    }
    // The account is suggested to the sign-in page: the user name if there is one, otherwise the
    // sender's address. Both may be empty.
    const QString login_hint = smtp_username_edit_->text().trimmed().isEmpty()
                                   ? sender_email_edit_->text().trimmed()
                                   : smtp_username_edit_->text().trimmed();
    const auto opener =
        sign_in_browser().value_or([](const QUrl& url) { return QDesktopServices::openUrl(url); });
    // A finished sign-in is kept until the next one: it may still be sending the browser its
    // closing page.
    sign_in_ = std::make_unique<OAuthSignIn>(endpoints, login_hint, opener);
    // Connected before start(), so that a result or failure reported during the start is not
    // missed. Replacing sign_in_ deletes the former object, and its connections go with it.
    QObject::connect(
        sign_in_.get(), &OAuthSignIn::succeeded, this, [this](const OAuthSignInResult& result) {
            const auto failure = failure_of([&] { save_oauth_sign_in(settings_, result); });
            smtp_auth_combo_->setCurrentIndex(row_of(smtp_auth_combo_, SMTP_AUTH_OAUTH2));
            // Called directly because the combo emits nothing when it already stood on the
            // sign-in. It also reads the account from the store again, and the closing message
            // below uses that label's text.
            update_sign_in_rows();
            if (failure) {
                show_critical(window(), u"Anmeldung"_s, *failure);
                return;
            }
            show_information(window(), u"Anmeldung"_s, oauth_account_label_->text());
        });
    QObject::connect(sign_in_.get(), &OAuthSignIn::failed, this, [this](const QString& message) {
        update_sign_in_rows();
        show_critical(window(), u"Anmeldung"_s, message);
    });
    // False from start() while the sign-in is still running means that just the browser did not
    // open; the sign-in goes on waiting while the user opens the address by hand. If nothing is
    // running any more, this box is not shown.
    if (!sign_in_->start() && sign_in_ && sign_in_->running()) {
        // No browser: the address to copy by hand.
        show_information(window(), u"Anmeldung"_s,
                         u"Der Browser konnte nicht geöffnet werden. Bitte diese Adresse im "
                         u"Browser öffnen:\n"_s +
                             sign_in_->authorization_url().toString());
    }
    // Switches the button to "Anmeldung abbrechen" and the label to waiting. If the sign-in has
    // already ended, for instance while the box above was open, it shows that state instead.
    update_sign_in_rows();
}

// Takes effect in the store at once, without a save. The combo stays on the sign-in, so the rows
// remain visible and now read "Nicht angemeldet."; after a failure they are left as they were.
void OptionsPage::sign_out_clicked() {
    if (const auto failure = failure_of([this] { oauth_sign_out(settings_); })) {
        show_critical(window(), u"Abmelden"_s, *failure);
        return;
    }
    update_sign_in_rows();
}

} // namespace lindora
