// The greeting-card and template editor: loading and saving the templates and the card design,
// the colour designs, the picture, and the live preview of the sample member's card. A real
// database in a private data folder, real widgets on the offscreen platform, a pinned clock.

#include "lindora/base/clock.h"
#include "lindora/base/paths.h"
#include "lindora/db/connection.h"
#include "lindora/gui/main_window.h"
#include "lindora/service/card.h"
#include "lindora/service/mail_html.h"
#include "lindora/service/service.h"
#include "test_gui_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFragment>
#include <QUrl>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace lindora;
using namespace lindora::test;

namespace {

// init() pins the clock to this day, so expected values elsewhere are worked out from it. The
// sample member is 42, which gives the birth date 05.03.1983, and a jubilee 30 days ahead falls on
// 04.04.2025. Changing the date means changing those literals too.
const QDate TODAY(2025, 3, 5);

// Answers the file dialog with a fixed path (empty: cancel) and records every box.
class Dialogs {
public:
    // The lambdas capture this and write into the lists below, so the object has to stay where it
    // was built while the handler is in force. Code that may open a box or a file dialog needs a
    // Dialogs object alive around it.
    Dialogs()
        : scope_(DialogHandler{[this](QWidget*, const MessageRequest& request) {
                                   boxes.append(request);
                                   // Each message box is answered with Ok at once, so a test goes
                                   // on without waiting and looks at the recorded request
                                   // afterwards.
                                   return QMessageBox::Ok;
                               },
                               [this](QWidget*, const FileRequest& request) {
                                   files.append(request);
                                   return chosen;
                               },
                               {},
                               {}}) {}
    QList<MessageRequest> boxes;
    QList<FileRequest> files;
    // Read at the moment a file dialog is requested, not when the object is built. A test can
    // therefore let a first dialog be cancelled, then set a path and have the next one succeed
    // with the same object.
    QString chosen;

private:
    // Declared last on purpose: members are built in order of declaration and destroyed in
    // reverse, so the lists the handler writes to exist before it is installed and outlive it.
    ScopedDialogHandler scope_;
};

// Settings written before the window opens, as a previous session would have left them.
void seed_settings(const QList<std::pair<QString, QString>>& values) {
    ClosingConnection connection = connect(database_path());
    // The tables have to exist before the repository can write to them, and at this point no
    // window has been opened that could have created them. The connection is local and ends with
    // this function, before the caller opens its window.
    init_db(connection.db());
    SettingsRepository repo(connection.db());
    for (const auto& [key, value] : values) {
        repo.set(key, value);
    }
}

// Returns false when the file cannot be written, so callers wrap it in QVERIFY; otherwise a test
// would go on with a missing picture. An existing file at the path is overwritten, which one test
// uses to produce a new version of the same picture.
bool write_picture(const QString& path, int width, int height, QColor colour,
                   const char* format = "PNG") {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image.save(path, format);
}

// What the preview shows. Positions order the parts from top to bottom: the index of a block
// in Qt's rich text, the top edge of the laid-out box in the mail reader's view.
struct PreviewContent {
    QString headline;   // the h1
    QStringList images; // sources of the pictures, in document order
    QStringList texts;  // every paragraph, in document order
    // Runs parallel to texts: entry i is the position of paragraph i, so both lists have to be
    // appended to together.
    QList<int> text_positions;
    // -1 stands for "not found" here and in first_image_position. It is smaller than any real
    // position, so a test has to rule it out before it compares with "<", or a missing part would
    // pass as standing first.
    int headline_position = -1;
    int first_image_position = -1;

    // Looks for a whole paragraph, not a part of one, and takes the first of several equal ones.
    // The result is only good for comparing order within one PreviewContent, since the unit is
    // pixels in one build and block numbers in the other.
    int position_of(const QString& text) const {
        const qsizetype index = texts.indexOf(text);
        return index < 0 ? -1 : text_positions[index];
    }
};

#ifdef LINDORA_HAVE_LITEHTML
// Read from the laid-out document, the mail's HTML as the mail reader's engine parsed it.
PreviewContent read_preview(const MailPreviewView* view) {
    PreviewContent content;
    content.headline = view->element_text(u"h1"_s).trimmed();
    content.headline_position = view->element_rect(u"h1"_s).y();
    content.images = view->element_attributes(u"img"_s, u"src"_s);
    const QList<QRect> pictures = view->element_rects(u"img"_s);
    // Without a picture there is no first rectangle to read, and first_image_position keeps its
    // -1.
    if (!pictures.isEmpty()) {
        content.first_image_position = pictures.first().y();
    }
    const QStringList texts = view->element_texts(u"p"_s);
    const QList<QRect> boxes = view->element_rects(u"p"_s);
    // The texts and boxes come from two queries with the same selector and are paired by index.
    // This relies on both giving the paragraphs in the same order and number.
    for (qsizetype i = 0; i < texts.size(); ++i) {
        content.texts.append(texts[i].trimmed());
        content.text_positions.append(boxes[i].y());
    }
    return content;
}

// The document the preview shows, and its text.
QByteArray shown_html(const MailPreviewView* view) {
    // Bytes here, a QString in the other build. Tests that keep a copy for comparison hold it with
    // auto, and the one that searches in it converts to QString first.
    return view->document_html();
}
QString shown_text(const MailPreviewView* view) {
    return view->element_text(u"body"_s);
}
// The picture as the preview's document refers to it: the mail's own content id.
QString picture_source(const QString&) {
    return u"cid:"_s + CARD_IMAGE_CID;
}
#else
// Read from the preview's document (Qt's own parse of the card's HTML).
PreviewContent read_preview(const QTextBrowser* browser) {
    PreviewContent content;
    const QTextDocument* document = browser->document();
    int index = 0;
    // Qt's rich text has no elements, only a flat run of blocks. Each block is entered in texts,
    // the headline's included, and its running number serves as its position from top to bottom.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next(), ++index) {
        content.texts.append(block.text().trimmed());
        content.text_positions.append(index);
        // Qt keeps an h1 as a block with heading level 1. The check for a negative position makes
        // the first such block win if there were several.
        if (block.blockFormat().headingLevel() == 1 && content.headline_position < 0) {
            content.headline = block.text().trimmed();
            content.headline_position = index;
        }
        // A picture is not a block of its own but a fragment inside one, recognised by its
        // character format. It therefore gets the number of the block that holds it.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat()) {
                content.images.append(format.toImageFormat().name());
                if (content.first_image_position < 0) {
                    content.first_image_position = index;
                }
            }
        }
    }
    return content;
}

QString shown_html(const QTextBrowser* browser) {
    // This is Qt's own rewriting of the parsed document, not the HTML that was handed in. It can
    // be compared with an earlier result of the same call, but not with the mail's source.
    return browser->toHtml();
}
QString shown_text(const QTextBrowser* browser) {
    return browser->toPlainText();
}
// Declared ahead because picture_source below needs it, while the definition stands after the
// #endif for both builds.
QString file_url(const QString& path);
// The picture as the preview's document refers to it: the local file.
QString picture_source(const QString& path) {
    return file_url(path);
}
#endif

// Only the rich text build calls this, so the attribute keeps the other build free of an
// unused-function warning. Full encoding turns the blank in "Karte 1.png" into "%20", the form in
// which the document is expected to name the file.
[[maybe_unused]] QString file_url(const QString& path) {
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

} // namespace

