// "Daten und Sicherung" on the options page: the copies listed with date and size, a copy
// made by hand, a restore from the window that sends nothing twice, and a damaged database at
// start that offers the newest good copy.

#include "lindora/base/clock.h"
#include "lindora/base/paths.h"
#include "lindora/db/backup.h"
#include "lindora/db/connection.h"
#include "lindora/db/members.h"
#include "lindora/db/stores.h"
#include "lindora/service/service.h"
#include "tests/test_gui_support.h"
#include "tests/test_service_support.h"

#include <QTreeWidget>
#include <SQLiteCpp/Database.h>

using namespace Qt::StringLiterals;
using namespace lindora;
using namespace lindora::test;

namespace {

const QDate DAY1(2025, 3, 4);
const QDate DAY2(2025, 3, 5);

void club(quint16 port) {
    ClosingConnection conn = lindora::connect(database_path());
    init_db(conn);
    SettingsRepository settings(conn);
    for (const auto& [key, value] :
         QList<std::pair<QString, QString>>{{u"smtp_host"_s, u"127.0.0.1"_s},
                                            {u"smtp_port"_s, QString::number(port)},
                                            {u"smtp_security"_s, u"none"_s},
                                            {u"sender_email"_s, u"verein@example.org"_s},
                                            {u"mail_mode"_s, u"both"_s},
                                            {u"internal_recipients"_s, u"chef@example.org"_s},
                                            {u"background_enabled"_s, u"0"_s}})
        settings.set(key, value);
    MemberRepository repo(conn);
    for (const auto& [name, email, day] :
         QList<std::tuple<QString, QString, int>>{{u"Anna Berg"_s, u"anna@example.org"_s, 5},
                                                  {u"Bert Kurz"_s, u"bert@example.org"_s, 9}}) {
        Member member;
        member.name = name;
        member.email = email;
        member.birthday_day = day;
        member.birthday_month = 3;
        repo.save(member);
    }
}

qint64 count_rows(const QString& db, const char* sql) {
    SQLite::Database conn(db.toStdString(), SQLite::OPEN_READONLY);
    return conn.execAndGet(sql).getInt64();
}

// Answers the file dialog with file, every question with Yes, and records the boxes.
class Answers {
public:
    explicit Answers(QString file)
        : file_(std::move(file)),
          scope_(DialogHandler{[this](QWidget*, const MessageRequest& request) {
                                   requests.append(request);
                                   if (request.buttons & QMessageBox::Yes)
                                       return QMessageBox::Yes;
                                   return QMessageBox::Ok;
                               },
                               [this](QWidget*, const FileRequest&) { return file_; },
                               {},
                               {}}) {}
    QList<MessageRequest> requests;

private:
    QString file_;
    ScopedDialogHandler scope_;
};

} // namespace

class GuiBackupTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Inbox> inbox_;

