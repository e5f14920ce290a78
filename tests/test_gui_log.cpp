// The log page and the runs started by hand ("Heute prüfen", "Testlauf", "Heute senden"), and
// the runner that does every run of the window on its worker thread. Runs go through the real
// run service to a real SMTP server on loopback; the clock is pinned.

#include "lindora/base/clock.h"
#include "lindora/db/connection.h"
#include "lindora/db/members.h"
#include "lindora/db/sent_copies.h"
#include "lindora/db/stores.h"
#include "lindora/gui/main_window.h"
#include "lindora/gui/run_runner.h"
#include "lindora/service/run_lock.h"
#include "lindora/service/service.h"
#include "test_gui_support.h"
#include "tests/support/gui_case.h"
#include "tests/support/gui_window.h"
#include "tests/support/smtp_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTextDocument>
#include <QTimer>
#include <SQLiteCpp/Statement.h>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace lindora;
using namespace lindora::test;

using TrayMessage = TrayAutomation::TrayMessage;

namespace {

// The pinned day of the cases. Expectations also spell it out as text, 2024-07-03 in stored rows
// and 03.07.2024 in the table, so moving this date means changing those literals too.
const QDate TODAY(2024, 7, 3);

QDateTime at(const QDate& date, int hour, int minute, int second = 0) {
    return QDateTime(date, QTime(hour, minute, second));
}

// Reads the SMTP envelope, not the message's headers, so it tells whom the mail was really handed
// over for. A record without recipients gives an empty string.
QString recipient_of(const QJsonObject& record) {
    return record[u"envelope"_s].toObject()[u"rcpt_tos"_s].toArray().first().toString();
}

QString cell(const QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : u"<none>"_s;
}

} // namespace

// Qt Test calls init() before and cleanup() after each test function, and again for each row of
// its _data function, so every row starts with its own window, an empty log and a clock at 10:00.
// Tests share nothing but the fields below, which those two set up and take down.
class LogPageTest : public QObject, private GuiCase<> {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void page_has_its_buttons_and_table();
    void progress_counts_every_planned_mail_data();
    void progress_counts_every_planned_mail();
    void labels_data();
    void labels();
    void copy_in_the_sent_folder_is_shown();
    void failure_of_several_lines_data();
    void failure_of_several_lines();
    void refresh_lists_the_500_newest();
    void times_and_dates_in_german_data();
    void times_and_dates_in_german();
    void filter_chooses_the_rows_data();
    void filter_chooses_the_rows();
    void failed_rows_stand_out_until_sent_later_data();
    void failed_rows_stand_out_until_sent_later();
    void every_filter_reads_by_an_index_data();
    void every_filter_reads_by_an_index();
    void dry_run_then_real_runs_while_paused();
    void check_today_tries_a_refused_mail_again();
    void send_today_without_birthdays_reports_zeros();
    void send_today_mark_keeps_the_daily_check_away();
    void failure_during_a_run_is_shown_data();
    void failure_during_a_run_is_shown();
    void cancel_stops_after_the_mail_under_way();
    void no_second_run_while_one_is_under_way();
    void dialog_tells_of_a_wait_for_another_run_data();
    void dialog_tells_of_a_wait_for_another_run();
    void automatic_failure_warns_once_a_day();
    void quitting_during_a_run_ends_it_after_its_mail();

private:
    MainWindow& window() { return *window_; }
    // Stores a setting and shows it on the options page, as if typed there: the runs started
    // by hand save that page first.
    void set(const QString& key, const QString& value) {
        // The value has to be stored before the page loads it. Loaded the other way round, the
        // page would still hold the old value, and the next run started by hand would save that
        // old value back.
        window_->settings.set(key, value);
        if (key != u"smtp_password"_s) {
            window_->options_page()->load_options();
        }
    }
    // The day of the last check that counted, as an ISO date, or empty. Tests read it to see
    // whether a run has used up the day's automatic check.
    QString mark() { return window_->settings.get(u"last_background_check"_s); }
    // False means the server did not start. Callers wrap the call in QVERIFY, so the case ends
    // there and does not go on against an address where nothing listens.
    bool use_server(double delay_seconds = 0, const QString& refuse_recipient = QString());
    Member add_member(const QString& name, const QDate& birthday = TODAY);
    // Runs step whenever the run under way reports progress.
    void on_progress(std::function<void(const RunProgress&)> step);

    std::unique_ptr<SmtpFixture> server_;
    std::unique_ptr<MessageRecorder> boxes_;
    // Tray messages in the order they came, filled by the callback that init() hands to the
    // window. Message boxes are recorded apart, in boxes_, so a test can tell which of the two
    // ways the user was told.
    QList<TrayMessage> messages_;
};

void LogPageTest::init() {
    // The clock is pinned before the window is built, so nothing the window does at its start sees
    // the real time.
    begin_case(at(TODAY, 10, 0));
    boxes_ = std::make_unique<MessageRecorder>();
    window_ =
        window_with_test_tray([this](const TrayMessage& message) { messages_.append(message); });
    // Whatever the tray said while the window was being built is dropped, so the counts in the
    // tests begin at zero.
    messages_.clear();
}

void LogPageTest::cleanup() {
    // The window goes first: its runs talk to the server, its message boxes go to the recorder and
    // its tray callback writes to messages_. Those have to outlive it.
    window_.reset();
    server_.reset();
    boxes_.reset();
    end_case();
}

bool LogPageTest::use_server(double delay_seconds, const QString& refuse_recipient) {
    // A second call within a test puts a new server in place of the old one. The list of received
    // messages starts empty again, and the settings written below carry the new port to the
    // window.
    server_ = std::make_unique<SmtpFixture>();
    SmtpServerOptions options;
    options.delay_seconds = delay_seconds;
    options.refuse_recipient = refuse_recipient;
    if (!server_->start(options)) {
        qWarning("%s", qPrintable(server_->error()));
        return false;
    }
    // The connection data goes through set(), so it stands in the settings and on the options page
    // alike. A run started by hand saves that page first and must not overwrite the server's
    // address with older values.
    const SmtpSettings smtp = server_->settings();
    set(u"smtp_host"_s, smtp.host);
    set(u"smtp_port"_s, QString::number(smtp.port));
    set(u"smtp_security"_s, smtp.security);
    set(u"smtp_username"_s, QString());
    set(u"sender_name"_s, smtp.sender_name);
    set(u"sender_email"_s, smtp.sender_email);
    return true;
}

Member LogPageTest::add_member(const QString& name, const QDate& birthday) {
    Member member;
    member.name = name;
    member.email = name.toLower() + u"@example.org"_s;
    member.birthday_day = birthday.day();
    member.birthday_month = birthday.month();
    return window_->members.save(member);
}

void LogPageTest::on_progress(std::function<void(const RunProgress&)> step) {
    // The window is the context object of the connection. The step therefore runs on the window's
    // thread, though the run itself is on the worker thread, and it may touch widgets and start
    // clicks. The connection ends with the window; a second call adds a step and does not replace
    // the first.
    QObject::connect(window_->runs().runner(), &RunRunner::progress_changed, window_.get(),
                     [step = std::move(step)](const RunProgress& progress) { step(progress); });
}

