/*
 * Lays out an editor for the birthday and jubilee mails next to a rendered sample of the mail in
 * hand. load_templates brings the stored texts and the card design into the fields, which start
 * empty. From then on the edit signals lead to _update_mail_preview, which reads the fields anew
 * and renders them for a sample member. Edits reach the repositories only on saving, and
 * save_templates then tries every text. previews_ready_ holds rendering back while the page is
 * built or filled. Tabs, preview panes and subtitles are matched by position alone, as are the
 * jubilee texts and the rows of their combo box.
 */
#include "lindora/gui/card_editor_page.h"

#include "lindora/base/clock.h"
#include "lindora/db/stores.h"
#include "lindora/gui/dialogs.h"
#include "lindora/gui/failures.h"
#include "lindora/model/mail_kind.h"
#ifdef LINDORA_HAVE_LITEHTML
#include "lindora/preview/mail_preview_view.h"
#endif
#include "lindora/gui/widgets.h"
#include "lindora/service/card.h"
#include "lindora/service/mail_html.h"
#include "lindora/service/templates.h"
#include "lindora/settings/settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// Loading and saving both take their key from here, so a mail is read back from the place it was
// written to.
QString template_key(MailKind kind) {
    return mail_kind_info(kind).template_key;
}

} // namespace

// Rows match the rows of the design combo box one to one. Row 0 has no colours: apply_card_preset
// leaves the fields alone for it, and select_matching_card_preset falls back to it. The other
// colours are compared as plain strings with the result of normalize_hex_color, so a new entry
// must be spelt the way that function spells a colour.
const QList<CardEditorPage::CardColorPreset> CardEditorPage::CARD_COLOR_PRESETS = {
    {u"Individuell"_s, QString(), QString(), QString()},
    {u"Klassisch Grün"_s, u"#287461"_s, u"#d9912b"_s, u"#f4efe8"_s},
    {u"Ruhiges Blau"_s, u"#2f5f88"_s, u"#d2a33a"_s, u"#eef3f7"_s},
    {u"Festliches Rot"_s, u"#9b2f3f"_s, u"#d79a2b"_s, u"#f7f0ec"_s},
    {u"Gold"_s, u"#8a6a22"_s, u"#c99728"_s, u"#f5f1e7"_s},
    {u"Schwarz"_s, u"#171717"_s, u"#b58b2a"_s, u"#f1f1ef"_s},
};

// The label is what the combo box shows, the value is what is stored and handed to the card. The
// first row also stands in for a stored value that is not in this list.
const QList<CardEditorPage::CardImagePositionOption> CardEditorPage::CARD_IMAGE_POSITION_OPTIONS = {
    {u"Unter der Überschrift"_s, u"below_header"_s},
    {u"Ganz oben"_s, u"top"_s},
    {u"Über der Fußzeile"_s, u"above_footer"_s},
};

