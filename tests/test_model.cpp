// The vocabulary's tables: every settings key with its default and stored form, and the
// kinds of mail. Nothing here opens a database: the model links Qt Core only.

#include "lindora/model/mail_kind.h"
#include "lindora/model/settings.h"

#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace lindora;

class TestModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A key appears once; reading its default and writing it back gives the default, so a
    // save over a new database's settings writes nothing.
    void every_key_round_trips_its_default() {
        QSet<QString> seen;
        QMap<QString, QString> defaults;
        for (const SettingKey& entry : setting_keys()) {
            QVERIFY2(!seen.contains(entry.key), qPrintable(entry.key));
            seen.insert(entry.key);
            QCOMPARE(bool(entry.read), bool(entry.write));
            defaults.insert(entry.key, entry.default_value);
            QCOMPARE(default_setting(entry.key), std::optional<QString>(entry.default_value));
        }
        QCOMPARE(default_setting(u"no_such_key"_s), std::nullopt);
        const AppSettings settings = app_settings_from(defaults);
        QCOMPARE(app_settings_from({}), settings);
        for (const SettingKey& entry : setting_keys()) {
            if (entry.write)
                QCOMPARE(entry.write(settings), entry.default_value);
        }
        // The secrets and the run's own mark are no part of the typed settings.
        for (const QString& key :
             {u"smtp_password"_s, u"oauth_refresh_token"_s, u"last_background_check"_s})
            QVERIFY(!setting_key(key)->read);
        // Earlier releases keep sending one info mail per birthday.
        QCOMPARE(setting_key(u"member_notice_digest"_s)->upgrade_value, u"0"_s);
    }

    void changed_settings_name_only_what_changed_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("written");
        QTest::newRow("host") << u"smtp_host"_s << u"mail.example.org"_s << u"mail.example.org"_s;
        QTest::newRow("port") << u"smtp_port"_s << u"465"_s << u"465"_s;
        QTest::newRow("catch up 2") << u"catch_up_days"_s << u"2"_s << u"2"_s;
        QTest::newRow("no limit is empty") << u"send_limit_per_day"_s << u"0"_s << QString();
        QTest::newRow("recipients one per line")
            << u"internal_recipients"_s << u"a@example.org; b@example.org"_s
            << u"a@example.org\nb@example.org"_s;
        QTest::newRow("defaults flag") << u"default_share_age"_s << u"1"_s << u"1"_s;
        QTest::newRow("appearance") << u"appearance"_s << u" Dark "_s << u"dark"_s;
    }

    void changed_settings_name_only_what_changed() {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QString, written);
        const AppSettings shown = app_settings_from({{u"catch_up_days"_s, u"30"_s}});
        AppSettings edited = shown;
        setting_key(key)->read(edited, stored);
        const QList<std::pair<QString, QString>> expected =
            shown == edited ? QList<std::pair<QString, QString>>()
                            : QList<std::pair<QString, QString>>{{key, written}};
        QCOMPARE(changed_settings(edited, shown), expected);
        // A text the caller makes itself goes in its place in the table's order.
        const auto given = changed_settings(edited, shown, {{u"smtp_password"_s, u"x"_s}});
        QCOMPARE(given.size(), expected.size() + 1);
        QVERIFY(given.contains(std::pair(u"smtp_password"_s, u"x"_s)));
    }

    void mail_kinds_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("rank");
        QTest::addColumn<bool>("age");
        QTest::newRow("card") << u"direct"_s << u"Grußkarte"_s << 0 << true;
        QTest::newRow("reminder") << u"internal"_s << u"Interne Erinnerung"_s << 1 << false;
        QTest::newRow("ahead") << u"internal_advance"_s << u"Vorab-Erinnerung"_s << 1 << false;
        QTest::newRow("info") << u"member_notice"_s << u"Geburtstagsinfo"_s << 2 << false;
        // A row of a later release: shown as stored, limited as a reminder, no age.
        QTest::newRow("unknown") << u"later_kind"_s << u"later_kind"_s << 1 << false;
    }

    void mail_kinds() {
        QFETCH(QString, text);
        QFETCH(QString, label);
        QFETCH(int, rank);
        QFETCH(bool, age);
        QCOMPARE(mail_kind_label(text), label);
        QCOMPARE(static_cast<int>(limit_rank(text)), rank);
        QCOMPARE(age_always_named(text), age);
        if (const std::optional<MailKind> kind = mail_kind_from_text(text)) {
            QCOMPARE(mail_kind_text(*kind), text);
            QCOMPARE(mail_kind_info(*kind).template_key, text);
        } else {
            QCOMPARE(label, text);
        }
    }

    void mail_modes_data() {
        QTest::addColumn<bool>("cards");
        QTest::addColumn<bool>("internal");
        QTest::addColumn<QString>("mode");
        QTest::newRow("cards") << true << false << u"direct"_s;
        QTest::newRow("reminders") << false << true << u"internal"_s;
        QTest::newRow("both") << true << true << u"both"_s;
    }

    void mail_modes() {
        QFETCH(bool, cards);
        QFETCH(bool, internal);
        QFETCH(QString, mode);
        QCOMPARE(mail_mode_of(cards, internal), mode);
        QCOMPARE(mail_mode_sends_cards(mode), cards);
        QCOMPARE(mail_mode_sends_internal(mode), internal);
        QVERIFY(!mail_mode_sends_cards(u"Direct"_s) && !mail_mode_sends_internal(u"Both"_s));
    }
};

QTEST_GUILESS_MAIN(TestModel)
#include "test_model.moc"
