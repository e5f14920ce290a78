// Setting up the mail account on the options page: the provider presets with their hints, the
// suggestion from the sender address, the port that follows the encryption, the warning and the
// question before a login in clear, the stored encryption as the mailer reads it, and the test
// mail's box for failures the SMTP server really produces. Runs on a private session bus with
// its own Secret Service, so typed passwords are protected as in the program.

#include "lindora/base/clock.h"
#include "lindora/base/mail_providers.h"
#include "lindora/gui/main_window.h"
#include "test_gui_support.h"
#include "tests/support/gui_case.h"
#include "tests/support/gui_window.h"
#include "tests/support/smtp_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace lindora;
using namespace lindora::test;

namespace {

// The clock date of each case: init() starts it on this day at 07:00, so nothing on the page
// depends on the day the tests run.
const QDate TODAY(2024, 7, 3);
// Compared in two ways: the warning label must hold exactly this text, while the question before
// saving or sending only has to start with it.
const QString CLEARTEXT_WARNING = u"Das Passwort wird unverschlüsselt übertragen."_s;

// Records message boxes and text inputs, answering questions with `answer`.
class Dialogs {
public:
    // The handlers capture this, so the object must stay at one address while they are installed;
    // init() therefore keeps it behind a unique_ptr.
    Dialogs()
        : scope_(DialogHandler{[this](QWidget*, const MessageRequest& request) {
                                   boxes.append(request);
                                   // A box with nothing but OK is a plain message and gets OK. Any
                                   // other set of buttons is a question and gets the answer the
                                   // test has set at that moment.
                                   return request.buttons == QMessageBox::Ok ? QMessageBox::Ok
                                                                             : answer;
                               },
                               {},
                               [this](QWidget*, const TextRequest& request) {
                                   // Recorded even when recipient is empty, so a cancelled input
                                   // still counts as asked.
                                   inputs.append(request);
                                   return recipient;
                               },
                               {}}) {}
    // Grows over the whole case, also across reopen(), so tests compare running totals and not the
    // number since the last step.
    QList<MessageRequest> boxes;
    QList<TextRequest> inputs;
    QMessageBox::StandardButton answer = QMessageBox::No;
    std::optional<QString> recipient; // no value: cancel

private:
    // Declared last on purpose: it is built after the members its handlers use and destroyed
    // before them, so no handler can reach a member that is gone.
    ScopedDialogHandler scope_;
};

// The controls this test works with, found by their names for screen readers.
struct AccountControls {
    // Looks up each control when constructed. The pointers belong to the widgets of one page and
    // dangle after reopen(), so a test has to call ui() again after it.
    explicit AccountControls(const QWidget* page)
        : provider(control<QComboBox>(page, u"Anbieter"_s)),
          host(control<QLineEdit>(page, u"SMTP-Host"_s)),
          port(control<QSpinBox>(page, u"SMTP-Port"_s)),
          security(control<QComboBox>(page, u"Verschlüsselung"_s)),
          username(control<QLineEdit>(page, u"Benutzername"_s)),
          password(control<QLineEdit>(page, u"Passwort"_s)),
          sender(control<QLineEdit>(page, u"Absenderadresse"_s)),
          hint(control<QLabel>(page, u"Hinweis zum Anbieter"_s)),
          warning(control<QLabel>(page, u"Warnung zur Verschlüsselung"_s)),
          save(control<QPushButton>(page, u"Speichern"_s)) {}