namespace {

// Serves both as the placeholder of the empty path field and as the text of the picture label, so
// the two agree.
const QString NO_PICTURE_TEXT = u"Kein Bild ausgewählt"_s;

// The member whose card the preview shows: 42 years old today.
Member sample_member(const QDate& today) {
    Member member;
    member.name = u"Max Mustermann"_s;
    member.email = u"max.mustermann@example.org"_s;
    member.birthday_day = today.day();
    member.birthday_month = today.month();
    // In 2025 this gives 2025 - 42 = 1983. The lower bound of 1900 takes effect only when the
    // clock stands before 1942.
    member.birthday_year = std::max(1900, today.year() - 42);
    member.group_name = u"Demo-Team"_s;
    member.active = true;
    return member;
}

// The sample member and the day of the mail that a jubilee kind's preview shows: 25 years a
// member on the day of the card and the info mail, and as many days ahead as the options say
// for the reminders; the round birthday is the 70th.
struct SampleMail {
    Member member;
    QDate event;
};

// With today at 1 March 2025 and 14 days of notice, a jubilee reminder gets the event 15 March
// 2025 and the entry date 15 March 2000. The card and the info mail keep today as the event, so
// their entry date is 1 March 2000.
SampleMail sample_mail(MailKind kind, const QDate& today, const JubileeSettings& jubilee) {
    SampleMail sample{sample_member(today), today};
    if (kind == MailKind::jubilee_advance)
        sample.event = today.addDays(jubilee.jubilee_notice_days);
    // The sample member's birthday has to move along with the event, or the mail would announce a
    // day that is not the birthday. An event on 15 March 2025 makes the member born on 15 March
    // 1955.
    if (kind == MailKind::round_birthday_advance) {
        sample.event = today.addDays(jubilee.round_birthday_notice_days);
        sample.member.birthday_day = sample.event.day();
        sample.member.birthday_month = sample.event.month();
        sample.member.birthday_year = sample.event.year() - 70;
    }
    // Taken from the event and not from today, so that the 25 years are full on the day the mail
    // speaks of. QDate moves a 29 February to the 28th when the earlier year has none: 29 February
    // 2024 becomes 28 February 1999.
    const QDate entry = sample.event.addYears(-25);
    sample.member.member_since = MemberSince{entry.year(), entry.month(), entry.day()};
    return sample;
}

// The field is created without a parent. The layout it is put into later gives it one, which then
// also deletes it; a field that is never laid out would leak. The same goes for make_text_edit.
QLineEdit* make_line_edit(const QString& accessible_name, const QString& placeholder = QString()) {
    auto* edit = new QLineEdit;
    edit->setAccessibleName(accessible_name);
    edit->setPlaceholderText(placeholder);
    return edit;
}

QTextEdit* make_text_edit(const QString& accessible_name, int minimum_height) {
    auto* edit = new QTextEdit;
    // Pasted text loses its formatting at once. Saving and rendering read toPlainText, so
    // formatting kept here would be seen in the editor but never in the mail.
    edit->setAcceptRichText(false);
    // Tab moves on to the next control, as everywhere else; a mail text needs no tab stops.
    edit->setTabChangesFocus(true);
    edit->setAccessibleName(accessible_name);
    edit->setMinimumHeight(minimum_height);
    return edit;
}

// A panel with a subject row and a text row.
QFrame* message_panel(const QString& title, const QString& subtitle, QLineEdit* subject,
                      const QString& body_label, QTextEdit* body) {
    // The panel takes over both fields through its layout, while the caller goes on using the
    // pointers it passed in. They stay valid as long as the panel lives.
    auto [panel, layout] = make_panel(title, subtitle);
    QFormLayout* form = make_form();
    form->addRow(u"Betreff"_s, subject);
    form->addRow(body_label, body);
    layout->addLayout(form);
    return panel;
}

QWidget* make_tab(const QList<QWidget*>& panels) {
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    for (QWidget* panel : panels) {
        layout->addWidget(panel);
    }
    // The stretch takes up spare height below the panels, so a tab with a single panel keeps it at
    // the top.
    layout->addStretch(1);
    return tab;
}

// The picture decoded once, at the size that the card shows it (times the screen's pixel
// ratio); a null image when the file cannot be decoded.
QImage decode_card_picture(const QString& path, qreal pixel_ratio) {
    QImageReader reader(path);
    const QSize original = reader.size();
    // The width in the card's own pixels, before the screen's pixel ratio is applied.
    const int display_width = _display_image_width(path);
    QSize target;
    if (original.isValid() && original.width() > 0 && original.height() > 0) {
        // Never enlarges. With a display width of 560 and a ratio of 1.5, a photo of 4000 x 3000
        // gets the width min(4000, 840) = 840 and the height 840 * 3000 / 4000 = 630. A picture
        // 400 wide stays at 400, and target remains invalid.
        const int width = std::min(original.width(), int(std::ceil(display_width * pixel_ratio)));
        if (width < original.width()) {
            // At least one pixel high: a very flat picture, say 4000 x 2, would otherwise round
            // down to a height of 0 and give an empty size.
            target = QSize(width, std::max(1, int(std::lround(double(width) * original.height() /
                                                              original.width()))));
            // JPEG decodes straight to a fraction of its size: far quicker for a phone photo.
            reader.setScaledSize(target);
        }
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return image;
    }
    // Skipped when the reader has already delivered the wanted size. An invalid target means that
    // the picture is kept as decoded, either because it is small enough or because its size could
    // not be read beforehand.
    if (target.isValid() && image.size() != target) {
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // Only a picture that was scaled down carries the ratio: 840 pixels at 1.5 count as 560 again.
    // If the size was unknown, original.width() is -1, the test fails and the ratio stays at 1.
    if (image.width() < original.width()) {
        image.setDevicePixelRatio(pixel_ratio);
    }
    return image;
}

} // namespace

// Builds the fields first, then the panes, then the connections. The order matters: the jubilee
// fields must exist before the combo box that lists them, and the panes before the first call of
// _show_preview_of_tab. No stored text is read here; that is the work of load_templates.
CardEditorPage::CardEditorPage(TemplateRepository& templates, SettingsRepository& settings,
                               QWidget* parent)
    : QWidget(parent), templates_(templates), settings_(settings) {
    auto [page, layout] = setup_page(this, u"Grußkarten-Editor"_s,
                                     u"Texte, Bild und Vorschau der Geburtstagskarte gestalten."_s);
    auto* save_button = make_button(u"Vorlagen speichern"_s, u"primary"_s);
    QObject::connect(save_button, &QPushButton::clicked, this, &CardEditorPage::save_templates);
    PageFrame{page, layout}.header()->addWidget(save_button);

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(10);
    splitter->setOpaqueResize(true);
    layout->addWidget(splitter, 1);

    // ---- Editor (left) ----
    auto* scroll = new QScrollArea;
    // The content follows the width of the area, so the fields grow and shrink with the splitter.
    scroll->setWidgetResizable(true);
    // The controls inside are the stops; the area itself is none.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setAccessibleName(u"Vorlagen"_s);
    auto* content = new QWidget;
    auto* content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(0, 0, 0, 0);
    content_layout->setSpacing(14);
    QLabel* hint = make_label(
        u"Platzhalter: {name}, {vorname}, {nachname}, {email}, {datum}, {alter}, {gruppe}\n"
        u"Eine Zeile mit {alter} entfällt, wenn das Alter unbekannt ist oder nicht genannt "
        u"werden soll."_s,
        u"muted"_s);
    hint->setWordWrap(true);
    content_layout->addWidget(hint);

    auto* tabs = new QTabWidget;
    tabs->setDocumentMode(true);
    tabs_ = tabs;
    // The tabs stay in view where the screen leaves room for all four; on a small screen the
    // tab bar scrolls rather than pushing the preview out of the window.
    tabs->tabBar()->setUsesScrollButtons(true);
    tabs->tabBar()->setExpanding(false);
    tabs->tabBar()->setAccessibleName(u"Mailart"_s);
    content_layout->addWidget(tabs, 1);

    // Panel "Grußkarte".
    card_enabled_check_ = new QCheckBox(u"Bild in der Grußkarte verwenden"_s);
    card_enabled_check_->setAccessibleName(card_enabled_check_->text());
    card_badge_edit_ = make_line_edit(u"Label"_s, u"Geburtstagsgruß"_s);
    card_headline_edit_ = make_line_edit(u"Überschrift"_s, u"Herzlichen Glückwunsch, {name}!"_s);
    card_subtitle_edit_ =
        make_line_edit(u"Unterzeile"_s, u"Kurze Unterzeile unter der Überschrift"_s);
    card_footer_edit_ = make_line_edit(u"Fußzeile"_s, u"Diese Grußkarte wurde automatisch ..."_s);
    card_preset_combo_ = new QComboBox;
    card_preset_combo_->setAccessibleName(u"Design"_s);
    // Filled in the order of the table, because apply_card_preset uses the row as an index into
    // it. The combo box is connected further down, so filling it does not overwrite any colours.
    for (const CardColorPreset& preset : CARD_COLOR_PRESETS) {
        card_preset_combo_->addItem(preset.label);
    }
    card_primary_color_edit_ = make_line_edit(u"Hauptfarbe"_s, DEFAULT_CARD_PRIMARY_COLOR);
    card_secondary_color_edit_ = make_line_edit(u"Akzentfarbe"_s, DEFAULT_CARD_SECONDARY_COLOR);
    card_background_color_edit_ = make_line_edit(u"Hintergrund"_s, DEFAULT_CARD_BACKGROUND_COLOR);
    card_image_position_combo_ = new QComboBox;
    card_image_position_combo_->setAccessibleName(u"Bildposition"_s);
    for (const CardImagePositionOption& option : CARD_IMAGE_POSITION_OPTIONS) {
        // The value travels as item data; loading looks it up with findData, and saving and
        // rendering read it with currentData. The German label can therefore be changed without
        // touching stored settings.
        card_image_position_combo_->addItem(option.label, option.value);
    }
    card_image_edit_ = make_line_edit(u"Bild"_s, NO_PICTURE_TEXT);
    // The path changes only through choose_card_image, clear_card_image and loading. The field has
    // no connection of its own, so whoever sets it must also refresh the picture label and the
    // mail.
    card_image_edit_->setReadOnly(true);

    auto [card_panel, card_layout] =
        make_panel(u"Grußkarte"_s, u"Überschrift, Bild und Fußzeile gestalten."_s);
    QFormLayout* card_form = make_form();
    card_form->addRow(QString(), card_enabled_check_);
    card_form->addRow(u"Label"_s, card_badge_edit_);
    card_form->addRow(u"Überschrift"_s, card_headline_edit_);
    card_form->addRow(u"Unterzeile"_s, card_subtitle_edit_);
    card_form->addRow(u"Fußzeile"_s, card_footer_edit_);
    card_form->addRow(u"Design"_s, card_preset_combo_);
    card_form->addRow(u"Hauptfarbe"_s, make_color_field(card_primary_color_edit_, u"Hauptfarbe"_s));
    card_form->addRow(u"Akzentfarbe"_s,
                      make_color_field(card_secondary_color_edit_, u"Akzentfarbe"_s));
    card_form->addRow(u"Hintergrund"_s,
                      make_color_field(card_background_color_edit_, u"Hintergrund"_s));
    card_form->addRow(u"Bildposition"_s, card_image_position_combo_);
    card_form->addRow(u"Bild"_s, card_image_edit_);
    card_layout->addLayout(card_form);

    auto* picture_buttons = new QHBoxLayout;
    auto* choose_button = make_button(u"Bild auswählen"_s, u"secondary"_s);
    QObject::connect(choose_button, &QPushButton::clicked, this,
                     &CardEditorPage::choose_card_image);
    picture_buttons->addWidget(choose_button);
    auto* clear_button = make_button(u"Bild entfernen"_s, u"secondary"_s);
    QObject::connect(clear_button, &QPushButton::clicked, this, &CardEditorPage::clear_card_image);
    picture_buttons->addWidget(clear_button);
    picture_buttons->addStretch(1);
    card_layout->addLayout(picture_buttons);

    card_preview_ = new QLabel(NO_PICTURE_TEXT);
    card_preview_->setAlignment(Qt::AlignCenter);
    card_preview_->setMinimumSize(220, 130);
    card_preview_->setStyleSheet(u"background:#f5efe5;border:1px dashed #cbbfad;"
                                 u"border-radius:12px;color:#766f66;"_s);
    card_preview_->setAccessibleName(u"Bildvorschau"_s);
    card_layout->addWidget(card_preview_);

    direct_subject_edit_ = make_line_edit(u"Betreff der Grußkarte"_s);
    direct_body_edit_ = make_text_edit(u"Nachricht der Grußkarte"_s, 230);
    QFrame* direct_panel = message_panel(u"Nachricht an Geburtstagskind"_s,
                                         u"Betreff und persönlicher Text der Grußkarte."_s,
                                         direct_subject_edit_, u"Nachricht"_s, direct_body_edit_);
    // The order of the addTab calls is the order of the panes and of the subtitles in
    // _show_preview_of_tab. A tab added or moved here needs the same change in both places.
    tabs->addTab(make_tab({card_panel, direct_panel}), u"Grußkarte"_s);

    member_notice_subject_edit_ = make_line_edit(u"Betreff der Info an andere Mitglieder"_s);
    member_notice_body_edit_ = make_text_edit(u"Nachricht der Info an andere Mitglieder"_s, 170);
    tabs->addTab(make_tab({message_panel(u"Info an andere Mitglieder"_s,
                                         u"Mail an aktive Mitglieder, ohne das Geburtstagskind."_s,
                                         member_notice_subject_edit_, u"Nachricht"_s,
                                         member_notice_body_edit_)}),
                 u"Andere Mitglieder"_s);

    internal_subject_edit_ = make_line_edit(u"Betreff der internen Erinnerung"_s);
    internal_body_edit_ = make_text_edit(u"Text der internen Erinnerung"_s, 230);
    tabs->addTab(make_tab({message_panel(u"Interne Erinnerung"_s, u"Mail an Verantwortliche."_s,
                                         internal_subject_edit_, u"Text"_s, internal_body_edit_)}),
                 u"Interne Erinnerung"_s);
    // The four jubilee mails share one tab; each keeps its own template.
    struct JubileePanel {
        MailKind kind;
        QString title;
        QString subtitle;
    };
    // This order also becomes the order of jubilee_templates_ and of the rows in
    // jubilee_preview_combo_. The handler for typing relies on the two being equal.
    const QList<JubileePanel> jubilee_panels = {
        {MailKind::jubilee_advance, u"Jubiläums-Erinnerung"_s,
         u"Mail an Verantwortliche vor einem Mitgliedsjubiläum."_s},
        {MailKind::round_birthday_advance, u"Erinnerung runder Geburtstag"_s,
         u"Mail an Verantwortliche vor einem runden Geburtstag."_s},
        {MailKind::jubilee_card, u"Jubiläumskarte"_s,
         u"Karte an das Mitglied am Tag des Jubiläums, im Design der Grußkarte."_s},
        {MailKind::jubilee_notice, u"Jubiläums-Info"_s,
         u"Mail an aktive Mitglieder über ein Jubiläum, nur wenn eingeschaltet."_s},
    };
    QLabel* jubilee_hint = make_label(
        u"Zusätzliche Platzhalter: {jahre} (Jahre der Mitgliedschaft), {mitglied_seit} "
        u"(Eintrittsdatum oder -jahr), {wann} (\"am 05.03.2025\" oder \"im Laufe des Jahres "
        u"2025\"), {tage_vorher}"_s,
        u"muted"_s);
    jubilee_hint->setWordWrap(true);
    jubilee_hint->setAccessibleName(u"Platzhalter der Jubiläums-Mails"_s);
    QList<QWidget*> jubilee_widgets{jubilee_hint};
    for (const JubileePanel& panel : jubilee_panels) {
        // The title goes into the accessible names because all four mails sit on one tab. Without
        // it a screen reader would announce four fields with the same name.
        JubileeTemplate fields{panel.kind, make_line_edit(u"Betreff: "_s + panel.title),
                               make_text_edit(u"Text: "_s + panel.title, 150)};
        jubilee_widgets.append(
            message_panel(panel.title, panel.subtitle, fields.subject, u"Text"_s, fields.body));
        jubilee_templates_.append(fields);
    }
    tabs->addTab(make_tab(jubilee_widgets), u"Jubiläen"_s);
    // The tab bar's scroll arrows are buttons too; screen readers need their names.
    const auto arrows = tabs->findChildren<QToolButton*>();
    for (QToolButton* arrow : arrows) {
        // Buttons that already have a name keep it; only nameless ones get theirs from the
        // direction of the arrow.
        if (arrow->accessibleName().isEmpty()) {
            arrow->setAccessibleName(arrow->arrowType() == Qt::LeftArrow
                                         ? u"Reiter nach links blättern"_s
                                         : u"Reiter nach rechts blättern"_s);
        }
    }

    scroll->setWidget(content);
    splitter->addWidget(scroll);
    editor_scroll_ = scroll;

    // ---- Preview (right): the mail of the shown tab ----
    auto [preview_panel, preview_layout] = make_panel(u"Vorschau"_s);
    preview_subtitle_ = make_label(QString(), u"muted"_s);
    preview_subtitle_->setWordWrap(true);
    preview_layout->addWidget(preview_subtitle_);
    // The tab "Jubiläen" holds four mails; the preview shows the chosen one.
    jubilee_preview_combo_ = new QComboBox;
    jubilee_preview_combo_->setAccessibleName(u"Vorschau der Jubiläums-Mail"_s);
    // Its longest entry must not widen the preview beyond what a small screen leaves it.
    jubilee_preview_combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Together with the size policy above, the box asks for room for about 12 characters, whatever
    // the length of its entries.
    jubilee_preview_combo_->setMinimumContentsLength(12);
    // The mail kind is kept as item data in its text form, which is what
    // update_jubilee_html_preview passes on as the send type.
    for (const JubileeTemplate& fields : std::as_const(jubilee_templates_))
        jubilee_preview_combo_->addItem(mail_kind_info(fields.kind).label,
                                        mail_kind_text(fields.kind));
    preview_layout->addWidget(jubilee_preview_combo_);
    preview_stack_ = new QStackedWidget;
    preview_layout->addWidget(preview_stack_, 1);
    // Builds one page of the stack, a mail view with a hidden line for problems below it, and
    // stores both in the given pane. The page number is simply the order of the calls.
    const auto add_pane = [this](MailPane& pane, const QString& view_name,
                                 const QString& problem_name) {
        auto* holder = new QWidget;
        auto* holder_layout = new QVBoxLayout(holder);
        holder_layout->setContentsMargins(0, 0, 0, 0);
        holder_layout->setSpacing(9);
        auto* view = new MailView;
#ifdef LINDORA_HAVE_LITEHTML
        // The mail brings its own margins.
        view->setStyleSheet(u"background:#f4efe8;border:1px solid #ded4c7;border-radius:10px;"_s);
#else
        // With both switched off, a click on a link in the sample neither starts a browser nor
        // replaces the mail in the view.
        view->setOpenExternalLinks(false);
        view->setOpenLinks(false);
        view->setStyleSheet(
            u"background:#f4efe8;border:1px solid #ded4c7;border-radius:10px;padding:8px;"_s);
#endif
#ifdef LINDORA_HAVE_LITEHTML
        // The mail is scaled to any width; the editor beside it needs the room more.
        view->setMinimumSize(260, 460);
#else
        view->setMinimumSize(320, 460);
#endif
        view->setAccessibleName(view_name);
        // The mail is taller than the panel nearly always; a scroll bar that came and went with
        // every rendering would lay the mail out twice per keystroke.
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        holder_layout->addWidget(view, 1);
        pane.problem = make_label(QString(), u"muted"_s);
        pane.problem->setWordWrap(true);
        // A failure message may quote what was typed. Left to guess, the label could take angle
        // brackets in it for markup and swallow them.
        pane.problem->setTextFormat(Qt::PlainText);
        pane.problem->setAccessibleName(problem_name);
        pane.problem->hide();
        holder_layout->addWidget(pane.problem);
        preview_stack_->addWidget(holder);
        pane.view = view;
    };
    // Same order as the tabs: card, other members, internal, jubilees. The stack is switched by
    // the tab index.
    add_pane(card_pane_, u"Vorschau der Grußkarte"_s, u"Hinweis zur Vorschau"_s);
    add_pane(member_notice_pane_, u"Vorschau der Info an andere Mitglieder"_s,
             u"Hinweis zur Vorschau der Info an andere Mitglieder"_s);
    add_pane(internal_pane_, u"Vorschau der internen Erinnerung"_s,
             u"Hinweis zur Vorschau der internen Erinnerung"_s);
    add_pane(jubilee_pane_, u"Vorschau der Jubiläums-Mail"_s,
             u"Hinweis zur Vorschau der Jubiläums-Mail"_s);
    splitter->addWidget(preview_panel);
    // Connected only now, because adding the first tab already emits currentChanged, at a time
    // when the stack, the subtitle and the combo box did not exist. The direct call that follows
    // makes up for the missed signal.
    QObject::connect(tabs, &QTabWidget::currentChanged, this,
                     &CardEditorPage::_show_preview_of_tab);
    _show_preview_of_tab(tabs->currentIndex());

    splitter->setStretchFactor(0, 5);
    splitter->setStretchFactor(1, 6);
    splitter->setSizes({660, 780});

    // Every field re-renders the mails that show it; the colours are in all three.
    for (QLineEdit* edit : {direct_subject_edit_, card_badge_edit_, card_headline_edit_,
                            card_subtitle_edit_, card_footer_edit_}) {
        QObject::connect(edit, &QLineEdit::textChanged, this,
                         &CardEditorPage::update_card_html_preview);
    }
    for (QLineEdit* edit :
         {card_primary_color_edit_, card_secondary_color_edit_, card_background_color_edit_}) {
        // A new design sets all three fields one after the other and so gets here once for each
        // colour that really changes, since an unchanged text emits no signal.
        QObject::connect(edit, &QLineEdit::textChanged, this,
                         &CardEditorPage::_update_all_mail_previews);
    }
    QObject::connect(member_notice_subject_edit_, &QLineEdit::textChanged, this,
                     &CardEditorPage::update_member_notice_html_preview);
    QObject::connect(member_notice_body_edit_, &QTextEdit::textChanged, this,
                     &CardEditorPage::update_member_notice_html_preview);
    QObject::connect(internal_subject_edit_, &QLineEdit::textChanged, this,
                     &CardEditorPage::update_internal_html_preview);
    QObject::connect(internal_body_edit_, &QTextEdit::textChanged, this,
                     &CardEditorPage::update_internal_html_preview);
    QObject::connect(direct_body_edit_, &QTextEdit::textChanged, this,
                     &CardEditorPage::update_card_html_preview);
    QObject::connect(card_enabled_check_, &QCheckBox::toggled, this,
                     &CardEditorPage::update_card_html_preview);
    QObject::connect(card_image_position_combo_, &QComboBox::currentIndexChanged, this,
                     &CardEditorPage::update_card_html_preview);
    QObject::connect(card_preset_combo_, &QComboBox::currentIndexChanged, this,
                     &CardEditorPage::apply_card_preset);
    QObject::connect(jubilee_preview_combo_, &QComboBox::currentIndexChanged, this,
                     &CardEditorPage::update_jubilee_html_preview);
    // Typing in one of the jubilee mails shows that mail.
    for (int row = 0; row < int(jubilee_templates_.size()); ++row) {
        // The row is captured by value, so each pair of fields keeps its own number after the loop
        // has moved on.
        const auto show_row = [this, row] {
            // Filling the fields from the store is no typing.
            if (!previews_ready_)
                return;
            // Choosing another row emits currentIndexChanged, which renders the mail. When the row
            // is already chosen there is no signal, so the mail is rendered directly. Each case
            // renders once.
            if (jubilee_preview_combo_->currentIndex() != row)
                jubilee_preview_combo_->setCurrentIndex(row);
            else
                update_jubilee_html_preview();
        };
        QObject::connect(jubilee_templates_[row].subject, &QLineEdit::textChanged, this, show_row);
        QObject::connect(jubilee_templates_[row].body, &QTextEdit::textChanged, this, show_row);
    }

    // Set last: the connections above fire while the page is put together.
    previews_ready_ = true;
}

// The minimum width is worked out at every show and not in the constructor, because size hints
// depend on the style and font that the widgets have by the time they are shown.
void CardEditorPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The editor keeps the width its fields need, so it never scrolls sideways; the preview
    // gets what is left and fits the mail into it.
    const QWidget* content = editor_scroll_->widget();
    // The width that the scroll area uses up itself: its vertical scroll bar, counted even when
    // hidden, and the frame on both sides.
    const int chrome =
        editor_scroll_->verticalScrollBar()->sizeHint().width() + 2 * editor_scroll_->frameWidth();
    int needed = content->minimumSizeHint().width() + chrome;
    // Room for the whole tab bar too, as far as the preview keeps its own minimum; only a
    // small screen scrolls the tabs.
    if (const auto* splitter = qobject_cast<const QSplitter*>(editor_scroll_->parentWidget())) {
        // What the splitter can give the editor without squeezing the preview below its minimum.
        // widget(1) is the preview panel, as it was added second.
        const int room = splitter->width() - splitter->handleWidth() -
                         splitter->widget(1)->minimumSizeHint().width();
        const int all_tabs = tabs_->tabBar()->sizeHint().width() + chrome;
        // Say the fields need 536, the tab bar 626 and the room is 970: the editor gets 626 and
        // shows every tab. With a room of 550 it gets 550 and the tab bar scrolls. With a room of
        // 400 the fields still keep their 536.
        needed = std::max(needed, std::min(all_tabs, room));
    }
    editor_scroll_->setMinimumWidth(needed);
}

