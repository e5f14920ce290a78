#include "lindora/mailer/smtp.h"

#include "lindora/base/errors.h"
#include "lindora/base/mail_address.h"
#include "lindora/base/mail_providers.h"
#include "lindora/mailer/failure.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslEllipticCurve>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>
#endif

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

#ifdef __MINGW32__
// No JIT for Qt's regular expressions in a mingw-w64 build, set before main() so that it holds
// before Qt compiles its first pattern (it reads the variable once, at that first pattern).
// Every JIT match gives its thread a thread_local JIT stack holder inside Qt Core, and with
// mingw-w64 a thread_local object's destructor runs at the thread's end on storage that the
// emulated TLS has already freed: pcre2_jit_stack_free on freed memory, an access violation
// inside Qt Core whenever such a thread ends. Threads that end are the mailer's (its first
// QSslSocket loads the TLS plugin, whose folder scan matches file names with a pattern) and a
// run's worker (the daily backup matches the copies' names). Without the JIT, PCRE2 matches
// with its interpreter and the holder is never made; the patterns here are short.
[[maybe_unused]] const bool regexp_jit_off = [] {
    qputenv("QT_ENABLE_REGEXP_JIT", "0");
    return true;
}();
#endif

// A reply longer than this without a line end is not an SMTP server talking.
constexpr qsizetype MAX_PENDING_REPLY = 64 * 1024;
// Nor is one of more lines or bytes than these: the longest real ones are EHLO lists of a
// few dozen lines.
constexpr qsizetype MAX_REPLY_LINES = 512;
constexpr qsizetype MAX_REPLY_BYTES = 64 * 1024;

enum class Security { Plain, StartTls, Implicit };

bool is_ascii(QStringView text) {
    for (const QChar c : text) {
        if (c.unicode() > 0x7f)
            return false;
    }
    return true;
}

bool is_domain_name(const QString& name) {
    if (name.isEmpty() || name.size() > 255 || name.startsWith(u'.') || name.endsWith(u'.') ||
        name.startsWith(u'-'))
        return false;
    for (const QChar c : name) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                        (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
        if (!ok)
            return false;
    }
    return true;
}

struct Reply {
    int code = 0;
    QStringList lines;

    // Code and text as the server sent them, for error messages.
    QString quoted() const {
        QString text = lines.join(u' ');
        for (QChar& c : text) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                c = u' ';
        }
        return QString::number(code) + (text.isEmpty() ? QString() : u' ' + text);
    }
};

// The host names a certificate is for: its DNS names, else its common name.
QStringList certificate_names(const QSslCertificate& certificate) {
    if (certificate.isNull())
        return {};
    QStringList names = certificate.subjectAlternativeNames().values(QSsl::DnsEntry);
    if (names.isEmpty())
        names = certificate.subjectInfo(QSslCertificate::CommonName);
    names.removeDuplicates();
    return names;
}

// Lines after DATA that begin with a dot get a second one; the message ends in CRLF.
QByteArray dot_stuffed(const QByteArray& message) {
    QByteArray out;
    out.reserve(message.size() + message.size() / 64 + 8);
    qsizetype from = 0;
    if (message.startsWith('.'))
        out.append('.');
    for (qsizetype at = message.indexOf("\n.", from); at >= 0; at = message.indexOf("\n.", from)) {
        out.append(message.constData() + from, at + 1 - from);
        out.append('.');
        from = at + 1;
    }
    out.append(message.constData() + from, message.size() - from);
    if (!out.endsWith("\r\n"))
        out.append("\r\n", 2);
    out.append(".\r\n", 3);
    return out;
}

} // namespace

// Where the mailer's session goes; fixed for the mailer's lifetime.
struct SessionConfig {
    QString host;
    quint16 port = 0;
    Security security = Security::Plain;
    // For the explanation of a failure.
    bool has_username = false;
    int timeout_ms = 30000;
    // The answer to the end of the message may take longer (RFC 5321: ten minutes).
    int data_timeout_ms = 600000;
};

// One request of the caller to the session: a mail to send, or the end of the session. It
// lives on the caller's stack; the outcome fields are written under the worker's mutex.
struct Job {
    enum class Kind { Send, Close };
    Kind kind = Kind::Send;
    QString sender;
    QStringList recipients;
    QByteArray message;
    bool done = false;
    bool delivered = false;
    std::optional<QString> error;
    SendFailure failure = SendFailure::Permanent;
};

// The dialogue's thread. Its event loop runs from the first send to the mailer's end; the
// caller hands over a job and waits on a condition variable, never in an event loop.
class SmtpWorker final : public QThread {
public:
    SmtpWorker(const SmtpMailer& mailer, SessionConfig config)
        : mailer_(mailer), config_(std::move(config)) {}
    ~SmtpWorker() override {
        quit();
        wait();
    }

    // Runs the job on the session's thread and returns when it is done.
    void run_job(Job& job);
    // Called on the session's thread when a job is done.
    void complete(Job& job, std::optional<QString> error, bool delivered,
                  SendFailure failure = SendFailure::Permanent);

protected:
    void run() override;

private:
    const SmtpMailer& mailer_;
    const SessionConfig config_;
    std::mutex mutex_;
    std::condition_variable changed_;
    SmtpSession* session_ = nullptr;
    bool ended_ = false;
};

// The SMTP session of one mailer, driven by the socket's signals on the worker's event loop.
// It keeps one connection at a time and opens a new one when a mail finds none usable.
class SmtpSession {
public:
    enum class Step {
        Closed,
        Connecting,
        Greeting,
        Ehlo,
        Helo,
        StartTls,
        Handshake,
        EhloTls,
        AuthPlain,
        AuthLoginUser,
        AuthLoginPassword,
        AuthLoginDone,
        AuthXoauth2,
        AuthXoauth2Error,
        Idle,
        Envelope,
        Message,
        Quit
    };

