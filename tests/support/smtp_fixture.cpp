/*
 * Runs a Python SMTP server as a child process and reads back what it recorded. The options become
 * command-line arguments; the server reports on standard output with READY and SESSION lines,
 * which read_line() takes one at a time, and leaves messages, sessions and counters as files in a
 * temporary folder that the accessors read anew on each call. stop() ends the process but keeps
 * that folder, so records stay readable until the next start() or the destructor. The certificate
 * folder and the trust in its CA are shared by all fixtures of the process.
 */
#include "tests/support/smtp_fixture.h"

#include "tests/support/host_process.h"
#include "tests/support/support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslConfiguration>

using namespace Qt::StringLiterals;

namespace lindora::test {

namespace {

const QString PYTHON = u"/usr/bin/python3"_s;

// Through the host bridge where the test runs under Wine (tests/support/host_process.h).
void start_python(QProcess& process, const QStringList& arguments) {
    const HostCommand command = host_command(PYTHON, arguments);
    process.start(command.program, command.arguments);
}

QString script() {
    return support_dir() + u"/smtp_server.py"_s;
}

// A missing file, invalid JSON and a top-level array all give the same empty object.
QJsonObject read_json(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

QString smtp_certificate_dir() {
    // Under Wine, Schannel trusts the test CA only from the user's root store, where
    // scripts/windows/test.sh puts it once; every test process then shares that CA.
    const QString shared = qEnvironmentVariable("LINDORA_SMTP_CERTIFICATE_DIR");
    if (!shared.isEmpty())
        return shared;
    // Made at the first call that gets here and removed at program exit, so later calls return the
    // same path and the CA stays the same for the whole run.
    static QTemporaryDir dir;
    return dir.path();
}

// Extends the default configuration, which only connections made afterwards pick up; call it
// before the client opens its socket.
void SmtpFixture::trust_test_ca() {
    static bool trusted = false;
    if (trusted)
        return;
    const QString ca = smtp_certificate_dir() + u"/ca.pem"_s;
    if (!QFile::exists(ca)) {
        // Let the server script make the certificates.
        QProcess make;
        start_python(make, {script(), u"--out"_s, smtp_certificate_dir() + u"/unused"_s,
                            u"--certs"_s, smtp_certificate_dir()});
        make.waitForStarted();
        // End of input asks the script to quit, as in stop(); the wait below then gives it up to a
        // minute.
        make.closeWriteChannel();
        make.waitForFinished(60000);
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(QSslCertificate::fromPath(ca));
    QSslConfiguration::setDefaultConfiguration(configuration);
    // Set only if ca.pem holds a readable certificate, so a failed attempt is tried again at the
    // next call.
    trusted = !QSslCertificate::fromPath(ca).isEmpty();
}

// Hands the message to the script's --decode mode through a temporary file and parses the JSON it
// prints. The result is empty when the file cannot be written, the script takes over a minute or
// its output is not a JSON object.
QJsonObject SmtpFixture::decode_message(const QByteArray& message, bool smtputf8_headers) {
    QTemporaryDir dir;
    const QString path = dir.path() + u"/message.eml"_s;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(message) != message.size())
        return {};
    // Flushes the buffered bytes before the other process opens the path; otherwise it could read
    // a short or empty file.
    file.close();
    QStringList arguments{script(), u"--decode"_s, path};
    if (smtputf8_headers)
        arguments.append(u"--smtputf8-headers"_s);
    QProcess decoder;
    decoder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    start_python(decoder, arguments);
    if (!decoder.waitForFinished(60000))
        return {};
    return QJsonDocument::fromJson(decoder.readAllStandardOutput()).object();
}

SmtpFixture::SmtpFixture() = default;

SmtpFixture::~SmtpFixture() {
    stop();
}

bool SmtpFixture::start(const SmtpServerOptions& options) {
    // Before out_ is replaced below: that deletes the old folder, into which a server still
    // running would be writing.
    stop();
    options_ = options;
    error_.clear();
    // Belongs to the folder: a count left from the previous run would make sessions() ask for
    // files that the new one does not have.
    sessions_seen_ = 0;
    out_ = std::make_unique<QTemporaryDir>();
    QStringList arguments{script(), u"--out"_s, out_->path(), u"--certs"_s, smtp_certificate_dir()};
    switch (options.tls) {
    case SmtpServerOptions::Tls::None:
        arguments << u"--tls"_s << u"none"_s;
        break;
    case SmtpServerOptions::Tls::StartTls:
        arguments << u"--tls"_s << u"starttls"_s;
        break;
    case SmtpServerOptions::Tls::Implicit:
        arguments << u"--tls"_s << u"implicit"_s;
        break;
    }
    // From here on, an option left at its off value (false, empty, 0) adds no argument, which
    // leaves the choice to the script.
    if (options.optional_starttls)
        arguments << u"--optional-starttls"_s;
    if (options.auth)
        arguments << u"--auth"_s << u"--user"_s << options.user << u"--password"_s
                  << options.password << u"--auth-mechanisms"_s
                  << options.auth_mechanisms.join(u',');
    if (options.auth_before_tls)
        arguments << u"--auth-before-tls"_s;
    if (options.smtputf8)
        arguments << u"--smtputf8"_s;
    if (!options.refuse_recipient.isEmpty())
        arguments << u"--refuse-recipient"_s << options.refuse_recipient;
    if (options.refuse_message)
        arguments << u"--refuse-message"_s;
    if (!options.auth_reply.isEmpty())
        arguments << u"--auth-reply"_s << options.auth_reply;
    if (!options.mail_reply.isEmpty())
        arguments << u"--mail-reply"_s << options.mail_reply;
    if (!options.data_reply.isEmpty())
        arguments << u"--data-reply"_s << options.data_reply;
    if (options.silent)
        arguments << u"--silent"_s;
    if (options.delay_seconds > 0)
        arguments << u"--delay"_s << QString::number(options.delay_seconds);
    if (options.inject_after_starttls)
        arguments << u"--inject-after-starttls"_s;
    if (options.untrusted_certificate)
        arguments << u"--untrusted-certificate"_s;
    if (options.sink)
        arguments << u"--sink"_s;
    if (options.refuse_ehlo)
        arguments << u"--refuse-ehlo"_s;
    if (options.ignore_quit)
        arguments << u"--ignore-quit"_s;
    if (options.quit_delay_seconds > 0)
        arguments << u"--quit-delay"_s << QString::number(options.quit_delay_seconds);
    switch (options.misbehaviour) {
    case SmtpServerOptions::Misbehaviour::None:
        break;
    case SmtpServerOptions::Misbehaviour::Slow:
        arguments << u"--misbehave"_s << u"slow"_s;
        break;
    case SmtpServerOptions::Misbehaviour::Endless:
        arguments << u"--misbehave"_s << u"endless"_s;
        break;
    case SmtpServerOptions::Misbehaviour::Extra:
        arguments << u"--misbehave"_s << u"extra"_s;
        break;
    case SmtpServerOptions::Misbehaviour::Drop:
        arguments << u"--misbehave"_s << u"drop"_s;
        break;
    }
    if (options.pipelining)
        arguments << u"--pipelining"_s;
    if (options.close_after > 0)
        arguments << u"--close-after"_s << QString::number(options.close_after);
    if (options.idle_drop_seconds > 0)
        arguments << u"--idle-drop"_s << QString::number(options.idle_drop_seconds);
    if (!options.shutdown_at.isEmpty())
        arguments << u"--shutdown-at"_s << options.shutdown_at;
    if (options.limit_per_connection > 0)
        arguments << u"--limit-per-connection"_s << QString::number(options.limit_per_connection);
    if (!options.limit_reply.isEmpty())
        arguments << u"--limit-reply"_s << options.limit_reply;
    if (!options.fail_at.isEmpty())
        arguments << u"--fail-at"_s << options.fail_at;
    if (!options.fail_reply.isEmpty())
        arguments << u"--fail-reply"_s << options.fail_reply;
    if (options.rate_limit_per_minute > 0)
        arguments << u"--rate-limit"_s << QString::number(options.rate_limit_per_minute);
    if (!options.xoauth2_tokens_file.isEmpty())
        arguments << u"--xoauth2-tokens"_s << options.xoauth2_tokens_file;
    if (options.xoauth2_disabled)
        arguments << u"--xoauth2-disabled"_s;

    process_ = std::make_unique<QProcess>();
    // Standard error goes to the test's own, so standard output carries just the lines that
    // read_line() parses.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    start_python(*process_, arguments);
    if (!process_->waitForStarted(30000)) {
        error_ = u"Testserver startet nicht: "_s + process_->errorString();
        return false;
    }
    QByteArray line;
    // Other lines ahead of READY are skipped, and each line has its own 60 seconds.
    while (read_line(line, 60000)) {
        if (!line.startsWith("READY "))
            continue;
        // Drops the six characters of "READY ", so READY {"port": 2525} leaves {"port": 2525}.
        const QJsonObject ready = QJsonDocument::fromJson(line.mid(6)).object();
        port_ = quint16(ready.value(u"port"_s).toInt());
        fqdn_ = ready.value(u"fqdn"_s).toString();
        if (!options_.keep_client_without_tls)
            trust_test_ca();
        return port_ != 0;
    }
    error_ = u"Testserver meldet sich nicht bereit."_s;
    stop();
    return false;
}

// Needs a live process_. Lines already buffered are returned even after the process has ended;
// false means no complete line came before the deadline or the exit.
bool SmtpFixture::read_line(QByteArray& line, int timeout_ms) {
    const QDeadlineTimer deadline(timeout_ms);
    while (!process_->canReadLine()) {
        if (process_->state() != QProcess::Running || deadline.hasExpired())
            return false;
        // Data may arrive without a line end, so the loop waits again with just the time left. At
        // least 1 ms, in case the deadline passes after the check above.
        process_->waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    line = process_->readLine().trimmed();
    return true;
}

void SmtpFixture::stop() {
    if (process_) {
        if (process_->state() != QProcess::NotRunning) {
            // The server's signal to quit; it is killed only if it is still running ten seconds
            // later.
            process_->closeWriteChannel();
            if (!process_->waitForFinished(10000)) {
                process_->kill();
                process_->waitForFinished(10000);
            }
        }
        process_.reset();
    }
    port_ = 0;
}

SmtpSettings SmtpFixture::settings() const {
    SmtpSettings settings;
    settings.host = u"localhost"_s;
    settings.port = port_;
    switch (options_.tls) {
    case SmtpServerOptions::Tls::None:
        settings.security = u"none"_s;
        break;
    case SmtpServerOptions::Tls::StartTls:
        settings.security = u"starttls"_s;
        break;
    case SmtpServerOptions::Tls::Implicit:
        settings.security = u"ssl"_s;
        break;
    }
    if (options_.auth) {
        settings.username = options_.user;
        settings.password = options_.password;
    }
    settings.sender_name = u"Lindora Verein"_s;
    settings.sender_email = u"verein@example.org"_s;
    return settings;
}

QList<QJsonObject> SmtpFixture::messages() const {
    QList<QJsonObject> records;
    if (!out_)
        return records;
    const QDir dir(out_->path());
    // Numbers are padded to four digits, so name order is numeric order. The pattern leaves out
    // session-0001.json in the same folder.
    const QStringList files =
        dir.entryList({u"[0-9][0-9][0-9][0-9].json"_s}, QDir::Files, QDir::Name);
    for (const QString& name : files)
        records.append(read_json(dir.filePath(name)));
    return records;
}

QByteArray SmtpFixture::raw_message(int index) const {
    if (!out_)
        return {};
    // File numbers start at 1: index 0 reads 0001.eml, index 11 reads 0012.eml.
    QFile file(out_->path() + u"/%1.eml"_s.arg(index + 1, 4, 10, QChar(u'0')));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

int SmtpFixture::quits() const {
    if (!out_)
        return 0;
    return int(QDir(out_->path()).entryList({u"quit-[0-9][0-9][0-9][0-9]"_s}, QDir::Files).size());
}

void SmtpFixture::set_minute(const QString& minute) const {
    if (!out_)
        return;
    QFile file(out_->path() + u"/minute.tmp"_s);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(minute.toUtf8());
    file.close();
    // The text is completed under another name first, so the server never reads half of it. The
    // old file has to go because QFile::rename() does not overwrite.
    QFile::remove(out_->path() + u"/minute"_s);
    QFile::rename(out_->path() + u"/minute.tmp"_s, out_->path() + u"/minute"_s);
}

int SmtpFixture::connections() const {
    if (!out_)
        return 0;
    QFile file(out_->path() + u"/connections"_s);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toInt();
}

// Each SESSION line carries the running total: after "SESSION 3", session-0001.json to
// session-0003.json are read. The total is kept between calls, as a line can be read only once;
// asking for 2 when 3 are known returns all three without waiting. On a timeout, or after stop(),
// the list may be shorter than count, so callers should check its size.
QList<QJsonObject> SmtpFixture::sessions(int count, int timeout_ms) {
    QByteArray line;
    // timeout_ms applies to each line anew. The test of process_ comes first because read_line()
    // dereferences it.
    while (process_ && sessions_seen_ < count && read_line(line, timeout_ms)) {
        if (line.startsWith("SESSION "))
            sessions_seen_ = line.mid(8).toInt();
    }
    QList<QJsonObject> records;
    for (int i = 1; i <= sessions_seen_; ++i)
        records.append(read_json(out_->path() + u"/session-%1.json"_s.arg(i, 4, 10, QChar(u'0'))));
    return records;
}

} // namespace lindora::test
