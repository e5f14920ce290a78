/*
 * Builds the form for membership jubilees and round birthdays and moves a JubileeSettings value
 * into and out of its controls. load() fills the controls and keeps the whole value;
 * current_settings() starts from that copy and overwrites it with what the controls hold, so text
 * that cannot be parsed falls back to the loaded value without a word. unsavable_reason() runs the
 * same parsers over the same text fields and turns the first failure into a message, so a caller
 * that must not lose input asks it before storing.
 */
#include "lindora/gui/jubilee_options.h"

#include "lindora/base/errors.h"
#include "lindora/gui/widgets.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSpinBox>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

QSpinBox* make_days_spin() {
    auto* spin = new QSpinBox;
    // Bounds loaded values too: setValue() clamps, so a loaded 400 shows as 365 and
    // current_settings() returns 365.
    spin->setRange(0, 365);
    spin->setSuffix(u" Tage vorher"_s);
    // Qt shows this text in place of number and suffix at the minimum of the range, here 0;
    // another minimum would move the text to that value.
    spin->setSpecialValueText(u"keine Erinnerung"_s);
    spin->setMaximumWidth(220);
    return spin;
}

// "TT.MM." (the last dot may be left out); none for a text that names no day of every year
// (29 February is none).
std::optional<std::pair<int, int>> read_day(const QString& text) {
    // The anchors make the whole trimmed text count: "15.1" and "15.01." match, "15.01.2024" does
    // not.
    static const QRegularExpression pattern(u"\\A([0-9]{1,2})\\.([0-9]{1,2})\\.?\\z"_s);
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const int day = match.captured(1).toInt();
    const int month = match.captured(2).toInt();
    // 2001 is no leap year, which is what turns 29.02. away; the same check refuses 31.04. and
    // month 13.
    if (!QDate(2001, month, day).isValid())
        return std::nullopt;
    // Day first, month second: both are int, so a swapped order would still compile and exchange
    // them in current_settings().
    return std::pair(day, month);
}

} // namespace

JubileeOptions::JubileeOptions(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const PanelFrame panel = make_panel(u"Jubiläen und Ehrungen"_s,
                                        u"Mitgliedsjubiläen und runde Geburtstage rechtzeitig "
                                        u"erfahren."_s);
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft);
    form->setHorizontalSpacing(18);
    form->setVerticalSpacing(12);
    const auto add_row = [form](const QString& label, QWidget* control) {
        control->setAccessibleName(label);
        form->addRow(label, control);
    };
    const auto add_check = [form](const QString& text) {
        auto* check = new QCheckBox(text);
        check->setAccessibleName(text);
        form->addRow(QString(), check);
        return check;
    };
    jubilee_years_edit = new QLineEdit;
    // A placeholder is not the field's text: left empty, the field hands parse_year_list() an
    // empty string, not these defaults.
    jubilee_years_edit->setPlaceholderText(DEFAULT_JUBILEE_YEARS);
    jubilee_years_edit->setToolTip(u"Nach wie vielen Jahren Mitgliedschaft der Vorstand an ein "
                                   u"Jubiläum erinnert wird, z. B. 10, 25, 40, 50."_s);
    add_row(u"Jubiläen (Jahre Mitglied)"_s, jubilee_years_edit);
    round_birthdays_edit = new QLineEdit;
    round_birthdays_edit->setPlaceholderText(DEFAULT_ROUND_BIRTHDAYS);
    round_birthdays_edit->setToolTip(u"Die Geburtstage, an die der Vorstand vorab erinnert wird, "
                                     u"z. B. 70, 75, 80; „100+“ heißt jedes Jahr ab 100."_s);
    add_row(u"Runde Geburtstage"_s, round_birthdays_edit);
    form->addRow(QString(),
                 make_label(u"Durch Komma getrennt; „100+“: jedes Jahr ab 100."_s, u"muted"_s));
    jubilee_days_spin = make_days_spin();
    jubilee_days_spin->setToolTip(
        u"So viele Tage vor einem Jubiläum geht die Erinnerung an die "
        u"Empfänger der internen Erinnerung: Zeit für Urkunde oder Nadel."_s);
    add_row(u"Erinnerung vor Jubiläen"_s, jubilee_days_spin);
    round_birthday_days_spin = make_days_spin();
    round_birthday_days_spin->setToolTip(u"So viele Tage vor einem runden Geburtstag geht die "
                                         u"Erinnerung an die Empfänger der internen Erinnerung."_s);
    add_row(u"Erinnerung vor runden Geburtstagen"_s, round_birthday_days_spin);
    year_only_day_edit = new QLineEdit;
    // An empty field is no day for read_day(), so unsavable_reason() objects to it even while this
    // hint is showing.
    year_only_day_edit->setPlaceholderText(u"15.01."_s);
    year_only_day_edit->setMaximumWidth(120);
    year_only_day_edit->setToolTip(u"Ist nur das Eintrittsjahr bekannt, erinnert Lindora an diesem "
                                   u"Tag (TT.MM.) an die Jubiläen des Jahres."_s);
    add_row(u"Nur Eintrittsjahr bekannt: Erinnerung am"_s, year_only_day_edit);
    card_check = add_check(u"Jubiläumskarte an das Mitglied senden"_s);
    card_check->setToolTip(u"Am Tag des Jubiläums eine Karte im Design der Grußkarte an das "
                           u"Mitglied (nur mit bekanntem Eintrittsdatum)."_s);
    member_notice_check = add_check(u"Jubiläumsinfo an andere Mitglieder senden"_s);
    member_notice_check->setToolTip(
        u"Nur über Mitglieder, die „Geburtstag anderen mitteilen“ erlaubt haben."_s);
    // The form's controls were created without a parent; joining the panel's layout brings them
    // into the widget tree, which then owns them.
    panel.layout->addLayout(form);
    layout->addWidget(panel.panel);
}

