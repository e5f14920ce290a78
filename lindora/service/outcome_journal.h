#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

namespace lindora {

// Keeps a mail that the server has taken from being sent again when its send-log row cannot
// be written at that moment (a write lock held elsewhere for long, a full disk). The row's
// identifier goes into a small file beside the database, "<database>.sent", whose space is
// taken before the first mail, so that writing it needs no free space; the next run applies
// it to the send log before it sends anything. A second file, "<database>.reserve", holds
// some space that the run gives back to the engine when the disk is full, so that the
// outcome can usually still be committed at once. It is made once and kept beside the
// database; a run writes it again only when it is missing or was given back.
//
// Both are opened without following links and only when they are the user's own plain
// files. The journal is believed only in its own format: a first line with the format's
// version and the identity of the database file it belongs to. Anything else (a planted
// text, another database's journal with records) is refused and nothing is marked.
class OutcomeJournal {
public:
    // Opens (creating) both files; throws Error with a German message when the journal's
    // space cannot be taken, when either file is a link or not the user's own, or when the
    // journal's content is not its own format for this database: a run must then send
    // nothing. Taking the reserve's space is best effort.
    explicit OutcomeJournal(const QString& db_path);
    ~OutcomeJournal();
    OutcomeJournal(const OutcomeJournal&) = delete;
    OutcomeJournal& operator=(const OutcomeJournal&) = delete;

    // The rows recorded by this or an earlier run and not yet cleared.
    QList<qint64> pending() const;
    // Records a taken mail's row durably (written through to the disk). Throws Error when
    // even that fails.
    void add(qint64 row);
    // Forgets every record (after they reached the send log).
    void clear();
    // Gives the reserved space back; true when there was some.
    bool release_reserve();

    static QString journal_path(const QString& db_path);
    static QString reserve_path(const QString& db_path);

private:
    void _write_fresh();
    void _take_reserve();

    QString path_;
    QString reserve_;
    QByteArray header_;
    QList<qint64> rows_;
    qint64 end_ = 0;
    // An earlier release's journal (numbers only) with records: kept as it is until cleared.
    bool legacy_ = false;
};

} // namespace lindora