// Replaces whatever stands in the fields, unsaved typing included. If reading the store throws,
// the rollback still restores previews_ready_, so later typing is rendered as before, and the
// failure goes on to the caller.
void CardEditorPage::load_templates() {
    {
        // Every field set would render the mails that show it again; they are rendered once,
        // when all fields are filled.
        const QScopedValueRollback<bool> filling(previews_ready_, false);
        _fill_fields_from_store();
    }
    _update_all_mail_previews();
}

void CardEditorPage::_fill_fields_from_store() {
    const TemplateText internal = templates_.get(template_key(MailKind::internal));
    const TemplateText direct = templates_.get(template_key(MailKind::direct));
    const TemplateText member_notice = templates_.get(template_key(MailKind::member_notice));
    internal_subject_edit_->setText(internal.subject);
    internal_body_edit_->setPlainText(internal.body);
    direct_subject_edit_->setText(direct.subject);
    direct_body_edit_->setPlainText(direct.body);
    member_notice_subject_edit_->setText(member_notice.subject);
    member_notice_body_edit_->setPlainText(member_notice.body);
    for (const JubileeTemplate& fields : std::as_const(jubilee_templates_)) {
        const TemplateText stored = templates_.get(template_key(fields.kind));
        fields.subject->setText(stored.subject);
        fields.body->setPlainText(stored.body);
    }

    // The card alone: a stored password that cannot be read must not keep the editor empty.
    const CardSettings card = load_card_settings(settings_);
    card_enabled_check_->setChecked(card.image_enabled);
    card_badge_edit_->setText(card.badge);
    card_headline_edit_->setText(card.headline);
    card_subtitle_edit_->setText(card.subtitle);
    card_footer_edit_->setText(card.footer);
    card_primary_color_edit_->setText(card.primary_color);
    card_secondary_color_edit_->setText(card.secondary_color);
    card_background_color_edit_->setText(card.background_color);
    // findData gives -1 for a value that is not in the list, and std::max turns that into row 0,
    // the position below the headline.
    const int position = card_image_position_combo_->findData(card.image_position);
    card_image_position_combo_->setCurrentIndex(std::max(position, 0));

    // Has to follow the three colour fields, since it compares what they hold.
    select_matching_card_preset();

    // Setting the path triggers nothing by itself, so the picture label is refreshed by hand. The
    // mail needs no call here, as load_templates renders all previews afterwards.
    card_image_edit_->setText(card.image_path);
    update_card_preview(card.image_path);
}

