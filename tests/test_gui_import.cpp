// The import preview of the members page and the export's file types, against a real database
// file: what the preview shows and lets the user change, what "Importieren" and "Abbrechen"
// store, the result box, and the files the export writes. Dialogs are answered through the
// dialog seam; the clock is pinned.

#include "lindora/base/clock.h"
#include "lindora/db/members.h"
#include "lindora/formats/csv.h"
#include "lindora/formats/member_export.h"
#include "lindora/formats/spreadsheet.h"
#include "lindora/gui/import_preview_dialog.h"
#include "lindora/gui/main_window.h"
#include "test_gui_support.h"
#include "test_storage_fixture.h"
#include "tests/support/gui_case.h"
#include "tests/support/gui_window.h"
#include "tests/support/smtp_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTableWidget>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;
using namespace lindora;
using namespace lindora::test;

namespace {

// Both times lie on 3 July, ANNA's birthday, one on each side of the daily check at 8:00. Tests
// can so import a birthday of today with or without mails falling due.
const QDateTime BEFORE_DAILY_TIME(QDate(2024, 7, 3), QTime(7, 0));
const QDateTime AFTER_DAILY_TIME(QDate(2024, 7, 3), QTime(9, 0));

// Columns of the preview table.
enum { LINE, STATUS, NAME, BIRTHDAY, HINT, EMAIL, GROUP, ACTIVE, NOTE };

// A write that stores fewer bytes than given counts as a failure, as does a file that can't be
// opened.
bool write_file(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A file that can't be opened gives an empty array, so a missing export fails the caller's check
// of its first bytes.
QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The texts of one column of the preview table, hidden rows left out.
QStringList column_texts(const QTableWidget* table, int column) {
    // With rows hidden, positions in this list no longer match the table's rows: when just the
    // marked rows show, entry 0 is table row 1.
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (!table->isRowHidden(row)) {
            texts.append(table->item(row, column)->text());
        }
    }
    return texts;
}

// Sorted, so that comparisons don't depend on the order in which the store returns members. Equal
// names are kept, which lets a test see that a duplicate was added a second time.
QStringList names_of(const QList<Member>& members) {
    QStringList names;
    for (const Member& member : members) {
        names.append(member.name);
    }
    names.sort();
    return names;
}

// The stored club the duplicates are measured against.
const Member ANNA =
    test::make_member(u"Anna Beispiel"_s, 3, 7, 1985, u"anna@example.org"_s, true, u"Chor"_s);

// A German Excel's "CSV (Trennzeichen-getrennt)": semicolons, Windows-1252. Line 3 is Anna
// again, line 4 has a date that does not exist, line 5 repeats line 2.
const QByteArray EXCEL_FILE("Name;E-Mail;Geburtstag;Gruppe;Info\r\n"
                            "J\xfcrgen M\xfcller;juergen@example.org;05.03.1985;Chor;Tenor\r\n"
                            "Anna Beispiel;anna@example.org;03.07.1985;Vorstand;\r\n"
                            "Dieter Gro\xdf;dieter@example.org;31.02.1990;;\r\n"
                            "J\xfcrgen M\xfcller;;05.03.1985;;\r\n");

} // namespace

// Each test runs a real import or export while the dialogs are answered from the fields below. The
// handlers installed by init read those fields at the moment a dialog appears, so a test sets its
// answers first and then starts the action. Boxes, tray messages and previews are noted in
// events_, which makes their order testable.
class ImportPreviewTest : public QObject, private GuiCase<> {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void preview_shows_rows_problems_and_duplicates();
    void preview_controls_have_names();
    void cancel_stores_nothing();
    void files_are_read_as_they_come_data();
    void files_are_read_as_they_come();
    void mapping_change_changes_what_is_stored();
    void separator_and_encoding_can_be_changed();
    void unreadable_choice_keeps_the_reading();
    void stray_bytes_are_named_and_the_reading_can_be_chosen();
    void duplicates_policy_data();
    void duplicates_policy();
    void result_box_lists_what_was_left_out();
    void birthday_today_is_told_and_skipped_duplicates_send_nothing();
    void export_offers_every_file_type_data();
    void export_offers_every_file_type();
    void renamed_export_asks_before_replacing();
    void a_workbook_offers_its_sheets();
    void export_as_workbook_reads_back();

private:
    // Usable from init to cleanup, while window_ holds a window.
    MainWindow& window() { return *window_; }
    QString write(const QString& name, const QByteArray& content);
    // Chooses path in the open dialog and answers the preview with answer.
    void import_file(const QString& path, std::function<int(ImportPreviewDialog&)> answer);
    void configure_smtp(const SmtpFixture& server);

    // "box <title>", "tray <text>", "preview", in order.
    QStringList events_;
    // The full requests behind the "box" entries of events_, for checks of icon, title and text.
    QList<MessageRequest> boxes_;
    // Given to every file dialog, for opening and for saving. Left empty, it stands for a
    // cancelled dialog.
    QString file_answer_;
    // The file type chosen in the dialog; empty leaves the offered one in place.
    QString filter_answer_;
    // Used for boxes that have a Yes button. The others are answered with OK.
    QMessageBox::StandardButton question_answer_ = QMessageBox::Yes;
    // Drives the preview and returns its result as a QDialog code.
    std::function<int(ImportPreviewDialog&)> preview_answer_;
};