void JubileeOptions::load(const JubileeSettings& settings) {
    // Kept whole, so that a field no control shows would come back unchanged from
    // current_settings().
    loaded_ = settings;
    jubilee_years_edit->setText(format_year_list(settings.jubilee_years));
    round_birthdays_edit->setText(format_year_list(settings.round_birthdays));
    jubilee_days_spin->setValue(settings.jubilee_notice_days);
    round_birthday_days_spin->setValue(settings.round_birthday_notice_days);
    year_only_day_edit->setText(
        format_year_only_day(settings.year_only_day, settings.year_only_month));
    card_check->setChecked(settings.card);
    member_notice_check->setChecked(settings.member_notice);
}

JubileeSettings JubileeOptions::current_settings() const {
    JubileeSettings settings = loaded_;
    // One try per list, so that an unreadable one does not cost the other its edit. When the
    // parser throws, the assignment never happens and the loaded list stays.
    try {
        settings.jubilee_years = parse_year_list(jubilee_years_edit->text());
    } catch (const ValueError&) {
    }
    try {
        settings.round_birthdays = parse_year_list(round_birthdays_edit->text());
    } catch (const ValueError&) {
    }
    settings.jubilee_notice_days = jubilee_days_spin->value();
    settings.round_birthday_notice_days = round_birthday_days_spin->value();
    // Day and month change together or not at all: "03.10." sets 3 and 10, "31.02." leaves both as
    // loaded.
    if (const auto day = read_day(year_only_day_edit->text()))
        std::tie(settings.year_only_day, settings.year_only_month) = *day;
    settings.card = card_check->isChecked();
    settings.member_notice = member_notice_check->isChecked();
    return settings;
}

std::optional<QString> JubileeOptions::unsavable_reason() const {
    // Covers the lists current_settings() parses; a further text field needs its check here as
    // well, or its bad input would be dropped unnoticed.
    for (const auto& [edit, label] : {std::pair{jubilee_years_edit, u"Jubiläen"_s},
                                      std::pair{round_birthdays_edit, u"Runde Geburtstage"_s}}) {
        try {
            // Called only for its exception; the parsed list is dropped.
            parse_year_list(edit->text());
        } catch (const ValueError& error) {
            return u"%1: %2"_s.arg(label, error.message());
        }
    }
    if (!read_day(year_only_day_edit->text()))
        return u"„%1“ ist kein Tag des Jahres. Bitte als TT.MM. angeben, etwa 15.01."_s.arg(
            year_only_day_edit->text().trimmed());
    return std::nullopt;
}

// Follows the rows of the form from top to bottom, so a new row belongs here at the same place.
// The order is only returned, not applied.
QList<QWidget*> JubileeOptions::tab_order() const {
    return {jubilee_years_edit, round_birthdays_edit, jubilee_days_spin,  round_birthday_days_spin,
            year_only_day_edit, card_check,           member_notice_check};
}

} // namespace lindora