    SmtpSession(const SmtpMailer& mailer, const SessionConfig& config, SmtpWorker& worker)
        : mailer_(mailer), config_(config), worker_(worker) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, &context_,
                         [this] { guarded([this] { on_timeout(); }); });
        stall_timer_.setSingleShot(true);
        QObject::connect(&stall_timer_, &QTimer::timeout, &context_,
                         [this] { guarded([this] { on_upload_stalled(); }); });
    }
    ~SmtpSession() { drop(); }

    QObject* context() { return &context_; }

    // Starts a job; called on the worker's thread.
    void begin(Job& job) {
        job_ = &job;
        retried_ = false;
        failure_.reset();
        guarded([this] {
            if (job_->kind == Job::Kind::Close) {
                if (step_ == Step::Idle && usable()) {
                    quit_then(AfterQuit::Finish);
                    return;
                }
                drop();
                finish_job();
                return;
            }
            // A connection that the server closed while it was idle (or that has said
            // something unasked, as servers do before they close) is not used again.
            if (step_ == Step::Idle && (!usable() || socket_->bytesAvailable() > 0))
                drop();
            if (step_ == Step::Closed) {
                open();
                return;
            }
            reused_ = true;
            start_envelope();
        });
    }

    // For the login step.
    QStringList auth_mechanisms() const { return auth_mechanisms_; }
    void authenticate_plain(const QString& username, const QString& password) {
        username_ = username;
        password_ = password;
        plain_resent_ = false;
        step_ = Step::AuthPlain;
        command("AUTH PLAIN " + plain_credentials().toBase64());
    }
    void authenticate_login(const QString& username, const QString& password) {
        username_ = username;
        password_ = password;
        step_ = Step::AuthLoginUser;
        command("AUTH LOGIN");
    }
    // RFC 7628's predecessor as Microsoft and Google speak it: the user and the bearer token
    // in the initial response.
    void authenticate_xoauth2(const QString& user, const QString& access_token) {
        step_ = Step::AuthXoauth2;
        // "\x01" stands alone: a hex escape would swallow the "a" of "auth".
        const QByteArray credentials = "user=" + user.toUtf8() + "\x01" + "auth=Bearer " +
                                       access_token.toUtf8() + "\x01" + "\x01";
        command("AUTH XOAUTH2 " + credentials.toBase64());
    }
    // The connection is ready for mails.
    void logged_in() {
        step_ = Step::Idle;
        if (job_ && job_->kind == Job::Kind::Send)
            start_envelope();
    }

