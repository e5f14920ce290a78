// The members page and the member dialog: the table with its live search, the stat tiles,
// adding, editing, deleting, CSV import and export, against a real database file. Dialogs are
// answered through the dialog seam; the clock is pinned.

#include "lindora/base/clock.h"
#include "lindora/db/members.h"
#include "lindora/formats/member_export.h"
#include "lindora/gui/import_preview_dialog.h"
#include "lindora/gui/main_window.h"
#include "lindora/gui/member_dialog.h"
#include "lindora/gui/widgets.h"
#include "test_gui_support.h"
#include "test_storage_fixture.h"
#include "tests/support/gui_case.h"
#include "tests/support/gui_window.h"
#include "tests/support/smtp_fixture.h"

#include <QBrush>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;
using namespace lindora;
using namespace lindora::test;

namespace {

// Every case starts at this moment, set in init. It is the birthday of two CLUB members, one
// active and one not, which the cases for the tile and the highlighting rely on. The case that
// wants a change to send mail moves the clock on to 09:00.
const QDateTime BEFORE_DAILY_TIME(QDate(2024, 7, 3), QTime(7, 0));

// The filter cases read best with the group beside the name.
Member person(const QString& name, const QString& group, const QString& email, int day, int month,
              std::optional<int> year = std::nullopt, bool active = true,
              const QString& note = QString()) {
    // The arguments change places here: make_member wants the date before the address, and the
    // group after the active flag. Group, address and note are all strings, so a mix-up would
    // compile and only show in the compared cells.
    return test::make_member(name, day, month, year, email, active, group, note);
}

// The fixture of the filter cases.
const QList<Member> CLUB{
    person(u"Max Mustermann"_s, u"Demo-Team"_s, u"max@example.org"_s, 3, 7, 1985, true, QString()),
    person(u"Erika Beispiel"_s, u"Chor"_s, u"erika@example.org"_s, 3, 7, std::nullopt, false,
           u"Kassenwartin"_s),
    person(u"Zoe Zander"_s, QString(), u"zoe@example.org"_s, 30, 7, 2003, true,
           u"liest 03.07 vor"_s),
    person(u"Bernd Brot"_s, u"Vorstand"_s, QString(), 12, 11, 1970, true, u"Aktivitäten planen"_s),
};

// Searches the whole tree below parent, not only its direct children, and compares the full
// caption, so "Neu" does not find "Neues Mitglied". The first match wins; without one the result
// is null.
QPushButton* button_with_text(const QWidget* parent, const QString& text) {
    const auto buttons = parent->findChildren<QPushButton*>();
    for (QPushButton* button : buttons) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

// How the table's delegate aligns the text of a cell.
Qt::Alignment display_alignment(const QTableView* table, int row, int column) {
    // A table's default for cells without an alignment of their own.
    struct Probe : QTableView {
        using QTableView::initViewItemOption;
    };
    // An empty table that has nothing to do with the one under test. It is there only to be asked
    // for Qt's default, because initViewItemOption is protected and has to be opened up by a
    // subclass.
    const Probe probe;
    QStyleOptionViewItem option;
    probe.initViewItemOption(&option);
    const QVariant own = table->model()->index(row, column).data(Qt::TextAlignmentRole);
    // The model's own alignment wins where it gives one, just as the standard delegate does it.
    // Only the "Aktiv" column is expected to give one; the others fall back on the default of the
    // view.
    return own.isValid() ? Qt::Alignment(own.toInt()) : option.displayAlignment;
}

// Finds the number by its object name, not by its place in the tile. A tile without such a label
// gives an empty string, so the comparison in the test fails with a message instead of the test
// crashing.
QString stat_value(const QFrame* tile) {
    const auto* number = tile->findChild<QLabel*>(u"value"_s);
    return number ? number->text() : QString();
}

// The header of a member table column, clicked as a user clicks it.
void click_header(QTableView* table, int column) {
    QHeaderView* header = table->horizontalHeader();
    // sectionViewportPosition takes moved and scrolled columns into account, so the logical column
    // number is enough. The middle is clicked because the edges of a section are handles for
    // resizing: a section at 100 with width 80 is hit at 140.
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// An empty list means success, otherwise the list holds one message. Compared with QStringList(),
// a failure thus prints its reason in the test log. The file is closed when the function returns,
// so its content is on disk before an import reads it.
QStringList write_lines(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        return {u"cannot write "_s + path};
    }
    return {};
}

} // namespace

// Drives the real main window without anyone at the screen. The handlers installed in init answer
// whatever opens, and they note it in events_ in the order it happened. A case prepares the
// answers first, then acts on the page, and finally compares the page, the store and the notes.
// QTest runs init and cleanup around every data row, so no case sees the members or answers of
// another.
class MembersPageTest : public QObject, private GuiCase<> {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void page_holds_its_controls_in_order();
    void table_shows_the_members_in_store_order();
    void short_columns_fit_their_contents();
    void search_filters_the_rows_data();
    void search_filters_the_rows();
    void search_stays_in_force_across_refreshes();
    void stat_tiles_count_members_data();
    void stat_tiles_count_members();
    void dialog_rejects_bad_input_data();
    void dialog_rejects_bad_input();
    void dialog_checks_the_address_data();
    void dialog_checks_the_address();
    void dialog_fields_labels_and_tab_order();
    void dialog_enter_accepts_and_escape_cancels();
    void member_since_in_dialog_and_table();
    void dialog_shows_and_returns_the_members_say_data();
    void dialog_shows_and_returns_the_members_say();
    void adding_starts_from_the_clubs_defaults_data();
    void adding_starts_from_the_clubs_defaults();
    void adding_stores_the_member();
    void editing_keeps_the_id_and_the_note_lines();
    void cancel_changes_nothing_data();
    void cancel_changes_nothing();
    void failed_save_keeps_the_dialog_input();
    void actions_without_a_current_row_do_nothing();
    void delete_asks_first_data();
    void delete_asks_first();
    void table_marks_the_members_say_data();
    void table_marks_the_members_say();
    void delete_keeps_the_log_rows_without_name_and_address();
    void member_data_export_data();
    void member_data_export();
    void member_data_file_name_is_safe_data();
    void member_data_file_name_is_safe();
    void import_reports_count_and_first_errors();
    void import_failure_is_reported_data();
    void import_failure_is_reported();
    void a_store_failure_stores_nothing();
    void export_writes_the_file();
    void export_failure_is_reported_data();
    void export_failure_is_reported();
    void changes_run_the_check_for_today_data();
    void changes_run_the_check_for_today();
    void page_send_button_sends_today();
    void birthday_columns_count_to_the_next_birthday_data();
    void birthday_columns_count_to_the_next_birthday();
    void header_click_sorts_data();
    void header_click_sorts();
    void todays_rows_are_highlighted();
    void tiles_and_group_filter_the_table_data();
    void tiles_and_group_filter_the_table();
    void group_choice_follows_the_members();
    void empty_table_says_what_to_do();
    void table_keys_open_and_delete_data();
    void table_keys_open_and_delete();
    void tab_leaves_the_table();
    void window_shortcuts_data();
    void window_shortcuts();
    void deletion_can_be_taken_back_data();
    void deletion_can_be_taken_back();
    void dialog_warns_without_an_address_data();
    void dialog_warns_without_an_address();

private:
    // Valid only between init and cleanup, since the window is made anew for each case.
    MainWindow& window() { return *window_; }
    void add(const QList<Member>& list);
    QStringList shown_names() const;
    // The row in the table as shown now, or -1 when the member is filtered out or gone. Filtering
    // and sorting move rows, so ask again after a change and do not keep the number.
    int row_of(const QString& name) const;
    // Answers the next member dialog with edit; the dialog's result is what edit returns.
    void answer_dialog(std::function<int(MemberDialog&)> edit) { dialog_answer_ = std::move(edit); }

