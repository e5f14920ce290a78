// Saving the options where no keyring can protect a password: everything else is stored, the
// stored password stays as it was, and the box says in German what is missing. Runs on a
// private session bus without any Secret Service.

#include "lindora/base/clock.h"
#include "lindora/gui/main_window.h"
#include "lindora/security/security.h"
#include "test_gui_support.h"
#include "tests/support/gui_case.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace lindora;
using namespace lindora::test;

class OptionsKeyringTest : public QObject, private GuiCase<> {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void save_without_keyring_keeps_the_password_data();
    void save_without_keyring_keeps_the_password();
    void empty_or_unchanged_password_needs_no_keyring();

private:
    void reopen();
    QString stored(const QString& key) { return window_->settings.get(key); }

    QList<MessageRequest> boxes_;
};

void OptionsKeyringTest::init() {
    begin_case(QDateTime(QDate(2024, 7, 3), QTime(7, 0)));
    boxes_.clear();
    dialogs_ = std::make_unique<ScopedDialogHandler>(
        DialogHandler{[this](QWidget*, const MessageRequest& request) {
                          boxes_.append(request);
                          return QMessageBox::Ok;
                      },
                      {},
                      {},
                      {}});
    reopen();
}

void OptionsKeyringTest::cleanup() {
    end_case();
}

void OptionsKeyringTest::reopen() {
    window_.reset();
    window_ = std::make_unique<MainWindow>(true);
}

void OptionsKeyringTest::save_without_keyring_keeps_the_password_data() {
    QTest::addColumn<QString>("before"); // the stored text before the save
    QTest::newRow("no password yet") << QString();
    // An earlier release's clear text: read as it is, and not lost by a failed save.
    QTest::newRow("clear text of an earlier release") << u"alt-geheim"_s;
}

void OptionsKeyringTest::save_without_keyring_keeps_the_password() {
#ifdef Q_OS_WIN
    QSKIP("Windows protects the password with DPAPI, which is always there.");
#endif
    QFETCH(QString, before);
    window_->settings.set(u"smtp_password"_s, before);
    reopen();
    QVERIFY(boxes_.isEmpty());
    const OptionsControls ui = options_ui(*window_);
    ui.smtp_host_edit->setText(u"smtp.verein.example"_s);
    ui.sender_email_edit->setText(u"info@verein.example"_s);
    ui.background_check->setChecked(false);
    ui.smtp_password_edit->setText(u"neu-geheim"_s);

    QTest::mouseClick(ui.save_options_button, Qt::LeftButton);

    // One box, the explanation; no "Optionen gespeichert." after it.
    QCOMPARE(boxes_.size(), 1);
    QCOMPARE(boxes_[0].icon, QMessageBox::Warning);
    QCOMPARE(boxes_[0].title, u"Passwort nicht gespeichert"_s);
    const QString& text = boxes_[0].text;
    QVERIFY2(text.contains(u"übrigen Optionen sind gespeichert"_s), qPrintable(text));
    QVERIFY2(text.contains(u"Schlüsselbund"_s), qPrintable(text));
    QVERIFY2(text.contains(u"GNOME Keyring"_s), qPrintable(text));
    for (const QString& jargon : {u"GDBus"_s, u"ServiceUnknown"_s, u"Error."_s}) {
        QVERIFY2(!text.contains(jargon), qPrintable(text));
    }
    QVERIFY(!text.contains(u"neu-geheim"_s));
    // Everything else is stored; the password is as it was.
    QCOMPARE(stored(u"smtp_host"_s), u"smtp.verein.example"_s);
    QCOMPARE(stored(u"sender_email"_s), u"info@verein.example"_s);
    QCOMPARE(stored(u"background_enabled"_s), u"0"_s);
    QCOMPARE(stored(u"smtp_password"_s), before);
    QVERIFY(ui.save_options_button->isEnabled());
    // The typed password stays in the field for a later try.
    QCOMPARE(ui.smtp_password_edit->text(), u"neu-geheim"_s);
}

void OptionsKeyringTest::empty_or_unchanged_password_needs_no_keyring() {
    const OptionsControls ui = options_ui(*window_);
    ui.smtp_host_edit->setText(u"smtp.verein.example"_s);
    ui.smtp_password_edit->clear();
    QTest::mouseClick(ui.save_options_button, Qt::LeftButton);
    QCOMPARE(boxes_.size(), 1);
    QCOMPARE(boxes_[0].text, u"Optionen gespeichert."_s);
    QCOMPARE(stored(u"smtp_password"_s), QString());
    QCOMPARE(stored(u"smtp_host"_s), u"smtp.verein.example"_s);
}

LINDORA_GUI_TEST_MAIN(OptionsKeyringTest)
#include "test_gui_options_keyring.moc"
