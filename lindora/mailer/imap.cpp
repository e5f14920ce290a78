/*
 * Speaks IMAP through blocking calls to find the folder for sent mails, look for a message in it
 * and file a copy there. ImapClient's methods put an ImapJob on the caller's stack and hand it to
 * ImapWorker, whose thread runs the event loop in which ImapSession drives the socket. The session
 * sends the job's segments, collects the responses and completes the job under the worker's mutex,
 * which wakes the caller. connect() has to come first: it starts the thread, reads the greeting,
 * switches to TLS where chosen and logs in. A dialogue that breaks off drops the socket, and
 * further commands then fail until connect() is called again.
 */
#include "lindora/mailer/imap.h"

#include "lindora/base/mail_providers.h"
#include "lindora/mailer/message.h"
#include "lindora/mailer/smtp.h"

#include <QCoreApplication>
#include <QObject>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <condition_variable>
#include <mutex>
#include <optional>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// More untagged responses than this to one command is no mailbox we file into.
constexpr qsizetype MAX_UNTAGGED = 100000;

// Implicit encrypts from the first byte, StartTls begins in clear and switches on command, Plain
// stays in clear.
enum class Security { Plain, StartTls, Implicit };

struct SessionConfig {
    QString host;
    quint16 port = 0;
    Security security = Security::Implicit;
    // Holds for jobs that bring no timeout of their own; connect() sets it from the client's
    // seconds.
    int timeout_ms = 30000;
};

QString server_label(const SessionConfig& config) {
    return config.host + u':' + QString::number(config.port);
}

// What to check when the connection or its encryption fails.
QString port_advice(const SessionConfig& config) {
    // The texts start with a space, because the messages insert them directly after a full stop;
    // an empty result leaves no gap there.
    if (config.security == Security::Implicit && config.port == 143)
        return u" Port 143 gehört zu STARTTLS; für SSL/TLS ist es meist Port 993."_s;
    if (config.security != Security::Implicit && config.port == 993)
        return u" Port 993 gehört zu SSL/TLS; für STARTTLS ist es meist Port 143."_s;
    return QString();
}

} // namespace

// One request of the caller: connect, one command, STARTTLS, or the end. Lives on the
// caller's stack; the outcome is written under the worker's mutex.
struct ImapJob {
    // Connect ends with the server's greeting, StartTls with the finished handshake after the
    // tagged OK, the other two with the tagged answer.
    enum class Kind { Connect, Command, StartTls, Close };
    Kind kind = Kind::Command;
    // The command in pieces: the first goes at once, each further one after the server's
    // continuation request (a synchronising literal, the response to a SASL challenge).
    QList<QByteArray> segments;
    // Zero or less means the timeout of the SessionConfig.
    int timeout_ms = 0;
    // Read and written under the worker's mutex. The caller must keep the job alive until this is
    // true or the thread has ended, because the session holds a pointer to it.
    bool done = false;
    // Set when the dialogue itself broke. A refusal by the server (NO or BAD) is no error here and
    // shows in the tagged answer.
    std::optional<QString> error;
    QList<ImapResponse> untagged;
    // Stays empty for Connect, since a greeting carries no tag.
    ImapResponse tagged;
};

// The dialogue's thread; its event loop runs for the client's lifetime.
class ImapWorker final : public QThread {
public:
    explicit ImapWorker(SessionConfig config) : config_(std::move(config)) {}
    // Ends the event loop and waits for run() to return. This has to happen before the members are
    // destroyed, because the thread still uses the mutex and the configuration.
    ~ImapWorker() override {
        quit();
        wait();
    }
    void run_job(ImapJob& job);
    void complete(ImapJob& job, std::optional<QString> error);
    // Asked on the caller's thread while the session changes the value on the worker's, hence the
    // lock.
    bool connected() const {
        const std::lock_guard lock(mutex_);
        return connected_;
    }
    void set_connected(bool connected) {
        const std::lock_guard lock(mutex_);
        connected_ = connected;
    }

protected:
    void run() override;

private:
    // Constant, so the session may read it on its own thread without the lock.
    const SessionConfig config_;
    // Guards the session pointer, both flags below and the outcome of the job under way.
    mutable std::mutex mutex_;
    // Serves several conditions: session ready, job done, thread ended. Each wait therefore checks
    // its own condition after waking.
    std::condition_variable changed_;
    // Points to a local variable of run(); null before the event loop is prepared and after it has
    // ended.
    class ImapSession* session_ = nullptr;
    // Once true it stays true, so that run_job() cannot wait for a thread that no longer works.
    bool ended_ = false;
    bool connected_ = false;
};

// The connection, driven by the socket's signals on the worker's thread.
class ImapSession {
public:
    ImapSession(const SessionConfig& config, ImapWorker& worker)
        : config_(config), worker_(worker) {
        timer_.setSingleShot(true);
        // With context_ as the receiver the slots run on the thread that created the session.
        QObject::connect(&timer_, &QTimer::timeout, &context_, [this] { on_timeout(); });
    }
    ~ImapSession() { drop(); }

    // run_job() posts to this object, which brings begin() onto the worker's thread.
    QObject* context() { return &context_; }

