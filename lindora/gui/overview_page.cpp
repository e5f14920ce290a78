/*
 * Builds the overview page and fills it from the member list, the settings and the mail plan. The
 * constructor lays out empty widgets and connects their signals; refresh_overview() then reads the
 * members into all_members_ and fills the checklist, the birthday and jubilee lists and the plan
 * from there. Two free functions turn the members into sorted entries with no widget involved, and
 * the page turns those entries into table rows. Another choice in the range box refills birthdays
 * and jubilees from the members already read, while the plan keeps its own fixed span. A selected
 * plan row leads by its index into planned_, whose mail goes to the preview.
 */
#include "lindora/gui/overview_page.h"

#include "lindora/base/birthday.h"
#include "lindora/base/clock.h"
#include "lindora/base/errors.h"
#include "lindora/db/members.h"
#include "lindora/db/schema.h"
#include "lindora/db/stores.h"
#include "lindora/gui/failures.h"
#include "lindora/gui/log_page.h"
#include "lindora/gui/mail_preview.h"
#include "lindora/gui/run_messages.h"
#include "lindora/gui/table_columns.h"
#include "lindora/gui/widgets.h"

#include <QAbstractButton>
#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// Must be one of the day counts offered in the range box: the constructor looks it up there with
// findData, and a value not found would leave the box with no selection, which reads as 0 days.
constexpr int DEFAULT_RANGE_DAYS = 30;
const QColor ROUND_BACKGROUND(0xfd, 0xf1, 0xd6);
const QColor TODAY_BACKGROUND(0xe3, 0xf4, 0xea);

// A key that is not stored falls back to its default, and one without a default to an empty
// string, so callers can test for empty alone.
QString stored_setting(const SettingsRepository& settings, const QString& key) {
    return settings.get(key, default_setting(key).value_or(QString()));
}

// The item belongs to nobody until the caller hands it to a table with setItem, which takes
// ownership.
QTableWidgetItem* cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return item;
}

// How many rows a column's width is measured over: the lists are sorted by date, and their
// texts are of a kind, so the first rows show the width the column needs.
constexpr int COLUMN_SAMPLE_ROWS = 50;

// The column `fill` takes what the others leave and elides its text, so that the list fits
// its half of the page at the window's normal size without scrolling sideways.
QTableWidget* make_table(const QString& name, const QStringList& headers, int fill) {
    auto* table = new QTableWidget(0, int(headers.size()));
    setup_table(table);
    table->setAccessibleName(name);
    table->setHorizontalHeaderLabels(headers);
    table->setCornerButtonEnabled(false);
    // Qt offers no accessor for the corner button, so it is looked up as the first button among
    // the table's children, before other buttons could be added.
    if (auto* corner = table->findChild<QAbstractButton*>()) {
        corner->setAccessibleName(name);
    }
    // Sized once after each filling, from the header and the first rows (fit_columns):
    // sizing to the contents would measure up to a thousand rows at every layout.
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Has to follow the call for all sections above, which would otherwise set this column back to
    // Fixed.
    table->horizontalHeader()->setSectionResizeMode(fill, QHeaderView::Stretch);
    table->horizontalHeader()->setResizeContentsPrecision(COLUMN_SAMPLE_ROWS);
    // Tab leaves the list; the arrows move inside it.
    table->setTabKeyNavigation(false);
    // Today's and round birthdays are tinted.
    paint_cell_backgrounds(table);
    return table;
}

// Wide enough for the coming birthdays' six short columns with a name beside them; the
// preview beside them stays readable at this width (the card is scaled to fit).
constexpr int UPCOMING_MIN_WIDTH = 580;
constexpr int PREVIEW_MIN_WIDTH = 340;
constexpr int PREVIEW_MIN_HEIGHT = 280;

// The height that shows the header and this many rows.
int table_height_for_rows(const QTableWidget* table, int rows) {
    // Adds the frame at top and bottom. With a header of 30, rows of 24 and a frame of 1, five
    // rows give 30 + 120 + 2 = 152 pixels.
    const int row = table->verticalHeader()->defaultSectionSize();
    return table->horizontalHeader()->sizeHint().height() + rows * row + 2 * table->frameWidth();
}

