#include "lindora/service/outcome_journal.h"

#include "lindora/base/errors.h"
#include "lindora/base/paths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <optional>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// Room for some hundred records; a run stops at the first mail it could not log, so one
// record per run is the rule.
constexpr qint64 JOURNAL_BYTES = 4096;
// Enough for the write-ahead log to take a few pages more.
constexpr qint64 RESERVE_BYTES = 1024 * 1024;

bool write_through(QFile& file) {
    if (!file.flush())
        return false;
#ifdef _WIN32
    return ::_commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

[[noreturn]] void throw_journal(const QString& path, const QString& reason) {
    throw Error(u"Die Datei %1, die gesendete Mails sichert, wenn das Versandprotokoll nicht "
                u"geschrieben werden kann, lässt sich nicht anlegen: %2. Es wurde nichts "
                u"gesendet. Bitte Platz auf dem Laufwerk schaffen und die Schreibrechte des "
                u"Ordners prüfen."_s.arg(QDir::toNativeSeparators(path), reason));
}

// Allocated by writing zeros: a sparse file would need its blocks only when written.
bool fill_zeros(QFile& file, qint64 from, qint64 to) {
    if (!file.seek(from))
        return false;
    const QByteArray zeros(int(std::min<qint64>(to - from, 64 * 1024)), '\0');
    for (qint64 at = from; at < to;) {
        const qint64 chunk = std::min<qint64>(to - at, zeros.size());
        if (file.write(zeros.constData(), chunk) != chunk)
            return false;
        at += chunk;
    }
    return write_through(file);
}

// The first line of a journal: the format's name and version, then the database's identity.
constexpr char MAGIC[] = "LINDORA-OUTCOME-JOURNAL ";
constexpr int VERSION = 1;

// Which file the journal's row numbers belong to: the database file itself (device and
// inode, on Windows volume and file index), whatever name it is reached by. A copy put in
// its place is another file, whose rows are other mails.
QByteArray database_identity(const QString& db_path) {
#ifdef _WIN32
    const HANDLE handle = CreateFileW(QDir::toNativeSeparators(db_path).toStdWString().c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return "none";
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(handle, &info);
    CloseHandle(handle);
    if (!ok)
        return "none";
    return "win:" + QByteArray::number(quint64(info.dwVolumeSerialNumber), 16) + ':' +
           QByteArray::number((quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow, 16);
#else
    struct stat info {};
    if (::stat(QFile::encodeName(db_path).constData(), &info) != 0)
        return "none";
    return "unix:" + QByteArray::number(quint64(info.st_dev), 16) + ':' +
           QByteArray::number(quint64(info.st_ino), 16);
#endif
}

[[noreturn]] void throw_foreign(const QString& path, const QString& what) {
    throw Error(u"Die Datei %1 ist %2. Lindora wertet sie nicht aus und vermerkt keine Mail "
                u"als gesendet; es wurde nichts gesendet. Bitte die Datei beiseitelegen oder "
                u"löschen: Mails, die nur dort vermerkt waren, könnten dann noch einmal "
                u"gesendet werden."_s.arg(QDir::toNativeSeparators(path), what));
}

// The records of a journal body: one number and a line break each, then zeros. A record cut
// short by a crash has no line break yet and does not count. Nothing when the body is not
// of that form.
std::optional<QList<qint64>> parse_records(const QByteArray& body, qint64* used) {
    const qsizetype zero = body.indexOf('\0');
    const QByteArray text = zero >= 0 ? body.left(zero) : body;
    for (qsizetype at = zero; at >= 0 && at < body.size(); ++at) {
        if (body.at(at) != '\0')
            return std::nullopt;
    }
    const qsizetype complete = text.lastIndexOf('\n') + 1;
    QList<qint64> rows;
    for (const QByteArray& line : text.left(complete).split('\n')) {
        if (line.isEmpty())
            continue;
        if (line.size() > 18 || line.startsWith('0') ||
            !std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        rows.append(line.toLongLong());
    }
    for (const char c : text.mid(complete)) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    // Also an empty line between records is no part of the format.
    if (text.left(complete).contains("\n\n") || text.startsWith('\n'))
        return std::nullopt;
    *used = complete;
    return rows;
}

} // namespace

QString OutcomeJournal::journal_path(const QString& db_path) {
    return db_path + u".sent"_s;
}

QString OutcomeJournal::reserve_path(const QString& db_path) {
    return db_path + u".reserve"_s;
}

OutcomeJournal::OutcomeJournal(const QString& db_path)
    : path_(journal_path(db_path)), reserve_(reserve_path(db_path)) {
    header_ =
        QByteArray(MAGIC) + QByteArray::number(VERSION) + ' ' + database_identity(db_path) + '\n';
    // Beside the members' data, readable by the user only like the database; a planted link
    // or another user's file is refused before anything is written to it.
    QFile file;
    if (!file.open(open_own_file(path_, true), QIODevice::ReadWrite, QFileDevice::AutoCloseHandle))
        throw_journal(path_, file.errorString());
    const qint64 size = file.size();
    const QByteArray bytes = file.read(JOURNAL_BYTES + 1);
    file.close();
    bool fresh = size == 0;
    if (!fresh && bytes.startsWith(MAGIC)) {
        const qsizetype line_end = bytes.indexOf('\n');
        const QList<QByteArray> fields = bytes.left(line_end).split(' ');
        if (line_end < 0 || fields.size() != 3)
            throw_foreign(path_, u"beschädigt"_s);
        if (fields.at(1) != QByteArray::number(VERSION))
            throw_foreign(path_, u"von einer anderen Lindora-Version geschrieben"_s);
        qint64 used = 0;
        const std::optional<QList<qint64>> rows = parse_records(bytes.mid(line_end + 1), &used);
        // Only a run that ended while it laid the file out leaves it short, with no records.
        if (!rows || (size != JOURNAL_BYTES && !rows->isEmpty()))
            throw_foreign(path_, u"beschädigt"_s);
        if (size != JOURNAL_BYTES || bytes.left(line_end + 1) != header_) {
            // Another database's rows would mark other mails; without rows it is only stale.
            if (!rows->isEmpty())
                throw_foreign(path_, u"das Sendejournal einer anderen Datenbankdatei"_s);
            fresh = true;
        } else {
            rows_ = *rows;
            end_ = line_end + 1 + used;
        }
    } else if (!fresh) {
        // An earlier release wrote numbers only, in a file of exactly its size; a file of any
        // other shape was not written by this program.
        qint64 used = 0;
        const std::optional<QList<qint64>> rows =
            size == JOURNAL_BYTES ? parse_records(bytes, &used) : std::nullopt;
        if (!rows)
            throw_foreign(path_, u"kein Sendejournal von Lindora"_s);
        if (rows->isEmpty()) {
            fresh = true;
        } else {
            rows_ = *rows;
            end_ = used;
            legacy_ = true;
        }
    }
    if (fresh)
        _write_fresh();

    _take_reserve();
}

// The reserve is made once and kept between runs: only a missing or short one (given back
// to a full disk, or cut short by a crash) is written again, so a run with nothing to do
// writes no file.
void OutcomeJournal::_take_reserve() {
#ifndef _WIN32
    // Looked at without following a link; a plain file of the right size is left as it is,
    // anything else goes through the checked open below, which refuses a link.
    struct stat info {};
    if (::lstat(QFile::encodeName(reserve_).constData(), &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_uid == ::geteuid() && info.st_size >= RESERVE_BYTES)
        return;
#else
    if (!is_link_or_junction(reserve_) && QFileInfo(reserve_).isFile() &&
        QFileInfo(reserve_).size() >= RESERVE_BYTES)
        return;
#endif
    QFile reserve;
    if (!reserve.open(open_own_file(reserve_, true), QIODevice::ReadWrite,
                      QFileDevice::AutoCloseHandle))
        return;
    if (reserve.size() < RESERVE_BYTES && !fill_zeros(reserve, reserve.size(), RESERVE_BYTES)) {
        // A nearly full disk: what could not be reserved is given back at once.
        reserve.close();
        QFile::remove(reserve_);
    }
}

OutcomeJournal::~OutcomeJournal() = default;

void OutcomeJournal::_write_fresh() {
    // The header and the zeros in one go over the file's own space: no free space needed once
    // it has its size.
    QFile file;
    if (!file.open(open_own_file(path_, true), QIODevice::ReadWrite, QFileDevice::AutoCloseHandle))
        throw_journal(path_, file.errorString());
    const qint64 size = file.size();
    QByteArray content = header_;
    content.append(QByteArray(JOURNAL_BYTES - content.size(), '\0'));
    if (!file.seek(0) || file.write(content) != content.size() || !write_through(file)) {
        const QString reason = file.errorString();
        if (size == 0)
            file.resize(0);
        throw_journal(path_, reason);
    }
    if (size > JOURNAL_BYTES)
        file.resize(JOURNAL_BYTES);
    rows_.clear();
    end_ = header_.size();
    legacy_ = false;
}

QList<qint64> OutcomeJournal::pending() const {
    return rows_;
}

void OutcomeJournal::add(qint64 row) {
    const QByteArray record = QByteArray::number(row) + '\n';
    QFile file;
    bool written = false;
    try {
        written = end_ + record.size() <= JOURNAL_BYTES &&
                  file.open(open_own_file(path_, false), QIODevice::ReadWrite,
                            QFileDevice::AutoCloseHandle) &&
                  file.seek(end_) && file.write(record) == record.size() && write_through(file);
    } catch (const Error&) {
        written = false;
    }
    if (!written)
        throw Error(u"Eine gesendete Mail konnte weder im Versandprotokoll noch in der Datei %1 "
                    u"vermerkt werden; der nächste Lauf könnte sie noch einmal senden."_s.arg(
                        QDir::toNativeSeparators(path_)));
    end_ += record.size();
    rows_.append(row);
}

void OutcomeJournal::clear() {
    if (rows_.isEmpty() && !legacy_ && end_ == header_.size())
        return;
    try {
        _write_fresh();
    } catch (const Error&) {
        // The records stay; applying them again on the next run changes nothing.
    }
}

bool OutcomeJournal::release_reserve() {
    return QFile::exists(reserve_) && QFile::remove(reserve_);
}

} // namespace lindora
