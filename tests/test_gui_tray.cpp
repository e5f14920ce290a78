// The tray, the daily automatic run with its once-a-day mark, the pause and the difference
// between closing the window and quitting. Runs go through the real run service to a real SMTP
// server on loopback; the clock is pinned.

#include "lindora/base/clock.h"
#include "lindora/db/members.h"
#include "lindora/gui/app.h"
#include "lindora/gui/main_window.h"
#include "lindora/gui/run_runner.h"
#include "lindora/gui/splash.h"
#include "lindora/service/graceful_stop.h"
#include "lindora/service/run_lock.h"
#include "lindora/service/service.h"
#include "test_gui_support.h"
#include "tests/support/gui_window.h"
#include "tests/support/smtp_fixture.h"

#include <QAction>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace lindora;
using namespace lindora::test;

using TrayMessage = TrayAutomation::TrayMessage;

namespace {

// The expected marks are written out as "2024-07-03" and "2024-07-04", and one message table
// repeats the date as QDate(2024, 7, 3). Moving this date means moving those too. The offsets used
// here, up to 5 days, stay within July.
const QDate TODAY(2024, 7, 3);

// Seconds default to zero, so at(TODAY, 8, 0) is the exact start of the minute; a test of the edge
// passes them, as in at(TODAY, 7, 59, 59).
QDateTime at(const QDate& date, int hour, int minute, int second = 0) {
    return QDateTime(date, QTime(hour, minute, second));
}

// Time stands still between two calls, so a test moves through the day by pinning again before
// each tick. cleanup() hands the clock back with std::nullopt.
void pin_clock(const QDateTime& now) {
    set_clock_for_testing(now);
}

// Read at the moment a text input is asked for, so a test fills it in before it triggers the
// action. Left untouched, it answers as if the input had been cancelled.
struct Answers {
    std::optional<QString> text; // the answer to a text input, no value: cancel
};

// Records message boxes and text inputs instead of showing them.
class DialogRecorder {
public:
    // The lambdas keep a pointer to this object, so it has to stay at one address while they are
    // installed; the fixture holds it in a unique_ptr for the length of a test.
    DialogRecorder()
        : scope_(DialogHandler{[this](QWidget*, const MessageRequest& request) {
                                   // Keeps a copy of the request and answers at once, so the code
                                   // that asked goes on inside the same trigger() or click and the
                                   // test can look at the box right afterwards.
                                   boxes.append(request);
                                   return QMessageBox::Ok;
                               },
                               {},
                               [this](QWidget*, const TextRequest& request) {
                                   inputs.append(request);
                                   return answers.text;
                               },
                               {}}) {}
    QList<MessageRequest> boxes;
    QList<TextRequest> inputs;
    Answers answers;

private:
    // Being the last member, it is constructed after the lists and the answers and destroyed
    // before them, so its lambdas do not outlive what they write to and read from.
    ScopedDialogHandler scope_;
};

// Reads the SMTP envelope, that is, the addresses the server was told to deliver to, not the
// headers of the mail. A missing key gives an empty object or array in Qt's JSON classes, so a
// record of another shape ends in a failed comparison, not in a crash.
QStringList recipients_of(const QJsonObject& record) {
    QStringList recipients;
    const QJsonArray list = record[u"envelope"_s].toObject()[u"rcpt_tos"_s].toArray();
    for (const QJsonValue& value : list) {
        recipients.append(value.toString());
    }
    return recipients;
}

} // namespace

// Makes the type known to Qt's meta-type system, through which the test tables store their columns
// and QFETCH reads them back. The macro specialises a Qt template, so it has to stand outside any
// namespace and before the first addColumn() with that type.
Q_DECLARE_METATYPE(RunResult)
Q_DECLARE_METATYPE(QSystemTrayIcon::MessageIcon)
Q_DECLARE_METATYPE(QSystemTrayIcon::ActivationReason)

class TrayTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() before and cleanup() after each row of a data table, not just once per
    // test function, so each row starts with a new data directory, window and message list.
    void init();
    void cleanup();

    // Qt Test pairs a slot with the one of the same name plus "_data" and runs it once per row of
    // that table. Renaming one of the two without the other breaks the pair, and QFETCH then finds
    // no data.
    void daily_time_is_reached_data();
    void daily_time_is_reached();
    void click_opens_the_window_data();
    void click_opens_the_window();
    void tray_menu_holds_the_entries_in_order();
    void daily_tick_runs_once_a_day();
    void no_automatic_run_when_paused_or_off_data();
    void no_automatic_run_when_paused_or_off();
    void failing_tick_warns_once_and_writes_no_mark();
    void member_change_runs_when_a_birthday_is_due_data();
    void member_change_runs_when_a_birthday_is_due();
    void run_result_message_data();
    void run_result_message();
    void run_result_message_names_the_reasons_data();
    void run_result_message_names_the_reasons();
    void status_shows_the_automation_state_data();
    void status_shows_the_automation_state();
    void pause_controls_stay_in_step();
    void only_a_double_click_opens_the_window_data();
    void only_a_double_click_opens_the_window();
    void opening_before_the_fade_in_shows_the_window();
    void closing_hides_the_window_unless_quitting_data();
    void closing_hides_the_window_unless_quitting();
    void quitting_ends_the_event_loop_with_status_0_data();
    void quitting_ends_the_event_loop_with_status_0();
    void quit_entry_ends_the_interface_with_status_0();
    void send_today_ignores_the_pause_and_sets_the_mark();
    void check_today_reports_the_counters();
    void manual_run_failure_is_shown_in_a_box();
    void run_from_the_tray_loads_the_options_first();
    void test_mail_asks_for_the_recipient_data();
    void test_mail_asks_for_the_recipient();
    void failed_mail_is_tried_again_the_same_day_data();
    void failed_mail_is_tried_again_the_same_day();
    void mails_over_the_daily_limit_are_held_back();
    void progress_dialog_tells_what_the_run_waits_for_data();
    void progress_dialog_tells_what_the_run_waits_for();
    void end_of_session_stops_the_run_and_the_next_one_sends();

private:
    // Valid from init() to cleanup(), except after a test has reset window_ to start an interface
    // of its own; from then on it would dereference a null pointer.
    MainWindow& window() { return *window_; }
    // Writes straight into the stored settings, past the options page and the controls. A test
    // that then starts a run by hand has the page loaded again, because such a run stores the
    // page's fields; a test of the status texts calls sync_automation_state().
    void set(const QString& key, const QString& value) { window_->settings.set(key, value); }
    // The day of the last run that counts as the day's automatic one, in the form 2024-07-03, or
    // an empty string while none has been recorded.
    QString mark() { return window_->settings.get(u"last_background_check"_s); }
    // Settings that reach the SMTP server on loopback.
    bool use_server(const SmtpServerOptions& options = {});
    // Saves through the window's own member store and returns what save() gave back, which is the
    // value the tests hand to check_after_member_change().
    Member add_member(const QString& name, int day, int month, bool active = true);

    // These objects are created in init() or use_server() and reset in cleanup(). The window is
    // declared after the directory, the server and the recorder, so even without cleanup() it
    // would be destroyed before them.
    std::unique_ptr<DataDir> data_;
    // Null until use_server() has been called. A test without a server cannot ask it for messages
    // and judges by the log, the mark and the tray messages instead.
    std::unique_ptr<SmtpFixture> server_;
    std::unique_ptr<DialogRecorder> dialogs_;
    std::unique_ptr<MainWindow> window_;
    // Filled by the handler given to the window's tray. The handler captures the fixture, so the
    // list also collects from a second window that a test builds and connects itself.
    QList<TrayMessage> messages_;
};

// The directory, the recorder and the pinned clock are in place before the window is built, so
// whatever it does while starting already meets them. The time of 10:00 lies after the default
// daily time of 08:00; tests that care about the edge pin another one.
void TrayTest::init() {
    data_ = std::make_unique<DataDir>();
    dialogs_ = std::make_unique<DialogRecorder>();
    pin_clock(at(TODAY, 10, 0));
    window_ =
        window_with_test_tray([this](const TrayMessage& message) { messages_.append(message); });
    // Comes after the window is built, so it drops what an earlier row left as well as anything
    // announced during the start. Tests can therefore count messages from zero.
    messages_.clear();
}

// Takes the window down first, while the server, the dialog recorder and the data directory it was
// working with still exist.
void TrayTest::cleanup() {
    window_.reset();
    server_.reset();
    dialogs_.reset();
    data_.reset();
    // The pinned time and the stop request are set through free functions and do not belong to the
    // fixture's objects, so they would carry over into the next test. A stop left standing after
    // the end-of-session test could cut short the runs of later ones.
    set_clock_for_testing(std::nullopt);
    reset_graceful_stop();
}

