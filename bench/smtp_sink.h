#pragma once

// A minimal SMTP sink on Qt for the benchmarks, fast enough not to be the limit: it answers
// every command with success and throws the message away; offers PIPELINING, and STARTTLS
// with the test certificate followed by AUTH when asked to.

#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QThread>
#include <atomic>
#include <ctime>

namespace lindora::bench {

class SinkServer final : public QTcpServer {
public:
    SinkServer(bool starttls, std::atomic<int>& connections);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    bool starttls_;
    std::atomic<int>& connections_;
    QSslCertificate certificate_;
    QSslKey key_;
};

// Runs a SinkServer on a thread of its own, and tells its CPU time and connections.
class SinkThread final : public QThread {
public:
    explicit SinkThread(bool starttls) : starttls_(starttls) {}
    ~SinkThread() override;
    quint16 start_listening();
    int connections() const { return connections_.load(); }
    double cpu_seconds() const;

protected:
    void run() override;

private:
    bool starttls_;
    std::atomic<quint16> port_{0};
    std::atomic<int> connections_{0};
    std::atomic<clockid_t> clock_{};
};

// CPU seconds of this process so far, all threads.
double process_cpu_seconds();

} // namespace lindora::bench