    // Takes one job at a time; job_ points to it until finish(). Most outcomes arrive later
    // through the socket's signals or the timer.
    void begin(ImapJob& job) {
        job_ = &job;
        segment_ = 0;
        switch (job.kind) {
        case ImapJob::Kind::Connect:
            open();
            return;
        case ImapJob::Kind::Close:
            // Without a usable connection there is nothing to say goodbye to, and closing counts
            // as done.
            if (!usable()) {
                drop();
                finish();
                return;
            }
            // From here on a lost connection, a socket error or a timeout ends the job without an
            // error, because the end of the connection is what was wanted.
            closing_ = true;
            send_command({"LOGOUT\r\n"});
            return;
        case ImapJob::Kind::Command:
        case ImapJob::Kind::StartTls:
            if (!usable())
                return fail(u"Die Verbindung zum IMAP-Server %1 besteht nicht mehr."_s.arg(
                    server_label(config_)));
            send_command(job.segments);
            // What came between two commands (a mailbox's news, a BYE) belongs to this one.
            drain();
            return;
        }
    }

private:
    // The socket can still count as connected after a BYE or a protocol error, so gone_ is asked
    // as well.
    bool usable() const {
        return socket_ && socket_->state() == QAbstractSocket::ConnectedState && !gone_;
    }

    // Starts the period afresh at each call. With 30 seconds, a plain connection that stands after
    // 20 still has the full 30 for the greeting.
    void arm() {
        timer_.start(job_ && job_->timeout_ms > 0 ? job_->timeout_ms : config_.timeout_ms);
    }

    void open() {
        // Clears what an earlier connection left, so that no old bytes or tag reach the new
        // dialogue.
        drop();
        greeted_ = false;
        // As for SMTP: a TLS socket, and with it the TLS backend, only for a TLS connection.
        const bool tls = config_.security != Security::Plain;
        if (tls && !QSslSocket::supportsSsl())
            return fail(u"TLS steht auf diesem System nicht zur Verfügung."_s);
        QSslSocket* const tls_socket = tls ? new QSslSocket(&context_) : nullptr;
        socket_ = tls ? tls_socket : new QTcpSocket(&context_);
        tls_socket_ = tls_socket;
        QObject::connect(socket_, &QTcpSocket::connected, &context_, [this] { on_connected(); });
        QObject::connect(socket_, &QTcpSocket::readyRead, &context_, [this] { on_ready_read(); });
        QObject::connect(socket_, &QTcpSocket::errorOccurred, &context_,
                         [this](QAbstractSocket::SocketError error) { on_socket_error(error); });
        QObject::connect(socket_, &QTcpSocket::disconnected, &context_,
                         [this] { on_disconnected(); });
        if (tls_socket) {
            QObject::connect(tls_socket, &QSslSocket::encrypted, &context_,
                             [this] { on_encrypted(); });
            // Only notes the errors for the message. They are not ignored, so Qt breaks off the
            // handshake and on_socket_error() reports them.
            QObject::connect(tls_socket, &QSslSocket::sslErrors, &context_,
                             [this](const QList<QSslError>& errors) { ssl_errors_ = errors; });
            tls_socket->setSslConfiguration(verifying_tls_configuration());
            // The certificate must name the configured host; it also goes out as SNI.
            tls_socket->setPeerVerifyName(config_.host);
        }
        // Started before connecting, so that resolving the name counts towards the timeout too.
        arm();
        if (config_.security == Security::Implicit)
            tls_socket->connectToHostEncrypted(config_.host, config_.port, config_.host);
        else
            socket_->connectToHost(config_.host, config_.port);
    }

    void drop() {
        timer_.stop();
        if (socket_) {
            // The members are cleared and the signals disconnected before abort(), which would
            // otherwise call on_disconnected() in the middle of this. deleteLater() is needed
            // because drop() can run inside a signal of this very socket.
            QTcpSocket* const socket = socket_;
            socket_ = nullptr;
            tls_socket_ = nullptr;
            QObject::disconnect(socket, nullptr, &context_, nullptr);
            socket->abort();
            socket->deleteLater();
        }
        reader_.clear();
        // The mark belongs to the socket just given up; usable() stays false because there is none
        // now.
        gone_ = false;
        ssl_errors_.clear();
        tag_.clear();
        worker_.set_connected(false);
    }

    // Needs a usable socket and at least one segment. Tags run L1, L2 and so on, and the counter
    // is not reset, so within a session no tag comes twice.
    void send_command(const QList<QByteArray>& segments) {
        ++counter_;
        tag_ = "L" + QByteArray::number(counter_);
        segments_ = segments;
        // Index of the next piece to send. With three pieces the first leaves here, and two
        // continuation requests fetch pieces 1 and 2.
        segment_ = 1;
        arm();
        socket_->write(tag_ + ' ' + segments_.first());
    }

    void on_connected() {
        // The timer from open() keeps running here and covers connection, handshake and greeting
        // together.
        if (config_.security == Security::Implicit)
            return; // the greeting follows the handshake
        arm();
    }

    // Ends only a StartTls job. With implicit TLS the Connect job stays open, as the greeting is
    // still to come.
    void on_encrypted() {
        if (job_ && job_->kind == ImapJob::Kind::StartTls) {
            timer_.stop();
            finish();
        }
    }

    void on_ready_read() {
        if (!socket_)
            return;
        // Bytes that come without a job are kept in the reader; the next command's begin() drains
        // them.
        if (!job_) {
            // Between commands a server says something only before it closes.
            reader_.feed(socket_->readAll());
            return;
        }
        reader_.feed(socket_->readAll());
        drain();
    }