// Returns a bool so that the caller can wrap it in QVERIFY. The macro returns from the function it
// stands in; used in here, it could not end the calling test.
bool TrayTest::use_server(const SmtpServerOptions& options) {
    server_ = std::make_unique<SmtpFixture>();
    // On failure the reason is printed and the settings are left as they were. The fixture object
    // stays in server_, so the return value, not the pointer, tells whether a server is running.
    if (!server_->start(options)) {
        qWarning("%s", qPrintable(server_->error()));
        return false;
    }
    // Read after start() has succeeded, so the host and port stored below are those of the running
    // server.
    const SmtpSettings smtp = server_->settings();
    set(u"smtp_host"_s, smtp.host);
    set(u"smtp_port"_s, QString::number(smtp.port));
    set(u"smtp_security"_s, smtp.security);
    set(u"smtp_username"_s, QString());
    set(u"sender_name"_s, smtp.sender_name);
    set(u"sender_email"_s, smtp.sender_email);
    return true;
}

Member TrayTest::add_member(const QString& name, int day, int month, bool active) {
    Member member;
    member.name = name;
    member.email = name.toLower() + u"@example.org"_s;
    member.birthday_day = day;
    member.birthday_month = month;
    member.active = active;
    return window_->members.save(member);
}

// The table fixes how the stored text is read: hour and minute as numbers around a colon, leading
// zeros not needed, and 08:00 for text that cannot be read this way. Fallback cases come in pairs
// or with a time chosen so that another reading would give the opposite result.
void TrayTest::daily_time_is_reached_data() {
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QTime>("now");
    QTest::addColumn<bool>("reached");
    // Seconds are not rounded up: 07:59:59 is still before 08:00.
    QTest::newRow("a minute early") << u"08:00"_s << QTime(7, 59, 59) << false;
    QTest::newRow("exactly on time") << u"08:00"_s << QTime(8, 0, 0) << true;
    QTest::newRow("later the same hour") << u"08:00"_s << QTime(8, 59) << true;
    // The hours are equal here, so the minutes decide: 12:29 is before 12:30. A comparison of
    // hours alone would call this reached.
    QTest::newRow("minute counts within the hour") << u"12:30"_s << QTime(12, 29) << false;
    QTest::newRow("empty is 08:00, early") << QString() << QTime(7, 59) << false;
    QTest::newRow("empty is 08:00, on time") << QString() << QTime(8, 0) << true;
    QTest::newRow("no colon is 08:00, early") << u"0930"_s << QTime(7, 59) << false;
    QTest::newRow("no colon is 08:00, on time") << u"0930"_s << QTime(8, 0) << true;
    // The whole value falls back to 08:00, not just the hour. Were only "ab" replaced, the time
    // would be 08:30 and not yet reached at 08:00.
    QTest::newRow("hour not a number") << u"ab:30"_s << QTime(8, 0) << true;
    // Again the whole value falls back. Were only the minute replaced by zero, the time would be
    // 07:00 and already reached at 07:30.
    QTest::newRow("minute not a number") << u"07:xx"_s << QTime(7, 30) << false;
    QTest::newRow("7:5 is 07:05, early") << u"7:5"_s << QTime(7, 4) << false;
    QTest::newRow("7:5 is 07:05, on time") << u"7:5"_s << QTime(7, 5) << true;
    // Hour 24 is a number, so it does not fall back to 08:00, which would long be reached at
    // 23:59:59. It is taken as it stands and lies beyond the last second of the day.
    QTest::newRow("hour 24 is never reached") << u"24:00"_s << QTime(23, 59, 59) << false;
    QTest::newRow("last minute of the day") << u"23:59"_s << QTime(23, 59) << true;
}

void TrayTest::daily_time_is_reached() {
    QFETCH(QString, configured);
    QFETCH(QTime, now);
    QFETCH(bool, reached);
    // The function is static and gets the time as an argument, so neither the pinned clock nor the
    // stored settings play a part.
    QCOMPARE(TrayAutomation::is_after_daily_check_time(QDateTime(TODAY, now), configured), reached);
}

// Compares the whole list of entries at once, so an entry that is added, moved or renamed shows up
// here.
void TrayTest::tray_menu_holds_the_entries_in_order() {
    QVERIFY(window().tray().icon());
    QCOMPARE(window().tray().icon()->toolTip(), u"Lindora"_s);
    QVERIFY(!window().tray().icon()->icon().isNull());
    QCOMPARE(window().tray().icon()->contextMenu(), window().tray().menu());
    // As a child of the window, the menu is deleted together with it.
    QCOMPARE(window().tray().menu()->parent(), &window());
    QStringList entries;
    const auto actions = window().tray().menu()->actions();
    for (const QAction* action : actions) {
        // A placeholder stands for each separator, so their positions are part of the comparison
        // too.
        entries.append(action->isSeparator() ? u"--"_s : action->text());
    }
    QCOMPARE(entries, (QStringList{u"Öffnen"_s, u"Heute senden"_s, u"Heute prüfen"_s,
                                   u"Testmail senden"_s, u"--"_s, u"Automatik pausieren"_s, u"--"_s,
                                   u"Hilfe"_s, u"Über Lindora"_s, u"Beenden"_s}));
    // The lookup goes by the visible text, and that of this entry changes to "Automatik
    // fortsetzen" during a pause. Other tests therefore reach it through pause_action().
    QCOMPARE(menu_entry(window(), u"Automatik pausieren"_s), window().tray().pause_action());
    QVERIFY(window().tray().pause_action()->isCheckable());
    QVERIFY(!window().tray().pause_action()->isChecked());
}

// Calls the tick by hand at pinned times rather than waiting for the timer. No daily time is
// stored, so 08:00 applies. Bernd's birthday is a day later: he must be absent from the first mail
// and be the one in the second.
void TrayTest::daily_tick_runs_once_a_day() {
    QVERIFY(use_server());
    add_member(u"Anna"_s, TODAY.day(), TODAY.month());
    const QDate tomorrow = TODAY.addDays(1);
    add_member(u"Bernd"_s, tomorrow.day(), tomorrow.month());

    // The early tick must leave the day open. Had it written the mark, the tick at 08:00 would
    // find the day done and send nothing.
    pin_clock(at(TODAY, 7, 59, 59));
    window().tray().run_background_check_if_due();
    QCOMPARE(server_->messages().size(), 0);
    QCOMPARE(mark(), QString());
    QVERIFY(messages_.isEmpty());

    pin_clock(at(TODAY, 8, 0, 0));
    window().tray().run_background_check_if_due();
    QCOMPARE(server_->messages().size(), 1);
    QCOMPARE(recipients_of(server_->messages()[0]), QStringList{u"anna@example.org"_s});
    QCOMPARE(mark(), u"2024-07-03"_s);
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].text, u"1 Geburtstag erkannt. 1 Mail versendet."_s);

    // Later ticks that day start no run: a run would at least report the birthday again.
    for (const QTime time : {QTime(8, 0, 30), QTime(8, 1), QTime(23, 59)}) {
        // The first of these is 30 seconds after the run, in the same minute; the last is at the
        // end of the day. The mark of 2024-07-03 holds for the whole date.
        pin_clock(QDateTime(TODAY, time));
        window().tray().run_background_check_if_due();
    }
    QCOMPARE(server_->messages().size(), 1);
    QCOMPARE(messages_.size(), 1);

    // The mark now names the day before and no longer blocks, so the time alone holds this tick
    // back.
    pin_clock(at(tomorrow, 7, 59));
    window().tray().run_background_check_if_due();
    QCOMPARE(server_->messages().size(), 1);
    QCOMPARE(mark(), u"2024-07-03"_s);

    // Five minutes late on purpose: the run starts at the first tick after the daily time and does
    // not need one at exactly 08:00.
    pin_clock(at(tomorrow, 8, 5));
    window().tray().run_background_check_if_due();
    QCOMPARE(server_->messages().size(), 2);
    QCOMPARE(recipients_of(server_->messages()[1]), QStringList{u"bernd@example.org"_s});
    QCOMPARE(mark(), u"2024-07-04"_s);
    QCOMPARE(messages_.size(), 2);
}

void TrayTest::no_automatic_run_when_paused_or_off_data() {
    QTest::addColumn<QString>("paused");
    QTest::addColumn<QString>("background");
    QTest::newRow("paused") << u"1"_s << u"1"_s;
    QTest::newRow("background off") << u"0"_s << u"0"_s;
    QTest::newRow("paused and background off") << u"1"_s << u"0"_s;
}

// Checks the ways in that do not come from the user starting a run: the tick, a changed member,
// and std::nullopt, which stands for an import. An empty mark, an empty log and no tray message
// together show that no run took place.
void TrayTest::no_automatic_run_when_paused_or_off() {
    QFETCH(QString, paused);
    QFETCH(QString, background);
    // No server: a run would log a failed mail.
    const Member anna = add_member(u"Anna"_s, TODAY.day(), TODAY.month());
    set(u"automation_paused"_s, paused);
    set(u"background_enabled"_s, background);
    // With a birthday today and noon past the default 08:00, the time is no reason for the tick to
    // stay quiet; the flags are.
    pin_clock(at(TODAY, 12, 0));

    window().tray().run_background_check_if_due();
    window().tray().check_after_member_change(anna);
    window().tray().check_after_member_change(std::nullopt);

    QCOMPARE(mark(), QString());
    QVERIFY(window().logs.list().isEmpty());
    QVERIFY(messages_.isEmpty());
}