    QComboBox* provider;
    QLineEdit* host;
    QSpinBox* port;
    QComboBox* security;
    QLineEdit* username;
    QLineEdit* password;
    QLineEdit* sender;
    QLabel* hint;
    QLabel* warning;
    QPushButton* save;
};

// Picks the row with that text, as a click into the list would.
void choose(QComboBox* combo, const QString& text) {
    // findText matches the whole text including letter case and gives -1 when there is no such
    // row.
    const int row = combo->findText(text);
    // A failed QVERIFY2 marks the test as failed but returns only from this helper; the calling
    // test goes on to its next line.
    QVERIFY2(row >= 0, qPrintable(text));
    // Picking the row that is already current emits no change signal, so nothing on the page
    // reacts to it.
    combo->setCurrentIndex(row);
}

// Types text into a field in place of what it holds; Return ends the editing.
void type_into(QWidget* field, const QString& text) {
    // Selecting all and deleting comes first because typing an empty text sends no keys; this way
    // type_into(field, QString()) still empties the field. Unlike setText or setValue, the key
    // presses also make the field report an edit by the user and, with Return, the end of editing.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

// Shown on the options page, whether or not the page is the one in front.
bool shown(const QWidget* widget) {
    // Climbs to the OptionsPage and asks for visibility relative to it. isVisible() would be false
    // for every control while the window is hidden or another page is in front, and could not tell
    // a hidden hint from a shown one.
    const QWidget* page = widget->parentWidget();
    while (page != nullptr && qobject_cast<const OptionsPage*>(page) == nullptr) {
        page = page->parentWidget();
    }
    return widget->isVisibleTo(page);
}

} // namespace

// QtTest runs init() and cleanup() around every data row, so each row starts with its own window
// and dialog recorder. A slot ending in _data fills the table for the slot of the same name
// without that ending.
class MailAccountTest : public QObject, private GuiCase<Dialogs> {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void provider_choice_fills_the_account_data();
    void provider_choice_fills_the_account();
    void other_provider_keeps_what_is_typed();
    void stored_or_typed_host_selects_its_provider_data();
    void stored_or_typed_host_selects_its_provider();
    void sender_domain_suggests_a_provider_data();
    void sender_domain_suggests_a_provider();
    void port_follows_the_encryption_data();
    void port_follows_the_encryption();
    void stored_encryption_is_read_as_the_mailer_reads_it_data();
    void stored_encryption_is_read_as_the_mailer_reads_it();
    void login_in_clear_is_warned_about_data();
    void login_in_clear_is_warned_about();
    void saving_a_login_in_clear_asks_once();
    void refused_question_stops_the_test_mail();
    void test_mail_box_explains_the_failure_data();
    void test_mail_box_explains_the_failure();
    void new_controls_are_named_and_in_the_tab_order();

private:
    MainWindow& window() { return *window_; }
    AccountControls ui() { return AccountControls(window_->options_page()); }
    // Writes to the settings behind the page's back. The controls show the value only after
    // reopen(), so tests call the two in that order.
    void set(const QString& key, const QString& value) { window_->settings.set(key, value); }
    // Reads what was really saved, as opposed to what the controls show.
    QString stored(const QString& key) { return window_->settings.get(key); }
    void reopen();
};

void MailAccountTest::init() {
    begin_case(QDateTime(TODAY, QTime(7, 0)));
    // Installed before the window is built, so a box opened during construction would be recorded
    // too and not wait for a click.
    dialogs_ = std::make_unique<Dialogs>();
    reopen();
}

void MailAccountTest::cleanup() {
    end_case();
}

void MailAccountTest::reopen() {
    // Destroys the old window first. A plain assignment would build the new one while the old one
    // still exists, and two windows would share the settings for a moment.
    window_.reset();
    window_ = window_with_test_tray();
}

void MailAccountTest::provider_choice_fills_the_account_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("typed_username");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("security");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("hint_part");
    QTest::newRow("GMX takes the sender address as user name")
        << u"GMX"_s << u" verein@gmx.de "_s << QString() << u"mail.gmx.net"_s << 587
        << u"STARTTLS (empfohlen)"_s << u"verein@gmx.de"_s << u"POP3 und IMAP Zugriff erlauben"_s;
    QTest::newRow("Gmail over SSL/TLS keeps a typed user name")
        << u"Gmail / Google Workspace"_s << u"chor@gmail.com"_s << u"kasse@gmail.com"_s
        << u"smtp.gmail.com"_s << 465 << u"SSL/TLS"_s << u"kasse@gmail.com"_s << u"App-Passwort"_s;
    QTest::newRow("T-Online without a sender leaves the user name empty")
        << u"T-Online"_s << QString() << QString() << u"securesmtp.t-online.de"_s << 587
        << u"STARTTLS (empfohlen)"_s << QString() << u"Passwort für E-Mail-Programme"_s;
    QTest::newRow("Outlook.com") << u"Outlook.com / Hotmail"_s << u"verein@outlook.de"_s
                                 << QString() << u"smtp-mail.outlook.com"_s << 587
                                 << u"STARTTLS (empfohlen)"_s << u"verein@outlook.de"_s
                                 << u"September 2024"_s;
    // "verein posteo" has no @, so the user name stays empty although a sender is present.
    QTest::newRow("a sender that is no address is not taken as user name")
        << u"Posteo"_s << u"verein posteo"_s << QString() << u"posteo.de"_s << 587
        << u"STARTTLS (empfohlen)"_s << QString() << u"Postfachschutz"_s;
}