// Saves first and checks afterwards. A text that cannot be filled in leads to a warning but does
// not stop the saving, so unfinished work is kept.
void CardEditorPage::save_templates() {
    if (!save_templates_without_message()) {
        return;
    }
    const QStringList unfillable = _unfillable_templates();
    if (unfillable.isEmpty()) {
        show_information(window(), u"Gespeichert"_s, u"Vorlagen gespeichert."_s);
        return;
    }
    // Stored as typed all the same; the club should learn now, not on a member's birthday.
    show_warning(window(), u"Gespeichert"_s,
                 u"Vorlagen gespeichert.\n\nDiese Texte lassen sich nicht ausfüllen; die "
                 u"betroffenen Mails schlagen beim nächsten Versand fehl:\n"_s +
                     unfillable.join(u'\n'));
}

// Only success is silent: a failure opens a box here, and the caller just learns from false that
// it should not report success.
bool CardEditorPage::save_templates_without_message() {
    const std::optional<QString> failure = failure_of([this] {
        templates_.set(template_key(MailKind::internal), internal_subject_edit_->text(),
                       internal_body_edit_->toPlainText());
        templates_.set(template_key(MailKind::direct), direct_subject_edit_->text(),
                       direct_body_edit_->toPlainText());
        templates_.set(template_key(MailKind::member_notice), member_notice_subject_edit_->text(),
                       member_notice_body_edit_->toPlainText());
        // Mail texts are stored exactly as typed, blank lines at either end included. The
        // single-line card texts below are trimmed.
        for (const JubileeTemplate& fields : std::as_const(jubilee_templates_))
            templates_.set(template_key(fields.kind), fields.subject->text(),
                           fields.body->toPlainText());

        settings_.set(u"card_image_enabled"_s, card_enabled_check_->isChecked() ? u"1"_s : u"0"_s);
        settings_.set(u"card_image_path"_s, card_image_edit_->text().trimmed());
        settings_.set(u"card_badge"_s, card_badge_edit_->text().trimmed());
        settings_.set(u"card_headline"_s, card_headline_edit_->text().trimmed());
        settings_.set(u"card_subtitle"_s, card_subtitle_edit_->text().trimmed());
        settings_.set(u"card_footer"_s, card_footer_edit_->text().trimmed());
        // Colours as typed: reading them back replaces what is not a colour by the default.
        settings_.set(u"card_primary_color"_s, card_primary_color_edit_->text().trimmed());
        settings_.set(u"card_secondary_color"_s, card_secondary_color_edit_->text().trimmed());
        settings_.set(u"card_background_color"_s, card_background_color_edit_->text().trimmed());
        // Stores the item data, such as below_header, and not the visible label.
        settings_.set(u"card_image_position"_s,
                      card_image_position_combo_->currentData().toString());
    });
    if (failure) {
        show_critical(window(), u"Vorlagen nicht gespeichert"_s, *failure);
        return false;
    }
    return true;
}