void LogPageTest::page_has_its_buttons_and_table() {
    QWidget* page = window().log_page();
    QVERIFY(page->isAncestorOf(log_ui(window()).log_table));
    const QList<QPushButton*> buttons{log_ui(window()).check_button,
                                      log_ui(window()).dry_run_button,
                                      log_ui(window()).refresh_logs_button};
    const QStringList texts{u"Heute prüfen"_s, u"Testlauf"_s, u"Aktualisieren"_s};
    const QStringList variants{u"primary"_s, u"secondary"_s, u"secondary"_s};
    for (int i = 0; i < 3; ++i) {
        QVERIFY(page->isAncestorOf(buttons[i]));
        QCOMPARE(buttons[i]->text(), texts[i]);
        QCOMPARE(buttons[i]->accessibleName(), texts[i]);
        QCOMPARE(buttons[i]->property("variant").toString(), variants[i]);
    }
    // In this order, left to right, in the header row after the titles.
    const QLayout* header_row = page->layout()->itemAt(0)->layout();
    QVERIFY(header_row);
    // Position 0 of the header row belongs to the titles, so the buttons follow at 1, 2 and 3.
    QCOMPARE(header_row->indexOf(buttons[0]), 1);
    QCOMPARE(header_row->indexOf(buttons[1]), 2);
    QCOMPARE(header_row->indexOf(buttons[2]), 3);

    const QTableWidget* table = log_ui(window()).log_table;
    QCOMPARE(table->columnCount(), 8);
    QCOMPARE(table->rowCount(), 0);
    QVERIFY(!table->accessibleName().isEmpty());
    QStringList headers;
    for (int column = 0; column < 8; ++column) {
        headers.append(table->horizontalHeaderItem(column)->text());
    }
    QCOMPARE(headers, (QStringList{u"Zeit"_s, u"Mitglied"_s, u"Empfänger"_s, u"Typ"_s, u"Datum"_s,
                                   u"Status"_s, u"Fehler"_s, u"In „Gesendet“"_s}));
    const QHeaderView* header = table->horizontalHeader();
    // Columns with short texts of known length take just the width they need. Member, recipient
    // and error share what is left, since their texts can be long.
    for (const int column : {0, 3, 4, 5}) {
        QCOMPARE(header->sectionResizeMode(column), QHeaderView::ResizeToContents);
    }
    for (const int column : {1, 2, 6}) {
        QCOMPARE(header->sectionResizeMode(column), QHeaderView::Stretch);
    }
    // Without sorting in the table the rows stay in the order in which the page wrote them, newest
    // first. Tests that look for the latest entry in row 0 rely on this.
    QVERIFY(!table->isSortingEnabled());
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
}

void LogPageTest::progress_counts_every_planned_mail_data() {
    QTest::addColumn<bool>("direct_cards");
    QTest::addColumn<int>("planned");
    // Anna today: 2 reminders, her card, 2 info mails; Bernd in 3 days: 2 advance reminders.
    QTest::newRow("run") << false << 7;
    // Cards and info mails only.
    QTest::newRow("send_direct_cards") << true << 3;
}

void LogPageTest::progress_counts_every_planned_mail() {
    QFETCH(bool, direct_cards);
    QFETCH(int, planned);
    add_member(u"Anna"_s);
    add_member(u"Bernd"_s, TODAY.addDays(3));
    // Carla's birthday is 40 days off, beyond the 3 days of notice, so she causes no reminder. She
    // is a second receiver, beside Bernd, of the info mail about Anna. That gives 2 + 1 + 2 mails
    // for Anna and 2 for Bernd, 7 in all, or 1 + 2 = 3 for cards and info mails alone.
    add_member(u"Carla"_s, TODAY.addDays(40));
    set(u"mail_mode"_s, u"both"_s);
    set(u"internal_recipients"_s, u"vorstand@example.org; kasse@example.org"_s);
    set(u"notify_other_members"_s, u"1"_s);
    set(u"advance_notice_days"_s, u"3"_s);
    // Declared before the service, whose progress hook writes to it by reference, so it is still
    // there when the service is destroyed.
    QList<RunProgress> reports;
    LindoraService service(window().db_path);
    // The service is called directly here, without the window's runner, so the reports arrive
    // within the call and are complete when it returns. The second hook answers false throughout,
    // and the run handles all its mails.
    service.set_run_hooks({[&reports](const RunProgress& progress) { reports.append(progress); },
                           [] { return false; }});
    // A dry run: every planned mail is handled without a server.
    const RunResult result =
        direct_cards ? service.send_direct_cards(TODAY, true) : service.run(TODAY, true);
    QCOMPARE(result.sent, planned);
    QVERIFY(reports.size() >= 2);
    QCOMPARE(reports.first().planned, planned);
    QCOMPARE(reports.first().done, 0);
    QVERIFY(reports.last().finished);
    QCOMPARE(reports.last().done, planned);
    // Equal counts in a row are allowed, since a report may bring other news than a finished mail.
    // A falling count is not, as the progress bar would jump back.
    for (qsizetype i = 1; i < reports.size(); ++i) {
        QVERIFY(reports[i].done >= reports[i - 1].done);
        QVERIFY(!reports[i].waiting_for_other_run);
    }
}

void LogPageTest::labels_data() {
    QTest::addColumn<QString>("send_type");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("type_label");
    QTest::addColumn<QString>("status_label");
    QTest::newRow("card sent") << u"direct"_s << u"sent"_s << u"Grußkarte"_s << u"Gesendet"_s;
    QTest::newRow("reminder failed")
        << u"internal"_s << u"failed"_s << u"Interne Erinnerung"_s << u"Fehler"_s;
    QTest::newRow("advance dry run")
        << u"internal_advance"_s << u"dry_run"_s << u"Vorab-Erinnerung"_s << u"Testlauf"_s;
    QTest::newRow("notice skipped")
        << u"member_notice"_s << u"skipped"_s << u"Geburtstagsinfo"_s << u"Übersprungen"_s;
    QTest::newRow("unknown texts as stored")
        << u"postcard"_s << u"queued"_s << u"postcard"_s << u"queued"_s;
    // The stored words are compared exactly: "direct" becomes "Grußkarte", while "Direct" is
    // unknown and is shown as it stands.
    QTest::newRow("case counts") << u"Direct"_s << u"SENT"_s << u"Direct"_s << u"SENT"_s;
    QTest::newRow("empty") << QString() << QString() << QString() << QString();
}

void LogPageTest::labels() {
    QFETCH(QString, send_type);
    QFETCH(QString, status);
    QFETCH(QString, type_label);
    QFETCH(QString, status_label);
    QCOMPARE(format_send_type(send_type), type_label);
    QCOMPARE(format_log_status(status), status_label);

    Member anna = add_member(u"Anna"_s);
    // No time is passed: the entry takes it from the pinned clock, hence the 03.07.2024 10:00
    // expected below.
    window().logs.add(anna, u"anna@example.org"_s, send_type, u"2024-07-03"_s, status,
                      u"Zeitüberschreitung"_s);
    window().log_page()->refresh_logs();
    const QTableWidget* table = log_ui(window()).log_table;
    // The entry is added without the dry-run flag, so even the one with the status "dry_run"
    // appears under "Alle". That filter goes by the flag, not by the status text.
    QCOMPARE(table->rowCount(), 1);
    const QStringList row{cell(table, 0, 0), cell(table, 0, 1), cell(table, 0, 2),
                          cell(table, 0, 3), cell(table, 0, 4), cell(table, 0, 5),
                          cell(table, 0, 6)};
    QCOMPARE(row, (QStringList{u"03.07.2024 10:00"_s, u"Anna"_s, u"anna@example.org"_s, type_label,
                               u"03.07.2024"_s, status_label, u"Zeitüberschreitung"_s}));
    for (int column = 0; column < 7; ++column) {
        // An item returns its alignment as a plain int, so it is turned back into Qt's flags
        // before the comparison.
        QCOMPARE(Qt::Alignment(table->item(0, column)->textAlignment()),
                 Qt::AlignLeft | Qt::AlignVCenter);
    }
    QCOMPARE(table->rowHeight(0), 34);
}