// The order matters: begin_case comes first, then the answers are reset and the handlers
// installed, and the window is built last. A dialog that opens while the window is being built
// thus already meets a handler.
void ImportPreviewTest::init() {
    begin_case(BEFORE_DAILY_TIME);
    events_.clear();
    boxes_.clear();
    file_answer_.clear();
    filter_answer_.clear();
    question_answer_ = QMessageBox::Yes;
    // A test that sets no answer of its own cancels the preview and so imports nothing.
    preview_answer_ = [](ImportPreviewDialog&) { return int(QDialog::Rejected); };
    dialogs_ = std::make_unique<ScopedDialogHandler>(DialogHandler{
        [this](QWidget*, const MessageRequest& request) {
            events_.append(u"box "_s + request.title);
            boxes_.append(request);
            // A Yes button marks a question. Both kinds of box are recorded the same way.
            return request.buttons.testFlag(QMessageBox::Yes) ? question_answer_ : QMessageBox::Ok;
        },
        [this](QWidget*, const FileRequest& request) {
            if (request.selected_filter != nullptr && !filter_answer_.isEmpty()) {
                *request.selected_filter = filter_answer_;
            }
            return file_answer_;
        },
        {},
        [this](QDialog& dialog) {
            // The dialog seam hands over any dialog. One that is not the preview is rejected and
            // leaves no entry in events_.
            auto* preview = qobject_cast<ImportPreviewDialog*>(&dialog);
            if (preview == nullptr) {
                return int(QDialog::Rejected);
            }
            events_.append(u"preview"_s);
            return preview_answer_(*preview);
        }});
    // Tray messages go into the same list as boxes and previews, so a test can tell whether a mail
    // run came before or after the result box.
    window_ = window_with_test_tray([this](const TrayAutomation::TrayMessage& message) {
        events_.append(u"tray "_s + message.text);
    });
}

void ImportPreviewTest::cleanup() {
    end_case();
}

// Creates the file in the case's data folder and returns its full path. A failure ends the
// program, because QVERIFY can't be used in a function that returns a value.
QString ImportPreviewTest::write(const QString& name, const QByteArray& content) {
    const QString path = data_->path() + u'/' + name;
    if (!write_file(path, content)) {
        qFatal("cannot write %s", qPrintable(path));
    }
    return path;
}

// The file dialog, the preview and the result box are all answered by handlers, so the whole
// import is over when this returns and the caller can check the store at once. The callable stays
// in preview_answer_ afterwards. Callers often capture local variables by reference, so a further
// import in the same test sets a new one.
void ImportPreviewTest::import_file(const QString& path,
                                    std::function<int(ImportPreviewDialog&)> answer) {
    file_answer_ = path;
    preview_answer_ = std::move(answer);
    window().members_page()->import_members();
}

// Points the window at the test server. Callers start the server first and then pass it in.
// Settings are stored as text, so the port is converted, and the user name is left empty.
void ImportPreviewTest::configure_smtp(const SmtpFixture& server) {
    const SmtpSettings smtp = server.settings();
    window().settings.set(u"smtp_host"_s, smtp.host);
    window().settings.set(u"smtp_port"_s, QString::number(smtp.port));
    window().settings.set(u"smtp_security"_s, smtp.security);
    window().settings.set(u"smtp_username"_s, QString());
    window().settings.set(u"sender_name"_s, smtp.sender_name);
    window().settings.set(u"sender_email"_s, smtp.sender_email);
}

// Presses the real button and doesn't set the result itself. A disabled button ignores the click;
// result() then stays 0, which is QDialog::Rejected, and nothing is imported.
int accept_preview(ImportPreviewDialog& dialog) {
    QTest::mouseClick(dialog.import_button, Qt::LeftButton);
    return dialog.result();
}

void ImportPreviewTest::preview_shows_rows_problems_and_duplicates() {
    window().members.save(ANNA);
    const QString path = write(u"excel.csv"_s, EXCEL_FILE);
    // The checks sit in a callback. Without this flag the test would also pass if no preview ever
    // opened.
    bool seen = false;
    import_file(path, [&seen](ImportPreviewDialog& dialog) {
        seen = true;
        // On failure QCOMPARE and QVERIFY leave the function they stand in with a plain return.
        // The callback must return an int, so the checks run in an inner lambda without a result
        // that is called on the spot.
        [&dialog] {
            QCOMPARE(dialog.separator_combo->currentText(), u"Semikolon ( ; )"_s);
            QVERIFY(dialog.separator_combo->isEnabled());
            QCOMPARE(dialog.encoding_combo->currentText(),
                     encoding_label(TextEncoding::Windows1252));
            QCOMPARE(dialog.column_combos.size(), 5);
            QStringList fields;
            for (const QComboBox* combo : std::as_const(dialog.column_combos)) {
                fields.append(combo->currentText());
            }
            // The heading Info matches no field, so that column starts out as not imported.
            QCOMPARE(fields, (QStringList{u"Name"_s, u"E-Mail"_s, u"Geburtstag"_s, u"Gruppe"_s,
                                          u"nicht importieren"_s}));
            const QTableWidget* table = dialog.rows_table;
            QCOMPARE(column_texts(table, LINE), (QStringList{u"2"_s, u"3"_s, u"4"_s, u"5"_s}));
            QCOMPARE(column_texts(table, NAME),
                     (QStringList{u"Jürgen Müller"_s, u"Anna Beispiel"_s, u"Dieter Groß"_s,
                                  u"Jürgen Müller"_s}));
            QCOMPARE(column_texts(table, STATUS),
                     (QStringList{u"Neu"_s, u"Doppelt: wird übersprungen"_s, u"Fehler"_s,
                                  u"Doppelt: wird übersprungen"_s}));
            // 31 February gives no date, so the cell stays empty and the hint column quotes what
            // the file says.
            QCOMPARE(column_texts(table, BIRTHDAY),
                     (QStringList{u"05.03.1985"_s, u"03.07.1985"_s, QString(), u"05.03.1985"_s}));
            QCOMPARE(column_texts(table, HINT),
                     (QStringList{QString(),
                                  u"wie gespeichertes Mitglied „Anna Beispiel“ (03.07.1985)"_s,
                                  u"Zeile 4 (Dieter Groß): „31.02.1990“ ist kein gültiges Datum."_s,
                                  u"wie Zeile 2"_s}));
            // Marked rows stand out from the new ones.
            QVERIFY(table->item(2, NAME)->background() != table->item(0, NAME)->background());
            QVERIFY(table->item(1, NAME)->background() != table->item(2, NAME)->background());
            QCOMPARE(dialog.summary_label->text(),
                     u"4 Zeilen gelesen: 1 neu, 2 doppelt, 1 fehlerhaft. Fehlerhafte Zeilen "
                     u"werden nicht importiert."_s);
            QVERIFY(dialog.skip_radio->isChecked());
            QVERIFY(dialog.skip_radio->isEnabled());
            // One usable row is enough. The faulty line doesn't block the import.
            QVERIFY(dialog.import_button->isEnabled());

            // Only the marked rows, on request.
            dialog.only_marked_check->setChecked(true);
            QCOMPARE(column_texts(table, LINE), (QStringList{u"3"_s, u"4"_s, u"5"_s}));
            dialog.only_marked_check->setChecked(false);
            QCOMPARE(column_texts(table, LINE).size(), 4);

            // The status follows the choice for duplicates.
            dialog.update_radio->click();
            // Index 1 is Anna's row, the second of the four.
            QCOMPARE(column_texts(table, STATUS)[1], u"Doppelt: wird aktualisiert"_s);
            dialog.add_radio->click();
            QCOMPARE(column_texts(table, STATUS)[1], u"Doppelt: wird neu angelegt"_s);
        }();
        return int(QDialog::Rejected);
    });
    QVERIFY(seen);
    // A failed check inside the callback ends just the inner lambda, and the import then runs on.
    // This asks whether one was recorded.
    QVERIFY(!QTest::currentTestFailed());
}