    // What happened, in order: "box <title>" for message boxes, "tray <text>" for tray
    // messages, "dialog" for every member dialog opened, "preview" for every import preview.
    QStringList events_;
    // The full requests behind the "box" entries of events_, for cases that check icon, text or
    // buttons. Both lists grow together in the handler; a case that clears this one leaves events_
    // as it is.
    QList<MessageRequest> boxes_;
    QList<FileRequest> file_requests_;
    // Handed back for every file dialog until it is changed. Empty is what a cancelled file dialog
    // returns, and the cases use it that way.
    QString file_answer_;
    // The file type a save dialog offered first, and the one to answer with (empty: keep it).
    QString offered_filter_;
    QString filter_answer_;
    // Given only to boxes that offer a Yes button; the others are answered with OK. Yes is the
    // default, so a case that deletes needs to set nothing, and one that wants to refuse sets No.
    QMessageBox::StandardButton question_answer_ = QMessageBox::Yes;
    // Good for one dialog: the handler in init takes it out and puts a cancelling answer in its
    // place. Set it through answer_dialog directly before the action that opens the dialog.
    std::function<int(MemberDialog&)> dialog_answer_;
};

void MembersPageTest::init() {
    // Comes first, so that the clock is already pinned when the window is built further down and
    // anything it works out from the date is the same on every run.
    begin_case(BEFORE_DAILY_TIME);
    events_.clear();
    boxes_.clear();
    file_requests_.clear();
    file_answer_.clear();
    offered_filter_.clear();
    filter_answer_.clear();
    question_answer_ = QMessageBox::Yes;
    // A dialog that a case did not expect is cancelled and changes nothing. It still leaves its
    // "dialog" entry in events_, where a comparison finds it.
    dialog_answer_ = [](MemberDialog&) { return int(QDialog::Rejected); };
    // Installed before the window exists, so a box opened while the window is being built would be
    // caught too and not wait for a click. The handlers stand in the order message box, file
    // dialog, one left empty, and any other dialog.
    dialogs_ = std::make_unique<ScopedDialogHandler>(DialogHandler{
        [this](QWidget*, const MessageRequest& request) {
            events_.append(u"box "_s + request.title);
            boxes_.append(request);
            return request.buttons.testFlag(QMessageBox::Yes) ? question_answer_ : QMessageBox::Ok;
        },
        [this](QWidget*, const FileRequest& request) {
            file_requests_.append(request);
            if (request.selected_filter != nullptr) {
                // The filter goes both ways: what the page proposes is noted before the answer
                // overwrites it. The pointer is checked because a request may come without one.
                offered_filter_ = *request.selected_filter;
                if (!filter_answer_.isEmpty()) {
                    *request.selected_filter = filter_answer_;
                }
            }
            return file_answer_;
        },
        {},
        [this](QDialog& dialog) {
            // The import preview is accepted as it comes, as a user would who checked it.
            if (auto* preview = qobject_cast<ImportPreviewDialog*>(&dialog)) {
                events_.append(u"preview"_s);
                // Clicks the real button, so the preview's own accept path runs and its result
                // decides whether the import goes on.
                QTest::mouseClick(preview->import_button, Qt::LeftButton);
                return preview->result();
            }
            events_.append(u"dialog"_s);
            auto* member_dialog = qobject_cast<MemberDialog*>(&dialog);
            // Any other kind of dialog is noted as "dialog" as well, but cancelled without using
            // up the prepared answer.
            if (member_dialog == nullptr) {
                return int(QDialog::Rejected);
            }
            // One answer per dialog; a dialog opened again is cancelled unless the answer
            // left one for it.
            auto answer =
                std::exchange(dialog_answer_, [](MemberDialog&) { return int(QDialog::Rejected); });
            // The exchange is done before this call, so an answer that sets dialog_answer_ while
            // it runs keeps what it set; afterwards it would be overwritten. The local copy also
            // keeps the running function alive while the member is replaced. The case of the
            // failed save depends on both.
            return answer(*member_dialog);
        }});
    // Tray messages go into the same list as boxes and dialogs, so a case can check which of them
    // came first.
    window_ = window_with_test_tray([this](const TrayAutomation::TrayMessage& message) {
        events_.append(u"tray "_s + message.text);
    });
}

void MembersPageTest::cleanup() {
    end_case();
}

// Writes straight to the store, past the page, so that no dialog opens and no sending is set off.
// The page reads the store when it refreshes, hence one refresh after the last member. It may be
// called several times in a case; the members add up.
void MembersPageTest::add(const QList<Member>& list) {
    for (const Member& member : list) {
        window_->members.save(member);
    }
    window_->members_page()->refresh_members();
}

// Column 0 is the name. The result follows the rows on screen, so it is used to check both the
// filter and the order.
QStringList MembersPageTest::shown_names() const {
    QStringList names;
    const QTableView* table = members_ui(*window_).members_table;
    for (int row = 0; row < row_count(table); ++row) {
        names.append(cell_text(table, row, 0));
    }
    return names;
}

int MembersPageTest::row_of(const QString& name) const {
    // Some cases use this row as an index into all_members() too. That fits as long as nothing is
    // filtered and the sort order equals the store order; for CLUB on 3 July both give Erika, Max,
    // Zoe, Bernd.
    return static_cast<int>(shown_names().indexOf(name));
}

void MembersPageTest::page_holds_its_controls_in_order() {
    QWidget* page = window().members_page();
    QVERIFY(page->isAncestorOf(members_ui(window()).members_table));
    // Header row: the title block, then the four buttons.
    QHBoxLayout* header =
        qobject_cast<QHBoxLayout*>(qobject_cast<QVBoxLayout*>(page->layout())->itemAt(0)->layout());
    QVERIFY(header);
    QStringList header_buttons;
    QStringList variants;
    // Starts at 1 because item 0 is the title block. Everything after it has to be a button: a
    // spacer between them has no widget and would fail the check below.
    for (int i = 1; i < header->count(); ++i) {
        auto* button = qobject_cast<QPushButton*>(header->itemAt(i)->widget());
        QVERIFY(button);
        header_buttons.append(button->text());
        variants.append(button->property("variant").toString());
    }
    QCOMPARE(header_buttons, (QStringList{u"Neu"_s, u"Heute senden"_s, u"CSV importieren"_s,
                                          u"CSV exportieren"_s}));
    QCOMPARE(variants, (QStringList{u"primary"_s, u"secondary"_s, u"secondary"_s, u"secondary"_s}));

    // In each tile the first label is the number and the second one the caption, hence value(1).
    QCOMPARE(members_ui(window()).stat_total->findChildren<QLabel*>().value(1)->text(),
             u"Mitglieder gesamt"_s);
    QCOMPARE(members_ui(window()).stat_active->findChildren<QLabel*>().value(1)->text(),
             u"Aktiv"_s);
    QCOMPARE(members_ui(window()).stat_today->findChildren<QLabel*>().value(1)->text(),
             u"Heute Geburtstag"_s);
    QCOMPARE(stat_value(members_ui(window()).stat_total), u"0"_s);

    QCOMPARE(members_ui(window()).member_search_edit->placeholderText(),
             u"Suchen nach Name, E-Mail, Notiz oder Datum"_s);
    QCOMPARE(members_ui(window()).member_search_edit->accessibleName(), u"Suchen"_s);
    QCOMPARE(button_with_text(page, u"Löschen"_s)->property("variant"), QVariant(u"danger"_s));
    QVERIFY(button_with_text(page, u"Bearbeiten"_s));
    QVERIFY(button_with_text(page, u"Aktualisieren"_s));

    const QTableView* table = members_ui(window()).members_table;
    QCOMPARE(table->accessibleName(), u"Mitglieder"_s);
    QStringList headers;
    for (int column = 0; column < table->model()->columnCount(); ++column) {
        headers.append(table->model()->headerData(column, Qt::Horizontal).toString());
    }
    // These are the model's columns in their logical order, which the column numbers in the other
    // cases refer to. On screen the two columns for the next birthday are moved next to
    // "Geburtstag", so this list is not what a user reads from left to right.
    QCOMPARE(headers, (QStringList{u"Name"_s, u"Gruppe"_s, u"E-Mail"_s, u"Geburtstag"_s, u"Aktiv"_s,
                                   u"Notiz"_s, u"ID"_s, u"Einwilligung"_s, u"Nächster Geburtstag"_s,
                                   u"Wird"_s, u"Seit"_s}));
    QCOMPARE(table->model()->headerData(MembersPage::MEMBER_SINCE_COLUMN, Qt::Horizontal,
                                        Qt::AccessibleTextRole),
             QVariant(u"Mitglied seit"_s));
    // The id stays in the model as column 6, where cases can read it, but the user does not see
    // it.
    QVERIFY(table->isColumnHidden(6));
    // The page sorts by itself; the header shows by what.
    QVERIFY(!table->isSortingEnabled());
    QVERIFY(table->horizontalHeader()->isSortIndicatorShown());
    QVERIFY(table->horizontalHeader()->sectionsClickable());
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(table->minimumHeight(), 360);

    // Tab order follows the page from left to right, top to bottom.
    const QList<QWidget*> expected{
        members_ui(window()).member_search_edit, button_with_text(page, u"Bearbeiten"_s),
        button_with_text(page, u"Löschen"_s), button_with_text(page, u"Aktualisieren"_s),
        members_ui(window()).members_table};
    QList<QWidget*> chain;
    QWidget* widget = expected[0];
    // The focus chain is a ring, so the walk ends when it is back at its start, and the test has
    // to come at the end of the loop. Widgets that are not expected, such as those of other pages,
    // are skipped: only the relative order of the five is checked.
    do {
        if (expected.contains(widget) && !chain.contains(widget)) {
            chain.append(widget);
        }
        widget = widget->nextInFocusChain();
    } while (widget != expected[0]);
    QCOMPARE(chain, expected);
}

void MembersPageTest::table_shows_the_members_in_store_order() {
    add(CLUB);
    // Store order: month, day, name.
    QCOMPARE(shown_names(), (QStringList{u"Erika Beispiel"_s, u"Max Mustermann"_s, u"Zoe Zander"_s,
                                         u"Bernd Brot"_s}));
    const QTableView* table = members_ui(window()).members_table;
    const int max = row_of(u"Max Mustermann"_s);
    // The row number serves as an index into all_members() here, which is right because nothing is
    // filtered and both orders agree for CLUB.
    const qint64 max_id = *window().members_page()->all_members()[max].id;
    QStringList texts;
    for (int column = 0; column < 7; ++column) {
        texts.append(cell_text(table, max, column));
    }
    QCOMPARE(texts, (QStringList{u"Max Mustermann"_s, u"Demo-Team"_s, u"max@example.org"_s,
                                 u"03.07.1985"_s, u"Aktiv"_s, QString(), QString::number(max_id)}));
    // The member's id also travels in the user role of the name cell. Other cases use it to prove
    // that a row still belongs to the member it shows.
    QCOMPARE(cell_data(table, max, 0, Qt::UserRole).toLongLong(), max_id);
    QCOMPARE(cell_data(table, max, 4, Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    // The other cells are drawn with the view's own alignment: left, vertically centred.
    for (const int column : {0, 1, 2, 3, 5, 6}) {
        QCOMPARE(display_alignment(table, max, column), Qt::AlignLeft | Qt::AlignVCenter);
    }
    QCOMPARE(table->rowHeight(max), 34);

    const int erika = row_of(u"Erika Beispiel"_s);
    // A birthday without a year keeps its last dot, "03.07.", while a full date reads
    // "03.07.1985".
    QCOMPARE(cell_text(table, erika, 3), u"03.07."_s);
    QCOMPARE(cell_text(table, erika, 4), u"Inaktiv"_s);

    // Filling the table makes no row current, so no member is selected at first. Afterwards a cell
    // in column 2 is enough to select the member: the row counts, not the column.
    QCOMPARE(window().members_page()->selected_member_id(), std::nullopt);
    set_current_cell(members_ui(window()).members_table, max, 2);
    QCOMPARE(window().members_page()->selected_member_id(), std::optional<qint64>(max_id));
}

void MembersPageTest::short_columns_fit_their_contents() {
    add(CLUB);
    // A group name far longer than its heading, so that the width of column 1 comes from a cell.
    // It goes straight to the store; the table learns of it at the refresh further down.
    window().members.save(
        person(u"Lang"_s, u"Förderverein der Freiwilligen Feuerwehr"_s, QString(), 24, 12, 1999));
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    const auto widths = [this] {
        QList<int> list;
        // The group, the birthday and the active word: the columns compared with what Qt would
        // choose.
        for (const int column : {1, 3, 4}) {
            list.append(members_ui(window()).members_table->columnWidth(column));
        }
        return list;
    };
    // What the header's own sizing to contents gives, for the rows shown.
    const auto qt_widths = [this, &widths] {
        members_ui(window()).members_table->horizontalHeader()->resizeSections(
            QHeaderView::ResizeToContents);
        return widths();
    };
    const auto check = [&](const QString& search) {
        members_ui(window()).member_search_edit->setText(search);
        // Read before qt_widths() runs, because that call resizes the very sections measured here
        // and would leave only Qt's own numbers to compare.
        const QList<int> ours = widths();
        QCOMPARE(ours, qt_widths());
    };
    window().members_page()->refresh_members();
    QCOMPARE(widths(), qt_widths());
    check(u"Förderverein"_s);
    check(u"max"_s);
    check(u"nobody"_s);
    check(QString());
    // An independent check at the end: equal widths would also pass if both sides were too narrow.
    // With the search cleared the long group is shown again, and its column has to be wider than
    // the bare text.
    QVERIFY(widths()[0] > members_ui(window()).members_table->fontMetrics().horizontalAdvance(
                              u"Förderverein der Freiwilligen Feuerwehr"_s));
}

void MembersPageTest::search_filters_the_rows_data() {
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("shown");
    const QStringList all{u"Erika Beispiel"_s, u"Max Mustermann"_s, u"Zoe Zander"_s,
                          u"Bernd Brot"_s};
    QTest::newRow("empty") << QString() << all;
    QTest::newRow("blanks only") << u"   "_s << all;
    // The search looks for a part of the text and ignores case. "aktiv" is therefore found in
    // "Aktiv" and in "Inaktiv" alike, and no one is filtered out.
    QTest::newRow("aktiv is part of inaktiv") << u"aktiv"_s << all;
    QTest::newRow("inaktiv") << u"inaktiv"_s << QStringList{u"Erika Beispiel"_s};
    // Any year, and a note that holds the same text.
    QTest::newRow("day and month")
        << u"03.07"_s << QStringList{u"Erika Beispiel"_s, u"Max Mustermann"_s, u"Zoe Zander"_s};
    QTest::newRow("ISO date is not the shown form") << u"1985-07-03"_s << QStringList{};
    // The search runs over the texts of a row joined with blanks, not over one cell at a time.
    // "Max Mustermann" and "Demo-Team" become "Max Mustermann Demo-Team", which holds "mustermann
    // demo" once case is ignored.
    QTest::newRow("across name and group")
        << u"mustermann demo"_s << QStringList{u"Max Mustermann"_s};
    // Shows the order in which the texts are joined: the active word is directly followed by the
    // note, so "Inaktiv Kassenwartin" holds "inaktiv kassen". Putting something between those two
    // columns in the search text would break this row.
    QTest::newRow("across active word and note")
        << u"inaktiv kassen"_s << QStringList{u"Erika Beispiel"_s};
    QTest::newRow("blanks around, upper case")
        << u"  MUSTERMANN  "_s << QStringList{u"Max Mustermann"_s};
    QTest::newRow("e-mail") << u"zoe@"_s << QStringList{u"Zoe Zander"_s};
    QTest::newRow("umlaut in a note, upper case")
        << u"AKTIVITÄTEN"_s << QStringList{u"Bernd Brot"_s};
    QTest::newRow("no match") << u"xyz"_s << QStringList{};
}

void MembersPageTest::search_filters_the_rows() {
    QFETCH(QString, search);
    QFETCH(QStringList, shown);
    add(CLUB);
    members_ui(window()).member_search_edit->setText(search);
    QCOMPARE(shown_names(), shown);
    // The cells of a filtered row still belong to their member.
    const QTableView* table = members_ui(window()).members_table;
    for (int row = 0; row < row_count(table); ++row) {
        // Looks the id of the row up in the store and expects the name shown beside it. A filter
        // that moved the texts but not the ids would pass the comparison of names above and fail
        // here, and editing would then open the wrong member.
        const qint64 id = cell_data(table, row, 0, Qt::UserRole).toLongLong();
        QCOMPARE(window().members.get(id)->name, cell_text(table, row, 0));
    }
}

void MembersPageTest::search_stays_in_force_across_refreshes() {
    add(CLUB);
    members_ui(window()).member_search_edit->setText(u"zander"_s);
    QCOMPARE(shown_names(), QStringList{u"Zoe Zander"_s});
    // Saved behind the back of the page; the table shows her only after the click on
    // "Aktualisieren". The search text still stands in its field and has to be applied to the
    // newly read list as well.
    window().members.save(person(u"Zora Zander"_s, QString(), QString(), 1, 1));
    QTest::mouseClick(button_with_text(window().members_page(), u"Aktualisieren"_s),
                      Qt::LeftButton);
    // The next birthday first: Zoe's 30 July before Zora's 1 January.
    QCOMPARE(shown_names(), (QStringList{u"Zoe Zander"_s, u"Zora Zander"_s}));
    // The tiles count the whole store: five members, although the search leaves only two rows.
    QCOMPARE(stat_value(members_ui(window()).stat_total), u"5"_s);
    // A changed member is found by its new texts, not by the old ones.
    Member zoe = *std::find_if(window().members_page()->all_members().cbegin(),
                               window().members_page()->all_members().cend(),
                               [](const Member& m) { return m.name == u"Zoe Zander"_s; });
    // A changed copy is saved under the same id. "Zoe Ziegler" no longer holds "zander", so the
    // row has to vanish; texts kept from before the change would still match.
    zoe.name = u"Zoe Ziegler"_s;
    window().members.save(zoe);
    window().members_page()->refresh_members();
    QCOMPARE(shown_names(), QStringList{u"Zora Zander"_s});
    members_ui(window()).member_search_edit->clear();
    QCOMPARE(shown_names().size(), 5);
}

void MembersPageTest::stat_tiles_count_members_data() {
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QStringList>("counts"); // total, active, today
    // Active on 29 February and on 28 February, inactive on 29 February, active elsewhere.
    QTest::newRow("28 February of a common year")
        << QDate(2023, 2, 28) << QStringList{u"4"_s, u"3"_s, u"2"_s};
    // In a leap year the member born on 29 February has a day of her own, so the 28th counts only
    // "Achtundzwanzig": 1. In 2023 there is no 29th, her birthday falls on the 28th, and the row
    // above expects 2. "Ruhend" is inactive and does not count on either day.
    QTest::newRow("28 February of a leap year")
        << QDate(2024, 2, 28) << QStringList{u"4"_s, u"3"_s, u"1"_s};
    QTest::newRow("29 February") << QDate(2024, 2, 29) << QStringList{u"4"_s, u"3"_s, u"1"_s};
    QTest::newRow("no birthday") << QDate(2024, 5, 1) << QStringList{u"4"_s, u"3"_s, u"0"_s};
}

void MembersPageTest::stat_tiles_count_members() {
    QFETCH(QDate, today);
    QFETCH(QStringList, counts);
    // The clock has to be set before the members are added, because add refreshes the page and the
    // tile for today is counted then.
    set_clock_for_testing(QDateTime(today, QTime(7, 0)));
    add({person(u"Schalt"_s, QString(), QString(), 29, 2, 1996),
         person(u"Achtundzwanzig"_s, QString(), QString(), 28, 2),
         person(u"Ruhend"_s, QString(), QString(), 29, 2, std::nullopt, false),
         person(u"Mai"_s, QString(), QString(), 9, 5)});
    QCOMPARE((QStringList{stat_value(members_ui(window()).stat_total),
                          stat_value(members_ui(window()).stat_active),
                          stat_value(members_ui(window()).stat_today)}),
             counts);
}

void MembersPageTest::dialog_rejects_bad_input_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("birthday");
    QTest::addColumn<QString>("message");
    QTest::newRow("both empty: the birthday comes first")
        << QString() << QString() << u"Geburtstag fehlt."_s;
    QTest::newRow("name of blanks") << u"   "_s << u"03.07.1985"_s << u"Name fehlt."_s;
    QTest::newRow("no such date") << u"Anna"_s << u"31.02.1990"_s
                                  << u"Dieses Datum existiert nicht."_s;
    QTest::newRow("unreadable birthday")
        << u"Anna"_s << u"morgen"_s
        << u"Bitte Geburtstag als TT.MM.JJJJ, TT.MM. oder JJJJ-MM-TT eingeben."_s;
}

void MembersPageTest::dialog_rejects_bad_input() {
    QFETCH(QString, name);
    QFETCH(QString, birthday);
    QFETCH(QString, message);
    // The dialog is opened directly and not through the page, so the handler for dialogs is not
    // involved; only its warning box goes through the handlers. That also means that nothing here
    // would save a member.
    MemberDialog dialog(&window());
    dialog.name_edit->setText(name);
    dialog.email_edit->setText(u" anna@example.org "_s);
    dialog.birthday_edit->setText(birthday);
    dialog.note_edit->setPlainText(u"Zeile 1\nZeile 2"_s);
    dialog.show();
    // Clicks the button instead of calling accept(), so the way from the button box to the check
    // is covered as well.
    QTest::mouseClick(dialog.button_box->button(QDialogButtonBox::Ok), Qt::LeftButton);

    QCOMPARE(boxes_.size(), 1);
    QCOMPARE(boxes_[0].icon, QMessageBox::Warning);
    QCOMPARE(boxes_[0].title, u"Eingabe prüfen"_s);
    QCOMPARE(boxes_[0].text, message);
    // Still open, with the input as typed.
    QVERIFY(dialog.isVisible());
    // A dialog that has not been finished reports Rejected too, so this line alone proves little.
    // The check of isVisible() before it is what shows that the dialog was kept open.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(dialog.name_edit->text(), name);
    QCOMPARE(dialog.email_edit->text(), u" anna@example.org "_s);
    QCOMPARE(dialog.birthday_edit->text(), birthday);
    QCOMPARE(dialog.note_edit->toPlainText(), u"Zeile 1\nZeile 2"_s);
    QVERIFY(window().members.list().isEmpty());
}

void MembersPageTest::dialog_checks_the_address_data() {
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("message"); // empty: accepted
    QTest::addColumn<QString>("saved");
    // Has blanks as well as an angle bracket, and the message expected is the one about the
    // brackets: that check is made before the one for blanks. The message quotes the input in
    // full, as it was typed.
    QTest::newRow("parameters behind the address")
        << u"b@example.org> NOTIFY=SUCCESS ORCPT=rfc822;x@evil.example"_s
        << u"Die E-Mail-Adresse „b@example.org> NOTIFY=SUCCESS ORCPT=rfc822;x@evil.example“ ist "
           u"ungültig: Die Zeichen „<“ und „>“ sind nicht erlaubt."_s
        << QString();
    QTest::newRow("in angle brackets")
        << u"<anna@example.org>"_s
        << u"Die E-Mail-Adresse „<anna@example.org>“ ist ungültig: Die Zeichen „<“ und „>“ sind "
           u"nicht erlaubt."_s
        << QString();
    QTest::newRow("a blank inside")
        << u"anna @example.org"_s
        << u"Die E-Mail-Adresse „anna @example.org“ ist ungültig: Sie enthält ein Leerzeichen."_s
        << QString();
    QTest::newRow("no domain") << u"anna@"_s
                               << u"Die E-Mail-Adresse „anna@“ ist ungültig: Erwartet wird eine "
                                  u"Adresse wie name@example.org."_s
                               << QString();
    QTest::newRow("blanks around are trimmed")
        << u"  anna@example.org "_s << QString() << u"anna@example.org"_s;
    // Blanks only are trimmed to nothing, and an empty address is allowed. The message column is
    // empty, so the row expects the member to be stored with an empty address.
    QTest::newRow("no address: the member gets no mail") << u"   "_s << QString() << QString();
}

void MembersPageTest::dialog_checks_the_address() {
    QFETCH(QString, email);
    QFETCH(QString, message);
    QFETCH(QString, saved);
    bool accepted = false;
    QString left_in_field;
    // What the case wants to know is copied out while the dialog is still open, because the page
    // owns the dialog and it is gone when the click returns. The answer ends with dialog.result():
    // after a refused accept() that is still Rejected, so the page stores nothing.
    answer_dialog([&email, &accepted, &left_in_field](MemberDialog& dialog) {
        dialog.name_edit->setText(u"Anna"_s);
        dialog.birthday_edit->setText(u"03.07.1985"_s);
        dialog.email_edit->setText(email);
        dialog.accept();
        accepted = dialog.result() == QDialog::Accepted;
        left_in_field = dialog.email_edit->text();
        return dialog.result();
    });
    QTest::mouseClick(button_with_text(window().members_page(), u"Neu"_s), Qt::LeftButton);

    if (message.isEmpty()) {
        QVERIFY(accepted);
        QVERIFY(boxes_.isEmpty());
        QCOMPARE(window().members.list().size(), 1);
        QCOMPARE(window().members.list()[0].email, saved);
    } else {
        QVERIFY(!accepted);
        // The input stays as typed, to be corrected.
        QCOMPARE(left_in_field, email);
        QCOMPARE(boxes_.size(), 1);
        QCOMPARE(boxes_[0].icon, QMessageBox::Warning);
        QCOMPARE(boxes_[0].title, u"Eingabe prüfen"_s);
        QCOMPARE(boxes_[0].text, message);
        QVERIFY(window().members.list().isEmpty());
    }
}

void MembersPageTest::dialog_fields_labels_and_tab_order() {
    {
        // Its own block, so that the dialog for a new member is gone before the one for editing is
        // built.
        MemberDialog dialog(&window());
        QCOMPARE(dialog.windowTitle(), u"Mitglied anlegen"_s);
        QCOMPARE(dialog.findChildren<QLabel*>().value(0)->text(), u"Neues Mitglied"_s);
        QCOMPARE(dialog.member_id, std::nullopt);
        QVERIFY(dialog.active_check->isChecked());
        QCOMPARE(dialog.name_edit->placeholderText(), u"Max Mustermann"_s);
        QCOMPARE(dialog.birthday_edit->placeholderText(), u"03.07.1985 oder 03.07."_s);
        QCOMPARE(dialog.group_edit->placeholderText(), u"Verein, Klasse, Team oder Abteilung"_s);
        QCOMPARE(dialog.note_edit->placeholderText(), u"Optionale interne Notiz"_s);
        QCOMPARE(dialog.size(), QSize(540, 430));
    }
    Member member = person(u"Erika Beispiel"_s, u"Chor"_s, u"erika@example.org"_s, 3, 7,
                           std::nullopt, false, u"Kassenwartin\nseit 2019"_s);
    // save hands back the member with the id it was given. The dialog needs that id: it decides
    // between "anlegen" and "bearbeiten" in the title and is what a later save refers to.
    member = window().members.save(member);
    MemberDialog dialog(&window(), member);
    QCOMPARE(dialog.windowTitle(), u"Mitglied bearbeiten"_s);
    const QLabel* heading = dialog.findChildren<QLabel*>().value(0);
    QCOMPARE(heading->text(), u"Mitglied bearbeiten"_s);
    QCOMPARE(heading->property("role"), QVariant(u"pageTitle"_s));
    QCOMPARE(dialog.member_id, member.id);
    QCOMPARE(dialog.name_edit->text(), member.name);
    QCOMPARE(dialog.group_edit->text(), u"Chor"_s);
    QCOMPARE(dialog.birthday_edit->text(), u"03.07."_s);
    QVERIFY(!dialog.active_check->isChecked());
    QCOMPARE(dialog.note_edit->toPlainText(), member.note);

    // One list for two checks: the accessible names are compared first, then Tab is pressed from
    // field to field. A new field belongs in this list at the place where Tab is to reach it, with
    // its name added below.
    const QList<QWidget*> order{dialog.name_edit,
                                dialog.email_edit,
                                dialog.group_edit,
                                dialog.birthday_edit,
                                dialog.member_since_edit,
                                dialog.active_check,
                                dialog.send_card_check,
                                dialog.share_birthday_check,
                                dialog.share_age_check,
                                dialog.note_edit,
                                dialog.button_box->button(QDialogButtonBox::Ok),
                                dialog.button_box->button(QDialogButtonBox::Cancel)};
    QStringList names;
    for (const QWidget* widget : order) {
        // Reading all names into one list makes a failure show which field is out of place or
        // unnamed.
        names.append(widget->accessibleName());
    }
    QCOMPARE(names,
             (QStringList{u"Name"_s, u"E-Mail"_s, u"Gruppe"_s, u"Geburtstag"_s, u"Mitglied seit"_s,
                          u"Aktiv"_s, u"Grußkarte senden"_s, u"Geburtstag anderen mitteilen"_s,
                          u"Alter nennen"_s, u"Notiz"_s, u"OK"_s, u"Abbrechen"_s}));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.name_edit->setFocus();
    for (qsizetype i = 1; i < order.size(); ++i) {
        // The key goes to whatever has the focus now, not to the field expected, so each step
        // starts where the last one really ended and the first wrong stop fails.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), order[i]);
    }
}

void MembersPageTest::dialog_enter_accepts_and_escape_cancels() {
    MemberDialog accepted(&window());
    accepted.show();
    QVERIFY(QTest::qWaitForWindowExposed(&accepted));
    accepted.name_edit->setText(u"Anna"_s);
    // The short form without leading zeros and without a year is valid input. If it were refused,
    // the dialog would stay open with a warning box and the checks for Accepted and for no boxes
    // would both fail.
    accepted.birthday_edit->setText(u"1.2."_s);
    accepted.birthday_edit->setFocus();
    QTest::keyClick(accepted.birthday_edit, Qt::Key_Return);
    QCOMPARE(accepted.result(), int(QDialog::Accepted));
    QVERIFY(!accepted.isVisible());

    MemberDialog cancelled(&window());
    cancelled.show();
    QVERIFY(QTest::qWaitForWindowExposed(&cancelled));
    cancelled.name_edit->setText(u"Anna"_s);
    cancelled.name_edit->setFocus();
    // The name field is filled in but the birthday is missing. Escape must not run the checks, so
    // no box may appear for the incomplete input.
    QTest::keyClick(cancelled.name_edit, Qt::Key_Escape);
    QCOMPARE(cancelled.result(), int(QDialog::Rejected));
    QVERIFY(!cancelled.isVisible());
    QVERIFY(boxes_.isEmpty());
}

void MembersPageTest::member_since_in_dialog_and_table() {
    // Refusals name the value and keep the dialog open with the input.
    MemberDialog dialog(&window());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.member_since_edit->accessibleName(), u"Mitglied seit"_s);
    dialog.name_edit->setText(u"Anna"_s);
    dialog.birthday_edit->setText(u"05.03.1985"_s);
    for (const auto& [text, message] :
         {std::pair{u"01.01.1980"_s,
                    u"Das Eintrittsdatum „01.01.1980“ liegt vor dem Geburtstag (05.03.1985)."_s},
          std::pair{QString::number(QDate::currentDate().year() + 1),
                    u"Das Eintrittsdatum „%1“ liegt in der Zukunft."_s.arg(
                        QDate::currentDate().year() + 1)},
          std::pair{u"31.02.2000"_s, u"„31.02.2000“ ist kein gültiges Eintrittsdatum. Bitte als "
                                     u"TT.MM.JJJJ oder nur das Jahr (JJJJ) angeben."_s}}) {
        // One dialog is used for all three refusals, so the boxes are cleared in each round;
        // otherwise the count of 1 would hold only for the first.
        boxes_.clear();
        dialog.member_since_edit->setText(text);
        dialog.accept();
        QVERIFY(dialog.isVisible());
        QCOMPARE(boxes_.size(), 1);
        QCOMPARE(boxes_[0].text, message);
    }
    dialog.member_since_edit->setText(u"1998"_s);
    // Zeros stand for a month and a day that are not known, which is how a bare year is kept. An
    // empty field gives no date at all, not a date of zeros.
    QCOMPARE(dialog.get_member().member_since, (MemberSince{1998, 0, 0}));
    dialog.member_since_edit->clear();
    QCOMPARE(dialog.get_member().member_since, std::nullopt);

    // The column appears with the first entry date; it sorts by the date, unknown last.
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    QTableView* table = members_ui(window()).members_table;
    // Max is added alone and has no entry date, so the column has to be hidden at this point. The
    // next add brings the first dates and with them the column.
    add({CLUB[0]});
    QVERIFY(table->isColumnHidden(MembersPage::MEMBER_SINCE_COLUMN));
    // mid(1) leaves out Max, who is already stored, and moves the others up: club[0] is now Erika,
    // club[1] Zoe and club[2] Bernd.
    QList<Member> club = CLUB.mid(1);
    club[0].member_since = MemberSince{2001, 5, 1};
    club[1].member_since = MemberSince{1999, 0, 0};
    add(club);
    QVERIFY(!table->isColumnHidden(MembersPage::MEMBER_SINCE_COLUMN));
    click_header(table, MembersPage::MEMBER_SINCE_COLUMN);
    QStringList names = shown_names();
    // Zoe's bare 1999 comes before Erika's 1 May 2001. Only two names are compared, because Max
    // and Bernd have no date and their order between themselves is not the point; the last check
    // only wants an empty cell in the fourth row.
    QCOMPARE(names.mid(0, 2), (QStringList{u"Zoe Zander"_s, u"Erika Beispiel"_s}));
    QCOMPARE(cell_text(table, 0, MembersPage::MEMBER_SINCE_COLUMN), u"1999"_s);
    QCOMPARE(cell_text(table, 1, MembersPage::MEMBER_SINCE_COLUMN), u"01.05.2001"_s);
    QCOMPARE(cell_text(table, 3, MembersPage::MEMBER_SINCE_COLUMN), QString());
}

void MembersPageTest::dialog_shows_and_returns_the_members_say_data() {
    QTest::addColumn<bool>("send_card");
    QTest::addColumn<bool>("share_birthday");
    QTest::addColumn<bool>("share_age");
    QTest::newRow("all three") << true << true << true;
    QTest::newRow("none") << false << false << false;
    // The rows with mixed values matter most: with three equal values, two boxes wired to each
    // other's field would go unnoticed.
    QTest::newRow("a card, the birthday told, not the age") << true << true << false;
    QTest::newRow("no card, only the age") << false << false << true;
}

void MembersPageTest::dialog_shows_and_returns_the_members_say() {
    QFETCH(bool, send_card);
    QFETCH(bool, share_birthday);
    QFETCH(bool, share_age);
    Member member = person(u"Erika Beispiel"_s, u"Chor"_s, QString(), 3, 7, 1960);
    member.send_card = send_card;
    member.share_birthday = share_birthday;
    member.share_age = share_age;
    member = window().members.save(member);
    window().members_page()->refresh_members();
    // The page's edit shows the stored say; unticking each box as a user does turns it over.
    set_current_cell(members_ui(window()).members_table, 0, 0);
    QList<bool> shown;
    answer_dialog([&shown](MemberDialog& dialog) {
        dialog.show();
        for (const QString& name :
             {u"Grußkarte senden"_s, u"Geburtstag anderen mitteilen"_s, u"Alter nennen"_s}) {
            auto* check = control<QCheckBox>(&dialog, name);
            shown.append(check->isChecked());
            // Clicks near the left edge, where the box itself is drawn. The widget can be wider
            // than its text, and a click in its middle might land on empty space that does not
            // react.
            QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(8, check->height() / 2));
        }
        dialog.accept();
        return dialog.result();
    });
    window().members_page()->edit_member();
    QCOMPARE(shown, (QList<bool>{send_card, share_birthday, share_age}));
    const std::optional<Member> stored = window().members.get(*member.id);
    QVERIFY(stored);
    // Each value has to be the opposite of what was stored, so the case proves both ways at once:
    // the dialog shows the member's choices, and saving writes the changed ones back. The name,
    // which was not touched, has to survive.
    QCOMPARE(stored->send_card, !send_card);
    QCOMPARE(stored->share_birthday, !share_birthday);
    QCOMPARE(stored->share_age, !share_age);
    QCOMPARE(stored->name, member.name);
}