// Each mail's copy in the mailbox's sent folder: filed, still owed, or none made (copies off,
// a failed mail). A digest's one copy stands for all its rows.
void LogPageTest::copy_in_the_sent_folder_is_shown() {
    Member anna = add_member(u"Anna"_s);
    Member bert = add_member(u"Bert"_s);
    LogRepository& logs = window().logs;
    const qint64 filed =
        logs.add(anna, u"anna@example.org"_s, u"direct"_s, u"2024-07-03"_s, u"sent"_s);
    const qint64 digest_a =
        logs.add(anna, u"cleo@example.org"_s, u"member_notice"_s, u"2024-07-03"_s, u"sent"_s);
    const qint64 digest_b =
        logs.add(bert, u"cleo@example.org"_s, u"member_notice"_s, u"2024-07-03"_s, u"sent"_s);
    const qint64 none = logs.add(bert, u"bert@example.org"_s, u"direct"_s, u"2024-07-03"_s,
                                 u"failed"_s, u"SMTP-Host fehlt."_s);
    // The store works on the window's own connection, so the page sees the copies at its next
    // refresh.
    SentCopyStore copies(window().conn.db());
    const qint64 first =
        copies.add_owed("<a@example.org>", "A", u"anna@example.org"_s, u"Alles Gute"_s, {filed});
    // One owed copy is tied to two log rows. It is not filed below, so both rows have to say "noch
    // nicht", though only one copy exists.
    copies.add_owed("<b@example.org>", "B", u"cleo@example.org"_s, u"Heute haben"_s,
                    {digest_a, digest_b});
    // Takes the id of the copy, as returned by add_owed, and not the id of a log row.
    copies.mark_filed({first});
    window().log_page()->refresh_logs();
    const QTableWidget* table = log_ui(window()).log_table;
    QCOMPARE(table->horizontalHeaderItem(7)->text(), u"In „Gesendet“"_s);
    QMap<qint64, QString> shown;
    // Goes from table row to log id. All four entries carry the same pinned second, so the later
    // one comes first: the failed mail, written last, is in row 0 and the filed card, written
    // first, in row 3.
    QMap<qint64, qint64> row_of_id{{0, none}, {1, digest_b}, {2, digest_a}, {3, filed}};
    QCOMPARE(table->rowCount(), 4);
    for (int row = 0; row < 4; ++row)
        shown.insert(row_of_id.value(row), cell(table, row, 7));
    QCOMPARE(shown.value(filed), u"abgelegt"_s);
    QCOMPARE(shown.value(digest_a), u"noch nicht"_s);
    QCOMPARE(shown.value(digest_b), u"noch nicht"_s);
    QCOMPARE(shown.value(none), QString());
}

void LogPageTest::failure_of_several_lines_data() {
    QTest::addColumn<QString>("error");
    // The text expected in the table's single line. A run of line breaks becomes one space, so the
    // blank line before "Meldung:" leaves no double gap.
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QStringList>("tooltip_lines"); // empty: no tooltip
    const QString explanation =
        u"Der Server hat die Anmeldung abgelehnt. Prüfen Sie Benutzername (meist die vollständige "
        u"E-Mail-Adresse) und Passwort. Viele Anbieter verlangen ein eigenes App-Passwort."_s;
    const QString reply = u"535 5.7.8 Authentication credentials invalid"_s;
    QTest::newRow("explanation, blank line, the server's text")
        << explanation + u"\n\nMeldung: "_s + reply << explanation + u" Meldung: "_s + reply
        << QStringList{explanation, u"Meldung: "_s + reply};
    QTest::newRow("one line") << reply << reply << QStringList{reply};
    // Server texts may contain characters that mean something in HTML. The tooltip is rich text,
    // so "<b>550</b>" has to be escaped there to reach the reader as written and not as a bold
    // 550.
    QTest::newRow("markup stays text")
        << u"<b>550</b> & mehr\nzweite Zeile"_s << u"<b>550</b> & mehr zweite Zeile"_s
        << QStringList{u"<b>550</b> & mehr"_s, u"zweite Zeile"_s};
    QTest::newRow("no error") << QString() << QString() << QStringList{};
}

void LogPageTest::failure_of_several_lines() {
    QFETCH(QString, error);
    // This local variable hides the helper of the same name, so the helper is called as ::cell in
    // this test.
    QFETCH(QString, cell);
    QFETCH(QStringList, tooltip_lines);
    Member anna = add_member(u"Anna"_s);
    window().logs.add(anna, u"anna@example.org"_s, u"direct"_s, u"2024-07-03"_s, u"failed"_s,
                      error);
    window().log_page()->refresh_logs();
    const QTableWidget* table = log_ui(window()).log_table;
    // One line in the cell, elided at its end by the table; the row keeps its height.
    QCOMPARE(::cell(table, 0, 6), cell);
    QVERIFY(!::cell(table, 0, 6).contains(u'\n'));
    QCOMPARE(table->textElideMode(), Qt::ElideRight);
    QCOMPARE(table->rowHeight(0), 34);
    // The tooltip holds all of it, line by line, and wraps long lines.
    const QString tooltip = table->item(0, 6)->toolTip();
    if (tooltip_lines.isEmpty()) {
        QCOMPARE(tooltip, QString());
        return;
    }
    // Qt wraps a tooltip only if it takes the text for rich text, and it guesses that from the
    // text itself. This is the same guess.
    QVERIFY2(Qt::mightBeRichText(tooltip), qPrintable(tooltip));
    // The tooltip is read back the way Qt would show it, so the comparison is with what the user
    // sees and not with the markup. Blank lines are dropped, which leaves the spacing between the
    // lines free.
    QTextDocument document;
    document.setHtml(tooltip);
    QStringList lines = document.toPlainText().split(u'\n');
    lines.removeAll(QString());
    QCOMPARE(lines, tooltip_lines);
}

void LogPageTest::refresh_lists_the_500_newest() {
    // 300 entries in the newer second, then 202 in an older one written after them.
    set_clock_for_testing(at(TODAY, 10, 0, 0));
    for (int i = 1; i <= 300; ++i) {
        window().logs.add(std::nullopt, u"n%1@example.org"_s.arg(i), u"direct"_s, u"2024-07-03"_s,
                          u"sent"_s);
    }
    set_clock_for_testing(at(TODAY, 9, 0, 0));
    for (int i = 1; i <= 202; ++i) {
        window().logs.add(std::nullopt, u"o%1@example.org"_s.arg(i), u"direct"_s, u"2024-07-03"_s,
                          u"sent"_s);
    }
    window().log_page()->refresh_logs();
    const QTableWidget* table = log_ui(window()).log_table;
    // Of the 502 entries the two oldest fall away. Rows 0 to 299 hold n300 down to n1 and rows 300
    // to 499 hold o202 down to o3, so o2 and o1 are not listed. The o entries have the higher ids
    // but the older time, which shows that time comes before id in the order.
    QCOMPARE(table->rowCount(), 500);
    // Newest second first; within one second the later entry first.
    QCOMPARE(cell(table, 0, 2), u"n300@example.org"_s);
    QCOMPARE(cell(table, 1, 2), u"n299@example.org"_s);
    QCOMPARE(cell(table, 299, 2), u"n1@example.org"_s);
    QCOMPARE(cell(table, 300, 2), u"o202@example.org"_s);
    QCOMPARE(cell(table, 499, 2), u"o3@example.org"_s);
    QCOMPARE(cell(table, 499, 0), u"03.07.2024 09:00"_s);

    // Rows beyond the entries read disappear.
    window().conn.db().exec("DELETE FROM send_log WHERE id > 2");
    // Ids were given in the order of writing, so n1 and n2 remain in the log. The table learns of
    // the deletion only through this refresh.
    QTest::mouseClick(log_ui(window()).refresh_logs_button, Qt::LeftButton);
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(cell(table, 0, 2), u"n2@example.org"_s);
    QCOMPARE(cell(table, 1, 2), u"n1@example.org"_s);
    QVERIFY(boxes_->requests.isEmpty());
}

