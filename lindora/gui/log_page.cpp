#include "lindora/gui/log_page.h"

#include "lindora/db/sent_copies.h"
#include "lindora/db/stores.h"
#include "lindora/gui/dialogs.h"
#include "lindora/gui/failures.h"
#include "lindora/gui/run_controller.h"
#include "lindora/gui/widgets.h"
#include "lindora/model/mail_kind.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDate>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTime>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cstddef>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

constexpr int LOG_COLUMNS = 8;
// The error column; the column of the copy in the sent folder comes after it.
constexpr int ERROR_COLUMN = 6;
constexpr std::array<int, 4> CONTENT_COLUMNS{0, 3, 4, 5};

// Where the copy of a mail stands: in the sent folder, still to go there, or none made.
QString format_copy_state(const QString& state) {
    if (state == COPY_FILED)
        return u"abgelegt"_s;
    if (state == COPY_OWED)
        return u"noch nicht"_s;
    return QString();
}

void set_cell(QTableWidget* table, int row, int column, const QString& text) {
    QTableWidgetItem* item = table->item(row, column);
    if (item == nullptr) {
        item = new QTableWidgetItem;
        item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        table->setItem(row, column, item);
    }
    item->setText(text);
}

struct Label {
    const char16_t* stored;
    const char16_t* shown;
};

constexpr Label LOG_STATUS_LABELS[] = {{u"sent", u"Gesendet"},
                                       {u"dry_run", u"Testlauf"},
                                       {u"failed", u"Fehler"},
                                       {u"skipped", u"Übersprungen"}};

// The German label of a stored text; a text without one is shown as stored.
template <std::size_t N> QString label_of(const Label (&labels)[N], const QString& stored) {
    for (const Label& label : labels) {
        if (stored == QStringView(label.stored)) {
            return QString::fromUtf16(label.shown);
        }
    }
    return stored;
}

// The filter's entries in the order of the combo box. Dry runs are a filter of their own, so
// that what a test run would have sent never passes for a mail that went out.
struct FilterEntry {
    const char16_t* label;
    LogFilter filter;
};

constexpr FilterEntry FILTERS[] = {{u"Alle", LogFilter::real},
                                   {u"Versendet", LogFilter::sent},
                                   {u"Fehler", LogFilter::failed},
                                   {u"Testläufe", LogFilter::dry_runs}};
constexpr int FILTER_ALL = 0;
constexpr int FILTER_DRY_RUNS = 3;

const QColor FAILED_BACKGROUND(0xfb, 0xe3, 0xdf);
const QColor SENT_LATER_BACKGROUND(0xf6, 0xef, 0xdc);
// The style sheet's cell rules paint over a cell's own background; the text colour stays.
const QColor FAILED_TEXT(0xa3, 0x26, 0x1b);
const QColor SENT_LATER_TEXT(0x8a, 0x6d, 0x3b);

} // namespace

namespace {

// The number of count digits at from, or -1 when one of them is no digit.
int digits_at(const QString& text, int from, int count) {
    int value = 0;
    for (int i = from; i < from + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') {
            return -1;
        }
        value = value * 10 + (c - u'0');
    }
    return value;
}

// "YYYY-MM-DD" at the start of text as "DD.MM.YYYY"; empty when it is no such date. Read by
// hand: the log page formats a thousand of them per refresh.
QString german_date(const QString& text) {
    if (text.size() < 10 || text[4] != u'-' || text[7] != u'-') {
        return QString();
    }
    const int year = digits_at(text, 0, 4);
    const int month = digits_at(text, 5, 2);
    const int day = digits_at(text, 8, 2);
    if (year < 0 || month < 0 || day < 0 || !QDate::isValid(year, month, day)) {
        return QString();
    }
    return text.mid(8, 2) + u'.' + text.mid(5, 2) + u'.' + text.left(4);
}

} // namespace

