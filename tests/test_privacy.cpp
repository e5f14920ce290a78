// Members' data private by default, against real SQLite files, real file modes and the real
// SMTP server on loopback: what each member's say does to a run, the data export, forgetting
// on delete, the log's retention and the permissions of the files.

#include "lindora/base/clock.h"
#include "lindora/base/paths.h"
#include "lindora/db/connection.h"
#include "lindora/db/members.h"
#include "lindora/db/stores.h"
#include "lindora/service/run_lock.h"
#include "lindora/service/service.h"
#include "lindora/settings/settings.h"
#include "tests/support/service_database.h"
#include "tests/test_service_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <SQLiteCpp/Statement.h>
#include <optional>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;
using namespace lindora;
using lindora::test::Inbox;

namespace {

using Settings = QList<std::pair<QString, QString>>;

// The birthday member's say, as "card info age" flags.
struct Say {
    // With no say given, add() makes a member who agreed to everything. The order matters for the
    // brace lists in the tables below: Say{true, false, true} is a card, no telling others, the
    // age named.
    bool send_card = true;
    bool share_birthday = true;
    bool share_age = true;
};

#ifndef _WIN32
// Follows links and gives -1 when the path cannot be read. No expected mode equals -1, so a
// missing file fails the comparison instead of passing unnoticed.
int mode_of(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // Drops the file type and keeps the permission bits with setuid, setgid and sticky: 0100644 of
    // a regular file becomes 0644.
    return int(info.st_mode & 07777);
}
#endif

#ifndef _WIN32
// A program run as the unprivileged second user (uid and gid 65534); its exit status, or -1
// when the machine cannot switch users.
int run_as_nobody(const QStringList& arguments) {
    // setpriv replaces itself with the program it is given, so the exit status read below is the
    // program's own, for example 1 from a cat that may not open its file.
    QProcess process;
    // Root's supplementary groups have to go too, or a group right could still open a file. The
    // "--" ends setpriv's own options, so that flags such as flock's -n reach the program.
    process.start(u"setpriv"_s, QStringList{u"--reuid=65534"_s, u"--regid=65534"_s,
                                            u"--clear-groups"_s, u"--"_s} +
                                    arguments);
    // waitForFinished is also false when setpriv could not be started at all. After a crash the
    // exit code means nothing, so this too becomes -1.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

// Being root is not enough: setpriv may be missing, or a container may refuse the switch. The
// harmless program "true" is therefore really run once as the second user.
bool can_switch_users() {
    return ::geteuid() == 0 && run_as_nobody({u"true"_s}) == 0;
}
#endif

} // namespace

// QTest stores the values of a table's columns by their meta type. The macro specialises a Qt
// template, so it has to stand outside the anonymous namespace that holds the types.
Q_DECLARE_METATYPE(Say)
Q_DECLARE_METATYPE(Settings)
Q_DECLARE_METATYPE(std::optional<int>)

class PrivacyTest : public QObject, private lindora::test::ServiceDatabase {
    Q_OBJECT

private:
    // New for each case and each table row: init() makes it, cleanup() resets it, and its
    // destructor removes the folder with the database in it.
    std::unique_ptr<QTemporaryDir> dir_;
    // One server shared by all cases, so its port stays the same. init() empties it, as the counts
    // would otherwise include mails of the case before.
    std::unique_ptr<Inbox> inbox_;

    // Stores a member over a connection of its own and returns the id. The id is read from what
    // save() returns, as the local member never had one set.
    qint64 add(const QString& name, const QString& email, int day, int month,
               std::optional<int> year, Say say = {}) {
        ClosingConnection conn = open();
        Member member;
        member.name = name;
        member.email = email;
        member.birthday_day = day;
        member.birthday_month = month;
        member.birthday_year = year;
        member.send_card = say.send_card;
        member.share_birthday = say.share_birthday;
        member.share_age = say.share_age;
        return *MemberRepository(conn).save(member).id;
    }

    // Writes straight into the log, so that a test can place a row on a day when no run took
    // place. Name and status are fixed. sent_at is the first parameter but the last column, hence
    // bound as number 5.
    void add_log_row(const QString& sent_at, const QString& event_date, const QString& type,
                     std::optional<qint64> member_id = std::nullopt,
                     const QString& recipient = u"x@example.org"_s) {
        ClosingConnection conn = open();
        SQLite::Statement insert(conn, "INSERT INTO send_log (member_id, member_name,"
                                       " recipient_email, send_type, event_date, status, sent_at)"
                                       " VALUES (?, 'Anna', ?, ?, ?, 'sent', ?)");
        // Binding without a value stores NULL, the row of no member. The cast picks the right
        // overload: qint64 is long long, while int64_t is long on 64-bit Linux, and the call would
        // be ambiguous.
        if (member_id)
            insert.bind(1, static_cast<int64_t>(*member_id));
        else
            insert.bind(1);
        insert.bind(2, recipient.toStdString());
        insert.bind(3, type.toStdString());
        insert.bind(4, event_date.toStdString());
        insert.bind(5, sent_at.toStdString());
        insert.exec();
    }

