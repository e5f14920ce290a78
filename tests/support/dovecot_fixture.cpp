/*
 * Runs a real Dovecot IMAP server, and a Python proxy placed in front of an IMAP port, as child
 * processes for tests. Starting the server writes its configuration, password file and mail
 * folders below a fresh temporary directory, launches it in the foreground and polls until it
 * greets. Tests then connect with the settings it hands out and read the delivered mails straight
 * from the Maildir on disk. Both classes stop an earlier process before starting anew and keep
 * their directory after stopping, so mails, logs and the cut count stay readable until the next
 * start or destruction.
 */
#include "tests/support/dovecot_fixture.h"

#include "tests/support/host_process.h"
#include "tests/support/smtp_fixture.h"
#include "tests/support/support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace lindora::test {

namespace {

const QString DOVECOT = u"/usr/sbin/dovecot"_s;

// Listening on port 0 lets the system choose an unused port. The listener closes on return, which
// leaves the number free for Dovecot to bind.
quint16 free_port() {
    QTcpServer server;
    server.listen(QHostAddress(u"127.0.0.1"_s), 0);
    return server.serverPort();
}

bool write_file(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(content) == content.size();
}

// The USER variable is the fallback for a user id without a passwd entry, as can happen in a
// container.
QString account_name() {
#ifndef _WIN32
    if (const passwd* entry = getpwuid(getuid()))
        return QString::fromLocal8Bit(entry->pw_name);
#endif
    return qEnvironmentVariable("USER");
}

QString group_name() {
#ifndef _WIN32
    if (const group* entry = getgrgid(getgid()))
        return QString::fromLocal8Bit(entry->gr_name);
#endif
    return account_name();
}

// A greeting from the port: Dovecot is up.
bool greets(quint16 port) {
    // An accepted connection is not enough: the server counts as up once a full line starting with
    // "* OK" has arrived. The line may come in pieces, so reading goes on until a newline or until
    // 3 seconds have passed.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(u"127.0.0.1"_s), port);
    if (!socket.waitForConnected(1000))
        return false;
    QByteArray line;
    const QDeadlineTimer deadline(3000);
    while (!line.contains('\n') && !deadline.hasExpired()) {
        if (socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            line += socket.readAll();
    }
    return line.startsWith("* OK");
}

uint uid() {
#ifndef _WIN32
    return getuid();
#else
    return 0;
#endif
}

uint gid() {
#ifndef _WIN32
    return getgid();
#else
    return 0;
#endif
}

} // namespace

DovecotFixture::DovecotFixture() = default;

DovecotFixture::~DovecotFixture() {
    stop();
}

bool DovecotFixture::available() {
#ifdef _WIN32
    // Dovecot runs on the Linux host; its folders are not the Windows program's to read.
    return false;
#else
    return QFileInfo::exists(DOVECOT);
#endif
}

// On failure error_ holds the reason, including Dovecot's own output if it launched but did not
// greet. The call blocks until the server answers, for up to about 20 seconds of polling after the
// launch.
bool DovecotFixture::start(const DovecotOptions& options) {
    // The old server must be gone before dir_ is replaced below, because replacing it deletes the
    // directory that server works in.
    stop();
    // Kept because settings(), mails() and the folder methods need the user name and password
    // after this call.
    options_ = options;
    if (!QFileInfo::exists(DOVECOT)) {
        error_ = u"dovecot-imapd ist nicht installiert"_s;
        return false;
    }
    SmtpFixture::trust_test_ca();
    const QString certs = smtp_certificate_dir();
    dir_ = std::make_unique<QTemporaryDir>();
    const QString root = dir_->path();
    for (const char* sub : {"run", "state", "home"})
        QDir(root).mkpath(QString::fromLatin1(sub));
    imap_port_ = free_port();
    imaps_port_ = free_port();
    QString user = account_name();
    QString group = group_name();
    QString login_user = user;
    uint mail_uid = uid();
    uint mail_gid = gid();
#ifndef _WIN32
    if (uid() == 0) {
        // Dovecot runs no login process as root: as root (a container's CI), its own users
        // take the parts that must not be root, and they need to reach the folder.
        user = u"dovecot"_s;
        group = u"dovecot"_s;
        login_user = u"dovenull"_s;
        // A temporary directory is created for its owner alone. Mode 0755 lets Dovecot's other
        // accounts enter and read it without being able to write to its top level.
        const QFileDevice::Permissions open = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                              QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                              QFileDevice::ExeOther;
        QFile::setPermissions(root, open);
        // Nor does it store mail as root.
        if (const passwd* entry = getpwnam("dovecot")) {
            mail_uid = entry->pw_uid;
            mail_gid = entry->pw_gid;
            // The user's home and Maildir are created below home under the mail user's id, so that
            // user must own the folder. Without a dovecot account the ids stay those of root.
            if (::chown(QFile::encodeName(root + u"/home"_s).constData(), mail_uid, mail_gid) != 0)
                qWarning("dovecot fixture: chown failed");
        }
    }
#endif

    // One passwd-file line, for example anna:{PLAIN}secret; the prefix tells Dovecot that the
    // password is stored unhashed.
    write_file(root + u"/passwd"_s,
               (options.user + u":{PLAIN}"_s + options.password + u"\n"_s).toUtf8());

    QString mailboxes;
    for (const QString& folder : options.folders) {
        QString quoted = folder;
        // Backslashes are doubled first. In the other order, the backslash put before a quote
        // would itself be doubled and the quote would end the name early.
        quoted.replace(u"\\"_s, u"\\\\"_s).replace(u"\""_s, u"\\\""_s);
        mailboxes += u"  mailbox \"%1\" {\n    auto = create\n"_s.arg(quoted);
        // The \Sent mark lets a client find the sent folder by its role instead of its name.
        if (options.special_use && folder == options.sent_folder)
            mailboxes += u"    special_use = \\Sent\n"_s;
        mailboxes += u"  }\n"_s;
    }

    QString oauth;
    // A port of 0 leaves OAuth out. Otherwise Dovecot posts each token to the introspection
    // endpoint on that local port and accepts it if the reply's active field is true. This passdb
    // is limited to the two token mechanisms, so password logins do not reach it.
    if (options.oauth_port) {
        write_file(root + u"/oauth2.conf.ext"_s,
                   u"introspection_mode = post\n"
                   u"introspection_url = http://127.0.0.1:%1/introspect\n"
                   u"force_introspection = yes\n"
                   u"username_attribute = username\n"
                   u"active_attribute = active\n"
                   u"active_value = true\n"_s.arg(options.oauth_port)
                       .toUtf8());
        oauth = u"passdb {\n  driver = oauth2\n  mechanisms = xoauth2 oauthbearer\n"
                u"  args = %1/oauth2.conf.ext\n}\n"_s.arg(root);
    }
    QString quota;
    QString plugins;
    // A limit of 0 means no quota. The plugin has to be loaded as well as configured, hence two
    // fragments for two places in the file; 100 gives the rule *:storage=100K.
    if (options.quota_kib > 0) {
        plugins = u"mail_plugins = $mail_plugins quota\n"_s;
        quota = u"plugin {\n  quota = count:Postfach\n  quota_rule = *:storage=%1K\n"
                u"  quota_vsizes = yes\n}\n"_s.arg(options.quota_kib);
    }

    // The first arg call fills %1 to %9 at once. Each later call fills the lowest number left, so
    // their order must follow %10 to %14, and login_user comes last although its marker stands
    // near the top. %u has no digit and stays for Dovecot to expand to the user name.
    // first_valid_uid = 0 admits low user ids, which Dovecot would otherwise refuse for mail.
    const QString config =
        u"base_dir = %1/run\n"
        u"state_dir = %1/state\n"
        u"instance_name = lindora-test-%2\n"
        u"log_path = %1/dovecot.log\n"
        u"info_log_path = %1/dovecot.log\n"
        u"default_internal_user = %3\n"
        u"default_internal_group = %4\n"
        u"default_login_user = %14\n"
        u"protocols = imap\n"
        u"listen = 127.0.0.1\n"
        u"ssl = yes\n"
        u"ssl_cert = <%5/server.pem\n"
        u"ssl_key = <%5/server.key\n"
        u"disable_plaintext_auth = no\n"
        u"auth_mechanisms = plain login xoauth2 oauthbearer\n"
        u"auth_verbose = yes\n"
        u"first_valid_uid = 0\n"
        u"mail_location = maildir:~/Maildir\n"
        u"mail_save_crlf = yes\n"
        u"%6"
        u"passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u %1/passwd\n}\n"
        u"%7"
        u"userdb {\n  driver = static\n  args = uid=%12 gid=%13 home=%1/home/%u\n}\n"
        u"namespace inbox {\n  inbox = yes\n  separator = /\n%8}\n"
        u"%9"
        u"service imap-login {\n"
        u"  inet_listener imap {\n    address = 127.0.0.1\n    port = %10\n  }\n"
        u"  inet_listener imaps {\n    address = 127.0.0.1\n    port = %11\n    ssl = yes\n  }\n"
        u"  chroot =\n"
        u"}\n"
        u"service anvil {\n  chroot =\n}\n"
        u"service stats {\n  chroot =\n}\n"_s
            .arg(root, QString::number(imap_port_), user, group, certs, plugins, oauth, mailboxes,
                 quota)
            .arg(imap_port_)
            .arg(imaps_port_)
            .arg(mail_uid)
            .arg(mail_gid)
            .arg(login_user);
    write_file(root + u"/dovecot.conf"_s, config.toUtf8());

    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->setStandardOutputFile(root + u"/dovecot.out"_s);
    // With -F Dovecot stays in the foreground instead of detaching, so process_ remains the master
    // process that stop() can end and whose state the loop below can watch.
    const HostCommand command =
        host_command(DOVECOT, {u"-F"_s, u"-c"_s, root + u"/dovecot.conf"_s});
    process_->start(command.program, command.arguments);
    if (!process_->waitForStarted(10000)) {
        error_ = u"dovecot startet nicht: "_s + process_->errorString();
        return false;
    }
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        // A server that has already exited, say over a configuration error, will not greet any
        // more; leaving here reports it without waiting out the deadline.
        if (process_->state() != QProcess::Running)
            break;
        if (greets(imap_port_) && greets(imaps_port_ ? imap_port_ : imap_port_))
            return true;
        QThread::msleep(50);
    }
    error_ = u"dovecot meldet sich nicht: "_s + log();
    stop();
    return false;
}