// A run that cannot start is told once per day, whichever way it was started, and leaves the day
// open. The test breaks the start with an unreadable password, then repairs it, and expects the
// same day's run to follow.
void TrayTest::failing_tick_warns_once_and_writes_no_mark() {
    const Member anna = add_member(u"Anna"_s, TODAY.day(), TODAY.month());
    // A stored password in a form this system cannot unprotect.
    set(u"smtp_password"_s, u"dpapi:AAAA"_s);
    pin_clock(at(TODAY, 9, 0));

    window().tray().run_background_check_if_due();
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].title, u"Lindora"_s);
    QCOMPARE(messages_[0].icon, QSystemTrayIcon::Warning);
    QVERIFY2(messages_[0].text.startsWith(u"Automatische Prüfung fehlgeschlagen: "_s),
             qPrintable(messages_[0].text));
    // The reason has to follow the fixed beginning. Its wording is left open, so the check asks
    // for more text than the prefix has.
    QVERIFY(messages_[0].text.size() > u"Automatische Prüfung fehlgeschlagen: "_s.size());
    QCOMPARE(mark(), QString());

    // The next minute fails the same way and says nothing new.
    pin_clock(at(TODAY, 9, 1));
    // The tick tries again, because the mark is still empty. What is held back is the second
    // warning, not the second attempt.
    window().tray().run_background_check_if_due();
    QCOMPARE(messages_.size(), 1);
    // A member change that fails the same way that day says nothing new either.
    window().tray().check_after_member_change(anna);
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(mark(), QString());

    // Once the password is readable the tick runs; no server, so the card fails.
    set(u"smtp_password"_s, QString());
    window().tray().run_background_check_if_due();
    // The mark says that the run took place, not that its mails went out: the one mail failed, and
    // the day still counts as done.
    QCOMPARE(mark(), u"2024-07-03"_s);
    QCOMPARE(messages_.size(), 2);
    QCOMPARE(messages_[1].text, u"1 Geburtstag erkannt. 1 Mail fehlgeschlagen: SMTP-Host fehlt."_s);
}

// A run needs three things together: an active member, a birthday on this very day and a time past
// the daily one. Each "false" row lacks at least one of them. Without a member, the check has to
// find such a birthday among the stored members.
void TrayTest::member_change_runs_when_a_birthday_is_due_data() {
    QTest::addColumn<bool>("active");
    QTest::addColumn<int>("days_from_today");
    QTest::addColumn<QTime>("now");
    QTest::addColumn<bool>("with_member"); // false: after a CSV import
    QTest::addColumn<bool>("runs");
    QTest::newRow("active, today, after the daily time")
        << true << 0 << QTime(9, 0) << true << true;
    QTest::newRow("inactive, today") << false << 0 << QTime(9, 0) << true << false;
    // The test sets up a reminder one day ahead, so a run would have a mail to send for this
    // member. The birthday itself is not today, and that is what decides.
    QTest::newRow("active, tomorrow, advance reminder due")
        << true << 1 << QTime(9, 0) << true << false;
    QTest::newRow("active, today, before the daily time")
        << true << 0 << QTime(7, 59) << true << false;
    QTest::newRow("import with an active member due today")
        << true << 0 << QTime(9, 0) << false << true;
    // After an import the activity of the members counts too: an inactive one with a birthday
    // today does not start a run.
    QTest::newRow("import with only an inactive member due today")
        << false << 0 << QTime(9, 0) << false << false;
    QTest::newRow("import without a birthday today") << true << 5 << QTime(9, 0) << false << false;
}

void TrayTest::member_change_runs_when_a_birthday_is_due() {
    QFETCH(bool, active);
    QFETCH(int, days_from_today);
    QFETCH(QTime, now);
    QFETCH(bool, with_member);
    QFETCH(bool, runs);
    QVERIFY(use_server());
    // An advance reminder one day ahead would be due for a birthday tomorrow.
    set(u"mail_mode"_s, u"both"_s);
    set(u"internal_recipients"_s, u"vorstand@example.org"_s);
    set(u"advance_notice_days"_s, u"1"_s);
    // Where a run is due, the day's automatic run has already happened: this check does not
    // look at the mark. Elsewhere an empty mark shows that no run wrote it.
    set(u"last_background_check"_s, runs ? u"2024-07-03"_s : QString());
    pin_clock(QDateTime(TODAY, now));
    // An offset of 0 gives 3 July, 1 gives 4 July and 5 gives 8 July. The year is dropped, since a
    // member stores day and month.
    const QDate birthday = TODAY.addDays(days_from_today);
    const Member member = add_member(u"Anna"_s, birthday.day(), birthday.month(), active);
    // add_member() saves without going through the page, so the page's list is brought up to date
    // before the check.
    window().members_page()->refresh_members();

    window().tray().check_after_member_change(with_member ? std::optional<Member>(member)
                                                          : std::nullopt);

    // A run would leave at least one of these traces, so they are checked together. The mark was
    // stored empty for these rows, which makes the first comparison meaningful.
    if (!runs) {
        QCOMPARE(mark(), QString());
        QCOMPARE(server_->messages().size(), 0);
        QVERIFY(messages_.isEmpty());
        QVERIFY(window().logs.list().isEmpty());
        return;
    }
    // Card and internal reminder.
    QCOMPARE(server_->messages().size(), 2);
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].text, u"1 Geburtstag erkannt. 2 Mails versendet."_s);
    QCOMPARE(messages_[0].icon, QSystemTrayIcon::Information);
    QCOMPARE(mark(), u"2024-07-03"_s);

    // Changed again after everything went out: the run skips it all and says so.
    window().tray().check_after_member_change(with_member ? std::optional<Member>(member)
                                                          : std::nullopt);
    // Still two: the second run finds both mails already sent and skips them. Without that, each
    // edit of a member on the birthday would send the card again.
    QCOMPARE(server_->messages().size(), 2);
    QCOMPARE(messages_.size(), 2);
    // All had gone out before: no warning.
    QCOMPARE(messages_[1].text,
             u"1 Geburtstag erkannt. Alle 2 Mails für heute wurden schon versendet."_s);
    QCOMPARE(messages_[1].icon, QSystemTrayIcon::Information);
}