// The columns that do not fill the rest: as wide as their header and the first rows need.
void fit_columns(QTableWidget* table) {
    // Call it after the rows are filled: the widths come from the items present at that moment and
    // do not follow later changes.
    QHeaderView* header = table->horizontalHeader();
    for (int column = 0; column < header->count(); ++column) {
        // A stretched column gets its width from the header, so it is left alone.
        if (header->sectionResizeMode(column) != QHeaderView::Fixed)
            continue;
        // The cast is for access: QTableView declares sizeHintForColumn protected, its base class
        // public. The call is virtual, so the table's own measuring still runs. The larger of both
        // hints keeps a long header readable above short cells.
        header->resizeSection(
            column, std::max(header->sectionSizeHint(column),
                             static_cast<QAbstractItemView*>(table)->sizeHintForColumn(column)));
    }
}

} // namespace

// Meant for 0 and up. The -1 of a jubilee without a day would read "in -1 Tagen", so
// _fill_jubilees picks another text for it.
QString days_until_text(int days) {
    if (days == 0) {
        return u"heute"_s;
    }
    if (days == 1) {
        return u"morgen"_s;
    }
    return u"in %1 Tagen"_s.arg(days);
}

// Lists a member at most once, with the next birthday counted from today. Both ends belong to the
// range: a birthday today has 0 days, and one exactly `days` ahead is still listed.
QList<UpcomingBirthday> upcoming_birthdays(const QList<Member>& members, const QDate& today,
                                           int days) {
    QList<UpcomingBirthday> upcoming;
    for (const Member& member : members) {
        if (!member.active) {
            continue;
        }
        QDate next;
        try {
            // This year's date is tried first, and next year's if that has passed. On 20 December
            // 2025 a birthday on 3 January gives 3 January 2025, which is over, then 3 January
            // 2026, 14 days ahead: listed for a range of 14, not for 7.
            next =
                scheduled_birthday_date(member.birthday_day, member.birthday_month, today.year());
            if (next < today) {
                next = scheduled_birthday_date(member.birthday_day, member.birthday_month,
                                               today.year() + 1);
            }
        } catch (const ValueError&) {
            // A day and month that give no date cost this one member the entry, not the whole
            // list.
            continue;
        }
        const auto until = int(today.daysTo(next));
        if (until > days) {
            continue;
        }
        UpcomingBirthday entry{next, until, member.name, member.group_name, std::nullopt, false};
        if (member.share_age) {
            // Asked for the coming birthday rather than for today, so the result is the age
            // reached on that day, as "wird N" says.
            entry.age = age_on(member.birthday_year, next);
            // A birth year that leads to zero or less gives no sensible age; the birthday stays in
            // the list without one.
            if (entry.age && *entry.age <= 0) {
                entry.age.reset();
            }
        }
        // Depends on the age kept above, so a round birthday whose age may not be told is not
        // highlighted either and the row does not give it away.
        entry.round = entry.age && is_round_birthday(*entry.age);
        upcoming.append(std::move(entry));
    }
    // Stable, so members with the same day and the same name, letter case aside, keep the order of
    // the input.
    std::stable_sort(upcoming.begin(), upcoming.end(),
                     [](const UpcomingBirthday& a, const UpcomingBirthday& b) {
                         if (a.days != b.days) {
                             return a.days < b.days;
                         }
                         return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
                     });
    return upcoming;
}

