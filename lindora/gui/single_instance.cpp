#include "lindora/gui/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#ifndef Q_OS_WIN
#include <QFile>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

constexpr int CONNECT_TIMEOUT_MS = 2000;
// A running interface answers once its event loop is free; a run that sends mail can keep it
// busy for longer, and the request waits in the socket meanwhile.
constexpr int ANSWER_TIMEOUT_MS = 3000;
constexpr qint64 MAX_REQUEST_BYTES = 64;

const QByteArray SHOW_REQUEST = "show\n";
const QByteArray PING_REQUEST = "ping\n";
const QByteArray QUIT_REQUEST = "quit\n";
const QByteArray ANSWER = "ok\n";

QString current_user() {
#ifdef Q_OS_WIN
    return qEnvironmentVariable("USERDOMAIN") + u'\\' + qEnvironmentVariable("USERNAME");
#else
    return QString::number(::getuid());
#endif
}

#ifndef Q_OS_WIN
// Longer socket paths do not fit the system's address structure.
constexpr qsizetype MAX_SOCKET_PATH = 100;

// A folder that only this user can enter: owned by the user, mode 0700, no symbolic link.
bool is_private_folder(const QString& path) {
    struct stat info {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &info) == 0 &&
           S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 0777) == 0700;
}

// The user's runtime folder when it is the user's own, else a folder of our own inside the
// data folder; empty when neither is private (then the interface runs without the guard).
QString private_socket_folder(const QString& data_folder) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (is_private_folder(runtime))
        return runtime;
    const QString own = data_folder + u"/.lindora-ipc"_s;
    const QByteArray native = QFile::encodeName(own);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) {
        if (::mkdir(native.constData(), 0700) != 0)
            return QString();
    } else if (S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
               (info.st_mode & 0777) != 0700) {
        // Ours, but opened up: closed again.
        ::chmod(native.constData(), 0700);
    }
    return is_private_folder(own) ? own : QString();
}

// A socket file that someone else made is never used nor removed.
bool is_foreign_socket(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return info.st_uid != ::getuid() || !S_ISSOCK(info.st_mode);
}
#endif

} // namespace

QString single_instance_name(const QString& data_dir) {
    const QFileInfo info(data_dir);
    QString folder = info.canonicalFilePath();
    if (folder.isEmpty()) {
        folder = QDir::cleanPath(info.absoluteFilePath());
    }
#ifdef Q_OS_WIN
    // Windows paths do not tell case apart.
    folder = folder.toLower();
#endif
    const QByteArray key = (current_user() + u'\n' + folder).toUtf8();
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32));
    const QString name = u"lindora-"_s + hash;
#ifdef Q_OS_WIN
    // A named pipe; the user's name is part of the key, and the pipe admits that user only.
    return name;
#else
    // Never in a shared folder such as the temporary one, where another account could take
    // the name first: in the user's own runtime folder, or inside the data folder.
    const QString folder_for_socket = private_socket_folder(folder);
    const QString path = folder_for_socket + u'/' + name;
    return folder_for_socket.isEmpty() || path.size() > MAX_SOCKET_PATH ? QString() : path;
#endif
}

SingleInstance::SingleInstance(const QString& data_dir, QObject* parent)
    : QObject(parent), name_(single_instance_name(data_dir)) {}

SingleInstance::~SingleInstance() = default;

SingleInstance::Start SingleInstance::start(bool show_window) {
    if (name_.isEmpty()) {
        // No private place for the socket: the interface runs without the guard.
        return Start::First;
    }
#ifndef Q_OS_WIN
    if (is_foreign_socket(name_)) {
        return Start::First;
    }
#endif
    if (_hand_over(show_window)) {
        return Start::HandedOver;
    }
    if (_listen()) {
        return Start::First;
    }
    // Someone took the name between the two steps, or a killed instance left its socket file.
    if (_hand_over(show_window)) {
        return Start::HandedOver;
    }
#ifndef Q_OS_WIN
    if (is_foreign_socket(name_)) {
        return Start::First;
    }
#endif
    QLocalServer::removeServer(name_);
    _listen();
    return Start::First;
}

bool SingleInstance::is_listening() const {
    return server_ != nullptr && server_->isListening();
}

bool SingleInstance::_hand_over(bool show_window) const {
    QLocalSocket socket;
    socket.connectToServer(name_);
    // A socket file without a server refuses at once; only a live interface accepts.
    if (!socket.waitForConnected(CONNECT_TIMEOUT_MS)) {
        return false;
    }
#ifdef SO_PEERCRED
    // Only an interface of this very user may take the request.
    struct ucred peer {};
    socklen_t length = sizeof(peer);
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) !=
            0 ||
        peer.uid != ::getuid()) {
        socket.abort();
        return false;
    }
#endif
    socket.write(show_window ? SHOW_REQUEST : PING_REQUEST);
    socket.flush();
    socket.waitForBytesWritten(CONNECT_TIMEOUT_MS);
    // Waiting for the answer keeps the request from being lost when this process ends at once.
    while (socket.bytesAvailable() < ANSWER.size() && socket.waitForReadyRead(ANSWER_TIMEOUT_MS)) {
    }
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::_listen() {
    if (server_ == nullptr) {
        server_ = new QLocalServer(this);
        // Only the same user may connect.
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        connect(server_, &QLocalServer::newConnection, this, &SingleInstance::_accept);
    }
    return server_->listen(name_);
}

void SingleInstance::_accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                // Nothing but a short request line is expected.
                if (socket->bytesAvailable() > MAX_REQUEST_BYTES) {
                    socket->abort();
                }
                return;
            }
            const QByteArray request = socket->readLine(MAX_REQUEST_BYTES);
            socket->write(ANSWER);
            socket->flush();
            socket->disconnectFromServer();
            if (request == SHOW_REQUEST) {
                Q_EMIT show_requested();
            } else if (request == QUIT_REQUEST) {
                quit_requested_ = true;
                Q_EMIT quit_requested();
            }
        });
    }
}

QuitOutcome request_quit(const QString& data_dir, int wait_ms) {
    const QString name = single_instance_name(data_dir);
    QDeadlineTimer deadline(wait_ms);
    {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (!socket.waitForConnected(CONNECT_TIMEOUT_MS)) {
            return QuitOutcome::NotRunning;
        }
        socket.write(QUIT_REQUEST);
        socket.flush();
        socket.waitForBytesWritten(CONNECT_TIMEOUT_MS);
        while (socket.bytesAvailable() < ANSWER.size() &&
               socket.waitForReadyRead(ANSWER_TIMEOUT_MS)) {
        }
        socket.disconnectFromServer();
    }
    // The interface ends after the run it is doing; it has ended when nobody listens any more.
    for (;;) {
        QLocalSocket probe;
        probe.connectToServer(name);
        if (!probe.waitForConnected(CONNECT_TIMEOUT_MS)) {
            return QuitOutcome::Ended;
        }
        probe.abort();
        if (deadline.hasExpired()) {
            return QuitOutcome::StillRunning;
        }
        QThread::msleep(200);
    }
}

} // namespace lindora