// The table lists the counters of a run and the sentence built from them. Order matters in the
// text: birthdays first, then sent and failed, then held back, then waiting. Singular and plural
// forms are chosen for each count on its own.
void TrayTest::run_result_message_data() {
    QTest::addColumn<RunResult>("result");
    QTest::addColumn<QString>("text"); // empty: no message
    QTest::addColumn<QSystemTrayIcon::MessageIcon>("icon");
    // The order is due, sent, skipped, failed. The second helper below takes failed as its third
    // argument, so a row moved from one to the other needs its numbers rearranged.
    const auto result = [](int due, int sent, int skipped, int failed, bool paused = false) {
        RunResult r;
        r.due_members = due;
        r.sent = sent;
        r.skipped = skipped;
        r.failed = failed;
        r.paused = paused;
        return r;
    };
    // Where the text is empty the test returns before it looks at the icon, so the icon in these
    // rows has no effect.
    QTest::newRow("no birthday") << result(0, 0, 0, 0) << QString() << QSystemTrayIcon::Information;
    // The pause flag outweighs the counters: two birthdays and one sent mail would otherwise give
    // a message.
    QTest::newRow("paused") << result(2, 1, 0, 0, true) << QString()
                            << QSystemTrayIcon::Information;
    QTest::newRow("sent") << result(1, 2, 0, 0) << u"1 Geburtstag erkannt. 2 Mails versendet."_s
                          << QSystemTrayIcon::Information;
    // Once something has been sent, skipped mails are left out: the 4 of this row do not appear in
    // the text.
    QTest::newRow("sent with skips")
        << result(3, 1, 4, 0) << u"3 Geburtstage erkannt. 1 Mail versendet."_s
        << QSystemTrayIcon::Information;
    QTest::newRow("some failed")
        << result(3, 2, 0, 1)
        << u"3 Geburtstage erkannt. 2 Mails versendet, 1 Mail fehlgeschlagen."_s
        << QSystemTrayIcon::Warning;
    QTest::newRow("all failed") << result(1, 0, 0, 2)
                                << u"1 Geburtstag erkannt. 2 Mails fehlgeschlagen."_s
                                << QSystemTrayIcon::Warning;
    // Nothing sent, nothing failed and 3 skipped reads as "all sent before", which is good news
    // and gets the information icon.
    QTest::newRow("all skipped") << result(2, 0, 3, 0)
                                 << u"2 Geburtstage erkannt. Alle 3 Mails für heute wurden "
                                    u"schon versendet."_s
                                 << QSystemTrayIcon::Information;
    // The order is due, sent, failed, held back, deferred; skipped stays at its default. Note the
    // difference from the helper above, where the third number is skipped.
    const auto later = [](int due, int sent, int failed, int held_back, int deferred) {
        RunResult r;
        r.due_members = due;
        r.sent = sent;
        r.failed = failed;
        r.held_back = held_back;
        r.deferred = deferred;
        return r;
    };
    // Held back by the provider's daily limit or waiting for a later attempt: told, and no
    // failure when nothing failed.
    QTest::newRow("all held back")
        << later(2, 0, 0, 3, 0)
        << u"2 Geburtstage erkannt. 3 Mails zurückgehalten: Tageslimit des Anbieters erreicht; "
           u"ein späterer Lauf sendet sie."_s
        << QSystemTrayIcon::Information;
    QTest::newRow("sent and one held back")
        << later(2, 2, 0, 1, 0)
        << u"2 Geburtstage erkannt. 2 Mails versendet. 1 Mail zurückgehalten: Tageslimit des "
           u"Anbieters erreicht; ein späterer Lauf sendet sie."_s
        << QSystemTrayIcon::Information;
    QTest::newRow("one waits for a later attempt")
        << later(1, 0, 0, 0, 1)
        << u"1 Geburtstag erkannt. 1 Mail wartet auf einen späteren Versuch."_s
        << QSystemTrayIcon::Information;
    QTest::newRow("sent, two wait")
        << later(1, 1, 0, 0, 2)
        << u"1 Geburtstag erkannt. 1 Mail versendet. 2 Mails warten auf einen späteren Versuch."_s
        << QSystemTrayIcon::Information;
    // Each count gets its own part of the text: 1 sent, 1 failed, 2 held back, 1 waiting. The
    // single failure is enough to turn the icon into a warning.
    QTest::newRow("failed and held back")
        << later(3, 1, 1, 2, 1)
        << u"3 Geburtstage erkannt. 1 Mail versendet, 1 Mail fehlgeschlagen. 2 Mails "
           u"zurückgehalten: Tageslimit des Anbieters erreicht; ein späterer Lauf sendet sie. "
           u"1 Mail wartet auf einen späteren Versuch."_s
        << QSystemTrayIcon::Warning;
    // With the mails named: when the first of them is tried again, and which they are.
    const auto waiting = [](const QString& recipient, const QString& type, int hour, int minute) {
        // The reason is filled in as a run might do, but it does not appear in the expected tray
        // texts, which name the kind of mail, the recipient and the time.
        UnsentMail mail;
        mail.why = UnsentMail::Why::waiting;
        mail.member_name = u"Anna Berg"_s;
        mail.send_type = type;
        mail.recipient = recipient;
        mail.reason = u"451 4.7.0 Bitte später erneut versuchen"_s;
        mail.next_attempt = QDateTime(QDate(2024, 7, 3), QTime(hour, minute));
        return mail;
    };
    // The counter and the list go together: one deferred mail and one entry in unsent. With the
    // entry present, the text can name the time and the recipient instead of the general sentence
    // about a later attempt.
    RunResult one_waits = later(1, 0, 0, 0, 1);
    one_waits.unsent = {waiting(u"anna@example.org"_s, u"direct"_s, 10, 15)};
    QTest::newRow("one waits, named")
        << one_waits
        << u"1 Geburtstag erkannt. 1 Mail wartet auf die nächste Wiederholung um 10:15: "
           u"Grußkarte an anna@example.org."_s
        << QSystemTrayIcon::Information;
    // Deferred is 4 because it covers the three waiting mails and the one left alone; the failed
    // mail is counted separately. The text splits them again: "3 Mails warten" and "1 Mail wird
    // heute nicht mehr automatisch versucht".
    RunResult several = later(1, 1, 1, 0, 4);
    UnsentMail refused = waiting(u"vorstand@example.org"_s, u"internal"_s, 0, 0);
    refused.why = UnsentMail::Why::left_alone;
    refused.next_attempt = QDateTime();
    // Keeps a next attempt of 00:00, which is earlier than the others. The expected "ab 10:15"
    // shows that a failed mail does not take part in finding the earliest time, nor is it named
    // among the waiting ones.
    UnsentMail failed = waiting(u"bert@example.org"_s, u"member_notice"_s, 0, 0);
    failed.why = UnsentMail::Why::failed;
    several.unsent = {waiting(u"c@example.org"_s, u"member_notice"_s, 11, 0), failed,
                      waiting(u"anna@example.org"_s, u"direct"_s, 10, 15), refused,
                      waiting(u"d@example.org"_s, u"member_notice"_s, 10, 30)};
    // With 7 mails sent before and one still waiting, the text says "7 Mails" and not "Alle 7
    // Mails", because the day's mails are not complete yet.
    RunResult sent_before = later(4, 0, 0, 0, 1);
    sent_before.skipped = 7;
    sent_before.unsent = {waiting(u"bernd@example.org"_s, u"direct"_s, 10, 15)};
    QTest::newRow("sent before, one waits")
        << sent_before
        << u"4 Geburtstage erkannt. 7 Mails für heute wurden schon versendet. 1 Mail wartet auf "
           u"die nächste Wiederholung um 10:15: Grußkarte an bernd@example.org."_s
        << QSystemTrayIcon::Information;
    QTest::newRow("failed, several wait, one left alone")
        << several
        << u"1 Geburtstag erkannt. 1 Mail versendet, 1 Mail fehlgeschlagen. 3 Mails warten auf "
           u"die nächste Wiederholung (ab 10:15): Geburtstagsinfo an c@example.org, Grußkarte "
           u"an anna@example.org und 1 weitere. 1 Mail wird heute nicht mehr automatisch "
           u"versucht: Interne Erinnerung an vorstand@example.org; „Heute prüfen“ versucht sie "
           u"sofort."_s
        << QSystemTrayIcon::Warning;
    // A birthday was found but each counter is zero. This is told as a warning with its reason, so
    // that the user does not take the silence for a sent card.
    QTest::newRow("nothing planned")
        << result(1, 0, 0, 0)
        << u"1 Geburtstag erkannt. Es wurde keine Mail versendet: Für diese Geburtstage ist keine "
           u"Mail vorgesehen."_s
        << QSystemTrayIcon::Warning;
}

// These rows add the notes that accompany a result: the reasons for failures and the number of
// mails without an address. The test sets two birthdays for each row, so the expected texts begin
// alike.
void TrayTest::run_result_message_names_the_reasons_data() {
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<int>("failed");
    QTest::addColumn<QStringList>("reasons");
    QTest::addColumn<int>("without_address");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QSystemTrayIcon::MessageIcon>("icon");
    QTest::newRow("one reason")
        << 0 << 0 << 3 << QStringList{u"SMTP-Host fehlt."_s} << 0
        << u"2 Geburtstage erkannt. 3 Mails fehlgeschlagen: SMTP-Host fehlt."_s
        << QSystemTrayIcon::Warning;
    // Two of the three reasons are shown, and the third is replaced by a pointer to the log. The
    // first gets a full stop added; the second already ends in one and does not get another.
    QTest::newRow("the first two reasons")
        << 1 << 0 << 3 << QStringList{u"Verbindung abgelehnt"_s, u"550 Postfach voll."_s, u"x"_s}
        << 0
        << u"2 Geburtstage erkannt. 1 Mail versendet, 3 Mails fehlgeschlagen: Verbindung "
           u"abgelehnt. 550 Postfach voll. (weitere Gründe im Protokoll)"_s
        << QSystemTrayIcon::Warning;
    QTest::newRow("all sent before") << 0 << 4 << 0 << QStringList{} << 0
                                     << u"2 Geburtstage erkannt. Alle 4 Mails für heute wurden "
                                        u"schon versendet."_s
                                     << QSystemTrayIcon::Information;
    QTest::newRow("one sent before") << 0 << 1 << 0 << QStringList{} << 0
                                     << u"2 Geburtstage erkannt. Die Mail für heute wurde schon "
                                        u"versendet."_s
                                     << QSystemTrayIcon::Information;
    // Mails without an address are part of the skipped ones: 3 skipped less 1 without an address
    // leaves 2 as already sent. Since one mail could not go out, the icon is a warning.
    QTest::newRow("no address") << 0 << 3 << 0 << QStringList{} << 1
                                << u"2 Geburtstage erkannt. Es wurde keine Mail versendet: 1 Mail "
                                   u"ohne Empfängeradresse, 2 Mails schon versendet."_s
                                << QSystemTrayIcon::Warning;
}

