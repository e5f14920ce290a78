// Members, settings, templates and the send log on a real database file.

#include "lindora/base/birthday.h"
#include "lindora/base/clock.h"
#include "lindora/base/errors.h"
#include "lindora/db/members.h"
#include "lindora/db/schema.h"
#include "lindora/db/stores.h"
#include "tests/test_storage_fixture.h"

#include <QRandomGenerator>
#include <QTest>
#include <SQLiteCpp/Statement.h>

using namespace Qt::StringLiterals;
using namespace lindora;
using lindora::test::column_texts;
using lindora::test::make_member;
using lindora::test::scalar_text;
using lindora::test::TempDatabase;

namespace {

// The text carries no offset, so Qt reads it as local time. That is why a clock pinned with it
// shows up in the stored stamps with the same digits.
QDateTime at(const QString& text) {
    return QDateTime::fromString(text, Qt::ISODate);
}

// Keeps the order of the list, so comparing the result checks both which members were found and
// how they were sorted.
QStringList names(const QList<Member>& members) {
    QStringList result;
    for (const Member& member : members) {
        result.append(member.name);
    }
    return result;
}

// The column goes into the SQL text because a name cannot be bound as a parameter. This also lets
// callers pass an expression such as typeof(birthday_year). A missing row gives "(no row)", so it
// cannot be mistaken for an empty value.
QString member_column(SQLite::Database& db, qint64 id, const char* column) {
    SQLite::Statement query(db, std::string("SELECT ") + column + " FROM members WHERE id = ?");
    // qint64 is long long, while int64_t is plain long on some platforms. Without the cast the
    // call to the overloaded bind would be ambiguous there.
    query.bind(1, static_cast<int64_t>(id));
    return query.executeStep() ? QString::fromStdString(query.getColumn(0).getString())
                               : u"(no row)"_s;
}

} // namespace