// Fills in every text for the sample member, throws the result away and keeps only the reasons for
// failure, one line per text. It reads the fields and not the store, so it speaks of what is on
// screen. An empty list means that every text could be filled in.
QStringList CardEditorPage::_unfillable_templates() const {
    const QDate today = current_date();
    const Member member = sample_member(today);
    JubileeSettings jubilee;
    // The settings supply only the days of notice here. If they cannot be read, jubilee keeps its
    // default values and the check goes on, because that failure says nothing about the texts.
    static_cast<void>(failure_of([&] { jubilee = app_settings_from(settings_.all()).jubilee; }));
    struct Text {
        QString where;
        QString text;
        // Set only for the jubilee mails. It decides which sample member is used and whether
        // rendering gets an event date.
        std::optional<MailKind> kind = std::nullopt;
    };
    // Card texts are trimmed here just as they are when saved and rendered. A new text field has
    // to be added to this list, or its mistakes stay unnoticed on saving.
    QList<Text> texts = {
        {u"Grußkarte – Betreff"_s, direct_subject_edit_->text()},
        {u"Grußkarte – Nachricht"_s, direct_body_edit_->toPlainText()},
        {u"Grußkarte – Label"_s, card_badge_edit_->text().trimmed()},
        {u"Grußkarte – Überschrift"_s, card_headline_edit_->text().trimmed()},
        {u"Grußkarte – Unterzeile"_s, card_subtitle_edit_->text().trimmed()},
        {u"Grußkarte – Fußzeile"_s, card_footer_edit_->text().trimmed()},
        {u"Info an andere Mitglieder – Betreff"_s, member_notice_subject_edit_->text()},
        {u"Info an andere Mitglieder – Nachricht"_s, member_notice_body_edit_->toPlainText()},
        {u"Interne Erinnerung – Betreff"_s, internal_subject_edit_->text()},
        {u"Interne Erinnerung – Text"_s, internal_body_edit_->toPlainText()},
    };
    for (const JubileeTemplate& fields : jubilee_templates_) {
        const QString title = mail_kind_info(fields.kind).label;
        texts.append({title + u" – Betreff"_s, fields.subject->text(), fields.kind});
        texts.append({title + u" – Text"_s, fields.body->toPlainText(), fields.kind});
    }
    QStringList problems;
    for (const Text& text : texts) {
        if (const auto failure = failure_of([&] {
                if (text.kind) {
                    // Built inside the guarded call and anew for each text, since the event and
                    // the dates of the member depend on the kind.
                    const SampleMail sample = sample_mail(*text.kind, today, jubilee);
                    (void)_render_template(text.text, sample.member, today, sample.event);
                } else {
                    (void)_render_template(text.text, member, today, std::nullopt);
                }
            })) {
            problems.append(text.where + u": "_s + *failure);
        }
    }
    return problems;
}