// Qt Test runs init() before and cleanup() after each test, and for a data-driven test around each
// row, so no state passes from one to the next. A function ending in _data supplies the rows for
// the test of the same name without that ending, which picks them up with QFETCH.
class TemplatesPageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void page_holds_the_editor_and_the_preview();
    void design_sets_the_colours_and_individuell_keeps_them();
    void stored_colours_select_the_matching_design_data();
    void stored_colours_select_the_matching_design();
    void invalid_colour_is_stored_as_typed_and_rendered_with_the_default();
    void choosing_and_clearing_the_picture();
    void picture_that_cannot_be_loaded();
    void deleted_picture_at_the_next_start();
    void preview_gets_the_picture_scaled_once_per_file_version();
    void picture_stands_where_chosen_data();
    void picture_stands_where_chosen();
    void saving_stores_templates_as_typed_and_card_fields_trimmed();
    void saved_box_names_the_texts_that_cannot_be_filled();
    void store_failure_keeps_the_fields();
    void preview_shows_the_sample_member_data();
    void preview_shows_the_sample_member();
    void unfillable_text_keeps_the_last_good_preview_data();
    void unfillable_text_keeps_the_last_good_preview();
    void unreadable_stored_password_keeps_the_preview();
    void typing_keeps_the_preview_where_it_was_scrolled();
    void each_tab_previews_its_own_mail_data();
    void each_tab_previews_its_own_mail();
    void colours_reach_all_three_previews();
    void unfillable_text_keeps_the_last_good_mail_of_its_tab();
    void placeholder_hint_tells_when_the_age_line_is_left_out();
    void jubilee_tab_edits_saves_and_the_run_uses_it();

private:
    // The new window is built before the assignment destroys the old one. A test that plays a
    // restart therefore calls window_.reset() first, so that the old window is gone when the new
    // one loads. References to the earlier window are dangling after that.
    MainWindow& open_window() {
        window_ = std::make_unique<MainWindow>(false);
        return *window_;
    }
    // Puts the test's files into the private data folder. Usable only between init() and
    // cleanup(), while data_ is set.
    QString file(const QString& name) const { return data_->path() + u'/' + name; }

    // Stands before window_, so that on destruction too the window goes first and the folder with
    // its database last.
    std::unique_ptr<DataDir> data_;
    std::unique_ptr<MainWindow> window_;
};

void TemplatesPageTest::init() {
    // The clock is set before a test can open a window, because the previews are already rendered
    // with the sample member's age and dates when the window comes up.
    set_clock_for_testing(QDateTime(TODAY, QTime(10, 0)));
    data_ = std::make_unique<DataDir>();
}

void TemplatesPageTest::cleanup() {
    // The order matters: the window works on a database inside the data folder, so it has to be
    // gone before the folder's object is. Qt Test calls this after a failed test as well, so the
    // pinned clock does not leak into the next one.
    window_.reset();
    data_.reset();
    set_clock_for_testing(std::nullopt);
}

void TemplatesPageTest::page_holds_the_editor_and_the_preview() {
    MainWindow& window = open_window();
    QWidget* page = window.editor_page();
    const auto* splitter = page->findChild<QSplitter*>();
    QVERIFY(splitter);
    QCOMPARE(splitter->count(), 2);
    // Neither side can be dragged down to nothing, so the editor and the preview both stay
    // reachable.
    QVERIFY(!splitter->childrenCollapsible());
    QCOMPARE(splitter->handleWidth(), 10);
    QVERIFY(qobject_cast<QScrollArea*>(splitter->widget(0)));
    QVERIFY(splitter->widget(1)->isAncestorOf(editor_ui(window).card_html_preview));
    QCOMPARE(editor_ui(window).card_html_preview->accessibleName(), u"Vorschau der Grußkarte"_s);
#ifdef LINDORA_HAVE_LITEHTML
    // The mail reader's view hands no click to the document: a link is never followed.
    QVERIFY(qobject_cast<MailPreviewView*>(editor_ui(window).card_html_preview));
#else
    QVERIFY(!editor_ui(window).card_html_preview->openExternalLinks());
#endif

    const auto* tabs = page->findChild<QTabWidget*>();
    QVERIFY(tabs);
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i) {
        titles.append(tabs->tabText(i));
    }
    // The order counts beyond the looks: other tests pick tabs by number, 0 for the greeting card
    // up to 3 for the jubilees.
    QCOMPARE(titles, (QStringList{u"Grußkarte"_s, u"Andere Mitglieder"_s, u"Interne Erinnerung"_s,
                                  u"Jubiläen"_s}));
    QVERIFY(tabs->widget(0)->isAncestorOf(editor_ui(window).direct_body_edit));
    QVERIFY(tabs->widget(1)->isAncestorOf(editor_ui(window).member_notice_body_edit));
    QVERIFY(tabs->widget(2)->isAncestorOf(editor_ui(window).internal_body_edit));

    QStringList designs;
    for (int i = 0; i < editor_ui(window).card_preset_combo->count(); ++i) {
        designs.append(editor_ui(window).card_preset_combo->itemText(i));
    }
    // Other tests choose a design by its row in this list: 2 is "Ruhiges Blau", 3 "Festliches
    // Rot", 4 "Gold". A design inserted in between would shift them.
    QCOMPARE(designs, (QStringList{u"Individuell"_s, u"Klassisch Grün"_s, u"Ruhiges Blau"_s,
                                   u"Festliches Rot"_s, u"Gold"_s, u"Schwarz"_s}));
    QStringList positions;
    for (int i = 0; i < editor_ui(window).card_image_position_combo->count(); ++i) {
        // The item data is compared rather than the label, because that is the value the save
        // writes to the settings; row 2 is stored as "above_footer".
        positions.append(editor_ui(window).card_image_position_combo->itemData(i).toString());
    }
    QCOMPARE(positions, (QStringList{u"below_header"_s, u"top"_s, u"above_footer"_s}));
    // The path cannot be typed. It changes through choosing or removing a picture, which also keep
    // the check box and the small preview in step with it.
    QVERIFY(editor_ui(window).card_image_edit->isReadOnly());

    // The defaults of a new database: the seeded greeting card, no picture.
    QCOMPARE(editor_ui(window).direct_subject_edit->text(),
             window.templates.get(u"direct"_s).subject);
    QCOMPARE(editor_ui(window).card_preview->text(), u"Kein Bild ausgewählt"_s);
    // isHidden() asks whether the label itself was hidden. isVisible() would prove nothing here,
    // because it is false for every child of a window that has not been shown.
    QVERIFY(editor_ui(window).card_html_preview_problem->isHidden());
    QVERIFY(!read_preview(editor_ui(window).card_html_preview).headline.isEmpty());
}

void TemplatesPageTest::design_sets_the_colours_and_individuell_keeps_them() {
    MainWindow& window = open_window();
    // Selecting a row by code fires the same change signal as a click, and the page answers it by
    // filling the three colour fields.
    editor_ui(window).card_preset_combo->setCurrentIndex(2);
    QCOMPARE(editor_ui(window).card_primary_color_edit->text(), u"#2f5f88"_s);
    QCOMPARE(editor_ui(window).card_secondary_color_edit->text(), u"#d2a33a"_s);
    QCOMPARE(editor_ui(window).card_background_color_edit->text(), u"#eef3f7"_s);
    // These settings are built from what the fields hold right now. Nothing has been saved at this
    // point.
    QCOMPARE(window.editor_page()->current_preview_settings().card.primary_color, u"#2f5f88"_s);

    // "Individuell" has no colours of its own, so going back to it must leave the blue ones
    // standing as a starting point for changes by hand.
    editor_ui(window).card_preset_combo->setCurrentIndex(0);
    QCOMPARE(editor_ui(window).card_primary_color_edit->text(), u"#2f5f88"_s);
    QCOMPARE(editor_ui(window).card_secondary_color_edit->text(), u"#d2a33a"_s);
    QCOMPARE(editor_ui(window).card_background_color_edit->text(), u"#eef3f7"_s);
}