void MembersPageTest::adding_starts_from_the_clubs_defaults_data() {
    QTest::addColumn<QString>("send_card");
    QTest::addColumn<QString>("share_birthday");
    QTest::addColumn<QString>("share_age");
    QTest::addColumn<QList<bool>>("checked");
    // A new database's defaults: a card, nothing told to the others.
    QTest::newRow("seeded") << QString() << QString() << QString()
                            << QList<bool>{true, false, false};
    QTest::newRow("the club tells birthdays and ages")
        << u"1"_s << u"1"_s << u"1"_s << QList<bool>{true, true, true};
    QTest::newRow("no cards either")
        << u"0"_s << u"0"_s << u"0"_s << QList<bool>{false, false, false};
    // Traced by column: "ja" is neither 0 nor 1, so the card falls back to the seeded true; "1" is
    // valid and ticks the second box; "2" falls back to the seeded false.
    QTest::newRow("a value that is no choice counts as the seeded one")
        << u"ja"_s << u"1"_s << u"2"_s << QList<bool>{true, true, false};
}

void MembersPageTest::adding_starts_from_the_clubs_defaults() {
    QFETCH(QString, send_card);
    QFETCH(QString, share_birthday);
    QFETCH(QString, share_age);
    QFETCH(QList<bool>, checked);
    // The rows give either all three values or none, so looking at the first is enough. With none,
    // the settings of the new database are left as they are, which is what the "seeded" row is
    // about.
    if (!send_card.isEmpty()) {
        window().settings.set(u"default_send_card"_s, send_card);
        window().settings.set(u"default_share_birthday"_s, share_birthday);
        window().settings.set(u"default_share_age"_s, share_age);
    }
    QList<bool> shown;
    answer_dialog([&shown](MemberDialog& dialog) {
        // Read before anything is typed, so these are the defaults the dialog opened with. The
        // same values are expected in the store afterwards, because accept() must carry them over
        // unchanged.
        shown = {dialog.send_card_check->isChecked(), dialog.share_birthday_check->isChecked(),
                 dialog.share_age_check->isChecked()};
        dialog.name_edit->setText(u"Anna Neu"_s);
        dialog.birthday_edit->setText(u"04.07.1990"_s);
        dialog.accept();
        return dialog.result();
    });
    QTest::mouseClick(button_with_text(window().members_page(), u"Neu"_s), Qt::LeftButton);
    QCOMPARE(shown, checked);
    const QList<Member> stored = window().members.list();
    QCOMPARE(stored.size(), 1);
    QCOMPARE((QList<bool>{stored[0].send_card, stored[0].share_birthday, stored[0].share_age}),
             checked);
}