// The row that the signal carries is ignored in favour of the combo box's own state. Only the
// fields change here: the previews follow through their signals, and the store is written on
// saving.
void CardEditorPage::apply_card_preset([[maybe_unused]] int row) {
    const int index = card_preset_combo_->currentIndex();
    // The index is -1 when no row is selected.
    if (index < 0 || index >= CARD_COLOR_PRESETS.size()) {
        return;
    }
    const CardColorPreset& preset = CARD_COLOR_PRESETS[index];
    if (preset.primary.isEmpty()) {
        return;
    }
    card_primary_color_edit_->setText(preset.primary);
    card_secondary_color_edit_->setText(preset.secondary);
    card_background_color_edit_->setText(preset.background);
}

// The reverse of apply_card_preset: finds the row for the colours in the fields. With #2f5f88,
// #d2a33a and #eef3f7 that is row 2; if just one of the three differs, the result is row 0, the
// individual design.
void CardEditorPage::select_matching_card_preset() {
    // Normalised before comparing, so that a field without a usable colour counts as the default,
    // which is also what the card would be drawn with.
    const QString primary =
        normalize_hex_color(card_primary_color_edit_->text(), DEFAULT_CARD_PRIMARY_COLOR);
    const QString secondary =
        normalize_hex_color(card_secondary_color_edit_->text(), DEFAULT_CARD_SECONDARY_COLOR);
    const QString background =
        normalize_hex_color(card_background_color_edit_->text(), DEFAULT_CARD_BACKGROUND_COLOR);
    int match = 0;
    for (int row = 0; row < CARD_COLOR_PRESETS.size(); ++row) {
        const CardColorPreset& preset = CARD_COLOR_PRESETS[row];
        // Row 0 is skipped through its empty colour. It is the result only when no other row fits.
        if (!preset.primary.isEmpty() && preset.primary == primary &&
            preset.secondary == secondary && preset.background == background) {
            match = row;
            break;
        }
    }
    // Only shows the design: applying it would overwrite the loaded colours.
    const QSignalBlocker blocker(card_preset_combo_);
    card_preset_combo_->setCurrentIndex(match);
}

