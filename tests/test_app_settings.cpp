// The typed settings over the settings table, and their normalising rules.

#include "lindora/base/errors.h"
#include "lindora/db/schema.h"
#include "lindora/db/stores.h"
#include "lindora/settings/settings.h"
#include "tests/test_storage_fixture.h"

#include <QTest>
#include <limits>

using namespace Qt::StringLiterals;
using namespace lindora;
using lindora::test::TempDatabase;

// Stores raw texts in the settings table of a temporary database and checks what load_app_settings
// makes of them. Most rules are table driven: a _data slot lists stored texts with the expected
// values, and the slot of the same name runs once per row, usually through load_with. Colours,
// recipients and the two day counts are also checked by calling their normalising functions
// directly. Unusable text generally gives a fallback instead of an error; an unreadable password
// is the exception and throws.
class TestAppSettings : public QObject {
    Q_OBJECT

    // The settings with one stored value replaced.
    AppSettings load_with(const QString& key, const QString& value) {
        // Each call works on its own new database, so no value leaks from one row or key to the
        // next. temp is declared before conn, so the connection is destroyed first and the
        // database it uses after it.
        TempDatabase temp;
        auto conn = temp.open();
        SettingsRepository repo(conn);
        repo.set(key, value);
        return load_app_settings(repo);
    }

private Q_SLOTS:
    // Nothing is stored here, so the values come from the rows a new database starts with. Other
    // tests lean on them: port 587, scope "all" and position "below_header" return below as the
    // fallbacks for unusable text.
    void seeded_database_gives_the_defaults() {
        TempDatabase temp;
        auto conn = temp.open();
        const AppSettings settings = load_app_settings(SettingsRepository(conn));
        QCOMPARE(settings.smtp.host, QString());
        QCOMPARE(settings.smtp.port, qint64(587));
        QCOMPARE(settings.smtp.security, u"starttls"_s);
        QCOMPARE(settings.smtp.password, QString());
        QCOMPARE(settings.smtp.sender_name, u"Lindora"_s);
        QCOMPARE(settings.mail_mode, u"direct"_s);
        QVERIFY(settings.internal_recipients.isEmpty());
        QVERIFY(!settings.notify_other_members);
        QCOMPARE(settings.member_notice_scope, u"all"_s);
        QCOMPARE(settings.advance_notice_days, 0);
        QCOMPARE(settings.catch_up_days, 0);
        QCOMPARE(settings.daily_check_time, u"08:00"_s);
        QVERIFY(settings.background_enabled);
        QVERIFY(!settings.automation_paused);
        QVERIFY(!settings.card.image_enabled);
        QCOMPARE(settings.card.headline, u"Herzlichen Glückwunsch, {name}!"_s);
        QCOMPARE(settings.card.badge, u"Geburtstagsgruß"_s);
        QCOMPARE(settings.card.primary_color, u"#287461"_s);
        QCOMPARE(settings.card.secondary_color, u"#d9912b"_s);
        QCOMPARE(settings.card.background_color, u"#f4efe8"_s);
        QCOMPARE(settings.card.image_position, u"below_header"_s);
    }

    void missing_rows_fall_back_to_the_seeded_values() {
        TempDatabase temp;
        auto conn = temp.open();
        const AppSettings seeded = load_app_settings(SettingsRepository(conn));
        // Empties the whole table, so each field has to come from the fallbacks in the loading
        // code. Comparing the complete structs keeps those fallbacks and the seeded rows in step:
        // changing a default in one place only makes this fail.
        conn.db().exec("DELETE FROM settings");
        QCOMPARE(load_app_settings(SettingsRepository(conn)), seeded);
    }

