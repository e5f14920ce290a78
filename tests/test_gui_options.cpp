// The options page: its controls and what they show of the stored settings, the one save with
// its key order, the mail-mode rules, the test mail to a real SMTP server on loopback, the
// Windows operations off Windows, an unreadable stored password and a locked database.
// Runs on a private session bus with its own Secret Service, so typed passwords are protected
// as in the program.

#include "lindora/base/clock.h"
#include "lindora/db/members.h"
#include "lindora/gui/jubilee_options.h"
#include "lindora/gui/main_window.h"
#include "lindora/gui/options_page.h"
#include "lindora/integration/autostart.h"
#include "lindora/integration/scheduler.h"
#include "lindora/oauth/oauth.h"
#include "lindora/security/security.h"
#include "lindora/settings/settings.h"
#include "test_gui_support.h"
#include "tests/support/gui_case.h"
#include "tests/support/gui_window.h"
#include "tests/support/oauth_fixture.h"
#include "tests/support/smtp_fixture.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimeEdit>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <functional>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace lindora;
using namespace lindora::test;

namespace {

// Drives the options page of a real main window through its widgets and compares three things:
// what the controls show, what the settings table holds and which dialogs were asked for. A
// typical test seeds settings with set(), calls reopen() so that a new window loads them, acts on
// the controls, saves and reads back with stored(). Dialogs never block, because a DialogRecorder
// answers them. Mail goes to a loopback server that use_server() starts, and time moves only by
// the test clock, which init() puts at 07:00 on TODAY. Birthdays and the mark of the last check
// are compared with this same date.
const QDate TODAY(2024, 7, 3);

// Records message boxes and text inputs instead of showing them.
class DialogRecorder {
public:
    // The handlers capture this, so a recorder has to stay at the address where it was built.
    // init() creates it with make_unique and hands only the pointer around, which keeps that true.
    DialogRecorder()
        : scope_(DialogHandler{[this](QWidget*, const MessageRequest& request) {
                                   // Recording and answering happen in the same call, so code that
                                   // opens a message box goes on at once as if the user had
                                   // pressed OK. A test can therefore count the boxes right after
                                   // a click.
                                   boxes.append(request);
                                   return QMessageBox::Ok;
                               },
                               {},
                               [this](QWidget*, const TextRequest& request) {
                                   // The request is recorded before the hook below runs. If the
                                   // hook made the page ask a second time, that question would
                                   // show up as a second entry in inputs.
                                   inputs.append(request);
                                   if (during_input) {
                                       during_input();
                                   }
                                   // The answer is read only now, after the hook, and it is not
                                   // used up: later questions in the same test get the same one
                                   // until the test sets another.
                                   return answer;
                               },
                               {}}) {}
    // Entries add up until a test clears them. Tests that go through several steps either clear
    // the list between them or expect a growing count, as the locked-database test does with 1, 2
    // and 3.
    QList<MessageRequest> boxes;
    QList<TextRequest> inputs;
    std::optional<QString> answer; // no value: cancel
    // Runs while the question counts as open, that is, with the asking method still on the call
    // stack. It is called for each text input, so a hook that leads to another question would call
    // itself again.
    std::function<void()> during_input;

private:
    // Has to stay the last member. Members are built in the order of declaration and destroyed in
    // reverse, so the lists, the answer and the hook exist before the handler is installed and
    // still exist when the scope ends.
    ScopedDialogHandler scope_;
};

// Searches the panel's labels at any depth and takes the first whose dynamic property "role" says
// sectionTitle. A label without the property yields an empty string there and is passed over.
// Without a match the result is empty, so a comparison with an expected title fails instead of
// crashing.
QString section_title(const QWidget* panel) {
    const auto labels = panel->findChildren<QLabel*>();
    for (const QLabel* label : labels) {
        if (label->property("role").toString() == u"sectionTitle"_s) {
            return label->text();
        }
    }
    return {};
}

// Walks record, "message", the named list, its first entry and that entry's "address". Qt's JSON
// classes give empty objects and arrays for missing keys, so a mail without the field yields an
// empty string and needs no check by the caller.
QString first_address(const QJsonObject& record, const char* field) {
    const QJsonArray list = record[u"message"_s].toObject()[QLatin1String(field)].toArray();
    return list.isEmpty() ? QString() : list[0].toObject()[u"address"_s].toString();
}

// Takes the same path as first_address() but reads the name beside the address, which shows
// whether a sender name with an umlaut came through the mail headers intact.
QString first_display_name(const QJsonObject& record, const char* field) {
    const QJsonArray list = record[u"message"_s].toObject()[QLatin1String(field)].toArray();
    return list.isEmpty() ? QString() : list[0].toObject()[u"display_name"_s].toString();
}

// Writes of the settings table in the order they happen, recorded by temporary triggers on
// the window's own connection (they leave the file untouched).
void record_setting_writes(SQLite::Database& db) {
    // An INTEGER PRIMARY KEY that is left out of an INSERT is numbered upwards by SQLite, so n
    // keeps the order of the writes. A temporary table can be seen only by the connection that
    // made it, so setting_writes() has to be given the same db.
    db.exec("CREATE TEMP TABLE setting_writes (n INTEGER PRIMARY KEY, key TEXT)");
    // Inserts and updates need a trigger each, because a setting may be written as a new row or
    // over an old one. The main. prefix ties the temporary trigger to the table in the database
    // file.
    db.exec("CREATE TEMP TRIGGER setting_inserted AFTER INSERT ON main.settings "
            "BEGIN INSERT INTO setting_writes (key) VALUES (new.key); END");
    // SQLite fires an update trigger also when the new value equals the old one. A needless
    // rewrite of an unchanged option would therefore appear in the list as well.
    db.exec("CREATE TEMP TRIGGER setting_updated AFTER UPDATE ON main.settings "
            "BEGIN INSERT INTO setting_writes (key) VALUES (new.key); END");
}

// Returns the keys as often as they were written, without merging repeats: an option written twice
// in one save would stand twice in the list and break the comparison with the expected order.
QStringList setting_writes(SQLite::Database& db) {
    QStringList keys;
    SQLite::Statement query(db, "SELECT key FROM setting_writes ORDER BY n");
    while (query.executeStep()) {
        keys.append(QString::fromStdString(query.getColumn(0).getString()));
    }
    return keys;
}

} // namespace

// Qt Test calls init() before and cleanup() after each test function, and for a test with a _data
// slot once per row, so rows do not share a window, a recorder or a server. The window and the
// recorder are members that come from GuiCase. QObject has to stay the first base class, as moc
// demands.
class OptionsTest : public QObject, private GuiCase<DialogRecorder> {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void page_holds_the_buttons_and_four_panels();
    void stored_mail_mode_is_shown_by_the_boxes_data();
    void stored_mail_mode_is_shown_by_the_boxes();
    void mail_boxes_keep_one_on_and_enable_their_controls_data();
    void mail_boxes_keep_one_on_and_enable_their_controls();
    void stored_values_are_shown_and_saved_data();
    void stored_values_are_shown_and_saved();
    void reminders_alone_without_a_recipient_are_refused();
    void stored_reminders_alone_survive_refresh_and_restart();
    void recipients_are_stored_as_typed_and_shown_one_per_line();
    void save_writes_the_changed_keys_in_order_and_empties_the_mark();
    void pause_box_writes_only_the_pause();
    void saving_rearms_todays_check_without_sending_twice();
    void test_mail_proposes_a_recipient_from_the_page_data();
    void test_mail_proposes_a_recipient_from_the_page();
    void test_mail_arrives_as_the_page_says();
    void test_mail_without_host_fails_in_a_box();
    void windows_operations_report_the_platform_message_data();
    void windows_operations_report_the_platform_message();
    void unreadable_password_does_not_stop_the_start_data();
    void unreadable_password_does_not_stop_the_start();
    void locked_database_on_save_keeps_the_page_usable();
    void controls_are_named_and_the_password_is_not_readable();
    void tab_order_follows_the_panels();
    void limits_digest_defaults_and_retention_round_trip_data();
    void limits_digest_defaults_and_retention_round_trip();
    void jubilee_options_round_trip();
    void provider_preset_fills_the_sending_limits_data();
    void provider_preset_fills_the_sending_limits();
    void suggested_provider_keeps_limits_the_user_set();
    void digest_box_follows_the_info_mail_box();
    void saved_defaults_are_what_a_new_member_gets();
    void password_goes_to_the_keyring_only_when_needed_data();
    void password_goes_to_the_keyring_only_when_needed();
    void sign_in_with_microsoft_end_to_end();
    void sign_in_can_be_cancelled();
    void sign_in_for_a_server_without_preset_is_kept();

private:
    // Valid only between reopen() and the next reset of the window. A reference or a widget
    // pointer taken from it before a reopen() must not be used afterwards, because the old window
    // is destroyed there.
    MainWindow& window() { return *window_; }
    // Writes straight to the settings, past the page. The controls go on showing the old value
    // until load_options() or reopen() reads the settings again.
    void set(const QString& key, const QString& value) { window_->settings.set(key, value); }
    // Reads the settings and not the controls, so it tells what a save has really stored. Tests
    // that have a local variable named stored hide this method and must call it through this.
    QString stored(const QString& key) { return window_->settings.get(key); }
    // A new window on the same data folder, as after the next start.
    void reopen();
    // Puts the SMTP server's settings into the page (not stored).
    bool use_server();

    // Null unless the test called use_server(). Tests without it have no mail server to reach.
    std::unique_ptr<SmtpFixture> server_;
    // Filled by the callback that reopen() hands to the tray. It goes on growing across a reopen()
    // within a test and is emptied only in init().
    QList<TrayAutomation::TrayMessage> messages_;
};

// The order counts. The clock is set before a window exists, and the recorder is in place before
// reopen(), because a window may already show a box while it starts, as with an unreadable
// password. 07:00 lies one hour before the default check time of 08:00.
void OptionsTest::init() {
    // Before the daily time: no automatic run interferes unless a test moves the clock.
    begin_case(QDateTime(TODAY, QTime(7, 0)));
    dialogs_ = std::make_unique<DialogRecorder>();
    messages_.clear();
    reopen();
}

// The window goes first, while the server it may have talked to and the recorder are still there.
// end_case() comes last, after the test's own objects.
void OptionsTest::cleanup() {
    window_.reset();
    server_.reset();
    end_case();
}

void OptionsTest::reopen() {
    // Without this reset the assignment below would build the new window first and destroy the old
    // one afterwards, so for a while two windows would work on the same data folder.
    window_.reset();
    // The callback captures this and outlives the call. That holds because cleanup() destroys the
    // window while the test object is still alive.
    window_ = window_with_test_tray(
        [this](const TrayAutomation::TrayMessage& message) { messages_.append(message); });
}

// Returns false when the server does not start, so callers wrap the call in QVERIFY. It fills the
// controls only: the program does not know the server until the page is saved, either by the test
// or by send_test(), which saves first.
bool OptionsTest::use_server() {
    server_ = std::make_unique<SmtpFixture>();
    if (!server_->start()) {
        // The reason goes to the test log, since the caller sees only the false and would report
        // just a failed QVERIFY.
        qWarning("%s", qPrintable(server_->error()));
        return false;
    }
    const SmtpSettings smtp = server_->settings();
    options_ui(window()).smtp_host_edit->setText(smtp.host);
    options_ui(window()).smtp_port_spin->setValue(smtp.port);
    // The entry is looked up by its data and not by its text, so the German wording of the choices
    // does not matter here. findData() gives -1 when nothing matches, which would leave the combo
    // box without a selection.
    options_ui(window()).smtp_security_combo->setCurrentIndex(
        options_ui(window()).smtp_security_combo->findData(smtp.security));
    // Both fields are emptied so that the page asks for no login, whatever was loaded into them
    // before.
    options_ui(window()).smtp_username_edit->clear();
    options_ui(window()).smtp_password_edit->clear();
    options_ui(window()).sender_name_edit->setText(smtp.sender_name);
    // Overwrites the sender address. A test that needs another sender has to set it after
    // use_server(), not before.
    options_ui(window()).sender_email_edit->setText(smtp.sender_email);
    return true;
}