// One member can appear several times, for a membership jubilee and for a round birthday. The two
// parts are independent: the first needs member_since, the second a birth year and the consent to
// tell the age.
QList<UpcomingJubilee> upcoming_jubilees(const QList<Member>& members, const QDate& today, int days,
                                         const JubileeSettings& settings) {
    QList<UpcomingJubilee> upcoming;
    // The last day still counted. It may fall in a later year, which is why the loops below run
    // over years.
    const QDate last = today.addDays(days);
    for (const Member& member : members) {
        if (!member.active)
            continue;
        if (member.member_since) {
            const MemberSince& since = *member.member_since;
            // Looks at each calendar year the range touches. From 20 December 2025, 30 days reach
            // 19 January 2026, so 2025 and 2026 are tried: an entry day of 10 January is past in
            // 2025 and 21 days ahead in 2026.
            for (int year = today.year(); year <= last.year(); ++year) {
                // An entry known by year alone cannot be compared with the range. It is taken
                // once, for the current year, whatever the range is, and marked with an invalid
                // date and -1 days.
                if (since.has_date()) {
                    const QDate day = anniversary_in(since, year);
                    if (day < today || day > last)
                        continue;
                    if (const auto years = jubilee_on(since, day, settings.jubilee_years))
                        upcoming.append({day, int(today.daysTo(day)), member.name,
                                         u"%1 Jahre Mitglied"_s.arg(*years)});
                } else if (year == today.year()) {
                    // The day is not known: the whole year counts.
                    if (const auto years = jubilee_in_year(since, year, settings.jubilee_years))
                        upcoming.append({QDate(), -1, member.name,
                                         u"%1 Jahre Mitglied (im Laufe des Jahres)"_s.arg(*years)});
                }
            }
        }
        // Stands after the membership part on purpose: skipping the member here leaves a jubilee
        // already added in the list.
        if (!member.share_age || !member.birthday_year)
            continue;
        for (int year = today.year(); year <= last.year(); ++year) {
            QDate day;
            try {
                day = scheduled_birthday_date(member.birthday_day, member.birthday_month, year);
            } catch (const ValueError&) {
                // Leaves the loop over the years, not the one over the members, so the next member
                // is still looked at.
                break;
            }
            if (day < today || day > last)
                continue;
            // Asks for the year of the birthday found, which can be next year, and gives a value
            // only if the age reached then is one of the configured ones.
            if (const auto age =
                    round_birthday_in_year(member.birthday_year, year, settings.round_birthdays))
                upcoming.append({day, int(today.daysTo(day)), member.name,
                                 u"wird %1 – runder Geburtstag"_s.arg(*age)});
        }
    }
    std::stable_sort(upcoming.begin(), upcoming.end(),
                     [](const UpcomingJubilee& a, const UpcomingJubilee& b) {
                         // The jubilees of the year without a day come last.
                         if ((a.days < 0) != (b.days < 0))
                             return b.days < 0;
                         // Reached when both entries have a day or neither has. Without the test
                         // above, -1 would sort ahead of today's 0.
                         if (a.days != b.days)
                             return a.days < b.days;
                         return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
                     });
    return upcoming;
}