void TrayTest::run_result_message_names_the_reasons() {
    QFETCH(int, sent);
    QFETCH(int, skipped);
    QFETCH(int, failed);
    QFETCH(QStringList, reasons);
    QFETCH(int, without_address);
    QFETCH(QString, text);
    QFETCH(QSystemTrayIcon::MessageIcon, icon);
    RunResult result;
    result.due_members = 2;
    result.sent = sent;
    result.skipped = skipped;
    result.failed = failed;
    // The third field of the notes stays empty; the reasons and the count of missing addresses are
    // what this table varies.
    window().tray().notify_run_result(result, RunNotes{reasons, without_address, {}});
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].text, text);
    QCOMPARE(messages_[0].icon, icon);
}

void TrayTest::run_result_message() {
    QFETCH(RunResult, result);
    QFETCH(QString, text);
    QFETCH(QSystemTrayIcon::MessageIcon, icon);
    // Called without notes, so the text has to come from the result alone: its counters and, where
    // filled, its list of unsent mails.
    window().tray().notify_run_result(result);
    // Returns here because there is no message to look at; messages_[0] on an empty list would be
    // out of range.
    if (text.isEmpty()) {
        QVERIFY(messages_.isEmpty());
        return;
    }
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].title, u"Lindora"_s);
    QCOMPARE(messages_[0].text, text);
    QCOMPARE(messages_[0].icon, icon);
    // Results stay for ten seconds. The hint that the application goes on in the background uses
    // 4000 ms.
    QCOMPARE(messages_[0].timeout_ms, 10000);
}

void TrayTest::status_shows_the_automation_state_data() {
    QTest::addColumn<QString>("paused");
    QTest::addColumn<QString>("background");
    QTest::addColumn<QString>("daily_time");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("pause_text");
    QTest::newRow("active") << u"0"_s << u"1"_s << u"08:00"_s << u"Automatik aktiv"_s
                            << u"Täglich um 08:00"_s << u"Automatik pausieren"_s;
    // The time is shown exactly as stored, although the check reads "7:5" as 07:05.
    QTest::newRow("active, time as stored") << u"0"_s << u"1"_s << u"7:5"_s << u"Automatik aktiv"_s
                                            << u"Täglich um 7:5"_s << u"Automatik pausieren"_s;
    QTest::newRow("paused") << u"1"_s << u"1"_s << u"08:00"_s << u"Automatik pausiert"_s
                            << u"Manuelle Prüfungen bleiben möglich"_s << u"Automatik fortsetzen"_s;
    // The pause takes precedence: with both the pause set and the background run off, the status
    // speaks of the pause.
    QTest::newRow("paused, background off")
        << u"1"_s << u"0"_s << u"08:00"_s << u"Automatik pausiert"_s
        << u"Manuelle Prüfungen bleiben möglich"_s << u"Automatik fortsetzen"_s;
    QTest::newRow("background off") << u"0"_s << u"0"_s << u"08:00"_s << u"Hintergrund aus"_s
                                    << u"Nur manuelle Prüfungen"_s << u"Automatik pausieren"_s;
    // "1" is the value that switches a flag on. "yes" therefore does not pause, and "true" does
    // not enable the background run, which leaves "Hintergrund aus".
    QTest::newRow("unknown flag values are off")
        << u"yes"_s << u"true"_s << u"08:00"_s << u"Hintergrund aus"_s
        << u"Nur manuelle Prüfungen"_s << u"Automatik pausieren"_s;
}

void TrayTest::status_shows_the_automation_state() {
    QFETCH(QString, paused);
    QFETCH(QString, background);
    QFETCH(QString, daily_time);
    QFETCH(QString, status);
    QFETCH(QString, line);
    QFETCH(QString, pause_text);
    set(u"automation_paused"_s, paused);
    set(u"background_enabled"_s, background);
    set(u"daily_check_time"_s, daily_time);
    set(u"smtp_host"_s, u"smtp.example.org"_s);
    // set() changes the stored values without telling the controls, so the texts would still be
    // those of the start without this call.
    window().tray().sync_automation_state();

    QCOMPARE(window().automation_status_label->text(), status);
    QCOMPARE(window().automation_status_sub->text(), line);
    QCOMPARE(window().pause_button->text(), pause_text);
    QCOMPARE(window().tray().pause_action()->text(), pause_text);
    QCOMPARE(window().tray().pause_action()->isChecked(), paused == u"1"_s);
    // The pause can be switched in each of these states, including the one where the background
    // run is off, so both controls have to stay usable.
    QVERIFY(window().pause_button->isEnabled());
    QVERIFY(window().tray().pause_action()->isEnabled());
}

// Two controls change one stored flag, the sidebar's button and the tray entry. Each step uses one
// of them and checks the other, so a change that updates just its own control is caught.
void TrayTest::pause_controls_stay_in_step() {
    set(u"smtp_host"_s, u"smtp.example.org"_s);
    // The SMTP host was stored behind the window's back; the status is read again before the first
    // click.
    window().tray().sync_automation_state();
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));

    // The sidebar's button pauses: stored at once, the tray entry follows.
    QTest::mouseClick(window().pause_button, Qt::LeftButton);
    QCOMPARE(window().settings.get(u"automation_paused"_s), u"1"_s);
    QCOMPARE(window().automation_status_label->text(), u"Automatik pausiert"_s);
    QVERIFY(window().tray().pause_action()->isChecked());
    QCOMPARE(window().tray().pause_action()->text(), u"Automatik fortsetzen"_s);

    // The tray entry resumes: the sidebar follows.
    window().tray().pause_action()->trigger();
    // trigger() toggles the checkable entry just as a click in the menu would, so resuming stores
    // "0" and does not remove the setting.
    QCOMPARE(window().settings.get(u"automation_paused"_s), u"0"_s);
    QCOMPARE(window().automation_status_label->text(), u"Automatik aktiv"_s);
    QCOMPARE(window().pause_button->text(), u"Automatik pausieren"_s);
    QVERIFY(!window().tray().pause_action()->isChecked());

    // With the background run off, pausing still shows the pause.
    set(u"background_enabled"_s, u"0"_s);
    // The background flag was changed in the settings without a refresh; switching the pause has
    // to read both flags anew.
    window().tray().pause_action()->trigger();
    QCOMPARE(window().settings.get(u"automation_paused"_s), u"1"_s);
    QCOMPARE(window().automation_status_label->text(), u"Automatik pausiert"_s);
    QTest::mouseClick(window().pause_button, Qt::LeftButton);
    QCOMPARE(window().settings.get(u"automation_paused"_s), u"0"_s);
    // With the pause lifted, the other flag shows through: the background run is still off, so the
    // status does not return to "Automatik aktiv".
    QCOMPARE(window().automation_status_label->text(), u"Hintergrund aus"_s);
    QVERIFY(!window().tray().pause_action()->isChecked());
    // Pausing and resuming take effect without a question or a confirmation.
    QVERIFY(dialogs_->boxes.isEmpty());
}

void TrayTest::only_a_double_click_opens_the_window_data() {
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::addColumn<bool>("opens");
    // A single click opens the window where that is the platform's convention (Windows).
    QTest::newRow("single click") << QSystemTrayIcon::Trigger
                                  << (platform_tray_convention() == TrayConvention::Windows);
    QTest::newRow("context menu") << QSystemTrayIcon::Context << false;
    QTest::newRow("middle click") << QSystemTrayIcon::MiddleClick << false;
    QTest::newRow("double click") << QSystemTrayIcon::DoubleClick << true;
}

// Sends the icon's own signal, so the whole path from the icon to the window is tested without a
// real tray. The decision itself is covered for both conventions by click_opens_the_window().
void TrayTest::only_a_double_click_opens_the_window() {
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    QFETCH(bool, opens);
    // The window starts hidden, so its visibility afterwards is due to the click.
    QVERIFY(!window().isVisible());
    Q_EMIT window().tray().icon()->activated(reason);
    QCOMPARE(window().isVisible(), opens);
    if (opens) {
        // After a minimized start: normal size, fully opaque.
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
        // Being visible is not enough: the window could come up maximised or still transparent.
        QVERIFY(!window().isMaximized());
        QCOMPARE(window().size(), QSize(1140, 720));
        QCOMPARE(window().windowOpacity(), 1.0);
    }
}

void TrayTest::opening_before_the_fade_in_shows_the_window() {
    // The fixture's window is removed because start_interface() makes its own. From here on
    // window() must not be used; the new window belongs to this function and is destroyed at its
    // end, before cleanup().
    window_.reset();
    const std::unique_ptr<MainWindow> started = start_interface(false);
    QVERIFY(started);
    QVERIFY(started->splash);
    // Zero opacity is the state before the fade-in. A window shown now without setting it to 1
    // would be open and yet not to be seen.
    QCOMPARE(started->windowOpacity(), 0.0);
    // Opened from the tray while the splash is still up: visible, not left transparent.
    started->show_normal();
    QVERIFY(started->isVisible());
    QCOMPARE(started->windowOpacity(), 1.0);
}