void TemplatesPageTest::stored_colours_select_the_matching_design_data() {
    QTest::addColumn<QString>("primary");
    QTest::addColumn<QString>("secondary");
    QTest::addColumn<QString>("background");
    QTest::addColumn<QString>("design");
    QTest::addColumn<QStringList>("fields");
    // The three stored forms differ only in notation. Each is brought to "#" plus six lower-case
    // digits before the comparison, so "D2A33A" becomes "#d2a33a" and the design is still
    // recognised.
    QTest::newRow("upper case, without #, with blanks")
        << u"#2F5F88"_s << u"D2A33A"_s << u" #eef3f7 "_s << u"Ruhiges Blau"_s
        << QStringList{u"#2f5f88"_s, u"#d2a33a"_s, u"#eef3f7"_s};
    QTest::newRow("empty: the defaults")
        << QString() << QString() << QString() << u"Klassisch Grün"_s
        << QStringList{u"#287461"_s, u"#d9912b"_s, u"#f4efe8"_s};
    // A value that is no full colour is replaced by that field's default. The other two are stored
    // as their defaults already, so the three together make up the default design.
    QTest::newRow("five digits count as the default")
        << u"#12345"_s << u"#d9912b"_s << u"#f4efe8"_s << u"Klassisch Grün"_s
        << QStringList{u"#287461"_s, u"#d9912b"_s, u"#f4efe8"_s};
    // A design is shown only if its three colours all match. Here the background is white instead
    // of #eef3f7, and the loaded colours are shown as they are.
    QTest::newRow("two of three match: no design")
        << u"#2f5f88"_s << u"#d2a33a"_s << u"#ffffff"_s << u"Individuell"_s
        << QStringList{u"#2f5f88"_s, u"#d2a33a"_s, u"#ffffff"_s};
}

void TemplatesPageTest::stored_colours_select_the_matching_design() {
    QFETCH(QString, primary);
    QFETCH(QString, secondary);
    QFETCH(QString, background);
    QFETCH(QString, design);
    QFETCH(QStringList, fields);
    // The fields are filled while the window is being built, so the values have to be in the
    // database before open_window().
    seed_settings({{u"card_primary_color"_s, primary},
                   {u"card_secondary_color"_s, secondary},
                   {u"card_background_color"_s, background}});
    MainWindow& window = open_window();
    QCOMPARE(editor_ui(window).card_preset_combo->currentText(), design);
    // Matching only shows the design; the loaded colours stay.
    QCOMPARE((QStringList{editor_ui(window).card_primary_color_edit->text(),
                          editor_ui(window).card_secondary_color_edit->text(),
                          editor_ui(window).card_background_color_edit->text()}),
             fields);
}

void TemplatesPageTest::invalid_colour_is_stored_as_typed_and_rendered_with_the_default() {
    MainWindow& window = open_window();
    // Starts from a design other than the default, so that a field which fell back can be told
    // from one that was left alone.
    editor_ui(window).card_preset_combo->setCurrentIndex(3); // "Festliches Rot"
    editor_ui(window).card_primary_color_edit->setText(u" #12345 "_s);
    editor_ui(window).card_secondary_color_edit->clear();
    // The fallback works field by field: the five-digit primary and the empty secondary get their
    // defaults, while the background keeps the red design's #f7f0ec.
    const CardSettings card = window.editor_page()->current_preview_settings().card;
    QCOMPARE(card.primary_color, u"#287461"_s);
    QCOMPARE(card.secondary_color, u"#d9912b"_s);
    QCOMPARE(card.background_color, u"#f7f0ec"_s);
    QVERIFY(editor_ui(window).card_html_preview_problem->isHidden());

    Dialogs dialogs;
    window.editor_page()->save_templates();
    // Saving trims the blanks but does not replace the value. The default comes in only when the
    // setting is read, as the reopened window shows below.
    QCOMPARE(window.settings.get(u"card_primary_color"_s), u"#12345"_s);
    QCOMPARE(window.settings.get(u"card_secondary_color"_s), QString());

    window_.reset();
    MainWindow& again = open_window();
    QCOMPARE(editor_ui(again).card_primary_color_edit->text(), u"#287461"_s);
    QCOMPARE(editor_ui(again).card_secondary_color_edit->text(), u"#d9912b"_s);
    QCOMPARE(editor_ui(again).card_background_color_edit->text(), u"#f7f0ec"_s);
    // Default primary and secondary together with the red design's background belong to no design,
    // so the list falls back to "Individuell".
    QCOMPARE(editor_ui(again).card_preset_combo->currentText(), u"Individuell"_s);
}

void TemplatesPageTest::choosing_and_clearing_the_picture() {
    // The blank in the name is deliberate: in the rich text build the picture is named by URL, and
    // the path has to survive the encoding.
    const QString picture = file(u"Karte 1.png"_s);
    QVERIFY(write_picture(picture, 400, 300, Qt::darkGreen));
    MainWindow& window = open_window();
    Dialogs dialogs;

    // Cancelled: nothing changes.
    window.editor_page()->choose_card_image();
    // The dialog was asked for once even though it was cancelled. chosen is still empty at this
    // point, which the page takes as a cancel.
    QCOMPARE(dialogs.files.size(), 1);
    QCOMPARE(dialogs.files[0].caption, u"Grußkartenbild auswählen"_s);
    QCOMPARE(dialogs.files[0].filter, u"Bilder (*.png *.jpg *.jpeg *.webp);;Alle Dateien (*)"_s);
    QCOMPARE(dialogs.files[0].dir, start_folder(FileFolder::Pictures));
    QVERIFY(!editor_ui(window).card_enabled_check->isChecked());
    QVERIFY(editor_ui(window).card_image_edit->text().isEmpty());

    dialogs.chosen = picture;
    window.editor_page()->choose_card_image();
    // Choosing a picture also ticks the box. It was unticked before, so without this the chosen
    // picture would not show up in the card.
    QVERIFY(editor_ui(window).card_enabled_check->isChecked());
    QCOMPARE(editor_ui(window).card_image_edit->text(), picture);
    QVERIFY(!editor_ui(window).card_preview->pixmap().isNull());
    QVERIFY(editor_ui(window).card_preview->text().isEmpty());
    QCOMPARE(read_preview(editor_ui(window).card_html_preview).images,
             QStringList{picture_source(picture)});

    // Unchecked by hand: the path and the picture preview stay, the card loses the picture.
    editor_ui(window).card_enabled_check->setChecked(false);
    QCOMPARE(editor_ui(window).card_image_edit->text(), picture);
    QVERIFY(!editor_ui(window).card_preview->pixmap().isNull());
    QVERIFY(read_preview(editor_ui(window).card_html_preview).images.isEmpty());

    // Ticking the box again brings the picture back without a new dialog, because the path was
    // kept while it was off.
    editor_ui(window).card_enabled_check->setChecked(true);
    QCOMPARE(read_preview(editor_ui(window).card_html_preview).images.size(), 1);
    window.editor_page()->clear_card_image();
    QVERIFY(!editor_ui(window).card_enabled_check->isChecked());
    QVERIFY(editor_ui(window).card_image_edit->text().isEmpty());
    QVERIFY(editor_ui(window).card_preview->pixmap().isNull());
    QCOMPARE(editor_ui(window).card_preview->text(), u"Kein Bild ausgewählt"_s);
    QVERIFY(read_preview(editor_ui(window).card_html_preview).images.isEmpty());
    // Neither choosing nor removing saves.
    QCOMPARE(window.settings.get(u"card_image_path"_s), QString());
    QVERIFY(dialogs.boxes.isEmpty());
}

