#pragma once

#include "lindora/model/member.h"

#include <QDialog>
#include <optional>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QTextEdit;

namespace lindora {

// Adds a member (without one) or edits the given one. Modal; closes as accepted only with
// input that get_member takes.
class MemberDialog : public QDialog {
    Q_OBJECT

public:
    // blank: what adding starts from; new_member(settings) gives the club's defaults of the
    // three flags. Not used when a member is given.
    explicit MemberDialog(QWidget* parent = nullptr,
                          const std::optional<Member>& member = std::nullopt,
                          const Member& blank = Member());

    // The member from the input; throws BirthdayParseError or ValueError with the German
    // message. The birthday is checked first, so with both empty its message wins; then the
    // name, then the e-mail address, which may be empty but else must be one mailbox; then the
    // entry date, which may be empty but must not lie before the birth or in the future.
    Member get_member() const;
    // Shows the message of get_member in a warning box and stays open with the input as it is.
    void accept() override;

    std::optional<qint64> member_id;
    QLineEdit* name_edit = nullptr;
    QLineEdit* email_edit = nullptr;
    QLineEdit* group_edit = nullptr;
    QLineEdit* birthday_edit = nullptr;
    // "Mitglied seit": a date, the year alone, or empty.
    QLineEdit* member_since_edit = nullptr;
    QCheckBox* active_check = nullptr;
    // The member's say about their data.
    QCheckBox* send_card_check = nullptr;
    QCheckBox* share_birthday_check = nullptr;
    QCheckBox* share_age_check = nullptr;
    QTextEdit* note_edit = nullptr;
    // Shown while the address is empty: the member gets no greeting card then. Saving is still
    // allowed (a member without an address is listed and counted).
    QLabel* email_warning = nullptr;
    QDialogButtonBox* button_box = nullptr;

private:
    void _update_email_warning();
};

} // namespace lindora
