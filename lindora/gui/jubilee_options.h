#pragma once

#include "lindora/model/settings.h"

#include <QList>
#include <QWidget>
#include <optional>

class QCheckBox;
class QLineEdit;
class QSpinBox;

namespace lindora {

// The options' panel "Jubiläen und Ehrungen": which years count, how far ahead the people
// responsible hear of them, and whether the member and the others get a mail on the day.
class JubileeOptions : public QWidget {
    Q_OBJECT

public:
    explicit JubileeOptions(QWidget* parent = nullptr);

    void load(const JubileeSettings& settings);
    // The controls' values; a list or day that cannot be read keeps what was loaded
    // (unsavable_reason names it).
    JubileeSettings current_settings() const;
    // The German message for a list or day that cannot be read; none when all can.
    std::optional<QString> unsavable_reason() const;
    QList<QWidget*> tab_order() const;

    QLineEdit* jubilee_years_edit = nullptr;
    QLineEdit* round_birthdays_edit = nullptr;
    QSpinBox* jubilee_days_spin = nullptr;
    QSpinBox* round_birthday_days_spin = nullptr;
    QLineEdit* year_only_day_edit = nullptr;
    QCheckBox* card_check = nullptr;
    QCheckBox* member_notice_check = nullptr;

private:
    JubileeSettings loaded_;
};

} // namespace lindora