void TrayTest::closing_hides_the_window_unless_quitting_data() {
    QTest::addColumn<bool>("tray_available");
    QTest::addColumn<bool>("quitting");
    QTest::addColumn<bool>("hides");
    QTest::newRow("with a tray") << true << false << true;
    QTest::newRow("with a tray, quitting") << true << true << false;
    // Without a tray there would be no icon to bring a hidden window back, so closing has to end
    // the application.
    QTest::newRow("without a tray") << false << false << false;
}

void TrayTest::closing_hides_the_window_unless_quitting() {
    QFETCH(bool, tray_available);
    QFETCH(bool, quitting);
    QFETCH(bool, hides);
    // Set before the window is closed, so that the close request is judged by this value and not
    // by the desktop the test runs on.
    window().tray().system_tray_available_for_testing = tray_available;
    if (quitting) {
        window().mark_quitting();
    }
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));

    // close() tells whether the request was accepted.
    QCOMPARE(window().close(), !hides);
    // The window is gone from the screen in both cases, so visibility cannot tell hiding from
    // quitting. The connection and the quit flag checked below do.
    QVERIFY(!window().isVisible());
    if (hides) {
        // Still alive with its state, and it says so on every close.
        QVERIFY(window().conn.is_open());
        QVERIFY(!window().quit_requested());
        // Opened and closed a second time to show that hiding can be repeated and that the hint is
        // not limited to the first close; hence two messages.
        window().show_normal();
        QVERIFY(window().isVisible());
        QVERIFY(!window().close());
        QCOMPARE(messages_.size(), 2);
        for (const TrayMessage& message : std::as_const(messages_)) {
            QCOMPARE(message.title, u"Lindora"_s);
            QCOMPARE(message.text, u"Die Anwendung läuft im Hintergrund weiter."_s);
            QCOMPARE(message.icon, QSystemTrayIcon::Information);
            QCOMPARE(message.timeout_ms, 4000);
        }
        // The timer drives the daily run, so it has to go on while the window is hidden.
        QVERIFY(window().tray().timer()->isActive());
        return;
    }
    // A close that is accepted shuts the database connection. A hidden window that lost it could
    // no longer run or be opened again in a useful state.
    QVERIFY(!window().conn.is_open());
    QVERIFY(window().quit_requested());
    QVERIFY(messages_.isEmpty());
    // After the connection closed, a late tick does nothing.
    window().tray().run_background_check_if_due();
    QVERIFY(messages_.isEmpty());
}

// Covers the ways out by the menu and by closing. The hidden window is a case of its own because
// it receives no close request when the application quits.
void TrayTest::quitting_ends_the_event_loop_with_status_0_data() {
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("tray_available");
    QTest::addColumn<bool>("by_close"); // false: the tray's "Beenden"
    QTest::newRow("quit with the window open") << true << true << false;
    QTest::newRow("quit with the window hidden") << false << true << false;
    QTest::newRow("window closed without a tray") << true << false << true;
}

void TrayTest::quitting_ends_the_event_loop_with_status_0() {
    QFETCH(bool, visible);
    QFETCH(bool, tray_available);
    QFETCH(bool, by_close);
    window().tray().system_tray_available_for_testing = tray_available;
    if (visible) {
        window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
    }
    // Had nothing ended the loop, this would; gone with the test, so that it cannot end the
    // event loop of a later test's run.
    QTimer fallback;
    // The status 42 differs from the expected 0, so a loop that did not end by itself fails the
    // comparison instead of hanging the test.
    fallback.setSingleShot(true);
    QObject::connect(&fallback, &QTimer::timeout, qApp, [] { QCoreApplication::exit(42); });
    // Queued now and run once exec() has started the loop; quitting before that would have no loop
    // to end. The references it captures stay valid because exec() returns before this function's
    // locals go.
    QTimer::singleShot(0, &window(), [this, by_close, &fallback] {
        if (by_close) {
            window().close();
        } else {
            menu_entry(window(), u"Beenden"_s)->trigger();
        }
        // Started after the quit request, so the two seconds measure the ending and not the start
        // of the loop.
        fallback.start(2000);
    });
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(window().quit_requested());
    QVERIFY(!window().isVisible());
    // The icon must be hidden as well, or it would stay in the tray while the application is on
    // its way out.
    QVERIFY(!window().tray().icon()->isVisible());
    // A visible window receives the close request of the quit and closes the connection.
    QCOMPARE(window().conn.is_open(), !visible);
}

// Takes the full path of a start into the tray, with the window created inside run_interface().
// The fixture's window is removed first, so the lookup below finds the right one.
void TrayTest::quit_entry_ends_the_interface_with_status_0() {
    window_.reset();
    QTimer::singleShot(0, qApp, [] {
        MainWindow* started = find_main_window();
        // Inside the lambda QVERIFY returns from the lambda, not from the test. The loop would
        // then go on until the fallback ends it with 42, and the comparison at the end fails too.
        QVERIFY(started);
        menu_entry(*started, u"Beenden"_s)->trigger();
    });
    // Had nothing ended the loop, this would; gone with the test, so that it cannot end the
    // event loop of a later test's run.
    QTimer fallback;
    fallback.setSingleShot(true);
    QObject::connect(&fallback, &QTimer::timeout, qApp, [] { QCoreApplication::exit(42); });
    // Started before the interface, unlike in the test above, so its ten seconds have to cover the
    // whole start as well as the quit.
    fallback.start(10000);
    QCOMPARE(run_interface(true), 0);
}

// A run started by hand goes ahead during a pause and before the daily time, and it counts as the
// day's run. The later part shows the effect of that mark once the pause is lifted.
void TrayTest::send_today_ignores_the_pause_and_sets_the_mark() {
    QVERIFY(use_server());
    add_member(u"Anna"_s, TODAY.day(), TODAY.month());
    set(u"automation_paused"_s, u"1"_s);
    // Runs started by hand save the options page first: it shows what was stored.
    window().options_page()->load_options();
    // An hour before the default time of 08:00, so the daily time is shown not to bind this run
    // either.
    pin_clock(at(TODAY, 7, 0));

    menu_entry(window(), u"Heute senden"_s)->trigger();

    QCOMPARE(server_->messages().size(), 1);
    QCOMPARE(mark(), u"2024-07-03"_s);
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].text, u"1 Geburtstag erkannt. 1 Mail versendet."_s);
    QCOMPARE(dialogs_->boxes.size(), 1);
    QCOMPARE(dialogs_->boxes[0].icon, QMessageBox::Information);
    QCOMPARE(dialogs_->boxes[0].title, u"Heute senden"_s);
    QCOMPARE(dialogs_->boxes[0].text,
             u"1 Mail versendet.\n\nHeutige Geburtstage: 1\nMails versendet: 1\nÜbersprungen: 0\n"
             u"Fehler: 0"_s);

    // The mark keeps the day's automatic run from starting later.
    set(u"automation_paused"_s, u"0"_s);
    // The pause is off and 08:00 has passed, so the mark is what is left to stop this tick. A run
    // would at least have added a tray message about the birthday.
    pin_clock(at(TODAY, 8, 30));
    window().tray().run_background_check_if_due();
    QCOMPARE(messages_.size(), 1);

    // The sidebar's button does the same; everything is sent already.
    QTest::mouseClick(window().quick_send_button, Qt::LeftButton);
    // The server still has the one mail. The run took place, though: the second box reports it as
    // skipped.
    QCOMPARE(server_->messages().size(), 1);
    QCOMPARE(dialogs_->boxes.size(), 2);
    QCOMPARE(dialogs_->boxes[1].text,
             u"Die Mail für heute wurde schon versendet.\n\nHeutige Geburtstage: 1\n"
             u"Mails versendet: 0\nÜbersprungen: 1\nFehler: 0"_s);
}

// "Heute prüfen" sends like "Heute senden" but reports in its box alone. Bernd's birthday on 1
// January must not enter the counters, so the box says one birthday, not two.
void TrayTest::check_today_reports_the_counters() {
    QVERIFY(use_server());
    add_member(u"Anna"_s, TODAY.day(), TODAY.month());
    add_member(u"Bernd"_s, 1, 1);
    set(u"automation_paused"_s, u"1"_s);
    // Runs started by hand save the options page first: it shows what was stored.
    window().options_page()->load_options();

    menu_entry(window(), u"Heute prüfen"_s)->trigger();

    QCOMPARE(server_->messages().size(), 1);
    QCOMPARE(dialogs_->boxes.size(), 1);
    QCOMPARE(dialogs_->boxes[0].icon, QMessageBox::Information);
    QCOMPARE(dialogs_->boxes[0].title, u"Prüfung abgeschlossen"_s);
    QCOMPARE(dialogs_->boxes[0].text,
             u"1 Mail versendet.\n\n"_s +
                 u"Geburtstage: 1\nVersendet/markiert: 1\nÜbersprungen: 0\nFehler: 0"_s);
    // No tray message and no mark for a manual check.
    QVERIFY(messages_.isEmpty());
    // With no mark written, the day's automatic run is still to come; it would skip the mail that
    // has gone out.
    QCOMPARE(mark(), QString());
}