void MailAccountTest::provider_choice_fills_the_account() {
    QFETCH(QString, provider);
    QFETCH(QString, sender);
    QFETCH(QString, typed_username);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, security);
    QFETCH(QString, username);
    QFETCH(QString, hint_part);
    const AccountControls c = ui();
    // Values of another server before: the preset replaces them.
    c.host->setText(u"smtp.alt.example"_s);
    // 2525 is no standard port, so choosing no encryption on the next line leaves it alone. The
    // preset must then replace even this port, unlike a suggestion from the sender address.
    c.port->setValue(2525);
    choose(c.security, u"Keine Verschlüsselung"_s);
    c.sender->setText(sender);
    c.username->setText(typed_username);
    QVERIFY(!shown(c.hint));

    // Everything checked below has to follow from this one choice.
    choose(c.provider, provider);

    QCOMPARE(c.host->text(), host);
    QCOMPARE(c.port->value(), port);
    QCOMPARE(c.security->currentText(), security);
    QCOMPARE(c.username->text(), username);
    // Filling in the host must not throw the selection back to another row, since the host also
    // selects a provider.
    QCOMPARE(c.provider->currentText(), provider);
    QVERIFY(shown(c.hint));
    QVERIFY2(c.hint->text().contains(hint_part), qPrintable(c.hint->text()));
    // The data row holds only a typical part of the hint; here the whole text is compared with the
    // entry found by the host.
    QCOMPARE(c.hint->text(), provider_by_host(host)->hint);
    QCOMPARE(c.username->placeholderText(), u"Vollständige E-Mail-Adresse"_s);
    // The page stood on no encryption before, so this also shows that the preset's encryption
    // takes a possible warning away.
    QVERIFY(!shown(c.warning));

    // Saved as shown, without a question.
    QVERIFY(window().options_page()->save_options_without_message());
    QCOMPARE(stored(u"smtp_host"_s), host);
    QCOMPARE(stored(u"smtp_port"_s), QString::number(port));
    QCOMPARE(stored(u"smtp_username"_s), username);
    // The save variant used here shows no confirmation, so any recorded box would be a question.
    QVERIFY(dialogs_->boxes.isEmpty());
}

void MailAccountTest::other_provider_keeps_what_is_typed() {
    const AccountControls c = ui();
    QCOMPARE(c.provider->currentText(), u"Anderer Anbieter"_s);
    QCOMPARE(c.provider->itemText(c.provider->count() - 1), u"Anderer Anbieter"_s);
    // One row per known provider plus "Anderer Anbieter", which is the last row and the one
    // selected with no host stored.
    QCOMPARE(c.provider->count(), int(mail_providers().size()) + 1);
    choose(c.provider, u"WEB.DE"_s);
    // Moved away from the preset's 587, so a reset of the port by the next choice would be
    // noticed.
    c.port->setValue(2587);

    choose(c.provider, u"Anderer Anbieter"_s);

    // Host, port and encryption stay as they were; only the hint and the placeholder of the user
    // name, which belong to the provider, disappear.
    QCOMPARE(c.host->text(), u"smtp.web.de"_s);
    QCOMPARE(c.port->value(), 2587);
    QCOMPARE(c.security->currentText(), u"STARTTLS (empfohlen)"_s);
    QVERIFY(!shown(c.hint));
    QCOMPARE(c.username->placeholderText(), QString());
}

void MailAccountTest::stored_or_typed_host_selects_its_provider_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("provider");
    QTest::newRow("GMX") << u"mail.gmx.net"_s << u"GMX"_s;
    // Only the comparison ignores blanks and capitals. The test also expects the field to keep "
    // SMTP.Web.DE " exactly as given.
    QTest::newRow("letter case and blanks do not count") << u" SMTP.Web.DE "_s << u"WEB.DE"_s;
    QTest::newRow("1&1") << u"smtp.1und1.de"_s << u"1&1"_s;
    QTest::newRow("the club's own server") << u"smtp.turnverein.example"_s << u"Anderer Anbieter"_s;
    QTest::newRow("no host") << QString() << u"Anderer Anbieter"_s;
}

