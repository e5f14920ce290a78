#include "lindora/mailer/smtp.h"

#include "lindora/errors.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QHostInfo>
#include <QSslConfiguration>
#include <QSslSocket>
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

// A reply longer than this without a line end is not an SMTP server talking.
constexpr qsizetype MAX_PENDING_REPLY = 64 * 1024;
// Nor is one of more lines or bytes than these: the longest real ones are EHLO lists of a
// few dozen lines.
constexpr qsizetype MAX_REPLY_LINES = 512;
constexpr qsizetype MAX_REPLY_BYTES = 64 * 1024;

enum class Security { Plain, StartTls, Implicit };

// The hand-over at the moment the server has taken the message: the caller records the mail
// on its own thread, and only then does the dialogue go on to QUIT, so that a process ending
// during the goodbye leaves the mail recorded.
struct Acceptance {
    std::mutex mutex;
    std::condition_variable changed;
    bool accepted = false;
    bool recorded = false;
    bool finished = false;
};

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

// Everything one dialogue needs; copied into the worker thread.
struct Dialogue {
    QString host;
    quint16 port = 0;
    Security security = Security::Plain;
    QString sender;
    QStringList recipients;
    QByteArray message;
    int timeout_ms = 30000;
    // The answer to the end of the message may take longer (RFC 5321: ten minutes).
    int data_timeout_ms = 600000;
    Acceptance* acceptance = nullptr; // none: nobody needs to know before send returns
};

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

// One SMTP dialogue, driven by the socket's signals on the worker thread's event loop.
class SmtpConnection {
public:
    enum class Step {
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
        Mail,
        Rcpt,
        Data,
        Message,
        Quit,
        QuitAfterFailure,
        Closing,
        Done
    };

    SmtpConnection(const SmtpMailer& mailer, Dialogue dialogue)
        : mailer_(mailer), dialogue_(std::move(dialogue)) {}

    // Starts the dialogue once the event loop runs.
    void start_later() {
        QTimer::singleShot(0, &socket_, [this] { guarded([this] { start(); }); });
    }

    bool finished() const { return step_ == Step::Done; }
    const std::optional<QString>& error() const { return error_; }