void ImportPreviewTest::preview_controls_have_names() {
    const QString path = write(u"liste.csv"_s, "Name,Geburtstag\r\nAnna,1.1.\r\n");
    // Unnamed controls are collected and compared at the end, so one run reports all of them and
    // not just the first.
    QStringList unnamed;
    import_file(path, [&unnamed](ImportPreviewDialog& dialog) {
        const auto widgets = dialog.findChildren<QWidget*>();
        for (const QWidget* widget : widgets) {
            const bool control = qobject_cast<const QAbstractButton*>(widget) ||
                                 qobject_cast<const QComboBox*>(widget) ||
                                 qobject_cast<const QTableWidget*>(widget) ||
                                 qobject_cast<const QScrollArea*>(widget);
            // A control counts as unnamed when spoken_name gives nothing. Children of scroll areas
            // and tables are left out, because Qt creates parts there that the dialog doesn't
            // name.
            if (control && spoken_name(widget).isEmpty() && widget->parent() != nullptr &&
                // The table's corner button and the scroll bars are Qt's own.
                !qobject_cast<const QAbstractScrollArea*>(widget->parentWidget()) &&
                !qobject_cast<const QTableWidget*>(widget->parentWidget())) {
                // The class name is the best hint left for finding a control that has no name.
                unnamed.append(QString::fromLatin1(widget->metaObject()->className()));
            }
        }
        // The controls a user reaches are found by their names.
        control<QComboBox>(&dialog, u"Trennzeichen"_s);
        control<QComboBox>(&dialog, u"Zeichenkodierung"_s);
        // This name is built from the heading in the file, so it exists because the file has a
        // column Geburtstag.
        control<QComboBox>(&dialog, u"Feld für Spalte „Geburtstag“"_s);
        control<QTableWidget>(&dialog, u"Vorschau der Zeilen"_s);
        control<QRadioButton>(&dialog, u"Überspringen"_s);
        control<QPushButton>(&dialog, u"Importieren"_s);
        control<QPushButton>(&dialog, u"Abbrechen"_s);
        return int(QDialog::Rejected);
    });
    QCOMPARE(unnamed, QStringList());
}

void ImportPreviewTest::cancel_stores_nothing() {
    // After the daily time, with a birthday of today in the file: cancelling still stores
    // nothing and starts no run.
    SmtpFixture server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    configure_smtp(server);
    set_clock_for_testing(AFTER_DAILY_TIME);
    const QString path =
        write(u"heute.csv"_s, "name,email,birthday\r\nAnna,anna@example.org,03.07.1990\r\n");
    import_file(path, [](ImportPreviewDialog& dialog) {
        QTest::mouseClick(dialog.cancel_button, Qt::LeftButton);
        return dialog.result();
    });
    // Just the preview: no result box, and no tray message that would show a mail run.
    QCOMPARE(events_, QStringList{u"preview"_s});
    QCOMPARE(window().members.list().size(), 0);
    QCOMPARE(server.messages().size(), 0);
    // An empty entry shows that no background check was recorded either.
    QCOMPARE(window().settings.get(u"last_background_check"_s), QString());
    // The file is still there to be read again.
    import_file(path, accept_preview);
    // The same file imports when accepted, so the empty list above comes from cancelling and not
    // from a file that couldn't be read.
    QCOMPARE(names_of(window().members.list()), QStringList{u"Anna"_s});
}

void ImportPreviewTest::files_are_read_as_they_come_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("separator"); // empty: none to choose (vCard)
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("German Excel, Windows-1252")
        << QByteArray("Name;Geburtstag\r\nJ\xfcrgen M\xfcller;05.03.1985\r\n")
        << u"Semikolon ( ; )"_s << encoding_label(TextEncoding::Windows1252)
        << QStringList{u"Jürgen Müller"_s};
    // The byte-order mark must not end up in the first heading, or the Name column would not be
    // recognised.
    QTest::newRow("Excel CSV UTF-8 with byte-order mark")
        << QByteArray("\xef\xbb\xbfName;Geburtstag\r\nJ\xc3\xbcrgen;5.3.85\r\n")
        << u"Semikolon ( ; )"_s << encoding_label(TextEncoding::Utf8WithBom)
        << QStringList{u"Jürgen"_s};
    // First and last name come in separate columns and are joined to "Eva Lang". The date is in
    // year-month-day order.
    QTest::newRow("tabs, first and last name")
        << QByteArray("Vorname\tNachname\tGeburtsdatum\nEva\tLang\t1990-01-02\n") << u"Tabulator"_s
        << encoding_label(TextEncoding::Utf8) << QStringList{u"Eva Lang"_s};
    QTest::newRow("comma, English")
        << QByteArray("name,email,birthday\r\nZoe,zoe@example.org,30.07.\r\n") << u"Komma ( , )"_s
        << encoding_label(TextEncoding::Utf8) << QStringList{u"Zoe"_s};
    // --0412 is vCard's form for 12 April without a year.
    QTest::newRow("vCard") << QByteArray("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ida Roth\r\n"
                                         "BDAY:--0412\r\nEND:VCARD\r\n")
                           << QString() << encoding_label(TextEncoding::Utf8)
                           << QStringList{u"Ida Roth"_s};
}