    // One text per row, such as "2024-03-06 direct". Sorting by event date first makes the result
    // independent of the order in which the rows were inserted; the id settles ties.
    QStringList log_rows() {
        ClosingConnection conn = open();
        SQLite::Statement query(conn, "SELECT event_date || ' ' || send_type FROM send_log"
                                      " ORDER BY event_date, id");
        QStringList rows;
        while (query.executeStep())
            rows.append(QString::fromStdString(query.getColumn(0).getString()));
        return rows;
    }

private Q_SLOTS:
    // Qt Test calls this once before the first case. The port has to be known before init() runs,
    // since configure() writes it into the settings.
    void initTestCase() {
        inbox_ = std::make_unique<Inbox>();
        QVERIFY(inbox_->start());
    }

    void cleanupTestCase() { inbox_.reset(); }

    // Called before each case and each table row. configure() comes last, because it stores its
    // settings in the database that db_path_ names and needs the server's port. A case that
    // changes db_path_ has to call it again.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        db_path_ = dir_->filePath(u"birthdays.sqlite"_s);
        inbox_->forget_messages();
        configure();
    }

private:
    // The test server, cards, reminders to one person and info mails.
    void configure() {
        set({{u"smtp_host"_s, u"127.0.0.1"_s},
             {u"smtp_port"_s, QString::number(inbox_->port())},
             {u"smtp_security"_s, u"none"_s},
             {u"sender_email"_s, u"verein@example.org"_s},
             {u"mail_mode"_s, u"both"_s},
             {u"internal_recipients"_s, u"chef@example.org"_s},
             {u"notify_other_members"_s, u"1"_s}});
        // Eight in the morning of Anna's birthday. With the birth year 1985 she turns 40 on this
        // day, the age the tables expect. Cases about other days set the clock again.
        set_clock_for_testing(QDateTime(QDate(2025, 3, 5), QTime(8, 0)));
    }

private Q_SLOTS:

    // Also called after a failed case. The clock and the environment belong to the whole process,
    // so a value left behind would reach the next case.
    void cleanup() {
        set_clock_for_testing(std::nullopt);
        qunsetenv("LINDORA_DATA_DIR");
        dir_.reset();
    }

    // Which mails go out for Anna's birthday, and where her age stands in them.
    void a_run_follows_the_members_say_data() {
        QTest::addColumn<Say>("say");
        QTest::addColumn<std::optional<int>>("year");
        QTest::addColumn<bool>("direct_cards"); // send_direct_cards instead of run
        QTest::addColumn<QStringList>("recipients");
        // Per mail of the reminder and of the info mail: the text's age line, or empty when
        // there must be none; the date as the reminder shows it.
        QTest::addColumn<QString>("age_line");
        QTest::addColumn<QString>("date_line");
        QTest::addColumn<QString>("html_age"); // the reminder's fact row, empty: no row

        const std::optional<int> year(1985);
        // A named empty optional, because a table row takes a value of exactly the column's type
        // and a bare nullopt would not match.
        const std::optional<int> none;
        // The order is part of the expectation: the reminder first, then the card, then the info
        // mail.
        const QStringList all = {u"chef@example.org"_s, u"anna@example.org"_s,
                                 u"bert@example.org"_s};
        const QString with_year = u"Geburtstag: 05.03.1985"_s;
        // The line break directly after the month shows that no year follows. Without it "05.03."
        // would also be found in "05.03.1985".
        const QString without_year = u"Geburtstag: 05.03.\n"_s;
        QTest::newRow("all agreed")
            << Say{} << year << false << all << u"Alter: 40"_s << with_year << u"40"_s;
        QTest::newRow("no card") << Say{false, true, true} << year << false
                                 << QStringList{u"chef@example.org"_s, u"bert@example.org"_s}
                                 << u"Alter: 40"_s << with_year << u"40"_s;
        // share_birthday governs the info mail to other members. The reminder goes to the club's
        // own recipient and keeps the age, since share_age is still true.
        QTest::newRow("not told to others: the reminder still goes")
            << Say{true, false, true} << year << false
            << QStringList{u"chef@example.org"_s, u"anna@example.org"_s} << u"Alter: 40"_s
            << with_year << u"40"_s;
        QTest::newRow("no age: no age line, no year, no age row")
            << Say{true, true, false} << year << false << all << QString() << without_year
            << QString();
        // The two parts of the reminder differ here: the text leaves the line out, while the HTML
        // keeps the row and says that nothing is stored.
        QTest::newRow("no year: no age line, the row says not stored")
            << Say{} << none << false << all << QString() << without_year << u"Nicht hinterlegt"_s;
        // A refused age wins over a missing year: the row disappears altogether, so the reminder
        // does not even say that the year is not stored.
        QTest::newRow("no year and no age") << Say{true, true, false} << none << false << all
                                            << QString() << without_year << QString();
        QTest::newRow("said no to everything: the reminder alone, without age")
            << Say{false, false, false} << year << false << QStringList{u"chef@example.org"_s}
            << QString() << without_year << QString();
        QTest::newRow("send today: no card, the info mail")
            << Say{false, true, false} << year << true << QStringList{u"bert@example.org"_s}
            << QString() << QString() << QString();
        QTest::newRow("send today: card, not told to others")
            << Say{true, false, true} << year << true << QStringList{u"anna@example.org"_s}
            << QString() << QString() << QString();
    }

