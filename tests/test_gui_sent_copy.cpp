// The options of the copies in "Gesendet": loading and saving the keys, the provider's
// presets, the warning for a login in clear, and "Verbindung prüfen" against a real Dovecot.
#include "lindora/base/mail_providers.h"
#include "lindora/db/connection.h"
#include "lindora/db/stores.h"
#include "lindora/gui/dialogs.h"
#include "lindora/gui/sent_copy_options.h"
#include "tests/support/dovecot_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace lindora;

namespace {

// Searches the whole child tree and returns the first T whose accessible name equals the given
// text exactly, or null if there is none. Callers mostly use the result at once, so the German
// names in the cases must follow the widgets' names to the letter.
template <typename T> T* control(QWidget& parent, const QString& accessible_name) {
    for (T* child : parent.findChildren<T*>()) {
        if (child->accessibleName() == accessible_name)
            return child;
    }
    return nullptr;
}

} // namespace

class TestGuiSentCopy : public QObject {
    Q_OBJECT

private:
    // Qt Test runs all slots on one instance, so this folder is shared: another case calling
    // open() would find the keys that an earlier one saved.
    QTemporaryDir dir_;

    ClosingConnection open() {
        ClosingConnection conn = lindora::connect(dir_.filePath(u"birthdays.sqlite"_s));
        init_db(conn);
        return conn;
    }

private Q_SLOTS:
    // Runs the round trip from an empty database through the widgets to the raw keys, then back
    // into a second object.
    void every_control_is_named_and_saved() {
        ClosingConnection conn = open();
        SettingsRepository settings(conn);
        SentCopyOptions options;
        options.load(settings);
        // A widget without a name can't be identified by it, so the failure message gives its
        // class instead.
        for (QWidget* widget : options.tab_order())
            QVERIFY2(!widget->accessibleName().isEmpty(), widget->metaObject()->className());
        auto* copy =
            control<QCheckBox>(options, u"Kopie jeder gesendeten Mail in „Gesendet“ ablegen"_s);
        QVERIFY(copy);
        QVERIFY(!copy->isChecked());
        // Off: nothing to fill in.
        QVERIFY(!control<QLineEdit>(options, u"IMAP-Server"_s)->isEnabled());
        copy->setChecked(true);
        // The spaces around the host are deliberate: imap_host is compared without them below, so
        // saving has to trim.
        control<QLineEdit>(options, u"IMAP-Server"_s)->setText(u" imap.verein.example "_s);
        auto* security = control<QComboBox>(options, u"IMAP-Verschlüsselung"_s);
        // Looks the entry up by its data, not its visible label, so the label can be reworded. An
        // unknown key would give -1 and clear the selection.
        security->setCurrentIndex(security->findData(u"starttls"_s));
        // The port follows the encryption.
        QCOMPARE(control<QSpinBox>(options, u"IMAP-Port"_s)->value(), 143);
        // The umlaut and the ß have to reach the key unchanged: the setting holds the readable
        // name, not an encoded form for IMAP.
        control<QLineEdit>(options, u"Ordner"_s)->setText(u"Gesendete Grüße"_s);
        options.save(settings);
        QCOMPARE(settings.get(u"imap_copy"_s), u"1"_s);
        QCOMPARE(settings.get(u"imap_host"_s), u"imap.verein.example"_s);
        QCOMPARE(settings.get(u"imap_port"_s), u"143"_s);
        QCOMPARE(settings.get(u"imap_security"_s), u"starttls"_s);
        QCOMPARE(settings.get(u"imap_sent_folder"_s), u"Gesendete Grüße"_s);
        // No password typed: none stored, SMTP's is used.
        QCOMPARE(settings.get(u"imap_password"_s), QString());

        // A fresh object can get its values only from the database, not from what was typed into
        // the first one.
        SentCopyOptions again;
        again.load(settings);
        QVERIFY(control<QCheckBox>(again, copy->accessibleName())->isChecked());
        QCOMPARE(control<QSpinBox>(again, u"IMAP-Port"_s)->value(), 143);
    }