void TemplatesPageTest::picture_that_cannot_be_loaded() {
    const QString broken = file(u"kaputt.png"_s);
    QFile out(broken);
    QVERIFY(out.open(QIODevice::WriteOnly));
    // The name ends in .png and would pass the dialog's filter, but the content is plain text, so
    // the failure comes from decoding the file.
    out.write("kein Bild");
    // Closing writes the buffered bytes to disk before the page reads the file.
    out.close();
    MainWindow& window = open_window();
    Dialogs dialogs;
    dialogs.chosen = broken;
    window.editor_page()->choose_card_image();
    // This text differs from "Kein Bild ausgewählt" on purpose: a file is there but cannot be
    // read, whereas the other text also stands for a file that no longer exists.
    QCOMPARE(editor_ui(window).card_preview->text(), u"Bild kann nicht geladen werden"_s);
    QVERIFY(editor_ui(window).card_preview->pixmap().isNull());
    // Not an error of the preview: the card keeps its picture row, as the mail would.
    QVERIFY(editor_ui(window).card_html_preview_problem->isHidden());
    QVERIFY(dialogs.boxes.isEmpty());
}

void TemplatesPageTest::deleted_picture_at_the_next_start() {
    const QString picture = file(u"bild.png"_s);
    QVERIFY(write_picture(picture, 200, 100, Qt::red));
    // Enabled and path are seeded together, as a save with a picture would leave them.
    seed_settings({{u"card_image_enabled"_s, u"1"_s}, {u"card_image_path"_s, picture}});
    {
        MainWindow& window = open_window();
        // Fitted into the label, aspect ratio kept.
        QCOMPARE(editor_ui(window).card_preview->pixmap().size(), QSize(220, 110));
        // The seeded picture reaches the card at start, without a dialog and without an edit.
        QCOMPARE(read_preview(editor_ui(window).card_html_preview).images.size(), 1);
    }
    window_.reset();
    // Removed only after the first window has gone, so it is the next start that has to cope with
    // the missing file.
    QVERIFY(QFile::remove(picture));
    MainWindow& window = open_window();
    // The stored choice is kept, path and check mark alike, even though the file is gone. Only
    // what is shown changes: no small picture, and no picture in the card.
    QCOMPARE(editor_ui(window).card_image_edit->text(), picture);
    QVERIFY(editor_ui(window).card_enabled_check->isChecked());
    QCOMPARE(editor_ui(window).card_preview->text(), u"Kein Bild ausgewählt"_s);
    QVERIFY(read_preview(editor_ui(window).card_html_preview).images.isEmpty());
}

void TemplatesPageTest::preview_gets_the_picture_scaled_once_per_file_version() {
    const QString picture = file(u"foto.jpg"_s);
    // 2000 by 1000 pixels is wider than the card, so the copy has to be scaled down: 560 wide and,
    // at half that, 280 high.
    QVERIFY(write_picture(picture, 2000, 1000, Qt::blue, "JPEG"));
    MainWindow& window = open_window();
    Dialogs dialogs;
    dialogs.chosen = picture;
    window.editor_page()->choose_card_image();

    const QString source = picture_source(picture);
#ifdef LINDORA_HAVE_LITEHTML
    // Handed over from memory under the mail's content id.
    const auto handed = [&] { return editor_ui(window).card_html_preview->image(source); };
    const auto pixels = [](const QImage& image) { return image; };
#else
    const auto handed = [&] {
        return editor_ui(window)
            .card_html_preview->document()
            ->resource(QTextDocument::ImageResource, QUrl(source))
            .value<QPixmap>();
    };
    // The preview holds a QPixmap in this build and a QImage in the other. Converting here lets
    // the pixel checks below be written once.
    const auto pixels = [](const QPixmap& image) { return image.toImage(); };
#endif
    const qreal ratio = editor_ui(window).card_html_preview->devicePixelRatioF();
    // A copy is kept so that its cache key can be compared later. handed() asks the preview anew
    // each time it is called.
    auto image = handed();
    QVERIFY(!image.isNull());
    // Scaled to the width the card gives it (560 px), the aspect ratio kept.
    QCOMPARE(image.deviceIndependentSize().toSize(), QSize(560, 280));
    // On a dense screen the copy carries more pixels than 560 by 280. That is why the size above
    // is compared in device-independent units and the ratio on its own.
    QCOMPARE(image.devicePixelRatio(), ratio);
    // JPEG does not keep colours exactly, so the pixel only has to be close to blue.
    QVERIFY(colour_distance(pixels(image).pixelColor(10, 10), Qt::blue) < 30);

    // Typing keeps the same copy.
    QTest::keyClicks(editor_ui(window).direct_subject_edit, u" und Hallo"_s);
    // Equal cache keys mean the same image data, so the file was not loaded and scaled again for
    // each key typed.
    QCOMPARE(handed().cacheKey(), image.cacheKey());

    // A new version of the file (other size, other colour) is picked up at the next change.
    QVERIFY(write_picture(picture, 300, 600, Qt::red, "JPEG"));
    // One more key is enough to have the card rendered again, and this is where the changed file
    // is noticed.
    QTest::keyClicks(editor_ui(window).direct_subject_edit, u"!"_s);
    image = handed();
    // The new picture is narrower than 560, so it keeps its own 300 by 600 instead of being blown
    // up.
    QCOMPARE(image.deviceIndependentSize().toSize(), QSize(300, 600));
    QVERIFY(colour_distance(pixels(image).pixelColor(10, 10), Qt::red) < 30);
    // The source is the same as before: the new picture has replaced the old one under an
    // unchanged name.
    QCOMPARE(read_preview(editor_ui(window).card_html_preview).images, QStringList{source});
}

void TemplatesPageTest::picture_stands_where_chosen_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("where");
    // The number is the row in the position list: 0 is below_header, 1 is top, 2 is above_footer.
    QTest::newRow("Unter der Überschrift") << 0 << u"after headline"_s;
    QTest::newRow("Ganz oben") << 1 << u"before headline"_s;
    QTest::newRow("Über der Fußzeile") << 2 << u"after text"_s;
}

void TemplatesPageTest::picture_stands_where_chosen() {
    QFETCH(int, row);
    QFETCH(QString, where);
    const QString picture = file(u"bild.png"_s);
    QVERIFY(write_picture(picture, 100, 100, Qt::red));
    MainWindow& window = open_window();
    Dialogs dialogs;
    dialogs.chosen = picture;
    window.editor_page()->choose_card_image();
    // A body of one single word gives a paragraph that position_of() can find by its whole text.
    editor_ui(window).direct_body_edit->setPlainText(u"Grußtext"_s);
    // Changing the row re-renders the preview by itself.
    editor_ui(window).card_image_position_combo->setCurrentIndex(row == 0 ? 1 : 0);
    editor_ui(window).card_image_position_combo->setCurrentIndex(row);
    const PreviewContent content = read_preview(editor_ui(window).card_html_preview);
    // A card without a picture would have -1 here, and "before headline" would then pass for the
    // wrong reason. The same goes for the text block and the "after text" case.
    QVERIFY(content.first_image_position >= 0);
    const int text_block = content.position_of(u"Grußtext"_s);
    QVERIFY(text_block >= 0);
    if (where == u"before headline") {
        QVERIFY(content.first_image_position < content.headline_position);
    } else if (where == u"after headline") {
        QVERIFY(content.first_image_position > content.headline_position);
        QVERIFY(content.first_image_position < text_block);
    } else {
        QVERIFY(content.first_image_position > text_block);
    }
}