private Q_SLOTS:
    void initTestCase() {
        inbox_ = std::make_unique<Inbox>();
        QVERIFY(inbox_->start());
    }
    void cleanupTestCase() {
        inbox_.reset();
        set_clock_for_testing(std::nullopt);
    }
    void init() { inbox_->forget_messages(); }

    // The list shows the copies with date, reason and size; "Jetzt sichern" adds one.
    void the_panel_lists_the_copies_and_makes_one() {
        const DataDir data;
        set_clock_for_testing(QDateTime(DAY1, QTime(20, 15)));
        club(inbox_->port());
        make_backup(database_path(), u"taeglich"_s);
        MainWindow window(true);
        OptionsPage* page = window.options_page();
        auto* list = control<QTreeWidget>(page, u"Letzte Sicherungen"_s);
        QCOMPARE(row_count(list), 1);
        QCOMPARE(cell_text(list, 0, 0), u"04.03.2025 20:15"_s);
        QCOMPARE(cell_text(list, 0, 1), u"täglich"_s);
        QVERIFY2(cell_text(list, 0, 2).contains(u"kB"_s), qPrintable(cell_text(list, 0, 2)));
        QCOMPARE(control<QLabel>(page, u"Datenbank"_s)->text(),
                 QDir::toNativeSeparators(database_path()));
        control<QPushButton>(page, u"Ordner öffnen"_s);
        control<QLineEdit>(page, u"Zusätzlich sichern nach …"_s);

        set_clock_for_testing(QDateTime(DAY1, QTime(21, 0)));
        const Answers answers{QString()};
        control<QPushButton>(page, u"Jetzt sichern"_s)->click();
        QCOMPARE(answers.requests.size(), 1);
        QVERIFY2(answers.requests.first().text.startsWith(u"Die Datenbank wurde gesichert"_s),
                 qPrintable(answers.requests.first().text));
        QCOMPARE(row_count(list), 2);
        QCOMPARE(cell_text(list, 0, 1), u"von Hand"_s);
    }

    // Day 1's copy restored from the window after day 2 sent: the pages show the copy's
    // members, and day 2's run sends nothing again.
    void a_restore_from_the_window_sends_nothing_twice() {
        const DataDir data;
        set_clock_for_testing(QDateTime(DAY1, QTime(20, 0)));
        club(inbox_->port());
        const QString day1 = make_backup(database_path(), u"manuell"_s);
        set_clock_for_testing(QDateTime(DAY2, QTime(8, 0)));
        QCOMPARE(LindoraService(database_path()).run(DAY2).sent, 2);
        {
            ClosingConnection conn = lindora::connect(database_path());
            conn.db().exec("UPDATE members SET name = 'Anna Neu' WHERE name = 'Anna Berg'");
        }
        MainWindow window(true);
        const Answers answers(day1);
        control<QPushButton>(window.options_page(), u"Sicherung wiederherstellen…"_s)->click();
        QCOMPARE(answers.requests.size(), 2);
        // The question names what is replaced and by what.
        QVERIFY2(answers.requests[0].text.contains(QDir::toNativeSeparators(database_path())) &&
                     answers.requests[0].text.contains(u"2 Mitglieder"_s),
                 qPrintable(answers.requests[0].text));
        QVERIFY2(answers.requests[1].text.contains(u"2 Einträge des Versandprotokolls"_s),
                 qPrintable(answers.requests[1].text));
        QCOMPARE(
            count_rows(database_path(), "SELECT count(*) FROM members WHERE name = 'Anna Berg'"),
            1);
        const RunResult again = LindoraService(database_path()).run(DAY2);
        QCOMPARE(again.sent, 0);
        QCOMPARE(inbox_->count(), 2);
    }

    // Bytes overwritten in a page of the file: the start says so in German, offers the newest
    // good copy, and the window opens with it; the damaged file is kept. The schema's page the
    // engine reports at once; the members' page only the check after an unclean end finds
    // (a write-ahead log left behind) or the page's first read.
    void a_damaged_database_at_start_offers_the_newest_good_copy_data() {
        QTest::addColumn<bool>("schema_page");
        QTest::newRow("the schema's page") << true;
        QTest::newRow("the members' page after an unclean end") << false;
    }

    void a_damaged_database_at_start_offers_the_newest_good_copy() {
        QFETCH(bool, schema_page);
        const DataDir data;
        set_clock_for_testing(QDateTime(DAY1, QTime(20, 0)));
        club(inbox_->port());
        make_backup(database_path(), u"taeglich"_s);
        qint64 offset = 120;
        if (!schema_page) {
            offset = (count_rows(database_path(),
                                 "SELECT rootpage FROM sqlite_master WHERE name = 'members'") -
                      1) *
                         4096 +
                     100;
            QFile wal(database_path() + u"-wal"_s);
            QVERIFY(wal.open(QIODevice::WriteOnly));
            wal.write(QByteArray(64, '\x01'));
        }
        {
            QFile file(database_path());
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(offset));
            file.write(QByteArray(schema_page ? 3000 : 4096, '\x5a'));
        }
        const Answers answers{QString()};
        const std::unique_ptr<MainWindow> window = start_interface(true);
        QVERIFY(window);
        QVERIFY(answers.requests.size() >= 2);
        QVERIFY2(answers.requests[0].text.contains(u"beschädigt"_s) &&
                     answers.requests[0].text.contains(u"Sicherung vom 04.03.2025 20:00"_s),
                 qPrintable(answers.requests[0].text));
        QCOMPARE(count_rows(database_path(), "SELECT count(*) FROM members"), 2);
        QCOMPARE(check_database_file(database_path()), QString());
        bool kept = false;
        for (const BackupInfo& backup : list_backups(backup_folder(database_path())))
            kept = kept || backup.damaged();
        QVERIFY(kept);
    }
};

LINDORA_GUI_TEST_MAIN(GuiBackupTest)
#include "test_gui_backup.moc"
