/*
 * Turns what the SMTP fixture has recorded into plain values for tests, and offers two file
 * helpers that work differently on Windows and elsewhere. An Inbox gets its server options on
 * construction and hands them over in start(). Its reading methods share one mark, the number of
 * messages to skip, which forget_messages() moves forward.
 */
#include "tests/test_service_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace Qt::StringLiterals;

namespace lindora::test {

namespace {

// Depth first, as a mail client walks the parts.
void collect_parts(const QJsonObject& part, ReceivedMail& mail) {
    const QString type = part[u"content_type"_s].toString();
    // A part with children counts only as a container: its own type is ignored. Among the leaves
    // the first non-empty text and HTML win, while image types add up.
    if (part.contains(u"parts"_s)) {
        for (const QJsonValue& child : part[u"parts"_s].toArray())
            collect_parts(child.toObject(), mail);
    } else if (type == u"text/plain"_s && mail.text.isEmpty()) {
        mail.text = part[u"text"_s].toString();
    } else if (type == u"text/html"_s && mail.html.isEmpty()) {
        mail.html = part[u"text"_s].toString();
    } else if (type.startsWith(u"image/"_s)) {
        mail.images.append(type);
    }
}

} // namespace

Inbox::Inbox(int delay_ms, bool keep_messages) {
    // Dividing by 1000.0 keeps fractions: 250 ms becomes 0.25 s, where integer division would give
    // 0.
    options_.delay_seconds = delay_ms / 1000.0;
    options_.sink = !keep_messages;
}

bool Inbox::start() {
    const bool started = server_.start(options_);
    if (!started)
        qWarning("SMTP fixture: %s", qPrintable(server_.error()));
    return started;
}

void Inbox::forget_messages() {
    // Nothing is deleted. With 3 messages stored the mark becomes 3, so messages() starts at
    // record index 3 and count() subtracts 3.
    forgotten_ = all_messages();
}

QList<ReceivedMail> Inbox::messages() const {
    QList<ReceivedMail> mails;
    const QList<QJsonObject> records = server_.messages();
    for (const QJsonObject& record : records.mid(forgotten_)) {
        ReceivedMail mail;
        const QJsonObject envelope = record[u"envelope"_s].toObject();
        for (const QJsonValue& rcpt : envelope[u"rcpt_tos"_s].toArray())
            mail.recipients.append(rcpt.toString());
        mail.sender = envelope[u"mail_from"_s].toString();
        const QJsonObject message = record[u"message"_s].toObject();
        mail.subject = message[u"subject"_s].toString();
        collect_parts(message[u"tree"_s].toObject(), mail);
        mails.append(mail);
    }
    return mails;
}

int Inbox::count() const {
    return all_messages() - forgotten_;
}

int Inbox::all_messages() const {
    // Counts file names without parsing any JSON, which keeps polling cheap. Only four-digit names
    // match, such as 0001.json.
    return int(
        QDir(server_.output_dir()).entryList({u"[0-9][0-9][0-9][0-9].json"_s}, QDir::Files).size());
}

bool Inbox::wait_for(int wanted, int timeout_ms) const {
    const QDeadlineTimer deadline(timeout_ms);
    // The count is tested before the deadline, so messages already there succeed even with a
    // timeout of 0.
    while (count() < wanted) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

UnreadableFile::UnreadableFile(const QString& path) {
#ifdef Q_OS_WIN
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1)
        return;
    // Must be closed first: the open below shares nothing and would fail against our own write
    // handle.
    file.close();
    // Held without any sharing: every other open fails with a sharing violation.
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    HANDLE handle = CreateFileW(native.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    // Stored only when valid, since the destructor closes whatever is not null.
    handle_ = handle;
    ok_ = true;
#else
    // A regular file whose every read fails with EIO, in whatever process opens it.
    ok_ = QFile::link(u"/proc/self/mem"_s, path);
#endif
}

UnreadableFile::~UnreadableFile() {
#ifdef Q_OS_WIN
    if (handle_ != nullptr)
        CloseHandle(static_cast<HANDLE>(handle_));
#endif
}

bool file_open_in_process(const QString& path) {
#ifdef Q_OS_WIN
    // SQLite opens without delete sharing, so an open file cannot be renamed.
    const QString moved = path + u".moved"_s;
    if (!QFile::rename(path, moved))
        return true;
    // Puts the name back, so the probe leaves the file where it was.
    QFile::rename(moved, path);
    return false;
#else
    // The links in /proc/self/fd show resolved paths, so a path through a symbolic link would not
    // match unresolved.
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir fds(u"/proc/self/fd"_s);
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == target)
            return true;
    }
    return false;
#endif
}

} // namespace lindora::test