void ImportPreviewTest::files_are_read_as_they_come() {
    QFETCH(QByteArray, content);
    QFETCH(QString, separator);
    QFETCH(QString, encoding);
    QFETCH(QStringList, names);
    // All kinds are written under the same .txt name, so separator, encoding and format have to be
    // found from the content.
    const QString path = write(u"mitglieder.txt"_s, content);
    import_file(path, [&](ImportPreviewDialog& dialog) {
        [&] {
            QCOMPARE(dialog.separator_combo->isEnabled(), !separator.isEmpty());
            if (!separator.isEmpty()) {
                QCOMPARE(dialog.separator_combo->currentText(), separator);
            }
            QCOMPARE(dialog.encoding_combo->currentText(), encoding);
            QCOMPARE(column_texts(dialog.rows_table, NAME), names);
            // Builds a list with one "Neu" for each expected name.
            QCOMPARE(column_texts(dialog.rows_table, STATUS), QStringList(names.size(), u"Neu"_s));
        }();
        return accept_preview(dialog);
    });
    QCOMPARE(names_of(window().members.list()), names);
    QCOMPARE(boxes_.size(), 1);
    QCOMPARE(boxes_[0].icon, QMessageBox::Information);
    // The box uses the singular for exactly one member and the plural otherwise, zero included.
    QCOMPARE(boxes_[0].text, QString::number(names.size()) +
                                 (names.size() == 1 ? u" Mitglied"_s : u" Mitglieder"_s) +
                                 u" importiert."_s);
    // The page's own list has to hold the new members as well, not just the database.
    QCOMPARE(window().members_page()->all_members().size(), names.size());
}

void ImportPreviewTest::mapping_change_changes_what_is_stored() {
    const QString path =
        write(u"verein.csv"_s, "Name;E-Mail;Geburtstag;Info\r\nAnna;anna@example.org;1.2.;Alt\r\n");
    import_file(path, [](ImportPreviewDialog& dialog) {
        // The checks run in order on one open preview, and each change of mapping has to show in
        // the table at once. The last state is what gets imported: Info as the note, no e-mail
        // column, and the birthday column mapped again.
        [&dialog] {
            QComboBox* info = control<QComboBox>(&dialog, u"Feld für Spalte „Info“"_s);
            QCOMPARE(info->currentText(), u"nicht importieren"_s);
            QCOMPARE(column_texts(dialog.rows_table, NOTE), QStringList{QString()});
            // The field is looked up by its text, so the test doesn't depend on the order of the
            // entries.
            info->setCurrentIndex(info->findText(u"Notiz"_s));
            QCOMPARE(column_texts(dialog.rows_table, NOTE), QStringList{u"Alt"_s});
            QComboBox* email = control<QComboBox>(&dialog, u"Feld für Spalte „E-Mail“"_s);
            email->setCurrentIndex(email->findText(u"nicht importieren"_s));
            QCOMPARE(column_texts(dialog.rows_table, EMAIL), QStringList{QString()});
            // Without its birthday column every row is a problem, and nothing can be stored.
            QComboBox* birthday = control<QComboBox>(&dialog, u"Feld für Spalte „Geburtstag“"_s);
            birthday->setCurrentIndex(birthday->findText(u"nicht importieren"_s));
            QCOMPARE(column_texts(dialog.rows_table, STATUS), QStringList{u"Fehler"_s});
            QCOMPARE(column_texts(dialog.rows_table, HINT),
                     QStringList{u"Zeile 2 (Anna): Geburtstag fehlt."_s});
            QVERIFY(!dialog.import_button->isEnabled());
            // Giving the column its field back makes the row valid again, and the button follows
            // without the file being chosen anew.
            birthday->setCurrentIndex(birthday->findText(u"Geburtstag"_s));
            QVERIFY(dialog.import_button->isEnabled());
        }();
        return accept_preview(dialog);
    });
    const QList<Member> stored = window().members.list();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored[0].name, u"Anna"_s);
    // The file holds an address, but its column was set to "nicht importieren".
    QCOMPARE(stored[0].email, QString());
    QCOMPARE(stored[0].note, u"Alt"_s);
    // Read from 1.2. and shown with two digits each. The birthday has no year.
    QCOMPARE(stored[0].birthday_text(), u"01.02."_s);
}