// Closing the dialog without a choice changes nothing. Otherwise the path goes in before the box
// is ticked, because ticking it renders the card at once and must find the new path.
void CardEditorPage::choose_card_image() {
    const QString path = get_open_file_name(
        window(), u"Grußkartenbild auswählen"_s, QString(),
        u"Bilder (*.png *.jpg *.jpeg *.webp);;Alle Dateien (*)"_s, FileFolder::Pictures);
    if (path.isEmpty()) {
        return;
    }
    card_image_edit_->setText(path);
    card_enabled_check_->setChecked(true);
    update_card_preview(path);
    // Needed although ticking the box renders too: if it was already ticked, toggled is not
    // emitted and the mail would go on showing the earlier picture.
    update_card_html_preview();
}

// Works on the fields only; the stored path stays until the templates are saved. The last call
// covers the case that the box was already unticked and so emitted no signal.
void CardEditorPage::clear_card_image() {
    card_image_edit_->clear();
    card_enabled_check_->setChecked(false);
    update_card_preview(QString());
    update_card_html_preview();
}

void CardEditorPage::update_card_preview(const QString& path) {
    // Also covers a stored path whose file has since been moved or deleted: the label then says
    // that there is no picture, while the path stays in its field. Setting a text removes the
    // earlier picture from the label.
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        card_preview_->setText(NO_PICTURE_TEXT);
        return;
    }
    QImageReader reader(path);
    // Before the page is first shown the label has no size of its own yet; it is laid out at
    // least as big as its minimum then.
    const QSize bounds =
        card_preview_->isVisible() ? card_preview_->size() : card_preview_->minimumSize();
    const QSize original = reader.size();
    if (original.isValid() && !original.isEmpty()) {
        // A photo of 4000 x 3000 within 220 x 130 becomes 173 x 130, as the height is the tighter
        // limit. That is smaller than the original, so it is decoded at this size straight away.
        const QSize fitted = original.scaled(bounds, Qt::KeepAspectRatio);
        if (fitted.width() < original.width()) {
            // Decoding a large photo at the label's size is much quicker than in full.
            reader.setScaledSize(fitted);
        }
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        card_preview_->setText(u"Bild kann nicht geladen werden"_s);
        return;
    }
    // The 173 x 130 from above already fits and is taken as it is. A small picture of 100 x 50 was
    // decoded in full and is enlarged to 220 x 110 here, so the label is filled as far as the
    // proportions allow.
    const QImage fitted = image.size() == image.size().scaled(bounds, Qt::KeepAspectRatio)
                              ? image
                              : image.scaled(bounds, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    card_preview_->setPixmap(QPixmap::fromImage(fitted));
}

// The card as it would look if saved now, without touching the store. Rendering happens while a
// colour is still being typed, so each colour passes through normalize_hex_color with the default
// of its own field.
CardSettings CardEditorPage::_card_settings_from_editor() const {
    CardSettings card;
    card.image_enabled = card_enabled_check_->isChecked();
    card.image_path = card_image_edit_->text().trimmed();
    card.headline = card_headline_edit_->text().trimmed();
    card.subtitle = card_subtitle_edit_->text().trimmed();
    card.badge = card_badge_edit_->text().trimmed();
    card.footer = card_footer_edit_->text().trimmed();
    card.primary_color =
        normalize_hex_color(card_primary_color_edit_->text(), DEFAULT_CARD_PRIMARY_COLOR);
    card.secondary_color =
        normalize_hex_color(card_secondary_color_edit_->text(), DEFAULT_CARD_SECONDARY_COLOR);
    card.background_color =
        normalize_hex_color(card_background_color_edit_->text(), DEFAULT_CARD_BACKGROUND_COLOR);
    card.image_position =
        normalize_card_image_position(card_image_position_combo_->currentData().toString());
    return card;
}

// The stored settings with the card part replaced by the state of the editor, so unsaved changes
// show up in the preview. Reading the store can fail; _update_mail_preview catches that and goes
// on with the card part alone.
AppSettings CardEditorPage::current_preview_settings() {
    AppSettings preview = load_app_settings_without_password(settings_);
    preview.card = _card_settings_from_editor();
    return preview;
}

// The text or index that the signals carry is dropped, because _update_mail_preview reads the
// fields anew. That lets one slot serve line edits, text edits, the check box and the combo box.
void CardEditorPage::update_card_html_preview() {
    _update_mail_preview(mail_kind_text(MailKind::direct));
}

void CardEditorPage::update_member_notice_html_preview() {
    _update_mail_preview(mail_kind_text(MailKind::member_notice));
}

void CardEditorPage::update_internal_html_preview() {
    _update_mail_preview(mail_kind_text(MailKind::internal));
}

void CardEditorPage::update_jubilee_html_preview() {
    _update_mail_preview(jubilee_preview_combo_->currentData().toString());
}

// Of the four jubilee mails only the chosen one is rendered. The others follow when they are
// chosen in the combo box or typed in.
void CardEditorPage::_update_all_mail_previews() {
    update_card_html_preview();
    update_member_notice_html_preview();
    update_internal_html_preview();
    update_jubilee_html_preview();
}

// Also serves as the test for a jubilee kind: nullptr means that it is one of the other mails. The
// pointer leads into jubilee_templates_, which is filled in the constructor and must not grow
// while such a pointer is in use.
const CardEditorPage::JubileeTemplate*
CardEditorPage::_jubilee_template(const QString& send_type) const {
    for (const JubileeTemplate& fields : jubilee_templates_)
        if (is_kind(send_type, fields.kind))
            return &fields;
    return nullptr;
}

// The four jubilee kinds share one pane, so rendering one of them replaces the one shown before. A
// kind that matches nothing ends up in the card's pane, just as _update_mail_preview takes the
// card's texts for it.
CardEditorPage::MailPane& CardEditorPage::_pane(const QString& send_type) {
    if (_jubilee_template(send_type) != nullptr) {
        return jubilee_pane_;
    }
    if (is_kind(send_type, MailKind::member_notice)) {
        return member_notice_pane_;
    }
    if (is_kind(send_type, MailKind::internal)) {
        return internal_pane_;
    }
    return card_pane_;
}