    void cleartext_is_warned() {
        SentCopyOptions options;
        // A child of a window that isn't shown reports isVisible() as false. Without this call the
        // first check of the warning would prove nothing and the second would fail.
        options.show();
        control<QCheckBox>(options, u"Kopie jeder gesendeten Mail in „Gesendet“ ablegen"_s)
            ->setChecked(true);
        auto* warning = control<QLabel>(options, u"Warnung zur IMAP-Verschlüsselung"_s);
        QVERIFY(!warning->isVisible());
        auto* security = control<QComboBox>(options, u"IMAP-Verschlüsselung"_s);
        security->setCurrentIndex(security->findData(u"none"_s));
        QVERIFY(warning->isVisible());
        QVERIFY(warning->text().contains(u"lesbar"_s));

        // Saving asks once; "Nein" saves nothing.
        QList<MessageRequest> asked;
        // The handler captures this variable by reference, so changing it later changes the reply
        // to the next question.
        QMessageBox::StandardButton answer = QMessageBox::No;
        const ScopedDialogHandler dialogs(
            DialogHandler{[&](QWidget*, const MessageRequest& request) {
                              asked.append(request);
                              return answer;
                          },
                          {},
                          {},
                          {}});
        QVERIFY(!options.confirm_cleartext());
        answer = QMessageBox::Yes;
        QVERIFY(options.confirm_cleartext());
        // Only a "Yes" is remembered. The first call asks and gets "No", the second asks again and
        // gets "Yes", and this third one returns true without a question, which leaves two
        // requests.
        QVERIFY(options.confirm_cleartext());
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked.first().title, u"Postfach ohne Verschlüsselung?"_s);
    }

    void providers_preset_the_server_or_say_they_file_themselves() {
        SentCopyOptions options;
        options.show();
        auto* copy =
            control<QCheckBox>(options, u"Kopie jeder gesendeten Mail in „Gesendet“ ablegen"_s);
        // Ticked first, so that the cases differ visibly: the GMX preset has to leave the tick
        // alone, while Gmail has to remove it and lock the box.
        copy->setChecked(true);
        options.apply_provider(provider_by_id(u"gmx"_s));
        QCOMPARE(control<QLineEdit>(options, u"IMAP-Server"_s)->text(), u"imap.gmx.net"_s);
        QCOMPARE(control<QSpinBox>(options, u"IMAP-Port"_s)->value(), 993);
        QVERIFY(copy->isChecked());
        options.apply_provider(provider_by_id(u"gmail"_s));
        QVERIFY(!copy->isChecked());
        QVERIFY(!copy->isEnabled());
        auto* note = control<QLabel>(options, u"Hinweis zur Kopie beim Anbieter"_s);
        QVERIFY(note->isVisible());
        QVERIFY2(note->text().contains(u"selbst in „Gesendet“ ab; eine Kopie ist nicht nötig"_s),
                 qPrintable(note->text()));
    }

    void check_shows_the_folder_found() {
        if (!test::DovecotFixture::available())
            QSKIP("Dovecot runs on Linux only");
        test::DovecotFixture dovecot;
        test::DovecotOptions server;
        // With two folders on the server, the name in the result shows that the right one was
        // picked.
        server.folders = {u"Entwürfe"_s, u"Gesendet"_s};
        server.sent_folder = u"Gesendet"_s;
        QVERIFY2(dovecot.start(server), qPrintable(dovecot.error()));
        SentCopyOptions options;
        options.show();
        // The login is the mail server's.
        options.set_smtp_login_source([] {
            // Only the login is filled in. Server and port come from the IMAP fields below, and
            // the IMAP password stays empty at first so that this one is used.
            SmtpSettings smtp;
            smtp.username = u"lindora"_s;
            smtp.password = u"geheim"_s;
            return smtp;
        });
        control<QCheckBox>(options, u"Kopie jeder gesendeten Mail in „Gesendet“ ablegen"_s)
            ->setChecked(true);
        control<QLineEdit>(options, u"IMAP-Server"_s)->setText(u"localhost"_s);
        // The encryption is left at its default, which therefore has to suit the fixture's IMAPS
        // port.
        control<QSpinBox>(options, u"IMAP-Port"_s)->setValue(dovecot.imaps_port());
        QTest::mouseClick(control<QPushButton>(options, u"Verbindung zum Postfach prüfen"_s),
                          Qt::LeftButton);
        // Read straight after the click without waiting, so the check has to be finished when the
        // click returns.
        auto* result = control<QLabel>(options, u"Ergebnis der Prüfung"_s);
        QVERIFY(result->isVisible());
        QVERIFY2(result->text().contains(u"Kopien gehen in den Ordner „Gesendet“"_s),
                 qPrintable(result->text()));

        // A password typed here takes precedence over the one from the login source: "falsch" is
        // sent instead of "geheim", and the login fails.
        control<QLineEdit>(options, u"IMAP-Passwort"_s)->setText(u"falsch"_s);
        QTest::mouseClick(control<QPushButton>(options, u"Verbindung zum Postfach prüfen"_s),
                          Qt::LeftButton);
        // Compares just the beginning, which leaves room for details after the sentence.
        QVERIFY2(result->text().startsWith(u"Die Anmeldung am IMAP-Server ist fehlgeschlagen."_s),
                 qPrintable(result->text()));
    }
};

QTEST_MAIN(TestGuiSentCopy)
#include "test_gui_sent_copy.moc"