// Checks the structure by walking the layouts, without showing the window. The casts give null
// when a layout is of another kind, and each is verified before it is used, so a changed layout
// ends in a failed test and not in a crash.
void OptionsTest::page_holds_the_buttons_and_four_panels() {
    QWidget* page = window().options_page();
    QVERIFY(page->isAncestorOf(options_ui(window()).catch_up_days_combo));
    // The two action buttons form a row at the end of the header row, right of the title.
    auto* header = qobject_cast<QHBoxLayout*>(page->layout()->itemAt(0)->layout());
    QVERIFY(header);
    // The buttons are expected in the last item of the header, whatever stands between them and
    // the title. An item that holds a widget and no layout gives null here and fails the next
    // check.
    auto* actions = qobject_cast<QHBoxLayout*>(header->itemAt(header->count() - 1)->layout());
    QVERIFY(actions);
    QCOMPARE(actions->indexOf(options_ui(window()).save_options_button), 0);
    QCOMPARE(actions->indexOf(options_ui(window()).send_test_button), 1);
    QCOMPARE(options_ui(window()).save_options_button->property("variant").toString(),
             u"primary"_s);
    QCOMPARE(options_ui(window()).send_test_button->property("variant").toString(), u"secondary"_s);

    const auto* scroll = page->findChild<QScrollArea*>();
    QVERIFY(scroll);
    // Without this the content would keep its own size inside the scroll area and would not follow
    // the width of the window.
    QVERIFY(scroll->widgetResizable());
    auto* grid = qobject_cast<QGridLayout*>(scroll->widget()->layout());
    QVERIFY(grid);
    QCOMPARE(grid->horizontalSpacing(), 16);
    QCOMPARE(grid->verticalSpacing(), 16);
    const QStringList titles{u"Mailserver"_s, u"Wer bekommt eine Mail?"_s,
                             u"Automatik in der App"_s, INTEGRATION_PANEL_TITLE};
    // Cells are counted row by row in a grid of two columns. Cell 2, for example, is row 2 / 2 = 1
    // and column 2 % 2 = 0, so the third title is expected at the lower left.
    for (int cell = 0; cell < 4; ++cell) {
        QLayoutItem* item = grid->itemAtPosition(cell / 2, cell % 2);
        QVERIFY(item && item->widget());
        QCOMPARE(section_title(item->widget()), titles[cell]);
        // Aligned to the top, a short panel keeps its own height beside a taller neighbour instead
        // of being stretched to fill the row.
        QCOMPARE(item->alignment(), Qt::AlignTop);
    }
    // Row 2 lies below the two rows of panels and holds none of them. Its stretch takes up spare
    // height, so the panels stay together at the top.
    QCOMPARE(grid->rowStretch(2), 1);
    QCOMPARE(grid->columnStretch(0), 1);
    QCOMPARE(grid->columnStretch(1), 1);
}

// Each row pairs a stored text with the two check boxes it must produce. All rows are run with a
// recipient stored.
void OptionsTest::stored_mail_mode_is_shown_by_the_boxes_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("card");
    QTest::addColumn<bool>("internal");
    QTest::newRow("both") << u"both"_s << true << true;
    QTest::newRow("direct") << u"direct"_s << true << false;
    // Recipients keep the start-up step from turning "internal" into "direct".
    QTest::newRow("internal") << u"internal"_s << false << true;
    // The comparison is exact in letter case: "Both" is not "both" and shows the same boxes as
    // "direct".
    QTest::newRow("unknown text shows the card box only") << u"Both"_s << true << false;
}

void OptionsTest::stored_mail_mode_is_shown_by_the_boxes() {
    QFETCH(QString, mode);
    QFETCH(bool, card);
    QFETCH(bool, internal);
    set(u"internal_recipients"_s, u"vorstand@example.org"_s);
    set(u"mail_mode"_s, mode);
    // Shown after the next start, also when the previous window showed another mode.
    options_ui(window()).send_birthday_card_check->setChecked(true);
    // Together with the line above, this puts the boxes into the state of "direct". For "internal"
    // both must then change, and for "both" one must, so leftovers of the old state would be
    // noticed.
    options_ui(window()).send_internal_check->setChecked(false);
    // The same expectations are checked twice, first for load_options() in the open window and
    // then for a window that is built anew, since both ways have to end with the same boxes.
    window().options_page()->load_options();
    QCOMPARE(options_ui(window()).send_birthday_card_check->isChecked(), card);
    QCOMPARE(options_ui(window()).send_internal_check->isChecked(), internal);
    reopen();
    QCOMPARE(options_ui(window()).send_birthday_card_check->isChecked(), card);
    QCOMPARE(options_ui(window()).send_internal_check->isChecked(), internal);
    // The recipients and the advance notice belong to the internal reminder, so they can be edited
    // exactly when its box is on, also directly after the start and without a click.
    QCOMPARE(options_ui(window()).internal_recipients_edit->isEnabled(), internal);
    QCOMPARE(options_ui(window()).advance_notice_combo->isEnabled(), internal);
}

void OptionsTest::mail_boxes_keep_one_on_and_enable_their_controls_data() {
    // Clicks on the boxes: c card, i internal, n notify.
    QTest::addColumn<QString>("clicks");
    // The state expected after the whole sequence of clicks, not after each one.
    QTest::addColumn<bool>("card");
    QTest::addColumn<bool>("internal");
    QTest::addColumn<bool>("scope_enabled");
    QTest::addColumn<QString>("saved_mode");
    // From the defaults: card only, no info mail.
    QTest::newRow("unchecking the last box keeps the card box")
        << u"c"_s << true << false << false << u"direct"_s;
    // The order matters. Clicking i first turns both boxes on, so c can then switch the card off
    // and leave the internal box alone. With c first, the card box would be the last one on and
    // would stay on.
    QTest::newRow("only the internal box") << u"ic"_s << false << true << false << u"internal"_s;
    QTest::newRow("both") << u"i"_s << true << true << false << u"both"_s;
    QTest::newRow("unchecking internal when it is the last one turns the card box on")
        << u"ici"_s << true << false << false << u"direct"_s;
    // The info mail to other members is separate from the mail mode: switching it on enables the
    // scope but leaves the mode at "direct".
    QTest::newRow("notify enables the scope") << u"n"_s << true << false << true << u"direct"_s;
    QTest::newRow("notify off again") << u"nn"_s << true << false << false << u"direct"_s;
}

// Clicks through one sequence and compares the boxes, the mode the page reports and the enabled
// state of the dependent controls. After that it saves and checks that the table holds the same.
// For "ici" the boxes go from card only to both, to internal only, and back to card only.
void OptionsTest::mail_boxes_keep_one_on_and_enable_their_controls() {
    QFETCH(QString, clicks);
    QFETCH(bool, card);
    QFETCH(bool, internal);
    QFETCH(bool, scope_enabled);
    QFETCH(QString, saved_mode);
    // A recipient is needed in advance, because the page refuses to save "internal" without one,
    // and one of the rows ends in that mode.
    options_ui(window()).internal_recipients_edit->setPlainText(u"vorstand@example.org"_s);
    // Row 2 of the combo box stands for 3 days, which is what the check of the stored value below
    // expects.
    options_ui(window()).advance_notice_combo->setCurrentIndex(2);
    for (const QChar click : clicks) {
        QCheckBox* box = click == u'c'   ? options_ui(window()).send_birthday_card_check
                         : click == u'i' ? options_ui(window()).send_internal_check
                                         : options_ui(window()).notify_other_members_check;
        // The click goes to the left edge, where the indicator is. A check box can be wider than
        // its text, and a click into the empty part, where the centre may lie, would not toggle
        // it.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    }
    QCOMPARE(options_ui(window()).send_birthday_card_check->isChecked(), card);
    QCOMPARE(options_ui(window()).send_internal_check->isChecked(), internal);
    // Asked before saving, so a wrong mode can be traced to the boxes, while the comparison after
    // the save covers the writing.
    QCOMPARE(window().options_page()->selected_mail_mode(), saved_mode);
    QCOMPARE(options_ui(window()).internal_recipients_edit->isEnabled(), internal);
    QCOMPARE(options_ui(window()).advance_notice_combo->isEnabled(), internal);
    QCOMPARE(options_ui(window()).member_notice_scope_combo->isEnabled(), scope_enabled);

    QVERIFY(window().options_page()->save_options_without_message());
    QCOMPARE(stored(u"mail_mode"_s), saved_mode);
    // Disabled controls are saved like the others.
    QCOMPARE(stored(u"internal_recipients"_s), u"vorstand@example.org"_s);
    QCOMPARE(stored(u"advance_notice_days"_s), u"3"_s);
    QCOMPARE(stored(u"notify_other_members"_s),
             options_ui(window()).notify_other_members_check->isChecked() ? u"1"_s : u"0"_s);
    // The save without message must stay silent when it succeeds. A refusal or an error would have
    // left a box here.
    QVERIFY(dialogs_->boxes.isEmpty());
}

// Lists stored texts, among them padded, misspelt and out-of-range ones, with what the control
// shows for them. The hint column is not simply "invalid": letters as a port fall back to 587
// without a note, while port 0 is shown as it is, with one.
void OptionsTest::stored_values_are_shown_and_saved_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<std::optional<QString>>("stored"); // no value: the row is missing
    QTest::addColumn<QString>("shown");
    // Whether the page says that the run does not take the stored value as written.
    QTest::addColumn<bool>("hint");
    // Wraps a literal so that an empty text and a missing row remain different cases: text("") is
    // a stored empty value, an empty optional means that the row does not exist.
    const auto text = [](const char* value) {
        return std::optional<QString>(QString::fromUtf8(value));
    };
    QTest::newRow("port 2525") << u"smtp_port"_s << text(" 2525 ") << u"2525"_s << false;
    // A port that is none is shown as the mailer gets it, with a hint.
    QTest::newRow("port 0") << u"smtp_port"_s << text("0") << u"0"_s << true;
    // The port field has to accept numbers outside the valid port range. If it were limited to
    // 65535, it would show a number that is not the stored one.
    QTest::newRow("port too large") << u"smtp_port"_s << text("70000") << u"70000"_s << true;
    QTest::newRow("port of letters") << u"smtp_port"_s << text("abc") << u"587"_s << false;
    QTest::newRow("security ssl") << u"smtp_security"_s << text("ssl") << u"SSL/TLS"_s << false;
    // Letter case does not count (as for the mailer).
    QTest::newRow("security SSL in capitals")
        << u"smtp_security"_s << text("SSL") << u"SSL/TLS"_s << false;
    // One the mailer refuses is an extra choice of its own.
    QTest::newRow("unknown security")
        << u"smtp_security"_s << text("tls") << u"„tls“ (unbekannt)"_s << true;
    QTest::newRow("scope same_group")
        << u"member_notice_scope"_s << text("same_group") << u"Nur gleiche Gruppe"_s << false;
    // The scope is matched exactly, unlike the encryption and the appearance, where case does not
    // count. The first choice is then shown, and without a note.
    QTest::newRow("unknown scope shows row 0")
        << u"member_notice_scope"_s << text("Same_Group") << u"Alle aktiven Mitglieder"_s << false;
    QTest::newRow("advance 7") << u"advance_notice_days"_s << text(" 7") << u"7 Tage vorher"_s
                               << false;
    QTest::newRow("advance 2 shows row 0")
        << u"advance_notice_days"_s << text("2") << u"Keine"_s << true;
    QTest::newRow("time 18:45") << u"daily_check_time"_s << text("18:45") << u"18:45"_s << false;
    QTest::newRow("unreadable time") << u"daily_check_time"_s << text("abc") << u"08:00"_s << false;
    QTest::newRow("hour 25") << u"daily_check_time"_s << text("25:00") << u"08:00"_s << false;
    QTest::newRow("catch up 3") << u"catch_up_days"_s << text("3") << u"Bis 3 Tage"_s << false;
    // The run uses 2: the page shows it as a choice of its own.
    QTest::newRow("catch up 2") << u"catch_up_days"_s << text("2") << u"Bis 2 Tage"_s << false;
    // The run takes 30 as off.
    QTest::newRow("catch up 30") << u"catch_up_days"_s << text("30") << u"Nicht nachholen"_s
                                 << true;
    QTest::newRow("catch up negative")
        << u"catch_up_days"_s << text("-1") << u"Nicht nachholen"_s << true;
    QTest::newRow("catch up unreadable")
        << u"catch_up_days"_s << text("abc") << u"Nicht nachholen"_s << true;
    QTest::newRow("catch up empty")
        << u"catch_up_days"_s << text("") << u"Nicht nachholen"_s << false;
    QTest::newRow("catch up missing")
        << u"catch_up_days"_s << std::optional<QString>() << u"Nicht nachholen"_s << false;
    QTest::newRow("appearance dark") << u"appearance"_s << text("dark") << u"dunkel"_s << false;
    QTest::newRow("appearance Light in capitals")
        << u"appearance"_s << text(" Light") << u"hell"_s << false;
    // The window follows the system for a look it does not know; the page says so.
    QTest::newRow("unknown appearance")
        << u"appearance"_s << text("bunt") << u"wie das System"_s << true;
}

