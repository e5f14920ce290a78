#pragma once

// The run tests' view of the shared SMTP server fixture (a real aiosmtpd server on 127.0.0.1):
// per message the envelope recipients and the parts as Python's email package decodes them,
// so the tests see what a mail client would see.

#include "tests/support/smtp_fixture.h"

#include <QList>
#include <QString>
#include <QStringList>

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
    // keep_messages false: record nothing (benchmarks).
    explicit Inbox(int delay_ms = 0, bool keep_messages = true);
    Inbox(const Inbox&) = delete;
    Inbox& operator=(const Inbox&) = delete;

    bool start();
    quint16 port() const { return server_.port(); }

    // From now on, messages() and count() see only what arrives later: one server serves
    // all cases of a test.
    void forget_messages();

    // Messages in the order of arrival.
    QList<ReceivedMail> messages() const;
    int count() const;
    // Polls until at least count messages have arrived; false when timeout_ms passes first.
    bool wait_for(int count, int timeout_ms = 60000) const;

private:
    int all_messages() const;

    SmtpFixture server_;
    SmtpServerOptions options_;
    int forgotten_ = 0;
};

// A file that exists and cannot be read by this process or its children, whoever runs them
// (root included), as long as the object lives. The name keeps its extension.
class UnreadableFile {
public:
    explicit UnreadableFile(const QString& path);
    ~UnreadableFile();
    UnreadableFile(const UnreadableFile&) = delete;
    UnreadableFile& operator=(const UnreadableFile&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
    void* handle_ = nullptr;
};

// Whether this process holds the file open (the run must close its connection).
bool file_open_in_process(const QString& path);

} // namespace lindora::test