// Creates the widgets without reading any data, so the page stays empty until refresh_overview()
// runs. The repositories are kept as references and must outlive the page. Widgets made without a
// parent get one when their layout or the scroll area takes them in.
OverviewPage::OverviewPage(QString db_path, MemberRepository& members, SettingsRepository& settings,
                           QWidget* parent)
    : QWidget(parent), db_path_(std::move(db_path)), members_(members), settings_(settings) {
    auto frame =
        setup_page(this, u"Übersicht"_s,
                   u"Wer bald Geburtstag hat und welche Mails das Programm senden wird."_s);

    // What is missing before the first mail can go out; hidden once all is set.
    checklist_ = new QFrame;
    checklist_->setObjectName(u"panel"_s);
    checklist_->setAccessibleName(u"Einrichtung"_s);
    auto* checklist_layout = new QVBoxLayout(checklist_);
    checklist_layout->setContentsMargins(18, 15, 18, 17);
    checklist_layout->setSpacing(8);
    checklist_layout->addWidget(make_label(u"Einrichtung"_s, u"sectionTitle"_s));
    checklist_layout->addWidget(
        make_label(u"Bevor Lindora Glückwünsche versenden kann, fehlt noch:"_s, u"muted"_s));
    // The order here is the order of the rows on the page. The labels start empty; _fill_checklist
    // sets their texts by step.
    const std::array<std::pair<SetupStep, QString>, 4> steps{{
        {SetupStep::mail_server, u"Mailserver eintragen"_s},
        {SetupStep::sender_address, u"Absenderadresse eintragen"_s},
        {SetupStep::first_member, u"Mitglied anlegen"_s},
        {SetupStep::test_mail, u"Testmail senden"_s},
    }};
    for (const auto& [step, button_text] : steps) {
        auto* row = new QHBoxLayout;
        auto* label = make_label(QString(), u"muted"_s);
        label->setTextFormat(Qt::PlainText);
        row->addWidget(label, 1);
        auto* button = make_button(button_text, u"secondary"_s);
        button->setAccessibleName(button_text);
        // The step is captured by value because the array it comes from ends with the constructor,
        // while the button can be clicked long after.
        QObject::connect(button, &QPushButton::clicked, this,
                         [this, step] { Q_EMIT setup_requested(step); });
        row->addWidget(button);
        checklist_layout->addLayout(row);
        checklist_rows_.append(ChecklistRow{step, label, button});
    }
    frame.layout->addWidget(checklist_);

    // The coming birthdays beside the preview, the planned mails below over the whole width,
    // for their six columns; too narrow for that, all stand in one column and the page
    // scrolls up and down.
    PanelFrame upcoming = make_panel(u"Anstehende Geburtstage"_s);
    auto* range_row = new QHBoxLayout;
    upcoming_summary_ = make_label(QString(), u"muted"_s);
    upcoming_summary_->setAccessibleName(u"Anzahl anstehender Geburtstage"_s);
    range_row->addWidget(upcoming_summary_, 1);
    range_combo_ = new QComboBox;
    range_combo_->setAccessibleName(u"Zeitraum"_s);
    for (const int days : {7, 14, 30, 60, 90}) {
        // The number of days travels as the item's data, so _fill_upcoming does not have to read
        // it out of the text.
        range_combo_->addItem(u"nächste %1 Tage"_s.arg(days), days);
    }
    range_combo_->setCurrentIndex(range_combo_->findData(DEFAULT_RANGE_DAYS));
    // Connected after the box is filled and set: adding the first item and choosing the default
    // both change the index, and _fill_upcoming would then run before the tables exist.
    QObject::connect(range_combo_, &QComboBox::currentIndexChanged, this,
                     &OverviewPage::_fill_upcoming);
    range_row->addWidget(range_combo_);
    upcoming.layout->addLayout(range_row);
    upcoming_table_ =
        make_table(u"Anstehende Geburtstage"_s,
                   {u"Datum"_s, u"Wochentag"_s, u"Name"_s, u"Gruppe"_s, u"Wann"_s, u"Alter"_s}, 2);
    new ColumnRule(upcoming_table_, {2}, {1, 3, 5, 4});
    upcoming_table_->setMinimumSize(UPCOMING_MIN_WIDTH, table_height_for_rows(upcoming_table_, 5));
    upcoming.layout->addWidget(upcoming_table_, 1);
    jubilee_summary_ = make_label(QString(), u"muted"_s);
    jubilee_summary_->setWordWrap(true);
    jubilee_summary_->setAccessibleName(u"Jubiläen und runde Geburtstage"_s);
    // The button below the summary, not beside it: beside it, its text made the column wider
    // than a small laptop's window.
    auto* summary_row = new QVBoxLayout;
    summary_row->addWidget(jubilee_summary_);
    without_entry_date_button_ = make_button(QString(), u"secondary"_s);
    without_entry_date_button_->setToolTip(u"In der Mitgliederliste anzeigen"_s);
    // Has no text yet; _fill_jubilees sets it and decides whether the button shows.
    without_entry_date_button_->hide();
    QObject::connect(without_entry_date_button_, &QPushButton::clicked, this,
                     [this] { Q_EMIT members_without_entry_date_requested(); });
    summary_row->addWidget(without_entry_date_button_, 0, Qt::AlignLeft);
    upcoming.layout->addLayout(summary_row);
    jubilee_table_ = make_table(u"Anstehende Jubiläen und runde Geburtstage"_s,
                                {u"Datum"_s, u"Name"_s, u"Anlass"_s, u"Wann"_s}, 2);
    jubilee_table_->setMinimumHeight(table_height_for_rows(jubilee_table_, 3));
    upcoming.layout->addWidget(jubilee_table_, 1);

    PanelFrame plan = make_panel(u"Geplante Mails"_s);
    plan_summary_ = make_label(QString(), u"muted"_s);
    plan_summary_->setWordWrap(true);
    plan_summary_->setAccessibleName(u"Anzahl geplanter Mails"_s);
    plan.layout->addWidget(plan_summary_);
    plan_table_ = make_table(
        u"Geplante Mails"_s,
        {u"Datum"_s, u"Typ"_s, u"Mitglied"_s, u"Empfänger"_s, u"Betreff"_s, u"Status"_s}, 4);
    new ColumnRule(plan_table_, {2, 4}, {3, 1});
    plan_table_->setMinimumHeight(table_height_for_rows(plan_table_, 6));
    // Fires when a selection is cleared too, so _show_selected_mail has to cope with no selection.
    QObject::connect(plan_table_, &QTableWidget::itemSelectionChanged, this,
                     &OverviewPage::_show_selected_mail);
    plan.layout->addWidget(plan_table_, 1);

    PanelFrame preview = make_panel(u"Vorschau"_s);
    preview_ = new MailPreview;
    preview_->setMinimumSize(PREVIEW_MIN_WIDTH, PREVIEW_MIN_HEIGHT);
    preview.layout->addWidget(preview_, 1);

    auto* scroll = new QScrollArea;
    // Lets the content follow the width of the area. Without it the content would keep its own
    // size, and the column stretches would have no extra room to share.
    scroll->setWidgetResizable(true);
    // The controls inside are the stops; the area itself is none.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setAccessibleName(u"Übersicht"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    // Nothing can be reached by scrolling sideways, so the panels have to fit the width;
    // stack_panels_when_narrow below takes care of narrow windows.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(12);
    grid->addWidget(upcoming.panel, 0, 0);
    grid->addWidget(preview.panel, 0, 1);
    grid->addWidget(plan.panel, 1, 0, 1, 2);
    // Shares the width 6 to 5 as long as the minimum sizes allow: of 1100 pixels the birthdays get
    // 600 and the preview 500.
    grid->setColumnStretch(0, 6);
    grid->setColumnStretch(1, 5);
    grid->setRowStretch(0, 1);
    grid->setRowStretch(1, 1);
    // The content needs its layout before it is handed over, as Qt requires; a layout added
    // afterwards would leave it invisible. The scroll area owns the content from here on.
    scroll->setWidget(content);
    stack_panels_when_narrow(scroll, grid);
    frame.layout->addWidget(scroll, 1);

    // The first focus of the window is the list of birthdays, where no key starts anything.
    // Named for the window rather than set as the page's focus proxy: a proxy made Tab skip
    // the controls before the list.
    setProperty(FIRST_FOCUS_PROPERTY, QVariant::fromValue(static_cast<QObject*>(upcoming_table_)));
}