void ImportPreviewTest::separator_and_encoding_can_be_changed() {
    // UTF-8 with semicolons, but its header also holds a comma.
    const QString path =
        write(u"utf8.csv"_s, "Name;Geburtstag;Ort, Land\r\nJ\xc3\xbcrgen;1.1.;Bonn, DE\r\n");
    import_file(path, [](ImportPreviewDialog& dialog) {
        [&dialog] {
            QCOMPARE(dialog.separator_combo->currentText(), u"Semikolon ( ; )"_s);
            QCOMPARE(dialog.column_combos.size(), 3);
            // Split at commas, the columns are others and so are their fields.
            dialog.separator_combo->setCurrentIndex(
                dialog.separator_combo->findText(u"Komma ( , )"_s));
            // The header's one comma splits it into "Name;Geburtstag;Ort" and " Land", which makes
            // two columns.
            QCOMPARE(dialog.column_combos.size(), 2);
            QCOMPARE(column_texts(dialog.rows_table, STATUS), QStringList{u"Fehler"_s});
            QVERIFY(!dialog.import_button->isEnabled());
            dialog.separator_combo->setCurrentIndex(
                dialog.separator_combo->findText(u"Semikolon ( ; )"_s));
            // The list of column combos changes with each reading, so it is asked from the dialog
            // again and no pointer to an earlier combo is kept.
            QCOMPARE(dialog.column_combos.size(), 3);
            QCOMPARE(column_texts(dialog.rows_table, NAME), QStringList{u"Jürgen"_s});

            // Read as Windows-1252, the umlaut falls apart; back to UTF-8 it is whole again.
            QComboBox* encoding = dialog.encoding_combo;
            encoding->setCurrentIndex(
                encoding->findText(encoding_label(TextEncoding::Windows1252)));
            // UTF-8 stores ü as the two bytes C3 and BC. Read as Windows-1252 these are the two
            // characters Ã and ¼.
            QCOMPARE(column_texts(dialog.rows_table, NAME), QStringList{u"JÃ¼rgen"_s});
            // Changing the encoding keeps the separator the user chose.
            QCOMPARE(dialog.separator_combo->currentText(), u"Semikolon ( ; )"_s);
            encoding->setCurrentIndex(encoding->findText(encoding_label(TextEncoding::Utf8)));
            QCOMPARE(column_texts(dialog.rows_table, NAME), QStringList{u"Jürgen"_s});
        }();
        return accept_preview(dialog);
    });
    QCOMPARE(names_of(window().members.list()), QStringList{u"Jürgen"_s});
}

// A UTF-8 file with one stray Windows-1252 byte: the preview names its line, reads only that
// line otherwise, and the user may choose another reading.
void ImportPreviewTest::stray_bytes_are_named_and_the_reading_can_be_chosen() {
    const QString path = write(u"fast-utf8.csv"_s, "Name;Geburtstag\r\nJ\xc3\xbcrgen;1.1.\r\n"
                                                   "Gr\xfc\xdf;2.1.\r\n");
    import_file(path, [](ImportPreviewDialog& dialog) {
        [&dialog] {
            QCOMPARE(dialog.encoding_combo->currentText(),
                     encoding_label(TextEncoding::Utf8WithWindows1252Lines));
            QLabel* notice = control<QLabel>(&dialog, u"Hinweis zur Zeichenkodierung"_s);
            // isVisibleTo asks whether the label would show if the dialog did, so the check
            // doesn't depend on the dialog being on the screen.
            QVERIFY(notice->isVisibleTo(&dialog));
            QVERIFY2(
                notice->text().contains(u"Zeile 3 ist nicht UTF-8: als Windows-1252 gelesen"_s),
                qPrintable(notice->text()));
            QCOMPARE(column_texts(dialog.rows_table, NAME), (QStringList{u"Jürgen"_s, u"Grüß"_s}));
            // Chosen as UTF-8 throughout, the line is no longer read otherwise.
            dialog.encoding_combo->setCurrentIndex(
                dialog.encoding_combo->findText(encoding_label(TextEncoding::Utf8)));
            QVERIFY(!notice->isVisibleTo(&dialog));
            // Just the first name is compared. The second holds bytes that UTF-8 can't represent,
            // and its text under this reading is not what the test is about.
            QCOMPARE(column_texts(dialog.rows_table, NAME).first(), u"Jürgen"_s);
            dialog.encoding_combo->setCurrentIndex(dialog.encoding_combo->findText(
                encoding_label(TextEncoding::Utf8WithWindows1252Lines)));
            QVERIFY(notice->isVisibleTo(&dialog));
        }();
        return accept_preview(dialog);
    });
    // Accepted with the mixed reading chosen again, so both umlaut names are stored whole.
    QCOMPARE(names_of(window().members.list()), (QStringList{u"Grüß"_s, u"Jürgen"_s}));
}

void ImportPreviewTest::unreadable_choice_keeps_the_reading() {
    // Split at semicolons, the quote in the second line never closes.
    const QString path = write(u"komma.csv"_s, "Name,Geburtstag,Info\r\nAnna,1.1.,x;\"y\r\n");
    import_file(path, [this](ImportPreviewDialog& dialog) {
        [this, &dialog] {
            dialog.separator_combo->setCurrentIndex(
                dialog.separator_combo->findText(u"Semikolon ( ; )"_s));
            // This box appears while the preview is still open. The result box is not there yet,
            // so the count is one.
            QCOMPARE(boxes_.size(), 1);
            QCOMPARE(boxes_[0].icon, QMessageBox::Warning);
            QCOMPARE(boxes_[0].title, u"Datei lesen"_s);
            QVERIFY2(boxes_[0].text.contains(u"Anführungszeichen"_s), qPrintable(boxes_[0].text));
            // The refused choice is taken back: the combo box, the columns and the rows again show
            // the last reading that worked.
            QCOMPARE(dialog.separator_combo->currentText(), u"Komma ( , )"_s);
            QCOMPARE(dialog.column_combos.size(), 3);
            QCOMPARE(column_texts(dialog.rows_table, NAME), QStringList{u"Anna"_s});
        }();
        return accept_preview(dialog);
    });
    // The refused attempt doesn't spoil the dialog; the file can still be imported with its
    // commas.
    QCOMPARE(names_of(window().members.list()), QStringList{u"Anna"_s});
}

