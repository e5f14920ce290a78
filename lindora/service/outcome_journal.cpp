#include "lindora/service/outcome_journal.h"

#include "lindora/errors.h"
#include "lindora/paths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <algorithm>

#ifdef _WIN32
#include <io.h>
#else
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

} // namespace

QString OutcomeJournal::journal_path(const QString& db_path) {
    return db_path + u".sent"_s;
}

QString OutcomeJournal::reserve_path(const QString& db_path) {
    return db_path + u".reserve"_s;
}

OutcomeJournal::OutcomeJournal(const QString& db_path)
    : path_(journal_path(db_path)), reserve_(reserve_path(db_path)) {
    // Beside the members' data, readable by the user only like the database.
    create_private_file(path_);
    QFile file(path_);
    if (!file.open(QIODevice::ReadWrite))
        throw_journal(path_, file.errorString());
    const qint64 size = file.size();
    if (size < JOURNAL_BYTES && !fill_zeros(file, size, JOURNAL_BYTES)) {
        const QString reason = file.errorString();
        file.resize(size);
        throw_journal(path_, reason);
    }
    file.close();
    for (const qint64 row : pending())
        end_ += QByteArray::number(row).size() + 1;

    create_private_file(reserve_);
    QFile reserve(reserve_);
    if (reserve.open(QIODevice::ReadWrite) && reserve.size() < RESERVE_BYTES &&
        !fill_zeros(reserve, reserve.size(), RESERVE_BYTES)) {
        // A nearly full disk: what could not be reserved is given back at once.
        reserve.close();
        QFile::remove(reserve_);
    }
}

// The reserve is taken anew by every run: between runs the space belongs to the user.
OutcomeJournal::~OutcomeJournal() {
    QFile::remove(reserve_);
}

QList<qint64> OutcomeJournal::pending() const {
    QFile file(path_);
    QList<qint64> rows;
    if (!file.open(QIODevice::ReadOnly))
        return rows;
    QByteArray bytes = file.read(JOURNAL_BYTES);
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    // A record cut short by a crash has no line break yet and does not count.
    bytes.truncate(bytes.lastIndexOf('\n') + 1);
    for (const QByteArray& line : bytes.split('\n')) {
        bool ok = false;
        const qint64 row = line.toLongLong(&ok);
        if (ok && row > 0)
            rows.append(row);
    }
    return rows;
}

void OutcomeJournal::add(qint64 row) {
    const QByteArray record = QByteArray::number(row) + '\n';
    QFile file(path_);
    if (end_ + record.size() > JOURNAL_BYTES || !file.open(QIODevice::ReadWrite) ||
        !file.seek(end_) || file.write(record) != record.size() || !write_through(file))
        throw Error(u"Eine gesendete Mail konnte weder im Versandprotokoll noch in der Datei %1 "
                    u"vermerkt werden; der nächste Lauf könnte sie noch einmal senden."_s.arg(
                        QDir::toNativeSeparators(path_)));
    end_ += record.size();
}

void OutcomeJournal::clear() {
    if (end_ == 0 && pending().isEmpty())
        return;
    QFile file(path_);
    if (file.open(QIODevice::ReadWrite) && fill_zeros(file, 0, JOURNAL_BYTES))
        end_ = 0;
}

bool OutcomeJournal::release_reserve() {
    return QFile::exists(reserve_) && QFile::remove(reserve_);
}

} // namespace lindora