    // Handles the responses that have come in full, for the job under way.
    void drain() {
        // Errors of the reader and of on_response() end here, since an exception must not pass
        // through Qt's event loop. After one it is unclear where the next response starts, so the
        // connection is given up.
        try {
            // on_response() can finish the job or drop the socket, so both are checked before each
            // response. What is left over waits in the reader for the next job.
            while (socket_ && job_) {
                std::optional<ImapResponse> response = reader_.next();
                if (!response)
                    return;
                on_response(std::move(*response));
            }
        } catch (const ImapProtocolError& error) {
            gone_ = true;
            fail(error.message() + u" (" + server_label(config_) + u')');
        }
    }

    void on_response(ImapResponse response) {
        // The first response must be a greeting: untagged OK, PREAUTH or BYE. Anything else, such
        // as an SMTP server's "220 ...", is refused.
        if (!greeted_) {
            if (response.kind != ImapResponse::Kind::Untagged ||
                (response.keyword != "OK" && response.keyword != "PREAUTH" &&
                 response.keyword != "BYE"))
                throw ImapProtocolError(
                    u"Der Server %1 meldet sich nicht als IMAP-Server: %2"_s.arg(
                        server_label(config_), response.quoted()));
            greeted_ = true;
            timer_.stop();
            if (response.keyword == "BYE") {
                gone_ = true;
                return fail(u"Der IMAP-Server %1 hat die Verbindung nicht angenommen: %2"_s.arg(
                    server_label(config_), response.quoted()));
            }
            worker_.set_connected(true);
            // connect() reads from this greeting whether the server logged in beforehand and which
            // capabilities it named.
            job_->untagged.append(std::move(response));
            finish();
            return;
        }
        switch (response.kind) {
        case ImapResponse::Kind::Continuation:
            // An empty tag means that no command awaits its answer.
            if (tag_.isEmpty())
                throw ImapProtocolError(u"Der IMAP-Server %1 wartet auf Daten, um die niemand "
                                        u"gebeten hat."_s.arg(server_label(config_)));
            // Each request releases one piece. For {"A {5}\r\n", "hello\r\n"} the first request
            // sends "hello\r\n"; a second one would get the empty line below.
            if (segment_ < segments_.size()) {
                socket_->write(segments_.at(segment_++));
            } else {
                // A SASL challenge after the last piece (XOAUTH2's error report): an empty
                // line ends the exchange and the tagged answer says why.
                socket_->write("\r\n");
            }
            return;
        case ImapResponse::Kind::Untagged:
            // Only marks the connection. The tagged answer may still follow, as after LOGOUT, and
            // is read normally; the next command then finds the connection unusable.
            if (response.keyword == "BYE")
                gone_ = true;
            // Checked before storing: 100000 responses are kept, one more breaks the dialogue and
            // so limits the memory a server can take up.
            if (job_->untagged.size() >= MAX_UNTAGGED)
                throw ImapProtocolError(
                    u"Der IMAP-Server %1 sendet zu viele Antworten."_s.arg(server_label(config_)));
            job_->untagged.append(std::move(response));
            return;
        case ImapResponse::Kind::Tagged:
            // One command is under way at a time, so another tag means that both sides are out of
            // step.
            if (response.tag != tag_)
                throw ImapProtocolError(
                    u"Der IMAP-Server %1 antwortet auf einen Befehl, der "
                    u"nicht gestellt wurde: %2"_s.arg(server_label(config_), response.quoted()));
            tag_.clear();
            timer_.stop();
            job_->tagged = std::move(response);
            if (closing_) {
                closing_ = false;
                drop();
                finish();
                return;
            }
            // A refused STARTTLS passes on to finish() as a normal answer, and connect() turns it
            // into an error.
            if (job_->kind == ImapJob::Kind::StartTls && job_->tagged.keyword == "OK") {
                // Whatever came with the go-ahead was not protected by TLS and could have
                // been put there by someone in between.
                if (reader_.pending() > 0 || socket_->bytesAvailable() > 0) {
                    gone_ = true;
                    return fail(
                        u"Der IMAP-Server %1 hat vor dem TLS-Handshake weitere Daten "
                        u"gesendet; die Verbindung wird abgebrochen."_s.arg(server_label(config_)));
                }
                // The handshake gets a period of its own. The job stays open until on_encrypted(),
                // so the caller does not go on in clear.
                arm();
                tls_socket_->startClientEncryption();
                return;
            }
            finish();
            return;
        }
    }