void ImportPreviewTest::duplicates_policy_data() {
    // The text of the radio button to click. Empty means that the preview's default is left alone.
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QStringList>("names");  // stored afterwards
    QTest::addColumn<QString>("anna_group"); // the stored Anna's group afterwards
    QTest::addColumn<int>("icon");           // of the result box
    QTest::addColumn<QStringList>("box_lines");

    QTest::newRow("skip, the default")
        << QString() << QStringList{u"Anna Beispiel"_s, u"Jürgen Müller"_s} << u"Chor"_s
        << int(QMessageBox::Warning)
        << QStringList{u"1 Mitglied importiert."_s,
                       u"2 doppelte Einträge übersprungen."_s,
                       QString(),
                       u"Zeile 4 (Dieter Groß): „31.02.1990“ ist kein gültiges Datum."_s,
                       QString(),
                       u"Übersprungen, weil schon vorhanden:"_s,
                       u"Zeile 3 (Anna Beispiel): wie gespeichertes Mitglied „Anna Beispiel“ "
                       u"(03.07.1985)"_s,
                       u"Zeile 5 (Jürgen Müller): wie Zeile 2"_s};
    QTest::newRow("update")
        << u"Gespeichertes Mitglied aktualisieren"_s
        << QStringList{u"Anna Beispiel"_s, u"Jürgen Müller"_s} << u"Vorstand"_s
        << int(QMessageBox::Warning)
        << QStringList{u"1 Mitglied importiert."_s, u"1 Mitglied aktualisiert."_s, QString(),
                       u"Zeile 4 (Dieter Groß): „31.02.1990“ ist kein gültiges Datum."_s};
    QTest::newRow("add anyway")
        << u"Trotzdem neu anlegen"_s
        << QStringList{u"Anna Beispiel"_s, u"Anna Beispiel"_s, u"Jürgen Müller"_s,
                       u"Jürgen Müller"_s}
        << u"Chor"_s
        << int(QMessageBox::Warning)
        // The second Anna is a new member, and today is her birthday.
        << QStringList{u"3 Mitglieder importiert."_s, u"1 Mitglied hat heute Geburtstag."_s,
                       QString(),
                       u"Zeile 4 (Dieter Groß): „31.02.1990“ ist kein gültiges Datum."_s};
}

void ImportPreviewTest::duplicates_policy() {
    QFETCH(QString, choice);
    QFETCH(QStringList, names);
    QFETCH(QString, anna_group);
    QFETCH(int, icon);
    QFETCH(QStringList, box_lines);
    // The id is kept because two members are called Anna Beispiel after "Trotzdem neu anlegen",
    // and the name would no longer say which one is meant.
    const qint64 anna_id = *window().members.save(ANNA).id;
    // The member was saved past the page, so the page has to reload before its list can be
    // compared at the end.
    window().members_page()->refresh_members();
    const QString path = write(u"excel.csv"_s, EXCEL_FILE);
    import_file(path, [&choice](ImportPreviewDialog& dialog) {
        if (!choice.isEmpty()) {
            control<QRadioButton>(&dialog, choice)->click();
        }
        return accept_preview(dialog);
    });
    QCOMPARE(names_of(window().members.list()), names);
    QCOMPARE(window().members.get(anna_id)->group_name, anna_group);
    QCOMPARE(boxes_.size(), 1);
    QCOMPARE(int(boxes_[0].icon), icon);
    QCOMPARE(boxes_[0].title, u"CSV importiert"_s);
    // Compared line by line, so a failure points to the first line that differs and not to one
    // long text.
    QCOMPARE(boxes_[0].text.split(u'\n'), box_lines);
    QCOMPARE(window().members_page()->all_members().size(), names.size());
}

void ImportPreviewTest::result_box_lists_what_was_left_out() {
    // The program's own export read back: every row a duplicate, skipped, listed ten at most.
    for (int i = 1; i <= 12; ++i) {
        window().members.save(
            test::make_member(u"Mitglied %1"_s.arg(i, 2, 10, QChar(u'0')), i, 1, 1990));
    }
    const QString exported = data_->path() + u"/export.csv"_s;
    // Returns the number of members written. The 12 make sure the import below has a full file to
    // read.
    QCOMPARE(export_members(window().conn.db(), exported, ExportFormat::ExcelCsv), 12);
    import_file(exported, accept_preview);
    QCOMPARE(window().members.list().size(), 12);
    QCOMPARE(boxes_.size(), 1);
    QCOMPARE(boxes_[0].icon, QMessageBox::Warning);
    QStringList expected{u"0 Mitglieder importiert."_s, u"12 doppelte Einträge übersprungen."_s,
                         QString(), u"Übersprungen, weil schon vorhanden:"_s};
    for (int i = 1; i <= 10; ++i) {
        const QString name = u"Mitglied %1"_s.arg(i, 2, 10, QChar(u'0'));
        // %2 occurs twice, and one arg call fills both places with the name.
        expected.append(u"Zeile %1 (%2): wie gespeichertes Mitglied „%2“ (%3.01.1990)"_s.arg(i + 1)
                            .arg(name)
                            .arg(i, 2, 10, QChar(u'0')));
    }
    // Ten of the twelve skipped rows are listed, which leaves two for this line.
    expected.append(u"... und 2 weitere."_s);
    QCOMPARE(boxes_[0].text.split(u'\n'), expected);
}