// Loads one stored value through a restart and checks the control and the note. It then saves a
// change to another option and proves that showing a value, even a corrected one, does not write
// it back.
void OptionsTest::stored_values_are_shown_and_saved() {
    QFETCH(QString, key);
    QFETCH(std::optional<QString>, stored);
    QFETCH(QString, shown);
    QFETCH(bool, hint);
    if (stored) {
        set(key, *stored);
    } else {
        // The key is fixed in the statement because the one row without a value is for
        // catch_up_days. A further row of that kind with another key would need the statement
        // changed too.
        window().conn.db().exec("DELETE FROM settings WHERE key = 'catch_up_days'");
    }
    reopen();
    // Maps each key of the data table to its control. A new key has to be added here as well, or
    // the lookup below gives null, the text stays empty and the comparison fails.
    const QMap<QString, QWidget*> controls{
        {u"smtp_port"_s, options_ui(window()).smtp_port_spin},
        {u"smtp_security"_s, options_ui(window()).smtp_security_combo},
        {u"member_notice_scope"_s, options_ui(window()).member_notice_scope_combo},
        {u"advance_notice_days"_s, options_ui(window()).advance_notice_combo},
        {u"daily_check_time"_s, options_ui(window()).daily_time_edit},
        {u"catch_up_days"_s, options_ui(window()).catch_up_days_combo},
        {u"appearance"_s, control<QComboBox>(window().options_page(), u"Darstellung"_s)},
    };
    // Declared only after the map, because from here on the name hides the control<>() helper that
    // the map still uses.
    QWidget* control = controls.value(key);
    QString text;
    // Reads the control by its real type, since each kind gives its value in another way. The time
    // is brought to HH:mm so that it can be compared with a text such as "18:45".
    if (const auto* combo = qobject_cast<QComboBox*>(control)) {
        text = combo->currentText();
    } else if (const auto* time = qobject_cast<QTimeEdit*>(control)) {
        text = time->time().toString(u"HH:mm"_s);
    } else if (const auto* spin = qobject_cast<QSpinBox*>(control)) {
        text = QString::number(spin->value());
    }
    QCOMPARE(text, shown);
    const auto* note = window().findChild<QLabel*>(u"storedValuesNote"_s);
    QVERIFY(note != nullptr);
    // isHidden() tells the state of the label itself. isVisible() would also be false for a shown
    // label as long as its window is not on the screen.
    QCOMPARE(!note->isHidden(), hint);
    if (hint) {
        // The note names the control by its label.
        QVERIFY2(note->text().startsWith(control->accessibleName() + u':'),
                 qPrintable(note->text()));
    }

    // Saving another option leaves every other stored value byte for byte as it was.
    const QMap<QString, QString> before = window().settings.all();
    options_ui(window()).sender_name_edit->setText(u"Turnverein"_s);
    QVERIFY(window().options_page()->save_options_without_message());
    QMap<QString, QString> after = window().settings.all();
    // take() removes the entry as well, so the changed option is checked here and no longer stands
    // in the way of the comparison of the rest.
    QCOMPARE(after.take(u"sender_name"_s), u"Turnverein"_s);
    QMap<QString, QString> expected = before;
    expected.remove(u"sender_name"_s);
    // The mark is the one further setting that a save changes: it is emptied so that the day's
    // check can run again.
    expected[u"last_background_check"_s] = QString();
    QCOMPARE(after, expected);
    // A missing row must not be created by a save. The right side is false only for catch_up_days
    // without a stored value; in the other rows the key has to be there.
    QCOMPARE(after.contains(u"catch_up_days"_s), key != u"catch_up_days"_s || stored.has_value());
}

// With the card off and the internal reminder on, a save without a recipient would leave nobody to
// write to. The page has to refuse it as a whole, name the field, and accept the same choice once
// an address is there.
void OptionsTest::reminders_alone_without_a_recipient_are_refused() {
    options_ui(window()).sender_name_edit->setText(u"Turnverein"_s);
    // Switched on before the card box is switched off. The other way round, the card box would be
    // the last one on and would turn itself on again.
    options_ui(window()).send_internal_check->setChecked(true);
    options_ui(window()).send_birthday_card_check->setChecked(false);
    // Only separators and blanks: the field is not empty as a text but holds no recipient, and the
    // check has to see through that.
    options_ui(window()).internal_recipients_edit->setPlainText(u" , \n"_s);
    // The sender name was changed above and is valid by itself, so an equal map afterwards shows
    // that the refusal comes before the first write.
    const QMap<QString, QString> before = window().settings.all();

    QTest::mouseClick(options_ui(window()).save_options_button, Qt::LeftButton);

    QCOMPARE(dialogs_->boxes.size(), 1);
    QCOMPARE(dialogs_->boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(dialogs_->boxes[0].title, u"Optionen nicht gespeichert"_s);
    QVERIFY2(dialogs_->boxes[0].text.contains(u"„Empfänger der Erinnerung“"_s),
             qPrintable(dialogs_->boxes[0].text));
    // Nothing is written, not even the options that could be.
    QCOMPARE(window().settings.all(), before);

    // With a recipient the same choice saves.
    dialogs_->boxes.clear();
    options_ui(window()).internal_recipients_edit->setPlainText(u"chef@example.org"_s);
    QVERIFY(window().options_page()->save_options_without_message());
    QCOMPARE(stored(u"mail_mode"_s), u"internal"_s);
    QVERIFY(dialogs_->boxes.isEmpty());
}

// Such a choice saved before this release (or written by another program) is the user's: no
// later opening of the file turns it back into greeting cards.
void OptionsTest::stored_reminders_alone_survive_refresh_and_restart() {
    set(u"mail_mode"_s, u"internal"_s);
    set(u"internal_recipients"_s, QString());
    set(u"last_background_check"_s, TODAY.toString(Qt::ISODate));
    // Checked once in the window that is open and once more after a restart. The mark of the last
    // check is set to today and has to survive too, since only a save may empty it.
    window().overview_page()->refresh_overview();
    QCOMPARE(stored(u"mail_mode"_s), u"internal"_s);
    reopen();
    window().overview_page()->refresh_overview();
    QCOMPARE(stored(u"mail_mode"_s), u"internal"_s);
    QCOMPARE(stored(u"last_background_check"_s), TODAY.toString(Qt::ISODate));
    QVERIFY(options_ui(window()).send_internal_check->isChecked());
    QVERIFY(!options_ui(window()).send_birthday_card_check->isChecked());
}

// What is typed is stored unchanged, and the splitting happens on loading. The text holds a comma,
// a semicolon, blanks at both ends and a comma at the end; it comes back as three trimmed lines,
// without a fourth, empty one.
void OptionsTest::recipients_are_stored_as_typed_and_shown_one_per_line() {
    const QString typed = u" vorstand@example.org, kasse@example.org;jugend@example.org ,"_s;
    options_ui(window()).send_internal_check->setChecked(true);
    options_ui(window()).internal_recipients_edit->setPlainText(typed);
    QVERIFY(window().options_page()->save_options_without_message());
    QCOMPARE(stored(u"internal_recipients"_s), typed);
    reopen();
    QCOMPARE(options_ui(window()).internal_recipients_edit->toPlainText(),
             u"vorstand@example.org\nkasse@example.org\njugend@example.org"_s);
    // The card box is on by default and was not touched, so switching on the internal box gives
    // "both".
    QCOMPARE(window().options_page()->selected_mail_mode(), u"both"_s);
}

// Changes nearly every option at once, with blanks around the texts, and checks the message, the
// exact sequence of writes and the stored values. The pause is left alone and must therefore be
// missing from the sequence.
void OptionsTest::save_writes_the_changed_keys_in_order_and_empties_the_mark() {
    set(u"last_background_check"_s, TODAY.toString(Qt::ISODate));
    MainWindow& w = window();
    options_ui(w).smtp_host_edit->setText(u"  smtp.verein.example \t"_s);
    options_ui(w).smtp_port_spin->setValue(465);
    // The combo boxes are set by row, and the stored texts come from the data of the rows: row 1
    // here is "ssl", row 1 of the scope is "same_group", row 3 of the advance notice is 7 days and
    // row 2 of the catch-up is 3 days.
    options_ui(w).smtp_security_combo->setCurrentIndex(1);
    options_ui(w).smtp_username_edit->setText(u" kasse "_s);
    // The blanks belong to the password and must survive, unlike those around the host, the user
    // name and the sender.
    options_ui(w).smtp_password_edit->setText(u" geheim äß "_s);
    options_ui(w).sender_name_edit->setText(u" Turnverein "_s);
    options_ui(w).sender_email_edit->setText(u" info@verein.example "_s);
    options_ui(w).send_internal_check->setChecked(true);
    options_ui(w).internal_recipients_edit->setPlainText(u"a@verein.example\nb@verein.example"_s);
    options_ui(w).notify_other_members_check->setChecked(true);
    options_ui(w).member_notice_scope_combo->setCurrentIndex(1);
    options_ui(w).advance_notice_combo->setCurrentIndex(3);
    options_ui(w).catch_up_days_combo->setCurrentIndex(2);
    options_ui(w).daily_time_edit->setTime(QTime(6, 5));
    options_ui(w).background_check->setChecked(false);
    // Started only after the set() above and after the controls are filled, so the list holds
    // nothing but the writes of the save.
    record_setting_writes(w.conn.db());

    QTest::mouseClick(options_ui(w).save_options_button, Qt::LeftButton);

    QCOMPARE(dialogs_->boxes.size(), 1);
    QCOMPARE(dialogs_->boxes[0].icon, QMessageBox::Information);
    QCOMPARE(dialogs_->boxes[0].title, u"Gespeichert"_s);
    QCOMPARE(dialogs_->boxes[0].text, u"Optionen gespeichert."_s);
    // Each option the user changed, one commit each, and nothing they left alone.
    const QStringList order{u"smtp_host"_s,           u"smtp_port"_s,
                            u"smtp_security"_s,       u"smtp_username"_s,
                            u"smtp_password"_s,       u"sender_name"_s,
                            u"sender_email"_s,        u"mail_mode"_s,
                            u"internal_recipients"_s, u"notify_other_members"_s,
                            u"daily_check_time"_s,    u"background_enabled"_s,
                            u"member_notice_scope"_s, u"advance_notice_days"_s,
                            u"catch_up_days"_s,       u"last_background_check"_s};
    // The mark is emptied after the options are written. As each write is a commit of its own,
    // whoever finds the mark empty after this save also finds the new options.
    QCOMPARE(setting_writes(w.conn.db()), order);

    const QMap<QString, QString> expected{
        {u"smtp_host"_s, u"smtp.verein.example"_s},
        {u"smtp_port"_s, u"465"_s},
        {u"smtp_security"_s, u"ssl"_s},
        {u"smtp_username"_s, u"kasse"_s},
        {u"sender_name"_s, u"Turnverein"_s},
        {u"sender_email"_s, u"info@verein.example"_s},
        {u"mail_mode"_s, u"both"_s},
        {u"internal_recipients"_s, u"a@verein.example\nb@verein.example"_s},
        {u"notify_other_members"_s, u"1"_s},
        {u"member_notice_scope"_s, u"same_group"_s},
        {u"advance_notice_days"_s, u"7"_s},
        {u"catch_up_days"_s, u"3"_s},
        {u"daily_check_time"_s, u"06:05"_s},
        {u"background_enabled"_s, u"0"_s},
        {u"automation_paused"_s, u"0"_s},
        {u"last_background_check"_s, QString()},
    };
    // Also covers automation_paused, which was not written but has to keep its value. The host
    // shows the trimming: "  smtp.verein.example \t" is stored without the blanks and the tab.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QCOMPARE(stored(it.key()), it.value());
    }
    // The password is stored protected, untrimmed.
    const QString password = stored(u"smtp_password"_s);
    // First that the clear text is not in the table, then that unprotecting gives it back exactly.
    // Either check alone would also pass for a value that is merely readable or merely lost.
    QVERIFY(!password.contains(u"geheim"_s));
    QCOMPARE(unprotect_secret(password), u" geheim äß "_s);
    // The sidebar shows the saved state.
    QCOMPARE(w.automation_status_label->text(), u"Hintergrund aus"_s);

    // An empty field removes the password.
    options_ui(w).smtp_password_edit->clear();
    // Emptying the field by hand is a change and deletes the stored password. An empty field that
    // was never touched is another case: it keeps an unreadable password, as a later test shows.
    QVERIFY(w.options_page()->save_options_without_message());
    QCOMPARE(stored(u"smtp_password"_s), QString());
}

