/*
 * Builds the window that shows version, licence name and two long texts, all taken from the
 * AboutInfo passed in. The constructor stacks header, introduction, tabs and button row from top
 * to bottom and fills the public widget pointers on the way. Nothing is read again later, so a
 * changed AboutInfo needs a new dialog. show_about_dialog supplies the info of this build and runs
 * the dialog.
 */
#include "lindora/gui/about_dialog.h"

#include "lindora/gui/constants.h"
#include "lindora/gui/dialogs.h"
#include "lindora/gui/widgets.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// Licence texts are laid out for a fixed-width font, with their own line breaks.
QPlainTextEdit* make_text_view(const QString& text, const QString& name) {
    // Created without a parent: addTab later hands the view to the tab widget, which then deletes
    // it.
    auto* view = new QPlainTextEdit;
    view->setReadOnly(true);
    view->setPlainText(text);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view->setAccessibleName(name);
    // Tab leaves the view for the next control instead of being swallowed.
    view->setTabChangesFocus(true);
    return view;
}

} // namespace

AboutDialog::AboutDialog(const AboutInfo& info, QWidget* parent) : QDialog(parent) {
    setWindowTitle(u"Über Lindora"_s);
    resize(720, 560);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 20);
    layout->setSpacing(12);

    auto* head = new QHBoxLayout;
    head->setSpacing(14);
    auto* logo = new QLabel;
    logo->setPixmap(app_logo(48));
    logo->setAccessibleName(LOGO_ACCESSIBLE_NAME);
    head->addWidget(logo, 0, Qt::AlignTop);
    auto* head_text = new QVBoxLayout;
    head_text->setSpacing(2);
    auto* title = make_label(APP_DISPLAY_NAME, u"pageTitle"_s);
    title->setWordWrap(false);
    head_text->addWidget(title);
    version_label = make_label(u"Version "_s + info.version, u"pageSub"_s);
    head_text->addWidget(version_label);
    license_label = make_label(u"Lizenz: "_s + info.license_name, u"pageSub"_s);
    head_text->addWidget(license_label);
    // Stretch 1 against the logo's 0 gives the text column all spare width, so the logo stays at
    // the left edge.
    head->addLayout(head_text, 1);
    layout->addLayout(head);

    auto* intro = make_label(
        u"Geburtstagsmails für Vereine, Klassen und Teams. Lindora steht unter der MIT-Lizenz; "
        u"die Bibliotheken, die es mitbringt, unter ihren eigenen Lizenzen."_s,
        u"muted"_s);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    texts_tabs = new QTabWidget;
    texts_tabs->setAccessibleName(u"Lizenztexte"_s);
    license_view = make_text_view(info.license_text, u"Lizenztext"_s);
    notices_view = make_text_view(info.notices, u"Hinweise zu Bibliotheken"_s);
    texts_tabs->addTab(license_view, u"Lizenz"_s);
    texts_tabs->addTab(notices_view, u"Bibliotheken"_s);
    // The only stretch in the outer layout: when the window grows, the extra height goes to the
    // texts.
    layout->addWidget(texts_tabs, 1);

    auto* buttons = new QDialogButtonBox;
    close_button = make_button(u"Schließen"_s, u"primary"_s);
    close_button->setAccessibleName(u"Schließen"_s);
    // The role makes a click emit the box's rejected signal, which the connection below turns into
    // reject(); Escape ends the dialog the same way. With another role the button would do nothing
    // here.
    buttons->addButton(close_button, QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    close_button->setDefault(true);
    close_button->setFocus(Qt::OtherFocusReason);
}

void show_about_dialog(QWidget* parent) {
    // The dialog lives on the stack, so its widgets are gone once this function returns.
    AboutDialog dialog(about_info(), parent);
    exec_dialog(dialog);
}

} // namespace lindora