    void a_run_follows_the_members_say() {
        QFETCH(Say, say);
        QFETCH(std::optional<int>, year);
        QFETCH(bool, direct_cards);
        QFETCH(QStringList, recipients);
        QFETCH(QString, age_line);
        QFETCH(QString, date_line);
        QFETCH(QString, html_age);
        // Anna is stored before Bert, and of the two she alone has her birthday on 5 March. Hence
        // one due member below, whatever her say is.
        add(u"Anna Berg"_s, u"anna@example.org"_s, 5, 3, year, say);
        // Bert's own say does not keep him from hearing of others.
        add(u"Bert Kurz"_s, u"bert@example.org"_s, 9, 1, 1990, Say{false, false, false});

        LindoraService service(db_path_);
        const RunResult result = direct_cards ? service.send_direct_cards(QDate(2025, 3, 5))
                                              : service.run(QDate(2025, 3, 5));
        QCOMPARE(result.due_members, 1);
        // Each expected recipient stands for one mail of its own, so the length of the list is
        // also the number of mails sent.
        QCOMPARE(result.sent, int(recipients.size()));
        QCOMPARE(result.failed, 0);
        QVERIFY(inbox_->wait_for(int(recipients.size())));
        QStringList seen;
        for (const auto& mail : inbox_->messages()) {
            // Joining the addresses exposes a mail that went to two people at once: it would give
            // "a,b" as a single entry and fail the comparison at the end.
            seen.append(mail.recipients.join(u','));
            if (mail.recipients.value(0) == u"anna@example.org"_s)
                continue; // her own card
            // Without the age the birth year must be gone as well, as the reader could work the
            // age out from it. The HTML part is searched too, since it is a second copy of the
            // same facts.
            if (age_line.isEmpty()) {
                QVERIFY2(!mail.text.contains(u"Alter:"_s), qPrintable(mail.text));
                QVERIFY2(!mail.text.contains(u"1985"_s), qPrintable(mail.text));
                QVERIFY2(!mail.html.contains(u"1985"_s), qPrintable(mail.html));
            } else {
                QVERIFY2(mail.text.contains(age_line), qPrintable(mail.text));
            }
            // The info mail is done at this point; the date line and the HTML row are expectations
            // about the reminder alone.
            if (mail.recipients.value(0) != u"chef@example.org"_s)
                continue;
            QVERIFY2(mail.text.contains(date_line), qPrintable(mail.text));
            const QString row = u">Alter</td>"_s;
            if (html_age.isEmpty()) {
                QVERIFY2(!mail.html.contains(row), qPrintable(mail.html));
            } else {
                // The value is searched from the label onwards, so a "40" in an earlier cell does
                // not count. A missing value gives -1, which is never greater than a valid
                // position.
                const qsizetype at = mail.html.indexOf(row);
                QVERIFY2(at >= 0, qPrintable(mail.html));
                QVERIFY(mail.html.indexOf(u">"_s + html_age + u"</td>"_s, at) > at);
            }
        }
        // Compared as a list, so a wrong order fails just as a missing or extra mail does.
        QCOMPARE(seen, recipients);
    }

