/*
 * Accepts SMTP connections on the local host, answers each command with success and discards the
 * mail, and reads the CPU time of the sink's thread and of the whole process. The thread creates
 * its server inside run, so the server and its sockets are served by that thread's event loop.
 * Port, connection count and CPU clock reach other threads through atomics. start_listening has to
 * return before cpu_seconds is called, because run stores the clock ahead of the port.
 */
#include "bench/smtp_sink.h"

#include "tests/support/smtp_fixture.h"

#include <QFile>
#include <QSslSocket>
#include <memory>
#include <pthread.h>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace lindora::bench {

SinkServer::SinkServer(bool starttls, std::atomic<int>& connections)
    : starttls_(starttls), connections_(connections) {
    const QString dir = lindora::test::smtp_certificate_dir();
    certificate_ = QSslCertificate::fromPath(dir + u"/server.pem"_s).value(0);
    QFile key_file(dir + u"/server.key"_s);
    if (key_file.open(QIODevice::ReadOnly))
        key_ = QSslKey(key_file.readAll(), QSsl::Ec);
}

void SinkServer::incomingConnection(qintptr descriptor) {
    ++connections_;
    auto* socket = new QSslSocket(this);
    socket->setSocketDescriptor(descriptor);
    socket->setLocalCertificate(certificate_);
    socket->setPrivateKey(key_);
    // Kept between readyRead signals, as a command or a message can arrive in pieces.
    auto buffer = std::make_shared<QByteArray>();
    auto in_data = std::make_shared<bool>(false);
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer, in_data] {
        *buffer += socket->readAll();
        // Replies to pipelined commands are collected and leave in one write.
        QByteArray replies;
        while (true) {
            if (*in_data) {
                // A message ends at a line holding a single dot. An empty message has that line
                // first, with no line break before it, hence the separate test.
                const qsizetype end =
                    buffer->startsWith(".\r\n") ? 0 : buffer->indexOf("\r\n.\r\n");
                if (end < 0)
                    break;
                // Removes ".\r\n" (3 bytes) or the text up to and including "\r\n.\r\n" (5 bytes).
                buffer->remove(0, end == 0 ? 3 : end + 5);
                *in_data = false;
                replies += "250 OK\r\n";
                continue;
            }
            const qsizetype end = buffer->indexOf("\r\n");
            if (end < 0)
                break;
            // Eight bytes suffice for the longest verb compared, STARTTLS.
            const QByteArray verb = buffer->left(std::min<qsizetype>(end, 8)).toUpper();
            buffer->remove(0, end + 2);
            if (verb.startsWith("EHLO")) {
                replies += starttls_ && !socket->isEncrypted()
                               ? "250-sink\r\n250-PIPELINING\r\n250-STARTTLS\r\n250 8BITMIME\r\n"
                               : "250-sink\r\n250-PIPELINING\r\n250-AUTH PLAIN LOGIN\r\n"
                                 "250 8BITMIME\r\n";
            } else if (verb.startsWith("STARTTLS")) {
                // This reply must leave unencrypted, so it is flushed before the handshake starts.
                // The next EHLO then finds the socket encrypted and offers AUTH.
                socket->write(replies + "220 Ready\r\n");
                socket->flush();
                socket->startServerEncryption();
                return;
            } else if (verb.startsWith("AUTH")) {
                replies += "235 2.7.0 Authentication successful\r\n";
            } else if (verb.startsWith("DATA")) {
                *in_data = true;
                replies += "354 Go ahead\r\n";
            } else if (verb.startsWith("QUIT")) {
                socket->write(replies + "221 Bye\r\n");
                socket->disconnectFromHost();
                return;
            } else {
                replies += "250 OK\r\n";
            }
        }
        if (!replies.isEmpty())
            socket->write(replies);
    });
    socket->write("220 sink ESMTP\r\n");
}

SinkThread::~SinkThread() {
    // A QThread must not be destroyed while it runs: quit ends exec, and wait lasts until run has
    // returned.
    quit();
    wait();
}

quint16 SinkThread::start_listening() {
    start();
    // 0 means not ready yet. run stores another value even when listening fails, so the loop ends.
    while (port_.load() == 0)
        QThread::yieldCurrentThread();
    return port_.load();
}

double SinkThread::cpu_seconds() const {
    timespec spent{};
    clock_gettime(clock_.load(), &spent);
    return double(spent.tv_sec) + double(spent.tv_nsec) / 1e9;
}

void SinkThread::run() {
    clockid_t clock{};
    pthread_getcpuclockid(pthread_self(), &clock);
    clock_.store(clock);
    SinkServer server(starttls_, connections_);
    if (!server.listen(QHostAddress::LocalHost))
        port_.store(1);
    else
        port_.store(server.serverPort());
    exec();
}

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace lindora::bench
