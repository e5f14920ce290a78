/*
 * Edits the data of one member in a modal-style form and hands it back as a Member value; nothing
 * here writes to a store. The constructor fills the fields from an existing member or leaves them
 * blank for a new one. From then on the widgets hold the state, and get_member() reads, checks and
 * converts them anew on each call. accept() uses that same conversion as its check, so the dialog
 * is accepted through it only with input that get_member() can turn into a member.
 */
#include "lindora/gui/member_dialog.h"

#include "lindora/base/birthday.h"
#include "lindora/base/clock.h"
#include "lindora/base/errors.h"
#include "lindora/base/mail_address.h"
#include "lindora/gui/dialogs.h"
#include "lindora/gui/help.h"
#include "lindora/gui/widgets.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// The line edit is made without a parent; it gets one when the form it is added to becomes part of
// the panel's layout. The label is repeated as the accessible name so that a screen reader has it
// on the field itself.
QLineEdit* make_line(const QString& label, const QString& text, const QString& placeholder) {
    auto* edit = new QLineEdit(text);
    edit->setPlaceholderText(placeholder);
    edit->setAccessibleName(label);
    return edit;
}

} // namespace

// With a member the dialog edits it, without one it creates a new one. From blank only the three
// consent settings are read, and only when there is no member.
MemberDialog::MemberDialog(QWidget* parent, const std::optional<Member>& member,
                           const Member& blank)
    : QDialog(parent) {
    const bool editing = member.has_value();
    // get_member() copies this id into its result, so an edited member keeps its identity. For a
    // new member the field stays at its initial value.
    if (member) {
        member_id = member->id;
    }
    setWindowTitle(editing ? u"Mitglied bearbeiten"_s : u"Mitglied anlegen"_s);
    add_help_key(this, HELP_MEMBERS);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 24);
    layout->setSpacing(18);

    auto* heading =
        make_label(editing ? u"Mitglied bearbeiten"_s : u"Neues Mitglied"_s, u"pageTitle"_s);
    heading->setStyleSheet(u"font-size: 19pt;"_s);
    layout->addWidget(heading);

    name_edit = make_line(u"Name"_s, member ? member->name : QString(), u"Max Mustermann"_s);
    email_edit =
        make_line(u"E-Mail"_s, member ? member->email : QString(), u"max.mustermann@example.org"_s);
    group_edit = make_line(u"Gruppe"_s, member ? member->group_name : QString(),
                           u"Verein, Klasse, Team oder Abteilung"_s);
    // The birthday is shown as text and parsed again in get_member(), so what birthday_text()
    // writes must be readable by parse_birthday(). Otherwise a member could not be saved even when
    // nothing was changed. The same holds for the join date below.
    birthday_edit = make_line(u"Geburtstag"_s, member ? member->birthday_text() : QString(),
                              u"03.07.1985 oder 03.07."_s);
    member_since_edit =
        make_line(u"Mitglied seit"_s, member ? member->member_since_text() : QString(),
                  u"01.04.1998 oder 1998"_s);
    active_check = new QCheckBox(u"Aktiv"_s);
    active_check->setAccessibleName(u"Aktiv"_s);
    active_check->setChecked(member ? member->active : true);
    // One source for the three consent boxes: the member's own choices, or the caller's defaults
    // for a new one. The active box above does not follow blank; it starts checked for a new
    // member.
    const Member& say = member ? *member : blank;
    const auto make_check = [](const QString& text, bool checked) {
        auto* check = new QCheckBox(text);
        check->setAccessibleName(text);
        check->setChecked(checked);
        return check;
    };
    send_card_check = make_check(u"Grußkarte senden"_s, say.send_card);
    send_card_check->setToolTip(u"Das Mitglied bekommt zum Geburtstag die Grußkarte."_s);
    share_birthday_check = make_check(u"Geburtstag anderen mitteilen"_s, say.share_birthday);
    share_birthday_check->setToolTip(
        u"Das Mitglied erscheint in der Geburtstagsinfo an die anderen Mitglieder."_s);
    share_age_check = make_check(u"Alter nennen"_s, say.share_age);
    share_age_check->setToolTip(
        u"Das Alter steht in den Erinnerungen und in der Info an andere Mitglieder."_s);
    note_edit = new QTextEdit;
    // Notes are plain text; pasted formatting would be lost on saving anyway.
    note_edit->setAcceptRichText(false);
    note_edit->setPlainText(member ? member->note : QString());
    note_edit->setPlaceholderText(u"Optionale interne Notiz"_s);
    note_edit->setAccessibleName(u"Notiz"_s);
    note_edit->setFixedHeight(100);
    // Tab moves on to the buttons instead of typing a tab into the note.
    note_edit->setTabChangesFocus(true);

    auto [panel, panel_layout] = make_panel();
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft);
    form->setFormAlignment(Qt::AlignTop);
    form->setHorizontalSpacing(18);
    form->setVerticalSpacing(14);
    form->addRow(u"Name"_s, name_edit);
    form->addRow(u"E-Mail"_s, email_edit);
    // The empty row label puts the warning in the field column right under the address. Its text
    // and visibility are set by _update_email_warning().
    email_warning = make_label(QString(), u"warning"_s);
    email_warning->setAccessibleName(u"Hinweis zur E-Mail-Adresse"_s);
    email_warning->setWordWrap(true);
    form->addRow(QString(), email_warning);
    form->addRow(u"Gruppe"_s, group_edit);
    form->addRow(u"Geburtstag"_s, birthday_edit);
    form->addRow(QString(),
                 make_label(u"Format: TT.MM.JJJJ, TT.MM. oder JJJJ-MM-TT"_s, u"muted"_s));
    form->addRow(u"Mitglied seit"_s, member_since_edit);
    form->addRow(QString(),
                 make_label(u"Eintrittsdatum (TT.MM.JJJJ) oder nur das Jahr; leer: unbekannt"_s,
                            u"muted"_s));
    form->addRow(QString(), active_check);
    auto* say_box = new QVBoxLayout;
    say_box->setSpacing(6);
    say_box->addWidget(send_card_check);
    say_box->addWidget(share_birthday_check);
    say_box->addWidget(share_age_check);
    form->addRow(u"Einwilligung"_s, say_box);
    form->addRow(u"Notiz"_s, note_edit);
    panel_layout->addLayout(form);
    layout->addWidget(panel);

    button_box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QPushButton* ok = button_box->button(QDialogButtonBox::Ok);
    ok->setText(u"OK"_s);
    ok->setAccessibleName(u"OK"_s);
    // Enter in a one-line field means OK.
    ok->setDefault(true);
    QPushButton* cancel = button_box->button(QDialogButtonBox::Cancel);
    cancel->setText(u"Abbrechen"_s);
    cancel->setAccessibleName(u"Abbrechen"_s);
    // OK ends in the accept() below, which may refuse to close; Cancel closes without checking
    // anything.
    connect(button_box, &QDialogButtonBox::accepted, this, &MemberDialog::accept);
    connect(button_box, &QDialogButtonBox::rejected, this, &MemberDialog::reject);
    layout->addWidget(button_box);

    // Each call places the second widget right after the first, so the calls form one chain and a
    // new field must be linked to both neighbours. Both widgets must already belong to the same
    // window, which is why this comes after the layouts are in place.
    setTabOrder(name_edit, email_edit);
    setTabOrder(email_edit, group_edit);
    setTabOrder(group_edit, birthday_edit);
    setTabOrder(birthday_edit, member_since_edit);
    setTabOrder(member_since_edit, active_check);
    setTabOrder(active_check, send_card_check);
    setTabOrder(send_card_check, share_birthday_check);
    setTabOrder(share_birthday_check, share_age_check);
    setTabOrder(share_age_check, note_edit);
    setTabOrder(note_edit, ok);
    setTabOrder(ok, cancel);
    name_edit->setFocus();

    // The name is watched too, because the warning mentions it. The fields were filled before
    // these connections existed, so the first state needs the direct call.
    connect(name_edit, &QLineEdit::textChanged, this, &MemberDialog::_update_email_warning);
    connect(email_edit, &QLineEdit::textChanged, this, &MemberDialog::_update_email_warning);
    _update_email_warning();

    resize(540, 430);
}