    // A database of the earlier release: its members keep today's behaviour.
    void members_of_the_earlier_release_keep_their_mails() {
        // A second file beside the one init() has set up, which already has today's tables. The
        // old table has to be created in an empty database.
        db_path_ = dir_->filePath(u"alt.sqlite"_s);
        {
            // Opened with SQLiteCpp directly, so that none of the program's own table setup runs.
            // The block closes this connection before configure() opens the file.
            SQLite::Database old(db_path_.toStdString(),
                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            // The table as it was without the three columns for the member's say. What the members
            // count as afterwards therefore comes from the upgrade, not from stored values.
            old.exec("CREATE TABLE members (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                     " name TEXT NOT NULL, email TEXT NOT NULL DEFAULT '',"
                     " birthday_day INTEGER NOT NULL, birthday_month INTEGER NOT NULL,"
                     " birthday_year INTEGER, active INTEGER NOT NULL DEFAULT 1,"
                     " note TEXT NOT NULL DEFAULT '', group_name TEXT NOT NULL DEFAULT '',"
                     " created_at TEXT NOT NULL, updated_at TEXT NOT NULL)");
            old.exec("INSERT INTO members (name, email, birthday_day, birthday_month,"
                     " birthday_year, created_at, updated_at) VALUES"
                     " ('Anna Berg', 'anna@example.org', 5, 3, 1985, '2020-01-01T00:00:00',"
                     " '2020-01-01T00:00:00'), ('Bert Kurz', 'bert@example.org', 9, 1, 1990,"
                     " '2020-01-01T00:00:00', '2020-01-01T00:00:00')");
        }
        // The settings from init() are in the other file. This one needs the server's address and
        // the mail mode before a run can send anything.
        configure();
        const RunResult result = LindoraService(db_path_).run(QDate(2025, 3, 5));
        // One due member and three mails: the reminder, Anna's card and the info mail to Bert.
        // Nothing skipped, nothing failed.
        QCOMPARE(result, (RunResult{1, 3, 0, 0, false, false}));
        QVERIFY(inbox_->wait_for(3));
        const auto mails = inbox_->messages();
        // The info mail comes last. That it goes out and names the age shows that both kinds of
        // sharing count as agreed for old members.
        QCOMPARE(mails[2].recipients, QStringList{u"bert@example.org"_s});
        QVERIFY(mails[2].text.contains(u"Alter: 40"_s));
        ClosingConnection conn = open();
        for (const Member& member : MemberRepository(conn).list()) {
            QVERIFY(member.send_card && member.share_birthday && member.share_age);
        }
        // New members of an upgraded database get the club's defaults, seeded as for a new one.
        const Member fresh = new_member(SettingsRepository(conn));
        QVERIFY(fresh.send_card);
        QVERIFY(!fresh.share_birthday);
        QVERIFY(!fresh.share_age);
    }

    void new_members_get_the_clubs_defaults_data() {
        // Settings written over the seeded ones; an empty list leaves the seeds as they are.
        QTest::addColumn<Settings>("stored");
        QTest::addColumn<Say>("expected");
        QTest::newRow("seeded: card yes, telling no") << Settings{} << Say{true, false, false};
        QTest::newRow("club says yes to all")
            << Settings{{u"default_share_birthday"_s, u"1"_s}, {u"default_share_age"_s, u"1"_s}}
            << Say{true, true, true};
        QTest::newRow("club sends no cards")
            << Settings{{u"default_send_card"_s, u"0"_s}} << Say{false, false, false};
        // The two defaults differ, which is the point: "ja" falls back to yes for the card and "2"
        // to no for the age. Reading every odd value as yes, or every one as no, would fail here.
        QTest::newRow("values that are no truth value count as the seeded default")
            << Settings{{u"default_send_card"_s, u"ja"_s}, {u"default_share_age"_s, u"2"_s}}
            << Say{true, false, false};
    }

    void new_members_get_the_clubs_defaults() {
        QFETCH(Settings, stored);
        QFETCH(Say, expected);
        set(stored);
        ClosingConnection conn = open();
        const Member member = new_member(SettingsRepository(conn));
        // new_member() fills in a member without storing it, so there is no id yet.
        QVERIFY(!member.id);
        QCOMPARE(member.send_card, expected.send_card);
        QCOMPARE(member.share_birthday, expected.share_birthday);
        QCOMPARE(member.share_age, expected.share_age);
        // The same settings are read a second way, through the settings object. Both readings have
        // to agree, also for the values that are no truth value.
        const MemberDefaults defaults = load_app_settings(SettingsRepository(conn)).member_defaults;
        QCOMPARE(defaults.send_card, expected.send_card);
        QCOMPARE(defaults.share_birthday, expected.share_birthday);
        QCOMPARE(defaults.share_age, expected.share_age);
    }

    // A member inserted without the columns, as by an earlier release or another tool.
    void a_member_inserted_without_the_columns_agrees() {
        // Written past the repository, so that the column defaults of the table decide and not the
        // defaults of the Member type.
        ClosingConnection conn = open();
        conn.db().exec("INSERT INTO members (name, birthday_day, birthday_month, created_at,"
                       " updated_at) VALUES ('Anna', 5, 3, '', '')");
        const Member anna = MemberRepository(conn).list().value(0);
        QVERIFY(anna.send_card && anna.share_birthday && anna.share_age);
        // One flag of three is changed and all three are read back. This would show a save that
        // mixes up the columns or overwrites the neighbours.
        Member changed = anna;
        changed.share_birthday = false;
        MemberRepository(conn).save(changed);
        const Member read = *MemberRepository(conn).get(*anna.id);
        QVERIFY(read.send_card);
        QVERIFY(!read.share_birthday);
        QVERIFY(read.share_age);
    }

    // The member's export, read back with two JSON parsers: Qt's and Python's.
    void the_members_export_holds_their_data_and_log_rows() {
        // The quotes in the name, and the line break and tab in the note below, have to be escaped
        // in JSON. Her refusal to share the birthday keeps the info mail to Bert away.
        const qint64 anna =
            add(u"Anna \"Anni\" Berg"_s, u"anna@example.org"_s, 5, 3, 1985, Say{true, false, true});
        add(u"Bert Kurz"_s, u"bert@example.org"_s, 9, 1, 1990);
        {
            ClosingConnection conn = open();
            // The member is read first and saved with its id, which updates the row instead of
            // adding a second Anna.
            Member member = *MemberRepository(conn).get(anna);
            member.note = u"Zeile 1\nZeile 2\tmit Tab"_s;
            member.group_name = u"Vorstand"_s;
            MemberRepository(conn).save(member);
        }
        // The reminder and the card; each leaves a log row that belongs to Anna.
        QCOMPARE(LindoraService(db_path_).run(QDate(2025, 3, 5)).sent, 2);
        // Inserted last but a year older. It is expected as the first entry of the export, so the
        // export does not simply follow the order of insertion.
        add_log_row(u"2024-03-05T08:00:00"_s, u"2024-03-05"_s, u"internal"_s, anna,
                    u"chef@example.org"_s);

        const QString path = dir_->filePath(u"anna.json"_s);
        ClosingConnection conn = open();
        // The return value counts the log rows written: two from the run and the one added by
        // hand.
        QCOMPARE(MemberRepository(conn).export_member_data(anna, path), 3);

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QJsonParseError error;
        const QJsonObject root = QJsonDocument::fromJson(bytes, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QJsonObject data = root[u"Mitglied"_s].toObject();
        QCOMPARE(data[u"Name"_s].toString(), u"Anna \"Anni\" Berg"_s);
        QCOMPARE(data[u"E-Mail"_s].toString(), u"anna@example.org"_s);
        QCOMPARE(data[u"Geburtstag"_s].toString(), u"05.03.1985"_s);
        QCOMPARE(data[u"Gruppe"_s].toString(), u"Vorstand"_s);
        QCOMPARE(data[u"Notiz"_s].toString(), u"Zeile 1\nZeile 2\tmit Tab"_s);
        // The say is exported as a German word, not as true or false. The three values differ in
        // the middle one, so swapped labels would be noticed there.
        QCOMPARE(data[u"Glückwunschkarte senden"_s].toString(), u"ja"_s);
        QCOMPARE(data[u"Geburtstag anderen mitteilen"_s].toString(), u"nein"_s);
        QCOMPARE(data[u"Alter nennen"_s].toString(), u"ja"_s);
        QCOMPARE(data[u"ID"_s].toInteger(), anna);
        const QJsonArray log = root[u"Versandprotokoll"_s].toArray();
        QCOMPARE(log.size(), 3);
        QCOMPARE(log[0].toObject()[u"Geburtstag am"_s].toString(), u"2024-03-05"_s);
        // The log's own type names are turned into labels for the reader: "internal" becomes
        // "Interne Erinnerung" and "direct" becomes "Grußkarte".
        QCOMPARE(log[1].toObject()[u"Art"_s].toString(), u"Interne Erinnerung"_s);
        QCOMPARE(log[2].toObject()[u"Art"_s].toString(), u"Grußkarte"_s);
        QCOMPARE(log[2].toObject()[u"Empfänger"_s].toString(), u"anna@example.org"_s);
        QCOMPARE(log[2].toObject()[u"Status"_s].toString(), u"Gesendet"_s);
        // Bert's rows are not hers.
        QVERIFY(!bytes.contains("bert@example.org"));
        // The labels stand in the order of a form: the name before the log.
        QVERIFY(bytes.indexOf("\"Name\"") < bytes.indexOf("\"Versandprotokoll\""));

#ifndef Q_OS_WIN
        // Python's own JSON reader, on the Linux side.
        QProcess python;
        // Reads the file as UTF-8 and prints the name and the number of log entries, one per line.
        // A parser that shares no code with Qt would stumble over output that Qt alone accepts.
        python.start(u"/usr/bin/python3"_s,
                     {u"-c"_s,
                      u"import json,sys; d=json.load(open(sys.argv[1],encoding='utf-8'));"
                      u" print(d['Mitglied']['Name']); print(len(d['Versandprotokoll']))"_s,
                      path});
        QVERIFY(python.waitForFinished(30000));
        QCOMPARE(python.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()), u"Anna \"Anni\" Berg\n3\n"_s);
#endif

        // The database holds two members, so an id 100 above Anna's belongs to nobody and the
        // export has to throw.
        QVERIFY_THROWS_EXCEPTION(ValueError,
                                 MemberRepository(conn).export_member_data(anna + 100, path));
    }

    // Deleting forgets the member in the log; the counts stay.
    void deleting_a_member_takes_name_and_address_out_of_the_log() {
        // Both have their birthday on the same day, so each appears in the log in two roles: as
        // the member a mail is about and as the recipient of the other's info mail.
        const qint64 anna = add(u"Anna Berg"_s, u"Anna@Example.org"_s, 5, 3, 1985);
        const qint64 bert = add(u"Bert Kurz"_s, u"bert@example.org"_s, 5, 3, 1990);
        // Three mails for each of the two: the reminder, the card and the info mail to the other
        // one.
        QCOMPARE(LindoraService(db_path_).run(QDate(2025, 3, 5)).sent, 6);
        {
            ClosingConnection conn = open();
            MemberRepository(conn).delete_member(anna);
        }
        ClosingConnection conn = open();
        // coalesce turns a missing member id into the text "null", which no real id can be
        // mistaken for. An emptied name or address shows as nothing between two bars.
        SQLite::Statement query(conn, "SELECT coalesce(member_id, 'null'), member_name,"
                                      " recipient_email, send_type, event_date, status"
                                      " FROM send_log ORDER BY id");
        QStringList rows;
        while (query.executeStep()) {
            QStringList cells;
            for (int i = 0; i < 6; ++i)
                cells.append(QString::fromStdString(query.getColumn(i).getString()));
            rows.append(cells.join(u'|'));
        }
        const QString b = QString::number(bert);
        // Of Anna's three rows the name goes from all, but the address only from her card, where
        // the recipient was she herself. The addresses of the chef and of Bert are not hers and
        // stay.
        QCOMPARE(rows, (QStringList{
                           u"null||chef@example.org|internal|2025-03-05|sent"_s,
                           u"null|||direct|2025-03-05|sent"_s,
                           u"null||bert@example.org|member_notice|2025-03-05|sent"_s,
                           // Bert's rows are about him; the info mail to Anna's address stays,
                           // as it keeps Bert's info mail from going out twice.
                           b + u"|Bert Kurz|chef@example.org|internal|2025-03-05|sent"_s,
                           b + u"|Bert Kurz|bert@example.org|direct|2025-03-05|sent"_s,
                           b + u"|Bert Kurz|Anna@Example.org|member_notice|2025-03-05|sent"_s,
                       }));
    }

    void retention_removes_old_rows_only_data() {
        QTest::addColumn<QString>("years");
        QTest::addColumn<QDate>("check_date");
        QTest::addColumn<bool>("dry_run");
        QTest::addColumn<QStringList>("kept");
        // Sorted by date, as log_rows() returns them, so that all.mid(1) means "without the
        // oldest" and all.mid(2) "without the two oldest".
        const QStringList all = {u"2019-06-01 direct"_s, u"2023-06-01 direct"_s,
                                 u"2024-03-04 direct"_s, u"2024-03-06 direct"_s,
                                 u"2024-12-30 direct"_s, u"2025-01-02 direct"_s};
        QTest::newRow("unlimited keeps all") << u"0"_s << QDate(2025, 3, 5) << false << all;
        // One year back from 5 March 2025 falls between the rows of 4 and 6 March 2024: the first
        // goes, the second stays.
        QTest::newRow("one year") << u"1"_s << QDate(2025, 3, 5) << false
                                  << QStringList{u"2024-03-06 direct"_s, u"2024-12-30 direct"_s,
                                                 u"2025-01-02 direct"_s};
        // Two years reach back to March 2023 and five to March 2020. The row of June 2019 is older
        // than both limits, so the two cases keep the same five rows.
        QTest::newRow("two years") << u"2"_s << QDate(2025, 3, 5) << false << all.mid(1);
        QTest::newRow("five years") << u"5"_s << QDate(2025, 3, 5) << false << all.mid(1);
        // Three years taken literally would remove the row of 2019. That it stays shows that the
        // value is not used as a number of years.
        QTest::newRow("a value not offered keeps all")
            << u"3"_s << QDate(2025, 3, 5) << false << all;
        QTest::newRow("a dry run removes nothing") << u"1"_s << QDate(2025, 3, 5) << true << all;
        // A run for a day ahead counts from today, so today's runs still find their rows.
        QTest::newRow("a run for a later day counts from today")
            << u"1"_s << QDate(2027, 1, 1) << false
            << QStringList{u"2024-03-06 direct"_s, u"2024-12-30 direct"_s, u"2025-01-02 direct"_s};
        // Early in the year the belated days of the year before stay.
        QTest::newRow("belated days at the turn of the year")
            << u"1"_s << QDate(2025, 1, 3) << false << all.mid(2);
    }

    void retention_removes_old_rows_only() {
        QFETCH(QString, years);
        QFETCH(QDate, check_date);
        QFETCH(bool, dry_run);
        QFETCH(QStringList, kept);
        // The clock stands on the check date but no later than 5 March 2025. The run for 2027 thus
        // looks ahead from 2025, while the run for 3 January 2025 has its limit in early January
        // 2024.
        set_clock_for_testing(QDateTime(std::min(check_date, QDate(2025, 3, 5)), QTime(8, 0)));
        set({{u"log_retention_years"_s, years}, {u"catch_up_days"_s, u"7"_s}});
        // Sending time and event date fall on the same day, so the expected rows are the same
        // whichever of the two a limit is compared with.
        for (const QString& day : {u"2019-06-01"_s, u"2023-06-01"_s, u"2024-03-04"_s,
                                   u"2024-03-06"_s, u"2024-12-30"_s, u"2025-01-02"_s})
            add_log_row(day + u"T08:00:00"_s, day, u"direct"_s);
        LindoraService(db_path_).run(check_date, dry_run);
        QStringList rows = log_rows();
        // Rows of other types that the run itself may log are left out; the planted ones are all
        // "direct".
        rows.removeIf([](const QString& row) { return !row.endsWith(u" direct"_s); });
        QCOMPARE(rows, kept);
    }

    // A card sent on a birthday is still known to every later run of that day and of the
    // belated days, however short the log is kept.
    void retention_keeps_what_a_later_run_needs() {
        set({{u"log_retention_years"_s, u"1"_s},
             {u"catch_up_days"_s, u"7"_s},
             {u"mail_mode"_s, u"direct"_s},
             {u"notify_other_members"_s, u"0"_s}});
        // With reminders and info mails switched off, each count below is about this one card.
        add(u"Anna Berg"_s, u"anna@example.org"_s, 30, 12, 1985);
        set_clock_for_testing(QDateTime(QDate(2024, 12, 30), QTime(8, 0)));
        QCOMPARE(LindoraService(db_path_).run(QDate(2024, 12, 30)).sent, 1);
        // Six days after the birthday, within the seven catch-up days, and already in the next
        // calendar year. A log cut at the turn of the year would have lost the card's row.
        set_clock_for_testing(QDateTime(QDate(2025, 1, 5), QTime(8, 0)));
        const RunResult later = LindoraService(db_path_).run(QDate(2025, 1, 5));
        QCOMPARE(later.sent, 0);
        QCOMPARE(later.due_members, 0); // the belated day is not open: its card went out
        // The clock goes back to the evening of the birthday. The run of 5 January has had its
        // chance to remove rows, and the card must still be found and skipped.
        set_clock_for_testing(QDateTime(QDate(2024, 12, 30), QTime(20, 0)));
        QCOMPARE(LindoraService(db_path_).run(QDate(2024, 12, 30)).skipped, 1);
        // Three runs, one mail.
        QCOMPARE(inbox_->count(), 1);
    }

#ifndef _WIN32
    // Folder 0700, every file of a run 0600, whatever the umask.
    void the_files_of_a_run_are_the_users_alone() {
        // Not created here: database_path() makes the folder, and its mode is what the first check
        // is about.
        const QString folder = dir_->filePath(u"daten"_s);
        qputenv("LINDORA_DATA_DIR", QFile::encodeName(folder));
        // A umask of 0 takes no bits away, so the folder gets exactly the mode the program asks
        // for. The mask belongs to the whole process and is put back right after the call.
        const mode_t old_mask = ::umask(0);
        const QString db = database_path();
        ::umask(old_mask);
        QCOMPARE(mode_of(folder), 0700);
        db_path_ = db;
        configure();
        add(u"Anna Berg"_s, u"anna@example.org"_s, 5, 3, 1985);
        {
            // The window's connection keeps the journal files while the run works.
            ClosingConnection window = open();
            // The reminder and the card. Anna is the only member, so there is nobody to send an
            // info mail to.
            QCOMPARE(LindoraService(db_path_).run(QDate(2025, 3, 5)).sent, 2);
            // The empty suffix is the database itself. The other two exist while a connection in
            // WAL mode is open, hence the check for existence before the mode.
            for (const QString& suffix : {u""_s, u"-wal"_s, u"-shm"_s}) {
                QVERIFY2(QFile::exists(db + suffix), qPrintable(suffix));
                QCOMPARE(mode_of(db + suffix), 0600);
            }
        }
        QCOMPARE(mode_of(run_lock_path(db)), 0600);
        QCOMPARE(mode_of(db), 0600);
        // The files were private from the start, so there was nothing to narrow and nothing to
        // tell the user.
        QCOMPARE(private_files_notice(), QString());
    }

    // An earlier release's folder 0755 with files 0644 is narrowed at start.
    void an_open_folder_is_mended_at_start() {
        const QString folder = dir_->filePath(u"alt"_s);
        QVERIFY(QDir().mkpath(folder));
        const QString db = folder + u"/birthdays.sqlite"_s;
        {
            // The usual umask of a desktop: a file requested with 0666 comes out as 0644. It is
            // set before any of the files is created and restored at the end of the block.
            const mode_t old_mask = ::umask(022);
            SQLite::Database old(db.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            old.exec("PRAGMA journal_mode = WAL");
            old.exec("CREATE TABLE t (x)");
            QFile lock(run_lock_path(db));
            QVERIFY(lock.open(QIODevice::WriteOnly));
            lock.close();
            QFile other(folder + u"/eigene_notizen.txt"_s);
            QVERIFY(other.open(QIODevice::WriteOnly));
            other.close();
            ::umask(old_mask);
        }
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        // Checks the starting point. If the files were already 0600, the checks after
        // database_path() would prove nothing.
        QCOMPARE(mode_of(db), 0644);
        QCOMPARE(mode_of(run_lock_path(db)), 0644);

        qputenv("LINDORA_DATA_DIR", QFile::encodeName(folder));
        // More than a lookup: this call also narrows the folder and the program's files in it, so
        // the modes are read after it.
        QCOMPARE(database_path(), db);
        QCOMPARE(mode_of(folder), 0700);
        QCOMPARE(mode_of(db), 0600);
        QCOMPARE(mode_of(run_lock_path(db)), 0600);
        // Files that are not the program's stay as the user made them.
        QCOMPARE(mode_of(folder + u"/eigene_notizen.txt"_s), 0644);
        // Kept in a variable, to be compared with the notice after further work on the same
        // folder.
        const QString notice = private_files_notice();
        QVERIFY2(notice.contains(QDir::toNativeSeparators(folder)), qPrintable(notice));
        QVERIFY(notice.contains(u"nur noch für Sie"_s));

        // After the upgrade, the database and its journal files stay private.
        db_path_ = db;
        configure();
        // Held open to the end of the case, as SQLite removes the -wal and -shm files when the
        // last connection closes; mode_of() would then give -1.
        ClosingConnection window = open();
        add(u"Anna Berg"_s, u"anna@example.org"_s, 5, 3, 1985);
        QCOMPARE(mode_of(db), 0600);
        QCOMPARE(mode_of(db + u"-shm"_s), 0600);
        QCOMPARE(mode_of(db + u"-wal"_s), 0600);
        // Told once: the notice stays the first one.
        QCOMPARE(private_files_notice(), notice);
    }

    // Another account of the computer can neither read the members nor hold the run lock.
    void another_user_reads_nothing_and_cannot_hold_the_lock() {
        if (!can_switch_users())
            QSKIP("This machine cannot run a program as a second user (setpriv, uid 65534).");
        // The folders on the way are opened up, so that only the files' own modes decide.
        QVERIFY(::chmod(QFile::encodeName(dir_->path()).constData(), 0755) == 0);
        const QString db = db_path_;
        // The window's connection keeps the journal files while the checks run.
        ClosingConnection window = open();
        add(u"Anna Berg"_s, u"anna@example.org"_s, 5, 3, 1985);
        { RunLock lock(db, 1000); }
        // cat also ends with 1 for a file that does not exist. Without this check a missing file
        // would look like a refused one.
        for (const QString& suffix : {u""_s, u"-wal"_s, u"-shm"_s, u".lock"_s})
            QVERIFY2(QFile::exists(db + suffix), qPrintable(suffix));
        // The counterpart in the same folder, readable by others. It shows that a refusal below
        // comes from a file's mode and not from the way there or from the tools.
        QFile control(dir_->filePath(u"offen.txt"_s));
        QVERIFY(control.open(QIODevice::WriteOnly));
        control.write("offen");
        control.close();
        QVERIFY(::chmod(QFile::encodeName(control.fileName()).constData(), 0644) == 0);

        // The second user can read what is open to others: the test itself is sound.
        QCOMPARE(run_as_nobody({u"cat"_s, control.fileName()}), 0);
        // Exactly 1, cat's status for a file it cannot open. A mere "not 0" would also accept the
        // -1 of a switch of users that failed.
        QCOMPARE(run_as_nobody({u"cat"_s, db}), 1);
        QCOMPARE(run_as_nobody({u"cat"_s, db + u"-wal"_s}), 1);
        QCOMPARE(run_as_nobody({u"cat"_s, db + u"-shm"_s}), 1);
        // flock opens the file read-only for its lock: a lock file open to others could be
        // held by them and stop every run.
        QVERIFY(run_as_nobody({u"flock"_s, u"-n"_s, control.fileName(), u"true"_s}) == 0);
        // With -n flock does not wait, and -E 99 is its status when somebody else holds the lock.
        // The test's own lock was released at the end of its block, so it is not what stands in
        // the way.
        QVERIFY(run_as_nobody(
                    {u"flock"_s, u"-n"_s, u"-E"_s, u"99"_s, run_lock_path(db), u"true"_s}) != 0);
        // After all attempts of the second user the run still gets its lock and sends the reminder
        // and the card.
        QCOMPARE(LindoraService(db_path_).run(QDate(2025, 3, 5)).sent, 2);
    }
#endif
};

// A main function without a graphical interface, so the tests run on a machine with no display.
// The .moc file is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(PrivacyTest)
#include "test_privacy.moc"