void LogPageTest::times_and_dates_in_german_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("date");
    // Each function turns only its own form into German and hands anything else back unchanged. A
    // time stamp is thus rewritten by format_log_time but not by format_log_date, and a bare date
    // the other way round.
    QTest::newRow("morning") << u"2026-12-21T08:00:00"_s << u"21.12.2026 08:00"_s
                             << u"2026-12-21T08:00:00"_s;
    QTest::newRow("seconds are cut, not rounded")
        << u"2026-12-31T23:59:59"_s << u"31.12.2026 23:59"_s << u"2026-12-31T23:59:59"_s;
    QTest::newRow("iso date") << u"2024-02-29"_s << u"2024-02-29"_s << u"29.02.2024"_s;
    QTest::newRow("no such hour") << u"2026-12-21T25:00:00"_s << u"2026-12-21T25:00:00"_s
                                  << u"2026-12-21T25:00:00"_s;
    QTest::newRow("zone not ours")
        << u"2026-12-21T08:00:00Z"_s << u"2026-12-21T08:00:00Z"_s << u"2026-12-21T08:00:00Z"_s;
    QTest::newRow("letters for digits")
        << u"2026-1a-21T08:00:00"_s << u"2026-1a-21T08:00:00"_s << u"2026-1a-21T08:00:00"_s;
    // The right form is not enough, the day has to exist: 2024-02-29 becomes 29.02.2024, while
    // 2023 had no such day and the text stays as stored.
    QTest::newRow("no such day as stored") << u"2023-02-29"_s << u"2023-02-29"_s << u"2023-02-29"_s;
    QTest::newRow("other text as stored") << u"gestern"_s << u"gestern"_s << u"gestern"_s;
    QTest::newRow("empty") << QString() << QString() << QString();
}

void LogPageTest::times_and_dates_in_german() {
    QFETCH(QString, stored);
    QFETCH(QString, time);
    QFETCH(QString, date);
    QCOMPARE(format_log_time(stored), time);
    QCOMPARE(format_log_date(stored), date);
}

void LogPageTest::filter_chooses_the_rows_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("recipients"); // newest first
    // Written in this order: sent a@, failed b@, skipped c@, dry run d@, sent e@, dry run f@.
    QTest::newRow("Alle: the real rows")
        << u"Alle"_s << QStringList{u"e@x.org"_s, u"c@x.org"_s, u"b@x.org"_s, u"a@x.org"_s};
    QTest::newRow("Versendet") << u"Versendet"_s << QStringList{u"e@x.org"_s, u"a@x.org"_s};
    QTest::newRow("Fehler") << u"Fehler"_s << QStringList{u"b@x.org"_s};
    QTest::newRow("Testläufe") << u"Testläufe"_s << QStringList{u"f@x.org"_s, u"d@x.org"_s};
}

void LogPageTest::filter_chooses_the_rows() {
    QFETCH(QString, filter);
    QFETCH(QStringList, recipients);
    const LogControls ui = log_ui(window());
    QStringList items;
    for (int i = 0; i < ui.filter_combo->count(); ++i) {
        items.append(ui.filter_combo->itemText(i));
    }
    // The order of the entries matters beyond their looks: other tests choose a filter by its
    // index, 2 for "Fehler" and 3 for "Testläufe".
    QCOMPARE(items, (QStringList{u"Alle"_s, u"Versendet"_s, u"Fehler"_s, u"Testläufe"_s}));
    QCOMPARE(ui.filter_combo->currentText(), u"Alle"_s);

    const Member anna = add_member(u"Anna"_s);
    struct Row {
        const char16_t* recipient;
        const char16_t* status;
        bool dry_run;
    };
    const Row rows[] = {{u"a@x.org", u"sent", false},    {u"b@x.org", u"failed", false},
                        {u"c@x.org", u"skipped", false}, {u"d@x.org", u"dry_run", true},
                        {u"e@x.org", u"sent", false},    {u"f@x.org", u"dry_run", true}};
    int minute = 0;
    for (const Row& row : rows) {
        // Every entry gets its own minute, 09:00 to 09:05, so the expected order follows from the
        // times alone.
        set_clock_for_testing(at(TODAY, 9, minute++));
        window().logs.add(anna, QString::fromUtf16(row.recipient), u"direct"_s, u"2024-07-03"_s,
                          QString::fromUtf16(row.status), QString(), row.dry_run);
    }
    window().log_page()->refresh_logs();
    // Chosen as a user does: the filter shows its rows at once.
    ui.filter_combo->setCurrentIndex(ui.filter_combo->findText(filter));
    QStringList shown;
    for (int row = 0; row < ui.log_table->rowCount(); ++row) {
        shown.append(cell(ui.log_table, row, 2));
    }
    QCOMPARE(shown, recipients);
    // "Aktualisieren" keeps the filter.
    QTest::mouseClick(ui.refresh_logs_button, Qt::LeftButton);
    QCOMPARE(ui.filter_combo->currentText(), filter);
    // The refresh replaces the rows and does not add to them, so the number stays that of the
    // filter's entries.
    QCOMPARE(ui.log_table->rowCount(), recipients.size());
    QVERIFY(boxes_->requests.isEmpty());
}

void LogPageTest::failed_rows_stand_out_until_sent_later_data() {
    // After a failed attempt at Anna's card (recipient anna@, 2024-07-03), one more row.
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<QString>("send_type");
    QTest::addColumn<QString>("event_date");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("dry_run");
    QTest::addColumn<bool>("later"); // written after the failure, else before it
    // True only for the first row. Each other row breaks one condition for making a failure good:
    // the status, being a real run, the recipient, the kind of mail, the event date or the order
    // in time.
    QTest::addColumn<bool>("sent_later");
    const QString card = u"direct"_s;
    const QString anna = u"anna@example.org"_s;
    const QString day = u"2024-07-03"_s;
    QTest::newRow("sent by a later run")
        << anna << card << day << u"sent"_s << false << true << true;
    QTest::newRow("failed again") << anna << card << day << u"failed"_s << false << true << false;
    QTest::newRow("only a test run after it")
        << anna << card << day << u"sent"_s << true << true << false;
    QTest::newRow("another recipient")
        << u"vorstand@example.org"_s << card << day << u"sent"_s << false << true << false;
    QTest::newRow("another kind of mail")
        << anna << u"internal"_s << day << u"sent"_s << false << true << false;
    QTest::newRow("last year's birthday")
        << anna << card << u"2023-07-03"_s << u"sent"_s << false << true << false;
    QTest::newRow("sent before the failure")
        << anna << card << day << u"sent"_s << false << false << false;
}