// The pause takes effect at once and without the save button. Two edits are left unsaved on
// purpose, to show that switching the pause neither stores them nor throws them away.
void OptionsTest::pause_box_writes_only_the_pause() {
    options_ui(window()).smtp_host_edit->setText(u"smtp.unsaved.example"_s);
    options_ui(window()).daily_time_edit->setTime(QTime(9, 30));
    QTest::mouseClick(options_ui(window()).automation_paused_check, Qt::LeftButton, {},
                      QPoint(5, options_ui(window()).automation_paused_check->height() / 2));
    QCOMPARE(stored(u"automation_paused"_s), u"1"_s);
    QCOMPARE(stored(u"smtp_host"_s), QString());
    QCOMPARE(stored(u"daily_check_time"_s), u"08:00"_s);
    QCOMPARE(window().automation_status_label->text(), u"Automatik pausiert"_s);
    // The tray's entry follows the box. The steps below go the other way, from the tray and the
    // sidebar to the box, so the three places must not drift apart.
    QVERIFY(window().tray().pause_action()->isChecked());

    // Resuming from the tray or the sidebar moves the box along and writes nothing else.
    window().tray().pause_action()->trigger();
    QVERIFY(!options_ui(window()).automation_paused_check->isChecked());
    QCOMPARE(stored(u"automation_paused"_s), u"0"_s);
    // The tray has just resumed the automation, so this click pauses it again and the value goes
    // from 0 back to 1.
    QTest::mouseClick(window().pause_button, Qt::LeftButton);
    QVERIFY(options_ui(window()).automation_paused_check->isChecked());
    QCOMPARE(stored(u"automation_paused"_s), u"1"_s);
    QCOMPARE(stored(u"smtp_host"_s), QString());
    QCOMPARE(options_ui(window()).smtp_host_edit->text(), u"smtp.unsaved.example"_s);
    QVERIFY(dialogs_->boxes.isEmpty());
}

// Two separate guards are at work: the mark of the day keeps a second run from starting, and the
// record of sent mails keeps a run that does start from sending again. A save lifts only the
// first.
void OptionsTest::saving_rearms_todays_check_without_sending_twice() {
    QVERIFY(use_server());
    Member anna;
    anna.name = u"Anna Beispiel"_s;
    anna.email = u"anna@example.org"_s;
    // The birthday falls on the test date, so the run at 09:00 finds exactly one member to
    // congratulate.
    anna.birthday_day = TODAY.day();
    anna.birthday_month = TODAY.month();
    window().members.save(anna);
    // Stores the server's settings that use_server() only typed in, and without which the run
    // would have no host.
    QVERIFY(window().options_page()->save_options_without_message());

    // 09:00 is past the default check time of 08:00, so the next tick is due.
    set_clock_for_testing(QDateTime(TODAY, QTime(9, 0)));
    window().tray().run_background_check_if_due();
    QCOMPARE(server_->messages().size(), 1);
    QCOMPARE(stored(u"last_background_check"_s), u"2024-07-03"_s);
    // The mark already holds today, so this tick does nothing: the count of tray messages checked
    // below stays at 1.
    window().tray().run_background_check_if_due();
    QCOMPARE(messages_.size(), 1);

    // Saving empties the mark: the next tick runs again and skips what was sent.
    QVERIFY(window().options_page()->save_options_without_message());
    QCOMPARE(stored(u"last_background_check"_s), QString());
    set_clock_for_testing(QDateTime(TODAY, QTime(9, 1)));
    window().tray().run_background_check_if_due();
    QCOMPARE(stored(u"last_background_check"_s), u"2024-07-03"_s);
    // The second run does report, with a text that says the mail was sent earlier, while the
    // server still holds a single mail.
    QCOMPARE(messages_.size(), 2);
    QCOMPARE(messages_[1].text,
             u"1 Geburtstag erkannt. Die Mail für heute wurde schon versendet."_s);
    QCOMPARE(server_->messages().size(), 1);
}

// The first recipient on the page is proposed, otherwise the sender, otherwise nothing. What the
// user answers decides alone where the mail goes, so the proposal and the sent_to column can
// differ.
void OptionsTest::test_mail_proposes_a_recipient_from_the_page_data() {
    QTest::addColumn<QString>("recipients");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<std::optional<QString>>("answer");
    QTest::addColumn<QString>("proposal");
    QTest::addColumn<QString>("sent_to"); // empty: nothing sent
    const auto answer = [](const QString& text) { return std::optional<QString>(text); };
    QTest::newRow("first internal recipient, typed but not saved")
        << u"\n vorstand@example.org; kasse@example.org"_s << u"verein@example.org"_s
        << answer(u"vorstand@example.org"_s) << u"vorstand@example.org"_s
        << u"vorstand@example.org"_s;
    QTest::newRow("sender without recipients")
        << QString() << u"verein@example.org"_s << answer(u" test@example.org "_s)
        << u"verein@example.org"_s << u"test@example.org"_s;
    // Only separators in the field and no sender, so there is nothing to propose. Confirming the
    // empty text and cancelling in the next row end alike: no mail and no box.
    QTest::newRow("nothing to propose, confirmed empty")
        << u" , "_s << QString() << answer(QString()) << QString() << QString();
    QTest::newRow("nothing to propose, cancelled")
        << QString() << QString() << std::optional<QString>() << QString() << QString();
    // An answer of blanks counts as none, even though a sender could have been used.
    QTest::newRow("blank answer") << QString() << u"verein@example.org"_s << answer(u"  "_s)
                                  << u"verein@example.org"_s << QString();
}

void OptionsTest::test_mail_proposes_a_recipient_from_the_page() {
    QFETCH(QString, recipients);
    QFETCH(QString, sender);
    QFETCH(std::optional<QString>, answer);
    QFETCH(QString, proposal);
    QFETCH(QString, sent_to);
    QVERIFY(use_server());
    // Set after use_server(), which puts its own sender address into the page and would overwrite
    // the row's.
    options_ui(window()).internal_recipients_edit->setPlainText(recipients);
    options_ui(window()).sender_email_edit->setText(sender);
    dialogs_->answer = answer;

    QTest::mouseClick(options_ui(window()).send_test_button, Qt::LeftButton);

    QCOMPARE(dialogs_->inputs.size(), 1);
    QCOMPARE(dialogs_->inputs[0].title, u"Testmail senden"_s);
    QCOMPARE(dialogs_->inputs[0].label, u"Empfänger"_s);
    QCOMPARE(dialogs_->inputs[0].text, proposal);
    // The options were saved before the question, whatever the answer.
    QCOMPARE(stored(u"internal_recipients"_s), recipients);
    QCOMPARE(stored(u"smtp_host"_s), server_->settings().host);
    // Rows without a mail end here. They must also show no box, because giving up the question is
    // not an error.
    if (sent_to.isEmpty()) {
        QCOMPARE(server_->messages().size(), 0);
        QVERIFY(dialogs_->boxes.isEmpty());
        return;
    }
    QCOMPARE(server_->messages().size(), 1);
    QCOMPARE(first_address(server_->messages()[0], "to"), sent_to);
    QCOMPARE(dialogs_->boxes.size(), 1);
    QCOMPARE(dialogs_->boxes[0].icon, QMessageBox::Information);
    QCOMPARE(dialogs_->boxes[0].title, u"Testmail senden"_s);
    QCOMPARE(dialogs_->boxes[0].text, u"Grußkarten-Testmail gesendet."_s);
    // The buttons are disabled while the question is open and have to be usable again after the
    // operation.
    QVERIFY(options_ui(window()).send_test_button->isEnabled());
}

// Looks at the mail as the server received it, and tries to start a second operation while the
// first is waiting for an answer.
void OptionsTest::test_mail_arrives_as_the_page_says() {
    QVERIFY(use_server());
    // Typed on the page, not saved: the test mail saves first, so the mail says what is shown.
    options_ui(window()).sender_name_edit->setText(u"Chor Lindenbühl"_s);
    options_ui(window()).sender_email_edit->setText(u"chor@example.org"_s);
    dialogs_->answer = u"probe@example.org"_s;
    // While the question is open, the page takes no second click and the tray's entry does
    // not start a second test mail.
    QList<bool> enabled_meanwhile;
    // Runs inside the first send_test(), at the moment the question is open. The list is captured
    // by reference, which works because the question is answered before this test function
    // returns.
    dialogs_->during_input = [this, &enabled_meanwhile] {
        const OptionsControls ui = options_ui(window());
        for (const QPushButton* button : ui.options_buttons) {
            enabled_meanwhile.append(button->isEnabled());
        }
        // Has to return without asking. Otherwise the new question would run this hook again, and
        // the calls would nest without end.
        window().options_page()->send_test();
    };

    window().options_page()->send_test();

    // Five values for five buttons: save, test mail, setting up and removing the daily check, and
    // autostart. The list's length is compared too, so a further button in options_buttons makes
    // this fail until the number is raised.
    QCOMPARE(enabled_meanwhile, QList<bool>(5, false));
    QCOMPARE(dialogs_->inputs.size(), 1);
    QCOMPARE(dialogs_->boxes.size(), 1);
    QCOMPARE(dialogs_->boxes[0].text, u"Grußkarten-Testmail gesendet."_s);
    QCOMPARE(server_->messages().size(), 1);
    const QJsonObject record = server_->messages()[0];
    const QJsonObject message = record[u"message"_s].toObject();
    QCOMPARE(message[u"subject"_s].toString(),
             u"[Test] Alles Gute zum Geburtstag, Max Mustermann!"_s);
    QCOMPARE(first_address(record, "from"), u"chor@example.org"_s);
    // The umlaut has to be encoded in the header and read back unchanged, which a name in plain
    // ASCII would not show.
    QCOMPARE(first_display_name(record, "from"), u"Chor Lindenbühl"_s);
    QCOMPARE(first_address(record, "to"), u"probe@example.org"_s);
    QVERIFY(message[u"defects"_s].toArray().isEmpty());
}