// Started in the tray, no page has been loaded; a run saves the options page first, which
// then holds what is stored, not empty fields.
void TrayTest::run_from_the_tray_loads_the_options_first() {
    QVERIFY(use_server());
    add_member(u"Anna"_s, TODAY.day(), TODAY.month());
    // Kept for the comparison at the end: the run writes the page's fields back into the settings,
    // and they must come out equal to what the server gave.
    const SmtpSettings smtp = server_->settings();

    menu_entry(window(), u"Heute senden"_s)->trigger();

    // The mail arriving shows that the run itself worked with the stored host and port.
    QCOMPARE(server_->messages().size(), 1);
    QCOMPARE(window().settings.get(u"smtp_host"_s), smtp.host);
    QCOMPARE(window().settings.get(u"smtp_port"_s), QString::number(smtp.port));
    QCOMPARE(window().settings.get(u"sender_email"_s), smtp.sender_email);
}

void TrayTest::manual_run_failure_is_shown_in_a_box() {
    set(u"smtp_password"_s, u"dpapi:AAAA"_s);
    // The test mail saves the options page first: the page must hold what is stored. Loading
    // it (on its first use) warns once about the unreadable password and keeps the stored text.
    QVERIFY(window().options_page() != nullptr);
    QCOMPARE(dialogs_->boxes.size(), 1);
    // Drops the warning from loading the page, so that the three boxes below are counted and
    // indexed from zero.
    dialogs_->boxes.clear();
    menu_entry(window(), u"Heute prüfen"_s)->trigger();
    menu_entry(window(), u"Heute senden"_s)->trigger();
    menu_entry(window(), u"Testmail senden"_s)->trigger();

    QCOMPARE(dialogs_->boxes.size(), 3);
    // In the order of the three triggers above, since the boxes are compared by index.
    const QStringList titles{u"Prüfung fehlgeschlagen"_s, u"Heute senden fehlgeschlagen"_s,
                             u"Testmail fehlgeschlagen"_s};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(dialogs_->boxes[i].icon, QMessageBox::Critical);
        QCOMPARE(dialogs_->boxes[i].title, titles[i]);
        QVERIFY(!dialogs_->boxes[i].text.isEmpty());
    }
    // The test mail fails before it asks for a recipient, so the user is not asked for an address
    // that could not be used.
    QVERIFY(dialogs_->inputs.isEmpty());
    // "Heute senden" writes the mark when it succeeds. Failed like this, it leaves the day open.
    QCOMPARE(mark(), QString());
}

void TrayTest::test_mail_asks_for_the_recipient_data() {
    QTest::addColumn<QString>("internal_recipients");
    // An optional keeps two answers apart: no value means that the input was cancelled, while a
    // string of blanks means that it was confirmed without an address.
    QTest::addColumn<std::optional<QString>>("answer");
    QTest::addColumn<QString>("proposal");
    QTest::addColumn<QString>("sent_to"); // empty: nothing sent
    QTest::newRow("sender proposed") << QString() << std::optional<QString>(u"test@example.org"_s)
                                     << u"verein@example.org"_s << u"test@example.org"_s;
    QTest::newRow("first internal recipient proposed")
        << u"vorstand@example.org, kasse@example.org"_s
        << std::optional<QString>(u"vorstand@example.org"_s) << u"vorstand@example.org"_s
        << u"vorstand@example.org"_s;
    QTest::newRow("answer trimmed")
        << QString() << std::optional<QString>(u"  test@example.org \t"_s)
        << u"verein@example.org"_s << u"test@example.org"_s;
    QTest::newRow("cancelled") << QString() << std::optional<QString>() << u"verein@example.org"_s
                               << QString();
    // Trimmed, the three blanks leave nothing, and the answer is treated like a cancelled input:
    // no mail and no box.
    QTest::newRow("blank answer") << QString() << std::optional<QString>(u"   "_s)
                                  << u"verein@example.org"_s << QString();
}

void TrayTest::test_mail_asks_for_the_recipient() {
    QFETCH(QString, internal_recipients);
    QFETCH(std::optional<QString>, answer);
    QFETCH(QString, proposal);
    QFETCH(QString, sent_to);
    QVERIFY(use_server());
    set(u"internal_recipients"_s, internal_recipients);
    set(u"automation_paused"_s, u"1"_s);
    // The test mail saves the options page first: the page must hold what is stored.
    window().options_page()->load_options();
    // Has to be set before the trigger, because the recorder answers while trigger() is still
    // running.
    dialogs_->answers.text = answer;

    menu_entry(window(), u"Testmail senden"_s)->trigger();

    QCOMPARE(dialogs_->inputs.size(), 1);
    QCOMPARE(dialogs_->inputs[0].title, u"Testmail senden"_s);
    QCOMPARE(dialogs_->inputs[0].label, u"Empfänger"_s);
    // The proposal is what the input shows at first. It is checked apart from the recipient, since
    // the user may type another address.
    QCOMPARE(dialogs_->inputs[0].text, proposal);
    // Giving up is not an error, so besides the missing mail there must be no box either.
    if (sent_to.isEmpty()) {
        QCOMPARE(server_->messages().size(), 0);
        QVERIFY(dialogs_->boxes.isEmpty());
        return;
    }
    QCOMPARE(server_->messages().size(), 1);
    QCOMPARE(recipients_of(server_->messages()[0]), QStringList{sent_to});
    QCOMPARE(dialogs_->boxes.size(), 1);
    QCOMPARE(dialogs_->boxes[0].icon, QMessageBox::Information);
    QCOMPARE(dialogs_->boxes[0].title, u"Testmail senden"_s);
    QCOMPARE(dialogs_->boxes[0].text, u"Grußkarten-Testmail gesendet."_s);
}

// The code of the server's reply decides: 4xx means a passing problem and is tried again, 5xx a
// refusal and is not. A pause set in between holds the repetition back as well.
void TrayTest::failed_mail_is_tried_again_the_same_day_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("paused_after"); // paused after the first attempt
    QTest::addColumn<bool>("tried_again");
    QTest::newRow("451 at the end of the message")
        << u"451 4.3.0 Temporary failure, try again later"_s << false << true;
    QTest::newRow("421, connection closed") << u"421 4.4.2 Closing connection"_s << false << true;
    QTest::newRow("451, then paused")
        << u"451 4.3.0 Temporary failure, try again later"_s << true << false;
    // A refusal for good waits for the next run that comes anyway, not for the repetitions.
    QTest::newRow("550 refused") << u"550 5.7.1 Message rejected"_s << false << false;
}

void TrayTest::failed_mail_is_tried_again_the_same_day() {
    QFETCH(QString, reply);
    QFETCH(bool, paused_after);
    QFETCH(bool, tried_again);
    SmtpServerOptions options;
    // With this setting the first mail is refused and a second one accepted, as the counts below
    // show: no message after the first run, one after the repetition.
    options.fail_at = u"END:1"_s;
    options.fail_reply = reply;
    QVERIFY(use_server(options));
    add_member(u"Anna"_s, TODAY.day(), TODAY.month());

    pin_clock(at(TODAY, 8, 0));
    window().tray().run_background_check_if_due();
    QCOMPARE(server_->messages().size(), 0);
    // The day's run is done although its mail failed. What comes later the same day is a
    // repetition of that mail, not a second daily run.
    QCOMPARE(mark(), u"2024-07-03"_s);
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].icon, QSystemTrayIcon::Warning);
    QCOMPARE(window().logs.list().size(), 1);
    QCOMPARE(window().logs.list()[0].status, u"failed"_s);
    if (paused_after) {
        window().tray().set_automation_paused(true);
    }

    // Before the repetition is due the tick leaves the mail alone.
    pin_clock(at(TODAY, 8, 10));
    window().tray().run_background_check_if_due();
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(window().logs.list().size(), 1);

    // Ten minutes after the failure was too early, sixteen are enough. The two ticks enclose the
    // moment when the repetition becomes due.
    pin_clock(at(TODAY, 8, 16));
    window().tray().run_background_check_if_due();
    QCOMPARE(server_->messages().size(), tried_again ? 1 : 0);
    if (tried_again) {
        QCOMPARE(recipients_of(server_->messages()[0]), QStringList{u"anna@example.org"_s});
        QCOMPARE(messages_.size(), 2);
        // The repetition is reported like a normal run, and with nothing failed the icon goes back
        // from warning to information.
        QCOMPARE(messages_[1].text, u"1 Geburtstag erkannt. 1 Mail versendet."_s);
        QCOMPARE(messages_[1].icon, QSystemTrayIcon::Information);
        // The log page shows the repetition at once.
        QCOMPARE(window().logs.list()[0].status, u"sent"_s);
    } else {
        QCOMPARE(messages_.size(), 1);
    }

    // Later ticks that day send nothing twice and try nothing more.
    for (const QTime time : {QTime(9, 30), QTime(11, 30), QTime(23, 59)}) {
        // These ticks are spread to the end of the day. After a success nothing is left to repeat;
        // in the other rows the refusal or the pause goes on holding.
        pin_clock(QDateTime(TODAY, time));
        window().tray().run_background_check_if_due();
    }
    QCOMPARE(server_->messages().size(), tried_again ? 1 : 0);
    QCOMPARE(messages_.size(), tried_again ? 2 : 1);
    QCOMPARE(mark(), u"2024-07-03"_s);
}

