#pragma once

#include <QString>
#include <QWidget>

class QTableWidget;

namespace lindora {

class LogRepository;
class RunController;

// German labels of the log table; other texts are shown as stored.
QString format_send_type(const QString& send_type);
QString format_log_status(const QString& status);

// "Protokoll": the newest entries of the send log, and the runs "Heute prüfen" and "Testlauf".
class LogPage : public QWidget {
    Q_OBJECT

public:
    LogPage(LogRepository& logs, RunController& runs, QWidget* parent = nullptr);

    // The 500 newest send-log entries; throws when the log cannot be read.
    void refresh_logs();

private:
    LogRepository& logs_;
    QTableWidget* log_table_ = nullptr;
};

} // namespace lindora