// A host of blanks is trimmed to nothing on saving. The missing host is noticed only after the
// question, so there is one input and then one box with the error.
void OptionsTest::test_mail_without_host_fails_in_a_box() {
    options_ui(window()).smtp_host_edit->setText(u"   "_s);
    options_ui(window()).sender_email_edit->setText(u"verein@example.org"_s);
    dialogs_->answer = u"test@example.org"_s;

    // From the tray this time: the same operation.
    const auto actions = window().tray().menu()->actions();
    // The entry is found by its text. If none matched, nothing would be triggered and the count of
    // inputs below would be 0.
    for (QAction* action : actions) {
        if (action->text() == u"Testmail senden"_s) {
            action->trigger();
        }
    }

    QCOMPARE(dialogs_->inputs.size(), 1);
    QCOMPARE(dialogs_->boxes.size(), 1);
    QCOMPARE(dialogs_->boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(dialogs_->boxes[0].title, u"Testmail fehlgeschlagen"_s);
    QCOMPARE(dialogs_->boxes[0].text, u"SMTP-Host fehlt."_s);
    // Saved before the failing step, and it stays saved.
    QCOMPARE(stored(u"smtp_host"_s), QString());
    QCOMPARE(stored(u"sender_email"_s), u"verein@example.org"_s);
    QVERIFY(options_ui(window()).send_test_button->isEnabled());
}

// Each row says what was set up before, which button is pressed and what must be there afterwards.
// Only setting up the daily check saves the page first, because the timer takes its time from
// there; removing it and applying the autostart leave the settings alone.
void OptionsTest::windows_operations_report_the_platform_message_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("user_systemd");  // whether systemctl --user answers
    QTest::addColumn<bool>("set_up_before"); // a timer and an autostart entry already there
    QTest::addColumn<bool>("background");    // the state of the background box
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text"); // the box's text begins with it
    QTest::addColumn<bool>("saves");
    QTest::addColumn<bool>("timer_after");
    QTest::addColumn<bool>("autostart_after");
#ifdef Q_OS_WIN
    const int critical = QMessageBox::Critical;
    QTest::newRow("install") << u"Windows-Task anlegen"_s << false << false << true << critical
                             << u"Windows-Task"_s
                             << u"Windows-Aufgabenplanung ist nur unter Windows verfügbar."_s
                             << true << false << false;
    QTest::newRow("uninstall") << u"Windows-Task entfernen"_s << false << false << true << critical
                               << u"Windows-Task"_s
                               << u"Windows-Aufgabenplanung ist nur unter Windows verfügbar."_s
                               << false << false << false;
    QTest::newRow("autostart") << u"Autostart anwenden"_s << false << false << true << critical
                               << u"Autostart"_s
                               << u"Autostart wird aktuell nur unter Windows unterstützt."_s
                               << false << false << false;
#else
    const int information = QMessageBox::Information;
    const int critical = QMessageBox::Critical;
    const QString check = u"Tägliche Prüfung"_s;
    QTest::newRow("timer set up") << INSTALL_TASK_TEXT << true << false << true << information
                                  << check << u"Die tägliche Prüfung wurde eingerichtet."_s << true
                                  << true << false;
    // The save comes before the step that fails, so the options are stored although no timer is
    // set up.
    QTest::newRow("no user systemd")
        << INSTALL_TASK_TEXT << false << false << true << critical << check
        << u"Die tägliche Prüfung braucht den systemd-Benutzerdienst"_s << true << false << false;
    // Both the timer and the autostart entry exist before the click. Only the timer may go, so
    // autostart_after stays true.
    QTest::newRow("timer removed")
        << UNINSTALL_TASK_TEXT << true << true << true << information << check
        << u"Die tägliche Prüfung wurde entfernt."_s << false << false << true;
    QTest::newRow("no timer to remove")
        << UNINSTALL_TASK_TEXT << true << false << true << critical << check
        << u"Die tägliche Prüfung ist nicht eingerichtet."_s << false << false << false;
    QTest::newRow("autostart on") << u"Autostart anwenden"_s << true << false << true << information
                                  << u"Autostart"_s << u"Autostart-Einstellung wurde angewendet."_s
                                  << false << false << true;
    // The background box is off, and applying that removes the autostart entry but leaves the
    // timer that was set up before.
    QTest::newRow("autostart off")
        << u"Autostart anwenden"_s << true << true << false << information << u"Autostart"_s
        << u"Autostart-Einstellung wurde angewendet."_s << false << true << false;
#endif
}

// Presses one of the buttons against a private configuration folder and a replaced systemctl, then
// checks the box, the settings, the files and the state shown on the panel.
void OptionsTest::windows_operations_report_the_platform_message() {
#ifdef Q_OS_WIN
    QSKIP("The Windows integration itself is tested by the Windows test driver.");
#endif
    QFETCH(QString, button);
    QFETCH(bool, user_systemd);
    QFETCH(bool, set_up_before);
    QFETCH(bool, background);
    QFETCH(int, icon);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(bool, saves);
    QFETCH(bool, timer_after);
    QFETCH(bool, autostart_after);
    // The user's configuration in a folder of the test's own; systemctl through the seam.
    QTemporaryDir config;
    QVERIFY(config.isValid());
    // Set before the paths below are asked for and before anything is installed, so that the units
    // and the autostart entry land in the temporary folder and not in the user's own
    // configuration.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QList<QStringList> calls;
    // Stands in for systemctl: it records the arguments and answers with exit code 0, or with 1
    // and an error text as when no user service can be reached. calls is captured by reference and
    // must outlive the replacement.
    set_systemctl_for_testing([&calls, user_systemd](const QStringList& arguments) {
        calls.append(arguments);
        return user_systemd ? ProcessResult{0, QString(), QString()}
                            : ProcessResult{1, QString(), u"Failed to connect to bus"_s};
    });
    // Undoes both changes also when a failing check leaves the function early. It is declared
    // after config and calls, so it runs before they are destroyed, and the replacement never
    // refers to a list that is gone.
    const auto restore = qScopeGuard([] {
        set_systemctl_for_testing(std::nullopt);
        qunsetenv("XDG_CONFIG_HOME");
    });
    if (set_up_before) {
        // Set up at 07:15, a time other than the 06:30 put on the page below, so an old timer can
        // be told from a new one.
        install_daily_check(u"07:15"_s);
        set_start_at_login(true);
        // Forgets the calls of the preparation, so the list holds only what the click causes.
        calls.clear();
    }
    const QString timer_path = systemd_user_unit_dir() + u'/' + TIMER_UNIT;
    const QString autostart_path = desktop_autostart_path();

    set(u"last_background_check"_s, TODAY.toString(Qt::ISODate));
    // Typed but not saved. Whether this host is in the table afterwards shows whether the button
    // saved the page.
    options_ui(window()).smtp_host_edit->setText(u"smtp.verein.example"_s);
    options_ui(window()).daily_time_edit->setTime(QTime(6, 30));
    options_ui(window()).background_check->setChecked(background);
    QPushButton* clicked = nullptr;
    const OptionsControls ui = options_ui(window());
    // The button is found by its text, as given in the row. If no text matches, clicked stays null
    // and the check below stops the test before the click.
    for (QPushButton* candidate : ui.options_buttons) {
        if (candidate->text() == button) {
            clicked = candidate;
        }
    }
    QVERIFY(clicked);

    QTest::mouseClick(clicked, Qt::LeftButton);

    QCOMPARE(dialogs_->boxes.size(), 1);
    QCOMPARE(int(dialogs_->boxes[0].icon), icon);
    QCOMPARE(dialogs_->boxes[0].title, title);
    QVERIFY2(dialogs_->boxes[0].text.startsWith(text), qPrintable(dialogs_->boxes[0].text));
    // A platform failure is explained in German, without the bus's error names.
    QVERIFY(!dialogs_->boxes[0].text.contains(u"org.freedesktop"_s));
    QCOMPARE(stored(u"smtp_host"_s), saves ? u"smtp.verein.example"_s : QString());
    // The second sign of a save: it empties the mark, and a button that does not save leaves
    // today's date in it.
    QCOMPARE(stored(u"last_background_check"_s), saves ? QString() : TODAY.toString(Qt::ISODate));
    QVERIFY(clicked->isEnabled());
#ifndef Q_OS_WIN
    QCOMPARE(QFileInfo::exists(timer_path), timer_after);
    QCOMPARE(QFileInfo::exists(autostart_path), autostart_after);
    // Only for a timer that this click set up. In the row "autostart off" the timer is there as
    // well, but it still has the 07:15 of the preparation.
    if (timer_after && !set_up_before) {
        // At the time on the page, enabled through the user's systemd.
        QCOMPARE(installed_daily_check_time(), std::optional<QString>(u"06:30"_s));
        QVERIFY(calls.contains(QStringList{u"enable"_s, u"--now"_s, TIMER_UNIT}));
    }
    if (autostart_after) {
        QFile entry(autostart_path);
        QVERIFY(entry.open(QIODevice::ReadOnly));
        // The program must start into the tray at login and not open its window, and this argument
        // has to be in the entry for that.
        QVERIFY(QString::fromUtf8(entry.readAll()).contains(u"--minimized"_s));
    }
    // The panel says what is set up now.
    const QLabel* state =
        lindora::test::control<QLabel>(window().options_page(), u"Stand der Systemintegration"_s);
    QVERIFY(state);
    // The text is compared with the files that exist after the click, so a panel that still showed
    // the state from before would fail here.
    QCOMPARE(state->text().contains(u"eingerichtet um"_s), timer_after);
    QCOMPARE(state->text().contains(u"Autostart ist an."_s), autostart_after);
#else
    Q_UNUSED(timer_path);
    Q_UNUSED(autostart_path);
    Q_UNUSED(timer_after);
    Q_UNUSED(autostart_after);
#endif
}

void OptionsTest::unreadable_password_does_not_stop_the_start_data() {
    QTest::addColumn<QString>("stored_password");
    // When it is empty, the test checks only the general wording of the box, because the text of
    // the platform's error is not fixed.
    QTest::addColumn<QString>("reason"); // empty: the platform's own text
#ifdef Q_OS_WIN
    // A blob that DPAPI cannot open, as from another account.
    QTest::newRow("protected elsewhere")
        << u"dpapi:AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAA"_s << QString();
#else
    QTest::newRow("protected on Windows")
        << u"dpapi:AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAA"_s
        << u"DPAPI-Geheimnis kann nur unter Windows gelesen werden."_s;
    QTest::newRow("another key") << PREFIX_KEYRING + u"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"_s
                                 << QString();
#endif
    QTest::newRow("malformed") << u"base64:QQ="_s << QString();
}