    void on_socket_error(QAbstractSocket::SocketError error) {
        // Between jobs there is nobody to tell; on_disconnected() marks a connection that ends
        // then.
        if (!socket_ || !job_)
            return;
        if (closing_) {
            closing_ = false;
            drop();
            finish();
            return;
        }
        if (error == QAbstractSocket::SocketTimeoutError)
            return; // our own timer decides
        // The server's closing gets the same message as a plain disconnect. When Qt reports the
        // disconnect afterwards, fail() has already dropped the socket.
        if (error == QAbstractSocket::RemoteHostClosedError)
            return on_disconnected();
        QStringList reasons;
        // The certificate errors noted earlier name the cause better than the socket's general
        // text, which serves only when there are none.
        for (const QSslError& ssl_error : std::as_const(ssl_errors_))
            reasons.append(ssl_error.errorString());
        if (error == QAbstractSocket::SslHandshakeFailedError || !reasons.isEmpty()) {
            if (reasons.isEmpty())
                reasons.append(socket_->errorString());
            gone_ = true;
            return fail(u"TLS-Verbindung zum IMAP-Server %1 fehlgeschlagen.%2 %3"_s.arg(
                server_label(config_), port_advice(config_), reasons.join(u"; "_s)));
        }
        gone_ = true;
        QString advice = port_advice(config_);
        // An unknown name replaces the advice on ports, since no port was reached; a refused
        // connection adds to it.
        if (error == QAbstractSocket::HostNotFoundError)
            advice = u" Ist der Name des IMAP-Servers richtig geschrieben?"_s;
        else if (error == QAbstractSocket::ConnectionRefusedError)
            advice += u" Stimmen Server und Port?"_s;
        fail(u"Verbindung zum IMAP-Server %1 fehlgeschlagen.%2 %3"_s.arg(
            server_label(config_), advice, socket_->errorString()));
    }

    void on_disconnected() {
        if (!socket_)
            return;
        // Nobody waits, so the loss is only marked, and the next command reports it through
        // usable().
        if (!job_) {
            gone_ = true;
            return;
        }
        if (closing_) {
            closing_ = false;
            drop();
            finish();
            return;
        }
        gone_ = true;
        fail(u"Der IMAP-Server %1 hat die Verbindung unerwartet geschlossen."_s.arg(
            server_label(config_)));
    }

    void on_timeout() {
        if (!job_)
            return;
        if (closing_) {
            closing_ = false;
            drop();
            finish();
            return;
        }
        // The same choice as in arm(), so the message names the period that really ran: 120000 ms
        // become 120 seconds.
        const int seconds = (job_->timeout_ms > 0 ? job_->timeout_ms : config_.timeout_ms) / 1000;
        // An answer that still came later would fall into the next command's dialogue, so the
        // connection is not used again.
        gone_ = true;
        const QString text =
            !greeted_
                ? u"Zeitüberschreitung: Keine Verbindung zum IMAP-Server %1 innerhalb von "
                  u"%2 Sekunden.%3"_s.arg(server_label(config_), QString::number(seconds),
                                          port_advice(config_))
                : u"Zeitüberschreitung: Der IMAP-Server %1 hat nicht innerhalb von %2 "
                  u"Sekunden geantwortet."_s.arg(server_label(config_), QString::number(seconds));
        fail(text);
    }

    // Callers set gone_ first when the connection must not be used further. It is dropped before
    // finish(), because the woken caller may ask connected() at once.
    void fail(const QString& message) {
        if (gone_)
            drop();
        finish(message);
    }

    void finish(std::optional<QString> error = std::nullopt) {
        // job_ is cleared before complete(): as soon as the job is done its caller may return, and
        // the job on its stack is gone.
        ImapJob* const job = job_;
        job_ = nullptr;
        if (job)
            worker_.complete(*job, std::move(error));
    }

    const SessionConfig& config_;
    ImapWorker& worker_;
    // Receiver of the slots and parent of the sockets, so that a socket still waiting for
    // deleteLater() is deleted with the session at the latest.
    QObject context_;
    QTcpSocket* socket_ = nullptr;
    // The same socket when the connection uses TLS, else none.
    QSslSocket* tls_socket_ = nullptr;
    QTimer timer_;
    ImapResponseReader reader_;
    QList<QSslError> ssl_errors_;
    // While false, the next response is treated as the greeting, and a timeout is reported as a
    // failed connection.
    bool greeted_ = false;
    // The connection must carry no further command, even if the socket is still open.
    bool gone_ = false;
    bool closing_ = false;
    // Not owned; null between jobs.
    ImapJob* job_ = nullptr;
    // Empty while no command awaits its tagged answer.
    QByteArray tag_;
    quint64 counter_ = 0;
    QList<QByteArray> segments_;
    qsizetype segment_ = 0;
};

void ImapWorker::run() {
    // Created here and not in the constructor, so that socket, timer and context belong to this
    // thread and its event loop.
    ImapSession session(config_, *this);
    {
        const std::lock_guard lock(mutex_);
        session_ = &session;
    }
    // Wakes a run_job() that came before the session was ready.
    changed_.notify_all();
    exec();
    // Declared after the session and therefore released before the session's destructor runs. That
    // destructor calls drop(), which locks the same mutex through set_connected(); with the lock
    // still held the thread would block itself.
    const std::lock_guard lock(mutex_);
    session_ = nullptr;
    ended_ = true;
    changed_.notify_all();
}

// Blocks the caller until the job is done or the thread has ended. It must not be called on the
// worker's own thread, which would then wait for itself.
void ImapWorker::run_job(ImapJob& job) {
    std::unique_lock lock(mutex_);
    // start() returns before run() has set up the session, so the first job may have to wait here.
    changed_.wait(lock, [this] { return session_ || ended_; });
    if (!session_) {
        job.error = u"Die IMAP-Verbindung wurde abgebrochen."_s;
        return;
    }
    ImapSession* const session = session_;
    // Queued, so begin() runs on the worker's thread. The job goes by reference, which holds
    // because this method waits for its end; the wait below releases the mutex for complete().
    QMetaObject::invokeMethod(
        session->context(), [session, &job] { session->begin(job); }, Qt::QueuedConnection);
    // A plain wait: no event loop runs on the caller's thread.
    changed_.wait(lock, [&] { return job.done || ended_; });
    // The event loop ended before the job did, so no answer will come.
    if (!job.done)
        job.error = u"Die IMAP-Verbindung wurde abgebrochen."_s;
}