void LogPageTest::failed_rows_stand_out_until_sent_later() {
    QFETCH(QString, recipient);
    QFETCH(QString, send_type);
    QFETCH(QString, event_date);
    QFETCH(QString, status);
    QFETCH(bool, dry_run);
    QFETCH(bool, later);
    QFETCH(bool, sent_later);
    const Member anna = add_member(u"Anna"_s);
    // The failure is always written first, but its time is 9:00 or 11:00 against 10:00 for the
    // other entry. In the case "sent before the failure" the sent row thus has the later id and
    // the earlier time, and the time has to decide.
    set_clock_for_testing(at(TODAY, later ? 9 : 11, 0));
    window().logs.add(anna, u"anna@example.org"_s, u"direct"_s, u"2024-07-03"_s, u"failed"_s,
                      u"SMTP-Host fehlt."_s);
    set_clock_for_testing(at(TODAY, 10, 0));
    window().logs.add(anna, recipient, send_type, event_date, status, QString(), dry_run);

    const LogControls ui = log_ui(window());
    window().log_page()->refresh_logs();
    // The failure's row among the real rows.
    int failure_row = -1;
    for (int row = 0; row < ui.log_table->rowCount(); ++row) {
        if (cell(ui.log_table, row, 6) == u"SMTP-Host fehlt."_s) {
            failure_row = row;
        }
    }
    QVERIFY(failure_row >= 0);
    QCOMPARE(cell(ui.log_table, failure_row, 5),
             sent_later ? u"Fehler – später versendet"_s : u"Fehler"_s);
    const QColor failure_colour = ui.log_table->item(failure_row, 0)->background().color();
    for (int column = 0; column < 7; ++column) {
        // An item whose brush was never set has the style NoBrush, so SolidPattern proves that the
        // page gave this cell a colour. The last column is left out of the comparison.
        QCOMPARE(ui.log_table->item(failure_row, column)->background().style(), Qt::SolidPattern);
        QCOMPARE(ui.log_table->item(failure_row, column)->background().color(), failure_colour);
        QCOMPARE(ui.log_table->item(failure_row, column)->foreground().style(), Qt::SolidPattern);
        // An open failure in bold; one made good not.
        QCOMPARE(ui.log_table->item(failure_row, column)->font().bold(), !sent_later);
    }
    const QColor failure_text = ui.log_table->item(failure_row, 0)->foreground().color();
    // A row that went out has no colour of its own.
    for (int row = 0; row < ui.log_table->rowCount(); ++row) {
        if (cell(ui.log_table, row, 5) == u"Gesendet"_s) {
            QCOMPARE(ui.log_table->item(row, 0)->background().style(), Qt::NoBrush);
            QCOMPARE(ui.log_table->item(row, 0)->foreground().style(), Qt::NoBrush);
            QVERIFY(!ui.log_table->item(row, 0)->font().bold());
        }
    }
    // The failure that was made good stands out less than the one that was not.
    Member bernd = add_member(u"Bernd"_s);
    // Later than both entries above, so this open failure is sure to be in row 0 after the
    // refresh.
    set_clock_for_testing(at(TODAY, 12, 0));
    window().logs.add(bernd, u"bernd@example.org"_s, u"direct"_s, u"2024-07-03"_s, u"failed"_s,
                      u"offen"_s);
    window().log_page()->refresh_logs();
    QCOMPARE(cell(ui.log_table, 0, 6), u"offen"_s);
    const QColor open_colour = ui.log_table->item(0, 0)->background().color();
    // Bernd's failure is open and serves as the yardstick. If Anna's is open too, both must look
    // alike; if hers was made good, background and text colour must both differ.
    QCOMPARE(open_colour == failure_colour, !sent_later);
    QCOMPARE(ui.log_table->item(0, 0)->foreground().color() == failure_text, !sent_later);
    // The filter "Fehler" marks it the same way.
    ui.filter_combo->setCurrentIndex(2);
    bool marked = false;
    for (int row = 0; row < ui.log_table->rowCount(); ++row) {
        // The mail that made the failure good is not in this list, so the mark cannot come from
        // comparing the rows shown. It has to be looked up in the whole log.
        QVERIFY(cell(ui.log_table, row, 5).startsWith(u"Fehler"_s));
        marked = marked || cell(ui.log_table, row, 5).endsWith(u"später versendet"_s);
    }
    QCOMPARE(marked, sent_later);
}

void LogPageTest::every_filter_reads_by_an_index_data() {
    QTest::addColumn<int>("filter");
    QTest::newRow("real") << int(LogFilter::real);
    QTest::newRow("sent") << int(LogFilter::sent);
    QTest::newRow("failed") << int(LogFilter::failed);
    QTest::newRow("dry runs") << int(LogFilter::dry_runs);
}

void LogPageTest::every_filter_reads_by_an_index() {
    QFETCH(int, filter);
    SQLite::Database& db = window().conn.db();
    // Statistics as for a long log, so that the planner chooses as it would there.
    for (int i = 0; i < 200; ++i) {
        window().logs.add(std::nullopt, u"n%1@example.org"_s.arg(i), u"direct"_s, u"2024-07-03"_s,
                          i % 7 == 0 ? u"failed"_s : u"sent"_s, QString(), i % 11 == 0);
    }
    db.exec("ANALYZE");
    // The plan is asked for the very statement that the repository supplies for this filter, so a
    // change to the statement is checked here without touching the test.
    SQLite::Statement plan(db, "EXPLAIN QUERY PLAN " +
                                   LogRepository::list_sql(static_cast<LogFilter>(filter)));
    plan.bind(":limit", 500);
    QStringList steps;
    while (plan.executeStep()) {
        // The fourth column of SQLite's query plan holds the readable step, such as the index
        // used.
        steps.append(QString::fromStdString(plan.getColumn(3).getString()));
    }
    const QString all = steps.join(u" | "_s);
    // The newest rows come from an index in their order: no scan of the table, no sort.
    QVERIFY2(!all.contains(u"TEMP B-TREE"_s), qPrintable(all));
    // Walking through an index in its order also counts as a scan in SQLite's wording, and that is
    // allowed. Only a scan without an index would read the whole log.
    QVERIFY2(!all.contains(u"SCAN l"_s) || all.contains(u"SCAN l USING INDEX"_s), qPrintable(all));
    QVERIFY2(all.contains(u"USING INDEX idx_send_log_kind_time"_s) ||
                 all.contains(u"USING INDEX idx_send_log_status_time"_s),
             qPrintable(all));
    // The mark probes the lookup index.
    QVERIFY2(all.contains(u"idx_send_log_lookup"_s), qPrintable(all));
}

void LogPageTest::dry_run_then_real_runs_while_paused() {
    QVERIFY(use_server());
    add_member(u"Anna"_s);
    add_member(u"Bernd"_s, TODAY.addDays(3));
    set(u"automation_paused"_s, u"1"_s);

    // The click returns only when the run has ended. The runner works on its own thread while the
    // window goes on handling events here, so the results can be checked on the next line without
    // waiting.
    QTest::mouseClick(log_ui(window()).dry_run_button, Qt::LeftButton);
    QCOMPARE(server_->messages().size(), 0);
    QCOMPARE(boxes_->requests.size(), 1);
    QCOMPARE(boxes_->requests[0].icon, QMessageBox::Information);
    QCOMPARE(boxes_->requests[0].title, u"Prüfung abgeschlossen"_s);
    // Bernd's birthday in three days does not count: no advance notice is set in this test, so one
    // mail and one birthday remain.
    QCOMPARE(boxes_->requests[0].text,
             u"Testlauf: würde 1 Mail senden\n\nGeburtstage: 1\nÜbersprungen: 0"_s);
    // A test run shows the test runs.
    QCOMPARE(log_ui(window()).filter_combo->currentText(), u"Testläufe"_s);
    QCOMPARE(log_ui(window()).log_table->rowCount(), 1);
    QCOMPARE(cell(log_ui(window()).log_table, 0, 5), u"Testlauf"_s);

    // The dry run's entry does not count as sent.
    QTest::mouseClick(log_ui(window()).check_button, Qt::LeftButton);
    // The runs go through although the automation is paused: the pause holds back the automatic
    // checks, not the ones asked for by hand.
    QCOMPARE(server_->messages().size(), 1);
    QCOMPARE(recipient_of(server_->messages()[0]), u"anna@example.org"_s);
    QCOMPARE(boxes_->requests[1].text,
             u"1 Mail versendet.\n\n"_s +
                 u"Geburtstage: 1\nVersendet/markiert: 1\nÜbersprungen: 0\nFehler: 0"_s);
    // The real run shows the real rows again, without the dry run's.
    QCOMPARE(log_ui(window()).filter_combo->currentText(), u"Alle"_s);
    QCOMPARE(log_ui(window()).log_table->rowCount(), 1);
    QCOMPARE(cell(log_ui(window()).log_table, 0, 5), u"Gesendet"_s);
    QCOMPARE(cell(log_ui(window()).log_table, 0, 3), u"Grußkarte"_s);

    // A second check sends nothing twice.
    QTest::mouseClick(log_ui(window()).check_button, Qt::LeftButton);
    QCOMPARE(server_->messages().size(), 1);
    QCOMPARE(boxes_->requests[2].text,
             u"Die Mail für heute wurde schon versendet.\n\n"
             u"Geburtstage: 1\nVersendet/markiert: 0\nÜbersprungen: 1\nFehler: 0"_s);
    // A skipped mail adds to the count in the message but writes no new row, so the log keeps the
    // one sent card.
    QCOMPARE(log_ui(window()).log_table->rowCount(), 1);
    // Index 3 is "Testläufe". The entry of the first run is still in the log and was merely
    // filtered out.
    log_ui(window()).filter_combo->setCurrentIndex(3);
    QCOMPARE(log_ui(window()).log_table->rowCount(), 1);
    QCOMPARE(cell(log_ui(window()).log_table, 0, 5), u"Testlauf"_s);

    // Manual checks tell nothing in the tray and leave the mark alone.
    QVERIFY(messages_.isEmpty());
    QCOMPARE(mark(), QString());
    QCOMPARE(boxes_->requests.size(), 3);
}