    // For the login step.
    QStringList auth_mechanisms() const { return auth_mechanisms_; }
    void authenticate_plain(const QString& username, const QString& password) {
        username_ = username;
        password_ = password;
        step_ = Step::AuthPlain;
        command("AUTH PLAIN " + plain_credentials().toBase64());
    }
    void authenticate_login(const QString& username, const QString& password) {
        username_ = username;
        password_ = password;
        step_ = Step::AuthLoginUser;
        command("AUTH LOGIN");
    }
    void send_mail_from() {
        bool needs_utf8 = !is_ascii(dialogue_.sender);
        for (const QString& recipient : dialogue_.recipients)
            needs_utf8 = needs_utf8 || !is_ascii(recipient);
        if (needs_utf8 && !extensions_.contains(u"SMTPUTF8"_s))
            throw SmtpError(
                u"Der SMTP-Server %1 unterstützt kein SMTPUTF8; Adressen mit "
                u"Zeichen außerhalb von ASCII können nicht gesendet werden."_s.arg(server_name()));
        step_ = Step::Mail;
        command("MAIL FROM:<" + dialogue_.sender.toUtf8() + '>' +
                (needs_utf8 ? QByteArray(" SMTPUTF8") : QByteArray()));
    }

private:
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
            fail(error_message(error));
        }
    }

    QString server_name() const { return dialogue_.host + u':' + QString::number(dialogue_.port); }

    // Every wait gets its whole time from its start; data arriving does not extend it, or a
    // server answering a byte at a time could hold the run for hours.
    void arm(int timeout_ms = 0) {
        wait_ms_ = timeout_ms > 0 ? timeout_ms : dialogue_.timeout_ms;
        timer_.start(wait_ms_);
    }

    void start() {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, &socket_,
                         [this] { guarded([this] { on_timeout(); }); });
        stall_timer_.setSingleShot(true);
        QObject::connect(&stall_timer_, &QTimer::timeout, &socket_,
                         [this] { guarded([this] { on_upload_stalled(); }); });
        QObject::connect(&socket_, &QSslSocket::connected, &socket_,
                         [this] { guarded([this] { on_connected(); }); });
        QObject::connect(&socket_, &QSslSocket::encrypted, &socket_,
                         [this] { guarded([this] { on_encrypted(); }); });
        QObject::connect(&socket_, &QSslSocket::readyRead, &socket_,
                         [this] { guarded([this] { on_ready_read(); }); });
        QObject::connect(&socket_, &QSslSocket::errorOccurred, &socket_,
                         [this](QAbstractSocket::SocketError error) {
                             guarded([this, error] { on_socket_error(error); });
                         });
        QObject::connect(&socket_, &QSslSocket::sslErrors, &socket_,
                         [this](const QList<QSslError>& errors) { ssl_errors_ = errors; });
        QObject::connect(&socket_, &QSslSocket::disconnected, &socket_,
                         [this] { guarded([this] { on_disconnected(); }); });
        // While the message goes out, a server that takes nothing for the timeout is stuck.
        QObject::connect(&socket_, &QSslSocket::bytesWritten, &socket_,
                         [this] { upload_progress(); });
        QObject::connect(&socket_, &QSslSocket::encryptedBytesWritten, &socket_,
                         [this] { upload_progress(); });

        if (dialogue_.security != Security::Plain) {
            if (!QSslSocket::supportsSsl())
                throw SmtpError(u"TLS steht auf diesem System nicht zur Verfügung."_s);
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
            socket_.setSslConfiguration(configuration);
            // The certificate must name the configured host; it also goes out as SNI.
            socket_.setPeerVerifyName(dialogue_.host);
        }
        step_ = Step::Connecting;
        arm();
        if (dialogue_.security == Security::Implicit)
            socket_.connectToHostEncrypted(dialogue_.host, dialogue_.port, dialogue_.host);
        else
            socket_.connectToHost(dialogue_.host, dialogue_.port);
    }

    void upload_progress() {
        if (step_ != Step::Message || !stall_timer_.isActive())
            return;
        if (socket_.bytesToWrite() == 0 && socket_.encryptedBytesToWrite() == 0)
            stall_timer_.stop();
        else
            stall_timer_.start(dialogue_.timeout_ms);
    }

    void on_connected() {
        if (dialogue_.security == Security::Implicit)
            return; // the greeting comes after the handshake
        step_ = Step::Greeting;
        awaiting_reply_ = true;
        arm();
    }

    void on_encrypted() {
        if (step_ == Step::Connecting) {
            step_ = Step::Greeting;
            awaiting_reply_ = true;
            arm();
        } else if (step_ == Step::Handshake) {
            ehlo(Step::EhloTls);
        }
    }

    void on_ready_read() {
        if (step_ == Step::Closing || step_ == Step::Done) {
            socket_.readAll();
            return;
        }
        const bool saying_goodbye = step_ == Step::Quit || step_ == Step::QuitAfterFailure;
        if (!awaiting_reply_ && !saying_goodbye) {
            // Nothing was asked: the dialogue would be out of step from here on.
            throw SmtpError(out_of_turn(socket_.readAll()));
        }
        buffer_ += socket_.readAll();
        while (step_ != Step::Closing && step_ != Step::Done) {
            const qsizetype end = buffer_.indexOf('\n');
            if (end < 0) {
                if (buffer_.size() > MAX_PENDING_REPLY)
                    throw SmtpError(u"Der SMTP-Server %1 sendet eine überlange Antwortzeile."_s.arg(
                        server_name()));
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
                (separator != ' ' && separator != '-'))
                throw SmtpError(u"Unverständliche Antwort des SMTP-Servers %1: %2"_s.arg(
                    server_name(), QString::fromUtf8(line.left(200))));
            if (!pending_.lines.isEmpty() && pending_.code != code)
                throw SmtpError(u"Unverständliche Antwort des SMTP-Servers %1: %2"_s.arg(
                    server_name(), QString::fromUtf8(line.left(200))));
            pending_.code = code;
            pending_.lines.append(QString::fromUtf8(line.mid(4)));
            pending_bytes_ += line.size() + 2;
            if (pending_.lines.size() > MAX_REPLY_LINES || pending_bytes_ > MAX_REPLY_BYTES)
                throw SmtpError(u"Der SMTP-Server %1 sendet eine überlange Antwort (mehr als %2 "
                                u"Zeilen oder %3 KiB)."_s.arg(server_name())
                                    .arg(MAX_REPLY_LINES)
                                    .arg(MAX_REPLY_BYTES / 1024));
            if (separator == ' ') {
                const Reply reply = std::move(pending_);
                pending_ = Reply();
                pending_bytes_ = 0;
                awaiting_reply_ = false;
                // Lines behind a final reply answer nothing we asked. Behind the answer to
                // the message they change nothing: the mail is taken, and the goodbye only
                // closes. STARTTLS has its own, stricter check.
                if (!buffer_.isEmpty() && step_ != Step::Message && step_ != Step::StartTls &&
                    step_ != Step::Quit && step_ != Step::QuitAfterFailure)
                    throw SmtpError(out_of_turn(buffer_));
                on_reply(reply);
            }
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

    void on_reply(const Reply& reply) {
        switch (step_) {
        case Step::Greeting:
            if (reply.code != 220)
                refused(u"Der SMTP-Server %1 hat die Verbindung nicht angenommen: %2"_s, reply);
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
                refused(u"Der SMTP-Server %1 hat EHLO abgelehnt: %2"_s, reply);
            }
            return;
        case Step::Helo:
            if (reply.code != 250)
                refused(u"Der SMTP-Server %1 hat HELO abgelehnt: %2"_s, reply);
            extensions_.clear();
            auth_mechanisms_.clear();
            after_hello();
            return;
        case Step::StartTls:
            if (reply.code != 220)
                refused(u"Der SMTP-Server %1 hat STARTTLS abgelehnt: %2"_s, reply);
            // Whatever came with the go-ahead was not protected by TLS and could have been
            // put there by someone in between; it must not be taken as the server's.
            if (!buffer_.isEmpty() || !pending_.lines.isEmpty() || socket_.bytesAvailable() > 0)
                throw SmtpError(u"Der SMTP-Server %1 hat vor dem TLS-Handshake weitere Daten "
                                u"gesendet; die Verbindung wird abgebrochen."_s.arg(server_name()));
            step_ = Step::Handshake;
            arm();
            socket_.startClientEncryption();
            return;
        case Step::AuthPlain:
            if (reply.code == 334 && !plain_resent_) {
                // The server wants the credentials on a line of their own.
                plain_resent_ = true;
                command(plain_credentials().toBase64());
                return;
            }
            if (reply.code != 235)
                refused(u"Die Anmeldung am SMTP-Server %1 ist fehlgeschlagen: %2"_s, reply);
            send_mail_from();
            return;
        case Step::AuthLoginUser:
            if (reply.code != 334)
                refused(u"Die Anmeldung am SMTP-Server %1 ist fehlgeschlagen: %2"_s, reply);
            step_ = Step::AuthLoginPassword;
            command(username_.toUtf8().toBase64());
            return;
        case Step::AuthLoginPassword:
            if (reply.code != 334)
                refused(u"Die Anmeldung am SMTP-Server %1 ist fehlgeschlagen: %2"_s, reply);
            step_ = Step::AuthLoginDone;
            command(password_.toUtf8().toBase64());
            return;
        case Step::AuthLoginDone:
            if (reply.code != 235)
                refused(u"Die Anmeldung am SMTP-Server %1 ist fehlgeschlagen: %2"_s, reply);
            send_mail_from();
            return;
        case Step::Mail:
            if (reply.code != 250)
                refused(u"Der SMTP-Server %1 hat die Absenderadresse <%3> abgelehnt: %2"_s, reply,
                        dialogue_.sender);
            next_recipient();
            return;
        case Step::Rcpt:
            if (reply.code != 250 && reply.code != 251)
                refused(u"Der SMTP-Server %1 hat die Empfängeradresse <%3> abgelehnt: %2"_s, reply,
                        dialogue_.recipients.at(next_recipient_ - 1));
            next_recipient();
            return;
        case Step::Data:
            if (reply.code != 354)
                refused(u"Der SMTP-Server %1 hat DATA abgelehnt: %2"_s, reply);
            step_ = Step::Message;
            awaiting_reply_ = true;
            arm(dialogue_.data_timeout_ms);
            stall_timer_.start(dialogue_.timeout_ms);
            socket_.write(dot_stuffed(dialogue_.message));
            return;
        case Step::Message:
            if (reply.code != 250)
                refused(u"Der SMTP-Server %1 hat die Nachricht abgelehnt: %2"_s, reply);
            delivered_ = true;
            timer_.stop();
            stall_timer_.stop();
            wait_until_recorded();
            step_ = Step::Quit;
            command("QUIT");
            return;
        case Step::Quit:
        case Step::QuitAfterFailure:
            close();
            return;
        case Step::Connecting:
        case Step::Handshake:
        case Step::Closing:
        case Step::Done:
            return;
        }
    }

    [[noreturn]] void refused(const QString& pattern, const Reply& reply,
                              const QString& detail = QString()) {
        // One pass, so that a "%1" in the server's text stays as it is.
        throw SmtpError(detail.isNull() ? pattern.arg(server_name(), reply.quoted())
                                        : pattern.arg(server_name(), reply.quoted(), detail));
    }

    void ehlo(Step step) {
        if (ehlo_name_.isEmpty()) {
            ehlo_name_ = local_host_name();
            if (ehlo_name_.isEmpty()) {
                // No usable name: an address literal of our end of the connection.
                const QHostAddress local = socket_.localAddress();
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
        if (dialogue_.security == Security::StartTls && step_ != Step::EhloTls) {
            if (!extensions_.contains(u"STARTTLS"_s))
                throw SmtpError(
                    u"Der SMTP-Server %1 bietet kein STARTTLS an."_s.arg(server_name()));
            step_ = Step::StartTls;
            command("STARTTLS");
            return;
        }
        mailer_._login_if_needed(*this);
    }

    void next_recipient() {
        if (next_recipient_ < dialogue_.recipients.size()) {
            step_ = Step::Rcpt;
            command("RCPT TO:<" + dialogue_.recipients.at(next_recipient_++).toUtf8() + '>');
            return;
        }
        step_ = Step::Data;
        command("DATA");
    }

    void command(const QByteArray& line) {
        socket_.write(line + "\r\n");
        awaiting_reply_ = true;
        arm();
    }

    // Blocks this thread (nothing else happens on it meanwhile) until the caller has recorded
    // the accepted mail.
    void wait_until_recorded() {
        Acceptance* acceptance = dialogue_.acceptance;
        if (!acceptance)
            return;
        std::unique_lock lock(acceptance->mutex);
        acceptance->accepted = true;
        acceptance->changed.notify_all();
        acceptance->changed.wait(lock, [acceptance] { return acceptance->recorded; });
    }

    void on_socket_error(QAbstractSocket::SocketError error) {
        if (step_ == Step::Closing || step_ == Step::Done || step_ == Step::Quit ||
            step_ == Step::QuitAfterFailure) {
            if (socket_.state() == QAbstractSocket::UnconnectedState)
                finish();
            return;
        }
        if (error == QAbstractSocket::SocketTimeoutError)
            return; // our own timer decides
        if (error == QAbstractSocket::RemoteHostClosedError) {
            // Nothing more can be said on this connection; writing a QUIT to it would only
            // make Qt watch a socket that is already gone.
            peer_closed_ = true;
            fail(u"Der SMTP-Server %1 hat die Verbindung unerwartet geschlossen."_s.arg(
                     server_name()),
                 false);
            return;
        }
        if (error == QAbstractSocket::SslHandshakeFailedError || !ssl_errors_.isEmpty()) {
            QStringList reasons;
            for (const QSslError& ssl_error : std::as_const(ssl_errors_))
                reasons.append(ssl_error.errorString());
            if (reasons.isEmpty())
                reasons.append(socket_.errorString());
            fail(u"TLS-Verbindung zum SMTP-Server %1 fehlgeschlagen: %2"_s.arg(
                server_name(), reasons.join(u"; "_s)));
            return;
        }
        fail(u"Verbindung zum SMTP-Server %1 fehlgeschlagen: %2"_s.arg(server_name(),
                                                                       socket_.errorString()));
    }

    void on_disconnected() {
        if (step_ == Step::Closing || step_ == Step::Quit || step_ == Step::QuitAfterFailure) {
            finish();
            return;
        }
        if (step_ != Step::Done)
            fail(u"Der SMTP-Server %1 hat die Verbindung unerwartet geschlossen."_s.arg(
                server_name()));
    }

    void on_timeout() {
        if (step_ == Step::Closing || step_ == Step::Quit || step_ == Step::QuitAfterFailure) {
            socket_.abort();
            finish();
            return;
        }
        const int seconds = wait_ms_ / 1000;
        if (step_ == Step::Connecting)
            fail(u"Zeitüberschreitung: Keine Verbindung zum SMTP-Server %1 innerhalb von %2 "
                 u"Sekunden."_s.arg(server_name(), QString::number(seconds)),
                 false);
        else
            fail(u"Zeitüberschreitung: Der SMTP-Server %1 hat nicht innerhalb von %2 Sekunden "
                 u"geantwortet."_s.arg(server_name(), QString::number(seconds)),
                 false);
    }

    void on_upload_stalled() {
        fail(u"Zeitüberschreitung: Der SMTP-Server %1 hat die Nachricht %2 Sekunden lang nicht "
             u"angenommen."_s.arg(server_name(), QString::number(dialogue_.timeout_ms / 1000)),
             false);
    }

    // Ends a failed dialogue: the first failure counts, the server gets a QUIT if it can
    // still take one, and the connection closes. A server that still answers gets the
    // timeout to reply to the QUIT; one that has stopped answering is not waited for again.
    void fail(const QString& message, bool wait_for_quit = true) {
        if (step_ == Step::Closing || step_ == Step::Done)
            return;
        if (delivered_ || error_) {
            // After the server took the message, trouble while saying goodbye changes
            // nothing; after a failure, the first reason stands.
            close();
            return;
        }
        error_ = message;
        const bool can_talk = !peer_closed_ && socket_.state() == QAbstractSocket::ConnectedState &&
                              step_ != Step::Connecting && step_ != Step::Handshake;
        if (!can_talk) {
            step_ = Step::Closing;
            socket_.abort();
            close();
            return;
        }
        socket_.write("QUIT\r\n");
        if (!wait_for_quit) {
            close();
            return;
        }
        buffer_.clear();
        pending_ = Reply();
        pending_bytes_ = 0;
        step_ = Step::QuitAfterFailure;
        awaiting_reply_ = true;
        arm();
    }

    void close() {
        if (step_ == Step::Done)
            return;
        step_ = Step::Closing;
        if (socket_.state() == QAbstractSocket::UnconnectedState) {
            finish();
            return;
        }
        arm();
        socket_.disconnectFromHost();
        if (socket_.state() == QAbstractSocket::UnconnectedState)
            finish();
    }

    void finish() {
        if (step_ == Step::Done)
            return;
        if (!delivered_ && !error_)
            error_ = u"Der SMTP-Server %1 hat die Verbindung unerwartet geschlossen."_s.arg(
                server_name());
        step_ = Step::Done;
        timer_.stop();
        stall_timer_.stop();
        QThread::currentThread()->quit();
    }

    const SmtpMailer& mailer_;
    Dialogue dialogue_;
    QSslSocket socket_;
    QTimer timer_;
    QTimer stall_timer_;
    int wait_ms_ = 0;
    Step step_ = Step::Connecting;
    QByteArray buffer_;
    Reply pending_;
    qsizetype pending_bytes_ = 0;
    bool awaiting_reply_ = false;
    bool peer_closed_ = false;
    QStringList extensions_;
    QStringList auth_mechanisms_;
    QList<QSslError> ssl_errors_;
    QString ehlo_name_;
    QString username_;
    QString password_;
    bool plain_resent_ = false;
    qsizetype next_recipient_ = 0;
    bool delivered_ = false;
    std::optional<QString> error_;
};

namespace {

// The dialogue runs on a thread of its own with its own event loop, so that the caller's
// thread neither spins a nested loop (timers and clicks would re-enter the window) nor uses
// the blocking socket calls.
class DialogueThread final : public QThread {
public:
    DialogueThread(const SmtpMailer& mailer, Dialogue dialogue)
        : mailer_(mailer), dialogue_(std::move(dialogue)) {}

    const std::optional<QString>& error() const { return error_; }

protected:
    void run() override {
        Acceptance* const acceptance = dialogue_.acceptance;
        try {
            SmtpConnection connection(mailer_, std::move(dialogue_));
            connection.start_later();
            exec();
            if (!connection.finished())
                error_ = u"Der SMTP-Versand wurde abgebrochen."_s;
            else
                error_ = connection.error();
        } catch (const std::exception& error) {
            error_ = error_message(error);
        }
        if (acceptance) {
            const std::lock_guard lock(acceptance->mutex);
            acceptance->finished = true;
            acceptance->changed.notify_all();
        }
    }

private:
    const SmtpMailer& mailer_;
    Dialogue dialogue_;
    std::optional<QString> error_;
};

} // namespace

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
    if (header_addresses(mail.recipient).isEmpty())
        throw ValueError(u"Die Empfängerangabe enthält keine Adresse."_s);
}

void SmtpMailer::_login_if_needed(SmtpConnection& connection) const {
    if (settings_.username.isEmpty()) {
        connection.send_mail_from();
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

    Dialogue dialogue;
    dialogue.host = settings_.host;
    if (settings_.port < 1 || settings_.port > 65535)
        throw MailConfigurationError(u"Ungültiger SMTP-Port: %1"_s.arg(settings_.port));
    dialogue.port = quint16(settings_.port);
    // A stray blank or another spelling must not open a clear-text connection that carries
    // the password; only the empty text means the default, no encryption.
    const QString security = settings_.security.trimmed().toLower();
    if (security == u"ssl"_s)
        dialogue.security = Security::Implicit;
    else if (security == u"starttls"_s)
        dialogue.security = Security::StartTls;
    else if (security == u"none"_s || security.isEmpty())
        dialogue.security = Security::Plain;
    else
        throw MailConfigurationError(
            u"Unbekannte Verschlüsselung \"%1\": erlaubt sind starttls, ssl und none."_s.arg(
                settings_.security));
    dialogue.sender = settings_.sender_email;
    dialogue.recipients = header_addresses(mail.recipient);
    dialogue.message = build_mime_message(settings_.sender_name, settings_.sender_email, mail);
    dialogue.timeout_ms = std::max(1, timeout_) * 1000;
    dialogue.data_timeout_ms = std::max(1, data_timeout_) * 1000;

    // A thread's event loop needs the application object; without one it would never run
    // and send would wait for ever. The program always has one.
    if (!QCoreApplication::instance())
        throw SmtpError(u"Der SMTP-Versand braucht ein Anwendungsobjekt (QCoreApplication)."_s);

    Acceptance acceptance;
    if (on_accepted)
        dialogue.acceptance = &acceptance;
    DialogueThread thread(*this, std::move(dialogue));
    thread.start();
    std::exception_ptr record_failure;
    bool accepted = false;
    if (on_accepted) {
        // A plain wait for the hand-over: no event loop runs on the caller's thread.
        std::unique_lock lock(acceptance.mutex);
        acceptance.changed.wait(lock, [&] { return acceptance.accepted || acceptance.finished; });
        accepted = acceptance.accepted;
        if (accepted) {
            lock.unlock();
            try {
                on_accepted();
            } catch (...) {
                record_failure = std::current_exception();
            }
            lock.lock();
            acceptance.recorded = true;
            acceptance.changed.notify_all();
        }
    }
    thread.wait();
    if (record_failure)
        std::rethrow_exception(record_failure);
    // Once the server has taken the mail, nothing after it makes the send a failure.
    if (thread.error() && !accepted)
        throw SmtpError(*thread.error());
}

} // namespace lindora