private:
    // A command of the transaction and the reply it waits for.
    struct Expect {
        enum Kind { Rset, Mail, Rcpt, Data };
        Kind kind;
        int recipient;
        QByteArray command;
    };

    // What follows the answer to QUIT.
    enum class AfterQuit { Finish, Reopen };
    // What a failed mail leaves of the connection.
    enum class Fate {
        Keep,  // refused within the transaction: the session goes on (RSET first)
        Quit,  // refused while the connection was being set up: QUIT and close
        HangUp // unusable (421, dropped, timed out, out of step, TLS): close at once
    };

    // RFC 4616: empty authorisation identity, user name, password, separated by NUL.
    QByteArray plain_credentials() const {
        QByteArray credentials;
        credentials.append('\0');
        credentials.append(username_.toUtf8());
        credentials.append('\0');
        credentials.append(password_.toUtf8());
        return credentials;
    }

    template <typename F> void guarded(F&& action) {
        try {
            action();
        } catch (const std::exception& error) {
            fail(error_message(error), Fate::Quit);
        }
    }

    QString server_name() const { return config_.host + u':' + QString::number(config_.port); }

    // What a failure at the current step tells a volunteer, before the original text.
    SmtpFailure failure_here(SmtpFailure::Stage stage) const {
        SmtpFailure failure;
        failure.stage = stage;
        failure.host = config_.host;
        failure.port = config_.port;
        failure.security = config_.security == Security::Implicit   ? SmtpSecurity::Ssl
                           : config_.security == Security::StartTls ? SmtpSecurity::StartTls
                                                                    : SmtpSecurity::None;
        failure.has_username = config_.has_username;
        if (job_)
            failure.sender = job_->sender;
        return failure;
    }

    SmtpFailure::Stage current_stage() const {
        switch (step_) {
        case Step::Connecting:
            return SmtpFailure::Stage::Connect;
        case Step::Greeting:
            return SmtpFailure::Stage::Greeting;
        case Step::Ehlo:
        case Step::Helo:
        case Step::EhloTls:
            return SmtpFailure::Stage::Hello;
        case Step::StartTls:
        case Step::Handshake:
            return SmtpFailure::Stage::StartTls;
        case Step::AuthPlain:
        case Step::AuthLoginUser:
        case Step::AuthLoginPassword:
        case Step::AuthLoginDone:
            return SmtpFailure::Stage::Login;
        case Step::Message:
            return SmtpFailure::Stage::Data;
        default:
            return SmtpFailure::Stage::Other;
        }
    }

    static SmtpFailure with_reply(SmtpFailure failure, const Reply& reply) {
        failure.reply_code = reply.code;
        failure.reply_text = reply.lines.join(u' ');
        return failure;
    }

    void fail_explained(const SmtpFailure& failure, const QString& message, Fate fate) {
        fail(explained_failure_text(explain_smtp_failure(failure), message), fate);
    }

    bool usable() const {
        return socket_ && !peer_closed_ && socket_->state() == QAbstractSocket::ConnectedState;
    }

    // Every wait gets its whole time from its start; data arriving does not extend it, or a
    // server answering a byte at a time could hold the run for hours.
    void arm(int timeout_ms = 0) {
        wait_ms_ = timeout_ms > 0 ? timeout_ms : config_.timeout_ms;
        timer_.start(wait_ms_);
    }

    // One TLS configuration for every connection of the mailer: the trusted certificates are
    // taken once, and a session ticket from one connection lets the next resume.
    const QSslConfiguration& tls_configuration() {
        if (!tls_configuration_) {
            QSslConfiguration configuration = verifying_tls_configuration();
            configuration.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
            tls_configuration_ = configuration;
        }
        return *tls_configuration_;
    }

    void keep_session_ticket() {
        if (!tls_socket_ || !tls_configuration_)
            return;
        const QByteArray ticket = tls_socket_->sslConfiguration().sessionTicket();
        if (!ticket.isEmpty())
            tls_configuration_->setSessionTicket(ticket);
    }

    void open() {
        drop();
        step_ = Step::Connecting;
        reused_ = false;
        failure_.reset();
        // A plain connection gets a plain socket: a TLS socket loads the TLS backend, and on
        // Windows that reads the whole certificate store, for nothing.
        const bool tls = config_.security != Security::Plain;
        if (tls && !QSslSocket::supportsSsl()) {
            fail(u"TLS steht auf diesem System nicht zur Verfügung."_s, Fate::HangUp);
            return;
        }
        QSslSocket* const tls_socket = tls ? new QSslSocket(&context_) : nullptr;
        QTcpSocket* const socket = tls ? tls_socket : new QTcpSocket(&context_);
        socket_ = socket;
        tls_socket_ = tls_socket;
        QObject::connect(socket, &QTcpSocket::connected, &context_,
                         [this] { guarded([this] { on_connected(); }); });
        QObject::connect(socket, &QTcpSocket::readyRead, &context_,
                         [this] { guarded([this] { on_ready_read(); }); });
        QObject::connect(socket, &QTcpSocket::errorOccurred, &context_,
                         [this](QAbstractSocket::SocketError error) {
                             guarded([this, error] { on_socket_error(error); });
                         });
        QObject::connect(socket, &QTcpSocket::disconnected, &context_,
                         [this] { guarded([this] { on_disconnected(); }); });
        // While the message goes out, a server that takes nothing for the timeout is stuck.
        QObject::connect(socket, &QTcpSocket::bytesWritten, &context_,
                         [this] { upload_progress(); });
        if (tls_socket) {
            QObject::connect(tls_socket, &QSslSocket::encrypted, &context_,
                             [this] { guarded([this] { on_encrypted(); }); });
            QObject::connect(tls_socket, &QSslSocket::newSessionTicketReceived, &context_,
                             [this] { keep_session_ticket(); });
            QObject::connect(tls_socket, &QSslSocket::sslErrors, &context_,
                             [this](const QList<QSslError>& errors) { ssl_errors_ = errors; });
            QObject::connect(tls_socket, &QSslSocket::encryptedBytesWritten, &context_,
                             [this] { upload_progress(); });
            tls_socket->setSslConfiguration(tls_configuration());
            // The certificate must name the configured host; it also goes out as SNI.
            tls_socket->setPeerVerifyName(config_.host);
        }
        arm();
        if (config_.security == Security::Implicit)
            tls_socket->connectToHostEncrypted(config_.host, config_.port, config_.host);
        else
            socket->connectToHost(config_.host, config_.port);
    }

    // Forgets the connection at once; nothing more is read from or written to it.
    void drop() {
        timer_.stop();
        stall_timer_.stop();
        if (socket_) {
            keep_session_ticket();
            QTcpSocket* const socket = socket_;
            socket_ = nullptr;
            tls_socket_ = nullptr;
            QObject::disconnect(socket, nullptr, &context_, nullptr);
            socket->abort();
            socket->deleteLater();
        }
        step_ = Step::Closed;
        buffer_.clear();
        pending_ = Reply();
        pending_bytes_ = 0;
        outstanding_ = 0;
        peer_closed_ = false;
        needs_reset_ = false;
        extensions_.clear();
        auth_mechanisms_.clear();
        ssl_errors_.clear();
    }

    void upload_progress() {
        if (step_ != Step::Message || !stall_timer_.isActive() || !socket_)
            return;
        if (socket_->bytesToWrite() == 0 &&
            (!tls_socket_ || tls_socket_->encryptedBytesToWrite() == 0))
            stall_timer_.stop();
        else
            stall_timer_.start(config_.timeout_ms);
    }

    void on_connected() {
        if (config_.security == Security::Implicit)
            return; // the greeting comes after the handshake
        step_ = Step::Greeting;
        outstanding_ = 1;
        arm();
    }

    void on_encrypted() {
        keep_session_ticket();
        if (step_ == Step::Connecting) {
            step_ = Step::Greeting;
            outstanding_ = 1;
            arm();
        } else if (step_ == Step::Handshake) {
            ehlo(Step::EhloTls);
        }
    }

    QString out_of_turn(const QByteArray& data) const {
        QString text = QString::fromUtf8(data.left(200)).trimmed();
        for (QChar& c : text) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                c = u' ';
        }
        return u"Der SMTP-Server %1 hat Daten außer der Reihe gesendet: %2"_s.arg(server_name(),
                                                                                  text);
    }

    void on_ready_read() {
        if (!socket_)
            return;
        if (step_ == Step::Idle) {
            // Nothing was asked; a server says something here only before it closes (an
            // idle timeout). The next mail takes a new connection.
            drop();
            return;
        }
        if (outstanding_ == 0 && step_ != Step::Quit) {
            // Nothing was asked: the dialogue would be out of step from here on.
            fail(out_of_turn(socket_->readAll()), Fate::HangUp);
            return;
        }
        buffer_ += socket_->readAll();
        while (socket_ && step_ != Step::Closed && step_ != Step::Idle) {
            const qsizetype end = buffer_.indexOf('\n');
            if (end < 0) {
                if (buffer_.size() > MAX_PENDING_REPLY)
                    fail(u"Der SMTP-Server %1 sendet eine überlange Antwortzeile."_s.arg(
                             server_name()),
                         Fate::HangUp);
                return;
            }
            QByteArray line = buffer_.left(end);
            buffer_.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            bool ok = false;
            const int code = line.left(3).toInt(&ok);
            const char separator = line.size() > 3 ? line[3] : ' ';
            if (line.size() < 3 || !ok || code < 100 || code > 599 ||
                (separator != ' ' && separator != '-') ||
                (!pending_.lines.isEmpty() && pending_.code != code)) {
                fail(u"Unverständliche Antwort des SMTP-Servers %1: %2"_s.arg(
                         server_name(), QString::fromUtf8(line.left(200))),
                     Fate::HangUp);
                return;
            }
            pending_.code = code;
            pending_.lines.append(QString::fromUtf8(line.mid(4)));
            pending_bytes_ += line.size() + 2;
            if (pending_.lines.size() > MAX_REPLY_LINES || pending_bytes_ > MAX_REPLY_BYTES) {
                fail(u"Der SMTP-Server %1 sendet eine überlange Antwort (mehr als %2 Zeilen "
                     u"oder %3 KiB)."_s.arg(server_name())
                         .arg(MAX_REPLY_LINES)
                         .arg(MAX_REPLY_BYTES / 1024),
                     Fate::HangUp);
                return;
            }
            if (separator != ' ')
                continue;
            const Reply reply = std::move(pending_);
            pending_ = Reply();
            pending_bytes_ = 0;
            if (outstanding_ > 0)
                --outstanding_;
            if (outstanding_ == 0)
                timer_.stop();
            // Lines behind the last reply we wait for answer nothing we asked. STARTTLS has
            // its own, stricter check; the answer to the message is dealt with there.
            if (outstanding_ == 0 && !buffer_.isEmpty() && step_ != Step::StartTls &&
                step_ != Step::Message && step_ != Step::Quit) {
                fail(out_of_turn(buffer_), Fate::HangUp);
                return;
            }
            on_reply(reply);
        }
    }

    void on_reply(const Reply& reply) {
        switch (step_) {
        case Step::Greeting:
            if (reply.code == 421)
                return fail_refused(u"Der SMTP-Server %1 hat die Verbindung nicht angenommen: %2"_s,
                                    reply, Fate::HangUp);
            if (reply.code != 220)
                return fail_refused(u"Der SMTP-Server %1 hat die Verbindung nicht angenommen: %2"_s,
                                    reply, Fate::Quit);
            ehlo(Step::Ehlo);
            return;
        case Step::Ehlo:
        case Step::EhloTls:
            if (reply.code == 250) {
                read_extensions(reply);
                after_hello();
            } else if (step_ == Step::Ehlo && (reply.code == 500 || reply.code == 502)) {
                // An old server without ESMTP: greet it the old way.
                step_ = Step::Helo;
                command("HELO " + ehlo_name_.toUtf8());
            } else {
                fail_refused(u"Der SMTP-Server %1 hat EHLO abgelehnt: %2"_s, reply,
                             setup_fate(reply));
            }
            return;
        case Step::Helo:
            if (reply.code != 250)
                return fail_refused(u"Der SMTP-Server %1 hat HELO abgelehnt: %2"_s, reply,
                                    setup_fate(reply));
            extensions_.clear();
            auth_mechanisms_.clear();
            after_hello();
            return;
        case Step::StartTls:
            if (reply.code != 220)
                return fail_refused(u"Der SMTP-Server %1 hat STARTTLS abgelehnt: %2"_s, reply,
                                    setup_fate(reply));
            // Whatever came with the go-ahead was not protected by TLS and could have been
            // put there by someone in between; it must not be taken as the server's.
            if (!buffer_.isEmpty() || !pending_.lines.isEmpty() || socket_->bytesAvailable() > 0)
                return fail(u"Der SMTP-Server %1 hat vor dem TLS-Handshake weitere Daten "
                            u"gesendet; die Verbindung wird abgebrochen."_s.arg(server_name()),
                            Fate::HangUp);
            step_ = Step::Handshake;
            arm();
            tls_socket_->startClientEncryption();
            return;
        case Step::AuthPlain:
            if (reply.code == 334 && !plain_resent_) {
                // The server wants the credentials on a line of their own.
                plain_resent_ = true;
                command(plain_credentials().toBase64());
                return;
            }
            if (reply.code != 235)
                return login_refused(reply);
            logged_in();
            return;
        case Step::AuthLoginUser:
            if (reply.code != 334)
                return login_refused(reply);
            step_ = Step::AuthLoginPassword;
            command(username_.toUtf8().toBase64());
            return;
        case Step::AuthLoginPassword:
            if (reply.code != 334)
                return login_refused(reply);
            step_ = Step::AuthLoginDone;
            command(password_.toUtf8().toBase64());
            return;
        case Step::AuthLoginDone:
            if (reply.code != 235)
                return login_refused(reply);
            logged_in();
            return;
        case Step::AuthXoauth2:
            if (reply.code == 334) {
                // An error challenge (a JSON status in Base64): an empty line ends the
                // exchange, and the server's final reply says what went wrong.
                step_ = Step::AuthXoauth2Error;
                command(QByteArray());
                return;
            }
            if (reply.code != 235)
                return xoauth2_refused(reply);
            logged_in();
            return;
        case Step::AuthXoauth2Error:
            if (reply.code != 235)
                return xoauth2_refused(reply);
            logged_in();
            return;
        case Step::Envelope:
            on_envelope_reply(reply);
            return;
        case Step::Message:
            on_message_reply(reply);
            return;
        case Step::Quit:
            after_quit();
            return;
        case Step::Closed:
        case Step::Connecting:
        case Step::Handshake:
        case Step::Idle:
            return;
        }
    }

    // A 421 ends the connection: the server closes it after saying so.
    static Fate setup_fate(const Reply& reply) {
        return reply.code == 421 ? Fate::HangUp : Fate::Quit;
    }

    QString refusal(const QString& pattern, const Reply& reply,
                    const QString& detail = QString()) const {
        // A 4xx reply asks to try later; a 5xx one refuses for good.
        if (reply.code >= 400 && reply.code < 500)
            failure_ = SendFailure::Temporary;
        else if (reply.code >= 500)
            failure_ = SendFailure::Permanent;
        // One pass, so that a "%1" in the server's text stays as it is.
        return detail.isNull() ? pattern.arg(server_name(), reply.quoted())
                               : pattern.arg(server_name(), reply.quoted(), detail);
    }

    void fail_refused(const QString& pattern, const Reply& reply, Fate fate) {
        fail_explained(with_reply(failure_here(current_stage()), reply), refusal(pattern, reply),
                       fate);
    }

    void login_refused(const Reply& reply) {
        fail_refused(u"Die Anmeldung am SMTP-Server %1 ist fehlgeschlagen: %2"_s, reply,
                     setup_fate(reply));
    }

    void xoauth2_refused(const Reply& reply) {
        QString pattern = u"Die Anmeldung mit OAuth2 am SMTP-Server %1 ist fehlgeschlagen: %2"_s;
        const QString text = reply.quoted();
        // Microsoft 365 answers so when SMTP AUTH is off for the mailbox or the whole tenant;
        // only an administrator can switch it on.
        if (text.contains(u"SmtpClientAuthentication is disabled"_s, Qt::CaseInsensitive) ||
            text.contains(u"smtp_auth_disabled"_s, Qt::CaseInsensitive))
            pattern = u"SMTP AUTH ist für dieses Postfach oder den ganzen Microsoft-365-Mandanten "
                      u"ausgeschaltet. Ein Administrator muss es im Microsoft 365 Admin Center "
                      u"einschalten (Benutzer, E-Mail, E-Mail-Apps verwalten, „Authentifiziertes "
                      u"SMTP“). Antwort des SMTP-Servers %1: %2"_s;
        fail_refused(pattern, reply, setup_fate(reply));
    }

    void ehlo(Step step) {
        if (ehlo_name_.isEmpty()) {
            ehlo_name_ = local_host_name();
            if (ehlo_name_.isEmpty()) {
                // No usable name: an address literal of our end of the connection.
                const QHostAddress local = socket_->localAddress();
                const QString prefix =
                    local.protocol() == QAbstractSocket::IPv6Protocol ? u"[IPv6:"_s : u"["_s;
                ehlo_name_ = prefix + local.toString() + u']';
            }
        }
        step_ = step;
        command("EHLO " + ehlo_name_.toUtf8());
    }

    void read_extensions(const Reply& reply) {
        extensions_.clear();
        auth_mechanisms_.clear();
        for (qsizetype i = 1; i < reply.lines.size(); ++i) {
            QString line = reply.lines.at(i).trimmed().toUpper();
            // Some old servers write "AUTH=LOGIN PLAIN".
            if (line.startsWith(u"AUTH="_s))
                line[4] = u' ';
            const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
            if (words.isEmpty())
                continue;
            extensions_.append(words.first());
            if (words.first() == u"AUTH"_s) {
                for (qsizetype w = 1; w < words.size(); ++w) {
                    if (!auth_mechanisms_.contains(words.at(w)))
                        auth_mechanisms_.append(words.at(w));
                }
            }
        }
    }

    void after_hello() {
        if (config_.security == Security::StartTls && step_ != Step::EhloTls) {
            if (!extensions_.contains(u"STARTTLS"_s)) {
                SmtpFailure failure = failure_here(SmtpFailure::Stage::Hello);
                failure.starttls_missing = true;
                return fail_explained(
                    failure, u"Der SMTP-Server %1 bietet kein STARTTLS an."_s.arg(server_name()),
                    Fate::Quit);
            }
            step_ = Step::StartTls;
            command("STARTTLS");
            return;
        }
        mailer_._login_if_needed(*this);
    }

    void command(const QByteArray& line) {
        socket_->write(line + "\r\n");
        outstanding_ = 1;
        arm();
    }

    // The transaction of one mail: RSET where the one before failed, MAIL FROM, RCPT TO for
    // each recipient, DATA. With PIPELINING they go out in one write and the replies are
    // read in order; otherwise one at a time.
    void start_envelope() {
        bool needs_utf8 = !is_ascii(job_->sender);
        for (const QString& recipient : std::as_const(job_->recipients))
            needs_utf8 = needs_utf8 || !is_ascii(recipient);
        if (needs_utf8 && !extensions_.contains(u"SMTPUTF8"_s))
            return fail(
                u"Der SMTP-Server %1 unterstützt kein SMTPUTF8; Adressen mit "
                u"Zeichen außerhalb von ASCII können nicht gesendet werden."_s.arg(server_name()),
                Fate::Keep);

        envelope_.clear();
        if (needs_reset_)
            envelope_.append({Expect::Rset, -1, "RSET"});
        envelope_.append({Expect::Mail, -1,
                          "MAIL FROM:<" + job_->sender.toUtf8() + '>' +
                              (needs_utf8 ? QByteArray(" SMTPUTF8") : QByteArray())});
        for (qsizetype i = 0; i < job_->recipients.size(); ++i)
            envelope_.append(
                {Expect::Rcpt, int(i), "RCPT TO:<" + job_->recipients.at(i).toUtf8() + '>'});
        envelope_.append({Expect::Data, -1, "DATA"});
        envelope_written_ = 0;
        envelope_read_ = 0;
        envelope_error_.reset();
        envelope_retry_ = false;
        data_accepted_ = false;
        needs_reset_ = false;
        step_ = Step::Envelope;

        if (extensions_.contains(u"PIPELINING"_s)) {
            QByteArray group;
            for (const Expect& expect : std::as_const(envelope_))
                group += expect.command + "\r\n";
            envelope_written_ = envelope_.size();
            socket_->write(group);
            outstanding_ = int(envelope_.size());
            arm();
        } else {
            write_next_envelope_command();
        }
    }

    void write_next_envelope_command() { command(envelope_.at(envelope_written_++).command); }

    void on_envelope_reply(const Reply& reply) {
        const Expect expect = envelope_.at(envelope_read_++);
        // Only a mail on a connection that was there before it can have met a limit of the
        // connection; its message has not gone out, so a new connection may take it once.
        const bool may_retry = reused_ && !retried_;
        if (reply.code == 421) {
            // The server is closing the connection.
            const QString message = envelope_refusal(expect, reply);
            return retry_or_fail(envelope_error_.value_or(message), may_retry, Fate::HangUp);
        }
        if (!envelope_error_) {
            switch (expect.kind) {
            case Expect::Rset:
                if (reply.code != 250) {
                    envelope_error_ = envelope_refusal(expect, reply);
                    envelope_retry_ = true;
                }
                break;
            case Expect::Mail:
                if (reply.code != 250) {
                    envelope_error_ = envelope_refusal(expect, reply);
                    // The same sender was taken on this connection before: what is refused
                    // now is the connection (a limit of messages), not the sender.
                    envelope_retry_ = reused_;
                }
                break;
            case Expect::Rcpt:
                if (reply.code != 250 && reply.code != 251)
                    envelope_error_ = envelope_refusal(expect, reply);
                break;
            case Expect::Data:
                if (reply.code != 354)
                    envelope_error_ = envelope_refusal(expect, reply);
                break;
            }
        }
        if (expect.kind == Expect::Data && reply.code == 354)
            data_accepted_ = true;

        if (outstanding_ > 0)
            return; // more replies of the group to come
        if (!envelope_error_ && envelope_written_ < envelope_.size()) {
            write_next_envelope_command();
            return;
        }
        if (!envelope_error_) {
            send_message();
            return;
        }
        if (data_accepted_) {
            // The server waits for a message that must not go out (a recipient was
            // refused): only closing the connection ends the transaction without it.
            return retry_or_fail(*envelope_error_, may_retry && envelope_retry_, Fate::HangUp);
        }
        if (may_retry && envelope_retry_) {
            retried_ = true;
            quit_then(AfterQuit::Reopen);
            return;
        }
        needs_reset_ = true;
        fail(*envelope_error_, Fate::Keep);
    }

    QString envelope_refusal(const Expect& expect, const Reply& reply) const;

    void send_message() {
        step_ = Step::Message;
        outstanding_ = 1;
        arm(config_.data_timeout_ms);
        stall_timer_.start(config_.timeout_ms);
        socket_->write(dot_stuffed(job_->message));
    }

    void on_message_reply(const Reply& reply) {
        stall_timer_.stop();
        if (reply.code != 250)
            return fail_refused(u"Der SMTP-Server %1 hat die Nachricht abgelehnt: %2"_s, reply,
                                reply.code == 421 ? Fate::HangUp : Fate::Keep);
        timer_.stop();
        // Lines behind the acceptance change nothing for this mail, but the dialogue would
        // be out of step for the next one.
        const bool out_of_step = !buffer_.isEmpty();
        step_ = Step::Idle;
        if (out_of_step)
            drop();
        finish_job(std::nullopt, true);
    }

    // After a failure that leaves nothing of the mail taken: once per mail, a new connection
    // takes it.
    void retry_or_fail(const QString& message, bool retry, Fate fate) {
        if (!retry)
            return fail(message, fate);
        retried_ = true;
        drop();
        open();
    }

    // Ends the current connection with QUIT, waiting at most the timeout for the answer.
    void quit_then(AfterQuit after) {
        after_quit_ = after;
        if (!usable()) {
            after_quit();
            return;
        }
        buffer_.clear();
        pending_ = Reply();
        pending_bytes_ = 0;
        step_ = Step::Quit;
        command("QUIT");
    }

    void after_quit() {
        drop();
        if (after_quit_ == AfterQuit::Reopen && job_) {
            open();
            return;
        }
        finish_job(quit_error_);
    }

    // Ends the current mail with an error; what happens to the connection depends on the
    // failure.
    void fail(const QString& message, Fate fate) {
        if (step_ == Step::Quit) {
            // Trouble while saying goodbye changes nothing.
            after_quit();
            return;
        }
        if (!job_) {
            drop();
            return;
        }
        switch (fate) {
        case Fate::Keep:
            step_ = usable() ? Step::Idle : Step::Closed;
            if (step_ == Step::Closed)
                drop();
            timer_.stop();
            stall_timer_.stop();
            finish_job(message);
            return;
        case Fate::Quit:
            quit_error_ = message;
            quit_then(AfterQuit::Finish);
            return;
        case Fate::HangUp:
            drop();
            finish_job(message);
            return;
        }
    }

    void finish_job(std::optional<QString> error = std::nullopt, bool delivered = false) {
        Job* const job = job_;
        job_ = nullptr;
        quit_error_.reset();
        const SendFailure failure = failure_.value_or(SendFailure::Permanent);
        failure_.reset();
        if (job)
            worker_.complete(*job, std::move(error), delivered, failure);
    }

    void on_socket_error(QAbstractSocket::SocketError error) {
        if (!socket_)
            return;
        if (step_ == Step::Idle) {
            drop();
            return;
        }
        if (step_ == Step::Quit) {
            if (socket_->state() == QAbstractSocket::UnconnectedState ||
                error == QAbstractSocket::RemoteHostClosedError)
                after_quit();
            return;
        }
        if (error == QAbstractSocket::SocketTimeoutError)
            return; // our own timer decides
        // Nothing heard from the server yet, or the TLS handshake failed: it is not there
        // for us. Later on a broken connection is a passing fault.
        failure_ =
            (step_ == Step::Connecting || step_ == Step::Greeting || step_ == Step::Handshake ||
             error == QAbstractSocket::SslHandshakeFailedError ||
             error == QAbstractSocket::ConnectionRefusedError ||
             error == QAbstractSocket::HostNotFoundError || error == QAbstractSocket::NetworkError)
                ? SendFailure::Unreachable
                : SendFailure::Temporary;
        if (step_ == Step::Envelope && reused_ && !retried_) {
            // A kept connection that broke before the message went out (closed, reset, or
            // its TLS ended): nothing of the mail was taken, and a new connection takes it.
            peer_closed_ = true;
            connection_lost();
            return;
        }
        if (error == QAbstractSocket::RemoteHostClosedError) {
            // Nothing more can be said on this connection; writing a QUIT to it would only
            // make Qt watch a socket that is already gone.
            peer_closed_ = true;
            connection_lost();
            return;
        }
        SmtpFailure failure = failure_here(current_stage());
        failure.socket_error = error;
        if (error == QAbstractSocket::SslHandshakeFailedError || !ssl_errors_.isEmpty()) {
            QStringList reasons;
            for (const QSslError& ssl_error : std::as_const(ssl_errors_)) {
                reasons.append(ssl_error.errorString());
                failure.tls_errors.append(ssl_error.error());
                if (failure.certificate_names.isEmpty())
                    failure.certificate_names = certificate_names(ssl_error.certificate());
            }
            if (reasons.isEmpty())
                reasons.append(socket_->errorString());
            fail_explained(failure,
                           u"TLS-Verbindung zum SMTP-Server %1 fehlgeschlagen: %2"_s.arg(
                               server_name(), reasons.join(u"; "_s)),
                           Fate::HangUp);
            return;
        }
        fail_explained(failure,
                       u"Verbindung zum SMTP-Server %1 fehlgeschlagen: %2"_s.arg(
                           server_name(), socket_->errorString()),
                       Fate::HangUp);
    }

    void on_disconnected() {
        if (!socket_)
            return;
        if (step_ == Step::Idle) {
            drop();
            return;
        }
        if (step_ == Step::Quit) {
            after_quit();
            return;
        }
        connection_lost();
    }

    // The server closed the connection in the middle of something.
    void connection_lost() {
        failure_ = step_ == Step::Connecting || step_ == Step::Greeting ? SendFailure::Unreachable
                                                                        : SendFailure::Temporary;
        const QString message =
            u"Der SMTP-Server %1 hat die Verbindung unerwartet geschlossen."_s.arg(server_name());
        // Before the message went out nothing of the mail was taken; a connection kept from
        // an earlier mail may have met the server's limit or idle timeout.
        if (step_ == Step::Envelope)
            return retry_or_fail(envelope_error_.value_or(message), reused_ && !retried_,
                                 Fate::HangUp);
        fail(message, Fate::HangUp);
    }

    void on_timeout() {
        if (step_ == Step::Idle || step_ == Step::Closed)
            return;
        if (step_ == Step::Quit) {
            after_quit();
            return;
        }
        // A server that does not answer in time is as good as gone.
        failure_ = SendFailure::Unreachable;
        const int seconds = wait_ms_ / 1000;
        SmtpFailure failure = failure_here(current_stage());
        failure.timed_out = true;
        if (step_ == Step::Connecting)
            fail_explained(failure,
                           u"Zeitüberschreitung: Keine Verbindung zum SMTP-Server %1 innerhalb von "
                           u"%2 Sekunden."_s.arg(server_name(), QString::number(seconds)),
                           Fate::HangUp);
        else
            fail_explained(failure,
                           u"Zeitüberschreitung: Der SMTP-Server %1 hat nicht innerhalb von %2 "
                           u"Sekunden geantwortet."_s.arg(server_name(), QString::number(seconds)),
                           Fate::HangUp);
    }

    void on_upload_stalled() {
        failure_ = SendFailure::Unreachable;
        fail(u"Zeitüberschreitung: Der SMTP-Server %1 hat die Nachricht %2 Sekunden lang nicht "
             u"angenommen."_s.arg(server_name(), QString::number(config_.timeout_ms / 1000)),
             Fate::HangUp);
    }

    const SmtpMailer& mailer_;
    const SessionConfig& config_;
    SmtpWorker& worker_;
    // Receives the socket's and the timers' signals on the worker's thread; the socket is
    // its child.
    QObject context_;
    QTcpSocket* socket_ = nullptr;
    // The same socket when the connection uses TLS, else none.
    QSslSocket* tls_socket_ = nullptr;
    std::optional<QSslConfiguration> tls_configuration_;
    QTimer timer_;
    QTimer stall_timer_;
    int wait_ms_ = 0;
    Step step_ = Step::Closed;
    QByteArray buffer_;
    Reply pending_;
    qsizetype pending_bytes_ = 0;
    int outstanding_ = 0; // replies still to come for what was written
    bool peer_closed_ = false;
    QStringList extensions_;
    QStringList auth_mechanisms_;
    QList<QSslError> ssl_errors_;
    QString ehlo_name_;
    QString username_;
    QString password_;
    bool plain_resent_ = false;
    bool needs_reset_ = false; // the last transaction failed: RSET before the next
    AfterQuit after_quit_ = AfterQuit::Finish;
    std::optional<QString> quit_error_;
    // What the current mail's failure says about trying again; set where it arises.
    mutable std::optional<SendFailure> failure_;

    Job* job_ = nullptr;
    bool reused_ = false;  // the job's connection was open before the job
    bool retried_ = false; // the job has had its new connection
    QList<Expect> envelope_;
    qsizetype envelope_written_ = 0;
    qsizetype envelope_read_ = 0;
    std::optional<QString> envelope_error_;
    bool envelope_retry_ = false;
    bool data_accepted_ = false;
};