void TemplatesPageTest::saving_stores_templates_as_typed_and_card_fields_trimmed() {
    MainWindow& window = open_window();
    // The save in this test must leave this template alone. It is written straight to the database
    // with a text of its own and compared after the save.
    window.templates.set(u"internal_advance"_s, u"Vorab {name}"_s, u"In {tage_vorher} Tagen"_s);

    // Blanks and line breaks at the ends are put into the fields to tell the two rules apart:
    // templates keep them, card fields lose them.
    editor_ui(window).direct_subject_edit->setText(u"  Alles Gute, {vorname}!  "_s);
    editor_ui(window).direct_body_edit->setPlainText(u"\n  Liebe Grüße\n\n"_s);
    editor_ui(window).member_notice_subject_edit->setText(u" Info "_s);
    editor_ui(window).member_notice_body_edit->setPlainText(u"\n{name} hat Geburtstag\n"_s);
    editor_ui(window).internal_subject_edit->setText(u"Erinnerung "_s);
    editor_ui(window).internal_body_edit->setPlainText(u"  {name} wird {alter}  "_s);
    editor_ui(window).card_badge_edit->setText(u"  Hurra  "_s);
    editor_ui(window).card_headline_edit->setText(u" Hallo {vorname} "_s);
    editor_ui(window).card_subtitle_edit->setText(u"\tUnterzeile "_s);
    editor_ui(window).card_footer_edit->setText(u" Fuß "_s);
    editor_ui(window).card_preset_combo->setCurrentIndex(4); // "Gold"
    // Gold's own colour typed in another notation. It is stored as "8A6A22", trimmed but otherwise
    // unchanged, and the next start still recognises the design because the comparison works on
    // the normalised form.
    editor_ui(window).card_primary_color_edit->setText(u" 8A6A22 "_s);
    editor_ui(window).card_image_position_combo->setCurrentIndex(2);

    Dialogs dialogs;
    window.editor_page()->save_templates();
    QCOMPARE(dialogs.boxes.size(), 1);
    QCOMPARE(dialogs.boxes[0].icon, QMessageBox::Information);
    QCOMPARE(dialogs.boxes[0].title, u"Gespeichert"_s);
    QCOMPARE(dialogs.boxes[0].text, u"Vorlagen gespeichert."_s);

    const TemplateText direct = window.templates.get(u"direct"_s);
    QCOMPARE(direct.subject, u"  Alles Gute, {vorname}!  "_s);
    QCOMPARE(direct.body, u"\n  Liebe Grüße\n\n"_s);
    const TemplateText notice = window.templates.get(u"member_notice"_s);
    QCOMPARE(notice.subject, u" Info "_s);
    QCOMPARE(notice.body, u"\n{name} hat Geburtstag\n"_s);
    const TemplateText internal = window.templates.get(u"internal"_s);
    QCOMPARE(internal.subject, u"Erinnerung "_s);
    QCOMPARE(internal.body, u"  {name} wird {alter}  "_s);
    // Not touched by the save, although its name begins like that of the "internal" template.
    const TemplateText advance = window.templates.get(u"internal_advance"_s);
    QCOMPARE(advance.subject, u"Vorab {name}"_s);
    QCOMPARE(advance.body, u"In {tage_vorher} Tagen"_s);

    QCOMPARE(window.settings.get(u"card_badge"_s), u"Hurra"_s);
    QCOMPARE(window.settings.get(u"card_headline"_s), u"Hallo {vorname}"_s);
    QCOMPARE(window.settings.get(u"card_subtitle"_s), u"Unterzeile"_s);
    QCOMPARE(window.settings.get(u"card_footer"_s), u"Fuß"_s);
    QCOMPARE(window.settings.get(u"card_primary_color"_s), u"8A6A22"_s);
    // Secondary and background come from the design chosen above; only the primary field was typed
    // over.
    QCOMPARE(window.settings.get(u"card_secondary_color"_s), u"#c99728"_s);
    QCOMPARE(window.settings.get(u"card_background_color"_s), u"#f5f1e7"_s);
    QCOMPARE(window.settings.get(u"card_image_position"_s), u"above_footer"_s);
    QCOMPARE(window.settings.get(u"card_image_enabled"_s), u"0"_s);
    QCOMPARE(window.settings.get(u"card_image_path"_s), QString());

    // What the next start shows.
    window_.reset();
    MainWindow& again = open_window();
    QCOMPARE(editor_ui(again).direct_body_edit->toPlainText(), u"\n  Liebe Grüße\n\n"_s);
    QCOMPARE(editor_ui(again).card_badge_edit->text(), u"Hurra"_s);
    QCOMPARE(editor_ui(again).card_preset_combo->currentText(), u"Gold"_s);
    QCOMPARE(editor_ui(again).card_image_position_combo->currentText(), u"Über der Fußzeile"_s);
}

void TemplatesPageTest::saved_box_names_the_texts_that_cannot_be_filled() {
    MainWindow& window = open_window();
    // Two different faults: a placeholder that does not exist, and one that is opened but never
    // closed. The box has to report both.
    editor_ui(window).card_headline_edit->setText(u"Hallo {vorname2}"_s);
    editor_ui(window).internal_body_edit->setPlainText(u"50 % {Rabatt"_s);
    Dialogs dialogs;
    window.editor_page()->save_templates();

    // Stored as typed all the same.
    QCOMPARE(window.settings.get(u"card_headline"_s), u"Hallo {vorname2}"_s);
    QCOMPARE(window.templates.get(u"internal"_s).body, u"50 % {Rabatt"_s);
    // One box for the whole save, under the title of a success, since the texts were in fact
    // stored.
    QCOMPARE(dialogs.boxes.size(), 1);
    const MessageRequest& box = dialogs.boxes[0];
    QCOMPARE(box.title, u"Gespeichert"_s);
    QVERIFY2(box.text.startsWith(u"Vorlagen gespeichert."_s), qPrintable(box.text));
    const QStringList lines = box.text.split(u'\n');
    // Gives the first line of the box that begins with the given text, or an empty string if there
    // is none. An empty result thus means that the text was not reported.
    const auto line_of = [&lines](const QString& start) {
        for (const QString& line : lines) {
            if (line.startsWith(start)) {
                return line;
            }
        }
        return QString();
    };
    QVERIFY2(line_of(u"Grußkarte – Überschrift: "_s).contains(u"vorname2"_s), qPrintable(box.text));
    QVERIFY2(!line_of(u"Interne Erinnerung – Text: "_s).isEmpty(), qPrintable(box.text));
    // The subject of the greeting card can be filled, so it must not be listed next to the faulty
    // headline.
    QVERIFY2(line_of(u"Grußkarte – Betreff"_s).isEmpty(), qPrintable(box.text));
}

void TemplatesPageTest::store_failure_keeps_the_fields() {
    MainWindow& window = open_window();
    // The engine refuses every write of a template.
    window.conn.db().exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON templates BEGIN "
                          "SELECT RAISE(ABORT, 'Vorlagen gesperrt'); END;"
                          "CREATE TRIGGER refuse_update BEFORE UPDATE ON templates BEGIN "
                          "SELECT RAISE(ABORT, 'Vorlagen gesperrt'); END;");
    // Read before the edits, as the reference for the check that the card settings were not stored
    // either.
    const QString stored_badge = window.settings.get(u"card_badge"_s);
    editor_ui(window).internal_subject_edit->setText(u"Neu getippt"_s);
    editor_ui(window).card_badge_edit->setText(u"Neues Label"_s);

    Dialogs dialogs;
    // The call returns false on a failed save, so a caller can tell it from a stored one without
    // looking at the box.
    QVERIFY(!window.editor_page()->save_templates_without_message());
    QCOMPARE(dialogs.boxes.size(), 1);
    QCOMPARE(dialogs.boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(dialogs.boxes[0].title, u"Vorlagen nicht gespeichert"_s);
    QVERIFY2(dialogs.boxes[0].text.contains(u"Vorlagen gesperrt"_s),
             qPrintable(dialogs.boxes[0].text));
    QCOMPARE(editor_ui(window).internal_subject_edit->text(), u"Neu getippt"_s);
    QCOMPARE(editor_ui(window).card_badge_edit->text(), u"Neues Label"_s);
    // Only writes to the templates table are refused, yet the badge, which belongs to the
    // settings, is unchanged too. A save is stored as a whole or not at all.
    QCOMPARE(window.settings.get(u"card_badge"_s), stored_badge);

    // The button's save reports the failure only, not a saved box after it.
    dialogs.boxes.clear();
    // The triggers are still in place, so this second attempt fails in the same way.
    window.editor_page()->save_templates();
    QCOMPARE(dialogs.boxes.size(), 1);
    QCOMPARE(dialogs.boxes[0].title, u"Vorlagen nicht gespeichert"_s);
}