// Two birthdays meet a limit of one mail a day: one card goes out, and the other is held back for
// a later run. Holding back is not a failure, so the icon stays at information.
void TrayTest::mails_over_the_daily_limit_are_held_back() {
    QVERIFY(use_server());
    set(u"send_limit_per_day"_s, u"1"_s);
    add_member(u"Anna"_s, TODAY.day(), TODAY.month());
    add_member(u"Bernd"_s, TODAY.day(), TODAY.month());
    // A window that starts with the limit stored, so that its options page shows (and a run by
    // hand stores) the limit.
    window_.reset();
    // Built directly and not through the helper that init() uses, so the tray messages have to be
    // led to messages_ here.
    window_ = std::make_unique<MainWindow>(true);
    window_->tray().tray_message_handler = [this](const TrayMessage& message) {
        messages_.append(message);
    };
    pin_clock(at(TODAY, 8, 0));

    window().tray().run_background_check_if_due();

    QCOMPARE(server_->messages().size(), 1);
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].text,
             u"2 Geburtstage erkannt. 1 Mail versendet. 1 Mail zurückgehalten: "
             u"Tageslimit des Anbieters erreicht; ein späterer Lauf sendet sie."_s);
    QCOMPARE(messages_[0].icon, QSystemTrayIcon::Information);

    // "Heute prüfen" meets the limit too; its box says so and is no warning.
    window().runs().check_today(false);
    // The mail sent by the tick counts against the limit of this second run too: the limit applies
    // to the day, not to each run.
    QCOMPARE(server_->messages().size(), 1);
    QCOMPARE(dialogs_->boxes.size(), 1);
    QCOMPARE(dialogs_->boxes[0].icon, QMessageBox::Information);
    // Compares the beginning alone; the counters that follow the blank line are left open. The
    // first mail counts as sent before, the second as held back.
    QVERIFY2(dialogs_->boxes[0].text.startsWith(
                 u"Die Mail für heute wurde schon versendet. 1 Mail zurückgehalten: Tageslimit "
                 u"des Anbieters erreicht; ein späterer Lauf sendet sie.\n\n"_s),
             qPrintable(dialogs_->boxes[0].text));
}

// A text from the run takes precedence over the count of mails, and an empty text brings the count
// back. A planned number of -1 means that the run does not know its mails yet.
void TrayTest::progress_dialog_tells_what_the_run_waits_for_data() {
    QTest::addColumn<int>("planned");
    QTest::addColumn<int>("done");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    const QString waiting = u"Wartet auf das Versandlimit des Anbieters …"_s;
    QTest::newRow("waits for the limit") << 5 << 2 << waiting << waiting;
    QTest::newRow("sends again") << 5 << 3 << QString() << u"3 von 5 Mails"_s;
    QTest::newRow("waits before it knows its mails") << -1 << 0 << waiting << waiting;
}

void TrayTest::progress_dialog_tells_what_the_run_waits_for() {
    QFETCH(int, planned);
    QFETCH(int, done);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    // The dialog is fed directly, without a run and without being shown, so each state can be set
    // exactly.
    RunProgressDialog dialog(u"Heute prüfen"_s, &window());
    RunProgress progress;
    progress.planned = planned;
    progress.done = done;
    progress.text = text;
    dialog.show_progress(progress);
    QCOMPARE(dialog.status_label->text(), shown);
    // The bar is compared where the number of mails is known; for -1 there is no value to expect.
    if (planned > 0) {
        QCOMPARE(dialog.progress_bar->value(), done);
    }
    // After "Abbrechen" the dialog keeps saying that it stops.
    dialog.show_stopping();
    // The run may still report progress after the user has asked it to stop. Such a report must
    // not replace the text, or it would look as if the request had been lost.
    dialog.show_progress(progress);
    QCOMPARE(dialog.status_label->text(), u"Wird nach der laufenden Mail abgebrochen …"_s);
}

void TrayTest::end_of_session_stops_the_run_and_the_next_one_sends() {
    // The application object answers the end of the desktop session: the connection made at
    // its start is there (taken away here and made again).
    QVERIFY(QObject::disconnect(qApp, &QGuiApplication::commitDataRequest, qApp, nullptr));
    // disconnect() returns false when there was nothing to take away, so the check above proves
    // the connection from the start. It is made again here, for this test and for those after it
    // in the same process.
    watch_end_of_session(*qApp);
    QVERIFY(use_server());
    add_member(u"Anna"_s, TODAY.day(), TODAY.month());
    pin_clock(at(TODAY, 8, 0));
    // Another run holds the database, so the session ends while this run is under way.
    auto other_run = std::make_unique<RunLock>(window().db_path, 1000);
    bool session_ended = false;
    // The run reports its progress while it waits for the lock, which gives the test a moment
    // inside the run to end the session.
    const QMetaObject::Connection connection =
        QObject::connect(window().runs().runner(), &RunRunner::progress_changed, &window(),
                         [&](const RunProgress& progress) {
                             // The report may come several times during the wait; the flag makes
                             // sure that the stop is requested once.
                             if (progress.waiting_for_other_run && !session_ended) {
                                 session_ended = true;
                                 stop_runs_for_end_of_session();
                             }
                         });

    window().tray().run_background_check_if_due();
    // The lambda refers to local variables and must not be called once they are gone. The second
    // run below is to go undisturbed as well.
    QObject::disconnect(connection);
    // Released after the run has returned. The run therefore ended because of the stop and not
    // because it got the lock after all.
    other_run.reset();

    // Without this check the ones below could pass for the wrong reason, for example if the run
    // had never waited.
    QVERIFY(session_ended);
    QCOMPARE(server_->messages().size(), 0);
    QVERIFY(window().logs.list().isEmpty());
    // Today is not done: the session's end cut the run short.
    QCOMPARE(mark(), QString());
    QVERIFY(messages_.isEmpty());

    // The window went on (the end was cancelled): the next run is not stopped by it.
    pin_clock(at(TODAY, 8, 1));
    // Works because the mark was left empty: the day is still open, and the birthday mail goes out
    // a minute later.
    window().tray().run_background_check_if_due();
    QCOMPARE(server_->messages().size(), 1);
    QCOMPARE(mark(), u"2024-07-03"_s);
    QCOMPARE(window().logs.list().size(), 1);
}

// A double click opens the window under both conventions, a single click on Windows alone. The
// context menu and the middle click open it under neither, since the menu comes up by itself.
void TrayTest::click_opens_the_window_data() {
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("on_windows");
    QTest::addColumn<bool>("opens");
    QTest::newRow("Windows, single click") << int(QSystemTrayIcon::Trigger) << true << true;
    QTest::newRow("Windows, double click") << int(QSystemTrayIcon::DoubleClick) << true << true;
    QTest::newRow("Windows, menu") << int(QSystemTrayIcon::Context) << true << false;
    QTest::newRow("Windows, middle click") << int(QSystemTrayIcon::MiddleClick) << true << false;
    QTest::newRow("Linux, single click") << int(QSystemTrayIcon::Trigger) << false << false;
    QTest::newRow("Linux, double click") << int(QSystemTrayIcon::DoubleClick) << false << true;
    QTest::newRow("Linux, menu") << int(QSystemTrayIcon::Context) << false << false;
}

void TrayTest::click_opens_the_window() {
    QFETCH(int, reason);
    QFETCH(bool, on_windows);
    QFETCH(bool, opens);
    // The convention is passed in as an argument, so both halves of the table can be checked on
    // any system. What the running system reports is compared separately below.
    QCOMPARE(tray_click_opens_window(static_cast<QSystemTrayIcon::ActivationReason>(reason),
                                     on_windows ? TrayConvention::Windows : TrayConvention::Other),
             opens);
#ifdef Q_OS_WIN
    QCOMPARE(platform_tray_convention(), TrayConvention::Windows);
#else
    QCOMPARE(platform_tray_convention(), TrayConvention::Other);
#endif
}

// The class with Q_OBJECT is defined in this .cpp and not in a header, so the code made by moc has
// to be included at the end, after the class is complete.
LINDORA_GUI_TEST_MAIN(TrayTest)
#include "test_gui_tray.moc"