// Asks the process to end and kills it if it is still there after 10 seconds. Calling it with
// nothing running does nothing, so start() and the destructor can call it freely.
void DovecotFixture::stop() {
    if (process_) {
        process_->terminate();
        if (!process_->waitForFinished(10000)) {
            process_->kill();
            process_->waitForFinished(10000);
        }
        process_.reset();
    }
}

// Describes the TLS port, which is why security is "ssl". Call it after a successful start(),
// which sets the port and the login.
ImapSettings DovecotFixture::settings() const {
    ImapSettings settings;
    settings.copy = true;
    settings.host = u"localhost"_s;
    settings.port = imaps_port_;
    settings.security = u"ssl"_s;
    settings.username = options_.user;
    settings.password = options_.password;
    return settings;
}

// Takes the folder's directory name without its leading dot: "Sent" reads Maildir/.Sent, while
// INBOX is the Maildir itself. Mails in cur come before those in new, each group sorted by file
// name. The list is empty before the first start.
QList<DovecotFixture::StoredMail> DovecotFixture::mails(const QString& folder_dir) const {
    QList<StoredMail> found;
    if (!dir_)
        return found;
    const QString box = dir_->path() + u"/home/"_s + options_.user + u"/Maildir/"_s +
                        (folder_dir == u"INBOX"_s ? QString() : u"."_s + folder_dir);
    for (const char* sub : {"/cur", "/new"}) {
        QDir dir(box + QString::fromLatin1(sub));
        const QFileInfoList files = dir.entryInfoList(QDir::Files, QDir::Name);
        for (const QFileInfo& info : files) {
            QFile file(info.filePath());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            StoredMail mail;
            mail.bytes = file.readAll();
            // Maildir keeps the flags in the file name after ":2,": a name ending in ":2,FS" gives
            // "FS", flagged and seen. A name without that mark leaves the flags empty.
            const qsizetype flags_at = info.fileName().indexOf(u":2,"_s);
            if (flags_at >= 0)
                mail.flags = info.fileName().mid(flags_at + 3);
            // Dovecot keeps a message's internal date as the modification time of its Maildir
            // file.
            mail.internal_date = info.lastModified();
            found.append(mail);
        }
    }
    return found;
}