// A card refused with 550: the tray's automatic run leaves it to its repetition plan and says
// so; "Heute prüfen", once the address is fixed, tries it at once.
void LogPageTest::check_today_tries_a_refused_mail_again() {
    QVERIFY(use_server(0, u"anna@example.org"_s));
    add_member(u"Anna"_s);
    // The first attempt fails at 10:00. That time is the start of the repetition plan, which sets
    // the next attempt for 10:15.
    QTest::mouseClick(log_ui(window()).check_button, Qt::LeftButton);
    QCOMPARE(boxes_->requests.size(), 1);
    QCOMPARE(boxes_->requests[0].icon, QMessageBox::Warning);
    QVERIFY2(boxes_->requests[0].text.startsWith(u"1 Mail fehlgeschlagen: "_s),
             qPrintable(boxes_->requests[0].text));
    QVERIFY2(boxes_->requests[0].text.contains(u"550"_s), qPrintable(boxes_->requests[0].text));

    set_clock_for_testing(at(TODAY, 10, 1));
    // At 10:01 the repetition is not yet due, so the automatic run announces the waiting mail and
    // its time and does not try it.
    window().tray().run_background_check_if_due();
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].text, u"1 Geburtstag erkannt. 1 Mail wartet auf die nächste "
                                u"Wiederholung um 10:15: Grußkarte an anna@example.org."_s);
    QCOMPARE(server_->messages().size(), 0);

    // The mailbox exists now.
    set_clock_for_testing(at(TODAY, 10, 2));
    // The new server refuses nobody and has its own, empty list of messages, so the one message
    // expected below can only come from the next check.
    QVERIFY(use_server());
    // This is 10:02, thirteen minutes ahead of the plan: a check by hand does not wait for the
    // repetition.
    QTest::mouseClick(log_ui(window()).check_button, Qt::LeftButton);
    QCOMPARE(server_->messages().size(), 1);
    QCOMPARE(recipient_of(server_->messages()[0]), u"anna@example.org"_s);
    QCOMPARE(boxes_->requests.size(), 2);
    QCOMPARE(boxes_->requests[1].icon, QMessageBox::Information);
    QCOMPARE(boxes_->requests[1].text,
             u"1 Mail versendet.\n\n"_s +
                 u"Geburtstage: 1\nVersendet/markiert: 1\nÜbersprungen: 0\nFehler: 0"_s);
    QCOMPARE(cell(log_ui(window()).log_table, 0, 5), u"Gesendet"_s);
}

void LogPageTest::send_today_without_birthdays_reports_zeros() {
    QVERIFY(use_server());
    add_member(u"Bernd"_s, TODAY.addDays(1));

    QTest::mouseClick(window().quick_send_button, Qt::LeftButton);

    QCOMPARE(boxes_->requests.size(), 1);
    QCOMPARE(boxes_->requests[0].title, u"Heute senden"_s);
    QCOMPARE(boxes_->requests[0].text,
             u"Heute steht kein Geburtstag an.\n\n"
             u"Heutige Geburtstage: 0\nMails versendet: 0\nÜbersprungen: 0\nFehler: 0"_s);
    QVERIFY(messages_.isEmpty());
    QCOMPARE(server_->messages().size(), 0);
    // "Heute senden" marks the day as done even when there was nothing to send. "Heute prüfen"
    // leaves the mark alone.
    QCOMPARE(mark(), u"2024-07-03"_s);
}

void LogPageTest::send_today_mark_keeps_the_daily_check_away() {
    QVERIFY(use_server());
    add_member(u"Anna"_s);
    set(u"mail_mode"_s, u"both"_s);
    set(u"internal_recipients"_s, u"vorstand@example.org"_s);
    // Before the daily time, so no automatic check is due yet and the mark can only come from
    // "Heute senden".
    set_clock_for_testing(at(TODAY, 7, 0));

    menu_entry(window(), u"Heute senden"_s)->trigger();
    // The card only, whatever the mail mode.
    QCOMPARE(server_->messages().size(), 1);
    QCOMPARE(recipient_of(server_->messages()[0]), u"anna@example.org"_s);
    QCOMPARE(mark(), u"2024-07-03"_s);

    // After the daily time the timer leaves the day alone: no internal reminder.
    set_clock_for_testing(at(TODAY, 8, 30));
    window().tray().run_background_check_if_due();
    QCOMPARE(server_->messages().size(), 1);

    // Once the options are saved (which empties the mark) the day's check sends the rest.
    set(u"last_background_check"_s, QString());
    window().tray().run_background_check_if_due();
    // The mail mode "both" calls for a card and a reminder. The card is already in the log and is
    // skipped, so only the reminder is added and the total goes from 1 to 2.
    QCOMPARE(server_->messages().size(), 2);
    QCOMPARE(recipient_of(server_->messages()[1]), u"vorstand@example.org"_s);
    QCOMPARE(log_ui(window()).log_table->rowCount(), 2);
    QCOMPARE(cell(log_ui(window()).log_table, 0, 3), u"Interne Erinnerung"_s);
}

void LogPageTest::failure_during_a_run_is_shown_data() {
    QTest::addColumn<bool>("send_today");
    QTest::addColumn<QString>("title");
    QTest::newRow("Heute prüfen") << false << u"Prüfung fehlgeschlagen"_s;
    QTest::newRow("Heute senden") << true << u"Heute senden fehlgeschlagen"_s;
}

