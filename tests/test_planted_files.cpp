// Files planted beside the database by someone else, and the modes of what the program writes:
// real SQLite files, real links, FIFOs and file modes, a second local user (uid 65534) where
// the test runs as the administrator, and the real SMTP server on loopback.

#include "lindora/base/clock.h"
#include "lindora/base/errors.h"
#include "lindora/base/paths.h"
#include "lindora/db/connection.h"
#include "lindora/db/members.h"
#include "lindora/db/stores.h"
#include "lindora/formats/member_export.h"
#include "lindora/service/outcome_journal.h"
#include "lindora/service/run_lock.h"
#include "lindora/service/service.h"
#include "tests/support/service_database.h"
#include "tests/test_service_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <SQLiteCpp/Statement.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace lindora;
using lindora::test::Inbox;

namespace {

const QDate DAY(2025, 3, 5);
const QByteArray VICTIM = "wertvolle Daten eines anderen Programms\n";

int mode_of(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(fehlt)");
}

bool write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool own_to_nobody(const QString& path) {
    return ::lchown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
}

} // namespace

class PlantedFilesTest : public QObject, private lindora::test::ServiceDatabase {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<Inbox> inbox_;
    QString folder_;

    // A club with Anna's birthday today: a card and a reminder.
    void club() {
        use_server(inbox_->port());
        set({{u"mail_mode"_s, u"both"_s}, {u"internal_recipients"_s, u"chef@example.org"_s}});
        ClosingConnection conn = open();
        MemberRepository members(conn);
        for (const auto& [name, email, day] :
             {std::tuple{u"Anna Berg"_s, u"anna@example.org"_s, 5},
              std::tuple{u"Bert Kahl"_s, u"bert@example.org"_s, 20}}) {
            Member member;
            member.name = name;
            member.email = email;
            member.birthday_day = day;
            member.birthday_month = 3;
            member.birthday_year = 1985;
            members.save(member);
        }
    }

    // The run's message, empty when it went through.
    QString run_message(bool dry_run) {
        try {
            LindoraService(db_path_).run(DAY, dry_run);
        } catch (const std::exception& error) {
            return error_message(error);
        }
        return QString();
    }

    // Three rows of mails whose outcome an earlier run did not learn.
    void unfinished_rows() {
        ClosingConnection conn = open();
        for (int i = 1; i <= 3; ++i)
            conn.db().exec("INSERT INTO send_log (recipient_email, send_type, event_date, status,"
                           " error, sent_at) VALUES ('x@example.org', 'card', '2025-03-05',"
                           " 'failed', 'Versand nicht abgeschlossen', '2025-03-05 08:00:00')");
    }