QString SmtpSession::envelope_refusal(const Expect& expect, const Reply& reply) const {
    QString message;
    SmtpFailure::Stage stage = SmtpFailure::Stage::Other;
    switch (expect.kind) {
    case Expect::Rset:
        message = refusal(u"Der SMTP-Server %1 hat RSET abgelehnt: %2"_s, reply);
        break;
    case Expect::Mail:
        stage = SmtpFailure::Stage::Sender;
        message = refusal(u"Der SMTP-Server %1 hat die Absenderadresse <%3> abgelehnt: %2"_s, reply,
                          job_->sender);
        break;
    case Expect::Rcpt:
        stage = SmtpFailure::Stage::Recipient;
        message = refusal(u"Der SMTP-Server %1 hat die Empfängeradresse <%3> abgelehnt: %2"_s,
                          reply, job_->recipients.at(expect.recipient));
        break;
    case Expect::Data:
        stage = SmtpFailure::Stage::Data;
        message = refusal(u"Der SMTP-Server %1 hat DATA abgelehnt: %2"_s, reply);
        break;
    }
    return explained_failure_text(explain_smtp_failure(with_reply(failure_here(stage), reply)),
                                  message);
}

void SmtpWorker::run() {
    SmtpSession session(mailer_, config_, *this);
    {
        const std::lock_guard lock(mutex_);
        session_ = &session;
    }
    changed_.notify_all();
    exec();
    const std::lock_guard lock(mutex_);
    session_ = nullptr;
    ended_ = true;
    changed_.notify_all();
}