void MembersPageTest::adding_stores_the_member() {
    answer_dialog([](MemberDialog& dialog) {
        dialog.name_edit->setText(u"  Anna Beispiel  "_s);
        dialog.email_edit->setText(u" anna@example.org"_s);
        dialog.group_edit->setText(u"Chor "_s);
        dialog.birthday_edit->setText(u" 1985-07-04 "_s);
        dialog.note_edit->setPlainText(u"\nerste Zeile\nzweite Zeile\n"_s);
        dialog.accept();
        return dialog.result();
    });
    QTest::mouseClick(button_with_text(window().members_page(), u"Neu"_s), Qt::LeftButton);

    QCOMPARE(events_, QStringList{u"dialog"_s});
    const QList<Member> stored = window().members.list();
    QCOMPARE(stored.size(), 1);
    Member expected = person(u"Anna Beispiel"_s, u"Chor"_s, u"anna@example.org"_s, 4, 7, 1985, true,
                             u"erste Zeile\nzweite Zeile"_s);
    // The id is given by the store and cannot be known beforehand, so it is copied over.
    // Everything else is then compared as one member, which also catches a field nobody thought of
    // here.
    expected.id = stored[0].id;
    // A new member starts from the club's defaults, in a new database the safe choice.
    expected.share_birthday = false;
    expected.share_age = false;
    QCOMPARE(stored[0], expected);
    QCOMPARE(shown_names(), QStringList{u"Anna Beispiel"_s});
    QCOMPARE(stat_value(members_ui(window()).stat_total), u"1"_s);
}

void MembersPageTest::editing_keeps_the_id_and_the_note_lines() {
    add(CLUB);
    const int row = row_of(u"Bernd Brot"_s);
    const qint64 id = *window().members_page()->all_members()[row].id;
    answer_dialog([](MemberDialog& dialog) {
        dialog.name_edit->setText(u"Bernd Brotmann"_s);
        dialog.note_edit->setPlainText(u"Zeile eins\n\nZeile drei"_s);
        dialog.accept();
        return dialog.result();
    });
    // A double click on the row opens the dialog.
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    QTableView* table = members_ui(window()).members_table;
    // Column 2 on purpose: a double click has to open the member from any cell, not only from the
    // name. The position comes from the laid-out table, so the window is shown first.
    const QPoint cell = table->visualRect(table->model()->index(row, 2)).center();
    // A person's double click starts with a click.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell);
    QCOMPARE(events_, QStringList{u"dialog"_s});
    // The same number of members as before means that the edit changed the stored row and did not
    // add a second one.
    QCOMPARE(window().members.list().size(), CLUB.size());
    const std::optional<Member> edited = window().members.get(id);
    QVERIFY(edited);
    QCOMPARE(edited->name, u"Bernd Brotmann"_s);
    QCOMPARE(edited->note, u"Zeile eins\n\nZeile drei"_s);
    QVERIFY(shown_names().contains(u"Bernd Brotmann"_s));

    // Opened again and saved without a change, the note keeps its lines.
    set_current_cell(table, row_of(u"Bernd Brotmann"_s), 0);
    // The note is taken from the dialog on its way through. Comparing both this text and the
    // stored one tells whether lines are lost when the dialog is filled or when it is read.
    QString note_in_dialog;
    answer_dialog([&note_in_dialog](MemberDialog& dialog) {
        note_in_dialog = dialog.note_edit->toPlainText();
        dialog.accept();
        return dialog.result();
    });
    QTest::mouseClick(button_with_text(window().members_page(), u"Bearbeiten"_s), Qt::LeftButton);
    QCOMPARE(note_in_dialog, u"Zeile eins\n\nZeile drei"_s);
    QCOMPARE(window().members.get(id)->note, u"Zeile eins\n\nZeile drei"_s);
    QCOMPARE(window().members.get(id)->id, std::optional<qint64>(id));
}

void MembersPageTest::cancel_changes_nothing_data() {
    QTest::addColumn<bool>("editing");
    QTest::newRow("adding") << false;
    QTest::newRow("editing") << true;
}

void MembersPageTest::cancel_changes_nothing() {
    QFETCH(bool, editing);
    add(CLUB);
    const QList<Member> before = window().members.list();
    answer_dialog([](MemberDialog& dialog) {
        // Real changes are typed before the dialog is cancelled, so a save by mistake would show
        // in the comparison. An untouched dialog would leave the list the same either way.
        dialog.name_edit->setText(u"Geändert"_s);
        dialog.birthday_edit->setText(u"01.01."_s);
        dialog.reject();
        return dialog.result();
    });
    if (editing) {
        set_current_cell(members_ui(window()).members_table, 0, 0);
        window().members_page()->edit_member();
    } else {
        window().members_page()->add_member();
    }
    QCOMPARE(events_, QStringList{u"dialog"_s});
    QCOMPARE(window().members.list(), before);
}

void MembersPageTest::failed_save_keeps_the_dialog_input() {
    // A trigger that refuses every insert stands in for a store that fails to write.
    window().conn.db().exec("CREATE TRIGGER refuse BEFORE INSERT ON members"
                            " BEGIN SELECT RAISE(ABORT, 'Datenbank gesperrt'); END");
    QStringList seen;
    // The dialog itself accepts the input; the refusal comes from the store afterwards. Expected
    // is this run: dialog, failed save, message box, dialog again, cancelled. Cancelling the
    // second one ends it, as the trigger would refuse the next try too.
    answer_dialog([this, &seen](MemberDialog& dialog) {
        dialog.name_edit->setText(u"Anna"_s);
        dialog.birthday_edit->setText(u"04.07."_s);
        dialog.accept();
        // The second showing, after the failure, finds the input as it was.
        dialog_answer_ = [&seen](MemberDialog& again) {
            seen = {again.name_edit->text(), again.birthday_edit->text()};
            again.reject();
            return again.result();
        };
        return dialog.result();
    });
    window().members_page()->add_member();
    QVERIFY(window().members.list().isEmpty());
    QCOMPARE(boxes_.size(), 1);
    QCOMPARE(boxes_[0].title, u"Speichern fehlgeschlagen"_s);
    // The text raised by the trigger has to reach the user, so the reason of the store is passed
    // on and not replaced by a general sentence.
    QVERIFY2(boxes_[0].text.contains(u"Datenbank gesperrt"_s), qPrintable(boxes_[0].text));
    QCOMPARE(events_.count(u"dialog"_s), 2);
    QCOMPARE(seen, (QStringList{u"Anna"_s, u"04.07."_s}));
}