void MailAccountTest::stored_or_typed_host_selects_its_provider() {
    QFETCH(QString, host);
    QFETCH(QString, provider);
    // Stored with a port and encryption of its own: loading changes neither.
    set(u"smtp_host"_s, host);
    set(u"smtp_port"_s, u"2525"_s);
    set(u"smtp_security"_s, u"ssl"_s);
    // The stored values reach the controls through a new window. 2525 with SSL/TLS fits none of
    // the presets, so a preset applied while loading would show up at once.
    reopen();
    AccountControls c = ui();
    QCOMPARE(c.provider->currentText(), provider);
    QCOMPARE(shown(c.hint), provider != u"Anderer Anbieter"_s);
    QCOMPARE(c.host->text(), host);
    QCOMPARE(c.port->value(), 2525);
    QCOMPARE(c.security->currentText(), u"SSL/TLS"_s);

    // Typed by hand: the same choice, and nothing else changes.
    reopen();
    c = ui();
    // An unknown host goes first so that the provider really has to change when the host of the
    // row is typed. Without it the stored host would already have selected the right row.
    type_into(c.host, u"smtp.other.example"_s);
    QCOMPARE(c.provider->currentText(), u"Anderer Anbieter"_s);
    type_into(c.host, host);
    QCOMPARE(c.provider->currentText(), provider);
    QCOMPARE(c.host->text(), host);
    // Recognising a typed host selects the provider and its hint but applies no preset: choosing
    // GMX from the list would set 587, typing its host leaves 2525.
    QCOMPARE(c.port->value(), 2525);
    QCOMPARE(c.security->currentText(), u"SSL/TLS"_s);
}

void MailAccountTest::sender_domain_suggests_a_provider_data() {
    QTest::addColumn<QString>("host");     // typed before the sender
    QTest::addColumn<int>("port");         // typed before the sender; 0: as loaded
    QTest::addColumn<QString>("username"); // typed before the sender
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("shown_host");
    QTest::addColumn<int>("shown_port");
    QTest::addColumn<QString>("shown_username");
    QTest::newRow("GMX, letter case does not count")
        << QString() << 0 << QString() << u"Kasse@GMX.net"_s << u"GMX"_s << u"mail.gmx.net"_s << 587
        << u"Kasse@GMX.net"_s;
    QTest::newRow("hotmail.de suggests Outlook.com")
        << QString() << 0 << QString() << u"info@hotmail.de"_s << u"Outlook.com / Hotmail"_s
        << u"smtp-mail.outlook.com"_s << 587 << u"info@hotmail.de"_s;
    // The suggestion fills host and user name but spares a port that is not a standard one; the
    // explicit choice of a provider would overwrite 2525.
    QTest::newRow("a port of one's own stays")
        << QString() << 2525 << QString() << u"chor@web.de"_s << u"WEB.DE"_s << u"smtp.web.de"_s
        << 2525 << u"chor@web.de"_s;
    QTest::newRow("a typed user name stays") << QString() << 0 << u"kasse"_s << u"chor@posteo.de"_s
                                             << u"Posteo"_s << u"posteo.de"_s << 587 << u"kasse"_s;
    // With a host present the suggestion is dropped as a whole: the user name stays empty too,
    // although gmx.de is a known domain.
    QTest::newRow("a typed host is not replaced")
        << u"smtp.verein.example"_s << 0 << QString() << u"chor@gmx.de"_s << u"Anderer Anbieter"_s
        << u"smtp.verein.example"_s << 587 << QString();
    QTest::newRow("a domain of no provider")
        << QString() << 0 << QString() << u"chor@verein.example"_s << u"Anderer Anbieter"_s
        << QString() << 587 << QString();
}

void MailAccountTest::sender_domain_suggests_a_provider() {
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, username);
    QFETCH(QString, sender);
    QFETCH(QString, provider);
    QFETCH(QString, shown_host);
    QFETCH(int, shown_port);
    QFETCH(QString, shown_username);
    const AccountControls c = ui();
    // An empty column, or 0 for the port, means the field is not touched at all, which differs
    // from typing an empty value into it.
    if (!host.isEmpty()) {
        type_into(c.host, host);
    }
    if (port != 0) {
        type_into(c.port, QString::number(port));
    }
    if (!username.isEmpty()) {
        type_into(c.username, username);
    }

    // The sender comes last because its end of editing triggers the suggestion, which looks at
    // what the other fields hold by then.
    type_into(c.sender, sender);

    QCOMPARE(c.provider->currentText(), provider);
    QCOMPARE(c.host->text(), shown_host);
    QCOMPARE(c.port->value(), shown_port);
    QCOMPARE(c.username->text(), shown_username);
    QCOMPARE(c.sender->text(), sender);
    // Holds for every row: the presets suggested here use STARTTLS, and the rows without a
    // suggestion keep the default.
    QCOMPARE(c.security->currentText(), u"STARTTLS (empfohlen)"_s);
    QCOMPARE(shown(c.hint), provider != u"Anderer Anbieter"_s);
}

