#pragma once

#include "lindora/service/service.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QWidget>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QTableWidget;

namespace lindora {

class LogRepository;
class MailPreview;
class MemberRepository;
class SettingsRepository;

// "heute", "morgen", "in N Tagen".
QString days_until_text(int days);

// One coming birthday as the overview lists it.
struct UpcomingBirthday {
    QDate date;
    int days = 0;
    QString name;
    QString group;
    // The age reached, where the year is known and the member lets it be told.
    std::optional<int> age;
    bool round = false;
};

// One coming membership jubilee or round birthday as the overview lists it; a jubilee of a
// member known by the entry year alone has no date and days -1 (some day of this year).
struct UpcomingJubilee {
    QDate date;
    int days = 0;
    QString name;
    QString occasion; // "25 Jahre Mitglied", "wird 70 – runder Geburtstag"
};

// The active members' jubilees and round birthdays (the latter where the age may be told) from
// today on to days ahead, and this year's jubilees of members known by the entry year alone
// after them; soonest first, then by name.
QList<UpcomingJubilee> upcoming_jubilees(const QList<Member>& members, const QDate& today, int days,
                                         const JubileeSettings& settings);

// The active members' birthdays from today on to days ahead, soonest first, then by name.
QList<UpcomingBirthday> upcoming_birthdays(const QList<Member>& members, const QDate& today,
                                           int days);

// "Übersicht": the coming birthdays, the mails the runs of today and the next 7 days would
// send (with each mail as it goes out), and what is missing before the first mail can go.
class OverviewPage : public QWidget {
    Q_OBJECT

public:
    // The setup steps, each with its button to the place that fixes it.
    enum class SetupStep { mail_server, sender_address, first_member, test_mail };

    OverviewPage(QString db_path, MemberRepository& members, SettingsRepository& settings,
                 QWidget* parent = nullptr);

    // Reads members, settings and the plan again; throws when the members or the settings
    // cannot be read (a plan that cannot be made is told on the page instead).
    void refresh_overview();

    QComboBox* range_combo() const { return range_combo_; }
    QTableWidget* upcoming_table() const { return upcoming_table_; }
    QTableWidget* jubilee_table() const { return jubilee_table_; }
    QLabel* jubilee_summary() const { return jubilee_summary_; }
    // "N Mitglieder ohne Eintrittsdatum": to the members page, narrowed to them; hidden when
    // every member has one.
    QPushButton* without_entry_date_button() const { return without_entry_date_button_; }
    QTableWidget* plan_table() const { return plan_table_; }
    MailPreview* preview() const { return preview_; }
    QFrame* checklist() const { return checklist_; }
    const QList<PlannedSend>& planned() const { return planned_; }

    // Planned mails beyond this many are counted, not listed.
    static constexpr int MAX_PLAN_ROWS = 1000;
    static constexpr int PLAN_DAYS = 8;

Q_SIGNALS:
    void setup_requested(lindora::OverviewPage::SetupStep step);
    void members_without_entry_date_requested();

private:
    void _fill_upcoming();
    void _fill_jubilees(const QDate& today, int days);
    void _fill_plan();
    void _fill_checklist();
    void _show_selected_mail();

    QString db_path_;
    MemberRepository& members_;
    SettingsRepository& settings_;
    QList<Member> all_members_;
    QList<PlannedSend> planned_;
    QComboBox* range_combo_ = nullptr;
    QLabel* upcoming_summary_ = nullptr;
    QTableWidget* upcoming_table_ = nullptr;
    QLabel* jubilee_summary_ = nullptr;
    QPushButton* without_entry_date_button_ = nullptr;
    QTableWidget* jubilee_table_ = nullptr;
    QLabel* plan_summary_ = nullptr;
    QTableWidget* plan_table_ = nullptr;
    MailPreview* preview_ = nullptr;
    QFrame* checklist_ = nullptr;
    struct ChecklistRow {
        SetupStep step;
        QLabel* label = nullptr;
        QPushButton* button = nullptr;
    };
    QList<ChecklistRow> checklist_rows_;
};

} // namespace lindora