QString format_log_time(const QString& sent_at) {
    // "YYYY-MM-DDTHH:MM:SS", as stored; seconds are left out.
    const QString date = german_date(sent_at);
    if (date.isEmpty() || sent_at.size() != 19 || sent_at[10] != u'T' || sent_at[13] != u':' ||
        sent_at[16] != u':') {
        return sent_at;
    }
    const int hour = digits_at(sent_at, 11, 2);
    const int minute = digits_at(sent_at, 14, 2);
    const int second = digits_at(sent_at, 17, 2);
    if (!QTime::isValid(hour, minute, second)) {
        return sent_at;
    }
    return date + u' ' + sent_at.mid(11, 5);
}

QString format_log_date(const QString& event_date) {
    const QString date = event_date.size() == 10 ? german_date(event_date) : QString();
    return date.isEmpty() ? event_date : date;
}

QString format_send_type(const QString& send_type) {
    return mail_kind_label(send_type);
}

QString format_log_status(const QString& status) {
    return label_of(LOG_STATUS_LABELS, status);
}

LogPage::LogPage(LogRepository& logs, RunController& runs, QWidget* parent)
    : QWidget(parent), logs_(logs) {
    auto frame =
        setup_page(this, u"Protokoll"_s, u"Versandstatus, Fehler und Testläufe nachvollziehen."_s);
    auto* check_button = make_button(u"Heute prüfen"_s, u"primary"_s);
    QObject::connect(check_button, &QPushButton::clicked, &runs,
                     [&runs] { runs.check_today(false); });
    auto* dry_run_button = make_button(u"Testlauf"_s, u"secondary"_s);
    QObject::connect(dry_run_button, &QPushButton::clicked, &runs,
                     [&runs] { runs.check_today(true); });
    // Off while a run is under way, like every other way to start one.
    runs.add_run_control(check_button);
    runs.add_run_control(dry_run_button);
    auto* refresh_logs_button = make_button(u"Aktualisieren"_s, u"secondary"_s);
    QObject::connect(refresh_logs_button, &QPushButton::clicked, this, [this] {
        if (const auto failure = failure_of([this] { refresh_logs(); })) {
            show_critical(window(), u"Protokoll"_s, *failure);
        }
    });
    for (QPushButton* button : {check_button, dry_run_button, refresh_logs_button}) {
        frame.header()->addWidget(button);
    }
    // A test run started here shows what it would have sent; a real run shows the real rows.
    QObject::connect(dry_run_button, &QPushButton::pressed, this,
                     [this] { filter_combo_->setCurrentIndex(FILTER_DRY_RUNS); });
    QObject::connect(check_button, &QPushButton::pressed, this, [this] {
        if (filter_combo_->currentIndex() == FILTER_DRY_RUNS) {
            filter_combo_->setCurrentIndex(FILTER_ALL);
        }
    });

    auto* filter_row = new QHBoxLayout;
    auto* filter_label = new QLabel(u"Anzeigen:"_s);
    filter_combo_ = new QComboBox;
    for (const FilterEntry& entry : FILTERS) {
        filter_combo_->addItem(QString::fromUtf16(entry.label));
    }
    filter_combo_->setAccessibleName(u"Protokoll filtern"_s);
    filter_label->setBuddy(filter_combo_);
    filter_row->addWidget(filter_label);
    filter_row->addWidget(filter_combo_);
    filter_row->addStretch(1);
    frame.layout->addLayout(filter_row);
    QObject::connect(filter_combo_, &QComboBox::currentIndexChanged, this, &LogPage::_show_filter);

    log_table_ = new QTableWidget(0, LOG_COLUMNS);
    setup_table(log_table_);
    log_table_->setAccessibleName(u"Protokoll"_s);
    // One row is selected at a time; the corner's "select all" has nothing to do.
    log_table_->setCornerButtonEnabled(false);
    if (auto* corner = log_table_->findChild<QAbstractButton*>()) {
        corner->setAccessibleName(u"Protokoll"_s);
    }
    log_table_->setHorizontalHeaderLabels({u"Zeit"_s, u"Mitglied"_s, u"Empfänger"_s, u"Typ"_s,
                                           u"Datum"_s, u"Status"_s, u"Fehler"_s,
                                           u"In „Gesendet“"_s});
    QHeaderView* header = log_table_->horizontalHeader();
    for (const int column : CONTENT_COLUMNS) {
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    for (const int column : {1, 2, 6}) {
        header->setSectionResizeMode(column, QHeaderView::Stretch);
    }
    header->setSectionResizeMode(LOG_COLUMNS - 1, QHeaderView::ResizeToContents);
    frame.layout->addWidget(log_table_, 1);
}

void LogPage::_show_filter(int /*index*/) {
    if (const auto failure = failure_of([this] { refresh_logs(); })) {
        show_critical(window(), u"Protokoll"_s, *failure);
    }
}

void LogPage::refresh_logs() {
    const int chosen = std::max(filter_combo_->currentIndex(), 0);
    const QList<LogEntry> entries = logs_.list(FILTERS[chosen].filter);
    const auto rows = static_cast<int>(entries.size());
    // Whether each mail's copy is in the mailbox's sent folder, for the rows shown.
    QHash<qint64, QString> copies;
    if (!entries.isEmpty()) {
        qint64 lowest = entries.first().id;
        qint64 highest = lowest;
        for (const LogEntry& entry : entries) {
            lowest = std::min(lowest, entry.id);
            highest = std::max(highest, entry.id);
        }
        copies = SentCopyStore(logs_.connection()).states_of_log_rows(lowest, highest);
    }
    log_table_->setUpdatesEnabled(false);
    // Columns sized to their contents would be measured over every row after each cell set on
    // a shown page; they are measured once, after the fill.
    QHeaderView* header = log_table_->horizontalHeader();
    for (const int column : CONTENT_COLUMNS) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
    }
    log_table_->setRowCount(rows);
    for (int row = 0; row < rows; ++row) {
        const LogEntry& entry = entries[row];
        const bool failed = entry.status == u"failed"_s;
        QString status = format_log_status(entry.status);
        if (entry.sent_later) {
            status += u" – später versendet"_s;
        }
        const std::array<QString, LOG_COLUMNS> cells{format_log_time(entry.sent_at),
                                                     entry.member_name,
                                                     entry.recipient_email,
                                                     format_send_type(entry.send_type),
                                                     format_log_date(entry.event_date),
                                                     status,
                                                     failure_one_line(entry.error),
                                                     format_copy_state(copies.value(entry.id))};
        // A failure stands out; one that a later attempt made good only a little.
        const QBrush background = !failed            ? QBrush()
                                  : entry.sent_later ? QBrush(SENT_LATER_BACKGROUND)
                                                     : QBrush(FAILED_BACKGROUND);
        for (int column = 0; column < LOG_COLUMNS; ++column) {
            set_cell(log_table_, row, column, cells[column]);
            QTableWidgetItem* item = log_table_->item(row, column);
            item->setBackground(background);
            item->setForeground(!failed            ? QBrush()
                                : entry.sent_later ? QBrush(SENT_LATER_TEXT)
                                                   : QBrush(FAILED_TEXT));
            QFont font = item->font();
            font.setBold(failed && !entry.sent_later);
            item->setFont(font);
        }
        log_table_->item(row, 0)->setToolTip(entry.sent_at);
        // Explained failures are long and have several lines; the column shows their start
        // on one line, the tooltip all of it.
        log_table_->item(row, ERROR_COLUMN)->setToolTip(failure_tooltip(entry.error));
    }
    for (const int column : CONTENT_COLUMNS) {
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    log_table_->setUpdatesEnabled(true);
}

} // namespace lindora