// Outcome and mark are set under one lock, so a waking caller sees both. After the lock is
// released the job is not touched again, because it may no longer exist.
void ImapWorker::complete(ImapJob& job, std::optional<QString> error) {
    {
        const std::lock_guard lock(mutex_);
        job.error = std::move(error);
        job.done = true;
    }
    changed_.notify_all();
}

struct ImapClient::Answer {
    QList<ImapResponse> untagged;
    ImapResponse tagged;
    // NO and BAD both count as refused.
    bool ok() const { return tagged.keyword == "OK"; }
};

// The order is a ranking: find_sent_folder() takes the first of these names that the mailbox has.
const QStringList& usual_sent_folder_names() {
    static const QStringList names = {u"Gesendet"_s,   u"Gesendete Objekte"_s,
                                      u"Sent"_s,       u"Sent Items"_s,
                                      u"INBOX.Sent"_s, u"[Gmail]/Gesendet"_s};
    return names;
}

// The month names are fixed in English because the protocol wants them so whatever the system's
// language. The time must be valid, since the month serves as an index; append() checks that
// before calling.
QByteArray imap_date_time(const QDateTime& time) {
    static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate date = time.date();
    // Minutes east of UTC. The sign is written separately from the amounts: -12600 seconds are
    // -210 minutes and give "-0330", and half an hour west gives "-0030", where the hours alone
    // would lose the sign.
    const int offset = time.offsetFromUtc() / 60;
    const int hours = std::abs(offset) / 60;
    const int minutes = std::abs(offset) % 60;
    return QByteArray::number(date.day()).rightJustified(2, '0') + '-' + MONTHS[date.month() - 1] +
           '-' + QByteArray::number(date.year()) + ' ' +
           time.time().toString(u"HH:mm:ss"_s).toLatin1() + ' ' + (offset < 0 ? '-' : '+') +
           QByteArray::number(hours).rightJustified(2, '0') +
           QByteArray::number(minutes).rightJustified(2, '0');
}

ImapClient::ImapClient(ImapSettings settings, int timeout)
    : settings_(std::move(settings)), timeout_(timeout) {}

// An exception must not leave a destructor, so a failed logout is swallowed. Resetting the worker
// then ends and joins the thread.
ImapClient::~ImapClient() {
    try {
        logout();
    } catch (const std::exception&) {
        // Every copy that matters is recorded; a failing goodbye changes nothing.
    }
    worker_.reset();
}

bool ImapClient::connected() const {
    return worker_ && worker_->connected();
}

QString ImapClient::_server_name() const {
    return settings_.host + u':' + QString::number(settings_.port);
}

// Throws only when the dialogue breaks. A refusal comes back as an Answer, and the caller has to
// check ok().
ImapClient::Answer ImapClient::_command(const QList<QByteArray>& segments, int timeout_ms) {
    if (!worker_)
        throw ImapError(u"Keine Verbindung zum IMAP-Server."_s);
    ImapJob job;
    job.kind = ImapJob::Kind::Command;
    job.segments = segments;
    job.timeout_ms = timeout_ms;
    worker_->run_job(job);
    if (job.error)
        throw ImapError(*job.error);
    return {std::move(job.untagged), std::move(job.tagged)};
}

// Throws in every case; callers rely on that and go on as if the answer had been OK.
void ImapClient::_refused(const QString& what, const Answer& answer) const {
    throw ImapError(
        u"%1 Antwort des IMAP-Servers %2: %3"_s.arg(what, _server_name(), answer.tagged.quoted()));
}

// The first source found wins: a CAPABILITY response, a status code in an untagged response, then
// one in the tagged answer. If there is none the old list stays, which is why connect() and
// _login() clear it when it no longer holds.
void ImapClient::_read_capabilities(const Answer& answer) {
    const auto take = [this](const QByteArray& words) {
        capabilities_.clear();
        for (const QByteArray& word : words.split(' ')) {
            if (!word.isEmpty())
                capabilities_.append(QString::fromLatin1(word).toUpper());
        }
    };
    for (const ImapResponse& response : answer.untagged) {
        if (response.keyword == "CAPABILITY") {
            QByteArray words;
            for (const ImapValue& value : response.data)
                words += value.text + ' ';
            take(words);
            return;
        }
        if (response.is_status() && response.code.toUpper().startsWith("CAPABILITY ")) {
            // Skips the 11 characters of "CAPABILITY ", which leaves the words alone.
            take(response.code.mid(11));
            return;
        }
    }
    if (answer.tagged.code.toUpper().startsWith("CAPABILITY "))
        take(answer.tagged.code.mid(11));
}