    QStringList row_statuses() {
        ClosingConnection conn = open();
        SQLite::Statement query(conn, "SELECT status FROM send_log WHERE id <= 3 ORDER BY id");
        QStringList statuses;
        while (query.executeStep())
            statuses.append(QString::fromStdString(query.getColumn(0).getString()));
        return statuses;
    }

private Q_SLOTS:
    void initTestCase() {
        inbox_ = std::make_unique<Inbox>();
        QVERIFY(inbox_->start());
    }
    void cleanupTestCase() { inbox_.reset(); }

    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        folder_ = dir_->filePath(u"daten"_s);
        QVERIFY(QDir().mkpath(folder_));
        QVERIFY(::chmod(QFile::encodeName(folder_).constData(), 0700) == 0);
        db_path_ = folder_ + u"/birthdays.sqlite"_s;
        inbox_->forget_messages();
        set_clock_for_testing(QDateTime(DAY, QTime(8, 0)));
    }

    void cleanup() {
        set_clock_for_testing(std::nullopt);
        qunsetenv("LINDORA_DATA_DIR");
        if (dir_) {
            // Modes the cases took away, so that the folder can be removed.
            ::chmod(QFile::encodeName(folder_).constData(), 0700);
        }
        dir_.reset();
    }

    // A link or other non-file planted as the lock, the journal or the reserve is refused
    // before anything is written to it, also by a dry run; nothing is sent.
    void files_planted_beside_the_database_are_refused_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("kind"); // "link" or "fifo"
        QTest::addColumn<bool>("dry_run");
        QTest::addColumn<QString>("reason");
        const QString link = u"symbolische Verknüpfung"_s;
        QTest::newRow("lock as a link") << u".lock"_s << u"link"_s << false << link;
        QTest::newRow("lock as a link, dry run") << u".lock"_s << u"link"_s << true << link;
        QTest::newRow("journal as a link, dry run") << u".sent"_s << u"link"_s << true << link;
        QTest::newRow("reserve as a link, dry run") << u".reserve"_s << u"link"_s << true << link;
        QTest::newRow("journal as a FIFO")
            << u".sent"_s << u"fifo"_s << false << u"keine gewöhnliche Datei"_s;
    }
    void files_planted_beside_the_database_are_refused() {
        QFETCH(QString, suffix);
        QFETCH(QString, kind);
        QFETCH(bool, dry_run);
        QFETCH(QString, reason);
        club();
        const QString victim = dir_->filePath(u"fremd.txt"_s);
        QVERIFY(write_file(victim, VICTIM));
        const QString planted = canonical_database_path(db_path_) + suffix;
        if (kind == u"link"_s)
            QVERIFY(QFile::link(victim, planted));
        else
            QVERIFY(::mkfifo(QFile::encodeName(planted).constData(), 0600) == 0);

        const QString message = run_message(dry_run);
        QVERIFY2(message.contains(QDir::toNativeSeparators(planted)), qPrintable(message));
        QVERIFY2(message.contains(reason), qPrintable(message));
        QVERIFY2(message.contains(u"Es wurde nichts gesendet."_s), qPrintable(message));
        QCOMPARE(contents(victim), VICTIM);
        QCOMPARE(inbox_->count(), 0);
        // Once the user has removed it, the run goes on as ever.
        QVERIFY(QFile::remove(planted));
        QCOMPARE(run_message(dry_run), QString());
        QCOMPARE(contents(victim), VICTIM);
    }

    // A link to a file that does not exist, as the database itself: its target is not created.
    void a_database_link_to_nothing_is_not_followed() {
        const QString target = dir_->filePath(u"anderswo.sqlite"_s);
        QVERIFY(QFile::link(target, db_path_));
        QString message;
        try {
            open();
        } catch (const Error& error) {
            message = error.message();
        }
        QVERIFY2(message.contains(u"symbolische Verknüpfung"_s), qPrintable(message));
        QVERIFY(!QFile::exists(target));
    }

    // The journal is believed only in its own format for this database: three rows of mails
    // whose outcome a run did not learn, and what each journal marks as sent.
    void a_journal_is_believed_only_in_its_own_format_data() {
        QTest::addColumn<QByteArray>("content"); // empty: written by the journal itself
        QTest::addColumn<bool>("as_link");
        QTest::addColumn<QStringList>("statuses");
        const QStringList untouched{u"failed"_s, u"failed"_s, u"failed"_s};
        const auto padded = [](QByteArray bytes) {
            bytes.append(QByteArray(4096 - bytes.size(), '\0'));
            return bytes;
        };
        QTest::newRow("numbers as a text") << QByteArray("1 2 3") << false << untouched;
        QTest::newRow("a link to numbers") << QByteArray("1\n2\n3\n") << true << untouched;
        QTest::newRow("numbers in the size of a journal, with a word")
            << padded("1\n2\nfertig\n3\n") << false << untouched;
        QTest::newRow("another database's journal")
            << padded("LINDORA-OUTCOME-JOURNAL 1 unix:1:2\n1\n2\n3\n") << false << untouched;
        QTest::newRow("a later version's journal")
            << padded("LINDORA-OUTCOME-JOURNAL 2 unix:1:2\n") << false << untouched;
        QTest::newRow("an earlier release's journal")
            << padded("2\n") << false << QStringList{u"failed"_s, u"sent"_s, u"failed"_s};
        QTest::newRow("its own journal")
            << QByteArray() << false << QStringList{u"sent"_s, u"failed"_s, u"sent"_s};
    }
    void a_journal_is_believed_only_in_its_own_format() {
        QFETCH(QByteArray, content);
        QFETCH(bool, as_link);
        QFETCH(QStringList, statuses);
        unfinished_rows();
        const QString journal = OutcomeJournal::journal_path(canonical_database_path(db_path_));
        if (content.isEmpty()) {
            OutcomeJournal own(canonical_database_path(db_path_));
            own.add(1);
            own.add(3);
        } else if (as_link) {
            QVERIFY(write_file(dir_->filePath(u"zahlen.txt"_s), content));
            QVERIFY(QFile::link(dir_->filePath(u"zahlen.txt"_s), journal));
        } else {
            QVERIFY(write_file(journal, content));
        }
        const QString message = run_message(false);
        const bool believed = statuses.contains(u"sent"_s);
        QVERIFY2(message.isEmpty() == believed, qPrintable(message));
        if (!believed)
            QVERIFY2(message.contains(QDir::toNativeSeparators(journal)), qPrintable(message));
        QCOMPARE(row_statuses(), statuses);
        if (believed)
            QVERIFY(OutcomeJournal(canonical_database_path(db_path_)).pending().isEmpty());
    }

    // Another local user's files in the data folder, or a folder others can write that this
    // user cannot mend: refused with a message that says so; the files are not used.
    void what_another_user_can_write_is_refused_data() {
        QTest::addColumn<QString>("planted"); // suffix of the database, or "folder"
        QTest::addColumn<QString>("reason");
        const QString foreign = u"gehört einem anderen Benutzer"_s;
        QTest::newRow("a -wal made 0666 by another user") << u"-wal"_s << foreign;
        QTest::newRow("a lock file of another user") << u".lock"_s << foreign;
        QTest::newRow("a journal of another user") << u".sent"_s << foreign;
        QTest::newRow("a folder 1777 of another user")
            << u"folder"_s << u"von anderen Benutzern dieses Computers beschrieben"_s;
    }
    void what_another_user_can_write_is_refused() {
        QFETCH(QString, planted);
        QFETCH(QString, reason);
        if (::geteuid() != 0)
            QSKIP("Only the administrator can give a file to a second user here.");
        club();
        if (planted == u"folder"_s) {
            QVERIFY(own_to_nobody(folder_));
            QVERIFY(::chmod(QFile::encodeName(folder_).constData(), 01777) == 0);
        } else {
            const QString path = db_path_ + planted;
            QFile::remove(path);
            QVERIFY(write_file(path, QByteArray()));
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0666) == 0);
            QVERIFY(own_to_nobody(path));
        }
        const QString message = run_message(false);
        QVERIFY2(message.contains(reason), qPrintable(message));
        QVERIFY2(message.contains(u"Es wurde nichts gesendet."_s), qPrintable(message));
        QCOMPARE(inbox_->count(), 0);
        QVERIFY(::lchown(QFile::encodeName(folder_).constData(), 0, 0) == 0);
    }

    // Modes are mended by taking bits away: a folder that others could write loses their
    // bits, a read-only one stays read-only and the run says it cannot write.
    void modes_are_mended_by_taking_bits_away_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("mended");
        QTest::addColumn<QString>("message"); // empty: the run goes through
        QTest::newRow("open to all") << 0777 << 0700 << QString();
        QTest::newRow("read-only") << 0555 << 0500 << u"schreibgeschützt"_s;
    }
    void modes_are_mended_by_taking_bits_away() {
        QFETCH(int, mode);
        QFETCH(int, mended);
        QFETCH(QString, message);
        club();
        QVERIFY(::chmod(QFile::encodeName(folder_).constData(), mode_t(mode)) == 0);
        qputenv("LINDORA_DATA_DIR", QFile::encodeName(folder_));
        QCOMPARE(database_path(), db_path_);
        QCOMPARE(mode_of(folder_), mended);
        const QString said = run_message(false);
        QVERIFY2(message.isEmpty() ? said.isEmpty() : said.contains(message), qPrintable(said));
        QCOMPARE(mode_of(folder_), mended);
        QCOMPARE(inbox_->count(), message.isEmpty() ? 2 : 0); // card and reminder
    }

    // Exports and a member's data are for this user alone, whatever the umask, also where an
    // earlier file was open to all.
    void exports_are_the_users_alone_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("format"); // an ExportFormat, or -1: a member's data
        QTest::addColumn<bool>("existing");
        QTest::newRow("CSV for Excel") << u"m.csv"_s << int(ExportFormat::ExcelCsv) << false;
        QTest::newRow("plain CSV over a file 0644")
            << u"m.csv"_s << int(ExportFormat::PlainCsv) << true;
        QTest::newRow("vCard") << u"m.vcf"_s << int(ExportFormat::VCard) << false;
        QTest::newRow("calendar") << u"m.ics"_s << int(ExportFormat::Calendar) << false;
        QTest::newRow("a member's data") << u"anna.json"_s << -1 << false;
    }
    void exports_are_the_users_alone() {
        QFETCH(QString, name);
        QFETCH(int, format);
        QFETCH(bool, existing);
        club();
        const QString path = dir_->filePath(name);
        const mode_t old_mask = ::umask(0);
        if (existing) {
            QVERIFY(write_file(path, "alt"));
            QCOMPARE(mode_of(path), 0666);
        }
        {
            ClosingConnection conn = open();
            if (format < 0)
                MemberRepository(conn).export_member_data(*MemberRepository(conn).list().first().id,
                                                          path);
            else
                export_members(conn, path, ExportFormat(format));
        }
        ::umask(old_mask);
        QVERIFY(contents(path).contains("Anna"));
        QCOMPARE(mode_of(path), 0600);
    }
};

QTEST_GUILESS_MAIN(PlantedFilesTest)
#include "test_planted_files.moc"