// The members come first because the checklist and the birthday lists read all_members_. An
// exception on the way leaves the later parts as they were.
void OverviewPage::refresh_overview() {
    all_members_ = members_.list(true);
    _fill_checklist();
    _fill_upcoming();
    _fill_plan();
}

void OverviewPage::_fill_checklist() {
    // Spaces alone count as missing, and a default that is not empty counts as entered.
    const bool has_server = !stored_setting(settings_, u"smtp_host"_s).trimmed().isEmpty();
    const bool has_sender = !stored_setting(settings_, u"sender_email"_s).trimmed().isEmpty();
    // The second reading happens only if the list already read is empty.
    const bool has_member = !all_members_.isEmpty() || !members_.list(false).isEmpty();
    // Any stored text counts as a test done; the value is not parsed as a time.
    const bool tested = !settings_.get(u"test_mail_sent_at"_s).isEmpty();
    bool missing = false;
    for (const ChecklistRow& row : std::as_const(checklist_rows_)) {
        bool done = false;
        QString text;
        // Without a default branch the compiler can warn when a new step has no text here.
        switch (row.step) {
        case SetupStep::mail_server:
            done = has_server;
            text = u"Mailserver (SMTP-Host) in den Optionen"_s;
            break;
        case SetupStep::sender_address:
            done = has_sender;
            text = u"Absenderadresse in den Optionen"_s;
            break;
        case SetupStep::first_member:
            done = has_member;
            text = u"Mindestens ein Mitglied"_s;
            break;
        case SetupStep::test_mail:
            done = tested;
            text = u"Eine Testmail, einmal gesendet"_s;
            break;
        }
        row.label->setText((done ? u"✓ "_s : u"✗ "_s) + text +
                           (done ? u" – erledigt"_s : u" – fehlt"_s));
        // A finished step keeps its row with the tick and loses only its button, until the last
        // one is done and the whole panel goes.
        row.button->setVisible(!done);
        missing = missing || !done;
    }
    checklist_->setVisible(missing);
}