void LogPageTest::failure_during_a_run_is_shown() {
    QFETCH(bool, send_today);
    QFETCH(QString, title);
    QVERIFY(use_server());
    add_member(u"Anna"_s);
    add_member(u"Bernd"_s);
    set(u"notify_other_members"_s, u"1"_s);
    // Anna's card goes out; the send log then refuses the info mail's row, which ends the
    // run (a template that cannot be filled only fails its own mails). No waiting for the
    // log to take it after all.
    qputenv("LINDORA_LOG_RETRY_MS", "0");
    // The variable belongs to the whole process. The guard removes it even when a failed check
    // leaves the function early, so later tests keep the normal waiting time.
    const auto unset = qScopeGuard([] { qunsetenv("LINDORA_LOG_RETRY_MS"); });
    // The trigger hits only rows for info mails, so the run gets through Anna's card first and
    // fails in its middle, not at its start.
    window().conn.db().exec("CREATE TRIGGER refuse_notice BEFORE INSERT ON send_log"
                            " WHEN NEW.send_type = 'member_notice'"
                            " BEGIN SELECT RAISE(ABORT, 'unbekannt'); END");
    const auto start = [this, send_today] {
        if (send_today) {
            // Both ways of starting share the rest of the test. They differ in the title of the
            // failure box, but neither may write the mark.
            window().runs().send_today();
        } else {
            window().runs().check_today(false);
        }
    };

    start();
    QCOMPARE(boxes_->requests.size(), 1);
    QCOMPARE(boxes_->requests[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes_->requests[0].title, title);
    QVERIFY2(boxes_->requests[0].text.contains(u"unbekannt"_s),
             qPrintable(boxes_->requests[0].text));
    // What went out before the failure is listed; the mark is not written.
    QCOMPARE(server_->messages().size(), 1);
    QCOMPARE(log_ui(window()).log_table->rowCount(), 1);
    QCOMPARE(cell(log_ui(window()).log_table, 0, 2), u"anna@example.org"_s);
    QCOMPARE(cell(log_ui(window()).log_table, 0, 5), u"Gesendet"_s);
    QCOMPARE(mark(), QString());
    QVERIFY(messages_.isEmpty());
    // The window lives on, its runs enabled again.
    QVERIFY(!window().runs().runner()->busy());
    QVERIFY(log_ui(window()).check_button->isEnabled());
    QVERIFY(menu_entry(window(), u"Heute senden"_s)->isEnabled());

    // Mended, the next run sends the rest and nothing twice.
    window().conn.db().exec("DROP TRIGGER refuse_notice");
    start();
    QCOMPARE(boxes_->requests.size(), 2);
    QCOMPARE(boxes_->requests[1].icon, QMessageBox::Information);
    // Anna and Bernd each get a card and an info mail about the other, 4 in all. One went out
    // before the failure, so this run adds 3.
    QCOMPARE(server_->messages().size(), 4);
    QSet<QString> seen;
    for (const QJsonObject& record : server_->messages()) {
        // The recipient alone would not do, as each person gets two mails. Together with the
        // subject the pair is unique, and 4 different pairs among 4 messages mean that none was
        // sent twice.
        seen.insert(recipient_of(record) + u' ' + record[u"message"_s][u"subject"_s].toString());
    }
    QCOMPARE(seen.size(), 4);
}

void LogPageTest::cancel_stops_after_the_mail_under_way() {
    // Each mail takes the server 0.4 s.
    QVERIFY(use_server(0.4));
    const int members = 8;
    for (int i = 0; i < members; ++i) {
        add_member(u"Mitglied%1"_s.arg(i));
    }
    QStringList shown;
    bool controls_disabled = false;
    bool dialog_visible = false;
    // Runs in the middle of the click on "Heute prüfen" further down, while that call is still
    // waiting for the run to end. The variables captured by reference are evaluated after it
    // returns.
    on_progress([&](const RunProgress& progress) {
        // The dialog exists from the first report on, even while its delay still keeps it hidden.
        // Visibility is therefore noted separately, once two mails are done.
        RunProgressDialog* dialog = window().runs().runner()->progress_dialog();
        QVERIFY(dialog);
        shown.append(dialog->status_label->text());
        // Acts only while the button can still be clicked; a further report with two mails done is
        // passed over once it is disabled.
        if (progress.done == 2 && dialog->cancel_button->isEnabled()) {
            dialog_visible = dialog->isVisible();
            QCOMPARE(dialog->progress_bar->maximum(), members);
            QCOMPARE(dialog->progress_bar->value(), 2);
            // Everything that could start another run must be locked, on the pages and in the menu
            // alike. "Beenden" stays usable, since a run must not keep the user from quitting.
            controls_disabled =
                !log_ui(window()).check_button->isEnabled() &&
                !log_ui(window()).dry_run_button->isEnabled() &&
                !window().quick_send_button->isEnabled() &&
                !control<QPushButton>(window().members_page(), u"Heute senden"_s)->isEnabled() &&
                !menu_entry(window(), u"Heute prüfen"_s)->isEnabled() &&
                !menu_entry(window(), u"Heute senden"_s)->isEnabled() &&
                menu_entry(window(), u"Beenden"_s)->isEnabled();
            QTest::mouseClick(dialog->cancel_button, Qt::LeftButton);
            // Read again straight after the click: the label has to announce the stop at once, not
            // only when the mail under way is finished.
            shown.append(dialog->status_label->text());
        }
    });

    QTest::mouseClick(log_ui(window()).check_button, Qt::LeftButton);

    QVERIFY(dialog_visible);
    QVERIFY(controls_disabled);
    QVERIFY2(shown.contains(u"2 von 8 Mails"_s), qPrintable(shown.join(u" | "_s)));
    QVERIFY(shown.contains(u"Wird nach der laufenden Mail abgebrochen …"_s));
    QCOMPARE(boxes_->requests.size(), 1);
    QCOMPARE(boxes_->requests[0].title, u"Prüfung abgebrochen"_s);
    // The mail under way when "Abbrechen" came is finished and counted, then the run stops.
    QCOMPARE(server_->messages().size(), 3);
    // The birthday count covers only what the run got to, 3 of the 8. The complete run below
    // reports all 8.
    QVERIFY2(boxes_->requests[0].text.startsWith(
                 u"3 Mails versendet.\n\n"
                 u"Geburtstage: 3\nVersendet/markiert: 3\nÜbersprungen: 0\nFehler: 0\n\n"_s),
             qPrintable(boxes_->requests[0].text));
    QVERIFY(boxes_->requests[0].text.contains(u"abgebrochen"_s));
    QCOMPARE(log_ui(window()).log_table->rowCount(), 3);
    QVERIFY(window().runs().runner()->progress_dialog() == nullptr);
    QVERIFY(log_ui(window()).check_button->isEnabled());
    QVERIFY(menu_entry(window(), u"Heute prüfen"_s)->isEnabled());

    // The next run sends the rest, nothing twice.
    QObject::disconnect(window().runs().runner(), &RunRunner::progress_changed, nullptr, nullptr);
    // The dialog now comes up without delay. The step that clicks "Abbrechen" has just been
    // disconnected; still connected, it would stop this run after a few mails as well.
    window().runs().runner()->dialog_delay_ms = 0;
    QTest::mouseClick(log_ui(window()).check_button, Qt::LeftButton);
    QCOMPARE(boxes_->requests.size(), 2);
    QCOMPARE(boxes_->requests[1].title, u"Prüfung abgeschlossen"_s);
    QCOMPARE(boxes_->requests[1].text,
             u"5 Mails versendet.\n\n"
             u"Geburtstage: 8\nVersendet/markiert: 5\nÜbersprungen: 3\nFehler: 0"_s);
    QSet<QString> recipients;
    for (const QJsonObject& record : server_->messages()) {
        recipients.insert(recipient_of(record));
    }
    // 3 mails from the cancelled run and 5 from this one. As many different recipients as messages
    // means that nobody got a card twice.
    QCOMPARE(server_->messages().size(), members);
    QCOMPARE(recipients.size(), members);
    QCOMPARE(log_ui(window()).log_table->rowCount(), members);
}

void LogPageTest::no_second_run_while_one_is_under_way() {
    QVERIFY(use_server(0.3));
    for (const QString& name : {u"Anna"_s, u"Bernd"_s, u"Carla"_s}) {
        add_member(name);
    }
    // Dora is a member before the run begins, so her card belongs to its 4 mails. Her entry is
    // kept because the check after a member change asks for the member.
    const Member late = add_member(u"Dora"_s);
    window().members_page()->refresh_members();
    // The daily check is due: after its time, mark empty.
    set_clock_for_testing(at(TODAY, 9, 0));
    int nested_attempts = 0;
    on_progress([&](const RunProgress& progress) {
        if (progress.done != 1 || nested_attempts > 0) {
            return;
        }
        // Counted before the attempts, so that a report arriving while they are handled cannot set
        // them off again.
        ++nested_attempts;
        // A tick falls due, a member is changed, the user clicks again: none starts a run.
        window().tray().run_background_check_if_due();
        window().tray().check_after_member_change(late);
        window().runs().check_today(false);
        window().runs().send_today();
        menu_entry(window(), u"Heute senden"_s)->trigger();
    });

    window().runs().check_today(false);

    QCOMPARE(nested_attempts, 1);
    // The refused attempts are silent: the one box belongs to the run that was really carried out.
    QCOMPARE(boxes_->requests.size(), 1);
    QCOMPARE(boxes_->requests[0].text,
             u"4 Mails versendet.\n\n"
             u"Geburtstage: 4\nVersendet/markiert: 4\nÜbersprungen: 0\nFehler: 0"_s);
    QCOMPARE(server_->messages().size(), 4);
    // Still empty: the run by hand does not write the mark, and the due automatic check was turned
    // away and did not write it either.
    QCOMPARE(mark(), QString());
    QVERIFY(messages_.isEmpty());

    // The member change is checked once the run has ended: a run that skips everything.
    QTRY_COMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].text,
             u"4 Geburtstage erkannt. Alle 4 Mails für heute wurden schon versendet."_s);
    // The check after the member change is an automatic run. It writes the mark and reports in the
    // tray, while the number of message boxes stays at one.
    QCOMPARE(mark(), u"2024-07-03"_s);
    QCOMPARE(server_->messages().size(), 4);
    QCOMPARE(log_ui(window()).log_table->rowCount(), 4);
    QCOMPARE(boxes_->requests.size(), 1);
}