void TemplatesPageTest::preview_shows_the_sample_member_data() {
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QString>("headline");
    QTest::addColumn<QString>("shown");
    QTest::newRow("name") << TODAY << u"{name}"_s << u"Max Mustermann"_s;
    QTest::newRow("vorname, nachname") << TODAY << u"{vorname}|{nachname}"_s << u"Max|Mustermann"_s;
    QTest::newRow("gruppe, alter") << TODAY << u"{gruppe} {alter}"_s << u"Demo-Team 42"_s;
    QTest::newRow("datum") << TODAY << u"{datum}"_s << u"05.03.1983"_s;
    QTest::newRow("email") << TODAY << u"{email}"_s << u"max.mustermann@example.org"_s;
    // 2028 less 42 is 1986, which had no 29 February. The date still has to appear as 29.02.1986,
    // so the text cannot depend on a valid calendar date for the year of birth.
    QTest::newRow("29 February") << QDate(2028, 2, 29) << u"{datum} {alter}"_s
                                 << u"29.02.1986 42"_s;
}

void TemplatesPageTest::preview_shows_the_sample_member() {
    QFETCH(QDate, today);
    QFETCH(QString, headline);
    QFETCH(QString, shown);
    // Replaces the date set in init(). It has to happen before the window opens, because the
    // sample member's birthday follows from today.
    set_clock_for_testing(QDateTime(today, QTime(9, 0)));
    MainWindow& window = open_window();
    editor_ui(window).card_headline_edit->setText(headline);
    QVERIFY2(editor_ui(window).card_html_preview_problem->isHidden(),
             qPrintable(editor_ui(window).card_html_preview_problem->text()));
    QCOMPARE(read_preview(editor_ui(window).card_html_preview).headline, shown);
}

void TemplatesPageTest::unfillable_text_keeps_the_last_good_preview_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("reason");
    QTest::newRow("unfinished placeholder in the headline")
        << u"headline"_s << u"{vor"_s << u"„{“ ohne schließende „}“"_s;
    QTest::newRow("unknown placeholder in the message")
        << u"body"_s << u"{vorname2}"_s << u"vorname2"_s;
    QTest::newRow("lone closing brace in the subject") << u"subject"_s << u"}"_s << u"„}“"_s;
}

void TemplatesPageTest::unfillable_text_keeps_the_last_good_preview() {
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, reason);
    MainWindow& window = open_window();
    editor_ui(window).card_headline_edit->setText(u"Hallo {vorname}"_s);
    // Taken after the headline was filled, so it is the card that has to survive the faulty text.
    const auto good = shown_html(editor_ui(window).card_html_preview);
    QCOMPARE(read_preview(editor_ui(window).card_html_preview).headline, u"Hallo Max"_s);

    // A line edit and a text edit share no closer type that the conditional could settle on by
    // itself, so each branch is cast to QWidget.
    QWidget* target =
        field == u"headline" ? static_cast<QWidget*>(editor_ui(window).card_headline_edit)
        : field == u"body"   ? static_cast<QWidget*>(editor_ui(window).direct_body_edit)
                             : static_cast<QWidget*>(editor_ui(window).direct_subject_edit);
    if (auto* text = qobject_cast<QTextEdit*>(target)) {
        // The cursor of a text edit can stand at the start of the loaded text. Typing at the end
        // keeps the new characters together, so that the same number of Backspace presses removes
        // exactly them.
        text->moveCursor(QTextCursor::End);
    }
    // The keys arrive one by one and the preview reacts to each. From the opening "{" on no
    // intermediate state can be filled, so no half-typed version gets shown and the card stays
    // equal to good.
    QTest::keyClicks(target, typed);
    QVERIFY(!editor_ui(window).card_html_preview_problem->isHidden());
    QVERIFY2(editor_ui(window).card_html_preview_problem->text().contains(reason),
             qPrintable(editor_ui(window).card_html_preview_problem->text()));
    QCOMPARE(shown_html(editor_ui(window).card_html_preview), good);

    // The next good text replaces the card and the line goes.
    for (int i = 0; i < typed.size(); ++i) {
        QTest::keyClick(target, Qt::Key_Backspace);
    }
    QVERIFY(editor_ui(window).card_html_preview_problem->isHidden());
    // A further edit shows that the preview is live again and does not merely still hold the old
    // card.
    editor_ui(window).card_headline_edit->setText(u"Hallo {nachname}"_s);
    QCOMPARE(read_preview(editor_ui(window).card_html_preview).headline, u"Hallo Mustermann"_s);
}

void TemplatesPageTest::unreadable_stored_password_keeps_the_preview() {
    // A stored password that is not valid Base64 cannot be read on any platform.
    const QString unreadable = u"base64:QQ="_s;
    seed_settings({{u"smtp_password"_s, unreadable}, {u"card_badge"_s, u"Hurra"_s}});
    // Has to exist before the window, because the box comes up while the window is being opened.
    Dialogs dialogs; // the options page says once that the password cannot be read
    MainWindow& window = open_window();
    // The preview never needs the password, so it neither fails nor asks the keyring for it.
    QCOMPARE(editor_ui(window).card_badge_edit->text(), u"Hurra"_s);
    QVERIFY(shown_text(editor_ui(window).card_html_preview).contains(u"Hurra"_s));
    QVERIFY(editor_ui(window).card_html_preview_problem->isHidden());

    // Each key renders the preview again, so it is checked after edits and not only after the
    // first load.
    QTest::keyClicks(editor_ui(window).card_badge_edit, u"xy"_s);
    QVERIFY(shown_text(editor_ui(window).card_html_preview).contains(u"Hurraxy"_s));
    QVERIFY(editor_ui(window).card_html_preview_problem->isHidden());

    // A template fault still keeps the last good card.
    const auto good = shown_html(editor_ui(window).card_html_preview);
    QTest::keyClicks(editor_ui(window).card_badge_edit, u"{"_s);
    QCOMPARE(shown_html(editor_ui(window).card_html_preview), good);
    QVERIFY(editor_ui(window).card_html_preview_problem->text().startsWith(
        u"Vorschau nicht aktualisiert"_s));
    QTest::keyClick(editor_ui(window).card_badge_edit, Qt::Key_Backspace);
    QVERIFY(editor_ui(window).card_html_preview_problem->isHidden());
    // The card is the one from before the brace, with both typed letters still in it.
    QVERIFY(shown_text(editor_ui(window).card_html_preview).contains(u"Hurraxy"_s));
}

void TemplatesPageTest::typing_keeps_the_preview_where_it_was_scrolled() {
    MainWindow& window = open_window();
    window.show();
    window.show_page(window.pages->indexOf(window.editor_page()));
    // Scroll range depends on a real layout, so the window has to be on screen with the editor
    // page in front before the bar is read.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    editor_ui(window).direct_body_edit->setPlainText(QString(u"Zeile\n\n"_s).repeated(30));
    QScrollBar* bar = editor_ui(window).card_html_preview->verticalScrollBar();
    // Guards the test itself: with little or no range the middle would be at or near 0, and a
    // preview that jumps to the top would go unnoticed.
    QVERIFY(bar->maximum() > 100);
    // The middle differs from both ends, so a jump to the top and a jump to the bottom would both
    // show.
    bar->setValue(bar->maximum() / 2);
    const int scrolled = bar->value();
    editor_ui(window).direct_body_edit->moveCursor(QTextCursor::End);
    // Four keys mean four new renderings, and the position has to survive each of them.
    QTest::keyClicks(editor_ui(window).direct_body_edit, u"Ende"_s);
    QVERIFY(shown_text(editor_ui(window).card_html_preview).contains(u"Ende"_s));
    QCOMPARE(bar->value(), scrolled);
}