// Runs on a refresh and on each change of the range. The latter uses all_members_ as last read, so
// edited members show up after the next refresh_overview().
void OverviewPage::_fill_upcoming() {
    const int days = range_combo_->currentData().toInt();
    // Taken once and passed on to _fill_jubilees, so both lists count from the same day even if
    // midnight falls between them.
    const QDate today = current_date();
    const QList<UpcomingBirthday> upcoming = upcoming_birthdays(all_members_, today, days);
    // Gives German weekday names whatever the system's language is.
    const QLocale german(QLocale::German, QLocale::Germany);
    // Holds back painting while the cells are replaced, so the table is drawn once at the end.
    upcoming_table_->setUpdatesEnabled(false);
    // Drops surplus rows; in the rows that stay, setItem deletes the old item and puts the new one
    // in its place, with no bold or tint left over.
    upcoming_table_->setRowCount(int(upcoming.size()));
    for (int row = 0; row < int(upcoming.size()); ++row) {
        const UpcomingBirthday& entry = upcoming[row];
        QString age;
        if (entry.age) {
            age = u"wird %1"_s.arg(*entry.age);
            if (entry.round) {
                age += u" – runder Geburtstag"_s;
            }
        }
        // The order must match the headers given in the constructor, since the index is the
        // column.
        const std::array<QString, 6> texts{entry.date.toString(u"dd.MM.yyyy"_s),
                                           german.dayName(entry.date.dayOfWeek()),
                                           entry.name,
                                           entry.group,
                                           days_until_text(entry.days),
                                           age};
        for (int column = 0; column < int(texts.size()); ++column) {
            QTableWidgetItem* item = cell(texts[column]);
            // Round goes before today: a round birthday that falls on today gets the round tint
            // and bold type, not the colour for today.
            if (entry.round) {
                QFont font = item->font();
                font.setBold(true);
                item->setFont(font);
                item->setBackground(ROUND_BACKGROUND);
            } else if (entry.days == 0) {
                item->setBackground(TODAY_BACKGROUND);
            }
            upcoming_table_->setItem(row, column, item);
        }
    }
    fit_columns(upcoming_table_);
    upcoming_table_->setUpdatesEnabled(true);
    const int today_count = int(std::count_if(
        upcoming.cbegin(), upcoming.cend(), [](const UpcomingBirthday& e) { return e.days == 0; }));
    _fill_jubilees(today, days);
    set_spoken_text(
        upcoming_summary_,
        upcoming.isEmpty()
            ? u"Keine Geburtstage in den nächsten %1 Tagen."_s.arg(days)
            : birthdays_text(int(upcoming.size())) +
                  u" in den nächsten %1 Tagen, davon heute: %2"_s.arg(days).arg(today_count));
}

void OverviewPage::_fill_jubilees(const QDate& today, int days) {
    JubileeSettings settings;
    // If the settings cannot be read or converted, the assignment does not happen and the defaults
    // of JubileeSettings apply. The failure text is dropped on purpose, so the list still appears.
    static_cast<void>(failure_of([&] { settings = app_settings_from(settings_.all()).jubilee; }));
    const QList<UpcomingJubilee> upcoming = upcoming_jubilees(all_members_, today, days, settings);
    jubilee_table_->setUpdatesEnabled(false);
    jubilee_table_->setRowCount(int(upcoming.size()));
    for (int row = 0; row < int(upcoming.size()); ++row) {
        const UpcomingJubilee& entry = upcoming[row];
        const std::array<QString, 4> texts{
            entry.date.isValid() ? entry.date.toString(u"dd.MM.yyyy"_s) : QString(), entry.name,
            entry.occasion, entry.days < 0 ? u"dieses Jahr"_s : days_until_text(entry.days)};
        for (int column = 0; column < int(texts.size()); ++column)
            jubilee_table_->setItem(row, column, cell(texts[column]));
    }
    fit_columns(jubilee_table_);
    jubilee_table_->setUpdatesEnabled(true);
    // Counts over the members read, whatever the chosen range. A member known by the entry year
    // alone has a member_since and is not counted.
    const auto without = std::count_if(all_members_.cbegin(), all_members_.cend(),
                                       [](const Member& m) { return !m.member_since; });
    // "oder dieses Jahr" is there because the number includes the jubilees without a day, which
    // may lie outside the range.
    QString text =
        upcoming.isEmpty()
            ? u"Keine Jubiläen und runden Geburtstage in den nächsten %1 Tagen."_s.arg(days)
            : u"Jubiläen und runde Geburtstage: %1 in den nächsten %2 Tagen oder "
              u"dieses Jahr."_s.arg(upcoming.size())
                  .arg(days);
    if (without > 0)
        text += without == 1 ? u" 1 Mitglied ohne Eintrittsdatum."_s
                             : u" %1 Mitglieder ohne Eintrittsdatum."_s.arg(without);
    jubilee_summary_->setText(text);
    const QString button_text = without == 1 ? u"1 Mitglied ohne Eintrittsdatum"_s
                                             : u"%1 Mitglieder ohne Eintrittsdatum"_s.arg(without);
    without_entry_date_button_->setText(button_text);
    without_entry_date_button_->setAccessibleName(button_text + u" anzeigen"_s);
    // At zero the button has been given a text as well, but stays hidden.
    without_entry_date_button_->setVisible(without > 0);
}