void MailAccountTest::port_follows_the_encryption_data() {
    QTest::addColumn<QString>("stored_port");
    QTest::addColumn<QString>("typed_port"); // empty: none typed
    QTest::addColumn<QString>("provider");   // empty: none chosen
    QTest::addColumn<QStringList>("choices");
    QTest::addColumn<QList<int>>("ports"); // after each choice
    const QString starttls = u"STARTTLS (empfohlen)"_s;
    const QString ssl = u"SSL/TLS"_s;
    const QString none = u"Keine Verschlüsselung"_s;
    // Starting from 587 with STARTTLS, the port goes to 465 for SSL/TLS, to 25 for no encryption
    // and back to 587.
    QTest::newRow("the standard ports follow")
        << u"587"_s << QString() << QString() << QStringList{ssl, none, starttls}
        << QList<int>{465, 25, 587};
    // What counts is the number, not who entered it: 25 typed under STARTTLS is still a standard
    // port and becomes 465 with SSL/TLS.
    QTest::newRow("a standard port typed follows as well")
        << u"587"_s << u"25"_s << QString() << QStringList{ssl, starttls} << QList<int>{465, 587};
    QTest::newRow("a stored port of one's own stays")
        << u"2525"_s << QString() << QString() << QStringList{ssl, none} << QList<int>{2525, 2525};
    // 10587 is not a standard port, so all three choices leave it as it is.
    QTest::newRow("a typed port of one's own stays")
        << u"587"_s << u"10587"_s << QString() << QStringList{ssl, none, starttls}
        << QList<int>{10587, 10587, 10587};
    // Choosing the provider has already set SSL/TLS with 465, so the first choice in the list is a
    // real change to 587 and the second one goes back.
    QTest::newRow("Gmail's ports") << u"587"_s << QString() << u"Gmail / Google Workspace"_s
                                   << QStringList{starttls, ssl} << QList<int>{587, 465};
    QTest::newRow("SSL/TLS where the provider offers none: the standard port")
        << u"587"_s << QString() << u"Microsoft 365"_s << QStringList{ssl, starttls}
        << QList<int>{465, 587};
    QTest::newRow("a port typed after the provider stays")
        << u"587"_s << u"2465"_s << u"IONOS"_s << QStringList{ssl, starttls}
        << QList<int>{2465, 2465};
}

void MailAccountTest::port_follows_the_encryption() {
    QFETCH(QString, stored_port);
    QFETCH(QString, typed_port);
    QFETCH(QString, provider);
    QFETCH(QStringList, choices);
    QFETCH(QList<int>, ports);
    set(u"smtp_port"_s, stored_port);
    reopen();
    const AccountControls c = ui();
    // The provider is chosen before the port is typed. The other way round its preset would
    // overwrite the typed port, and the IONOS row could not end at 2465.
    if (!provider.isEmpty()) {
        choose(c.provider, provider);
    }
    if (!typed_port.isEmpty()) {
        type_into(c.port, typed_port);
        // Makes sure the spin box accepted the number as typed; otherwise the comparison below
        // would fail for a misleading reason.
        QCOMPARE(c.port->value(), typed_port.toInt());
    }
    // The ports are collected and compared as one list after the loop, so the whole sequence is
    // judged together.
    QList<int> seen;
    for (const QString& choice : std::as_const(choices)) {
        choose(c.security, choice);
        seen.append(c.port->value());
    }
    QCOMPARE(seen, ports);
    // Succeeds without a question even for the row that ends with no encryption, because no user
    // name is set and so there is no login to protect.
    QVERIFY(window().options_page()->save_options_without_message());
    QCOMPARE(stored(u"smtp_port"_s), QString::number(ports.constLast()));
}