// Follows a password that cannot be read through a whole session: one warning at the start,
// silence as long as nobody needs it, an error when a mail does, and an end to it once a new one
// is typed.
void OptionsTest::unreadable_password_does_not_stop_the_start() {
    QFETCH(QString, stored_password);
    QFETCH(QString, reason);
    set(u"smtp_host"_s, u"smtp.verein.example"_s);
    set(u"smtp_password"_s, stored_password);
    set(u"background_enabled"_s, u"0"_s);

    // The warning is shown while the window is being built, so it is already in the recorder when
    // this call returns.
    reopen();

    // The window is there with everything else loaded, and says once what happened.
    QCOMPARE(options_ui(window()).smtp_host_edit->text(), u"smtp.verein.example"_s);
    // The field stays empty. The stored text must not appear in it, as it could then be mistaken
    // for the password.
    QCOMPARE(options_ui(window()).smtp_password_edit->text(), QString());
    QCOMPARE(dialogs_->boxes.size(), 1);
    QCOMPARE(dialogs_->boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(dialogs_->boxes[0].title, u"SMTP-Passwort nicht lesbar"_s);
    QVERIFY2(dialogs_->boxes[0].text.contains(u"neu eingeben"_s),
             qPrintable(dialogs_->boxes[0].text));
    if (!reason.isEmpty()) {
        QVERIFY2(dialogs_->boxes[0].text.contains(reason), qPrintable(dialogs_->boxes[0].text));
    }
    dialogs_->boxes.clear();

    // Minute ticks and the sidebar do not touch the password: nothing to report.
    set_clock_for_testing(QDateTime(TODAY, QTime(9, 0)));
    // The background check was switched off above, so this tick starts no run although 09:00 is
    // past the check time. A run would have needed the password.
    window().tray().run_background_check_if_due();
    window().tray().toggle_automation_pause();
    QVERIFY(messages_.isEmpty());
    QVERIFY(dialogs_->boxes.isEmpty());
    QCOMPARE(window().automation_status_label->text(), u"Automatik pausiert"_s);

    // Saving with the field untouched keeps the stored text; a run still names the reason.
    QVERIFY(window().options_page()->save_options_without_message());
    // The page has to tell a field that is empty because loading failed from one that the user
    // emptied. Only the second may delete the password, so the stored text stays exactly as it
    // was.
    QCOMPARE(stored(u"smtp_password"_s), stored_password);
    window().options_page()->send_test();
    QCOMPARE(dialogs_->boxes.size(), 1);
    QCOMPARE(dialogs_->boxes[0].title, u"Testmail fehlgeschlagen"_s);
    // The unreadable password is noticed before the question, so the user is not asked for a
    // recipient for a mail that cannot be sent.
    QVERIFY(dialogs_->inputs.isEmpty());

    // Typing a new password replaces it.
    options_ui(window()).smtp_password_edit->setFocus();
    // Sent as key presses, the way a user types, and into the focused field. The save below then
    // has to take the field as changed and replace the stored text.
    QTest::keyClicks(options_ui(window()).smtp_password_edit, u"neu-geheim"_s);
    QVERIFY(window().options_page()->save_options_without_message());
    QVERIFY(stored(u"smtp_password"_s) != stored_password);
    QCOMPARE(unprotect_secret(stored(u"smtp_password"_s)), u"neu-geheim"_s);
    dialogs_->boxes.clear();
    reopen();
    // With the new password the next start has nothing left to report, which shows that the
    // warning depends on the stored value and not on a remembered state.
    QVERIFY(dialogs_->boxes.isEmpty());
    QCOMPARE(options_ui(window()).smtp_password_edit->text(), u"neu-geheim"_s);
}

// Tries the save button and the test mail against a locked database, and then the button again
// without the lock. The typed host has to stay in the field throughout, so that the user need not
// enter it again.
void OptionsTest::locked_database_on_save_keeps_the_page_usable() {
    options_ui(window()).smtp_host_edit->setText(u"smtp.neu.example"_s);
    {
        // Another process holds the write lock past the busy timeout.
        SQLite::Database other(window().db_path.toStdString(), SQLite::OPEN_READWRITE);
        // BEGIN IMMEDIATE takes SQLite's write lock at once, before anything is written. The
        // window's own connection can still read but not write.
        other.exec("BEGIN IMMEDIATE");
        // The click returns only after the save has waited for the lock and given up. The rollback
        // in the next line therefore cannot let the save through too early.
        QTest::mouseClick(options_ui(window()).save_options_button, Qt::LeftButton);
        other.exec("ROLLBACK");
    }
    QCOMPARE(dialogs_->boxes.size(), 1);
    QCOMPARE(dialogs_->boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(dialogs_->boxes[0].title, u"Optionen nicht gespeichert"_s);
    QVERIFY2(dialogs_->boxes[0].text.contains(u"locked"_s), qPrintable(dialogs_->boxes[0].text));
    QCOMPARE(options_ui(window()).smtp_host_edit->text(), u"smtp.neu.example"_s);
    // The failed write left nothing behind: the table still has the empty host, while the field
    // above shows the new one.
    QCOMPARE(stored(u"smtp_host"_s), QString());
    QVERIFY(options_ui(window()).save_options_button->isEnabled());

    // The test mail stops at the failed save without asking.
    {
        SQLite::Database other(window().db_path.toStdString(), SQLite::OPEN_READWRITE);
        other.exec("BEGIN IMMEDIATE");
        window().options_page()->send_test();
        other.exec("ROLLBACK");
    }
    // The boxes are not cleared in this test, so the numbers run on: the first failed save, the
    // failed test mail, and later the message of success as the third.
    QCOMPARE(dialogs_->boxes.size(), 2);
    QCOMPARE(dialogs_->boxes[1].title, u"Optionen nicht gespeichert"_s);
    QVERIFY(dialogs_->inputs.isEmpty());

    // Once the lock is gone the same click saves.
    QTest::mouseClick(options_ui(window()).save_options_button, Qt::LeftButton);
    QCOMPARE(dialogs_->boxes.size(), 3);
    QCOMPARE(dialogs_->boxes[2].text, u"Optionen gespeichert."_s);
    QCOMPARE(stored(u"smtp_host"_s), u"smtp.neu.example"_s);
}

// Screen readers announce the accessible name, and tests find controls by it as well, so a changed
// name breaks both. The second half checks that the password cannot be read through the same
// interface.
void OptionsTest::controls_are_named_and_the_password_is_not_readable() {
    MainWindow& w = window();
    const QList<std::pair<QWidget*, QString>> names{
        {options_ui(w).smtp_host_edit, u"SMTP-Host"_s},
        {options_ui(w).smtp_port_spin, u"SMTP-Port"_s},
        {options_ui(w).smtp_security_combo, u"Verschlüsselung"_s},
        {options_ui(w).smtp_username_edit, u"Benutzername"_s},
        {options_ui(w).smtp_password_edit, u"Passwort"_s},
        {options_ui(w).sender_name_edit, u"Absendername"_s},
        {options_ui(w).sender_email_edit, u"Absenderadresse"_s},
        {options_ui(w).send_birthday_card_check, u"Grußkarte an das Geburtstagskind senden"_s},
        {options_ui(w).send_internal_check, u"Interne Erinnerung an Verantwortliche senden"_s},
        {options_ui(w).internal_recipients_edit, u"Empfänger der Erinnerung"_s},
        {options_ui(w).notify_other_members_check,
         u"Geburtstagsinfo an andere Mitglieder senden"_s},
        {options_ui(w).member_notice_scope_combo, u"Geburtstagsinfo"_s},
        {options_ui(w).advance_notice_combo, u"Vorab-Erinnerung"_s},
        {options_ui(w).catch_up_days_combo, u"Verpasste Geburtstage nachholen"_s},
        {options_ui(w).daily_time_edit, u"Tägliche Prüfung"_s},
        {options_ui(w).background_check, u"Hintergrundprüfung in der Tray-App aktiv"_s},
        {options_ui(w).automation_paused_check, u"Automatik pausieren"_s},
        {options_ui(w).save_options_button, u"Speichern"_s},
        {options_ui(w).send_test_button, u"Testmail senden"_s},
        {options_ui(w).install_task_button, INSTALL_TASK_TEXT},
        {options_ui(w).uninstall_task_button, UNINSTALL_TASK_TEXT},
        {options_ui(w).apply_autostart_button, u"Autostart anwenden"_s},
    };
    // Compares the exact texts. The variable named control hides the helper of the same name
    // inside this loop.
    for (const auto& [control, name] : names) {
        QCOMPARE(control->accessibleName(), name);
    }
    // The form's label for each control is the same text.
    const auto* form = qobject_cast<QFormLayout*>(
        options_ui(w).smtp_password_edit->parentWidget()->layout()->itemAt(2)->layout());
    QVERIFY(form);
    // Follows the form from the field back to its label, so the visible text and the name for
    // screen readers cannot drift apart unnoticed.
    QCOMPARE(qobject_cast<QLabel*>(form->labelForField(options_ui(w).smtp_password_edit))->text(),
             u"Passwort"_s);

    QCOMPARE(options_ui(w).smtp_password_edit->echoMode(), QLineEdit::Password);
    options_ui(w).smtp_password_edit->setText(u"streng-geheim"_s);
    QAccessibleInterface* access =
        QAccessible::queryAccessibleInterface(options_ui(w).smtp_password_edit);
    QVERIFY(access);
    // The interface may give the number of characters, for example as dots, but not the text that
    // was just entered.
    QVERIFY(!access->text(QAccessible::Value).contains(u"geheim"_s));
    QVERIFY(!access->text(QAccessible::Name).contains(u"geheim"_s));
    // Not each accessible object offers a text interface, so it is checked only when there is one.
    // It would be a second way to the characters.
    if (QAccessibleTextInterface* text = access->textInterface()) {
        QVERIFY(!text->text(0, text->characterCount()).contains(u"geheim"_s));
    }
}

// Presses Tab from the save button on and notes which of the expected controls get the focus.
// Controls that are not in the list are passed over, so the test fixes the order of these 22 and
// not that nothing lies between them.
void OptionsTest::tab_order_follows_the_panels() {
    MainWindow& w = window();
    // Every control enabled, so that none is skipped.
    options_ui(w).send_internal_check->setChecked(true);
    options_ui(w).notify_other_members_check->setChecked(true);
    w.show();
    w.show_page(w.pages->indexOf(w.options_page()));
    // Focus moves by key only in an active window. Without the wait, the first presses could be
    // lost while the window is still being shown.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    const QList<QWidget*> expected{options_ui(w).save_options_button,
                                   options_ui(w).send_test_button,
                                   options_ui(w).smtp_host_edit,
                                   options_ui(w).smtp_port_spin,
                                   options_ui(w).smtp_security_combo,
                                   options_ui(w).smtp_username_edit,
                                   options_ui(w).smtp_password_edit,
                                   options_ui(w).sender_name_edit,
                                   options_ui(w).sender_email_edit,
                                   options_ui(w).send_birthday_card_check,
                                   options_ui(w).send_internal_check,
                                   options_ui(w).internal_recipients_edit,
                                   options_ui(w).notify_other_members_check,
                                   options_ui(w).member_notice_scope_combo,
                                   options_ui(w).advance_notice_combo,
                                   options_ui(w).catch_up_days_combo,
                                   options_ui(w).daily_time_edit,
                                   options_ui(w).background_check,
                                   options_ui(w).automation_paused_check,
                                   options_ui(w).install_task_button,
                                   options_ui(w).uninstall_task_button,
                                   options_ui(w).apply_autostart_button};
    options_ui(w).save_options_button->setFocus(Qt::TabFocusReason);
    // Starts with the control that really has the focus. If setFocus() had not worked, the
    // comparison at the end would show it in the first place.
    QList<QWidget*> visited{QApplication::focusWidget()};
    // The 22 controls need 21 moves, and the time edit and the controls outside the list take some
    // more. The limit of 40 ends the loop when the focus is stuck somewhere, and the comparison
    // then fails instead of the test hanging.
    for (int i = 0; i < 40 && visited.size() < expected.size(); ++i) {
        // The key goes to whatever has the focus now, so a field that kept Tab for itself, as a
        // text field can, would hold up the walk.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        // The time edit takes one Tab per section before it lets go.
        if (expected.contains(focused) && visited.constLast() != focused) {
            visited.append(focused);
        }
    }
    QCOMPARE(visited, expected);
    w.hide();
}

// Gives the stored text, the value shown for it and the text after a save of the untouched page.
// The last equals the first in each row, even where the page shows something else.
void OptionsTest::limits_digest_defaults_and_retention_round_trip_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("control");
    // The type counts as well as the value: the test takes a bool as a check box, so check box
    // rows need true or false and not 1 or 0.
    QTest::addColumn<QVariant>("shown"); // spin value, check state or combo data
    // What a save of the untouched page leaves stored: the text as it was.
    QTest::addColumn<QString>("saved");
    const QString minute = u"Versandlimit pro Minute"_s;
    const QString day = u"Versandlimit pro Tag"_s;
    QTest::newRow("minute limit") << u"send_limit_per_minute"_s << u"30"_s << minute << QVariant(30)
                                  << u"30"_s;
    QTest::newRow("no minute limit")
        << u"send_limit_per_minute"_s << QString() << minute << QVariant(0) << QString();
    QTest::newRow("minute limit not a number")
        << u"send_limit_per_minute"_s << u"viele"_s << minute << QVariant(0) << u"viele"_s;
    // The number is read without the blanks around it, but the blanks stay in the table as long as
    // nobody changes the limit.
    QTest::newRow("day limit") << u"send_limit_per_day"_s << u" 400 "_s << day << QVariant(400)
                               << u" 400 "_s;
    QTest::newRow("day limit zero")
        << u"send_limit_per_day"_s << u"0"_s << day << QVariant(0) << u"0"_s;
    QTest::newRow("day limit negative")
        << u"send_limit_per_day"_s << u"-5"_s << day << QVariant(0) << u"-5"_s;
    QTest::newRow("digest on") << u"member_notice_digest"_s << u"1"_s
                               << u"Geburtstagsinfos zusammenfassen"_s << QVariant(true) << u"1"_s;
    QTest::newRow("digest off") << u"member_notice_digest"_s << u"0"_s
                                << u"Geburtstagsinfos zusammenfassen"_s << QVariant(false)
                                << u"0"_s;
    QTest::newRow("card by default off")
        << u"default_send_card"_s << u"0"_s << u"Grußkarte senden"_s << QVariant(false) << u"0"_s;
    QTest::newRow("birthday shared by default")
        << u"default_share_birthday"_s << u"1"_s << u"Geburtstag anderen mitteilen"_s
        << QVariant(true) << u"1"_s;
    QTest::newRow("age told by default")
        << u"default_share_age"_s << u"1"_s << u"Alter nennen"_s << QVariant(true) << u"1"_s;
    QTest::newRow("retention 2 years") << u"log_retention_years"_s << u"2"_s
                                       << u"Protokoll aufbewahren"_s << QVariant(2) << u"2"_s;
    QTest::newRow("retention 5 years") << u"log_retention_years"_s << u"5"_s
                                       << u"Protokoll aufbewahren"_s << QVariant(5) << u"5"_s;
    // 3 years is not among the choices, so the page shows 0, "unbegrenzt". The 3 remains stored,
    // and merely saving the page must not turn it into the value shown.
    QTest::newRow("retention not offered") << u"log_retention_years"_s << u"3"_s
                                           << u"Protokoll aufbewahren"_s << QVariant(0) << u"3"_s;
}