// Adds the text in the simplest form allowed. If five bytes cannot be quoted, a server with
// LITERAL+ gets "{5+}" and the text in the same segment; for others "{5}" ends the segment and the
// text opens a new one, sent on the server's request. What the caller adds to the last segment
// afterwards follows the text in both cases. The list must not be empty.
void ImapClient::_append_string(QList<QByteArray>& segments, const QByteArray& text) const {
    if (const std::optional<QByteArray> quoted = imap_quoted(text)) {
        segments.last() += *quoted;
        return;
    }
    // Counts bytes, not characters, as the server does when it reads the literal.
    const QByteArray size = QByteArray::number(text.size());
    if (capabilities_.contains(u"LITERAL+"_s)) {
        segments.last() += '{' + size + "+}\r\n" + text;
        return;
    }
    segments.last() += '{' + size + "}\r\n";
    segments.append(text);
}

void ImapClient::connect() {
    // The settings are checked before a thread is started or an earlier connection is given up.
    if (settings_.host.isEmpty())
        throw MailConfigurationError(u"IMAP-Host fehlt."_s);
    if (has_control_character(settings_.host) || settings_.host.contains(u' '))
        throw MailConfigurationError(u"Der IMAP-Host enthält unzulässige Zeichen."_s);
    if (settings_.port < 1 || settings_.port > 65535)
        throw MailConfigurationError(u"Ungültiger IMAP-Port: %1"_s.arg(settings_.port));
    const std::optional<SmtpSecurity> security = parse_smtp_security(settings_.security);
    if (!security)
        throw MailConfigurationError(
            u"Unbekannte Verschlüsselung \"%1\" für IMAP: erlaubt sind ssl, starttls und none."_s
                .arg(settings_.security));
    if (!QCoreApplication::instance())
        throw ImapError(u"Die IMAP-Verbindung braucht ein Anwendungsobjekt (QCoreApplication)."_s);

    SessionConfig config;
    config.host = settings_.host;
    config.port = quint16(settings_.port);
    config.security = *security == SmtpSecurity::Ssl        ? Security::Implicit
                      : *security == SmtpSecurity::StartTls ? Security::StartTls
                                                            : Security::Plain;
    // A timeout of 0 or below becomes one second, so that the timer does not run out at once.
    config.timeout_ms = std::max(1, timeout_) * 1000;
    // Ends an earlier connection and its thread first. What was learned there, capabilities and
    // opened folder, does not hold for the new one.
    worker_.reset();
    capabilities_.clear();
    examined_.clear();
    worker_ = std::make_unique<ImapWorker>(config);
    worker_->start();

    ImapJob greeting;
    greeting.kind = ImapJob::Kind::Connect;
    worker_->run_job(greeting);
    if (greeting.error)
        throw ImapError(*greeting.error);
    Answer greeted{greeting.untagged, {}};
    _read_capabilities(greeted);
    const bool preauth =
        !greeting.untagged.isEmpty() && greeting.untagged.first().keyword == "PREAUTH";

    if (config.security == Security::StartTls && !preauth) {
        // A greeting need not name the capabilities; then they are asked for before STARTTLS is
        // judged.
        if (capabilities_.isEmpty())
            _read_capabilities(_command({"CAPABILITY\r\n"}));
        if (!capabilities_.contains(u"STARTTLS"_s))
            throw ImapError(u"Der IMAP-Server %1 bietet kein STARTTLS an. Bitte SSL/TLS (meist "
                            u"Port 993) wählen."_s.arg(_server_name()));
        ImapJob starttls;
        starttls.kind = ImapJob::Kind::StartTls;
        starttls.segments = {"STARTTLS\r\n"};
        worker_->run_job(starttls);
        if (starttls.error)
            throw ImapError(*starttls.error);
        // At this point the connection is still in clear, so a refusal ends here, before _login()
        // could send the password.
        if (starttls.tagged.keyword != "OK")
            _refused(u"Der IMAP-Server hat STARTTLS abgelehnt."_s, {{}, starttls.tagged});
        // What the server said before the handshake counts no more.
        capabilities_.clear();
    } else if (config.security == Security::StartTls && preauth) {
        // Logged in before any encryption: a login in clear by another name.
        throw ImapError(
            u"Der IMAP-Server %1 hat die Verbindung ohne Verschlüsselung "
            u"vorab angemeldet (PREAUTH); sie wird nicht verwendet."_s.arg(_server_name()));
    }
    if (!preauth)
        _login();
    // Asks once more when the login answer brought no list, or one without IMAP4rev1. A connection
    // logged in beforehand comes here without _login().
    if (capabilities_.isEmpty() || !capabilities_.contains(u"IMAP4REV1"_s))
        _read_capabilities(_command({"CAPABILITY\r\n"}));
}