// Each test opens its own TempDatabase, so no rows pass from one test to another and their order
// does not matter. The pinned clock is the one state they share. The TempDatabase is declared
// before its connections, so they are destroyed before it.
class TestMemberStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after every test function and every data row, also when a failed check
    // has returned early. A pinned time therefore cannot leak into the next test.
    void cleanup() { set_clock_for_testing(std::nullopt); }

    void save_inserts_trimmed_and_updates_later() {
        TempDatabase temp;
        auto conn = temp.open();
        MemberRepository repo(conn);

        set_clock_for_testing(at(u"2025-03-07T08:00:12"_s));
        // Padded with spaces, a tab and newlines, so the column checks below show that trimming
        // covers more than plain blanks.
        Member given = make_member(u"  Anna Beispiel  "_s, 3, 7, 1985, u" anna@example.org\t"_s,
                                   true, u" Vorstand "_s, u"\nnotiz \n"_s);
        const Member saved = repo.save(given);
        QVERIFY(saved.id);
        // The record comes back as given, with its identifier; the table holds trimmed text.
        Member expected = given;
        expected.id = saved.id;
        QCOMPARE(saved, expected);
        QCOMPARE(member_column(conn, *saved.id, "name"), u"Anna Beispiel"_s);
        QCOMPARE(member_column(conn, *saved.id, "email"), u"anna@example.org"_s);
        QCOMPARE(member_column(conn, *saved.id, "group_name"), u"Vorstand"_s);
        QCOMPARE(member_column(conn, *saved.id, "note"), u"notiz"_s);
        QCOMPARE(member_column(conn, *saved.id, "created_at"), u"2025-03-07T08:00:12"_s);
        QCOMPARE(member_column(conn, *saved.id, "updated_at"), u"2025-03-07T08:00:12"_s);

        set_clock_for_testing(at(u"2025-03-08T09:30:00"_s));
        // This copy still holds the padded texts, because save returned them as given. The name
        // read back below is trimmed only if the update trims as well as the insert.
        Member changed = saved;
        changed.active = false;
        changed.birthday_year.reset();
        // The identifier decides between insert and update: with one set, save keeps the row, its
        // id and its created_at, and moves only updated_at.
        QCOMPARE(repo.save(changed).id, saved.id);
        QCOMPARE(member_column(conn, *saved.id, "created_at"), u"2025-03-07T08:00:12"_s);
        QCOMPARE(member_column(conn, *saved.id, "updated_at"), u"2025-03-08T09:30:00"_s);
        // typeof tells a real NULL from a 0 or an empty text, which a plain read as a string could
        // blur.
        QCOMPARE(member_column(conn, *saved.id, "typeof(birthday_year)"), u"null"_s);
        const Member read = *repo.get(*saved.id);
        QVERIFY(!read.active);
        QCOMPARE(read.name, u"Anna Beispiel"_s);
        // Without a year the text ends after the month: day 3 and month 7 give "03.07.".
        QCOMPARE(read.birthday_text(), u"03.07."_s);

        // Equal data, no identifier: a second row.
        repo.save(given);
        QCOMPARE(repo.list().size(), 2);
    }

    // Unpinned, the stamps are the local time of each write, also right after pinned ones.
    void stamps_are_the_local_time_of_the_write() {
        TempDatabase temp;
        auto conn = temp.open();
        MemberRepository repo(conn);
        // Same format as the stored stamps. All parts have a fixed width with the largest unit
        // first, so comparing the strings compares the times.
        const auto now = [] {
            return QDateTime::currentDateTime().toString(u"yyyy-MM-ddTHH:mm:ss"_s);
        };
        // The pinned write comes first so that a time kept from it and used again would fall
        // outside the range checked below.
        set_clock_for_testing(at(u"2025-03-07T08:00:12"_s));
        const Member pinned = repo.save(make_member(u"Anna"_s, 1, 2));
        set_clock_for_testing(std::nullopt);
        // Both bounds are cut to whole seconds like the stamps, so the comparison has to include
        // equality: a write at 10:00:05.9 is stamped 10:00:05, the same text as a bound taken just
        // before it.
        const QString before = now();
        const Member anna = repo.save(make_member(u"Anna"_s, 1, 2));
        Member bernd = repo.save(make_member(u"Bernd"_s, 3, 4));
        bernd.note = u"geändert"_s;
        // Saving Bernd a second time puts the update path under the same check as the insert.
        repo.save(bernd);
        const QString after = now();
        for (const qint64 id : {*anna.id, *bernd.id}) {
            for (const char* column : {"created_at", "updated_at"}) {
                const QString stamp = member_column(conn, id, column);
                QVERIFY2(before <= stamp && stamp <= after, qPrintable(stamp));
            }
        }
        // The later unpinned writes must leave the stamp of the first row alone.
        QCOMPARE(member_column(conn, *pinned.id, "updated_at"), u"2025-03-07T08:00:12"_s);
        QCOMPARE(member_column(conn, *bernd.id, "note"), u"geändert"_s);
    }

    void update_of_a_deleted_member_writes_nothing() {
        TempDatabase temp;
        auto conn = temp.open();
        MemberRepository repo(conn);
        Member anna = repo.save(make_member(u"Anna"_s, 1, 2));
        repo.delete_member(*anna.id);
        anna.name = u"Anna B."_s;
        // The record still has its identifier, so save takes the update path and matches no row.
        // It must hand the record back and must not fall back to an insert, which would bring a
        // deleted member back.
        QCOMPARE(repo.save(anna), anna);
        QVERIFY(repo.list().isEmpty());
        QVERIFY(!repo.get(*anna.id));
        repo.delete_member(*anna.id); // unknown identifiers are no error
        QVERIFY(!repo.get(4711));
    }

    void list_order_and_active_filter() {
        TempDatabase temp;
        auto conn = temp.open();
        MemberRepository repo(conn);
        // The arguments are day, then month. The rows are written in an order unlike the expected
        // one, so insertion order cannot pass for sorting.
        repo.save(make_member(u"bernd"_s, 3, 5));
        repo.save(make_member(u"Ärmel"_s, 3, 5));
        repo.save(make_member(u"Anna"_s, 3, 5, std::nullopt, QString(), false));
        repo.save(make_member(u"Zoe"_s, 1, 1));
        repo.save(make_member(u"Zeta"_s, 3, 5));
        repo.save(make_member(u"ärger"_s, 3, 5));
        repo.save(make_member(u"Carla"_s, 12, 2));
        // 2 October guards two mistakes: sorting by day first would put Dora ahead of the members
        // of 5 March... and comparing months as text would put "10" before "2", ahead of Carla.
        repo.save(make_member(u"Dora"_s, 2, 10));

        // Month, day, then name folding only ASCII letters: umlauts after Z, by code point.
        QCOMPARE(names(repo.list()), (QStringList{u"Zoe"_s, u"Carla"_s, u"Anna"_s, u"bernd"_s,
                                                  u"Zeta"_s, u"Ärmel"_s, u"ärger"_s, u"Dora"_s}));
        // The filtered list is the same sequence without Anna, the one inactive member.
        QCOMPARE(names(repo.list(true)), (QStringList{u"Zoe"_s, u"Carla"_s, u"bernd"_s, u"Zeta"_s,
                                                      u"Ärmel"_s, u"ärger"_s, u"Dora"_s}));
    }

    void due_on_matches_stored_day_exactly() {
        TempDatabase temp;
        auto conn = temp.open();
        MemberRepository repo(conn);
        repo.save(make_member(u"Leap"_s, 29, 2, 2000));
        repo.save(make_member(u"zora"_s, 28, 2));
        repo.save(make_member(u"Berta"_s, 28, 2, 1970));
        repo.save(make_member(u"Inaktiv"_s, 28, 2, std::nullopt, QString(), false));
        // due_on takes the month first, the reverse of make_member. It knows no year, so Leap,
        // born on 29 February, is not moved to the 28th here. The inactive member of that day is
        // left out.
        QCOMPARE(names(repo.due_on(2, 28)), (QStringList{u"Berta"_s, u"zora"_s}));
        QCOMPARE(names(repo.due_on(2, 29)), QStringList{u"Leap"_s});
        // Month 28 does not exist. With the two arguments mixed up inside, this call would find
        // Berta and zora.
        QVERIFY(repo.due_on(28, 2).isEmpty());
    }

    // A run asks only for the members of its event dates. Over random members and dates
    // that must give exactly the members, in exactly the order, that a walk through the whole
    // active list finds with the calendar rules.
    void invalid_birthdays_of_every_stored_kind_are_found() {
        // What other programs may have written: numbers beside the days, texts, out of range.
        TempDatabase temp;
        auto conn = temp.open();
        MemberRepository repo(conn);
        // Three valid dates at the edges of the calendar, which must not be reported: the leap
        // day, the last and the first day of the year.
        repo.save(make_member(u"Gut"_s, 29, 2, std::nullopt, QString(), true));
        repo.save(make_member(u"Gut"_s, 31, 12, std::nullopt, QString(), true));
        repo.save(make_member(u"Gut"_s, 1, 1, std::nullopt, QString(), true));
        // Written with plain SQL because these values are meant to reach the table without passing
        // through save. SQLite keeps fractions, texts and blobs in these columns. Row l, 30.5
        // June, lies just past the last valid day, and row k, 0.5 July, just before the first.
        conn.db().exec(
            "INSERT INTO members (name, birthday_day, birthday_month, active, created_at,"
            " updated_at) VALUES ('a', 5.5, 3, 1, '', ''), ('b', 3, 2.5, 1, '', ''),"
            " ('c', 'abc', 1, 1, '', ''), ('d', 1, 'x', 1, '', ''), ('e', 0, 0, 1, '', ''),"
            " ('f', -3, 5, 1, '', ''), ('g', 32, 12, 1, '', ''), ('h', 1, 13, 1, '', ''),"
            " ('i', 30, 2, 1, '', ''), ('j', 31, 4, 1, '', ''), ('k', 0.5, 7, 1, '', ''),"
            " ('l', 30.5, 6, 1, '', ''), ('m', 12.25, 12.75, 1, '', ''), ('n', x'00', 1, 1, '', "
            "''),"
            " ('o', 31, 4, 0, '', '')");
        QStringList names;
        for (const InvalidBirthday& record : repo.list_invalid_birthdays())
            names.append(record.name);
        // Sorted here so that the check depends on which records are reported and not on their
        // order.
        names.sort();
        // Row o has the same impossible date as j, 31 April, but is inactive and so is not
        // reported.
        QCOMPARE(names, (QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s, u"g"_s, u"h"_s,
                                     u"i"_s, u"j"_s, u"k"_s, u"l"_s, u"m"_s, u"n"_s}));
    }

    // Compares the database query with a slow reference: every active member is tested with the
    // calendar functions, and list_due_on must return the same ids in the same order.
    void members_of_event_dates_match_a_full_scan() {
        TempDatabase temp;
        auto conn = temp.open();
        MemberRepository repo(conn);
        const quint32 seed = QRandomGenerator::global()->generate();
        // The seed differs on each run. It is logged so that a failing run can be repeated by
        // putting that number in place of the generated one.
        qInfo("seed %u", seed);
        QRandomGenerator random(seed);
        // Few names, in several spellings, so that the order by name and id is tested too.
        const QStringList names_pool = {u"anna"_s,  u"Anna"_s,  u"ÄRNE"_s, u"Zoe"_s,
                                        u"bernd"_s, u"Bernd"_s, u"_x"_s,   u"Ölaf"_s};
        for (int i = 0; i < 600; ++i) {
            // Late February and the turn of the year are where the rules differ.
            const int kind = random.bounded(4);
            // A quarter of the rows fall in February and a quarter in December or January; the
            // other half are spread over all twelve months.
            const int month = kind == 0   ? 2
                              : kind == 1 ? (random.bounded(2) ? 12 : 1)
                                          : 1 + random.bounded(12);
            // A third of the February rows are forced to the 29th. The others draw from 1 up to
            // the length of the month in 2000, a leap year, so every day made here is valid.
            const int day = month == 2 && random.bounded(3) == 0
                                ? 29
                                : 1 + random.bounded(QDate(2000, month, 1).daysInMonth());
            // About one member in five is inactive and must appear in neither list.
            repo.save(make_member(names_pool[random.bounded(names_pool.size())], day, month,
                                  std::nullopt, QString(), random.bounded(5) != 0));
        }
        // The large numbers are 2^32 + 2 as a month and 2^32 + 28 as a day. Cut to 32 bits they
        // would become 2 and 28, a valid 28 February, so the range has to be checked on the full
        // 64-bit value. The insert leaves out active and relies on the column's default.
        conn.db().exec("INSERT INTO members (name, birthday_day, birthday_month, created_at,"
                       " updated_at) VALUES ('Kaputt', 30, 2, '', ''), ('Kaputt', 28, 4294967298,"
                       " '', ''), ('Kaputt', 4294967324, 2, '', '')");

        const QList<Member> everyone = repo.list(true);
        // scheduled_birthday_date reports an impossible date by throwing ValueError. The year must
        // be a leap year, in which 29 February exists as it stands.
        const auto valid = [](const Member& member) {
            try {
                scheduled_birthday_date(member.birthday_day, member.birthday_month, 2000);
                return true;
            } catch (const ValueError&) {
                return false;
            }
        };
        QList<Member> expected_valid;
        for (const Member& member : everyone) {
            if (valid(member))
                expected_valid.append(member);
        }
        // Compares whole members in sequence, so contents and order must both agree with the
        // filtered full list.
        QCOMPARE(repo.list_active_valid(), expected_valid);
        // The three rows named Kaputt; the random ones all have valid dates.
        QCOMPARE(repo.list_invalid_birthdays().size(), 3);

        for (int round = 0; round < 300; ++round) {
            // Every third date in late February, where the 29 February rule acts.
            const QDate check_date =
                random.bounded(3) == 0
                    ? QDate(2023 + random.bounded(3), 2, 18).addDays(random.bounded(12))
                    : QDate(2023 + random.bounded(3), 1, 1).addDays(random.bounded(366));
            const int days = QList<int>{0, 1, 3, 7}[random.bounded(4)];
            // The dates a run asks for: the day itself and, with days ahead, the day that many
            // days later. With 0 there is just one date.
            QList<QDate> dates{check_date};
            if (days > 0)
                dates.append(check_date.addDays(days));
            // Ids instead of names, because the few names repeat many times and would hide a
            // mix-up between members.
            QList<qint64> expected;
            for (const Member& member : expected_valid) {
                bool wanted = is_due_on(member.birthday_day, member.birthday_month, check_date);
                // The date looked ahead to may lie in the next year. On 28 December 2024 with 7
                // days ahead it is 4 January 2025, which only the second year finds.
                for (const int year : {check_date.year(), check_date.year() + 1}) {
                    // Counts back from the birthday as scheduled in that year, so the rule for 29
                    // February is applied before the days are subtracted.
                    wanted =
                        wanted || (days > 0 && scheduled_birthday_date(member.birthday_day,
                                                                       member.birthday_month, year)
                                                       .addDays(-days) == check_date);
                }
                if (wanted)
                    expected.append(*member.id);
            }
            QList<qint64> found;
            for (const Member& member : repo.list_due_on(dates))
                found.append(*member.id);
            QVERIFY2(
                found == expected,
                qPrintable(u"%1, %2 days ahead"_s.arg(check_date.toString(Qt::ISODate)).arg(days)));
        }
        // No dates must give no members, not an error and not the whole list.
        QVERIFY(repo.list_due_on({}).isEmpty());
    }

    // The rows stay for the counts; the member's name and own address leave them.
    void deleting_a_member_keeps_its_log_rows_and_ids_are_not_reused() {
        TempDatabase temp;
        auto conn = temp.open();
        MemberRepository members(conn);
        LogRepository log(conn);
        const Member anna = members.save(make_member(u"Anna"_s, 3, 7));
        const Member bernd = members.save(make_member(u"Bernd"_s, 4, 7));
        log.add(bernd, u"b@example.org"_s, u"direct"_s, u"2025-07-04"_s, u"sent"_s);
        // Shows that the lookup finds the row before the deletion; without this the negative check
        // below would prove little.
        QVERIFY(
            log.has_successful_send(bernd.id, u"b@example.org"_s, u"2025-07-04"_s, u"direct"_s));

        members.delete_member(*bernd.id);
        const QList<LogEntry> entries = log.list();
        QCOMPARE(entries.size(), 1);
        // The log row survives but loses its link, so a lookup by Bernd's former id no longer
        // finds it.
        QVERIFY(!entries[0].member_id);
        QCOMPARE(entries[0].member_name, QString());
        QCOMPARE(entries[0].send_type, u"direct"_s);
        QCOMPARE(entries[0].event_date, u"2025-07-04"_s);
        QCOMPARE(entries[0].status, u"sent"_s);
        QVERIFY(
            !log.has_successful_send(bernd.id, u"b@example.org"_s, u"2025-07-04"_s, u"direct"_s));

        // Bernd had the highest id. SQLite's default choice is the largest existing id plus one,
        // which would give Carla Bernd's id, and with it anything still stored under that number.
        const Member carla = members.save(make_member(u"Carla"_s, 5, 7));
        QVERIFY(*carla.id > *bernd.id);
        QVERIFY(*bernd.id > *anna.id);
    }

    void settings_get_and_set() {
        TempDatabase temp;
        auto conn = temp.open();
        SettingsRepository settings(conn);
        QCOMPARE(settings.get(u"no_such_key"_s, u"fallback"_s), u"fallback"_s);
        QCOMPARE(settings.get(u"no_such_key"_s), QString());
        // An empty text that was stored is a value of its own: get must return it and not the
        // fallback, which is for missing keys.
        settings.set(u"sender_name"_s, QString());
        QCOMPARE(settings.get(u"sender_name"_s, u"fallback"_s), QString());

        settings.set(u"custom"_s, u"eins"_s);
        // The second set must replace the first. Its quotes, semicolon and outer blanks must come
        // back unchanged: settings are not trimmed as member texts are.
        settings.set(u"custom"_s, u" zwei ; 'drei' "_s);
        QCOMPARE(scalar_text(conn, "SELECT count(*) FROM settings WHERE key = 'custom'"), u"1"_s);
        QCOMPARE(settings.get(u"custom"_s), u" zwei ; 'drei' "_s);
        const auto all = settings.all();
        // Every seeded key and the one added here.
        QCOMPARE(all.size(), DEFAULT_SETTINGS.size() + 1);
        QCOMPARE(all.value(u"custom"_s), u" zwei ; 'drei' "_s);
        QCOMPARE(all.value(u"smtp_port"_s), u"587"_s);
    }

    void templates_fall_back_to_built_in_texts() {
        TempDatabase temp;
        auto conn = temp.open();
        TemplateRepository templates(conn);
        conn.db().exec("DELETE FROM templates WHERE key = 'member_notice'");
        // With the row gone, get answers from the built-in text. The count below shows that it
        // does not write that text back.
        const TemplateText text = templates.get(u"member_notice"_s);
        QCOMPARE(text.subject, u"Heute hat {name} Geburtstag"_s);
        QCOMPARE(text.body, default_template(u"member_notice"_s)->body);
        QCOMPARE(scalar_text(conn, "SELECT count(*) FROM templates WHERE key = 'member_notice'"),
                 u"0"_s);
        // Neither stored nor built in, so there is nothing to fall back to.
        QVERIFY_THROWS_EXCEPTION(LookupError, templates.get(u"birthday"_s));

        templates.set(u"direct"_s, u"Betreff"_s, u"Text"_s);
        templates.set(u"direct"_s, u"Betreff 2"_s, u"Text 2"_s);
        QCOMPARE(templates.get(u"direct"_s).subject, u"Betreff 2"_s);
        QCOMPARE(templates.get(u"direct"_s).body, u"Text 2"_s);
        // The seeded ones without the deleted one: set replaced, it added none.
        QCOMPARE(scalar_text(conn, "SELECT count(*) FROM templates"),
                 QString::number(DEFAULT_TEMPLATES.size() - 1));
        // A key without a built-in text may still be stored and read.
        templates.set(u"extra"_s, u"S"_s, u"B"_s);
        QCOMPARE(templates.get(u"extra"_s).body, u"B"_s);
    }

    // Qt Test pairs this table with successful_send_lookup by its name and runs that test once per
    // row. The first row matches in every field; the others each depart from it to show that the
    // lookup ignores them.
    void successful_send_lookup_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("dry_run");
        QTest::addColumn<QString>("recipient");
        QTest::addColumn<QString>("send_type");
        QTest::addColumn<QString>("event_date");
        QTest::addColumn<bool>("other_member");
        QTest::addColumn<bool>("counts");

        const QString to = u"Anna@example.org"_s;
        QTest::newRow("sent") << u"sent"_s << false << to << u"direct"_s << u"2025-07-03"_s << false
                              << true;
        QTest::newRow("failed") << u"failed"_s << false << to << u"direct"_s << u"2025-07-03"_s
                                << false << false;
        QTest::newRow("dry_run status")
            << u"dry_run"_s << true << to << u"direct"_s << u"2025-07-03"_s << false << false;
        // Status sent but marked as a dry run: the flag alone must be enough to rule the entry
        // out.
        QTest::newRow("sent by a dry run")
            << u"sent"_s << true << to << u"direct"_s << u"2025-07-03"_s << false << false;
        QTest::newRow("other send type")
            << u"sent"_s << false << to << u"internal"_s << u"2025-07-03"_s << false << false;
        QTest::newRow("recipient in other letter case")
            << u"sent"_s << false << u"anna@example.org"_s << u"direct"_s << u"2025-07-03"_s
            << false << false;
        // The address is compared exactly, without trimming.
        QTest::newRow("recipient with a space") << u"sent"_s << false << to + u" "_s << u"direct"_s
                                                << u"2025-07-03"_s << false << false;
        // The same day a year earlier: a success counts for its own event date only.
        QTest::newRow("other event date")
            << u"sent"_s << false << to << u"direct"_s << u"2024-07-03"_s << false << false;
        QTest::newRow("other member")
            << u"sent"_s << false << to << u"direct"_s << u"2025-07-03"_s << true << false;
        QTest::newRow("status in other letter case")
            << u"Sent"_s << false << to << u"direct"_s << u"2025-07-03"_s << false << false;
    }

    void successful_send_lookup() {
        QFETCH(QString, status);
        QFETCH(bool, dry_run);
        QFETCH(QString, recipient);
        QFETCH(QString, send_type);
        QFETCH(QString, event_date);
        QFETCH(bool, other_member);
        QFETCH(bool, counts);

        TempDatabase temp;
        auto conn = temp.open();
        MemberRepository members(conn);
        LogRepository log(conn);
        const Member anna = members.save(make_member(u"Anna"_s, 3, 7));
        const Member bernd = members.save(make_member(u"Bernd"_s, 3, 7));
        // The entry is written with the values of the data row, while the lookup below stays
        // fixed. Its address, date and type must remain equal to those of the first row, or that
        // row would stop matching.
        log.add(other_member ? bernd : anna, recipient, send_type, event_date, status, QString(),
                dry_run);
        QCOMPARE(
            log.has_successful_send(anna.id, u"Anna@example.org"_s, u"2025-07-03"_s, u"direct"_s),
            counts);
    }

    void failed_then_sent() {
        TempDatabase temp;
        auto conn = temp.open();
        LogRepository log(conn);
        const Member anna = MemberRepository(conn).save(make_member(u"Anna"_s, 3, 7));
        log.add(anna, u"a@example.org"_s, u"direct"_s, u"2025-07-03"_s, u"failed"_s,
                u"SMTP-Host fehlt."_s);
        QVERIFY(
            !log.has_successful_send(anna.id, u"a@example.org"_s, u"2025-07-03"_s, u"direct"_s));
        // An earlier failure must not hide a later success for the same mail.
        log.add(anna, u"a@example.org"_s, u"direct"_s, u"2025-07-03"_s, u"sent"_s);
        QVERIFY(log.has_successful_send(anna.id, u"a@example.org"_s, u"2025-07-03"_s, u"direct"_s));
        // A null member id matches nothing, not even other rows without a member.
        log.add(std::nullopt, u"a@example.org"_s, u"direct"_s, u"2025-07-03"_s, u"sent"_s);
        QVERIFY(!log.has_successful_send(std::nullopt, u"a@example.org"_s, u"2025-07-03"_s,
                                         u"direct"_s));
    }

    // Dry-run entries grouped: committed 50 ms after a group began, with the next real entry,
    // by flush and at the end of the repository; real entries always at once.
    void dry_run_entries_are_committed_in_short_groups() {
        TempDatabase temp;
        auto conn = temp.open();
        // A second connection sees only what the first has committed, so its row count tells
        // pending entries from committed ones.
        auto other = temp.open();
        const auto committed = [&other] {
            return other.db().execAndGet("SELECT count(*) FROM send_log").getInt();
        };
        {
            // The inner block ends the life of the repository while both connections stay open, so
            // the commit at its end can be observed.
            LogRepository log(conn);
            log.group_dry_run_commits();
            log.add(std::nullopt, u"a@example.org"_s, u"direct"_s, u"2025-07-03"_s, u"dry_run"_s,
                    QString(), true);
            log.add(std::nullopt, u"b@example.org"_s, u"direct"_s, u"2025-07-03"_s, u"dry_run"_s,
                    QString(), true);
            QCOMPARE(committed(), 0);
            // Longer than the 50 ms of a group. The next add finds the group too old and commits
            // it together with its own entry, which gives three and not two.
            QTest::qWait(60);
            log.add(std::nullopt, u"c@example.org"_s, u"direct"_s, u"2025-07-03"_s, u"dry_run"_s,
                    QString(), true);
            QCOMPARE(committed(), 3);
            log.add(std::nullopt, u"d@example.org"_s, u"direct"_s, u"2025-07-03"_s, u"dry_run"_s,
                    QString(), true);
            // A real entry commits at once and takes the pending d with it, so the count goes from
            // three to five.
            log.add(std::nullopt, u"e@example.org"_s, u"direct"_s, u"2025-07-03"_s, u"sent"_s);
            QCOMPARE(committed(), 5);
            log.add(std::nullopt, u"f@example.org"_s, u"direct"_s, u"2025-07-03"_s, u"dry_run"_s,
                    QString(), true);
            log.flush();
            QCOMPARE(committed(), 6);
            log.add(std::nullopt, u"g@example.org"_s, u"direct"_s, u"2025-07-03"_s, u"dry_run"_s,
                    QString(), true);
            // The last entry is still pending here; leaving the block makes it the seventh.
            QCOMPARE(committed(), 6);
        }
        QCOMPARE(committed(), 7);
        // Without grouping every entry commits at once.
        LogRepository(conn).add(std::nullopt, u"h@example.org"_s, u"direct"_s, u"2025-07-03"_s,
                                u"dry_run"_s, QString(), true);
        QCOMPARE(committed(), 8);
    }

    void lookup_is_one_index_probe() {
        TempDatabase temp;
        auto conn = temp.open();
        // The conditions have to name the same columns as the lookup in use for the plan to say
        // anything about it. A covering index means that the answer comes from the index alone,
        // without reading the table rows.
        SQLite::Statement plan(conn, "EXPLAIN QUERY PLAN SELECT 1 FROM send_log"
                                     " WHERE member_id = 1 AND recipient_email = 'a'"
                                     " AND event_date = 'b' AND send_type = 'c'"
                                     " AND status = 'sent' AND dry_run = 0 LIMIT 1");
        QString details;
        while (plan.executeStep()) {
            details += QString::fromStdString(plan.getColumn("detail").getString());
        }
        // The message prints the plan, so a failure shows what SQLite chose instead.
        QVERIFY2(details.contains(u"USING COVERING INDEX idx_send_log_lookup"_s),
                 qPrintable(details));
    }

    void add_without_member() {
        TempDatabase temp;
        auto conn = temp.open();
        LogRepository log(conn);
        set_clock_for_testing(at(u"2025-07-03T08:00:00"_s));
        log.add(std::nullopt, QString(), u"internal"_s, u"2025-07-03"_s, u"failed"_s,
                u"Keine Empfänger."_s);
        // This member was never saved and has no id: the row keeps the name but gets a null
        // member_id.
        log.add(make_member(u"Ungespeichert"_s, 3, 7), u"x@example.org"_s, u"direct"_s,
                u"2025-07-03"_s, u"dry_run"_s, QString(), true);
        // In SQL, joining a NULL with || makes the whole text NULL. The expected lines therefore
        // also show that the empty name, address and error are stored as empty texts.
        QCOMPARE(column_texts(conn, "SELECT typeof(member_id) || ' ' || member_name || '|' ||"
                                    " recipient_email || '|' || error || '|' || dry_run || '|'"
                                    " || sent_at FROM send_log ORDER BY id"),
                 (QStringList{u"null ||Keine Empfänger.|0|2025-07-03T08:00:00"_s,
                              u"null Ungespeichert|x@example.org||1|2025-07-03T08:00:00"_s}));
        const QList<LogEntry> entries = log.list();
        // Both entries carry the same pinned second, so the one written last comes first.
        QCOMPARE(entries[0].member_name, u"Ungespeichert"_s);
        QVERIFY(entries[0].dry_run);
        QCOMPARE(entries[0].status, u"dry_run"_s);
        QCOMPARE(entries[1].error, u"Keine Empfänger."_s);
        QVERIFY(!entries[1].dry_run);
        QCOMPARE(entries[1].event_date, u"2025-07-03"_s);
        QCOMPARE(entries[1].send_type, u"internal"_s);
    }

    void list_returns_the_newest_first() {
        TempDatabase temp;
        auto conn = temp.open();
        LogRepository log(conn);
        const Member anna = MemberRepository(conn).save(make_member(u"Anna"_s, 3, 7));
        // 499 entries one second apart, then two within the same second, written out of clock
        // order at first so that the order cannot come from the identifiers alone.
        const QDateTime start = at(u"2025-01-01T00:00:00"_s);
        // Written first but with a late time, so it has the lowest id and yet must come third in
        // the list.
        set_clock_for_testing(start.addSecs(600));
        log.add(anna, u"late@example.org"_s, u"direct"_s, u"2025-01-01"_s, u"sent"_s);
        for (int i = 0; i < 498; ++i) {
            set_clock_for_testing(start.addSecs(i));
            log.add(anna, u"r%1@example.org"_s.arg(i), u"direct"_s, u"2025-01-01"_s, u"sent"_s);
        }
        // Two entries share this second; the higher id decides, which puts second before first.
        set_clock_for_testing(start.addSecs(700));
        log.add(anna, u"first@example.org"_s, u"direct"_s, u"2025-01-01"_s, u"sent"_s);
        log.add(anna, u"second@example.org"_s, u"direct"_s, u"2025-01-01"_s, u"failed"_s);
        QCOMPARE(scalar_text(conn, "SELECT count(*) FROM send_log"), u"501"_s);

        const QList<LogEntry> entries = log.list();
        // Without an argument the list stops at 500 of the 501 entries, so exactly the oldest is
        // left out.
        QCOMPARE(entries.size(), 500);
        QCOMPARE(entries[0].recipient_email, u"second@example.org"_s);
        QCOMPARE(entries[1].recipient_email, u"first@example.org"_s);
        QCOMPARE(entries[2].recipient_email, u"late@example.org"_s);
        QCOMPARE(entries[3].recipient_email, u"r497@example.org"_s);
        QCOMPARE(entries.last().recipient_email, u"r1@example.org"_s); // r0 is the oldest
        for (int i = 1; i < entries.size(); ++i) {
            QVERIFY(entries[i - 1].sent_at >= entries[i].sent_at);
        }
        QCOMPARE(log.list(2).size(), 2);
        QCOMPARE(entries[0].member_id, anna.id);
    }

    void writes_commit_an_open_transaction() {
        TempDatabase temp;
        auto conn = temp.open();
        // Opened by hand and never closed here, so the repository's write has to end it.
        conn.db().exec("BEGIN");
        SettingsRepository(conn).set(u"smtp_host"_s, u"mail.example.org"_s);
        // Another connection sees the value at once: nothing is left uncommitted.
        auto other = temp.open();
        QCOMPARE(SettingsRepository(other).get(u"smtp_host"_s), u"mail.example.org"_s);
        // SQLite does not nest transactions: this BEGIN would fail if the first one were still
        // open.
        conn.db().exec("BEGIN");
        MemberRepository(conn).save(make_member(u"Anna"_s, 3, 7));
        QCOMPARE(MemberRepository(other).list().size(), 1);
    }
};

// Starts the tests with a QCoreApplication, so no display is needed and qWait still has an event
// loop. The moc file is included below because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_GUILESS_MAIN(TestMemberStore)
#include "test_member_store.moc"