void OptionsTest::limits_digest_defaults_and_retention_round_trip() {
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(QString, control);
    QFETCH(QVariant, shown);
    QFETCH(QString, saved);
    set(key, stored);
    reopen();
    const QWidget* page = window().options_page();
    // Limits are told apart by their key, because their values are int like those of the combo box
    // and the type alone would not do.
    if (key.startsWith(u"send_limit"_s)) {
        // Written with its full name because the local text control hides the helper.
        QSpinBox* field = lindora::test::control<QSpinBox>(page, control);
        QVERIFY(field);
        QCOMPARE(field->value(), shown.toInt());
        // No limit reads as such, not as a number.
        if (shown.toInt() == 0) {
            QCOMPARE(field->text(), u"kein Limit"_s);
        }
    } else if (shown.typeId() == QMetaType::Bool) {
        QCheckBox* check = lindora::test::control<QCheckBox>(page, control);
        QVERIFY(check);
        QCOMPARE(check->isChecked(), shown.toBool());
    } else {
        QComboBox* combo = lindora::test::control<QComboBox>(page, control);
        QVERIFY(combo);
        // Compared by the data of the row and not by its position: 5 years is the number 5 in the
        // fourth row.
        QCOMPARE(combo->currentData().toInt(), shown.toInt());
        QCOMPARE(combo->count(), 4);
        QCOMPARE(combo->itemText(0), u"unbegrenzt"_s);
        QCOMPARE(combo->itemText(1), u"1 Jahr"_s);
        QCOMPARE(combo->itemText(3), u"5 Jahre"_s);
    }
    QVERIFY(window().options_page()->save_options_without_message());
    // Needs this, since the local variable of the same name is a text and hides the method.
    QCOMPARE(this->stored(key), saved);
}

// Checks the defaults, then two inputs that must be refused, and last a changed set that is saved
// and loaded by a new window.
void OptionsTest::jubilee_options_round_trip() {
    reopen();
    auto* jubilee = window().options_page()->findChild<JubileeOptions*>();
    QVERIFY(jubilee);
    // The defaults, each control named for screen readers.
    QCOMPARE(jubilee->jubilee_years_edit->text(), u"10, 25, 40, 50, 60, 70, 75, 80"_s);
    QCOMPARE(jubilee->round_birthdays_edit->text(), u"50, 60, 70, 75, 80, 85, 90, 95, 100+"_s);
    QCOMPARE(jubilee->jubilee_days_spin->value(), 30);
    QCOMPARE(jubilee->round_birthday_days_spin->value(), 14);
    QCOMPARE(jubilee->year_only_day_edit->text(), u"15.01."_s);
    QVERIFY(!jubilee->card_check->isChecked());
    QVERIFY(!jubilee->member_notice_check->isChecked());
    for (const QWidget* control : jubilee->tab_order())
        QVERIFY(!control->accessibleName().isEmpty());

    // What cannot be read is refused, naming it.
    jubilee->jubilee_years_edit->setText(u"10, zehn"_s);
    // The reason is there as soon as the text cannot be read, before any save is tried, and it
    // quotes the part at fault and not the whole list.
    QVERIFY(jubilee->unsavable_reason()->contains(u"„zehn“"_s));
    jubilee->jubilee_years_edit->setText(u"25, 50"_s);
    jubilee->year_only_day_edit->setText(u"29.02."_s);
    // The years were made valid just before, so this reason comes from the day. 29.02. is refused
    // although it exists in leap years.
    QVERIFY(jubilee->unsavable_reason()->contains(u"„29.02.“"_s));

    jubilee->year_only_day_edit->setText(u"1.3"_s);
    jubilee->round_birthdays_edit->setText(u"80, 90+"_s);
    // 0 is a valid choice and not an error: it is stored as "0" and reads "keine Erinnerung" in
    // the field.
    jubilee->jubilee_days_spin->setValue(0);
    jubilee->card_check->setChecked(true);
    QVERIFY(window().options_page()->save_options_without_message());
    QCOMPARE(stored(u"jubilee_years"_s), u"25, 50"_s);
    QCOMPARE(stored(u"round_birthdays"_s), u"80, 90+"_s);
    QCOMPARE(stored(u"jubilee_notice_days"_s), u"0"_s);
    QCOMPARE(stored(u"round_birthday_notice_days"_s), u"14"_s);
    // The day is brought into a fixed form on saving, from "1.3" to "01.03.", while the two lists
    // above are stored as they were typed.
    QCOMPARE(stored(u"jubilee_year_only_day"_s), u"01.03."_s);
    QCOMPARE(stored(u"jubilee_card"_s), u"1"_s);
    QCOMPARE(stored(u"jubilee_member_notice"_s), u"0"_s);
    reopen();
    // Looked up again, because the earlier pointer belonged to the page of the window that
    // reopen() destroyed.
    jubilee = window().options_page()->findChild<JubileeOptions*>();
    QCOMPARE(jubilee->jubilee_days_spin->text(), u"keine Erinnerung"_s);
    QCOMPARE(jubilee->year_only_day_edit->text(), u"01.03."_s);
}

// 0 stands for no limit. The first three rows each set one limit and clear the other, and the last
// clears both.
void OptionsTest::provider_preset_fills_the_sending_limits_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<int>("per_minute");
    QTest::addColumn<int>("per_day");
    QTest::newRow("gmail") << u"Gmail / Google Workspace"_s << 0 << 400;
    QTest::newRow("microsoft 365") << u"Microsoft 365"_s << 30 << 0;
    QTest::newRow("outlook.com") << u"Outlook.com / Hotmail"_s << 30 << 0;
    QTest::newRow("without known limits") << u"GMX"_s << 0 << 0;
}

// Choosing a provider by hand replaces both limits, also those typed in before. This differs from
// a provider that the page suggests by itself, which the next test covers.
void OptionsTest::provider_preset_fills_the_sending_limits() {
    QFETCH(QString, provider);
    QFETCH(int, per_minute);
    QFETCH(int, per_day);
    const QWidget* page = window().options_page();
    auto* combo = lindora::test::control<QComboBox>(page, u"Anbieter"_s);
    auto* minute = lindora::test::control<QSpinBox>(page, u"Versandlimit pro Minute"_s);
    auto* day = lindora::test::control<QSpinBox>(page, u"Versandlimit pro Tag"_s);
    QVERIFY(combo && minute && day);
    // Limits typed before are replaced by the chosen provider's.
    minute->setValue(7);
    day->setValue(77);
    const int row = combo->findText(provider);
    QVERIFY2(row >= 0, qPrintable(provider));
    // Changing the row from code sends the same signal as a choice by the user, so the preset is
    // applied before the next line reads the fields.
    combo->setCurrentIndex(row);
    QCOMPARE(minute->value(), per_minute);
    QCOMPARE(day->value(), per_day);
    // "Anderer Anbieter" keeps them; the user may still change them, and they are saved.
    combo->setCurrentIndex(combo->count() - 1);
    QCOMPARE(minute->value(), per_minute);
    // For Gmail this gives 405 and for the others 5, in each case a value that the preset did not
    // set, so the save must have taken it from the field.
    day->setValue(per_day + 5);
    QVERIFY(window().options_page()->save_options_without_message());
    // A limit of 0 is stored as an empty text and not as "0".
    QCOMPARE(stored(u"send_limit_per_minute"_s),
             per_minute > 0 ? QString::number(per_minute) : QString());
    QCOMPARE(stored(u"send_limit_per_day"_s), QString::number(per_day + 5));
}

// A provider guessed from the sender address may fill in limits only where the user has none. The
// host is emptied before each step, so that the page has something to suggest.
void OptionsTest::suggested_provider_keeps_limits_the_user_set() {
    const QWidget* page = window().options_page();
    auto* minute = lindora::test::control<QSpinBox>(page, u"Versandlimit pro Minute"_s);
    auto* day = lindora::test::control<QSpinBox>(page, u"Versandlimit pro Tag"_s);
    options_ui(window()).smtp_host_edit->clear();
    // With no limits set, the suggestion from the sender address brings the provider's.
    options_ui(window()).sender_email_edit->setText(u"verein@gmail.com"_s);
    // setText() does not send editingFinished, which comes only when the user leaves the field or
    // presses Enter. The signal is therefore sent by hand.
    Q_EMIT options_ui(window()).sender_email_edit->editingFinished();
    QCOMPARE(options_ui(window()).smtp_host_edit->text(), u"smtp.gmail.com"_s);
    QCOMPARE(day->value(), 400);
    // A limit of the user's own stays when a suggestion comes again.
    options_ui(window()).smtp_host_edit->clear();
    day->setValue(250);
    options_ui(window()).sender_email_edit->setText(u"verein@outlook.de"_s);
    Q_EMIT options_ui(window()).sender_email_edit->editingFinished();
    QCOMPARE(options_ui(window()).smtp_host_edit->text(), u"smtp-mail.outlook.com"_s);
    // The preset for this provider would bring 30 per minute. The user's own limit per day is
    // enough to keep it from touching either field.
    QCOMPARE(minute->value(), 0);
    QCOMPARE(day->value(), 250);
}

// The digest only matters when other members get the info mail, so its box can be used only while
// that one is on. Its own check mark does not change with it.
void OptionsTest::digest_box_follows_the_info_mail_box() {
    auto* digest = lindora::test::control<QCheckBox>(window().options_page(),
                                                     u"Geburtstagsinfos zusammenfassen"_s);
    QVERIFY(digest);
    options_ui(window()).notify_other_members_check->setChecked(false);
    QVERIFY(!digest->isEnabled());
    options_ui(window()).notify_other_members_check->setChecked(true);
    QVERIFY(digest->isEnabled());
    // Off but disabled it is still saved as shown.
    digest->setChecked(true);
    options_ui(window()).notify_other_members_check->setChecked(false);
    QVERIFY(window().options_page()->save_options_without_message());
    QCOMPARE(stored(u"member_notice_digest"_s), u"1"_s);
}