void CardEditorPage::_show_preview_of_tab(int tab) {
    static const QStringList subtitles = {
        u"Beispielansicht der Grußkarte mit Max Mustermann."_s,
        u"Beispielansicht der Info an andere Mitglieder mit Max Mustermann."_s,
        u"Beispielansicht der internen Erinnerung mit Max Mustermann."_s,
        u"Beispielansicht der gewählten Jubiläums-Mail mit Max Mustermann, 25 Jahre Mitglied."_s,
    };
    // QTabWidget reports -1 when it has no current tab, which becomes 0 here. Indexes past the
    // last subtitle are held at the last one, so the lookup below cannot leave the list.
    const int index = std::clamp(tab, 0, int(subtitles.size()) - 1);
    preview_stack_->setCurrentIndex(index);
    preview_subtitle_->setText(subtitles[index]);
    // The combo box matters only for the jubilee tab, which has to stay the last one for this test
    // to hold.
    jubilee_preview_combo_->setVisible(index == int(subtitles.size()) - 1);
}

// Renders one mail from the fields into its pane, whether or not that pane is in view, so changing
// tabs needs no rendering. It runs in four steps: settings, texts with the sample member, html,
// then the view. A failure in the settings is noted and passed over, while one in the html ends
// the run.
void CardEditorPage::_update_mail_preview(const QString& send_type) {
    if (!previews_ready_) {
        return;
    }
    MailPane& pane = _pane(send_type);
    const QDate today = current_date();
    AppSettings preview;
    // The mails use nothing but the card part of the settings, so they are still shown when
    // the other settings cannot be read (a stored password of another account); the line
    // says why.
    const std::optional<QString> settings_failure =
        failure_of([&] { preview = current_preview_settings(); });
    if (settings_failure) {
        preview = AppSettings();
        // The days of notice are at their defaults in this case, so the dates of a jubilee
        // reminder may differ from those with the stored options.
        preview.card = _card_settings_from_editor();
    }
    QString subject;
    QString body;
    Member member = sample_member(today);
    // Stays empty for the birthday mails; only the jubilee kinds have an event apart from today.
    std::optional<QDate> event_date;
    if (const JubileeTemplate* fields = _jubilee_template(send_type)) {
        subject = fields->subject->text();
        body = fields->body->toPlainText();
        // Replaces the plain sample member, because the jubilee texts need an entry date that fits
        // the event.
        const SampleMail sample = sample_mail(fields->kind, today, preview.jubilee);
        member = sample.member;
        event_date = sample.event;
    } else if (is_kind(send_type, MailKind::member_notice)) {
        subject = member_notice_subject_edit_->text();
        body = member_notice_body_edit_->toPlainText();
    } else if (is_kind(send_type, MailKind::internal)) {
        subject = internal_subject_edit_->text();
        body = internal_body_edit_->toPlainText();
    } else {
        subject = direct_subject_edit_->text();
        body = direct_body_edit_->toPlainText();
    }
    // The jubilee card wears the greeting card's design, picture included.
    const bool card =
        is_kind(send_type, MailKind::direct) || is_kind(send_type, MailKind::jubilee_card);
    QString html;
    QString picture_source;
    const std::optional<QString> render_failure = failure_of([&] {
#ifdef LINDORA_HAVE_LITEHTML
        // Exactly the document that the mail carries; the picture goes by its content id.
        html = _render_html(preview, subject, body, send_type, member, today, event_date);
        // Without a usable picture the source stays empty. Then nothing is decoded, and the view
        // is given an empty set of pictures further down.
        if (card && _card_image_exists(preview)) {
            picture_source = u"cid:"_s + CARD_IMAGE_CID;
        }
#else
        if (card) {
            html = render_direct_card_preview(preview, subject, body, member, today, true);
            picture_source = _card_preview_image_source(preview);
        } else {
            html = _render_html(preview, subject, body, send_type, member, today, event_date);
        }
#endif
    });
    // Nothing in the view has been touched up to here, which is why an early return is enough to
    // keep the last good mail. This message takes precedence over one about unreadable settings.
    if (render_failure) {
        // Mid-typing a text is often incomplete; the last good mail stays until it is whole.
        pane.problem->setText(u"Vorschau nicht aktualisiert: "_s + *render_failure);
        pane.problem->show();
        return;
    }
    // Comes before the document is set: card_images_ is filled by this call and has to be ready
    // when the view receives it.
    if (!picture_source.isEmpty()) {
        _hand_card_picture_to_preview(preview.card.image_path, picture_source);
    }
    // The reader stays where they scrolled to, also while typing.
    const int vertical = pane.view->verticalScrollBar()->value();
#ifdef LINDORA_HAVE_LITEHTML
    pane.view->set_document(html,
                            picture_source.isEmpty() ? QHash<QString, QImage>() : card_images_);
#else
    pane.view->setHtml(html);
#endif
    // The position was read before the document was replaced, since a new document may reset it.
    // If the new mail is shorter, the scroll bar limits the value to its own end.
    pane.view->verticalScrollBar()->setValue(vertical);
    if (settings_failure) {
        pane.problem->setText(u"Gespeicherte Einstellungen nicht lesbar: "_s + *settings_failure);
        pane.problem->show();
    } else {
        // Also removes the message of an earlier failed rendering once the text is whole again.
        pane.problem->hide();
        pane.problem->clear();
    }
}

// Runs at every rendering of a card with a picture, so with every key typed, but decodes only when
// the key has changed. Time and size of the file are part of the key, so a picture edited under
// the same name is picked up at the next rendering.
void CardEditorPage::_hand_card_picture_to_preview(const QString& path, const QString& source) {
    const QFileInfo info(path);
    const qreal ratio = card_pane_.view->devicePixelRatioF();
    // The pixel ratio belongs in the key because it sets the decoded size: after a move from a
    // screen with ratio 1 to one with ratio 2, the picture is decoded again with more pixels.
    const QString key = source + u'\n' + info.lastModified().toString(Qt::ISODateWithMs) + u'\n' +
                        QString::number(info.size()) + u'\n' + QString::number(ratio);
    if (key == card_picture_key_) {
        return;
    }
    // Noted before decoding and whatever its outcome, so a file that cannot be decoded is not
    // tried again until its key changes.
    card_picture_key_ = key;
#ifdef LINDORA_HAVE_LITEHTML
    // A file that cannot be decoded is handed as a null image, which the view leaves out
    // without reading the file again on every keystroke.
    card_images_ = {{source, decode_card_picture(path, ratio)}};
#else
    QTextDocument* document = card_pane_.view->document();
    // Drops the copy of an earlier file or file version; setHtml would keep it.
    document->clear();
    // A pixmap, because the document draws pixmaps and would convert an image on every
    // layout. A file that cannot be decoded is handed as a null pixmap, which the document
    // shows as a broken picture without reading the file again on every keystroke.
    document->addResource(QTextDocument::ImageResource, QUrl(source),
                          QPixmap::fromImage(decode_card_picture(path, ratio)));
#endif
}

} // namespace lindora