void LogPageTest::dialog_tells_of_a_wait_for_another_run_data() {
    QTest::addColumn<bool>("cancel");
    QTest::newRow("the other run ends") << false;
    QTest::newRow("cancelled while waiting") << true;
}

void LogPageTest::dialog_tells_of_a_wait_for_another_run() {
    QFETCH(bool, cancel);
    QVERIFY(use_server());
    add_member(u"Anna"_s);
    window().runs().runner()->dialog_delay_ms = 0;
    // Another run holds the database's run lock, as the scheduled task would.
    auto other_run = std::make_unique<RunLock>(window().db_path, 1000);
    QString waiting_text;
    bool busy_bar = false;
    on_progress([&](const RunProgress& progress) {
        RunProgressDialog* dialog = window().runs().runner()->progress_dialog();
        // Only the first report of the wait is of interest. The text noted below doubles as the
        // sign that it has been seen, so the click or the release happens once.
        if (!progress.waiting_for_other_run || !waiting_text.isEmpty()) {
            return;
        }
        waiting_text = dialog->status_label->text();
        // In Qt a progress bar whose range is 0 to 0 shows a moving busy sign. While waiting there
        // is no count to show yet.
        busy_bar = dialog->progress_bar->maximum() == 0;
        if (cancel) {
            QTest::mouseClick(dialog->cancel_button, Qt::LeftButton);
        } else {
            // Gives up the lock from within the report, in the middle of the waiting run, which
            // can then take it and send its mail.
            other_run.reset();
        }
    });

    window().runs().check_today(false);

    QCOMPARE(waiting_text, u"Wartet auf einen anderen Versandlauf …"_s);
    QVERIFY(busy_bar);
    QCOMPARE(boxes_->requests.size(), 1);
    if (cancel) {
        QCOMPARE(boxes_->requests[0].title, u"Prüfung abgebrochen"_s);
        // The run never got past the wait, so all counts are 0, even the birthdays, and the log
        // has no entry.
        QVERIFY(boxes_->requests[0].text.startsWith(
            u"Es wurde keine Mail versendet.\n\n"
            u"Geburtstage: 0\nVersendet/markiert: 0\nÜbersprungen: 0\nFehler: 0"_s));
        QCOMPARE(server_->messages().size(), 0);
        QVERIFY(window().logs.list().isEmpty());
        return;
    }
    QCOMPARE(boxes_->requests[0].title, u"Prüfung abgeschlossen"_s);
    QCOMPARE(server_->messages().size(), 1);
}

void LogPageTest::automatic_failure_warns_once_a_day() {
    const Member anna = add_member(u"Anna"_s);
    // A stored password in a form this system cannot unprotect.
    set(u"smtp_password"_s, u"dpapi:AAAA"_s);
    // Five times on two days with two checks each make ten failures. Only the first of each day
    // may raise a warning, so two messages are expected, and 23:59 shows that the silence lasts to
    // the end of the day.
    for (const QDateTime& now : {at(TODAY, 9, 0), at(TODAY, 9, 1), at(TODAY, 23, 59),
                                 at(TODAY.addDays(1), 9, 0), at(TODAY.addDays(1), 9, 1)}) {
        set_clock_for_testing(now);
        window().tray().run_background_check_if_due();
        // The member-change check meets the same failure and says nothing new.
        window().tray().check_after_member_change(anna);
    }
    QCOMPARE(messages_.size(), 2);
    QCOMPARE(messages_[0].text, messages_[1].text);
    QCOMPARE(messages_[0].icon, QSystemTrayIcon::Warning);
    // A failed check does not count as the day's check. The mark stays empty, so later ticks try
    // again, though silently.
    QCOMPARE(mark(), QString());
}

void LogPageTest::quitting_during_a_run_ends_it_after_its_mail() {
    QVERIFY(use_server(0.4));
    for (int i = 0; i < 6; ++i) {
        add_member(u"Mitglied%1"_s.arg(i));
    }
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    bool quit_sent = false;
    on_progress([&](const RunProgress& progress) {
        if (progress.done == 1 && !quit_sent) {
            quit_sent = true;
            QVERIFY(window().runs().runner()->progress_dialog()->isVisible());
            menu_entry(window(), u"Beenden"_s)->trigger();
        }
    });
    // check_today() returns only after the run has ended, so it is started from within the event
    // loop. "Beenden" then meets a running application loop, as it does in real use.
    QTimer::singleShot(0, &window(), [this] { window().runs().check_today(false); });
    // Had nothing ended the loop, this would; gone with the test, so that it ends no other loop.
    QTimer fallback;
    fallback.setSingleShot(true);
    // The exit code 42 sets the emergency stop apart from a regular quit, which ends the loop with
    // 0 as checked below.
    QObject::connect(&fallback, &QTimer::timeout, qApp, [] { QCoreApplication::exit(42); });
    fallback.start(15000);

    QCOMPARE(QApplication::exec(), 0);

    QVERIFY(quit_sent);
    QVERIFY(!window().runs().runner()->busy());
    // Quitting waits for the run and then closes the database, so neither a run nor an open
    // connection is left behind.
    QVERIFY(!window().conn.is_open());
    // The mail under way was finished and logged; nothing was told to a closing window.
    QCOMPARE(server_->messages().size(), 2);
    QVERIFY(boxes_->requests.isEmpty());
    // The window's own connection is closed by now, so the log is read through a new one. Its two
    // rows match the two mails on the server.
    ClosingConnection check = lindora::connect(window().db_path);
    QCOMPARE(LogRepository(check.db()).list().size(), 2);
}

LINDORA_GUI_TEST_MAIN(LogPageTest)
#include "test_gui_log.moc"