void MailAccountTest::stored_encryption_is_read_as_the_mailer_reads_it_data() {
    // The columns are the text in the settings, the row the box shows for it, and the text after
    // saving. The last equals the first in every row, so reading leniently must not turn " none"
    // into "none".
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("saved");
    // Saving other options keeps the stored text as it was.
    QTest::newRow("empty: the default STARTTLS")
        << QString() << u"STARTTLS (empfohlen)"_s << QString();
    QTest::newRow("blank before none") << u" none"_s << u"Keine Verschlüsselung"_s << u" none"_s;
    QTest::newRow("NONE in capitals") << u"NONE"_s << u"Keine Verschlüsselung"_s << u"NONE"_s;
    QTest::newRow("blank after starttls")
        << u"starttls "_s << u"STARTTLS (empfohlen)"_s << u"starttls "_s;
    QTest::newRow("SSL in capitals") << u"SSL"_s << u"SSL/TLS"_s << u"SSL"_s;
    // Refused by the mailer: shown as what it is, not as a choice it is not.
    QTest::newRow("refused by the mailer") << u"tls"_s << u"„tls“ (unbekannt)"_s << u"tls"_s;
}

void MailAccountTest::stored_encryption_is_read_as_the_mailer_reads_it() {
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QFETCH(QString, saved);
    set(u"smtp_security"_s, stored);
    set(u"smtp_username"_s, u"kasse@verein.example"_s);
    reopen();
    const AccountControls c = ui();
    // The unknown value gets a row of its own in the box instead of falling back to STARTTLS.
    QCOMPARE(c.security->currentText(), shown);
    // What the mailer would send in clear is shown as such, warning included.
    QCOMPARE(::shown(c.warning), shown == u"Keine Verschlüsselung"_s);
    // Stored knowingly: saving it again does not ask.
    QVERIFY(window().options_page()->save_options_without_message());
    QVERIFY(dialogs_->boxes.isEmpty());
    QCOMPARE(this->stored(u"smtp_security"_s), saved);
}

void MailAccountTest::login_in_clear_is_warned_about_data() {
    QTest::addColumn<QString>("security");
    QTest::addColumn<QString>("username");
    QTest::addColumn<bool>("warned");
    QTest::newRow("no encryption with a user name")
        << u"Keine Verschlüsselung"_s << u"kasse"_s << true;
    QTest::newRow("no encryption without login")
        << u"Keine Verschlüsselung"_s << QString() << false;
    // Three blanks count as no user name, so blanks alone must not raise the warning.
    QTest::newRow("a user name of blanks is no login")
        << u"Keine Verschlüsselung"_s << u"   "_s << false;
    QTest::newRow("STARTTLS") << u"STARTTLS (empfohlen)"_s << u"kasse"_s << false;
    QTest::newRow("SSL/TLS") << u"SSL/TLS"_s << u"kasse"_s << false;
}

void MailAccountTest::login_in_clear_is_warned_about() {
    QFETCH(QString, security);
    QFETCH(QString, username);
    QFETCH(bool, warned);
    const AccountControls c = ui();
    // The default is STARTTLS, so the label starts hidden and has to appear through the steps that
    // follow.
    QVERIFY(!shown(c.warning));
    choose(c.security, security);
    type_into(c.username, username);
    QCOMPARE(shown(c.warning), warned);
    // Checked for every row, since the label carries its text even while it is hidden.
    QCOMPARE(c.warning->text(), CLEARTEXT_WARNING);
    // The warning goes away with the user name.
    type_into(c.username, QString());
    QVERIFY(!shown(c.warning));
}