    // These fields are neither trimmed nor checked on loading: the blanks around the host, the
    // upper case "SSL", an unknown mail mode and the impossible time 25:99 all come through. An
    // empty headline also stays empty and does not turn back into the default greeting. Code that
    // uses these fields cannot assume a valid value.
    void stored_text_is_taken_unchanged() {
        TempDatabase temp;
        auto conn = temp.open();
        SettingsRepository repo(conn);
        repo.set(u"smtp_host"_s, u" mail.example.org "_s);
        repo.set(u"smtp_security"_s, u"SSL"_s);
        repo.set(u"mail_mode"_s, u"irgendwas"_s);
        repo.set(u"daily_check_time"_s, u"25:99"_s);
        repo.set(u"card_headline"_s, QString());
        repo.set(u"card_image_path"_s, u"/bilder/karte 1.png "_s);
        const AppSettings settings = load_app_settings(repo);
        QCOMPARE(settings.smtp.host, u" mail.example.org "_s);
        QCOMPARE(settings.smtp.security, u"SSL"_s);
        QCOMPARE(settings.mail_mode, u"irgendwas"_s);
        QCOMPARE(settings.daily_check_time, u"25:99"_s);
        QCOMPARE(settings.card.headline, QString());
        QCOMPARE(settings.card.image_path, u"/bilder/karte 1.png "_s);
    }