void SmtpWorker::run_job(Job& job) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return session_ || ended_; });
    if (!session_) {
        job.error = u"Der SMTP-Versand wurde abgebrochen."_s;
        return;
    }
    SmtpSession* const session = session_;
    QMetaObject::invokeMethod(
        session->context(), [session, &job] { session->begin(job); }, Qt::QueuedConnection);
    // A plain wait: no event loop runs on the caller's thread.
    changed_.wait(lock, [&] { return job.done || ended_; });
    if (!job.done)
        job.error = u"Der SMTP-Versand wurde abgebrochen."_s;
}

void SmtpWorker::complete(Job& job, std::optional<QString> error, bool delivered,
                          SendFailure failure) {
    {
        const std::lock_guard lock(mutex_);
        job.error = std::move(error);
        job.delivered = delivered;
        job.failure = failure;
        job.done = true;
    }
    changed_.notify_all();
}

QSslConfiguration verifying_tls_configuration() {
#ifdef Q_OS_WIN
    // Schannel checks the chain against the system's root store itself. The default
    // configuration carries a copy of that store, which Qt would build into a store of
    // its own at every connection (under Wine a cost of seconds): an empty list of
    // CAs, still open to the system's roots, leaves the checking to Windows. What is
    // trusted stays the same: the system's roots, with a CA the user added there.
    const QSslConfiguration defaults = QSslConfiguration::defaultConfiguration();
    QSslConfiguration configuration;
    configuration.setProtocol(defaults.protocol());
    configuration.setCiphers(defaults.ciphers());
    configuration.setEllipticCurves(defaults.ellipticCurves());
#else
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
#endif
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return configuration;
}