void MailAccountTest::saving_a_login_in_clear_asks_once() {
    AccountControls c = ui();
    c.host->setText(u"mail.verein.example"_s);
    choose(c.security, u"Keine Verschlüsselung"_s);
    type_into(c.username, u"kasse"_s);
    // The port followed the encryption from 587 to 25; this value is expected in the settings
    // further down.
    QCOMPARE(c.port->value(), 25);

    // "No": nothing is saved, and nothing says it was.
    dialogs_->answer = QMessageBox::No;
    // Clicks the real button, because only this way of saving ends with the message "Optionen
    // gespeichert."; the direct call used further down shows none.
    QTest::mouseClick(c.save, Qt::LeftButton);
    QCOMPARE(dialogs_->boxes.size(), 1);
    // A copy, not a reference: the list grows with later boxes and may move its elements.
    const MessageRequest question = dialogs_->boxes[0];
    QCOMPARE(question.icon, QMessageBox::Warning);
    QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No);
    // Pressing Return in the box must not agree to sending the password in clear.
    QCOMPARE(question.default_button, QMessageBox::No);
    QVERIFY2(question.text.startsWith(CLEARTEXT_WARNING), qPrintable(question.text));
    // The host was changed as well, so an empty value proves that the refusal stopped the whole
    // save and not just the encryption.
    QCOMPARE(stored(u"smtp_host"_s), QString());
    QCOMPARE(stored(u"smtp_security"_s), u"starttls"_s);
    // The refusal leaves the choice on the page, so the user can correct it or save again.
    QCOMPARE(c.security->currentText(), u"Keine Verschlüsselung"_s);

    // "Yes": saved; the next saves do not ask again.
    dialogs_->answer = QMessageBox::Yes;
    QTest::mouseClick(c.save, Qt::LeftButton);
    // One box from the refused save, then the question again and the confirmation: 1 + 2 = 3. A
    // "No" is not remembered, so the second click asks anew.
    QCOMPARE(dialogs_->boxes.size(), 3);
    QCOMPARE(dialogs_->boxes[1].text, question.text);
    QCOMPARE(dialogs_->boxes[2].text, u"Optionen gespeichert."_s);
    QCOMPARE(stored(u"smtp_security"_s), u"none"_s);
    QCOMPARE(stored(u"smtp_username"_s), u"kasse"_s);
    QCOMPARE(stored(u"smtp_port"_s), u"25"_s);
    // A changed user name does not renew the question; the agreement belongs to the choice of no
    // encryption.
    type_into(c.username, u"kasse2"_s);
    QVERIFY(window().options_page()->save_options_without_message());
    QCOMPARE(dialogs_->boxes.size(), 3);

    // Encrypted in between, then in clear once more: asked again.
    choose(c.security, u"STARTTLS (empfohlen)"_s);
    choose(c.security, u"Keine Verschlüsselung"_s);
    dialogs_->answer = QMessageBox::No;
    // A refusal is reported to the caller as false, and the user name saved before stays in place.
    QVERIFY(!window().options_page()->save_options_without_message());
    QCOMPARE(dialogs_->boxes.size(), 4);
    QCOMPARE(stored(u"smtp_username"_s), u"kasse2"_s);

    // After the next start, what is stored counts as agreed to; the warning still shows.
    reopen();
    // The old pointers went with the old window, so the controls have to be looked up again.
    c = ui();
    QVERIFY(shown(c.warning));
    QVERIFY(window().options_page()->save_options_without_message());
    // The recorder outlives the window, so the count is still the 4 from before; a fifth box would
    // mean the new window had asked.
    QCOMPARE(dialogs_->boxes.size(), 4);
}

void MailAccountTest::refused_question_stops_the_test_mail() {
    SmtpFixture server;
    SmtpServerOptions options;
    // Only the login is switched on and no TLS is requested, so the settings below describe a
    // login in clear.
    options.auth = true;
    QVERIFY2(server.start(options), qPrintable(server.error()));
    const SmtpSettings smtp = server.settings();
    const AccountControls c = ui();
    c.host->setText(smtp.host);
    choose(c.security, u"Keine Verschlüsselung"_s);
    // Set after the encryption, because choosing none moves a standard port to 25 and the server
    // listens on a port of its own.
    c.port->setValue(smtp.port);
    c.username->setText(smtp.username);
    c.password->setText(smtp.password);
    c.sender->setText(smtp.sender_email);
    dialogs_->recipient = u"probe@example.org"_s;

    dialogs_->answer = QMessageBox::No;
    window().options_page()->send_test();
    QCOMPARE(dialogs_->boxes.size(), 1);
    QVERIFY(dialogs_->boxes[0].text.startsWith(CLEARTEXT_WARNING));
    // The question comes before the recipient is asked for; after "No" neither the input nor a
    // connection may follow.
    QVERIFY(dialogs_->inputs.isEmpty());
    QCOMPARE(server.connections(), 0);

    // Agreed to: the test mail goes out as the page says.
    dialogs_->answer = QMessageBox::Yes;
    window().options_page()->send_test();
    QCOMPARE(dialogs_->inputs.size(), 1);
    // The first question, the same question again, and the message of success make 3.
    QCOMPARE(dialogs_->boxes.size(), 3);
    QCOMPARE(dialogs_->boxes[2].text, u"Grußkarten-Testmail gesendet."_s);
    QCOMPARE(server.messages().size(), 1);
}