// Uses XOAUTH2 when the settings ask for OAuth2, otherwise AUTHENTICATE PLAIN where offered and
// LOGIN as the last choice. Settings that cannot work raise an error before credentials are sent.
void ImapClient::_login() {
    if (capabilities_.isEmpty())
        _read_capabilities(_command({"CAPABILITY\r\n"}));
    // With SASL-IR the credentials go along with the command; without it they form a second
    // segment that waits for the server's request.
    const bool sasl_ir = capabilities_.contains(u"SASL-IR"_s);
    Answer answer;
    QString refused = u"Die Anmeldung am IMAP-Server ist fehlgeschlagen. Bitte Benutzername und "
                      u"Passwort prüfen; manche Anbieter verlangen ein App-Passwort oder dass "
                      u"IMAP im Postfach eingeschaltet ist."_s;
    if (settings_.auth == SMTP_AUTH_OAUTH2) {
        if (!capabilities_.contains(u"AUTH=XOAUTH2"_s))
            throw ImapError(
                u"Der IMAP-Server %1 bietet keine Anmeldung mit OAuth2 (XOAUTH2) an."_s.arg(
                    _server_name()));
        if (!access_token_source_)
            throw MailConfigurationError(u"Für die Anmeldung mit OAuth2 fehlt ein Zugangstoken."_s);
        const QString token = access_token_source_();
        const QString user = settings_.username.trimmed();
        // A control character in token or name would break the field layout below, which separates
        // the fields with the byte 1.
        if (token.isEmpty() || has_control_character(token) || has_control_character(user))
            throw ImapError(u"Der Anmeldedienst hat ein unbrauchbares Zugangstoken geliefert."_s);
        // Two fields, each closed by the byte 1, and one more such byte at the end. The "\x01"
        // stands in a literal of its own: in "\x01auth" the a would be read as a further
        // hexadecimal digit.
        const QByteArray raw =
            "user=" + user.toUtf8() + "\x01" + "auth=Bearer " + token.toUtf8() + "\x01" + "\x01";
        const QByteArray credentials = raw.toBase64();
        if (sasl_ir)
            answer = _command({"AUTHENTICATE XOAUTH2 " + credentials + "\r\n"});
        else
            answer = _command({"AUTHENTICATE XOAUTH2\r\n", credentials + "\r\n"});
        refused = u"Die Anmeldung mit OAuth2 am IMAP-Server ist fehlgeschlagen. Bei Microsoft 365 "
                  u"muss die Anmeldung auch den Zugriff auf IMAP erlauben: bitte in den Optionen "
                  u"neu anmelden."_s;
    } else {
        if (settings_.username.isEmpty())
            throw MailConfigurationError(
                u"Für die Kopie in „Gesendet“ fehlt der Benutzername des Postfachs."_s);
        if (has_control_character(settings_.username))
            throw MailConfigurationError(u"Der Benutzername enthält unzulässige Steuerzeichen."_s);
        // The zero byte separates the fields of PLAIN, so the password cannot contain it.
        if (settings_.password.contains(QChar(0)))
            throw MailConfigurationError(u"Das Passwort enthält unzulässige Steuerzeichen."_s);
        // LOGINDISABLED rules out only the LOGIN command; with AUTH=PLAIN on offer the login can
        // still go ahead.
        if (capabilities_.contains(u"LOGINDISABLED"_s) && !capabilities_.contains(u"AUTH=PLAIN"_s))
            throw ImapError(
                u"Der IMAP-Server %1 erlaubt auf dieser Verbindung keine Anmeldung "
                u"(LOGINDISABLED). Bitte SSL/TLS oder STARTTLS wählen."_s.arg(_server_name()));
        if (capabilities_.contains(u"AUTH=PLAIN"_s)) {
            QByteArray credentials;
            // An empty first field, then username and password, each after a zero byte. The zeros
            // are added as single characters, because a string literal would end at the first of
            // them.
            credentials += '\0';
            credentials += settings_.username.toUtf8();
            credentials += '\0';
            credentials += settings_.password.toUtf8();
            const QByteArray encoded = credentials.toBase64();
            if (sasl_ir)
                answer = _command({"AUTHENTICATE PLAIN " + encoded + "\r\n"});
            else
                answer = _command({"AUTHENTICATE PLAIN\r\n", encoded + "\r\n"});
        } else {
            // If the name can be quoted but an eight-byte password cannot, and there is no
            // LITERAL+, two segments result: LOGIN with the quoted name and "{8}", then the
            // password with the line end.
            QList<QByteArray> segments = {"LOGIN "};
            _append_string(segments, settings_.username.toUtf8());
            segments.last() += ' ';
            _append_string(segments, settings_.password.toUtf8());
            segments.last() += "\r\n";
            answer = _command(segments);
        }
    }
    if (!answer.ok())
        _refused(refused, answer);
    // A server may offer other capabilities after the login. If its answer names none, the list
    // stays empty and connect() asks for them.
    capabilities_.clear();
    _read_capabilities(answer);
}