void TemplatesPageTest::each_tab_previews_its_own_mail_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("send_type");
    QTest::addColumn<bool>("with_picture");
    QTest::newRow("Grußkarte") << 0 << u"direct"_s << false;
    QTest::newRow("Grußkarte with picture") << 0 << u"direct"_s << true;
    QTest::newRow("Andere Mitglieder") << 1 << u"member_notice"_s << false;
    QTest::newRow("Interne Erinnerung") << 2 << u"internal"_s << false;
}

void TemplatesPageTest::each_tab_previews_its_own_mail() {
    QFETCH(int, tab);
    QFETCH(QString, send_type);
    QFETCH(bool, with_picture);
    const QString picture = file(u"bild.png"_s);
    QVERIFY(write_picture(picture, 800, 400, Qt::darkGreen));
    MainWindow& window = open_window();
    // A fixed window size gives the preview pane a repeatable width for the scale checks further
    // down.
    window.resize(1366, 768);
    window.show();
    window.show_page(window.pages->indexOf(window.editor_page()));
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (with_picture) {
        // The handler lives only for this block, as nothing later in the test opens a dialog.
        Dialogs dialogs;
        dialogs.chosen = picture;
        window.editor_page()->choose_card_image();
    }
    const EditorControls ui = editor_ui(window);
    const QList<MailView*> previews = {ui.card_html_preview, ui.member_notice_html_preview,
                                       ui.internal_html_preview};
    auto* tabs = window.editor_page()->findChild<QTabWidget*>();
    tabs->setCurrentIndex(tab);
    for (int i = 0; i < previews.size(); ++i) {
        // Each preview sits with its tab: only the one for the selected tab may be on screen.
        // isVisible() is meaningful here because the window has been shown.
        QCOMPARE(previews[i]->isVisible(), i == tab);
    }

    QLineEdit* subject = tab == 0   ? ui.direct_subject_edit
                         : tab == 1 ? ui.member_notice_subject_edit
                                    : ui.internal_subject_edit;
    QTextEdit* body = tab == 0   ? ui.direct_body_edit
                      : tab == 1 ? ui.member_notice_body_edit
                                 : ui.internal_body_edit;
    // "&" here and "<zwei>" below are characters with a meaning in HTML. They have to come out as
    // plain text, so the check looks for "<zwei>" literally in what the reader sees.
    subject->setText(u"Betreff für {vorname} & Co."_s);
    body->setPlainText(u"Probe für {name},\n\nZeile <zwei>"_s);
    MailView* preview = previews[tab];
    QVERIFY(shown_text(preview).contains(u"Probe für Max Mustermann,"_s));
    QVERIFY(shown_text(preview).contains(u"Zeile <zwei>"_s));
    // The other tabs' previews keep their own mails.
    for (int i = 0; i < previews.size(); ++i) {
        // Editing one mail must not render its text into another tab's preview.
        if (i != tab) {
            QVERIFY(!shown_text(previews[i]).contains(u"Probe für Max Mustermann,"_s));
        }
    }

#ifdef LINDORA_HAVE_LITEHTML
    // The preview's document is the mail's, byte for byte, the picture by its content id.
    Member member;
    // Rebuilds the page's sample member by hand. Each value has to agree with the one the page
    // uses, birthday today and 42 years old included, or the comparison of the bytes fails.
    member.name = u"Max Mustermann"_s;
    member.email = u"max.mustermann@example.org"_s;
    member.birthday_day = TODAY.day();
    member.birthday_month = TODAY.month();
    member.birthday_year = TODAY.year() - 42;
    member.group_name = u"Demo-Team"_s;
    member.active = true;
    // Taken from the fields as they stand, unsaved, because that is also what the preview was
    // rendered from.
    const AppSettings settings = window.editor_page()->current_preview_settings();
    const QString mail =
        _render_html(settings, subject->text(), body->toPlainText(), send_type, member, TODAY);
    QCOMPARE(preview->document_html(), mail.toUtf8());
    // The content id occurs in the HTML exactly when a picture was chosen, and the next line
    // checks that the view then also holds the image for it.
    QCOMPARE(mail.contains(picture_source(picture)), with_picture);
    QCOMPARE(preview->image(picture_source(picture)).isNull(), !with_picture);
    // Fitted to the pane: the whole mail width is shown, never a horizontal scroll bar.
    QVERIFY(preview->scale() <= 1.0);
    QVERIFY(qRound(preview->layout_width() * preview->scale()) <= preview->viewport()->width());
    QVERIFY(!preview->horizontalScrollBar()->isVisible());
    if (with_picture) {
        const PreviewContent content = read_preview(preview);
        QVERIFY(content.first_image_position > content.headline_position);
    }
#else
    // The send type is needed only for the comparison with the rendered mail in the other branch;
    // the macro keeps this build free of a warning.
    Q_UNUSED(send_type);
    Q_UNUSED(with_picture);
#endif
}

void TemplatesPageTest::colours_reach_all_three_previews() {
    MainWindow& window = open_window();
    const EditorControls ui = editor_ui(window);
    ui.card_preset_combo->setCurrentIndex(2); // "Ruhiges Blau"
    for (MailView* preview :
         {ui.card_html_preview, ui.member_notice_html_preview, ui.internal_html_preview}) {
        // The conversion to QString is needed where shown_html() gives bytes. Case is ignored
        // because the notation of the colour does not matter, only that it got into the mail.
        QVERIFY2(QString(shown_html(preview)).contains(u"#2f5f88"_s, Qt::CaseInsensitive),
                 qPrintable(preview->accessibleName()));
    }
}

void TemplatesPageTest::unfillable_text_keeps_the_last_good_mail_of_its_tab() {
    MainWindow& window = open_window();
    const EditorControls ui = editor_ui(window);
    ui.internal_subject_edit->setText(u"Erinnerung an {name} "_s);
    // The snapshot is taken with the name already filled in, so the comparison below is with a
    // mail this test produced and not with the seeded one.
    const auto good = shown_html(ui.internal_html_preview);
    QTest::keyClicks(ui.internal_subject_edit, u"{"_s);
    QVERIFY(!ui.internal_html_preview_problem->isHidden());
    QVERIFY(ui.internal_html_preview_problem->text().startsWith(u"Vorschau nicht aktualisiert"_s));
    QCOMPARE(shown_html(ui.internal_html_preview), good);
    // The other previews are not concerned.
    QVERIFY(ui.card_html_preview_problem->isHidden());
    QVERIFY(ui.member_notice_html_preview_problem->isHidden());
    QTest::keyClick(ui.internal_subject_edit, Qt::Key_Backspace);
    // Removing the brace is enough to clear the line; no other field has to change.
    QVERIFY(ui.internal_html_preview_problem->isHidden());
}

void TemplatesPageTest::placeholder_hint_tells_when_the_age_line_is_left_out() {
    MainWindow& window = open_window();
    const QWidget* page = window.editor_page();
    QStringList hints;
    // Searches the whole page, hidden tabs included, by the beginning of the label's text.
    for (const QLabel* label : page->findChildren<QLabel*>()) {
        if (label->text().startsWith(u"Platzhalter:"_s)) {
            hints.append(label->text());
        }
    }
    // The comparison is with a list of one: a second label starting with "Platzhalter:" would fail
    // the test just as a missing one would.
    QCOMPARE(hints, QStringList{u"Platzhalter: {name}, {vorname}, {nachname}, {email}, {datum}, "
                                u"{alter}, {gruppe}\nEine Zeile mit {alter} entfällt, wenn das "
                                u"Alter unbekannt ist oder nicht genannt werden soll."_s});
}