void ImportPreviewTest::birthday_today_is_told_and_skipped_duplicates_send_nothing() {
    SmtpFixture server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    configure_smtp(server);
    // Set after the daily time, so birthdays of today are due as soon as the members are stored.
    set_clock_for_testing(AFTER_DAILY_TIME);
    // Anna and Bernd have their birthday on 3 July, today; Bernd's lacks a year and counts all the
    // same. Carla's is tomorrow, so three members come in and two mails go out.
    const QString path = write(u"heute.csv"_s, "Name;E-Mail;Geburtstag\r\n"
                                               "Anna;anna@example.org;03.07.1990\r\n"
                                               "Bernd;bernd@example.org;03.07.\r\n"
                                               "Carla;carla@example.org;04.07.1990\r\n");
    import_file(path, accept_preview);
    QCOMPARE(server.messages().size(), 2);
    // The run after the change comes first, then the box says what came in.
    QCOMPARE(events_,
             (QStringList{u"preview"_s, u"tray 2 Geburtstage erkannt. 2 Mails versendet."_s,
                          u"box CSV importiert"_s}));
    // Nothing was left out, so the box informs and doesn't warn.
    QCOMPARE(boxes_[0].icon, QMessageBox::Information);
    QCOMPARE(boxes_[0].text.split(u'\n'), (QStringList{u"3 Mitglieder importiert."_s,
                                                       u"2 Mitglieder haben heute Geburtstag."_s}));

    // The same file again, after the log was cleared of today's mails (as though they had
    // failed): the skipped duplicates make nothing due, so no run starts.
    window().conn.db().exec("DELETE FROM send_log");
    // Emptied so that the second import is judged by its own events. The server's messages are not
    // reset, which is why the count below is still two.
    events_.clear();
    boxes_.clear();
    import_file(path, accept_preview);
    QCOMPARE(server.messages().size(), 2);
    QCOMPARE(events_, (QStringList{u"preview"_s, u"box CSV importiert"_s}));
    // All three rows were skipped, and left-out rows turn the box into a warning.
    QCOMPARE(boxes_[0].icon, QMessageBox::Warning);
    QVERIFY2(!boxes_[0].text.contains(u"heute Geburtstag"_s), qPrintable(boxes_[0].text));
    QCOMPARE(window().members.list().size(), 3);
}

void ImportPreviewTest::export_offers_every_file_type_data() {
    // The row without a choice and the comma CSV share one file name, so the first bytes are what
    // tells these two apart.
    QTest::addColumn<int>("type");          // index into export_file_types(), -1: as offered
    QTest::addColumn<QString>("file");      // the name written
    QTest::addColumn<QByteArray>("begins"); // the file's first bytes

    QTest::newRow("default: CSV for Excel")
        << -1 << u"mitglieder.csv"_s << QByteArray("\xef\xbb\xbfName;E-Mail;Geburtstag;");
    QTest::newRow("comma CSV") << 1 << u"mitglieder.csv"_s
                               << QByteArray("name,email,birthday,group,active,note\r\n");
    QTest::newRow("vCard") << 2 << u"mitglieder.vcf"_s << QByteArray("BEGIN:VCARD\r\n");
    QTest::newRow("calendar") << 3 << u"mitglieder.ics"_s << QByteArray("BEGIN:VCALENDAR\r\n");
}

void ImportPreviewTest::export_offers_every_file_type() {
    QFETCH(int, type);
    QFETCH(QString, file);
    QFETCH(QByteArray, begins);
    window().members.save(ANNA);
    // The proposed name is kept; the chosen type decides the format and the extension.
    file_answer_ = data_->path() + u"/mitglieder.csv"_s;
    // -1 leaves filter_answer_ empty, and the export then uses the type offered by default.
    if (type >= 0) {
        filter_answer_ = export_file_types()[type].filter;
    }
    window().members_page()->export_members();
    QCOMPARE(boxes_.size(), 1);
    QCOMPARE(boxes_[0].title, u"CSV exportiert"_s);
    // For vCard and calendar the written name differs from the one the dialog returned:
    // mitglieder.csv becomes mitglieder.vcf or mitglieder.ics.
    const QByteArray written = read_file(data_->path() + u'/' + file);
    QVERIFY2(written.startsWith(begins), written.constData());
    QVERIFY(written.contains("Anna Beispiel"));
    // The file has to be written under the new name alone, with nothing left under the proposed
    // one.
    if (file != u"mitglieder.csv"_s) {
        QVERIFY(!QFile::exists(data_->path() + u"/mitglieder.csv"_s));
    }
}

void ImportPreviewTest::renamed_export_asks_before_replacing() {
    window().members.save(ANNA);
    // The dialog is answered with mitglieder.csv, and the vCard type then turns this into
    // mitglieder.vcf. That name was not confirmed in the dialog, so the page has to ask before it
    // overwrites the file.
    const QString vcf = write(u"mitglieder.vcf"_s, "alt");
    file_answer_ = data_->path() + u"/mitglieder.csv"_s;
    filter_answer_ = export_file_types()[2].filter;
    question_answer_ = QMessageBox::No;
    window().members_page()->export_members();
    // After No the question stays the only box, and the old content is untouched.
    QCOMPARE(boxes_.size(), 1);
    QCOMPARE(boxes_[0].icon, QMessageBox::Question);
    QCOMPARE(boxes_[0].text, u"Die Datei „mitglieder.vcf“ gibt es schon. Ersetzen?"_s);
    QCOMPARE(read_file(vcf), QByteArray("alt"));

    question_answer_ = QMessageBox::Yes;
    window().members_page()->export_members();
    // The list was not cleared: the first question, the second question and the box about the
    // finished export make three.
    QCOMPARE(boxes_.size(), 3);
    QCOMPARE(boxes_[2].title, u"CSV exportiert"_s);
    QVERIFY(read_file(vcf).startsWith("BEGIN:VCARD"));
}