QString local_host_name() {
    const QByteArray host = QHostInfo::localHostName().toUtf8();
    if (host.isEmpty())
        return QString();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    QString name;
    if (getaddrinfo(host.constData(), nullptr, &hints, &found) == 0 && found) {
        const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
        if (found->ai_canonname)
            name = QString::fromUtf8(found->ai_canonname);
    }
    if (!is_domain_name(name))
        name = QString::fromUtf8(host);
    return is_domain_name(name) ? name : QString();
}

SmtpMailer::SmtpMailer(SmtpSettings settings, int timeout, int data_timeout)
    : settings_(std::move(settings)), timeout_(timeout), data_timeout_(data_timeout) {}

SmtpMailer::~SmtpMailer() {
    close();
    worker_.reset();
}

void SmtpMailer::_validate(const OutgoingMail& mail) const {
    if (settings_.host.isEmpty())
        throw MailConfigurationError(u"SMTP-Host fehlt."_s);
    if (settings_.sender_email.isEmpty())
        throw MailConfigurationError(u"Absenderadresse fehlt."_s);
    if (mail.recipient.isEmpty())
        throw MailConfigurationError(u"Empfängeradresse fehlt."_s);
    // An address goes into a header and an SMTP command; a line break in it would start a
    // new one.
    if (has_control_character(settings_.sender_email))
        throw MailConfigurationError(u"Die Absenderadresse enthält unzulässige Steuerzeichen."_s);
    if (has_control_character(mail.recipient))
        throw ValueError(u"Die Empfängeradresse enthält unzulässige Steuerzeichen."_s);
    const QStringList recipients = header_addresses(mail.recipient);
    if (recipients.isEmpty())
        throw ValueError(u"Die Empfängerangabe enthält keine Adresse."_s);
    // A blank or ">" would end the address inside MAIL FROM or RCPT TO and turn the rest
    // into parameters of the command (NOTIFY=..., ORCPT=...).
    if (const QString error = mail_address_error(u"Absenderadresse"_s, settings_.sender_email);
        !error.isEmpty())
        throw MailConfigurationError(error);
    for (const QString& recipient : recipients) {
        if (const QString error = mail_address_error(u"Empfängeradresse"_s, recipient);
            !error.isEmpty())
            throw ValueError(error);
    }
}