// Spaces alone count as no address, just as in get_member(). With the name " Anna " and an empty
// address the text reads "Ohne E-Mail-Adresse bekommt Anna keine Grußkarte."; without a name it
// says "das Mitglied".
void MemberDialog::_update_email_warning() {
    const bool empty = email_edit->text().trimmed().isEmpty();
    if (empty) {
        const QString name = name_edit->text().trimmed();
        email_warning->setText(u"Ohne E-Mail-Adresse bekommt %1 keine Grußkarte."_s.arg(
            name.isEmpty() ? u"das Mitglied"_s : name));
    }
    email_warning->setVisible(empty);
}

// The checks run in the order birthday, name, address, join date, and the first that throws
// decides the message. The widgets are only read, so repeated calls are fine.
Member MemberDialog::get_member() const {
    const Birthday birthday = parse_birthday(birthday_edit->text());
    const QString name = name_edit->text().trimmed();
    if (name.isEmpty()) {
        throw ValueError(u"Name fehlt."_s);
    }
    // No address is allowed (the member gets no mail); one that is there must go into
    // RCPT TO as one mailbox.
    const QString email = email_edit->text().trimmed();
    if (!email.isEmpty()) {
        // An empty result means the address is accepted; otherwise the text itself becomes the
        // error message.
        if (const QString error = mail_address_error(u"E-Mail-Adresse"_s, email);
            !error.isEmpty()) {
            throw ValueError(error);
        }
    }
    const std::optional<MemberSince> since = parse_member_since(member_since_edit->text());
    // The join date is checked against the birthday and today's date, so the birthday has to be
    // parsed first. Without a join date there is nothing to compare and the value stays unset.
    if (since)
        check_member_since(*since, birthday.day, birthday.month, birthday.year, current_date());
    // The result starts as a fresh Member, not as a copy of the one being edited. A field added to
    // Member must be set here as well, or editing would reset it.
    Member member;
    member.id = member_id;
    member.name = name;
    member.email = email;
    member.birthday_day = birthday.day;
    member.birthday_month = birthday.month;
    member.birthday_year = birthday.year;
    member.active = active_check->isChecked();
    member.note = note_edit->toPlainText().trimmed();
    member.group_name = group_edit->text().trimmed();
    member.send_card = send_card_check->isChecked();
    member.share_birthday = share_birthday_check->isChecked();
    member.share_age = share_age_check->isChecked();
    member.member_since = since;
    return member;
}

// get_member() is called only for its exceptions and the result is dropped. On a ValueError the
// dialog stays open with the input untouched; other exceptions are not caught here.
void MemberDialog::accept() {
    try {
        static_cast<void>(get_member());
    } catch (const ValueError& error) {
        show_warning(this, u"Eingabe prüfen"_s, error.message());
        return;
    }
    QDialog::accept();
}

} // namespace lindora
