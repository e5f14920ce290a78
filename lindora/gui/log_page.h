#pragma once

#include <QString>
#include <QWidget>

class QComboBox;
class QTableWidget;

namespace lindora {

class LogRepository;
class RunController;

// German labels of the log table; other texts are shown as stored.
QString format_send_type(const QString& send_type);
QString format_log_status(const QString& status);
// A stored timestamp as "21.12.2026 08:00" and an ISO date as "21.12.2026"; other texts as stored.
QString format_log_time(const QString& sent_at);
QString format_log_date(const QString& event_date);

// "Protokoll": the newest entries of the send log, and the runs "Heute prüfen" and "Testlauf".
class LogPage : public QWidget {
    Q_OBJECT

public:
    LogPage(LogRepository& logs, RunController& runs, QWidget* parent = nullptr);

    // The 500 newest send-log entries of the chosen filter; throws when the log cannot be read.
    void refresh_logs();

private:
    void _show_filter(int index);

    LogRepository& logs_;
    QComboBox* filter_combo_ = nullptr;
    QTableWidget* log_table_ = nullptr;
};

} // namespace lindora