void SmtpMailer::_login_if_needed(SmtpSession& connection) const {
    if (settings_.auth == SMTP_AUTH_OAUTH2) {
        const QStringList offered = connection.auth_mechanisms();
        if (!offered.contains(u"XOAUTH2"_s))
            throw SmtpError(
                u"Der SMTP-Server %1:%2 bietet keine Anmeldung mit OAuth2 (XOAUTH2) "
                u"an (angeboten: %3)."_s.arg(settings_.host, QString::number(settings_.port),
                                             offered.isEmpty() ? u"keine"_s : offered.join(u' ')));
        const QString user = settings_.username.trimmed().isEmpty()
                                 ? settings_.sender_email.trimmed()
                                 : settings_.username.trimmed();
        if (has_control_character(user))
            throw MailConfigurationError(u"Der Benutzername enthält unzulässige Steuerzeichen."_s);
        connection.authenticate_xoauth2(user, access_token_);
        return;
    }
    if (settings_.username.isEmpty()) {
        connection.logged_in();
        return;
    }
    const QStringList offered = connection.auth_mechanisms();
    if (offered.contains(u"PLAIN"_s)) {
        connection.authenticate_plain(settings_.username, settings_.password);
    } else if (offered.contains(u"LOGIN"_s)) {
        connection.authenticate_login(settings_.username, settings_.password);
    } else if (offered.isEmpty()) {
        throw SmtpError(u"Der SMTP-Server %1:%2 bietet keine Anmeldung (AUTH) an, obwohl ein "
                        u"Benutzername eingetragen ist."_s.arg(settings_.host,
                                                               QString::number(settings_.port)));
    } else {
        throw SmtpError(u"Der SMTP-Server %1:%2 bietet keines der Anmeldeverfahren PLAIN oder "
                        u"LOGIN an (angeboten: %3)."_s.arg(
                            settings_.host, QString::number(settings_.port), offered.join(u' ')));
    }
}