void MembersPageTest::actions_without_a_current_row_do_nothing() {
    add(CLUB);
    QCOMPARE(current_row(members_ui(window()).members_table), -1);
    window().members_page()->edit_member();
    window().members_page()->delete_member();
    // A member deleted meanwhile: editing finds nothing to open.
    set_current_cell(members_ui(window()).members_table, 0, 0);
    // Deleted in the store only: the table still shows the row and the page still knows its id.
    // Editing has to look the member up first, and it must neither open a dialog for a member that
    // is gone nor complain.
    window().members.delete_member(*window().members_page()->selected_member_id());
    window().members_page()->edit_member();
    // Covers all three calls above at once, since any dialog or box would have left an entry.
    QVERIFY(events_.isEmpty());
    QCOMPARE(window().members.list().size(), CLUB.size() - 1);
}

void MembersPageTest::delete_asks_first_data() {
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("yes") << QMessageBox::Yes << true;
    QTest::newRow("no") << QMessageBox::No << false;
}

void MembersPageTest::delete_asks_first() {
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(bool, deleted);
    add(CLUB);
    question_answer_ = answer;
    set_current_cell(members_ui(window()).members_table, row_of(u"Zoe Zander"_s), 0);
    // The id is kept before the deletion, because afterwards there is no row left to ask for it.
    const qint64 id = *window().members_page()->selected_member_id();
    QTest::mouseClick(button_with_text(window().members_page(), u"Löschen"_s), Qt::LeftButton);
    QCOMPARE(boxes_.size(), 1);
    QCOMPARE(boxes_[0].icon, QMessageBox::Question);
    QCOMPARE(boxes_[0].title, u"Mitglied löschen"_s);
    QCOMPARE(boxes_[0].text,
             u"„Zoe Zander“ wirklich löschen?\n\nIm Versandprotokoll bleiben die Einträge über "
             u"das Mitglied ohne Namen und Adresse stehen (Datum, Art und Status), damit die "
             u"Zahlen stimmen."_s);
    QCOMPARE(boxes_[0].buttons, QMessageBox::Yes | QMessageBox::No);
    // No is the default, so pressing Enter without reading does not delete anything.
    QCOMPARE(boxes_[0].default_button, QMessageBox::No);
    // Gone from the table at once; from the file when the undo is no longer offered.
    QCOMPARE(shown_names().contains(u"Zoe Zander"_s), !deleted);
    // Ends the time in which the deletion can be undone; only then is the member removed from the
    // store for good. After the answer No there is nothing pending and the call changes nothing,
    // so both rows can run the same lines.
    window().members_page()->dismiss_undo();
    QCOMPARE(window().members.get(id).has_value(), !deleted);
    QCOMPARE(shown_names().contains(u"Zoe Zander"_s), !deleted);
    QCOMPARE(stat_value(members_ui(window()).stat_total), QString::number(deleted ? 3 : 4));
}

// The mark names only what the member agreed to, joined by dots, and says "keine" when nothing is
// left. The tooltip lists all three choices with yes or no, so what is missing in the short mark
// can be read there.
void MembersPageTest::table_marks_the_members_say_data() {
    QTest::addColumn<bool>("send_card");
    QTest::addColumn<bool>("share_birthday");
    QTest::addColumn<bool>("share_age");
    QTest::addColumn<QString>("mark");
    QTest::addColumn<QString>("tooltip");
    QTest::newRow("all three") << true << true << true << u"Karte · Info · Alter"_s
                               << u"Grußkarte senden: ja\nGeburtstag anderen mitteilen: "
                                  u"ja\nAlter nennen: ja"_s;
    QTest::newRow("the safe default") << true << false << false << u"Karte"_s
                                      << u"Grußkarte senden: ja\nGeburtstag anderen "
                                         u"mitteilen: nein\nAlter nennen: nein"_s;
    QTest::newRow("told, without the age") << false << true << false << u"Info"_s
                                           << u"Grußkarte senden: nein\nGeburtstag "
                                              u"anderen mitteilen: ja\nAlter nennen: nein"_s;
    QTest::newRow("nothing") << false << false << false << u"keine"_s
                             << u"Grußkarte senden: nein\nGeburtstag anderen mitteilen: "
                                u"nein\nAlter nennen: nein"_s;
}

void MembersPageTest::table_marks_the_members_say() {
    QFETCH(bool, send_card);
    QFETCH(bool, share_birthday);
    QFETCH(bool, share_age);
    QFETCH(QString, mark);
    QFETCH(QString, tooltip);
    Member member = person(u"Anna"_s, QString(), QString(), 1, 2);
    member.send_card = send_card;
    member.share_birthday = share_birthday;
    member.share_age = share_age;
    add({member});
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    QTableView* table = members_ui(window()).members_table;
    // Column 7 is "Einwilligung". The index is checked first because a column that does not exist
    // would give empty texts and a confusing failure below.
    QVERIFY(table->model()->index(0, 7).isValid());
    QCOMPARE(cell_text(table, 0, 7), mark);
    QCOMPARE(cell_data(table, 0, 7, Qt::ToolTipRole).toString(), tooltip);
    QVERIFY(!table->isColumnHidden(7));
    // The column is as wide as its text needs, never cut.
    QVERIFY2(table->columnWidth(7) >= table->fontMetrics().horizontalAdvance(mark),
             qPrintable(QString::number(table->columnWidth(7))));
}

void MembersPageTest::delete_keeps_the_log_rows_without_name_and_address() {
    const Member anna =
        window().members.save(person(u"Anna Beispiel"_s, QString(), u"anna@example.org"_s, 3, 7));
    // The log row is tied to the stored member, so it takes the member as returned by save, with
    // its id.
    window().logs.add(anna, u"anna@example.org"_s, u"direct"_s, u"2024-07-03"_s, u"sent"_s);
    window().members_page()->refresh_members();
    set_current_cell(members_ui(window()).members_table, 0, 0);
    window().members_page()->delete_member();
    QCOMPARE(boxes_.size(), 1);
    // Names and address are taken out of the log when the deletion becomes final, so the undo has
    // to be closed before the log is read. The link to the member is dropped as well, while date,
    // type and status stay for the statistics.
    window().members_page()->dismiss_undo();
    const QList<LogEntry> entries = window().logs.list();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].member_name, QString());
    QCOMPARE(entries[0].recipient_email, QString());
    QCOMPARE(entries[0].member_id, std::nullopt);
    QCOMPARE(entries[0].event_date, u"2024-07-03"_s);
    QCOMPARE(entries[0].send_type, u"direct"_s);
    QCOMPARE(entries[0].status, u"sent"_s);
}

void MembersPageTest::member_data_export_data() {
    QTest::addColumn<QString>("answer"); // the file dialog's answer; "<folder>" for the data folder
    QTest::addColumn<QString>("box");    // the box shown afterwards, empty for none
    QTest::newRow("written") << u"anna.json"_s << u"Daten exportiert"_s;
    QTest::newRow("cancelled") << QString() << QString();
    QTest::newRow("a folder cannot be written") << u"<folder>"_s << u"Datenexport fehlgeschlagen"_s;
}

void MembersPageTest::member_data_export() {
    QFETCH(QString, answer);
    QFETCH(QString, box);
    add(CLUB);
    const Member max = window().members_page()->all_members()[row_of(u"Max Mustermann"_s)];
    // Two entries for the same member, one sent and one failed. Both have to be in the file: the
    // message counts 2 and so does the array at the end.
    window().logs.add(max, u"max@example.org"_s, u"direct"_s, u"2024-07-03"_s, u"sent"_s);
    window().logs.add(max, u"chef@example.org"_s, u"internal"_s, u"2024-07-03"_s, u"failed"_s,
                      u"Server antwortet nicht"_s);
    // Without a current row nothing happens.
    window().members_page()->export_member_data();
    QVERIFY(file_requests_.isEmpty());
    QVERIFY(boxes_.isEmpty());

    // "<folder>" becomes the data folder itself. It exists but cannot be opened as a file, which
    // makes the write fail on any system and for any user, without changing permissions.
    const QString path = answer == u"<folder>"_s
                             ? data_->path()
                             : (answer.isEmpty() ? QString() : data_->path() + u'/' + answer);
    file_answer_ = path;
    set_current_cell(members_ui(window()).members_table, row_of(u"Max Mustermann"_s), 0);
    // Worked out before the click, because the proposal depends on the folder last used and the
    // export itself may change that.
    const QString proposed = start_path(FileFolder::Documents, u"Max Mustermann - Daten.json"_s);
    QTest::mouseClick(button_with_text(window().members_page(), u"Daten exportieren"_s),
                      Qt::LeftButton);
    QCOMPARE(file_requests_.size(), 1);
    QCOMPARE(file_requests_[0].kind, FileRequest::Kind::Save);
    QCOMPARE(file_requests_[0].caption, u"Daten exportieren"_s);
    // In the documents folder (or the one last used for documents), never the working one.
    QCOMPARE(file_requests_[0].dir, proposed);
    QCOMPARE(file_requests_[0].filter, u"JSON-Dateien (*.json)"_s);
    QCOMPARE(boxes_.size(), box.isEmpty() ? 0 : 1);
    if (box.isEmpty()) {
        return;
    }
    QCOMPARE(boxes_[0].title, box);
    if (box != u"Daten exportiert"_s) {
        QCOMPARE(boxes_[0].icon, QMessageBox::Critical);
        return;
    }
    QCOMPARE(boxes_[0].text,
             u"Die gespeicherten Daten von „Max Mustermann“ und 2 Einträge des Versandprotokolls "
             u"stehen in „%1“."_s.arg(QDir::toNativeSeparators(path)));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonObject member = document[u"Mitglied"_s].toObject();
    QCOMPARE(member[u"Name"_s].toString(), u"Max Mustermann"_s);
    QCOMPARE(member[u"E-Mail"_s].toString(), u"max@example.org"_s);
    QCOMPARE(member[u"Geburtstag"_s].toString(), u"03.07.1985"_s);
    // The key in the exported file is worded differently from the caption of the box in the
    // dialog, "Grußkarte senden". The two are separate texts, so changing one leaves the other
    // alone.
    QCOMPARE(member[u"Glückwunschkarte senden"_s].toString(), u"ja"_s);
    QCOMPARE(document[u"Versandprotokoll"_s].toArray().size(), 2);
}

// The cleaned name becomes part of a path. Separators, leading dots and the marks that Windows
// forbids are dropped, so "../../etc/passwd" shrinks to "etcpasswd" and cannot leave the chosen
// folder. Line breaks and runs of blanks become one blank, umlauts stay, and a name with nothing
// left is replaced by "Mitglied".
void MembersPageTest::member_data_file_name_is_safe_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("file");
    QTest::newRow("plain") << u"Jürgen Groß"_s << u"Jürgen Groß - Daten.json"_s;
    QTest::newRow("a path in the name") << u"../../etc/passwd"_s << u"etcpasswd - Daten.json"_s;
    QTest::newRow("Windows marks") << u"C:\\A<b>|\"c\"?*"_s << u"CAbc - Daten.json"_s;
    QTest::newRow("line breaks and blanks")
        << u"  Anna\n\tBeispiel "_s << u"Anna Beispiel - Daten.json"_s;
    QTest::newRow("nothing left") << u"..."_s << u"Mitglied - Daten.json"_s;
}

void MembersPageTest::member_data_file_name_is_safe() {
    QFETCH(QString, name);
    QFETCH(QString, file);
    QCOMPARE(member_data_file_name(name), file);
}

void MembersPageTest::import_reports_count_and_first_errors() {
    const QString path = data_->path() + u"/liste.csv"_s;
    QByteArray csv = "name,birthday\r\n";
    for (int i = 0; i < 12; ++i) {
        csv += i % 2 == 0 ? ",01.01.1990\r\n" : "Kein Datum,\r\n";
    }
    csv += "Anna,01.02.\r\nBernd,2.3.1980\r\nCarla,1999-12-24\r\n";
    QCOMPARE(write_lines(path, csv), QStringList());
    file_answer_ = path;
    // Asked before the import, which may move the start folder to where the chosen file lies.
    const QString start = start_folder(FileFolder::Documents);
    QTest::mouseClick(button_with_text(window().members_page(), u"CSV importieren"_s),
                      Qt::LeftButton);

    QCOMPARE(file_requests_.size(), 1);
    QCOMPARE(file_requests_[0].kind, FileRequest::Kind::Open);
    QCOMPARE(file_requests_[0].caption, u"CSV importieren"_s);
    QCOMPARE(file_requests_[0].dir, start);
    QCOMPARE(file_requests_[0].filter,
             u"Mitgliederdateien (*.csv *.txt *.vcf *.xlsx *.xlsm *.ods);;"
             u"CSV-Dateien (*.csv *.txt);;vCard-Dateien (*.vcf);;"
             u"Excel-Arbeitsmappen (*.xlsx *.xlsm);;OpenDocument-Tabellen (*.ods);;"
             u"Alle Dateien (*)"_s);
    QCOMPARE(boxes_.size(), 1);
    // Rows were left out: a warning, naming each row by its line and its member.
    QCOMPARE(boxes_[0].icon, QMessageBox::Warning);
    QCOMPARE(boxes_[0].title, u"CSV importiert"_s);
    QStringList expected{u"3 Mitglieder importiert."_s, QString()};
    for (int record = 2; record < 12; ++record) {
        expected.append(record % 2 == 0
                            ? u"Zeile %1: Name fehlt."_s.arg(record)
                            : u"Zeile %1 (Kein Datum): Geburtstag fehlt."_s.arg(record));
    }
    expected.append(u"... und 2 weitere Fehler."_s);
    QCOMPARE(boxes_[0].text.split(u'\n'), expected);
    // Soonest birthday first, counted from 3 July.
    QCOMPARE(shown_names(), (QStringList{u"Carla"_s, u"Anna"_s, u"Bernd"_s}));
    QCOMPARE(stat_value(members_ui(window()).stat_total), u"3"_s);

    // Cancelled: nothing read, nothing shown.
    file_answer_.clear();
    window().members_page()->import_members();
    QCOMPARE(boxes_.size(), 1);
    QCOMPARE(window().members.list().size(), 3);
}