// Follows the three defaults from the page through the settings to a new member. All three are
// turned to the opposite of their initial state, so a default that was not read would show.
void OptionsTest::saved_defaults_are_what_a_new_member_gets() {
    const QWidget* page = window().options_page();
    auto* card = lindora::test::control<QCheckBox>(page, u"Grußkarte senden"_s);
    auto* birthday = lindora::test::control<QCheckBox>(page, u"Geburtstag anderen mitteilen"_s);
    auto* age = lindora::test::control<QCheckBox>(page, u"Alter nennen"_s);
    QVERIFY(card && birthday && age);
    // A new database starts with the safe choice.
    QVERIFY(card->isChecked());
    QVERIFY(!birthday->isChecked());
    QVERIFY(!age->isChecked());
    card->setChecked(false);
    birthday->setChecked(true);
    age->setChecked(true);
    QVERIFY(window().options_page()->save_options_without_message());
    // Given only the settings and not the page, so it can see the new values only because they
    // were saved before.
    const Member member = new_member(window().settings);
    QVERIFY(!member.send_card);
    QVERIFY(member.share_birthday);
    QVERIFY(member.share_age);
    reopen();
    QVERIFY(!lindora::test::control<QCheckBox>(window().options_page(), u"Grußkarte senden"_s)
                 ->isChecked());
}

void OptionsTest::password_goes_to_the_keyring_only_when_needed_data() {
    QTest::addColumn<bool>("legacy");   // stored in clear by an earlier release
    QTest::addColumn<QString>("typed"); // empty: the field left as loaded
    QTest::newRow("unchanged, protected") << false << QString();
    QTest::newRow("unchanged, clear text of an earlier release") << true << QString();
    QTest::newRow("changed") << false << u"anders-geheim"_s;
}

// Covers a protected password left alone, a clear one left alone and a changed one. After the
// save, the table must hold a protected text in each case, and the password must still be the
// right one.
void OptionsTest::password_goes_to_the_keyring_only_when_needed() {
    QFETCH(bool, legacy);
    QFETCH(QString, typed);
    set(u"smtp_password"_s, legacy ? u"alt-geheim"_s : protect_secret(u"alt-geheim"_s));
    // Kept to compare the stored text itself. Comparing the decrypted password would not show
    // whether it was protected anew.
    const QString before = stored(u"smtp_password"_s);
    reopen();
    // A clear text from an earlier release is loaded like a protected one, so the user notices no
    // difference.
    QCOMPARE(options_ui(window()).smtp_password_edit->text(), u"alt-geheim"_s);
    if (!typed.isEmpty()) {
        options_ui(window()).smtp_password_edit->setText(typed);
    }
    QTest::mouseClick(options_ui(window()).save_options_button, Qt::LeftButton);
    QCOMPARE(dialogs_->boxes.size(), 1);
    QCOMPARE(dialogs_->boxes[0].text, u"Optionen gespeichert."_s);
    // Stays the same in the first row only. The clear text has to change because the save protects
    // it, and the typed password because it is another one.
    const QString after = stored(u"smtp_password"_s);
    QVERIFY(!after.contains(u"geheim"_s));
    QCOMPARE(unprotect_secret(after), typed.isEmpty() ? u"alt-geheim"_s : typed);
    // A protected, unchanged password keeps its stored text: no keyring call on each save.
    QCOMPARE(after == before, !legacy && typed.isEmpty());
}

namespace {

// The page set up for Microsoft 365 against the local authorization server.
struct SignInPage {
    QComboBox* auth = nullptr;
    QPushButton* sign_in = nullptr;
    QPushButton* sign_out = nullptr;
    QLabel* account = nullptr;
};

} // namespace

// Runs a whole sign-in against a local authorization server: choosing the provider, opening the
// browser, returning to the program, storing the token and signing out. The only step replaced in
// the program is the start of the browser.
void OptionsTest::sign_in_with_microsoft_end_to_end() {
    OAuthFixture fixture;
    QVERIFY(fixture.start());
    set(u"oauth_authorize_url"_s, fixture.authorize_url());
    set(u"oauth_token_url"_s, fixture.token_url());
    reopen();
    QWidget* page = window().options_page();
    auto* provider = lindora::test::control<QComboBox>(page, u"Anbieter"_s);
    auto* auth = lindora::test::control<QComboBox>(page, u"Anmeldung"_s);
    QVERIFY(provider && auth);
    // Only offered for a provider with a sign-in.
    QVERIFY(auth->isHidden());
    // Choosing the provider makes the sign-in choice appear, which was hidden before. The order is
    // needed, since without a provider there is nothing to sign in to.
    provider->setCurrentIndex(provider->findText(u"Microsoft 365"_s));
    QVERIFY(!auth->isHidden());
    auth->setCurrentIndex(auth->findData(u"oauth2"_s));
    QCOMPARE(auth->currentText(), u"Anmeldung mit Microsoft"_s);
    // With the sign-in selected, the page has no use for a password and hides the field.
    QVERIFY(options_ui(window()).smtp_password_edit->isHidden());
    lindora::test::control<QLineEdit>(page, u"Client-ID"_s)->setText(u"lindora-test-client"_s);
    options_ui(window()).sender_email_edit->setText(u"verein@example.org"_s);
    auto* sign_in = lindora::test::control<QPushButton>(page, u"Mit Microsoft anmelden"_s);
    auto* sign_out = lindora::test::control<QPushButton>(page, u"Abmelden"_s);
    auto* account = lindora::test::control<QLabel>(page, u"Angemeldetes Konto"_s);
    QVERIFY(sign_in && sign_out && account);
    QCOMPARE(account->text(), u"Nicht angemeldet."_s);
    QVERIFY(!sign_out->isEnabled());

    // Receives the address that the program would have opened. It is declared before the guard
    // below, so the replacement that refers to it is removed first.
    QUrl opened;
    set_sign_in_browser_for_testing([&opened](const QUrl& url) {
        opened = url;
        return true;
    });
    const auto restore = qScopeGuard([] { set_sign_in_browser_for_testing(std::nullopt); });
    QTest::mouseClick(sign_in, Qt::LeftButton);
    QVERIFY(opened.isValid());
    // The button changes its role while the sign-in is pending: the same button now cancels it.
    QCOMPARE(sign_in->text(), u"Anmeldung abbrechen"_s);
    QVERIFY(account->text().startsWith(u"Warte auf die Anmeldung"_s));

    // The browser's part: the authorization server sends it back to the loopback address.
    const BrowserPage answer = browse(opened);
    QVERIFY2(answer.error.isEmpty(), qPrintable(answer.error));
    QVERIFY2(answer.body.contains(OAUTH_DONE_PAGE_TEXT), qPrintable(answer.body));
    // The browser already has its page, but the program still has to finish its side in the event
    // loop. The check is therefore repeated for a while instead of being made once.
    QTRY_VERIFY(!dialogs_->boxes.isEmpty());
    QCOMPARE(dialogs_->boxes[0].icon, QMessageBox::Information);
    QCOMPARE(dialogs_->boxes[0].title, u"Anmeldung"_s);
    QCOMPARE(dialogs_->boxes[0].text, u"Angemeldet als verein@example.org."_s);
    QCOMPARE(account->text(), u"Angemeldet als verein@example.org."_s);
    QCOMPARE(sign_in->text(), u"Mit Microsoft anmelden"_s);
    QVERIFY(sign_out->isEnabled());

    // The refresh token is stored protected and is one the server honours.
    const QString token = load_oauth_refresh_token(window().settings);
    QVERIFY(!token.isEmpty());
    // The table must not hold the token in readable form. The line above only shows that there is
    // one, and the next that it is genuine.
    QVERIFY(!stored(u"oauth_refresh_token"_s).contains(token));
    QVERIFY(fixture.control(u"state"_s)[u"valid_refresh_tokens"_s].toArray().contains(token));

    // The token was stored by the sign-in itself. This save adds the choices made on the page; the
    // tenant was never typed and is stored as "common".
    QVERIFY(window().options_page()->save_options_without_message());
    QCOMPARE(stored(u"smtp_auth"_s), u"oauth2"_s);
    QCOMPARE(stored(u"oauth_provider"_s), u"microsoft"_s);
    QCOMPARE(stored(u"oauth_client_id"_s), u"lindora-test-client"_s);
    QCOMPARE(stored(u"oauth_tenant"_s), u"common"_s);

    QTest::mouseClick(sign_out, Qt::LeftButton);
    // Signing out deletes the stored token at once, without another save.
    QCOMPARE(stored(u"oauth_refresh_token"_s), QString());
    QCOMPARE(account->text(), u"Nicht angemeldet."_s);
    QVERIFY(!sign_out->isEnabled());
}

// The sign-in is cancelled with the button that started it, while the browser has not answered. No
// token may be stored, and the button has to offer the sign-in again.
void OptionsTest::sign_in_can_be_cancelled() {
    OAuthFixture fixture;
    QVERIFY(fixture.start());
    set(u"oauth_authorize_url"_s, fixture.authorize_url());
    set(u"oauth_token_url"_s, fixture.token_url());
    set(u"oauth_client_id"_s, u"lindora-test-client"_s);
    reopen();
    QWidget* page = window().options_page();
    auto* provider = lindora::test::control<QComboBox>(page, u"Anbieter"_s);
    provider->setCurrentIndex(provider->findText(u"Gmail / Google Workspace"_s));
    auto* auth = lindora::test::control<QComboBox>(page, u"Anmeldung"_s);
    auth->setCurrentIndex(auth->findData(u"oauth2"_s));
    // Google has no tenant.
    QVERIFY(lindora::test::control<QLineEdit>(page, u"Mandant"_s)->isHidden());
    // Reports that a browser was opened but visits nothing, so the sign-in stays pending until the
    // second click.
    set_sign_in_browser_for_testing([](const QUrl&) { return true; });
    const auto restore = qScopeGuard([] { set_sign_in_browser_for_testing(std::nullopt); });
    auto* sign_in = lindora::test::control<QPushButton>(page, u"Mit Google anmelden"_s);
    QVERIFY(sign_in);
    QTest::mouseClick(sign_in, Qt::LeftButton);
    QCOMPARE(sign_in->text(), u"Anmeldung abbrechen"_s);
    QTest::mouseClick(sign_in, Qt::LeftButton);
    // The box is there directly after the click, with no waiting, so cancelling does not depend on
    // an answer from the server.
    QCOMPARE(dialogs_->boxes.size(), 1);
    QCOMPARE(dialogs_->boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(dialogs_->boxes[0].text, u"Die Anmeldung wurde abgebrochen."_s);
    QCOMPARE(sign_in->text(), u"Mit Google anmelden"_s);
    QCOMPARE(stored(u"oauth_refresh_token"_s), QString());
}

void OptionsTest::sign_in_for_a_server_without_preset_is_kept() {
    // Set up for a club's own server and identity service: no preset knows the host.
    set(u"smtp_host"_s, u"smtp.verein.example"_s);
    set(u"smtp_auth"_s, u"oauth2"_s);
    set(u"oauth_provider"_s, u"microsoft"_s);
    reopen();
    auto* auth = lindora::test::control<QComboBox>(window().options_page(), u"Anmeldung"_s);
    // The choice is normally hidden without a matching provider. Here it has to be shown, because
    // the stored settings use it and the user could not see or change it otherwise.
    QVERIFY(!auth->isHidden());
    QCOMPARE(auth->currentData().toString(), u"oauth2"_s);
    // Saving without a change must not set the authentication back only because the host matches
    // no preset.
    QVERIFY(window().options_page()->save_options_without_message());
    QCOMPARE(stored(u"smtp_auth"_s), u"oauth2"_s);
    QCOMPARE(stored(u"oauth_provider"_s), u"microsoft"_s);
}

// Supplies the program's main function for this class. The .moc file has to be included after it
// because a class with Q_OBJECT that is defined in a .cpp file needs its generated code in the
// same file.
LINDORA_GUI_TEST_MAIN(OptionsTest)
#include "test_gui_options.moc"