void OverviewPage::_fill_plan() {
    // Emptied before the attempt: if planning throws, the assignment below is skipped, and the
    // page must not go on showing the previous plan.
    planned_.clear();
    const QDate today = current_date();
    // PLAN_DAYS counts today, so 8 stands for today and the next 7 days. The summary texts below
    // spell out the 7 and have to change together with it.
    const std::optional<QString> failure =
        failure_of([&] { planned_ = LindoraService(db_path_).plan(today, PLAN_DAYS); });
    // Row n of the table shows planned_[n], which _show_selected_mail relies on. The limit cuts
    // the rows, not planned_ itself.
    const int shown = std::min(int(planned_.size()), MAX_PLAN_ROWS);
    plan_table_->setUpdatesEnabled(false);
    // The old selection belongs to the former plan. Clearing it now, with planned_ already
    // replaced, can call _show_selected_mail, which then finds nothing selected and empties the
    // preview.
    plan_table_->clearSelection();
    plan_table_->setRowCount(shown);
    int pending = 0;
    // Runs over the whole plan, not just the rows shown. With 1200 mails, 50 of them sent, the
    // table has 1000 rows while the summary tells of 1150 planned and 50 sent.
    for (const PlannedSend& send : std::as_const(planned_)) {
        pending += send.already_sent ? 0 : 1;
    }
    for (int row = 0; row < shown; ++row) {
        const PlannedSend& send = planned_[row];
        QString status = send.already_sent ? u"schon versendet"_s : u"geplant"_s;
        if (send.belated) {
            status += u", nachträglich"_s;
        }
        const std::array<QString, 6> texts{send.check_date.toString(u"dd.MM.yyyy"_s),
                                           format_send_type(send.send_type),
                                           send.member_name,
                                           send.recipient,
                                           send.subject,
                                           status};
        for (int column = 0; column < int(texts.size()); ++column) {
            QTableWidgetItem* item = cell(texts[column]);
            if (send.already_sent) {
                item->setForeground(QColor(0x6b, 0x72, 0x80));
            }
            plan_table_->setItem(row, column, item);
        }
    }
    fit_columns(plan_table_);
    plan_table_->setUpdatesEnabled(true);
    // Asked before the empty case, because a failed plan is empty too and would otherwise be
    // reported as no mail planned.
    if (failure) {
        set_spoken_text(plan_summary_, u"Der Plan lässt sich nicht berechnen: "_s + *failure);
    } else if (planned_.isEmpty()) {
        set_spoken_text(plan_summary_,
                        u"Heute und in den nächsten 7 Tagen ist keine Mail geplant."_s);
    } else {
        QString text =
            u"Heute und in den nächsten 7 Tagen: "_s + mails_text(pending) + u" geplant"_s;
        if (const int sent = int(planned_.size()) - pending; sent > 0) {
            text += u", "_s + mails_text(sent) + u" schon versendet"_s;
        }
        if (int(planned_.size()) > shown) {
            text += u" (die ersten %1 sind aufgeführt)"_s.arg(shown);
        }
        set_spoken_text(plan_summary_, text + u'.');
    }
    // Repeated here because clearSelection gives no signal when nothing was selected, as on the
    // first filling.
    preview_->show_mail(nullptr);
}

// Shows the mail of the selected row, or empties the preview when there is none to show.
void OverviewPage::_show_selected_mail() {
    const QList<QTableWidgetItem*> selected = plan_table_->selectedItems();
    const int row = selected.isEmpty() ? -1 : selected.first()->row();
    // The order matters: the row must be known to lie within planned_ before its mail is looked
    // at. A planned entry can come without a mail, and then the preview stays empty.
    if (row < 0 || row >= planned_.size() || !planned_[row].mail) {
        preview_->show_mail(nullptr);
        return;
    }
    // A copy, so that setting the recipient leaves planned_ as it is. The preview thus names the
    // same recipient as the table row.
    OutgoingMail mail = *planned_[row].mail;
    mail.recipient = planned_[row].recipient;
    // The mail is local to this method, so the pointer is good for the length of the call and must
    // not be kept by the preview.
    preview_->show_mail(&mail);
}

} // namespace lindora
