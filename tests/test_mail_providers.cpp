// The provider table, the reading of the stored encryption, its ports, and the address check.

#include "lindora/base/mail_address.h"
#include "lindora/base/mail_providers.h"

#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace lindora;

// Qt Test carries column values in a QVariant between a _data slot and QFETCH, so the optional is
// made known as a metatype here, at namespace scope and ahead of its first use.
Q_DECLARE_METATYPE(std::optional<SmtpSecurity>)

class TestMailProviders : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls the slot with the _data suffix first and then runs the slot of the same name
    // once for each row. The expected column tells two cases apart: S(SmtpSecurity::None) is a
    // recognised wish for no encryption, while S() is the empty optional for text that is not
    // recognised.
    void security_is_read_one_way_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<std::optional<SmtpSecurity>>("expected");
        using S = std::optional<SmtpSecurity>;
        QTest::newRow("empty is the default STARTTLS") << QString() << S(SmtpSecurity::StartTls);
        QTest::newRow("blanks only are empty") << u"  \t"_s << S(SmtpSecurity::StartTls);
        QTest::newRow("starttls with a blank") << u"starttls "_s << S(SmtpSecurity::StartTls);
        QTest::newRow("STARTTLS") << u"STARTTLS"_s << S(SmtpSecurity::StartTls);
        QTest::newRow("SSL") << u"SSL"_s << S(SmtpSecurity::Ssl);
        QTest::newRow("explicit none") << u"none"_s << S(SmtpSecurity::None);
        QTest::newRow("none with a blank") << u" none"_s << S(SmtpSecurity::None);
        QTest::newRow("NONE") << u"NONE"_s << S(SmtpSecurity::None);
        // From here on the text is unknown and gives no value; it must not fall back to STARTTLS
        // as empty text does, nor to None. Blanks are dropped around the word only: " none" is
        // read as None, but "start tls" stays unknown.
        QTest::newRow("tls is unknown") << u"tls"_s << S();
        QTest::newRow("plain is unknown") << u"plain"_s << S();
        QTest::newRow("start tls is unknown") << u"start tls"_s << S();
    }
    void security_is_read_one_way() {
        QFETCH(QString, stored);
        QFETCH(std::optional<SmtpSecurity>, expected);
        QCOMPARE(parse_smtp_security(stored), expected);
        // The way back is tested for recognised values only, as an empty optional must not be
        // dereferenced. "starttls " is read as StartTls, smtp_security_value() turns that into its
        // stored text, and reading this text has to give StartTls again.
        if (expected)
            QCOMPARE(parse_smtp_security(smtp_security_value(*expected)), expected);
    }

    void ports_follow_the_security() {
        QCOMPARE(default_port(SmtpSecurity::StartTls), 587);
        QCOMPARE(default_port(SmtpSecurity::Ssl), 465);
        QCOMPARE(default_port(SmtpSecurity::None), 25);
        // is_default_port() sees the port alone, so each of the three counts as a default whatever
        // encryption is chosen with it.
        for (const int port : {25, 465, 587})
            QVERIFY(is_default_port(port));
        // The near misses matter here: 2525 begins with 25 and 588 is next to 587. The port is
        // printed on failure because a loop has no row name to show which value broke.
        for (const int port : {2525, 0, 1, 588, 443})
            QVERIFY2(!is_default_port(port), qPrintable(QString::number(port)));
    }

    void sender_domains_suggest_a_provider_data() {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("provider");
        QTest::newRow("gmx.de") << u"verein@gmx.de"_s << u"gmx"_s;
        QTest::newRow("gmx.net in capitals, blanks around") << u" Verein@GMX.NET "_s << u"gmx"_s;
        QTest::newRow("web.de") << u"a@web.de"_s << u"webde"_s;
        QTest::newRow("t-online.de") << u"a@t-online.de"_s << u"t-online"_s;
        QTest::newRow("1&1 freemail") << u"a@online.de"_s << u"1und1"_s;
        QTest::newRow("posteo") << u"a@posteo.de"_s << u"posteo"_s;
        QTest::newRow("mailbox.org") << u"a@mailbox.org"_s << u"mailbox-org"_s;
        QTest::newRow("gmail.com") << u"a@gmail.com"_s << u"gmail"_s;
        QTest::newRow("googlemail.com") << u"a@googlemail.com"_s << u"gmail"_s;
        QTest::newRow("outlook.de") << u"a@outlook.de"_s << u"outlook"_s;
        // What follows "hotmail." may itself have two parts, here "co.uk".
        QTest::newRow("hotmail.co.uk") << u"a@hotmail.co.uk"_s << u"outlook"_s;
        QTest::newRow("live.com") << u"a@live.com"_s << u"outlook"_s;
        QTest::newRow("own club domain") << u"vorstand@tsv-beispiel.de"_s << QString();
        // From here to the end no provider may be suggested. This domain starts with gmx.de but
        // goes on, so comparing only the beginning would wrongly find GMX.
        QTest::newRow("a domain that only begins like one") << u"a@gmx.de.example"_s << QString();
        // Nothing follows the dot, so the bare beginning "hotmail." is not enough for Outlook.
        QTest::newRow("hotmail without a top-level domain") << u"a@hotmail."_s << QString();
        // The reverse of the case above: the domain ends in web.de, so comparing only the end
        // would wrongly match.
        QTest::newRow("a subdomain is not the provider") << u"a@mail.web.de"_s << QString();
        QTest::newRow("no domain") << u"verein"_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void sender_domains_suggest_a_provider() {
        QFETCH(QString, sender);
        QFETCH(QString, provider);
        const MailProvider* found = suggest_provider(sender);
        // A sender without a suggestion yields a null pointer, which must not be followed. It is
        // turned into a null string, the same value that the rows without a provider expect.
        QCOMPARE(found ? found->id : QString(), provider);
    }

    // A port of 0 means that the provider has no port for this kind of encryption. The column
    // hint_part holds just a fragment of the hint, so the rest of the wording can change without
    // touching the table.
    void the_table_holds_the_facts_of_each_provider_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("starttls_port");
        QTest::addColumn<int>("ssl_port");
        QTest::addColumn<SmtpSecurity>("preferred");
        QTest::addColumn<ProviderSignIn>("sign_in");
        QTest::addColumn<QString>("hint_part");
        const auto starttls = SmtpSecurity::StartTls;
        QTest::newRow("GMX") << u"gmx"_s << u"mail.gmx.net"_s << 587 << 465 << starttls
                             << ProviderSignIn::Password << u"POP3 und IMAP Zugriff erlauben"_s;
        QTest::newRow("WEB.DE") << u"webde"_s << u"smtp.web.de"_s << 587 << 465 << starttls
                                << ProviderSignIn::Password << u"POP3/IMAP Abruf"_s;
        QTest::newRow("T-Online") << u"t-online"_s << u"securesmtp.t-online.de"_s << 587 << 465
                                  << starttls << ProviderSignIn::Password
                                  << u"„Passwort für E-Mail-Programme“"_s;
        QTest::newRow("IONOS") << u"ionos"_s << u"smtp.ionos.de"_s << 587 << 465 << starttls
                               << ProviderSignIn::Password << u"pro Stunde"_s;
        QTest::newRow("1&1") << u"1und1"_s << u"smtp.1und1.de"_s << 587 << 465 << starttls
                             << ProviderSignIn::Password << u"vollständige E-Mail-Adresse"_s;
        QTest::newRow("Strato") << u"strato"_s << u"smtp.strato.de"_s << 587 << 465 << starttls
                                << ProviderSignIn::Password << u"vollständige E-Mail-Adresse"_s;
        QTest::newRow("Posteo") << u"posteo"_s << u"posteo.de"_s << 587 << 465 << starttls
                                << ProviderSignIn::Password << u"Postfachschutz"_s;
        QTest::newRow("mailbox.org") << u"mailbox-org"_s << u"smtp.mailbox.org"_s << 587 << 465
                                     << starttls << ProviderSignIn::Password << u"App-Passwort"_s;
        // Gmail is the one row that prefers SSL, so its preferred port is 465 and not 587.
        QTest::newRow("Gmail") << u"gmail"_s << u"smtp.gmail.com"_s << 587 << 465
                               << SmtpSecurity::Ssl << ProviderSignIn::PasswordOrGoogle
                               << u"App-Passwort"_s;
        // This row and the next have 0 as their SSL port, so STARTTLS is the only preference that
        // passes the check for a usable preferred port.
        QTest::newRow("Outlook.com")
            << u"outlook"_s << u"smtp-mail.outlook.com"_s << 587 << 0 << starttls
            << ProviderSignIn::MicrosoftOnly << u"September 2024"_s;
        QTest::newRow("Microsoft 365")
            << u"microsoft365"_s << u"smtp.office365.com"_s << 587 << 0 << starttls
            << ProviderSignIn::PasswordOrMicrosoft << u"Authentifiziertes SMTP"_s;
    }
    void the_table_holds_the_facts_of_each_provider() {
        QFETCH(QString, id);
        QFETCH(QString, host);
        QFETCH(int, starttls_port);
        QFETCH(int, ssl_port);
        QFETCH(SmtpSecurity, preferred);
        QFETCH(ProviderSignIn, sign_in);
        QFETCH(QString, hint_part);
        const MailProvider* provider = provider_by_id(id);
        // QVERIFY leaves the slot when it fails, so the lines below can follow the pointer.
        QVERIFY(provider);
        QCOMPARE(provider->host, host);
        QCOMPARE(provider_port(*provider, SmtpSecurity::StartTls), starttls_port);
        QCOMPARE(provider_port(*provider, SmtpSecurity::Ssl), ssl_port);
        // Not a column, because it is the same for all rows: no listed provider has a port for
        // unencrypted sending.
        QCOMPARE(provider_port(*provider, SmtpSecurity::None), 0);
        QCOMPARE(provider->preferred, preferred);
        // The preference has to lead to a real port. For Gmail, Ssl gives 465; for Outlook.com,
        // StartTls gives 587, whereas Ssl would give 0 and fail.
        QVERIFY(provider_port(*provider, provider->preferred) != 0);
        QCOMPARE(provider->sign_in, sign_in);
        QVERIFY(provider->username_is_address);
        QVERIFY2(provider->hint.contains(hint_part), qPrintable(provider->hint));
        // The search by host has to ignore case and a leading blank, as in " MAIL.GMX.NET".
        // Pointers are compared, so both searches must return the same entry of the table, not
        // just an equal one.
        QCOMPARE(provider_by_host(QString(u" "_s + host.toUpper())), provider);
    }

    // Ids and domains must be unique across the whole table, otherwise a search by id or a
    // suggestion by domain would depend on the order of the entries.
    void providers_are_unique_and_sending_limits_are_known() {
        QSet<QString> ids;
        QSet<QString> domains;
        for (const MailProvider& provider : mail_providers()) {
            // The check has to come before the insert; the other way round each id would be found
            // as its own duplicate.
            QVERIFY2(!ids.contains(provider.id), qPrintable(provider.id));
            ids.insert(provider.id);
            QVERIFY(!provider.name.isEmpty());
            for (const QString& domain : provider.domains) {
                QVERIFY2(!domains.contains(domain), qPrintable(domain));
                domains.insert(domain);
            }
        }
        QCOMPARE(provider_by_id(u"unbekannt"_s), nullptr);
        // Whole structs are compared, so the limit that is not named is checked too: Gmail has 400
        // a day and the default for the minute. The pointer is followed without a check, so this
        // id has to stay in the table.
        QCOMPARE(provider_by_id(u"gmail"_s)->limits, (ProviderSendLimits{.per_day = 400}));
        QCOMPARE(provider_by_id(u"outlook"_s)->limits, (ProviderSendLimits{.per_minute = 30}));
        QCOMPARE(provider_by_id(u"microsoft365"_s)->limits, (ProviderSendLimits{.per_minute = 30}));
        // An entry without known limits equals a default-constructed ProviderSendLimits.
        QCOMPARE(provider_by_id(u"gmx"_s)->limits, ProviderSendLimits{});
    }

    // Where the copies in "Gesendet" go, and who files sent mail itself.
    void providers_know_their_mailbox_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("imap_host");
        QTest::addColumn<bool>("files_sent_mail");
        QTest::newRow("GMX") << u"gmx"_s << u"imap.gmx.net"_s << false;
        QTest::newRow("WEB.DE") << u"webde"_s << u"imap.web.de"_s << false;
        QTest::newRow("T-Online") << u"t-online"_s << u"secureimap.t-online.de"_s << false;
        QTest::newRow("IONOS") << u"ionos"_s << u"imap.ionos.de"_s << false;
        QTest::newRow("Strato") << u"strato"_s << u"imap.strato.de"_s << false;
        QTest::newRow("Posteo") << u"posteo"_s << u"posteo.de"_s << false;
        QTest::newRow("mailbox.org") << u"mailbox-org"_s << u"imap.mailbox.org"_s << false;
        QTest::newRow("Gmail") << u"gmail"_s << u"imap.gmail.com"_s << true;
        // This row and the next share one IMAP host although their SMTP hosts differ, so the IMAP
        // host alone does not identify a provider.
        QTest::newRow("Microsoft 365") << u"microsoft365"_s << u"outlook.office365.com"_s << true;
        QTest::newRow("Outlook.com") << u"outlook"_s << u"outlook.office365.com"_s << true;
    }

    void providers_know_their_mailbox() {
        QFETCH(QString, id);
        const MailProvider* provider = provider_by_id(id);
        QVERIFY(provider);
        // QTEST compares with the named column of the current row, which is why only the id is
        // fetched above.
        QTEST(provider->imap_host, "imap_host");
        QCOMPARE(provider->imap_port, 993);
        QTEST(provider->files_sent_mail, "files_sent_mail");
    }

    // Goes through the table itself instead of a list of rows, so it also covers entries without a
    // row above, such as 1und1, and those added later.
    void every_provider_has_a_mailbox() {
        for (const MailProvider& provider : mail_providers())
            QVERIFY2(!provider.imap_host.isEmpty(), qPrintable(provider.id));
    }

    // A null error column means that the address is accepted; otherwise the full message is
    // compared.
    void addresses_are_checked_as_one_mailbox_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("error");
        // arg() with two strings fills both places in one pass, so a percent sign with a digit
        // inside the address would not be taken for a place to fill.
        const auto invalid = [](const QString& address, const QString& why) {
            return u"Die E-Mail-Adresse „%1“ ist ungültig: %2"_s.arg(address, why);
        };
        const QString blank = u"Sie enthält ein Leerzeichen."_s;
        const QString angle = u"Die Zeichen „<“ und „>“ sind nicht erlaubt."_s;
        const QString shape = u"Erwartet wird eine Adresse wie name@example.org."_s;
        QTest::newRow("plain address") << u"max@example.org"_s << QString();
        QTest::newRow("plus and dots") << u"max.muster+verein@mail.example.org"_s << QString();
        QTest::newRow("non-ASCII") << u"jürgen@bücher.example"_s << QString();
        // SMTP puts the address between angle brackets, so a ">" inside would end it and turn the
        // rest into parameters. The text also contains blanks, yet the bracket message is
        // expected: brackets are checked before blanks.
        const QString injection = u"b@example.org> NOTIFY=SUCCESS ORCPT=rfc822;x@evil.example"_s;
        QTest::newRow("parameters behind the address") << injection << invalid(injection, angle);
        QTest::newRow("closing bracket")
            << u"b@example.org>"_s << invalid(u"b@example.org>"_s, angle);
        QTest::newRow("opening bracket")
            << u"<b@example.org"_s << invalid(u"<b@example.org"_s, angle);
        QTest::newRow("blank inside")
            << u"max muster@example.org"_s << invalid(u"max muster@example.org"_s, blank);
        // A tab is reported as a control character, not as a blank, and it is not trimmed away at
        // the end. This message leaves out the address.
        QTest::newRow("tab at the end")
            << u"max@example.org\t"_s << u"Die E-Mail-Adresse enthält unzulässige Steuerzeichen."_s;
        // A line break would start a new SMTP command. The text also holds brackets and a blank,
        // so the row fixes that control characters are checked before both.
        QTest::newRow("line break") << u"max@example.org\r\nRCPT TO:<x@evil.example>"_s
                                    << u"Die E-Mail-Adresse enthält unzulässige Steuerzeichen."_s;
        // The check for blanks covers more than the ASCII space: U+00A0 looks like one and is
        // refused with the same message.
        QTest::newRow("no-break space")
            << u"max\u00a0@example.org"_s << invalid(u"max\u00a0@example.org"_s, blank);
        QTest::newRow("no at sign") << u"max.example.org"_s << invalid(u"max.example.org"_s, shape);
        QTest::newRow("nothing before the at sign")
            << u"@example.org"_s << invalid(u"@example.org"_s, shape);
        QTest::newRow("nothing after the at sign") << u"max@"_s << invalid(u"max@"_s, shape);
        QTest::newRow("empty") << QString() << u"E-Mail-Adresse fehlt."_s;
    }
    void addresses_are_checked_as_one_mailbox() {
        QFETCH(QString, address);
        QFETCH(QString, error);
        // The first argument is the name of the field as the user reads it, the same word that
        // stands in each expected message.
        QCOMPARE(mail_address_error(u"E-Mail-Adresse"_s, address), error);
    }
};

// The slots need no event loop, so they run without an application object.
QTEST_APPLESS_MAIN(TestMailProviders)
#include "test_mail_providers.moc"