void MailAccountTest::test_mail_box_explains_the_failure_data() {
    QTest::addColumn<bool>("untrusted");
    QTest::addColumn<QString>("auth_reply");
    QTest::addColumn<QString>("explanation");
    QTest::addColumn<QString>("original");
    // The server's reply is known word for word here, so the box must end with it.
    QTest::newRow("refused login") << false << u"535 5.7.8 Authentication credentials invalid"_s
                                   << u"Der Server hat die Anmeldung abgelehnt."_s
                                   << u"535 5.7.8 Authentication credentials invalid"_s;
    // With an untrusted certificate the wording comes from the library, so the original stays
    // empty and only some text is required.
    QTest::newRow("untrusted certificate")
        << true << QString() << u"Dem Zertifikat des Servers wird nicht vertraut"_s << QString();
}

void MailAccountTest::test_mail_box_explains_the_failure() {
    QFETCH(bool, untrusted);
    QFETCH(QString, auth_reply);
    QFETCH(QString, explanation);
    QFETCH(QString, original);
    SmtpFixture server;
    SmtpServerOptions options;
    options.tls = SmtpServerOptions::Tls::StartTls;
    options.auth = true;
    options.auth_reply = auth_reply;
    options.untrusted_certificate = untrusted;
    QVERIFY2(server.start(options), qPrintable(server.error()));
    const SmtpSettings smtp = server.settings();
    const AccountControls c = ui();
    c.host->setText(smtp.host);
    choose(c.security, u"STARTTLS (empfohlen)"_s);
    // The server's own port goes in after the encryption, so the choice above cannot change it.
    c.port->setValue(smtp.port);
    c.username->setText(smtp.username);
    c.password->setText(smtp.password);
    c.sender->setText(smtp.sender_email);
    dialogs_->recipient = u"probe@example.org"_s;

    window().options_page()->send_test();

    // The failure is the only box: with STARTTLS no question about a login in clear comes first.
    QCOMPARE(dialogs_->boxes.size(), 1);
    const MessageRequest box = dialogs_->boxes[0];
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.title, u"Testmail fehlgeschlagen"_s);
    // The explanation first, then, after a blank line, what the server or the library said.
    QVERIFY2(box.text.startsWith(explanation), qPrintable(box.text));
    const qsizetype gap = box.text.indexOf(u"\n\nMeldung: "_s);
    // Fails both for -1, where the separator is missing, and for 0, where nothing stands before
    // it.
    QVERIFY2(gap > 0, qPrintable(box.text));
    // The separator is 11 characters long, two line breaks, the eight of "Meldung:" and a blank,
    // so gap + 11 is where the original message begins.
    QVERIFY2(!box.text.mid(gap + 11).trimmed().isEmpty(), qPrintable(box.text));
    if (!original.isEmpty()) {
        QVERIFY2(box.text.endsWith(original), qPrintable(box.text));
    }
    // Neither failure may let the mail through: the server must not have accepted any message.
    QVERIFY(server.messages().isEmpty());
}

void MailAccountTest::new_controls_are_named_and_in_the_tab_order() {
    const AccountControls c = ui();
    QCOMPARE(c.provider->accessibleName(), u"Anbieter"_s);
    QCOMPARE(c.hint->accessibleName(), u"Hinweis zum Anbieter"_s);
    QCOMPARE(c.warning->accessibleName(), u"Warnung zur Verschlüsselung"_s);
    // The hint and the warning are whole sentences; without wrapping, a label asks for the width
    // of its full text and would stretch the page.
    QVERIFY(c.hint->wordWrap());
    QVERIFY(c.warning->wordWrap());
    MainWindow& w = window();
    w.show();
    w.show_page(w.pages->indexOf(w.options_page()));
    // Keyboard focus moves only in an active window, so Tab must wait until this one is.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // The provider comes first in the server panel: after the header's buttons, before the host.
    control<QPushButton>(w.options_page(), u"Testmail senden"_s)->setFocus(Qt::TabFocusReason);
    // The key goes to whichever widget holds the focus at that moment, so each step checks the
    // real tab order and not an assumed one.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), c.provider);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), c.host);
    w.hide();
}

LINDORA_GUI_TEST_MAIN(MailAccountTest)
#include "test_gui_mail_account.moc"
