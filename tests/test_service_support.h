#pragma once

// A real SMTP server on 127.0.0.1 (python3 aiosmtpd) for the run tests and benchmarks. Each
// received message is parsed by Python's email package and kept as one JSON file, so the
// tests see what a mail client would see.

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace lindora::test {

struct ReceivedMail {
    QStringList recipients; // envelope recipients
    QString sender;         // envelope sender
    QString subject;        // decoded
    QString text;           // decoded text/plain part
    QString html;           // decoded text/html part, empty when there is none
    QStringList images;     // media types of the image parts, in order
};

class Inbox {
public:
    // delay_ms: how long the server waits before it accepts each message (a slow server).
    // keep_messages false: only count them (benchmarks).
    explicit Inbox(int delay_ms = 0, bool keep_messages = true);
    ~Inbox();
    Inbox(const Inbox&) = delete;
    Inbox& operator=(const Inbox&) = delete;

    bool start();
    void stop();
    quint16 port() const { return port_; }

    // Messages in the order of arrival.
    QList<ReceivedMail> messages() const;
    int count() const;
    // Polls until at least count messages have arrived; false when timeout_ms passes first.
    bool wait_for(int count, int timeout_ms = 60000) const;

private:
    QTemporaryDir dir_;
    QProcess server_;
    int delay_ms_;
    bool keep_messages_;
    quint16 port_ = 0;
};

} // namespace lindora::test
