// The overview page: the coming birthdays, the planned mails with their preview, the setup
// checklist and the sidebar's state, on a real database file with real widgets offscreen.

#include "lindora/base/clock.h"
#include "lindora/db/members.h"
#include "lindora/gui/mail_preview.h"
#include "lindora/gui/main_window.h"
#include "lindora/gui/members_page.h"
#include "lindora/gui/overview_page.h"
#include "test_gui_support.h"
#include "tests/support/gui_window.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTextBrowser>
#include <memory>

using namespace Qt::StringLiterals;
using namespace lindora;
using namespace lindora::test;

namespace {

// The fixed "today" for every test, a Monday two days before the year ends. Expected dates, day
// counts and ages below are worked out from it: 2 January is 3 days away and already counts with
// the year 2025. Moving this date means recalculating them all.
const QDate TODAY(2024, 12, 30);

QString cell(const QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : u"<none>"_s;
}

QStringList column(const QTableWidget* table, int column_index) {
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row) {
        texts.append(cell(table, row, column_index));
    }
    return texts;
}

} // namespace

// Each test fills the database through the window's own stores, has the overview page read it
// again, and compares the texts in the widgets. Qt Test calls init() and cleanup() around every
// test function and every data row, so each starts with a new data directory and window. Writing
// to a store is followed by refresh_overview(), show_page() or show_normal() before the page is
// checked.
class OverviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        data_ = std::make_unique<DataDir>();
        boxes_ = std::make_unique<MessageRecorder>();
        // Set before the window is built, so that whatever the window reads from the clock while
        // it starts is already the fixed day.
        set_clock_for_testing(QDateTime(TODAY, QTime(7, 0)));
        window_ = window_with_test_tray();
    }
    void cleanup() {
        // Taken down in the reverse order of init(): the window goes while the message recorder
        // and the data directory still exist. The clock override is dropped last, so the fixed day
        // does not outlast the test.
        window_.reset();
        boxes_.reset();
        data_.reset();
        set_clock_for_testing(std::nullopt);
    }

    // Qt Test pairs this with days_until_texts() by the name's "_data" ending. 0 and 1 have words
    // of their own; 2 is the first value that takes the counted form.
    void days_until_texts_data() {
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("text");
        QTest::newRow("today") << 0 << u"heute"_s;
        QTest::newRow("tomorrow") << 1 << u"morgen"_s;
        QTest::newRow("two days") << 2 << u"in 2 Tagen"_s;
        QTest::newRow("twelve days") << 12 << u"in 12 Tagen"_s;
    }
    void days_until_texts() {
        QFETCH(int, days);
        QFETCH(QString, text);
        QCOMPARE(days_until_text(days), text);
    }

    // The first page after start, with Ctrl+1; the navigation names it.
    void overview_is_the_first_page() {
        QCOMPARE(window_->pages->currentWidget(), window_->overview_page());
        QCOMPARE(window_->nav_buttons.first()->text(), u"Übersicht"_s);
        // Moves to another page first; otherwise the last comparison would hold even if the
        // shortcut did nothing. The window is then shown and exposed so that it can receive the
        // key press.
        window_->show_page(3);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        QTest::keyClick(window_.get(), Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(window_->pages->currentWidget(), window_->overview_page());
    }

    // Started in the tray, the window reads its lists when it is opened: members stored
    // meanwhile are listed without a refresh.
    void opened_from_the_tray_it_lists_what_is_stored() {
        add(u"Anna Heute"_s, 30, 12, 1994, QString());
        add(u"Bert Morgen"_s, 31, 12, 1990, QString());
        window_->show_normal();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        QCOMPARE(window_->pages->currentWidget(), window_->overview_page());
        const QTableWidget* table = window_->overview_page()->upcoming_table();
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->item(0, 2)->text(), u"Anna Heute"_s);
        QCOMPARE(table->item(1, 2)->text(), u"Bert Morgen"_s);
    }

    // Jubilees and round birthdays beside the birthdays, the year's jubilees without a day
    // after them, and the members without an entry date counted.
    void jubilees_and_round_birthdays_are_listed() {
        Member jana = add(u"Jana Jubel"_s, 5, 5, 1970, QString());
        // The order is year, month, day. From 30 December to 15 January are 16 days, and 2025 -
        // 2000 gives the 25 years. The entry date is set on the member that add() returned and
        // then saved again, which updates that member.
        jana.member_since = MemberSince{2000, 1, 15}; // 25 years in 16 days
        window_->members.save(jana);
        Member yvonne = add(u"Yvonne Jahr"_s, 6, 6, 1950, QString());
        // Zero for month and day stands for an entry date of which only the year is known. The
        // jubilee counts for the current year, 2024 - 1984 = 40, and has no date to show, hence
        // the empty first column and "dieses Jahr" in the expected rows.
        yvonne.member_since = MemberSince{1984, 0, 0}; // 40 years this year
        window_->members.save(yvonne);
        add(u"Otto Alt"_s, 10, 1, 1955, QString());           // 70 in 11 days
        // Same birthday data as a listed member would have, but share_age is false: the row would
        // give away the age, so there is none. Paul still counts among the members without an
        // entry date.
        add(u"Paul Privat"_s, 11, 1, 1955, QString(), false); // 70, but not told
        window_->overview_page()->refresh_overview();
        const QTableWidget* table = window_->overview_page()->jubilee_table();
        QCOMPARE(table->accessibleName(), u"Anstehende Jubiläen und runde Geburtstage"_s);
        QCOMPARE(column(table, 1), (QStringList{u"Otto Alt"_s, u"Jana Jubel"_s, u"Yvonne Jahr"_s}));
        QCOMPARE(column(table, 0), (QStringList{u"10.01.2025"_s, u"15.01.2025"_s, QString()}));
        QCOMPARE(column(table, 2),
                 (QStringList{u"wird 70 – runder Geburtstag"_s, u"25 Jahre Mitglied"_s,
                              u"40 Jahre Mitglied (im Laufe des Jahres)"_s}));
        QCOMPARE(column(table, 3),
                 (QStringList{u"in 11 Tagen"_s, u"in 16 Tagen"_s, u"dieses Jahr"_s}));
        // The 3 are the table's rows, the jubilee without a day included. The 2 are Otto and Paul,
        // who were saved without an entry date.
        QCOMPARE(window_->overview_page()->jubilee_summary()->text(),
                 u"Jubiläen und runde Geburtstage: 3 in den nächsten 30 Tagen oder dieses "
                 u"Jahr. 2 Mitglieder ohne Eintrittsdatum."_s);
    }

    // The count of active members without an entry date leads to them on the members page;
    // a club where every member has one sees no such button.
    void members_without_entry_date_lead_to_the_filtered_list() {
        Member jana = add(u"Jana Jubel"_s, 5, 5, 1970, QString());
        jana.member_since = MemberSince{2000, 1, 15};
        window_->members.save(jana);
        add(u"Otto Alt"_s, 10, 1, 1955, QString());
        add(u"Olga Ohne"_s, 12, 2, 1975, QString());
        // Ina has no entry date either, but is inactive, so the button counts 2 and not 3, and the
        // filtered list leaves her out.
        Member ina = add(u"Ina Inaktiv"_s, 3, 3, 1960, QString());
        ina.active = false;
        window_->members.save(ina);
        window_->overview_page()->refresh_overview();
        QPushButton* button = window_->overview_page()->without_entry_date_button();
        // This test never shows the window itself, and isVisible() is false for anything in a
        // window that is not shown. isVisibleTo() asks whether the button would appear together
        // with its page; isHidden() at the end likewise looks at the button's own state.
        QVERIFY(button->isVisibleTo(window_->overview_page()));
        QCOMPARE(button->text(), u"2 Mitglieder ohne Eintrittsdatum"_s);
        QCOMPARE(button->accessibleName(), u"2 Mitglieder ohne Eintrittsdatum anzeigen"_s);

        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(window_->pages->currentWidget(), window_->members_page());
        QCOMPARE(window_->members_page()->tile_filter(),
                 MembersPage::TileFilter::without_member_since);
        const QTableView* table = members_ui(*window_).members_table;
        QStringList names;
        for (int row = 0; row < row_count(table); ++row)
            names.append(cell_text(table, row, 0));
        // Sorted here so that the check covers who is listed, not the order in which the members
        // page shows them.
        names.sort();
        QCOMPARE(names, (QStringList{u"Olga Ohne"_s, u"Otto Alt"_s}));

        // The tile "Mitglieder gesamt" shows everyone again.
        window_->members_page()->set_tile_filter(MembersPage::TileFilter::all);
        // All four, the inactive member included. Jana and Ina were each saved twice and still
        // appear once.
        QCOMPARE(row_count(table), 4);

        // Gives an entry date to everyone who lacks one, Ina too. A year alone, with month and day
        // zero, is enough to count as an entry date, so the button disappears after the refresh.
        for (Member member : window_->members.list()) {
            if (!member.member_since) {
                member.member_since = MemberSince{1999, 0, 0};
                window_->members.save(member);
            }
        }
        window_->overview_page()->refresh_overview();
        QVERIFY(button->isHidden());
    }

    // Soonest first across the year end, with weekday, "heute"/"morgen", the age only where
    // it may be told, and the round birthdays marked.
    void upcoming_birthdays_are_listed_soonest_first() {
        add(u"Zora Neu"_s, 2, 1, 1975, u"Vorstand"_s);         // wird 50, round
        add(u"Anna Heute"_s, 30, 12, 1994, QString());         // wird 30, round, today
        add(u"Bert Morgen"_s, 31, 12, 1990, u"Team A"_s);      // wird 34
        add(u"Carl Privat"_s, 31, 12, 1964, QString(), false); // 60, but not told
        add(u"Dora Ohne Jahr"_s, 5, 1, std::nullopt, QString());
        // 47 days away: 2 to New Year, 31 for January and 14 more. That is beyond the preset 30
        // days but within the 60 chosen at the end.
        add(u"Emil Später"_s, 15, 2, 1980, QString()); // outside 30 days
        Member inactive = add(u"Fritz Inaktiv"_s, 30, 12, 1980, QString());
        inactive.active = false;
        window_->members.save(inactive);
        window_->overview_page()->refresh_overview();

        const QTableWidget* table = window_->overview_page()->upcoming_table();
        QCOMPARE(table->accessibleName(), u"Anstehende Geburtstage"_s);
        QCOMPARE(column(table, 2), (QStringList{u"Anna Heute"_s, u"Bert Morgen"_s, u"Carl Privat"_s,
                                                u"Zora Neu"_s, u"Dora Ohne Jahr"_s}));
        QCOMPARE(column(table, 0), (QStringList{u"30.12.2024"_s, u"31.12.2024"_s, u"31.12.2024"_s,
                                                u"02.01.2025"_s, u"05.01.2025"_s}));
        QCOMPARE(cell(table, 0, 1), u"Montag"_s);
        QCOMPARE(column(table, 4), (QStringList{u"heute"_s, u"morgen"_s, u"morgen"_s,
                                                u"in 3 Tagen"_s, u"in 6 Tagen"_s}));
        // The age is the one reached on the birthday itself: Zora, born 1975, turns 50 in January
        // 2025. The third cell is empty because Carl's age may not be told, the last because
        // Dora's birth year is unknown.
        QCOMPARE(column(table, 5),
                 (QStringList{u"wird 30 – runder Geburtstag"_s, u"wird 34"_s, QString(),
                              u"wird 50 – runder Geburtstag"_s, QString()}));
        QCOMPARE(cell(table, 3, 3), u"Vorstand"_s);
        QVERIFY(table->item(0, 2)->font().bold());
        QVERIFY(!table->item(1, 2)->font().bold());
        // The age that may not be told is no round mark either.
        QVERIFY(!table->item(2, 2)->font().bold());

        // A shorter range leaves out what lies beyond it; a longer one takes it in.
        QComboBox* range = window_->overview_page()->range_combo();
        QCOMPARE(range->accessibleName(), u"Zeitraum"_s);
        QCOMPARE(range->currentData().toInt(), 30);
        // Chosen by the item's data, the number of days, not by its position in the list. With 7
        // days all five rows stay, since the furthest, Dora's, is 6 days away; 60 days bring in
        // Emil as the sixth.
        range->setCurrentIndex(range->findData(7));
        QCOMPARE(table->rowCount(), 5);
        range->setCurrentIndex(range->findData(60));
        QCOMPARE(table->rowCount(), 6);
        QCOMPARE(cell(table, 5, 2), u"Emil Später"_s);
    }

    // The planned mails are the run's plan; choosing one shows it as it will go out.
    void planned_mails_and_their_preview() {
        // With "both", each birthday gives two mails, first the one to the internal recipient and
        // then the one to the member. Two birthdays thus make four rows, and row 1 is Anna's own
        // mail.
        window_->settings.set(u"mail_mode"_s, u"both"_s);
        window_->settings.set(u"internal_recipients"_s, u"chef@example.org"_s);
        add(u"Anna Heute"_s, 30, 12, 1994, QString());
        add(u"Bert Morgen"_s, 31, 12, 1990, QString());
        window_->overview_page()->refresh_overview();

        const QTableWidget* table = window_->overview_page()->plan_table();
        QCOMPARE(table->accessibleName(), u"Geplante Mails"_s);
        QCOMPARE(column(table, 3), (QStringList{u"chef@example.org"_s, u"anna@example.org"_s,
                                                u"chef@example.org"_s, u"bert@example.org"_s}));
        QCOMPARE(column(table, 0),
                 (QStringList{u"30.12.2024"_s, u"30.12.2024"_s, u"31.12.2024"_s, u"31.12.2024"_s}));
        QCOMPARE(cell(table, 1, 1), u"Grußkarte"_s);
        QCOMPARE(cell(table, 1, 5), u"geplant"_s);
        // Asks a separate service on the same database for the same day and range, so that row 1
        // of the table can be compared with entry 1 of the plan without writing out the subject
        // here.
        const QList<PlannedSend> plan =
            LindoraService(window_->db_path).plan(TODAY, OverviewPage::PLAN_DAYS);
        QCOMPARE(cell(table, 1, 4), plan[1].subject);

        MailPreview* preview = window_->overview_page()->preview();
        QVERIFY(preview->header()->text().startsWith(u"Eine geplante Mail auswählen"_s));
        window_->overview_page()->plan_table()->selectRow(1);
        QVERIFY(preview->header()->text().contains(u"An: anna@example.org"_s));
        QVERIFY(preview->header()->text().contains(plan[1].subject));
        QVERIFY2(preview->body()->toPlainText().contains(u"Anna"_s),
                 qPrintable(preview->body()->toPlainText()));
        QCOMPARE(preview->body()->accessibleName(), u"Mailvorschau"_s);

        // A mail sent meanwhile stays listed, marked as sent.
        window_->logs.add(window_->members.list().constFirst(), u"anna@example.org"_s, u"direct"_s,
                          u"2024-12-30"_s, u"sent"_s, QString(), false);
        window_->overview_page()->refresh_overview();
        QCOMPARE(cell(table, 1, 5), u"schon versendet"_s);
    }

    // A fresh start lists what is missing; each button leads to where it is fixed, and the
    // list goes once everything is there. The sidebar does not call the automation active.
    void checklist_and_sidebar_of_a_fresh_start() {
        // The window has to be really shown here, because the checks use isVisible() and the
        // keyboard focus.
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        QFrame* checklist = window_->overview_page()->checklist();
        QVERIFY(checklist->isVisible());
        QCOMPARE(window_->automation_status_label->text(),
                 u"Nicht eingerichtet – Mailserver fehlt"_s);
        for (const QString& name : {u"Mailserver eintragen"_s, u"Absenderadresse eintragen"_s,
                                    u"Mitglied anlegen"_s, u"Testmail senden"_s}) {
            QVERIFY2(control<QPushButton>(checklist, name)->isVisible(), qPrintable(name));
        }

        QTest::mouseClick(control<QPushButton>(checklist, u"Mailserver eintragen"_s),
                          Qt::LeftButton);
        QCOMPARE(window_->pages->currentWidget(), window_->options_page());
        QCOMPARE(QApplication::focusWidget()->accessibleName(), u"SMTP-Host"_s);

        window_->settings.set(u"smtp_host"_s, u"smtp.example.org"_s);
        window_->settings.set(u"sender_email"_s, u"verein@example.org"_s);
        // The settings were written directly and not through the options page, so the sidebar is
        // brought up to date by hand. It reads active with no member saved and no test mail sent:
        // those two belong to the checklist only.
        window_->tray().sync_automation_state();
        QCOMPARE(window_->automation_status_label->text(), u"Automatik aktiv"_s);
        add(u"Anna"_s, 1, 5, 1990, QString());
        // Returns from the options page to the overview, which reads its state again. The
        // checklist as a whole is checked as visible first, so a button found invisible after that
        // is hidden itself and not just inside a hidden list.
        window_->show_page(0);
        QVERIFY(checklist->isVisible());
        QVERIFY(!control<QPushButton>(checklist, u"Mailserver eintragen"_s)->isVisible());
        QVERIFY(!control<QPushButton>(checklist, u"Mitglied anlegen"_s)->isVisible());
        QVERIFY(control<QPushButton>(checklist, u"Testmail senden"_s)->isVisible());

        window_->settings.set(u"test_mail_sent_at"_s, u"2024-12-30T07:00:00"_s);
        // The overview is already the current page; calling show_page() again still updates the
        // checklist. The recorded test mail was its last open point.
        window_->show_page(0);
        QVERIFY(!checklist->isVisible());
    }

private:
    Member add(const QString& name, int day, int month, std::optional<int> year,
               const QString& group, bool share_age = true) {
        Member member;
        member.name = name;
        member.email = name.section(u' ', 0, 0).toLower() + u"@example.org"_s;
        member.birthday_day = day;
        member.birthday_month = month;
        member.birthday_year = year;
        member.group_name = group;
        member.share_age = share_age;
        return window_->members.save(member);
    }

    // Declared in the order init() creates them. Members are destroyed in reverse, so the window
    // would go first even without cleanup().
    std::unique_ptr<DataDir> data_;
    std::unique_ptr<MessageRecorder> boxes_;
    std::unique_ptr<MainWindow> window_;
};

LINDORA_GUI_TEST_MAIN(OverviewTest)
#include "test_gui_overview.moc"