QString DovecotFixture::maildir() const {
    return dir_ ? dir_->path() + u"/home/"_s + options_.user + u"/Maildir"_s : QString();
}

QStringList DovecotFixture::folder_dirs() const {
    if (!dir_)
        return {};
    // Maildir subfolders start with a dot, so they count as hidden and would be left out without
    // QDir::Hidden. INBOX is not listed, and the names keep their dot.
    return QDir(dir_->path() + u"/home/"_s + options_.user + u"/Maildir"_s)
        .entryList({u".*"_s}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

QString DovecotFixture::log() const {
    if (!dir_)
        return {};
    QFile file(dir_->path() + u"/dovecot.log"_s);
    QFile out(dir_->path() + u"/dovecot.out"_s);
    QString text;
    if (out.open(QIODevice::ReadOnly))
        text += QString::fromUtf8(out.readAll());
    // The server's output is taken whole, but its log is cut to the last 4000 bytes to keep error
    // messages readable.
    if (file.open(QIODevice::ReadOnly))
        text += QString::fromUtf8(file.readAll().right(4000));
    return text;
}

ImapCutProxy::ImapCutProxy() = default;

ImapCutProxy::~ImapCutProxy() {
    stop();
}

// Standard output carries the handshake and is read here, while the script's errors go through to
// the test's own error stream. The script is given the port to connect to and the file in which
// cuts() looks for the count.
bool ImapCutProxy::start(quint16 upstream_port) {
    stop();
    dir_ = std::make_unique<QTemporaryDir>();
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const HostCommand command =
        host_command(u"/usr/bin/python3"_s,
                     {support_dir() + u"/imap_cut_proxy.py"_s, u"--upstream"_s,
                      QString::number(upstream_port), u"--count"_s, dir_->path() + u"/cuts"_s});
    process_->start(command.program, command.arguments);
    if (!process_->waitForStarted(10000))
        return false;
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && process_->state() == QProcess::Running) {
        // Waiting for a whole line keeps a half-received port number from being parsed. The short
        // wait lets the loop check the deadline and the process state again.
        if (!process_->canReadLine()) {
            process_->waitForReadyRead(200);
            continue;
        }
        const QByteArray line = process_->readLine().trimmed();
        if (line.startsWith("READY ")) {
            // "READY 40123" gives 40123. Text that is not a number gives 0, which counts as a
            // failed start.
            port_ = quint16(line.mid(6).toUInt());
            return port_ != 0;
        }
    }
    return false;
}

void ImapCutProxy::stop() {
    if (process_) {
        process_->terminate();
        if (!process_->waitForFinished(10000)) {
            process_->kill();
            process_->waitForFinished(10000);
        }
        process_.reset();
    }
    port_ = 0;
}

// Gives 0 before the first start, and also while the count file is absent or holds no number.
int ImapCutProxy::cuts() const {
    if (!dir_)
        return 0;
    QFile file(dir_->path() + u"/cuts"_s);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toInt();
}

} // namespace lindora::test