void SmtpMailer::send(const OutgoingMail& mail) {
    send_confirmed(mail, {});
}

void SmtpMailer::send_confirmed(const OutgoingMail& mail, const MailAcceptedCallback& on_accepted) {
    _validate(mail);

    SessionConfig config;
    config.host = settings_.host;
    if (settings_.port < 1 || settings_.port > 65535)
        throw MailConfigurationError(u"Ungültiger SMTP-Port: %1"_s.arg(settings_.port));
    config.port = quint16(settings_.port);
    // The options page reads the value the same way: what it shows is what is used. No
    // stray blank, spelling or empty value opens a clear-text connection that carries the
    // password; only an explicit "none" does.
    const std::optional<SmtpSecurity> security = parse_smtp_security(settings_.security);
    if (!security)
        throw MailConfigurationError(
            u"Unbekannte Verschlüsselung \"%1\": erlaubt sind starttls, ssl und none."_s.arg(
                settings_.security));
    switch (*security) {
    case SmtpSecurity::Ssl:
        config.security = Security::Implicit;
        break;
    case SmtpSecurity::StartTls:
        config.security = Security::StartTls;
        break;
    case SmtpSecurity::None:
        config.security = Security::Plain;
        break;
    }
    config.has_username = !settings_.username.isEmpty();
    config.timeout_ms = std::max(1, timeout_) * 1000;
    config.data_timeout_ms = std::max(1, data_timeout_) * 1000;

    // One access token for the mailer's whole life (one run), fetched at the first mail that
    // needs it; a failure to get it fails every mail with the same text, without asking again.
    if (settings_.auth == SMTP_AUTH_OAUTH2 && access_token_.isEmpty()) {
        if (access_token_failure_)
            std::rethrow_exception(access_token_failure_);
        if (!access_token_source_)
            throw MailConfigurationError(u"Für die Anmeldung mit OAuth2 fehlt ein Zugangstoken."_s);
        try {
            access_token_ = access_token_source_();
        } catch (...) {
            access_token_failure_ = std::current_exception();
            throw;
        }
        // Inside the credentials a control character would end the field early.
        if (access_token_.isEmpty() || has_control_character(access_token_)) {
            access_token_.clear();
            access_token_failure_ = std::make_exception_ptr(
                SmtpError(u"Der Anmeldedienst hat ein unbrauchbares Zugangstoken geliefert."_s));
            std::rethrow_exception(access_token_failure_);
        }
    }

    Job job;
    job.sender = settings_.sender_email;
    job.recipients = header_addresses(mail.recipient);
    if (content_.isEmpty() || mail.subject != content_of_.subject ||
        mail.body != content_of_.body || mail.html_body != content_of_.html_body ||
        mail.inline_images != content_of_.inline_images) {
        content_.clear();
        content_ = mime_content(mail);
        content_of_ = mail;
        content_of_.recipient.clear();
    }
    job.message = build_mime_message(settings_.sender_name, settings_.sender_email, mail, content_);

    // A thread's event loop needs the application object; without one it would never run
    // and send would wait for ever. The program always has one.
    if (!QCoreApplication::instance())
        throw SmtpError(u"Der SMTP-Versand braucht ein Anwendungsobjekt (QCoreApplication)."_s);

    if (!worker_) {
        worker_ = std::make_unique<SmtpWorker>(*this, std::move(config));
        worker_->start();
    }
    worker_->run_job(job);
    if (!job.delivered)
        throw SmtpError(job.error.value_or(u"Der SMTP-Versand wurde abgebrochen."_s), job.failure);
    last_message_ = std::move(job.message);
    // Once the server has taken the mail, the caller records it; nothing of the dialogue
    // happens before it has.
    if (on_accepted)
        on_accepted();
}

void SmtpMailer::close() {
    if (!worker_)
        return;
    Job job;
    job.kind = Job::Kind::Close;
    worker_->run_job(job);
}

} // namespace lindora