ImapFolder ImapClient::find_sent_folder() {
    // A folder from the settings is taken without asking the server, so a wrong name shows only
    // when the folder is used.
    if (!settings_.sent_folder.isEmpty())
        return {settings_.sent_folder, encode_mailbox_name(settings_.sent_folder), false};
    const bool special_use = capabilities_.contains(u"SPECIAL-USE"_s);
    const Answer answer =
        _command({special_use ? QByteArray("LIST \"\" \"*\" RETURN (SPECIAL-USE)\r\n")
                              : QByteArray("LIST \"\" \"*\"\r\n")});
    if (!answer.ok())
        _refused(u"Der IMAP-Server hat die Liste der Ordner verweigert."_s, answer);
    QList<ImapFolder> folders;
    for (const ImapResponse& response : answer.untagged) {
        // A usable entry has the flags as a list, then the separator, then the name as a plain
        // value; others are passed over.
        if (response.keyword != "LIST" || response.data.size() < 3 ||
            response.data.at(0).kind != ImapValue::Kind::List ||
            response.data.at(2).kind == ImapValue::Kind::List)
            continue;
        bool sent = false;
        bool selectable = true;
        for (const ImapValue& flag : response.data.at(0).items) {
            if (flag.text.compare("\\Sent", Qt::CaseInsensitive) == 0)
                sent = true;
            if (flag.text.compare("\\Noselect", Qt::CaseInsensitive) == 0 ||
                flag.text.compare("\\NonExistent", Qt::CaseInsensitive) == 0)
                selectable = false;
        }
        // Such an entry only groups other folders and cannot hold mails, so it is skipped even if
        // marked as sent.
        if (!selectable)
            continue;
        const QByteArray wire = response.data.at(2).text;
        // The decoded name is for display and comparison, the wire form goes back into commands
        // unchanged. A name that cannot be decoded is shown as it came.
        const QString name = decode_mailbox_name(wire).value_or(QString::fromUtf8(wire));
        // The server's own mark ends the search at once and outranks any usual name.
        if (sent)
            return {name, wire, true};
        folders.append({name, wire, false});
    }
    // The usual names form the outer loop, so their ranking decides and not the server's order:
    // with "Sent" listed before "Gesendet", "Gesendet" is still chosen.
    for (const QString& usual : usual_sent_folder_names()) {
        for (const ImapFolder& folder : std::as_const(folders)) {
            if (folder.name.compare(usual, Qt::CaseInsensitive) == 0)
                return folder;
        }
    }
    throw ImapError(u"Im Postfach auf %1 ist kein Ordner für gesendete Mails zu finden (keiner ist "
                    u"als solcher markiert, und keiner heißt „Gesendet“, „Gesendete Objekte“ oder "
                    u"„Sent“). Bitte den Ordner in den Optionen eintragen."_s.arg(_server_name()));
}

bool ImapClient::contains_message_id(const ImapFolder& folder, const QByteArray& message_id) {
    const std::optional<QByteArray> id = imap_quoted(message_id);
    // The ID goes into the command line as a quoted string, so one that cannot be quoted, or an
    // empty one, is refused before anything is sent.
    if (!id || message_id.isEmpty())
        throw ValueError(u"Die Message-ID enthält unzulässige Zeichen."_s);
    // EXAMINE opens the folder for reading only, so searching changes nothing in it. Repeated
    // searches in the same folder skip this step.
    if (examined_ != folder.wire) {
        QList<QByteArray> segments = {"EXAMINE "};
        _append_string(segments, folder.wire);
        segments.last() += "\r\n";
        const Answer examined = _command(segments);
        if (!examined.ok())
            _refused(u"Der Ordner „%1“ lässt sich nicht öffnen."_s.arg(folder.name), examined);
        examined_ = folder.wire;
    }
    const Answer answer = _command({"UID SEARCH HEADER Message-ID " + *id + "\r\n"});
    if (!answer.ok())
        _refused(u"Die Suche im Ordner „%1“ ist fehlgeschlagen."_s.arg(folder.name), answer);
    for (const ImapResponse& response : answer.untagged) {
        // A SEARCH response without numbers means no hit, so the response alone is not enough.
        if (response.keyword == "SEARCH" && !response.data.isEmpty())
            return true;
    }
    return false;
}

void ImapClient::append(const ImapFolder& folder, const QByteArray& message,
                        const QDateTime& date) {
    QList<QByteArray> segments = {"APPEND "};
    _append_string(segments, folder.wire);
    // Marked as read, so that the mail program does not show the user's own copy as new.
    segments.last() += " (\\Seen)";
    // Without a valid date the field is left out, and the server enters the time of arrival.
    if (date.isValid())
        segments.last() += " \"" + imap_date_time(date) + '"';
    // Counts the message alone. The line end after it closes the command: for 1000 bytes the size
    // says 1000, and 1002 bytes follow.
    const QByteArray size = QByteArray::number(message.size());
    if (capabilities_.contains(u"LITERAL+"_s)) {
        segments.last() += " {" + size + "+}\r\n" + message + "\r\n";
    } else {
        segments.last() += " {" + size + "}\r\n";
        // Sent only after the server's request, so a server that refuses the folder or the size
        // can do so before the whole mail is transferred.
        segments.append(message + "\r\n");
    }
    // A big mail takes longer than one answer.
    const int timeout_ms = std::max(1, timeout_) * 1000 * 4;
    const Answer answer = _command(segments, timeout_ms);
    if (answer.ok()) {
        // The mailbox changed: a search must look afresh.
        return;
    }
    const QByteArray code = answer.tagged.code.toUpper();
    QString what = u"Der IMAP-Server hat die Kopie für „%1“ nicht angenommen."_s.arg(folder.name);
    // The text is searched as well, for servers that report a full mailbox only in words.
    if (code.startsWith("OVERQUOTA") ||
        answer.tagged.text.contains(u"quota"_s, Qt::CaseInsensitive))
        what += u" Das Postfach ist voll: bitte alte Mails löschen."_s;
    else if (code.startsWith("TRYCREATE"))
        what += u" Den Ordner gibt es nicht: bitte den Ordner in den Optionen prüfen."_s;
    _refused(what, answer);
}

// Does nothing without a live connection, so it may be called twice. The worker's thread goes on
// running until the destructor or the next connect(). Errors stay in the job and are not raised.
void ImapClient::logout() {
    if (!worker_ || !worker_->connected())
        return;
    ImapJob job;
    job.kind = ImapJob::Kind::Close;
    job.timeout_ms = std::max(1, timeout_) * 1000;
    worker_->run_job(job);
}

} // namespace lindora