void MembersPageTest::import_failure_is_reported_data() {
    QTest::addColumn<QString>("file");       // relative to the data folder
    QTest::addColumn<QByteArray>("content"); // empty: not written
    QTest::addColumn<QString>("message");    // a part of the store's message
    QTest::newRow("missing file") << u"fehlt.csv"_s << QByteArray() << u"kann nicht gelesen"_s;
    // The dot makes the path point to the data folder itself, which exists but is no file that can
    // be read.
    QTest::newRow("a folder") << u"."_s << QByteArray() << u"kann nicht gelesen"_s;
    // Bytes that are no UTF-8 are read as Windows-1252 now (ImportPreviewTest); a file with
    // null bytes is no text at all.
    QTest::newRow("not text") << u"bild.csv"_s
                              << QByteArray("name,birthday\r\nJ\0rgen,1.1.\r\n", 27)
                              << u"keine Textdatei"_s;
    // No fixed wording is expected for this one: the empty message column only asks that the box
    // says something at all.
    QTest::newRow("quote never closed")
        << u"offen.csv"_s << QByteArray("name,birthday\r\n\"Anna,1.1.\r\nBernd,2.2.\r\n")
        << QString();
}

void MembersPageTest::import_failure_is_reported() {
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    // One member is stored beforehand. After the failed import it has to be the only one, both in
    // the store and in the table, so an import that emptied or half filled the list would be
    // noticed.
    add({CLUB[0]});
    const QString path = data_->path() + u'/' + file;
    // The rows without content are the ones where nothing is to be written: either the file has to
    // be missing or the path is a folder.
    if (!content.isEmpty()) {
        QCOMPARE(write_lines(path, content), QStringList());
    }
    file_answer_ = path;
    window().members_page()->import_members();
    QCOMPARE(boxes_.size(), 1);
    QCOMPARE(boxes_[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes_[0].title, u"CSV-Import fehlgeschlagen"_s);
    QVERIFY(!boxes_[0].text.isEmpty());
    if (!message.isEmpty()) {
        QVERIFY2(boxes_[0].text.contains(message), qPrintable(boxes_[0].text));
    }
    QCOMPARE(window().members.list().size(), 1);
    QCOMPARE(shown_names(), QStringList{CLUB[0].name});
    // The window goes on working.
    window().members_page()->refresh_members();
    QCOMPARE(stat_value(members_ui(window()).stat_total), u"1"_s);
}

void MembersPageTest::a_store_failure_stores_nothing() {
    // The store refuses the third row, as a full disk or a lock held elsewhere would.
    window().conn.db().exec("CREATE TRIGGER refuse BEFORE INSERT ON members WHEN NEW.name = 'Carla'"
                            " BEGIN SELECT RAISE(ABORT, 'Datenbank voll'); END");
    const QString path = data_->path() + u"/liste.csv"_s;
    // Anna and Bernd would be stored without trouble, Carla sets off the trigger, and Dora comes
    // after it. None of the four may be left, so the first two have to be rolled back.
    QCOMPARE(write_lines(path, "name,birthday\r\nAnna,1.1.\r\nBernd,2.2.\r\nCarla,3.3.\r\n"
                               "Dora,4.4.\r\n"),
             QStringList());
    file_answer_ = path;
    window().members_page()->import_members();
    QCOMPARE(boxes_.size(), 1);
    QCOMPARE(boxes_[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes_[0].title, u"CSV-Import fehlgeschlagen"_s);
    QVERIFY2(boxes_[0].text.contains(u"Datenbank voll"_s), qPrintable(boxes_[0].text));
    QVERIFY2(boxes_[0].text.contains(u"nichts gespeichert"_s), qPrintable(boxes_[0].text));
    // One transaction: the rows before the failure are not kept either.
    QCOMPARE(shown_names(), QStringList());
    QCOMPARE(window().members.list().size(), 0);
    QCOMPARE(stat_value(members_ui(window()).stat_total), u"0"_s);
}

void MembersPageTest::export_writes_the_file() {
    // Added in the wrong order on purpose of the check: both have their birthday on 3 July, so the
    // file lists them by name, Erika before Max.
    add({CLUB[1], CLUB[0]});
    const QString path = data_->path() + u"/mitglieder.csv"_s;
    file_answer_ = path;
    // The comma file for scripts is the second of the file types offered.
    filter_answer_ = export_file_types()[1].filter;
    const QString proposed = start_path(FileFolder::Documents, u"mitglieder.csv"_s);
    QTest::mouseClick(button_with_text(window().members_page(), u"CSV exportieren"_s),
                      Qt::LeftButton);
    QCOMPARE(file_requests_.size(), 1);
    QCOMPARE(file_requests_[0].kind, FileRequest::Kind::Save);
    QCOMPARE(file_requests_[0].caption, u"CSV exportieren"_s);
    QCOMPARE(file_requests_[0].dir, proposed);
    QCOMPARE(file_requests_[0].filter,
             u"CSV für Excel (Semikolon) (*.csv);;CSV (Komma, UTF-8) (*.csv);;vCard (*.vcf);;"
             u"Kalender (iCalendar) (*.ics);;Excel-Arbeitsmappe (*.xlsx)"_s);
    // The page proposes the semicolon file; the handler noted that before it put the comma file in
    // its place. The extension is .csv for both, so only the filter tells the page which one is
    // meant.
    QCOMPARE(offered_filter_, u"CSV für Excel (Semikolon) (*.csv)"_s);
    QCOMPARE(boxes_.size(), 1);
    QCOMPARE(boxes_[0].title, u"CSV exportiert"_s);
    QCOMPARE(boxes_[0].text, u"Export abgeschlossen."_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Compared byte for byte, including the line ends. Erika's birthday has no year and keeps its
    // last dot, her 0 stands for inactive, and Max's empty note leaves a comma at the end of his
    // line.
    QCOMPARE(file.readAll(),
             QByteArray("name,email,birthday,group,active,note\r\n"
                        "Erika Beispiel,erika@example.org,03.07.,Chor,0,Kassenwartin\r\n"
                        "Max Mustermann,max@example.org,03.07.1985,Demo-Team,1,\r\n"));
    // Cancelled: nothing written, nothing shown.
    file_answer_.clear();
    window().members_page()->export_members();
    QCOMPARE(boxes_.size(), 1);
}

void MembersPageTest::export_failure_is_reported_data() {
    QTest::addColumn<QString>("target"); // relative to the data folder
    QTest::newRow("missing folder") << u"fehlt/mitglieder.csv"_s;
    QTest::newRow("a folder") << u"ordner"_s;
}

void MembersPageTest::export_failure_is_reported() {
    QFETCH(QString, target);
    add({CLUB[0]});
    // The folder is made for both rows. In one it is the target itself, in the other it lies
    // beside the missing one, and at the end it has to be empty in either case.
    QVERIFY(QDir(data_->path()).mkdir(u"ordner"_s));
    file_answer_ = data_->path() + u'/' + target;
    window().members_page()->export_members();
    QCOMPARE(boxes_.size(), 1);
    QCOMPARE(boxes_[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes_[0].title, u"CSV-Export fehlgeschlagen"_s);
    QVERIFY2(boxes_[0].text.contains(u"kann nicht geschrieben werden"_s),
             qPrintable(boxes_[0].text));
    // Nothing left beside the target either.
    const QStringList left =
        QDir(data_->path()).entryList(QDir::Files | QDir::NoDotAndDotDot).filter(u"mitglieder"_s);
    // The data folder may hold other files, so only names with "mitglieder" are looked at. A
    // partly written or temporary file named after the target would turn up here.
    QCOMPARE(left, QStringList());
    QVERIFY(QDir(data_->path() + u"/ordner"_s).isEmpty());
}

void MembersPageTest::changes_run_the_check_for_today_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("added") << u"add"_s;
    QTest::newRow("edited to today") << u"edit"_s;
    QTest::newRow("read from a file") << u"import"_s;
}

void MembersPageTest::changes_run_the_check_for_today() {
    QFETCH(QString, change);
    // A mail server of the test itself, local to this case, so the mail really goes out over SMTP
    // and can be counted. It is declared before the window sends and lives until the last check.
    SmtpFixture server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    const SmtpSettings smtp = server.settings();
    window().settings.set(u"smtp_host"_s, smtp.host);
    window().settings.set(u"smtp_port"_s, QString::number(smtp.port));
    window().settings.set(u"smtp_security"_s, smtp.security);
    window().settings.set(u"smtp_username"_s, QString());
    window().settings.set(u"sender_name"_s, smtp.sender_name);
    window().settings.set(u"sender_email"_s, smtp.sender_email);
    const QDate today = BEFORE_DAILY_TIME.date();
    // Moved on from 07:00, because at the start time of the other cases a change sets off no
    // sending. The date stays 3 July, which all three ways give Anna as her birthday.
    set_clock_for_testing(QDateTime(today, QTime(9, 0)));

    if (change == u"add"_s) {
        answer_dialog([](MemberDialog& dialog) {
            dialog.name_edit->setText(u"Anna"_s);
            dialog.email_edit->setText(u"anna@example.org"_s);
            dialog.birthday_edit->setText(u"03.07.1990"_s);
            dialog.accept();
            return dialog.result();
        });
        window().members_page()->add_member();
    } else if (change == u"edit"_s) {
        // Her birthday is put on 4 July first, so she is not due yet. Only the edit to 3 July
        // makes her a birthday of today, and the one mail counted below has to come from that
        // change.
        add({person(u"Anna"_s, QString(), u"anna@example.org"_s, 4, 7, 1990)});
        set_current_cell(members_ui(window()).members_table, 0, 0);
        answer_dialog([](MemberDialog& dialog) {
            dialog.birthday_edit->setText(u"03.07.1990"_s);
            dialog.accept();
            return dialog.result();
        });
        window().members_page()->edit_member();
    } else {
        const QString path = data_->path() + u"/heute.csv"_s;
        QCOMPARE(write_lines(path, "name,email,birthday\r\nAnna,anna@example.org,03.07.1990\r\n"),
                 QStringList());
        file_answer_ = path;
        window().members_page()->import_members();
    }

    // Exactly one mail for each of the three ways. The day is also noted as checked, and the page
    // already counts her in the tile for today.
    QCOMPARE(server.messages().size(), 1);
    QCOMPARE(window().settings.get(u"last_background_check"_s), u"2024-07-03"_s);
    QCOMPARE(stat_value(members_ui(window()).stat_today), u"1"_s);
    // The run's tray message comes before the import's result box.
    QStringList expected{u"tray 1 Geburtstag erkannt. 1 Mail versendet."_s};
    // The dialog or the preview comes first, the tray message after it. An import ends with its
    // result box besides, which has to wait until the sending is done.
    if (change == u"import"_s) {
        expected.prepend(u"preview"_s);
        expected.append(u"box CSV importiert"_s);
    } else {
        expected.prepend(u"dialog"_s);
    }
    QCOMPARE(events_, expected);
}

void MembersPageTest::page_send_button_sends_today() {
    // The clock still stands at 07:00 and there are no members. Asked for by hand, the check runs
    // all the same, reports its result in a box and notes the day as checked.
    QTest::mouseClick(button_with_text(window().members_page(), u"Heute senden"_s), Qt::LeftButton);
    QCOMPARE(boxes_.size(), 1);
    QCOMPARE(boxes_[0].title, u"Heute senden"_s);
    QCOMPARE(window().settings.get(u"last_background_check"_s), u"2024-07-03"_s);
}

void MembersPageTest::birthday_columns_count_to_the_next_birthday_data() {
    QTest::addColumn<QDate>("today");
    QTest::addColumn<Member>("member");
    QTest::addColumn<QString>("next");
    QTest::addColumn<QString>("turns");
    // Only the birthday, the year and the age setting differ between the rows, so the rest is
    // filled in here. The year may be missing; the age is shared unless a row says otherwise.
    const auto born = [](int day, int month, std::optional<int> year, bool share_age = true) {
        Member member = person(u"Anna"_s, QString(), QString(), day, month, year);
        member.share_age = share_age;
        return member;
    };
    const QDate july3(2024, 7, 3);
    QTest::newRow("today") << july3 << born(3, 7, 1985) << u"heute"_s << u"39"_s;
    QTest::newRow("tomorrow") << july3 << born(4, 7, 1985) << u"morgen"_s << u"39"_s;
    QTest::newRow("in 12 days") << july3 << born(15, 7, 2000) << u"in 12 Tagen"_s << u"24"_s;
    // One day late means the next year: from 3 July 2024 to 3 July 2025 are 365 days, so 2 July
    // 2025 is 364 days away. The age belongs to that coming birthday, 2025 - 1990 = 35.
    QTest::newRow("yesterday: next year")
        << july3 << born(2, 7, 1990) << u"in 364 Tagen"_s << u"35"_s;
    QTest::newRow("year not known")
        << july3 << born(4, 7, std::nullopt) << u"morgen"_s << QString();
    // The year is known, so the age could be worked out. It stays empty because the member does
    // not want it told, and the table respects that like the mails do.
    QTest::newRow("age not to be told")
        << july3 << born(4, 7, 1985, false) << u"morgen"_s << QString();
    // The year of the coming birthday counts, not that of today: on 31 December 2024 the next one
    // is 1 January 2025, which makes 25 and not 24.
    QTest::newRow("over the year end")
        << QDate(2024, 12, 31) << born(1, 1, 2000) << u"morgen"_s << u"25"_s;
    // 2023 has no 29 February, so the birthday is kept on the 28th, one day after the 27th. In the
    // leap year below, the 28th is still the day before, and "morgen" is right again.
    QTest::newRow("29 February in a common year")
        << QDate(2023, 2, 27) << born(29, 2, 2000) << u"morgen"_s << u"23"_s;
    QTest::newRow("29 February on 28 February of a leap year")
        << QDate(2024, 2, 28) << born(29, 2, 2000) << u"morgen"_s << u"24"_s;
}

void MembersPageTest::birthday_columns_count_to_the_next_birthday() {
    QFETCH(QDate, today);
    QFETCH(Member, member);
    QFETCH(QString, next);
    QFETCH(QString, turns);
    set_clock_for_testing(QDateTime(today, QTime(7, 0)));
    add({member});
    const QTableView* table = members_ui(window()).members_table;
    QCOMPARE(cell_text(table, 0, MembersPage::NEXT_BIRTHDAY_COLUMN), next);
    QCOMPARE(cell_text(table, 0, MembersPage::TURNS_COLUMN), turns);
    // On screen the two columns stand right of "Geburtstag".
    const QHeaderView* header = table->horizontalHeader();
    // visualIndex gives the place on screen for a logical column. The two columns are last in the
    // model but moved in the header, so code that uses column numbers does not change with their
    // place.
    QCOMPARE(header->visualIndex(MembersPage::NEXT_BIRTHDAY_COLUMN), header->visualIndex(3) + 1);
    QCOMPARE(header->visualIndex(MembersPage::TURNS_COLUMN), header->visualIndex(3) + 2);
}

void MembersPageTest::header_click_sorts_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QStringList>("names");
    // From 3 July: Max today, Zoe 30 July, Bernd 12 November, Erika 1 June (next year).
    QTest::newRow("default: next birthday")
        << -1 << 0
        << QStringList{u"Max Mustermann"_s, u"Zoe Zander"_s, u"Bernd Brot"_s, u"Erika Beispiel"_s};
    // One click is enough to turn the order round, because the table is already sorted by this
    // column, ascending, when it opens.
    QTest::newRow("next birthday, latest first")
        << int(MembersPage::NEXT_BIRTHDAY_COLUMN) << 1
        << QStringList{u"Erika Beispiel"_s, u"Bernd Brot"_s, u"Zoe Zander"_s, u"Max Mustermann"_s};
    QTest::newRow("birthday column: next birthday too")
        << 3 << 1
        << QStringList{u"Max Mustermann"_s, u"Zoe Zander"_s, u"Bernd Brot"_s, u"Erika Beispiel"_s};
    QTest::newRow("name") << 0 << 1
                          << QStringList{u"Bernd Brot"_s, u"Erika Beispiel"_s, u"Max Mustermann"_s,
                                         u"Zoe Zander"_s};
    QTest::newRow("name, descending")
        << 0 << 2
        << QStringList{u"Zoe Zander"_s, u"Max Mustermann"_s, u"Erika Beispiel"_s, u"Bernd Brot"_s};
    // Case and umlauts as a German reader sorts them; the empty group first.
    QTest::newRow("group") << 1 << 1
                           << QStringList{u"Zoe Zander"_s, u"Erika Beispiel"_s, u"Max Mustermann"_s,
                                          u"Bernd Brot"_s};
    // Unknown ages last: Erika's year is not known.
    QTest::newRow("turns") << int(MembersPage::TURNS_COLUMN) << 1
                           << QStringList{u"Zoe Zander"_s, u"Max Mustermann"_s, u"Bernd Brot"_s,
                                          u"Erika Beispiel"_s};
    // Three members share the same value here. Among them the next birthday decides: Max today,
    // Zoe on 30 July, Bernd on 12 November.
    QTest::newRow("active first") << 4 << 1
                                  << QStringList{u"Max Mustermann"_s, u"Zoe Zander"_s,
                                                 u"Bernd Brot"_s, u"Erika Beispiel"_s};
}

void MembersPageTest::header_click_sorts() {
    QFETCH(int, column);
    QFETCH(int, clicks);
    QFETCH(QStringList, names);
    QList<Member> club = CLUB;
    // Erika is moved to 1 June, which has just passed. In CLUB she shares 3 July with Max, and the
    // order by next birthday would then rest on the names.
    club[1].birthday_day = 1;
    club[1].birthday_month = 6;
    add(club);
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    QTableView* table = members_ui(window()).members_table;
    for (int i = 0; i < clicks; ++i) {
        click_header(table, column);
    }
    QCOMPARE(shown_names(), names);
    // Without a click the header still has to show the order in force, by next birthday and
    // ascending; -1 in the row stands for that case.
    if (column >= 0) {
        QCOMPARE(table->horizontalHeader()->sortIndicatorSection(), column);
    } else {
        QCOMPARE(table->horizontalHeader()->sortIndicatorSection(),
                 int(MembersPage::NEXT_BIRTHDAY_COLUMN));
        QCOMPARE(table->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
    }
    // The order stays under a search and across a refresh; ids stay with their rows.
    members_ui(window()).member_search_edit->setText(u"b"_s);
    window().members_page()->refresh_members();
    QStringList searched = names;
    // The search for "b" keeps Bernd Brot and Erika Beispiel. No text in the rows of Zoe and Max
    // holds that letter, so taking those two out of the expected list, in whatever order it is,
    // gives the rows that remain.
    searched.removeAll(u"Zoe Zander"_s);
    searched.removeAll(u"Max Mustermann"_s);
    QCOMPARE(shown_names(), searched);
    for (int row = 0; row < row_count(table); ++row) {
        const qint64 id = cell_data(table, row, 0, Qt::UserRole).toLongLong();
        QCOMPARE(window().members.get(id)->name, cell_text(table, row, 0));
        QCOMPARE(cell_text(table, row, 6), QString::number(id));
    }
}

void MembersPageTest::todays_rows_are_highlighted() {
    add(CLUB);
    // The tint is also read from the screen at the end, so the members page has to be the one in
    // front.
    window().show_page(window().pages->indexOf(window().members_page()));
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    QTableView* table = members_ui(window()).members_table;
    const QColor tint(0xfc, 0xec, 0xc4);
    const auto background = [table](int row, int column) {
        return cell_data(table, row, column, Qt::BackgroundRole).value<QBrush>().color();
    };
    const int max = row_of(u"Max Mustermann"_s);
    // The whole row is tinted, hidden columns included, so a column shown later does not leave a
    // gap.
    for (int column = 0; column < table->model()->columnCount(); ++column) {
        QCOMPARE(background(max, column), tint);
    }
    QCOMPARE(cell_data(table, max, 0, Qt::ToolTipRole).toString(), u"Hat heute Geburtstag"_s);
    // Erika has her birthday today too, but is inactive: no mail, no mark.
    for (const QString& name : {u"Erika Beispiel"_s, u"Zoe Zander"_s, u"Bernd Brot"_s}) {
        QVERIFY(!cell_data(table, row_of(name), 0, Qt::BackgroundRole).isValid());
    }
    // And the tint is what the screen shows.
    const QRect cell = table->visualRect(table->model()->index(max, 2));
    // Grabs one cell and takes its most frequent colour, so the letters in it do not matter. A
    // small distance is allowed, as the style may shift the colour a little. This notices a style
    // sheet that paints over the model's background.
    const QImage shot = table->viewport()->grab(cell).toImage();
    QVERIFY2(colour_distance(dominant_colour(shot), tint) < 12,
             qPrintable(dominant_colour(shot).name()));
}

void MembersPageTest::tiles_and_group_filter_the_table_data() {
    QTest::addColumn<QString>("tile");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("names");
    const QStringList all{u"Erika Beispiel"_s, u"Max Mustermann"_s, u"Zoe Zander"_s,
                          u"Bernd Brot"_s};
    QTest::newRow("nothing") << QString() << 0 << QString() << QString() << all;
    QTest::newRow("active") << u"Aktiv"_s << 1 << QString() << QString()
                            << QStringList{u"Max Mustermann"_s, u"Zoe Zander"_s, u"Bernd Brot"_s};
    QTest::newRow("active, clicked again") << u"Aktiv"_s << 2 << QString() << QString() << all;
    // Erika has the same birthday but is inactive. The tile's filter leaves her out, just as its
    // number does.
    QTest::newRow("today: active only")
        << u"Heute Geburtstag"_s << 1 << QString() << QString() << QStringList{u"Max Mustermann"_s};
    QTest::newRow("all members") << u"Mitglieder gesamt"_s << 1 << QString() << QString() << all;
    QTest::newRow("group") << QString() << 0 << u"Chor"_s << QString()
                           << QStringList{u"Erika Beispiel"_s};
    QTest::newRow("without a group")
        << QString() << 0 << u"Ohne Gruppe"_s << QString() << QStringList{u"Zoe Zander"_s};
    // The filters add up: Erika is the only one in "Chor" and she is inactive, so nobody passes
    // both.
    QTest::newRow("active and group: nobody")
        << u"Aktiv"_s << 1 << u"Chor"_s << QString() << QStringList{};
    // "03.07" alone finds Erika, Max and, by her note, Zoe. The tile then takes away Erika.
    QTest::newRow("active and search") << u"Aktiv"_s << 1 << QString() << u"03.07"_s
                                       << QStringList{u"Max Mustermann"_s, u"Zoe Zander"_s};
    QTest::newRow("group and search")
        << QString() << 0 << u"Vorstand"_s << u"brot"_s << QStringList{u"Bernd Brot"_s};
}

void MembersPageTest::tiles_and_group_filter_the_table() {
    QFETCH(QString, tile);
    QFETCH(int, clicks);
    QFETCH(QString, group);
    QFETCH(QString, search);
    QFETCH(QStringList, names);
    add(CLUB);
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    const MembersControls ui = members_ui(window());
    QComboBox* groups = control<QComboBox>(window().members_page(), u"Gruppe"_s);
    QStringList offered;
    for (int i = 0; i < groups->count(); ++i) {
        offered.append(groups->itemText(i));
    }
    // Each group is offered once and in alphabetical order, between the two fixed entries. "Ohne
    // Gruppe" is for members like Zoe, whose group is empty.
    QCOMPARE(offered, (QStringList{u"Alle Gruppen"_s, u"Chor"_s, u"Demo-Team"_s, u"Vorstand"_s,
                                   u"Ohne Gruppe"_s}));
    for (int i = 0; i < clicks; ++i) {
        QTest::mouseClick(stat_tile(window().members_page(), tile), Qt::LeftButton);
    }
    if (!group.isEmpty()) {
        groups->setCurrentIndex(groups->findText(group));
    }
    // Set in every row, even when empty, so that the search is applied together with the tile and
    // the group and not instead of them.
    ui.member_search_edit->setText(search);
    QCOMPARE(shown_names(), names);
    // The filters hold across a refresh; the tiles keep counting everybody.
    window().members_page()->refresh_members();
    QCOMPARE(shown_names(), names);
    QCOMPARE(stat_value(ui.stat_total), u"4"_s);
    QCOMPARE(stat_value(ui.stat_today), u"1"_s);
    // The tile that filters says so to a screen reader.
    const bool active_on = tile == u"Aktiv"_s && clicks == 1;
    // The description is filled only while the tile filters, so the second click, which turns the
    // filter off, has to clear it again. The name stays the same in both states.
    QCOMPARE(ui.stat_active->accessibleDescription().isEmpty(), !active_on);
    QCOMPARE(ui.stat_active->accessibleName(), u"Nur aktive Mitglieder zeigen"_s);
}

void MembersPageTest::group_choice_follows_the_members() {
    add(CLUB);
    QComboBox* groups = control<QComboBox>(window().members_page(), u"Gruppe"_s);
    groups->setCurrentIndex(groups->findText(u"Chor"_s));
    QCOMPARE(shown_names(), QStringList{u"Erika Beispiel"_s});
    // The keyboard works the tiles as well: Space on a focused tile.
    QFrame* today = members_ui(window()).stat_today;
    QCOMPARE(today->focusPolicy(), Qt::StrongFocus);
    // Space turns the filter on and a second press turns it off, like a click. With "Chor" still
    // chosen nobody is left in between, since its only member is inactive.
    QTest::keyClick(today, Qt::Key_Space);
    QCOMPARE(window().members_page()->tile_filter(), MembersPage::TileFilter::today);
    QCOMPARE(shown_names(), QStringList{});
    QTest::keyClick(today, Qt::Key_Space);
    QCOMPARE(window().members_page()->tile_filter(), MembersPage::TileFilter::all);
    // The chosen group goes when its last member leaves it; then everybody is shown.
    Member erika = window().members.get(*window().members_page()->all_members()[0].id).value();
    QCOMPARE(erika.name, u"Erika Beispiel"_s);
    erika.group_name = u"Vorstand"_s;
    window().members.save(erika);
    window().members_page()->refresh_members();
    // A group that no longer exists cannot stay chosen: the table would be empty with no hint of
    // why. The choice goes back to the first entry, the group leaves the list, and all four
    // members are shown.
    QCOMPARE(groups->currentText(), u"Alle Gruppen"_s);
    QCOMPARE(shown_names().size(), 4);
    QCOMPARE(groups->findText(u"Chor"_s), -1);
}

void MembersPageTest::empty_table_says_what_to_do() {
    window().members_page()->refresh_members();
    const QLabel* hint = control<QLabel>(window().members_page(), u"Hinweis zur Mitgliederliste"_s);
    // isHidden() and not isVisible(), because the window is never shown in this case. Every widget
    // in it counts as not visible, whether the page has hidden it or not.
    QVERIFY(!hint->isHidden());
    QCOMPARE(hint->text(), u"Noch keine Mitglieder – „Neu“ oder „CSV importieren“"_s);
    add(CLUB);
    QVERIFY(hint->isHidden());
    members_ui(window()).member_search_edit->setText(u"xyz"_s);
    QVERIFY(!hint->isHidden());
    // Two reasons for an empty table, two texts: without any members the hint says how to add
    // some, with members it points to the search and the filters.
    QCOMPARE(hint->text(), u"Kein Mitglied passt zu Suche und Filter."_s);
    members_ui(window()).member_search_edit->clear();
    QVERIFY(hint->isHidden());
}

void MembersPageTest::table_keys_open_and_delete_data() {
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<QString>("event");
    QTest::newRow("Return") << Qt::Key_Return << u"dialog"_s;
    QTest::newRow("Enter") << Qt::Key_Enter << u"dialog"_s;
    QTest::newRow("F2") << Qt::Key_F2 << u"dialog"_s;
    QTest::newRow("Entf") << Qt::Key_Delete << u"box Mitglied löschen"_s;
}

void MembersPageTest::table_keys_open_and_delete() {
    QFETCH(Qt::Key, key);
    QFETCH(QString, event);
    add(CLUB);
    QTableView* table = members_ui(window()).members_table;
    // Without a current row nothing happens.
    QTest::keyClick(table, key);
    QVERIFY(events_.isEmpty());
    set_current_cell(table, row_of(u"Zoe Zander"_s), 2);
    // Refused on purpose, so that the Delete key only asks. The number of members can then be
    // compared in the same way for all four keys.
    question_answer_ = QMessageBox::No;
    QString opened;
    answer_dialog([&opened](MemberDialog& dialog) {
        opened = dialog.name_edit->text();
        return int(QDialog::Rejected);
    });
    QTest::keyClick(table, key);
    QCOMPARE(events_, QStringList{event});
    // Proves that the key opened the member of the current row. For the Delete key no dialog runs,
    // so the text stays empty and the question names the member instead.
    QCOMPARE(opened, event == u"dialog"_s ? u"Zoe Zander"_s : QString());
    if (event != u"dialog"_s) {
        QVERIFY(boxes_[0].text.startsWith(u"„Zoe Zander“ wirklich löschen?"_s));
    }
    QCOMPARE(window().members.list().size(), CLUB.size());
}

void MembersPageTest::tab_leaves_the_table() {
    add(CLUB);
    window().show();
    // Waits until the window is active and not only on screen, because keyboard focus is given
    // only in an active window.
    QVERIFY(QTest::qWaitForWindowActive(&window()));
    window().show_page(window().pages->indexOf(window().members_page()));
    QTableView* table = members_ui(window()).members_table;
    QVERIFY(!table->tabKeyNavigation());
    table->setFocus();
    set_current_cell(table, 0, 0);
    QTRY_COMPARE(QApplication::focusWidget(), table);
    QTest::keyClick(table, Qt::Key_Tab);
    // With Tab moving from cell to cell, a keyboard user would have to go through the whole table
    // to get out. The current cell stays where it was, so coming back continues at the same place.
    QVERIFY(QApplication::focusWidget() != table);
    QCOMPARE(current_row(table), 0);
    QCOMPARE(current_column(table), 0);
    // The arrows still move inside.
    table->setFocus();
    // Focus can arrive a moment later, so the check is repeated for a while instead of being made
    // once.
    QTRY_COMPARE(QApplication::focusWidget(), table);
    QTest::keyClick(table, Qt::Key_Down);
    QCOMPARE(current_row(table), 1);
}

void MembersPageTest::window_shortcuts_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("Ctrl+N from the log") << u"log"_s << Qt::Key_N << QStringList{u"dialog"_s};
    QTest::newRow("Ctrl+F from the options") << u"options"_s << Qt::Key_F << QStringList{};
    QTest::newRow("Ctrl+S on the options")
        << u"options"_s << Qt::Key_S << QStringList{u"box Gespeichert"_s};
    QTest::newRow("Ctrl+S in the editor")
        << u"editor"_s << Qt::Key_S << QStringList{u"box Gespeichert"_s};
    // Nothing to save on this page, so the key does nothing: no box, and the changes waiting on
    // the other pages stay unsaved.
    QTest::newRow("Ctrl+S on the members page") << u"members"_s << Qt::Key_S << QStringList{};
}

void MembersPageTest::window_shortcuts() {
    QFETCH(QString, page);
    QFETCH(Qt::Key, key);
    QFETCH(QStringList, events);
    add(CLUB);
    window().show();
    QVERIFY(QTest::qWaitForWindowActive(&window()));
    const QHash<QString, QWidget*> pages{{u"log"_s, window().log_page()},
                                         {u"options"_s, window().options_page()},
                                         {u"editor"_s, window().editor_page()},
                                         {u"members"_s, window().members_page()}};
    window().show_page(window().pages->indexOf(pages[page]));
    const OptionsControls options = options_ui(window());
    const EditorControls editor = editor_ui(window());
    // Both pages get an unsaved change before the key is pressed, whichever page is shown. Only so
    // can the end of the case tell that one of them was saved and the other was not.
    options.sender_name_edit->setText(u"Chor am Markt"_s);
    editor.direct_subject_edit->setText(u"Alles Gute, {vorname}!"_s);
    QTest::keyClick(&window(), key, Qt::ControlModifier);
    QCOMPARE(events_, events);
    // Ctrl+N and Ctrl+F lead to the members page from wherever the user is; Ctrl+S stays on the
    // page it saves.
    if (key == Qt::Key_N || key == Qt::Key_F) {
        QCOMPARE(window().pages->currentWidget(), window().members_page());
    } else {
        QCOMPARE(window().pages->currentWidget(), pages[page]);
    }
    if (key == Qt::Key_F) {
        QTRY_COMPARE(QApplication::focusWidget(), members_ui(window()).member_search_edit);
    }
    // Only the page shown is saved.
    QCOMPARE(window().settings.get(u"sender_name"_s) == u"Chor am Markt"_s,
             key == Qt::Key_S && page == u"options"_s);
    // Compares two truth values, so it checks both directions: the text is stored when the editor
    // was shown and Ctrl+S pressed, and it is not stored in any other row.
    QCOMPARE(window().templates.get(u"direct"_s).subject == u"Alles Gute, {vorname}!"_s,
             key == Qt::Key_S && page == u"editor"_s);
}

void MembersPageTest::deletion_can_be_taken_back_data() {
    QTest::addColumn<bool>("undo");
    QTest::newRow("Rückgängig") << true;
    QTest::newRow("bar closed") << false;
}

void MembersPageTest::deletion_can_be_taken_back() {
    QFETCH(bool, undo);
    Member zoe = CLUB[2];
    // Two choices that differ from what a member has by default. If the undo built the member anew
    // from name and address only, the comparison below would notice.
    zoe.share_age = false;
    zoe.send_card = false;
    zoe = window().members.save(zoe);
    window().logs.add(zoe, zoe.email, u"direct"_s, u"2023-07-30"_s, u"sent"_s);
    add({CLUB[0]});
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    QWidget* page = window().members_page();
    // Found by its object name. It exists from the start and is only hidden, so the same pointer
    // serves before and after the deletion.
    QFrame* bar = page->findChild<QFrame*>(u"messageBar"_s);
    QVERIFY(bar);
    QVERIFY(bar->isHidden());
    set_current_cell(members_ui(window()).members_table, row_of(zoe.name), 0);
    // question_answer_ is still Yes from init, so the question is answered and the row disappears
    // at once.
    QTest::keyClick(members_ui(window()).members_table, Qt::Key_Delete);
    QCOMPARE(shown_names(), QStringList{u"Max Mustermann"_s});
    QVERIFY(!bar->isHidden());
    QCOMPARE(control<QLabel>(page, u"Meldung"_s)->text(), u"„Zoe Zander“ gelöscht."_s);
    // The offer lasts a few seconds.
    const auto* timer = page->findChild<QTimer*>(u"undoTimer"_s);
    // Single-shot, so the offer ends once by itself; the case does not wait for that but closes
    // the bar by hand. Both ways out have to stop the timer, or it would go off later for an offer
    // that is already settled.
    QVERIFY(timer && timer->isActive() && timer->isSingleShot());
    QCOMPARE(timer->interval(), MembersPage::UNDO_MS);
    if (undo) {
        QTest::mouseClick(control<QPushButton>(page, u"Rückgängig"_s), Qt::LeftButton);
    } else {
        window().members_page()->dismiss_undo();
        // A stray press after the bar closed brings nothing back.
        window().members_page()->undo_delete();
    }
    QVERIFY(bar->isHidden());
    QVERIFY(!timer->isActive());
    const QList<Member> stored = window().members.list();
    QCOMPARE(stored.size(), undo ? 2 : 1);
    if (undo) {
        // The second in store order: Max on 3 July comes before Zoe on 30 July, although she was
        // saved first.
        const Member back = stored[1];
        QCOMPARE(back.name, zoe.name);
        Member expected = zoe;
        // The id is left out of this comparison and checked by itself further down, so a failure
        // tells whether the data or the id was lost.
        expected.id = back.id;
        QCOMPARE(back, expected);
        QCOMPARE(shown_names(), (QStringList{u"Max Mustermann"_s, u"Zoe Zander"_s}));
    }
    // Taken back, the member keeps its id and its send-log rows, so that nothing already sent
    // goes out again; deleted for good, the row stays without name and address.
    const QList<LogEntry> rows = window().logs.list();
    QCOMPARE(rows.size(), 1);
    if (undo) {
        QCOMPARE(stored[1].id, zoe.id);
        QCOMPARE(rows[0].member_id, zoe.id);
        QCOMPARE(rows[0].member_name, zoe.name);
        QCOMPARE(rows[0].recipient_email, zoe.email);
    } else {
        QCOMPARE(rows[0].member_name, QString());
        QCOMPARE(rows[0].recipient_email, QString());
    }
}

void MembersPageTest::dialog_warns_without_an_address_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("warning"); // empty: no warning
    QTest::newRow("no address") << u"Anna Beispiel"_s << QString()
                                << u"Ohne E-Mail-Adresse bekommt Anna Beispiel keine Grußkarte."_s;
    QTest::newRow("blanks only, name with blanks")
        << u"  Anna  "_s << u"   "_s << u"Ohne E-Mail-Adresse bekommt Anna keine Grußkarte."_s;
    QTest::newRow("no name yet") << QString() << QString()
                                 << u"Ohne E-Mail-Adresse bekommt das Mitglied keine "
                                    u"Grußkarte."_s;
    QTest::newRow("with an address") << u"Anna"_s << u"anna@example.org"_s << QString();
}

void MembersPageTest::dialog_warns_without_an_address() {
    QFETCH(QString, name);
    QFETCH(QString, email);
    QFETCH(QString, warning);
    bool warned_at_first = false;
    bool hidden = false;
    QString text;
    QVariant role;
    answer_dialog([&](MemberDialog& dialog) {
        const QLabel* label = control<QLabel>(&dialog, u"Hinweis zur E-Mail-Adresse"_s);
        // A fresh dialog warns at once; typing updates it.
        warned_at_first = !label->isHidden();
        // Typed key by key, as a user would, so the label has to follow each change. In the row
        // without a name nothing is typed, and the text speaks of "das Mitglied" instead.
        QTest::keyClicks(dialog.name_edit, name);
        QTest::keyClicks(dialog.email_edit, email);
        // The state of the label is taken down here, before the case fills in what is missing,
        // because setting the name would change the text again.
        hidden = label->isHidden();
        text = label->text();
        role = label->property("role");
        dialog.birthday_edit->setText(u"1.2."_s);
        // The dialog does not accept an empty name. One is filled in so that this row too can show
        // that the missing address does not stand in the way of saving.
        if (name.trimmed().isEmpty()) {
            dialog.name_edit->setText(u"Anna"_s);
        }
        dialog.accept();
        return dialog.result();
    });
    window().members_page()->add_member();
    QVERIFY(warned_at_first);
    QCOMPARE(hidden, warning.isEmpty());
    // Where no warning is expected the label is hidden, and what its text says then does not
    // matter.
    if (!warning.isEmpty()) {
        QCOMPARE(text, warning);
        QCOMPARE(role, QVariant(u"warning"_s));
    }
    // A warning, not a refusal: the member is stored without a box.
    QCOMPARE(events_.value(0), u"dialog"_s);
    QVERIFY(boxes_.isEmpty());
    QCOMPARE(window().members.list().size(), 1);
    // An address of blanks only is stored as an empty one, the same as if the field had been left
    // alone.
    QCOMPARE(window().members.list()[0].email, email.trimmed());
}

LINDORA_GUI_TEST_MAIN(MembersPageTest)
#include "test_gui_members.moc"