namespace {

// A workbook of two sheets, each a header and one member per name, in inline strings.
QByteArray two_sheet_workbook(const QStringList& first, const QStringList& second) {
    const QByteArray main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const QByteArray rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // Builds one sheet's XML. The names go in as they are, so they must not contain characters
    // with a meaning in XML, such as & or <.
    const auto sheet = [&main](const QStringList& names) -> QByteArray {
        QByteArray rows = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Name</t></is></c>"
                          "<c r=\"B1\" t=\"inlineStr\"><is><t>Geburtstag</t></is></c></row>";
        for (qsizetype i = 0; i < names.size(); ++i) {
            // Row 1 is the header and i starts at 0, so the first name goes to row 2, cells A2 and
            // B2.
            const QByteArray line = QByteArray::number(i + 2);
            rows += "<row r=\"" + line + "\"><c r=\"A" + line + "\" t=\"inlineStr\"><is><t>" +
                    names[i].toUtf8() + "</t></is></c><c r=\"B" + line +
                    "\" t=\"inlineStr\"><is><t>01.02.1990</t></is></c></row>";
        }
        return QByteArray("<worksheet xmlns=\"") + main + "\"><sheetData>" + rows +
               "</sheetData></worksheet>";
    };
    const QByteArray sheet_rel = rel + "/worksheet";
    const QByteArray types =
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
    // The sheets' names and their order stand here. Each r:id has to match an Id in the
    // relationships below, which leads on to the sheet's file.
    const QByteArray workbook = "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel +
                                "\"><sheets><sheet name=\"Mitglieder\" sheetId=\"1\" "
                                "r:id=\"rId1\"/><sheet name=\"Vorstand\" sheetId=\"2\" "
                                "r:id=\"rId2\"/></sheets></workbook>";
    // Targets are relative to the folder xl, so worksheets/a.xml means xl/worksheets/a.xml in the
    // archive.
    const QByteArray rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" +
        sheet_rel + "\" Target=\"worksheets/a.xml\"/><Relationship Id=\"rId2\" Type=\"" +
        sheet_rel + "\" Target=\"worksheets/b.xml\"/></Relationships>";
    // The paths have to agree with the relationships: a.xml is the sheet Mitglieder and b.xml the
    // sheet Vorstand.
    return write_zip({{u"[Content_Types].xml"_s, types},
                      {u"xl/workbook.xml"_s, workbook},
                      {u"xl/_rels/workbook.xml.rels"_s, rels},
                      {u"xl/worksheets/a.xml"_s, sheet(first)},
                      {u"xl/worksheets/b.xml"_s, sheet(second)}});
}

} // namespace

void ImportPreviewTest::a_workbook_offers_its_sheets() {
    // Reading workbooks depends on how the program was built. Without that support the test is
    // skipped and doesn't fail.
    if (!spreadsheets_supported()) {
        QSKIP("built without minizip");
    }
    // The content decides: a workbook saved under another name is still one.
    const QString path = write(u"liste.dat"_s, two_sheet_workbook({u"Anna Chor"_s, u"Bernd Chor"_s},
                                                                  {u"Vera Vorstand"_s}));
    import_file(path, [](ImportPreviewDialog& dialog) {
        [&] {
            QComboBox* sheets = control<QComboBox>(&dialog, u"Tabellenblatt"_s);
            // The combo box found by its spoken name has to be the dialog's own member and not
            // another one with the same name.
            QCOMPARE(sheets, dialog.sheet_combo);
            QVERIFY(sheets->isVisibleTo(&dialog));
            QVERIFY(sheets->isEnabled());
            QCOMPARE(sheets->count(), 2);
            QCOMPARE(sheets->itemText(1), u"Vorstand"_s);
            // The type as the table of import formats names it.
            bool named = false;
            for (const QLabel* label : dialog.findChildren<QLabel*>()) {
                named = named || label->text().contains(u"gelesen als Excel-Arbeitsmappe"_s);
            }
            // Any one of the dialog's labels may carry the text, so its place in the layout can
            // change without touching this test.
            QVERIFY(named);
            // A workbook has no separator and no encoding to choose.
            QVERIFY(!dialog.separator_combo->isVisibleTo(&dialog));
            QVERIFY(!dialog.encoding_combo->isVisibleTo(&dialog));
            QCOMPARE(column_texts(dialog.rows_table, NAME),
                     (QStringList{u"Anna Chor"_s, u"Bernd Chor"_s}));
            sheets->setCurrentIndex(1);
            // Choosing the second sheet replaces the rows of the first; the two are not added
            // together.
            QCOMPARE(column_texts(dialog.rows_table, NAME), QStringList{u"Vera Vorstand"_s});
            QCOMPARE(dialog.column_combos.size(), 2);
        }();
        return accept_preview(dialog);
    });
    // Accepted with Vorstand chosen: Anna Chor and Bernd Chor from the other sheet are not stored.
    QCOMPARE(names_of(window().members.list()), QStringList{u"Vera Vorstand"_s});
    QCOMPARE(boxes_.size(), 1);
    QCOMPARE(boxes_[0].text, u"1 Mitglied importiert."_s);
}

// The workbook type chosen in the dialog: the proposed name gets .xlsx, and the file is a
// workbook with the member that the import reads back as a duplicate.
void ImportPreviewTest::export_as_workbook_reads_back() {
    if (!spreadsheets_supported()) {
        QSKIP("built without minizip");
    }
    window().members.save(ANNA);
    file_answer_ = data_->path() + u"/mitglieder.csv"_s;
    // The type is chosen by its filter text and not by an index into export_file_types().
    filter_answer_ = u"Excel-Arbeitsmappe (*.xlsx)"_s;
    window().members_page()->export_members();
    QCOMPARE(boxes_.size(), 1);
    QCOMPARE(boxes_[0].title, u"CSV exportiert"_s);
    const QString path = data_->path() + u"/mitglieder.xlsx"_s;
    // As with the other types, nothing may be left under the proposed .csv name.
    QVERIFY(!QFile::exists(data_->path() + u"/mitglieder.csv"_s));
    // Reads the export back without a dialog. The format has to be recognised as a workbook.
    const MemberImport again = MemberImport::from_file(path);
    QCOMPARE(again.format(), ImportFormat::Xlsx);
    // Checked against the same database, where ANNA is still stored, so the one row has to count
    // as a duplicate. That happens if name and birthday survived the way through the workbook.
    const ImportPreview preview = again.preview(window().conn.db());
    QCOMPARE(preview.rows.size(), 1);
    QCOMPARE(preview.duplicate_count, 1);
    QCOMPARE(preview.rows[0].member.name, ANNA.name);
}

// Supplies main for this test program. The moc include below belongs to the Q_OBJECT class
// declared in this source file.
LINDORA_GUI_TEST_MAIN(ImportPreviewTest)
#include "test_gui_import.moc"