// The four jubilee mails in the tab "Jubiläen": stored by the editor's save, shown again at the
// next start, previewed as they go out, and the run's mail is the edited text.
void TemplatesPageTest::jubilee_tab_edits_saves_and_the_run_uses_it() {
    MainWindow& window = open_window();
    QWidget* page = window.editor_page();
    auto* tabs = page->findChild<QTabWidget*>();
    QVERIFY(tabs);
    tabs->setCurrentIndex(3);
    QWidget* tab = tabs->widget(3);
    // The four kinds, their titles and the rows of the chooser share one order, and the loops
    // below pair them by index.
    const QStringList kinds{u"jubilee_advance"_s, u"round_birthday_advance"_s, u"jubilee_card"_s,
                            u"jubilee_notice"_s};
    const QStringList titles{u"Jubiläums-Erinnerung"_s, u"Erinnerung runder Geburtstag"_s,
                             u"Jubiläumskarte"_s, u"Jubiläums-Info"_s};
    // The chooser and the view carry the same accessible name and are told apart by the widget
    // type asked for.
    auto* chooser = control<QComboBox>(page, u"Vorschau der Jubiläums-Mail"_s);
    QVERIFY(chooser);
    // The window is not shown in this test, so the question is whether the chooser would be
    // visible if the page were.
    QVERIFY(chooser->isVisibleTo(page));
    auto* view = control<MailView>(page, u"Vorschau der Jubiläums-Mail"_s);
    QVERIFY(view);
    const auto* hint = control<QLabel>(tab, u"Platzhalter der Jubiläums-Mails"_s);
    QVERIFY(hint);
    for (const QString& placeholder : {u"{jahre}"_s, u"{mitglied_seit}"_s, u"{wann}"_s})
        QVERIFY2(hint->text().contains(placeholder), qPrintable(placeholder));

    for (qsizetype i = 0; i < kinds.size(); ++i) {
        auto* subject = control<QLineEdit>(tab, u"Betreff: "_s + titles[i]);
        auto* body = control<QTextEdit>(tab, u"Text: "_s + titles[i]);
        QVERIFY2(subject && body, qPrintable(titles[i]));
        // The seeded texts of a new database.
        QCOMPARE(subject->text(), window.templates.get(kinds[i]).subject);
        QCOMPARE(body->toPlainText(), window.templates.get(kinds[i]).body);
        // Only %1 is replaced here; the names in braces stay for the program to fill. With i = 2
        // the subject is "2 {jahre} Jahre, {name}", so each mail has a text of its own.
        subject->setText(u"%1 {jahre} Jahre, {name}"_s.arg(i));
        body->setPlainText(u"Seit {mitglied_seit}, {wann}: Text %1"_s.arg(i));
        // Typing shows that mail, filled for the sample member who joined 25 years before.
        QCOMPARE(chooser->currentData().toString(), kinds[i]);
        QVERIFY2(shown_text(view).contains(u"Text %1"_s.arg(i)), qPrintable(shown_text(view)));
        // Only the part common to the four mails is checked: the end of the joining date, 2025
        // less 25 being 2000, and the "am " that begins {wann}. Day and month differ, because the
        // advance mails refer to a later date.
        QVERIFY2(shown_text(view).contains(u".2000, am "_s), qPrintable(shown_text(view)));
    }
    // The card wears the greeting card's design: its headline stands over the text.
    chooser->setCurrentIndex(2);
    QCOMPARE(read_preview(view).headline,
             read_preview(editor_ui(window).card_html_preview).headline);
    // Ahead of the jubilee by the days of the options (30), on its date.
    chooser->setCurrentIndex(0);
    QVERIFY2(shown_text(view).contains(u"am 04.04.2025: Text 0"_s), qPrintable(shown_text(view)));
    // Every control of the tab has a name for screen readers.
    const auto widgets = tab->findChildren<QWidget*>();
    for (const QWidget* widget : widgets) {
        // Limited to the two kinds of text field; on failure the class name tells which kind lacks
        // its name.
        if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget))
            QVERIFY2(!widget->accessibleName().isEmpty(), widget->metaObject()->className());
    }

    Dialogs dialogs;
    window.editor_page()->save_templates();
    QCOMPARE(dialogs.boxes.size(), 1);
    QCOMPARE(dialogs.boxes[0].text, u"Vorlagen gespeichert."_s);
    for (qsizetype i = 0; i < kinds.size(); ++i) {
        QCOMPARE(window.templates.get(kinds[i]).subject, u"%1 {jahre} Jahre, {name}"_s.arg(i));
        QCOMPARE(window.templates.get(kinds[i]).body,
                 u"Seit {mitglied_seit}, {wann}: Text %1"_s.arg(i));
    }

    // The next start shows the stored texts.
    window_.reset();
    // Here nothing has been typed, so whatever the fields show came from the database.
    MainWindow& again = open_window();
    QWidget* again_tab = again.editor_page()->findChild<QTabWidget*>()->widget(3);
    QCOMPARE(control<QLineEdit>(again_tab, u"Betreff: Jubiläumskarte"_s)->text(),
             u"2 {jahre} Jahre, {name}"_s);
    QCOMPARE(control<QTextEdit>(again_tab, u"Text: Jubiläums-Info"_s)->toPlainText(),
             u"Seit {mitglied_seit}, {wann}: Text 3"_s);

    // The run's card to a member 25 years in the club today carries the edited text.
    again.settings.set(u"mail_mode"_s, u"direct"_s);
    // The card is planned only for a member, so sending directly to members and the jubilee card
    // itself are both set for this run.
    again.settings.set(u"jubilee_card"_s, u"1"_s);
    Member member;
    member.name = u"Tag Heute"_s;
    member.email = u"tag@example.org"_s;
    // The birthday in August is far from the pinned day in March, so what this member gets today
    // comes from the membership and not from a birthday.
    member.birthday_day = 1;
    member.birthday_month = 8;
    member.birthday_year = 1980;
    // Joined on 5 March 2000, which is 25 years to the day before TODAY.
    member.member_since = MemberSince{2000, 3, 5};
    again.members.save(member);
    // The service opens the database by its path and knows nothing of the window, so it can only
    // see what has been stored.
    const QList<PlannedSend> planned = LindoraService(database_path()).plan(TODAY, 1);
    // The plan may hold other mails as well, so the card is picked by its type and not by its
    // place.
    const auto card = std::find_if(planned.cbegin(), planned.cend(), [](const PlannedSend& send) {
        return send.send_type == u"jubilee_card"_s;
    });
    // Has to come before the checks below, which dereference the iterator.
    QVERIFY(card != planned.cend());
    // The leading 2 is the index written into the template above, the 25 is the filled {jahre}.
    QCOMPARE(card->subject, u"2 25 Jahre, Tag Heute"_s);
    QVERIFY(card->mail);
    // On the day itself {wann} gives the jubilee's own date, so both dates share day and month and
    // lie 25 years apart. "Text 2" shows that it is the edited template.
    QVERIFY2(card->mail->body.contains(u"Seit 05.03.2000, am 05.03.2025: Text 2"_s),
             qPrintable(card->mail->body));
}

// The class with its Q_OBJECT is defined in this source file and not in a header, so the generated
// .moc has to be included here, after the class.
LINDORA_GUI_TEST_MAIN(TemplatesPageTest)
#include "test_gui_templates.moc"