    // The text must be one whole number after trimming, with an optional sign; otherwise the port
    // is 587. A number that parses is kept even when it is no possible port, so -1 and 70000 reach
    // the caller.
    void port_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("port");
        QTest::newRow("2525") << u"2525"_s << qint64(2525);
        QTest::newRow("spaces around") << u" 465\t"_s << qint64(465);
        QTest::newRow("plus sign") << u"+25"_s << qint64(25);
        QTest::newRow("negative, no range check") << u"-1"_s << qint64(-1);
        QTest::newRow("beyond any port, no range check") << u"70000"_s << qint64(70000);
        QTest::newRow("empty") << u""_s << qint64(587);
        QTest::newRow("letters") << u"abc"_s << qint64(587);
        QTest::newRow("trailing letters") << u"25a"_s << qint64(587);
        QTest::newRow("decimal point") << u"25.0"_s << qint64(587);
        QTest::newRow("sign only") << u"-"_s << qint64(587);
        QTest::newRow("space inside") << u"5 87"_s << qint64(587);
        // Taken as written, so that the mailer names it instead of quietly using 587.
        QTest::newRow("beyond 32 bits") << u"99999999999"_s << qint64(99999999999);
        // Too large for qint64, the number is held at the maximum, 9223372036854775807. It neither
        // wraps around to something that might look like a port nor falls back to 587.
        QTest::newRow("beyond 64 bits, still no port")
            << u"99999999999999999999"_s << std::numeric_limits<qint64>::max();
    }

    void port() {
        QFETCH(QString, text);
        QFETCH(qint64, port);
        QCOMPARE(load_with(u"smtp_port"_s, text).smtp.port, port);
    }

    // A colour is accepted when, after trimming and dropping at most one leading #, exactly six
    // hexadecimal digits remain. The result has the # and lower case letters: "ABCDEF" becomes
    // "#abcdef". Short forms such as "#FFF" are not expanded.
    void colour_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("colour");
        // Differs from the default card colours, so a fallback row passes only if the function
        // returns the argument it was given.
        const QString fallback = u"#010203"_s;
        QTest::newRow("without #, upper case") << u"ABCDEF"_s << u"#abcdef"_s;
        QTest::newRow("spaces around") << u"  #12ab9F "_s << u"#12ab9f"_s;
        QTest::newRow("three digits") << u"#FFF"_s << fallback;
        QTest::newRow("two #") << u"##123456"_s << fallback;
        QTest::newRow("empty") << u""_s << fallback;
        QTest::newRow("seven digits") << u"#1234567"_s << fallback;
        QTest::newRow("not hexadecimal") << u"#12345g"_s << fallback;
        QTest::newRow("space inside") << u"#123 456"_s << fallback;
        // These characters count as digits in Unicode, so a check by character class alone would
        // let them through; only ASCII digits are accepted.
        QTest::newRow("fullwidth digits") << u"#１２３４５６"_s << fallback;
    }

    void colour() {
        QFETCH(QString, text);
        QFETCH(QString, colour);
        QCOMPARE(normalize_hex_color(text, u"#010203"_s), colour);
    }

    void card_colours_use_their_own_fallbacks() {
        TempDatabase temp;
        auto conn = temp.open();
        SettingsRepository repo(conn);
        // The first two values are unusable in different ways and must each give the default of
        // their own field, which would show up mixed-up fallbacks. The third is usable once
        // trimmed and given its #.
        repo.set(u"card_primary_color"_s, u"rot"_s);
        repo.set(u"card_secondary_color"_s, u"#FFF"_s);
        repo.set(u"card_background_color"_s, u" 00FF7f"_s);
        const CardSettings card = load_app_settings(repo).card;
        QCOMPARE(card.primary_color, DEFAULT_CARD_PRIMARY_COLOR);
        QCOMPARE(card.secondary_color, DEFAULT_CARD_SECONDARY_COLOR);
        QCOMPARE(card.background_color, u"#00ff7f"_s);
    }

    // Commas, semicolons and line feeds separate; each piece is trimmed and empty pieces are
    // dropped. In the first row the CR before the LF goes with the trimming and the two closing
    // commas add nothing, which leaves three addresses.
    void recipients_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("recipients");
        QTest::newRow("semicolon, CR LF, two commas")
            << u"a@example.org; b@example.org\r\nc@example.org,,"_s
            << QStringList{u"a@example.org"_s, u"b@example.org"_s, u"c@example.org"_s};
        QTest::newRow("commas and white space only") << u" , ,\r\n;\t, "_s << QStringList();
        QTest::newRow("empty") << u""_s << QStringList();
        QTest::newRow("duplicates and order kept")
            << u"z@example.org\na@example.org\nz@example.org"_s
            << QStringList{u"z@example.org"_s, u"a@example.org"_s, u"z@example.org"_s};
        // The CR sits inside the piece, where trimming does not reach it, so both addresses stay
        // together as one entry.
        QTest::newRow("lone CR does not separate")
            << u"a@example.org\rb@example.org"_s << QStringList{u"a@example.org\rb@example.org"_s};
        QTest::newRow("not validated") << u"kein Name ; x"_s << QStringList{u"kein Name"_s, u"x"_s};
    }

    void recipients() {
        QFETCH(QString, text);
        QFETCH(QStringList, recipients);
        QCOMPARE(parse_recipients(text), recipients);
        QCOMPARE(load_with(u"internal_recipients"_s, text).internal_recipients, recipients);
    }

    // Of the numbers tried here only 1, 3 and 7 are kept. Others become 0 and are not moved to the
    // nearest choice: 2 gives 0, not 1 or 3, and 14 gives 0, not 7. Blanks and a plus sign are
    // tolerated.
    void advance_days_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("days");
        QTest::newRow("3") << u"3"_s << 3;
        QTest::newRow("2") << u"2"_s << 0;
        QTest::newRow("space before 7") << u" 7"_s << 7;
        QTest::newRow("+1") << u"+1"_s << 1;
        QTest::newRow("-3") << u"-3"_s << 0;
        QTest::newRow("x") << u"x"_s << 0;
        QTest::newRow("empty") << u""_s << 0;
        QTest::newRow("14") << u"14"_s << 0;
        QTest::newRow("7.0") << u"7.0"_s << 0;
    }

    void advance_days() {
        QFETCH(QString, text);
        QFETCH(int, days);
        QCOMPARE(normalize_advance_notice_days(text), days);
        QCOMPARE(load_with(u"advance_notice_days"_s, text).advance_notice_days, days);
    }

    void catch_up_days_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("days");
        QTest::newRow("0") << u"0"_s << 0;
        QTest::newRow("2, any whole day up to a week") << u"2"_s << 2;
        QTest::newRow("7 with blanks") << u" 7 "_s << 7;
        // Out of range means 0 here, not the upper limit of 7, so a value that is too large
        // catches up on nothing.
        QTest::newRow("8") << u"8"_s << 0;
        QTest::newRow("-1") << u"-1"_s << 0;
        QTest::newRow("x") << u"x"_s << 0;
        QTest::newRow("empty") << u""_s << 0;
        QTest::newRow("1.5") << u"1.5"_s << 0;
    }

    void catch_up_days() {
        QFETCH(QString, text);
        QFETCH(int, days);
        QCOMPARE(normalize_catch_up_days(text), days);
        QCOMPARE(load_with(u"catch_up_days"_s, text).catch_up_days, days);
    }

    // Choices are compared exactly, with case and blanks counting, unlike the numbers and colours,
    // which are trimmed. Any other text gives the field's default: "same_group " with its closing
    // blank is read as "all".
    void choices_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("value");
        QTest::newRow("scope same_group")
            << u"member_notice_scope"_s << u"same_group"_s << u"same_group"_s;
        QTest::newRow("scope Same_Group")
            << u"member_notice_scope"_s << u"Same_Group"_s << u"all"_s;
        QTest::newRow("scope with a space")
            << u"member_notice_scope"_s << u"same_group "_s << u"all"_s;
        QTest::newRow("position top") << u"card_image_position"_s << u"top"_s << u"top"_s;
        QTest::newRow("position above_footer")
            << u"card_image_position"_s << u"above_footer"_s << u"above_footer"_s;
        QTest::newRow("position TOP") << u"card_image_position"_s << u"TOP"_s << u"below_header"_s;
        QTest::newRow("position empty") << u"card_image_position"_s << u""_s << u"below_header"_s;
    }

    void choices() {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(QString, value);
        const AppSettings settings = load_with(key, text);
        // The key column holds just two keys, so whatever is not the scope is the image position;
        // a row for a third key would need its own branch.
        QCOMPARE(key == u"member_notice_scope"_s ? settings.member_notice_scope
                                                 : settings.card.image_position,
                 value);
    }

    // Only the exact text "1" switches a flag on. Anything else stored means off, also for
    // background_enabled, whose default is on: an empty row turns it off, while a missing row
    // leaves it on.
    void flags_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("value");
        QTest::newRow("1") << u"1"_s << true;
        QTest::newRow("0") << u"0"_s << false;
        QTest::newRow("true") << u"true"_s << false;
        QTest::newRow("1 with a space") << u" 1"_s << false;
        QTest::newRow("empty") << u""_s << false;
    }

    void flags() {
        QFETCH(QString, text);
        QFETCH(bool, value);
        for (const QString& key : {u"notify_other_members"_s, u"background_enabled"_s,
                                   u"automation_paused"_s, u"card_image_enabled"_s}) {
            const AppSettings settings = load_with(key, text);
            // Maps the key to its field; the last branch stands for card_image_enabled, so a key
            // added to the list above needs a branch here too.
            const bool read = key == u"notify_other_members"_s ? settings.notify_other_members
                              : key == u"background_enabled"_s ? settings.background_enabled
                              : key == u"automation_paused"_s  ? settings.automation_paused
                                                               : settings.card.image_enabled;
            QVERIFY2(read == value, qPrintable(key));
        }
    }

    void password_is_unprotected_and_removed_when_empty() {
        TempDatabase temp;
        auto conn = temp.open();
        SettingsRepository repo(conn);
        // Builds the stored form by hand: the prefix, then the Base64 of the UTF-8 bytes. The euro
        // sign lies outside Latin-1, so a loader decoding the bytes as Latin-1 would fail the
        // comparison.
        repo.set(u"smtp_password"_s,
                 u"base64:"_s + QString::fromLatin1(u"geheim €"_s.toUtf8().toBase64()));
        QCOMPARE(load_app_settings(repo).smtp.password, u"geheim €"_s);

        save_smtp_password(repo, QString());
        // Reads the raw row, past the decoding. The second argument differs from the expected
        // text, so getting "missing" back would fail the test.
        QCOMPARE(repo.get(u"smtp_password"_s, u"missing"_s), QString());
        QCOMPARE(load_app_settings(repo).smtp.password, QString());
    }

    // Loading as a whole throws, so the caller gets no settings with a silently blank password.
    // The two stored forms fail differently: the first must raise SecretStorageError, the second
    // is checked against Error.
    void unreadable_password_stops_loading() {
        TempDatabase temp;
        auto conn = temp.open();
        SettingsRepository repo(conn);
        repo.set(u"smtp_password"_s, u"dpapi:AQID"_s);
        QVERIFY_THROWS_EXCEPTION(SecretStorageError, load_app_settings(repo));
        // A single Base64 character carries six bits, too few for one byte, so this can never be a
        // complete encoding.
        repo.set(u"smtp_password"_s, u"base64:A"_s);
        QVERIFY_THROWS_EXCEPTION(Error, load_app_settings(repo));
    }
};

// Supplies main with a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestAppSettings)
#include "test_app_settings.moc"
