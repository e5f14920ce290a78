// Sign-in with an identity provider and XOAUTH2 end to end: a real authorization server on
// loopback (tests/support/oauth_server.py), the real SMTP server fixture taking AUTH XOAUTH2
// only with a currently valid access token, the real Secret Service for the stored refresh
// token (run under tests/support/with-keyring.sh), real database files, and the built program.

#include "lindora/db/connection.h"
#include "lindora/db/members.h"
#include "lindora/db/schema.h"
#include "lindora/db/stores.h"
#include "lindora/mailer/smtp.h"
#include "lindora/oauth/oauth.h"
#include "lindora/security/security.h"
#include "lindora/service/run_lock.h"
#include "lindora/service/service.h"
#include "lindora/settings/settings.h"
#include "tests/support/oauth_fixture.h"
#include "tests/support/service_database.h"
#include "tests/support/smtp_fixture.h"
#include "tests/support/support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <SQLiteCpp/Statement.h>
#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;
using namespace lindora;
using lindora::test::browse;
using lindora::test::OAuthFixture;
using lindora::test::SmtpFixture;
using lindora::test::SmtpServerOptions;

namespace {

// The texts are written out here instead of being taken from the program, so a changed wording
// there fails these tests. The log checks look for them with contains, because a log row starts
// with the status.
const QString REVOKED_MICROSOFT = u"Die Anmeldung bei Microsoft ist abgelaufen oder wurde "
                                  u"widerrufen. Bitte in den Optionen neu anmelden."_s;
const QString REVOKED_GOOGLE = u"Die Anmeldung bei Google ist abgelaufen oder wurde widerrufen. "
                               u"Bitte in den Optionen neu anmelden."_s;
// Compared exactly with the signal of a failed sign-in, searched for in the browser page, and
// searched for in the log rows of a run.
const QString CONSENT_MICROSOFT = u"Ihr Microsoft-365-Administrator muss der App zustimmen."_s;
const QString CLIENT_ID = u"lindora-test-client"_s;
// Stands for the sender address of a run, the account a sign-in falls back to without an id token,
// and the user name the SMTP server must see.
const QString USER = u"verein@example.org"_s;

// LINDORA_BINARY_DIR is joined to the path by literal concatenation, so the build has to define it
// as a quoted string.
QString program() {
    return QStringLiteral(LINDORA_BINARY_DIR "/bin/lindora");
}

// A missing key or a value that is no array gives an empty list, because toArray() then returns an
// empty array.
QStringList strings(const QJsonValue& value) {
    QStringList list;
    for (const QJsonValue& item : value.toArray())
        list.append(item.toString());
    return list;
}

// A port on loopback where nobody listens.
quint16 closed_port() {
    // Port 0 lets the system choose. The listener closes when the object goes out of scope on
    // return, so a connection to the returned number is refused.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// A token endpoint that misbehaves (tests/support/hostile_http.py): trickle, silent or echo.
class HostileEndpoint {
public:
    // Closing the input first gives the script a chance to end by itself; after 3 seconds it is
    // killed. The second wait collects the ended process, since Qt warns when a QProcess is
    // destroyed while it still runs.
    ~HostileEndpoint() {
        if (process_.state() != QProcess::NotRunning) {
            process_.closeWriteChannel();
            if (!process_.waitForFinished(3000))
                process_.kill();
            process_.waitForFinished(3000);
        }
    }
    bool start(const QString& mode) {
        process_.start(u"/usr/bin/python3"_s,
                       {test::support_dir() + u"/hostile_http.py"_s, u"--mode"_s, mode});
        if (!process_.waitForStarted(10000))
            return false;
        // Output is gathered until the first line is complete, as one read may bring half a line.
        // Everything stays in output_, so a request notice that arrives together with the first
        // line is still found by wait_for_request.
        QDeadlineTimer deadline(20000);
        while (!output_.contains("\n") && !deadline.hasExpired()) {
            process_.waitForReadyRead(200);
            output_ += process_.readAllStandardOutput();
        }
        // The line "READY 40123" gives two words and port 40123. Another first word, another
        // number of words or a number that does not parse leaves port_ at 0, and start() reports
        // failure.
        const QList<QByteArray> words = output_.left(output_.indexOf('\n')).split(' ');
        port_ = words.size() == 2 && words.first() == "READY" ? quint16(words.at(1).toUInt()) : 0;
        return port_ != 0;
    }
    // Usable only after start() returned true. Plain http is accepted for the loopback address,
    // while endpoint_refusals shows it refused for a host on the network.
    QString url() const { return u"http://127.0.0.1:%1/token"_s.arg(port_); }
    // Waits, running the caller's events, until a request has come in.
    bool wait_for_request(int timeout_ms) {
        QDeadlineTimer deadline(timeout_ms);
        // The search covers all output since the start, so a request that came in before this call
        // counts and the loop ends without waiting. Once one request has been seen, later calls
        // return true at once too.
        while (!output_.contains("REQUEST") && !deadline.hasExpired()) {
            process_.waitForReadyRead(50);
            output_ += process_.readAllStandardOutput();
        }
        return output_.contains("REQUEST");
    }

private:
    QProcess process_;
    QByteArray output_;
    quint16 port_ = 0;
};

// Every Qt message of warning level or worse while it lives.
class WarningCatcher {
public:
    // The list is static and outlives the object, so it is emptied here; otherwise the texts of an
    // earlier catcher would count against the present one.
    WarningCatcher() {
        caught().clear();
        // Qt takes a plain function pointer, so the lambda cannot capture anything and has to
        // reach the list through the static caught(). While it is installed, messages are not
        // passed on to the previous handler.
        previous_ = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext&, const QString& text) {
                if (type != QtDebugMsg && type != QtInfoMsg)
                    caught().append(text);
            });
    }
    // Puts back the handler found at construction, so several catchers would have to be destroyed
    // in the reverse order of their creation.
    ~WarningCatcher() { qInstallMessageHandler(previous_); }
    static QStringList& caught() {
        static QStringList list;
        return list;
    }

private:
    QtMessageHandler previous_ = nullptr;
};

} // namespace

// Qt Test calls initTestCase once, then init before each test function and each of its data rows.
// The two servers therefore live for the whole program, while the database is new for each row. A
// test that needs tokens signs in itself, and one that changes a server setting init does not
// reset must restore it. db_path_ comes from the private base.
class OAuthTest : public QObject, private lindora::test::ServiceDatabase {
    Q_OBJECT

private:
    // Replaced in init; the old directory is removed with its database, so no settings, members or
    // log rows pass from one test to the next.
    std::unique_ptr<QTemporaryDir> dir_;
    // Shared by all tests, so its issued tokens and request counts keep growing. Tests compare
    // counts with a reading taken just before the step in question, not with fixed totals.
    OAuthFixture auth_;
    SmtpFixture smtp_;

    // Returns the raw column value. A protected token therefore shows its prefix here and not its
    // clear text, which load_oauth_refresh_token gives.
    QString stored(const QString& key) {
        ClosingConnection conn = open();
        return SettingsRepository(conn).get(key);
    }

    // Setting both addresses overrides the provider's built-in ones, so the flow stays on loopback
    // whichever provider is named. The client secret is left empty.
    OAuthSettings fixture_oauth(const QString& provider = OAUTH_PROVIDER_MICROSOFT) const {
        OAuthSettings oauth;
        oauth.provider = provider;
        oauth.client_id = CLIENT_ID;
        oauth.tenant = u"common"_s;
        oauth.authorize_url = auth_.authorize_url();
        oauth.token_url = auth_.token_url();
        return oauth;
    }

    // The database set up for a run against both fixtures: XOAUTH2, one member with a
    // birthday on 2025-03-05 and an internal reminder to two people: three mails.
    void configure_run(const QString& provider = OAUTH_PROVIDER_MICROSOFT,
                       const SmtpFixture* server = nullptr) {
        // The user name is stored empty on purpose of the check in
        // a_run_refreshes_once_and_stores_the_rotated_token: the server can then learn USER only
        // through sender_email.
        const SmtpSettings smtp = (server ? *server : smtp_).settings();
        set({{u"smtp_host"_s, smtp.host},
             {u"smtp_port"_s, QString::number(smtp.port)},
             {u"smtp_security"_s, smtp.security},
             {u"smtp_username"_s, QString()},
             {u"sender_email"_s, USER},
             {u"smtp_auth"_s, u"oauth2"_s},
             {u"oauth_provider"_s, provider},
             {u"oauth_client_id"_s, CLIENT_ID},
             {u"oauth_authorize_url"_s, auth_.authorize_url()},
             {u"oauth_token_url"_s, auth_.token_url()},
             {u"mail_mode"_s, u"both"_s},
             {u"internal_recipients"_s, u"vorstand@example.org, kasse@example.org"_s}});
        ClosingConnection conn = open();
        MemberRepository members(conn);
        // Adding the member only to an empty table lets this be called twice on one database
        // without a second birthday mail. The three mails are one to the member and one to each of
        // the two internal recipients, which is the 3 that the run tests expect in sent or failed.
        if (members.list().isEmpty()) {
            Member anna;
            anna.name = u"Anna Berg"_s;
            anna.email = u"anna@example.org"_s;
            anna.birthday_day = 5;
            anna.birthday_month = 3;
            anna.birthday_year = 1985;
            members.save(anna);
        }
    }

    // Signs in through the loopback flow, the browser step driven by an HTTP client.
    OAuthSignInResult sign_in(const OAuthSettings& oauth, QString* page = nullptr) {
        // Declared before the flow because the callback keeps a reference to it. The callback
        // stores the address instead of opening a browser and returns true to report that it was
        // opened.
        QUrl opened;
        OAuthSignIn flow(oauth_endpoints(oauth), USER, [&](const QUrl& url) {
            opened = url;
            return true;
        });
        // The spies are connected before start(), so a signal sent while the browser step is still
        // going on is recorded.
        QSignalSpy done(&flow, &OAuthSignIn::succeeded);
        QSignalSpy failed(&flow, &OAuthSignIn::failed);
        if (!flow.start() || !opened.isValid())
            return {};
        const test::BrowserPage shown = browse(opened);
        if (page)
            *page = shown.body;
        // The signal may already have come during browse(). QSignalSpy::wait() waits for a further
        // emission, so calling it after that would use up the 30 seconds and report failure; hence
        // the look at the recorded signals first.
        if (done.isEmpty() && failed.isEmpty() && !done.wait(30000))
            return {};
        // Failure is reported as a default result, whose refresh token is empty. sign_in_and_store
        // tests for that.
        if (done.isEmpty())
            return {};
        return done.first().first().value<OAuthSignInResult>();
    }

    // Signs in with the default Microsoft settings whatever provider configure_run wrote. A
    // failing QVERIFY leaves only this helper: the test is marked as failed, but its caller goes
    // on.
    void sign_in_and_store() {
        const OAuthSignInResult result = sign_in(fixture_oauth());
        QVERIFY(!result.refresh_token.isEmpty());
        ClosingConnection conn = open();
        SettingsRepository repo(conn);
        save_oauth_sign_in(repo, result);
    }

    QStringList log_rows() {
        ClosingConnection conn = open();
        // Each row reads as status, blank, error text, for example "failed " followed by the
        // message, which is why tests look for that prefix. In SQL a NULL in either column would
        // make the whole row NULL, and it would arrive here as an empty string.
        SQLite::Statement query(conn, "SELECT status || ' ' || error FROM send_log ORDER BY id");
        QStringList rows;
        while (query.executeStep())
            rows.append(QString::fromStdString(query.getColumn(0).getString()));
        return rows;
    }

    // Called between two runs for the same date, so the second starts with an empty log and
    // log_rows() shows that run alone.
    void clear_log() {
        ClosingConnection conn = open();
        conn.db().exec("DELETE FROM send_log");
    }

    // Every secret the authorization server ever issued.
    QStringList issued_secrets() {
        // Takes the lists of issued tokens and not valid_refresh_tokens, so rotated, revoked and
        // expired ones are searched for as well.
        const QJsonObject state = auth_.control(u"state"_s);
        return strings(state.value(u"refresh_tokens"_s)) + strings(state.value(u"access_tokens"_s));
    }

    // The bytes of the database file and its journal.
    QByteArray database_bytes() {
        // With write-ahead logging SQLite may keep recent changes in the -wal file until a
        // checkpoint, so a search of the main file alone could miss a token. A side file that does
        // not exist fails to open and adds nothing.
        QByteArray bytes;
        for (const QString& suffix : {u""_s, u"-wal"_s, u"-journal"_s}) {
            QFile file(db_path_ + suffix);
            if (file.open(QIODevice::ReadOnly))
                bytes += file.readAll();
        }
        return bytes;
    }

    // A total since the authorization server started. The chain yields 0 if the count is not there
    // yet, so it can be read before the first refresh.
    int refresh_requests() {
        return auth_.control(u"state"_s)
            .value(u"counts"_s)
            .toObject()
            .value(u"refresh_token"_s)
            .toInt();
    }

    // Works on the shared server, with STARTTLS. Tests that start the built program pass a server
    // of their own and Tls::None to the other overload.
    bool start_smtp(bool disabled = false) { return start_smtp(smtp_, disabled); }
    bool start_smtp(SmtpFixture& server, bool disabled,
                    SmtpServerOptions::Tls tls = SmtpServerOptions::Tls::StartTls) {
        SmtpServerOptions options;
        options.tls = tls;
        options.auth = true;
        // XOAUTH2 is the one mechanism offered, so a mail that arrives proves the token sign-in; a
        // password login could not stand in for it.
        options.auth_mechanisms = {u"XOAUTH2"_s};
        // This file links the two servers: the SMTP server checks a presented token against what
        // the authorization server writes there. The authorization server must be running before
        // this is called.
        options.xoauth2_tokens_file = auth_.tokens_file();
        options.xoauth2_disabled = disabled;
        return server.start(options);
    }

private Q_SLOTS:
    void initTestCase() {
        // QSignalSpy keeps signal arguments as QVariant, so the type has to be known to the
        // meta-type system for value<OAuthSignInResult>() to return the result.
        qRegisterMetaType<OAuthSignInResult>();
        // The order matters: start_smtp asks auth_ for its token file.
        QVERIFY(auth_.start());
        QVERIFY2(start_smtp(), qPrintable(smtp_.error()));
    }

    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        // Only the path is set; the database comes into being when a test first opens it.
        db_path_ = dir_->path() + u"/birthdays.sqlite"_s;
        // Takes back what an earlier test switched on, such as a consent error or the 503 answer,
        // and turns token rotation on. The user name is not among these settings, so
        // sign_in_end_to_end resets it itself.
        auth_.control(u"set"_s, u"consent=&rotate=1&id_token=0&fail_status=0"_s);
    }

    void settings_are_seeded_and_upgrades_get_them() {
        {
            // The first open creates a current database, which is then made to look old. The inner
            // block closes this connection, so the open after it has to go through the upgrade.
            ClosingConnection conn = open();
            // An older database: none of the sign-in keys.
            conn.db().exec("DELETE FROM settings WHERE key IN ('smtp_auth', 'oauth_provider', "
                           "'oauth_client_id', 'oauth_tenant', 'oauth_refresh_token', "
                           "'oauth_authorize_url', 'oauth_token_url')");
            // Version 0 marks the schema as older than the program's, without which the second
            // open would have no reason to add the deleted keys.
            conn.db().exec("PRAGMA user_version = 0");
        }
        ClosingConnection conn = open();
        SettingsRepository repo(conn);
        // The default "missing" tells an absent key from a stored empty value. With an empty
        // default the loop below would pass even if the upgrade had added nothing.
        QCOMPARE(repo.get(u"smtp_auth"_s, u"missing"_s), u"password"_s);
        QCOMPARE(repo.get(u"oauth_tenant"_s, u"missing"_s), u"common"_s);
        for (const QString& key :
             {u"oauth_provider"_s, u"oauth_client_id"_s, u"oauth_refresh_token"_s,
              u"oauth_authorize_url"_s, u"oauth_token_url"_s})
            QCOMPARE(repo.get(key, u"missing"_s), QString());
        const AppSettings settings = load_app_settings(repo);
        QCOMPARE(settings.smtp.auth, SMTP_AUTH_PASSWORD);
        QCOMPARE(settings.oauth.tenant, u"common"_s);
    }

    // " OAuth2 " has to come out as "oauth2", so blanks and letter case do not matter, while a
    // value that is not known, such as "kerberos", gives password sign-in.
    void smtp_auth_values_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("oauth2") << u"oauth2"_s << SMTP_AUTH_OAUTH2;
        QTest::newRow("other letter case, blanks") << u" OAuth2 "_s << SMTP_AUTH_OAUTH2;
        QTest::newRow("password") << u"password"_s << SMTP_AUTH_PASSWORD;
        QTest::newRow("unknown falls back to the password") << u"kerberos"_s << SMTP_AUTH_PASSWORD;
    }
    void smtp_auth_values() {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        QCOMPARE(normalize_smtp_auth(stored), expected);
    }

    void refresh_token_is_protected_like_the_password() {
        // The letters outside ASCII check that the token survives the way through the keyring and
        // back unchanged.
        const QString token = u"rt-geheim-Ünïcode-0123456789"_s;
        {
            ClosingConnection conn = open();
            SettingsRepository repo(conn);
            save_oauth_refresh_token(repo, token);
            // The prefix shows that the value went to the Secret Service. A row with the clear
            // token would also pass the load check below, but not this one.
            QVERIFY(repo.get(u"oauth_refresh_token"_s).startsWith(PREFIX_KEYRING));
            QCOMPARE(load_oauth_refresh_token(repo), token);
        }
        // Searched after the block has closed its connection. The token is compared as UTF-8, the
        // encoding SQLite uses for text by default.
        QVERIFY(!database_bytes().contains(token.toUtf8()));
        // A value stored without protection (by hand or an older release) is read as it is.
        set({{u"oauth_refresh_token"_s, u"rt-clear"_s}});
        {
            ClosingConnection conn = open();
            QCOMPARE(load_oauth_refresh_token(SettingsRepository(conn)), u"rt-clear"_s);
            SettingsRepository repo(conn);
            oauth_sign_out(repo);
        }
        // Signing out leaves an empty value, and a later load then has no token to work with.
        QCOMPARE(stored(u"oauth_refresh_token"_s), QString());
        QCOMPARE(stored(u"oauth_account"_s), QString());
    }

    // The second row spells the provider with a capital letter and must still give the Microsoft
    // addresses, with the tenant as a part of the path. The Google row has a tenant set too, and
    // it must leave no trace in the addresses.
    void endpoints_data() {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("tenant");
        QTest::addColumn<QString>("authorize");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("scope");
        QTest::newRow("Microsoft, common")
            << u"microsoft"_s << u"common"_s
            << u"https://login.microsoftonline.com/common/oauth2/v2.0/authorize"_s
            << u"https://login.microsoftonline.com/common/oauth2/v2.0/token"_s
            << u"https://outlook.office.com/SMTP.Send offline_access"_s;
        QTest::newRow("Microsoft, a club's tenant")
            << u"Microsoft"_s << u"verein.onmicrosoft.com"_s
            << u"https://login.microsoftonline.com/verein.onmicrosoft.com/oauth2/v2.0/authorize"_s
            << u"https://login.microsoftonline.com/verein.onmicrosoft.com/oauth2/v2.0/token"_s
            << u"https://outlook.office.com/SMTP.Send offline_access"_s;
        QTest::newRow("Google") << u"google"_s << u"common"_s
                                << u"https://accounts.google.com/o/oauth2/v2/auth"_s
                                << u"https://oauth2.googleapis.com/token"_s
                                << u"https://mail.google.com/"_s;
    }
    void endpoints() {
        QFETCH(QString, provider);
        QFETCH(QString, tenant);
        // authorize_url and token_url stay empty here, unlike in fixture_oauth, so the built-in
        // addresses of the provider are what is compared.
        OAuthSettings oauth;
        oauth.provider = provider;
        oauth.tenant = tenant;
        oauth.client_id = CLIENT_ID;
        const OAuthEndpoints endpoints = oauth_endpoints(oauth);
        QTEST(endpoints.authorize_url.toString(), "authorize");
        QTEST(endpoints.token_url.toString(), "token");
        QTEST(endpoints.scope, "scope");
        QCOMPARE(endpoints.client_id, CLIENT_ID);
    }

    void endpoint_refusals_data() {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("client_id");
        QTest::addColumn<QString>("tenant");
        QTest::addColumn<QString>("token_url");
        QTest::addColumn<QString>("message");
        QTest::newRow("no client ID (none built in)")
            << u"microsoft"_s << QString() << u"common"_s << QString()
            << u"Für die Anmeldung bei Microsoft fehlt eine Client-ID."_s;
        QTest::newRow("a tenant that would change the address")
            << u"microsoft"_s << CLIENT_ID << u"../evil?x="_s << QString()
            << u"Ungültiger Microsoft-Mandant „../evil?x=“"_s;
        // The test is on the configured address and happens before any connection: oauth_endpoints
        // itself has to throw.
        QTest::newRow("tokens in clear over the network")
            << u"google"_s << CLIENT_ID << u"common"_s << u"http://auth.example.org/token"_s
            << u"muss mit https:// beginnen: http://auth.example.org/token"_s;
        QTest::newRow("unknown provider") << u"yahoo"_s << CLIENT_ID << u"common"_s << QString()
                                          << u"Unbekannter Anmeldedienst „yahoo“"_s;
    }
    void endpoint_refusals() {
        QFETCH(QString, provider);
        QFETCH(QString, client_id);
        QFETCH(QString, tenant);
        QFETCH(QString, token_url);
        QFETCH(QString, message);
        OAuthSettings oauth;
        oauth.provider = provider;
        oauth.client_id = client_id;
        oauth.tenant = tenant;
        oauth.token_url = token_url;
        // Reaching QFAIL means the settings were accepted. The message is searched and not
        // compared whole, because the rows give only the part that matters.
        try {
            oauth_endpoints(oauth);
            QFAIL("no error");
        } catch (const OAuthError& error) {
            QVERIFY2(error.message().contains(message), qPrintable(error.message()));
        }
    }

    void pkce_matches_the_rfc_example() {
        // The challenge is the SHA-256 of the verifier in base64url without padding, so this fixed
        // pair catches a wrong alphabet, a left-over "=" or a hash over other bytes.
        QCOMPARE(pkce_challenge(u"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"_s),
                 u"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"_s);
        const QString verifier = make_pkce_verifier();
        // 43 is the shortest length the standard allows, and what 32 bytes take in unpadded
        // base64url: 256 bits at 6 per character, rounded up.
        QCOMPARE(verifier.size(), 43);
        QVERIFY(verifier != make_pkce_verifier());
    }

    void sign_in_end_to_end_data() {
        QTest::addColumn<bool>("id_token");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("account");
        QTest::newRow("account from the id token")
            << true << u"kassenwart@verein.example"_s << u"kassenwart@verein.example"_s;
        QTest::newRow("no id token: the sender address") << false << USER << USER;
    }
    void sign_in_end_to_end() {
        QFETCH(bool, id_token);
        QFETCH(QString, user);
        // The fixture then names this user in an id token or sends none. In the second row the
        // account can come only from USER, which was handed to the flow as the sender address.
        auth_.control(u"set"_s, u"id_token=%1&user=%2"_s.arg(id_token ? 1 : 0).arg(user));
        QUrl opened;
        OAuthSignIn flow(oauth_endpoints(fixture_oauth()), USER, [&](const QUrl& url) {
            opened = url;
            return true;
        });
        QSignalSpy done(&flow, &OAuthSignIn::succeeded);
        QVERIFY(flow.start());
        const QUrlQuery query(opened);
        QCOMPARE(query.queryItemValue(u"code_challenge_method"_s), u"S256"_s);
        QCOMPARE(query.queryItemValue(u"client_id"_s), CLIENT_ID);
        // The port is known only after start(), which opens the listener. The authorization
        // request must carry this same address, or the browser would be sent somewhere else.
        QVERIFY(flow.redirect_uri().startsWith(u"http://127.0.0.1:"_s));
        // FullyDecoded undoes the percent-encoding of the query, so the value can be compared with
        // the plain address.
        QCOMPARE(query.queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded), flow.redirect_uri());
        QVERIFY(!query.queryItemValue(u"state"_s).isEmpty());

        const test::BrowserPage page = browse(opened);
        QCOMPARE(page.status, 200);
        QVERIFY2(page.body.contains(OAUTH_DONE_PAGE_TEXT), qPrintable(page.body));
        // The success may have been signalled while browse() was running, so the wait is used only
        // if nothing has been recorded yet.
        QVERIFY(done.count() == 1 || done.wait(30000));
        const auto result = done.first().first().value<OAuthSignInResult>();
        QTEST(result.account, "account");
        // Being in the server's valid list shows that the code was really exchanged and that the
        // flow passed on the token unchanged.
        QVERIFY(strings(auth_.control(u"state"_s).value(u"valid_refresh_tokens"_s))
                    .contains(result.refresh_token));
        QVERIFY(!flow.running());
        // The page never shows a token.
        QVERIFY(!page.body.contains(result.refresh_token));

        ClosingConnection conn = open();
        SettingsRepository repo(conn);
        save_oauth_sign_in(repo, result);
        QTEST(repo.get(u"oauth_account"_s), "account");
        QCOMPARE(load_oauth_refresh_token(repo), result.refresh_token);
        // The connection is still open at this point, so the journal file, if there is one, is
        // searched too.
        QVERIFY(!database_bytes().contains(result.refresh_token.toUtf8()));
        // init does not touch the user setting, so the name from the first row would otherwise
        // stay in the server for later tests.
        auth_.control(u"set"_s, u"user="_s + USER);
    }

    void sign_in_refusals_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("message");
        QTest::newRow("administrator consent needed") << u"consent=plain"_s << CONSENT_MICROSOFT;
    }
    void sign_in_refusals() {
        QFETCH(QString, control);
        QFETCH(QString, message);
        // Set before the flow starts. It needs no reset here, since init clears the consent
        // setting before the next row.
        auth_.control(u"set"_s, control);
        QUrl opened;
        OAuthSignIn flow(oauth_endpoints(fixture_oauth()), USER, [&](const QUrl& url) {
            opened = url;
            return true;
        });
        QSignalSpy failed(&flow, &OAuthSignIn::failed);
        QSignalSpy done(&flow, &OAuthSignIn::succeeded);
        QVERIFY(flow.start());
        const test::BrowserPage page = browse(opened);
        QVERIFY(failed.count() == 1 || failed.wait(30000));
        // The signal carries the same text the browser shows. In the page it is HTML-escaped, so
        // the next check escapes the expected text as well.
        QCOMPARE(failed.first().first().toString(), message);
        QVERIFY2(page.body.contains(message.toHtmlEscaped()), qPrintable(page.body));
        QCOMPARE(done.count(), 0);
    }

    void an_answer_with_another_state_is_ignored() {
        QUrl opened;
        OAuthSignIn flow(oauth_endpoints(fixture_oauth()), USER, [&](const QUrl& url) {
            opened = url;
            return true;
        });
        QSignalSpy done(&flow, &OAuthSignIn::succeeded);
        QSignalSpy failed(&flow, &OAuthSignIn::failed);
        QVERIFY(flow.start());
        // Someone else calls the loopback address with a code of their own.
        const test::BrowserPage forged =
            browse(QUrl(flow.redirect_uri() + u"?code=stolen&state=guess"_s));
        // The state does not match the one sent out in the authorization address, so the request
        // is turned down with 400. It must neither end the flow nor use up its listener, or a
        // stray request could spoil a sign-in in progress.
        QCOMPARE(forged.status, 400);
        QVERIFY(flow.running());
        QCOMPARE(failed.count(), 0);
        // The genuine answer arrives after the forged one and still has to complete the sign-in.
        const test::BrowserPage page = browse(opened);
        QVERIFY(page.body.contains(OAUTH_DONE_PAGE_TEXT));
        QVERIFY(done.count() == 1 || done.wait(30000));
    }

    void the_wait_can_be_cancelled_and_runs_out_data() {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("message");
        QTest::newRow("cancelled") << true << u"Die Anmeldung wurde abgebrochen."_s;
        // The test waits 10 ms, yet the message speaks of 1 minute: the time is told in whole
        // minutes and a short wait is not shown as 0.
        QTest::newRow("runs out") << false
                                  << u"Die Anmeldung wurde nach 1 Minuten ohne Antwort des "
                                     u"Browsers beendet. Bitte erneut anmelden."_s;
    }
    void the_wait_can_be_cancelled_and_runs_out() {
        QFETCH(bool, cancel);
        QUrl opened;
        OAuthSignIn flow(oauth_endpoints(fixture_oauth()), USER, [&](const QUrl& url) {
            opened = url;
            return true;
        });
        QSignalSpy failed(&flow, &OAuthSignIn::failed);
        // Set before start(), so that it applies to the wait that start() begins. In the cancelled
        // row the normal limit stays and cannot be the cause of the failure.
        if (!cancel)
            flow.set_wait_timeout_ms(10);
        QVERIFY(flow.start());
        if (cancel)
            flow.cancel();
        // cancel() may signal the failure before it returns, so the recorded count is looked at
        // before waiting.
        QVERIFY(failed.count() == 1 || failed.wait(30000));
        QTEST(failed.first().first().toString(), "message");
        QVERIFY(!flow.running());
        // The loopback port is closed: the browser's late answer reaches nobody.
        QVERIFY(!browse(opened).error.isEmpty());
    }

    // A token service that answers one byte every second, or nothing, ends at the deadline
    // in all, quietly; one that echoes the request brings no form of a secret into the text.
    void a_slow_token_service_ends_at_the_deadline_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("trickling") << u"trickle"_s;
        QTest::newRow("silent") << u"silent"_s;
    }
    void a_slow_token_service_ends_at_the_deadline() {
        QFETCH(QString, mode);
        HostileEndpoint endpoint;
        QVERIFY(endpoint.start(mode));
        OAuthSettings oauth = fixture_oauth();
        oauth.token_url = endpoint.url();
        QString message;
        QElapsedTimer timer;
        timer.start();
        {
            // The handler is replaced only for this block, which covers the request and its
            // cleanup, so a warning from aborting the connection is caught as well.
            const WarningCatcher warnings;
            try {
                // The 2000 ms are a limit for the whole request. A limit that started again with
                // each received byte would not end the trickling case, where a byte comes every
                // second.
                refresh_oauth_tokens(oauth_endpoints(oauth), u"rt-geheim"_s, 2000);
            } catch (const OAuthError& error) {
                message = error.message();
            }
            QVERIFY2(WarningCatcher::caught().isEmpty(),
                     qPrintable(WarningCatcher::caught().join(u'\n')));
        }
        // The trickle would last 100000 seconds: the bound shows the deadline, not a speed.
        QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY2(message.contains(u"127.0.0.1"_s), qPrintable(message));
        QVERIFY(!message.contains(u"rt-geheim"_s));
    }

    // The scheduled run waits for a trickling token service; SIGTERM ends it at once, as any
    // stop does: the mails logged as not sent, the lock free, status 1, no Qt warning.
    void a_stop_ends_the_wait_for_the_token_service() {
        // A server of its own, so the message count checked at the end belongs to this run alone.
        SmtpFixture plain;
        QVERIFY(start_smtp(plain, false, SmtpServerOptions::Tls::None));
        configure_run(OAUTH_PROVIDER_MICROSOFT, &plain);
        sign_in_and_store();
        HostileEndpoint endpoint;
        // The hostile address is stored after configure_run, which writes the fixture's address
        // into the same key. The sign-in is not affected, as sign_in_and_store takes its addresses
        // from fixture_oauth.
        QVERIFY(endpoint.start(u"trickle"_s));
        set({{u"oauth_token_url"_s, endpoint.url()}});
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Leads the program to the directory of db_path_, so it works on the database prepared
        // here and its log can be read afterwards.
        env.insert(u"LINDORA_DATA_DIR"_s, dir_->path());
        process.setProcessEnvironment(env);
        process.start(program(), {u"--check-now"_s, u"--date=2025-03-05"_s});
        QVERIFY(process.waitForStarted(10000));
        // The signal may be sent only once the program is inside the token request. Earlier it
        // would hit the start-up, and the test would show nothing about the wait.
        QVERIFY(endpoint.wait_for_request(60000));
        QElapsedTimer timer;
        timer.start();
        ::kill(pid_t(process.processId()), SIGTERM);
        // At once, not after the 30 seconds of the token request.
        QVERIFY(process.waitForFinished(15000));
        qInfo("ended %lld ms after SIGTERM", qint64(timer.elapsed()));
        QVERIFY(timer.elapsed() < 15000);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        // A process ended by the signal itself would report a crash exit. NormalExit shows that
        // the program handled SIGTERM and left by its own way out with status 1.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(err.contains(u"Versandlauf abgebrochen."_s), qPrintable(err));
        // Qt's own warnings usually begin with a class name, such as "QThread: ...", so a line
        // starting with Q is taken as one.
        for (const QString& line : err.split(u'\n')) {
            QVERIFY2(!line.startsWith(u"Q"_s) && !line.contains(u"QIODevice"_s) &&
                         !line.contains(u"QThread"_s),
                     qPrintable(err));
        }
        QCOMPARE(plain.messages().size(), 0);
        for (const QString& row : log_rows())
            QVERIFY2(row.startsWith(u"failed "_s), qPrintable(row));
        // The lock is free for the next run.
        const RunLock lock(db_path_, 0);
    }

    void secrets_are_cleaned_in_every_form_data() {
        QTest::addColumn<QString>("text");
        // The secret holds a slash, a plus, a blank, an equals sign, a letter outside ASCII and a
        // quote, characters that URL, form and JSON encoding write differently.
        // secrets_are_cleaned_in_every_form repeats the same literal, and the two must stay equal.
        const QString secret = u"rt-a/b+c d=ä\"e"_s;
        const QByteArray utf8 = secret.toUtf8();
        QTest::newRow("as it is") << u"token "_s + secret + u" refused"_s;
        QTest::newRow("URL-encoded") << u"body refresh_token="_s +
                                            QString::fromLatin1(QUrl::toPercentEncoding(secret)) +
                                            u"&x=1"_s;
        QTest::newRow("URL-encoded, lower-case hex, plus for blank")
            << u"rt-a%2fb%2bc+d%3d%c3%a4%22e"_s;
        QTest::newRow("URL-encoded, slash kept") << u"rt-a/b%2Bc%20d%3D%C3%A4%22e"_s;
        QTest::newRow("JSON-escaped") << u"{\"refresh_token\":\"rt-a\\/b+c d=\\u00e4\\\"e\"}"_s;
        QTest::newRow("base64") << u"Basic "_s + QString::fromLatin1(utf8.toBase64());
        QTest::newRow("base64url without padding") << QString::fromLatin1(
            utf8.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        // The 7 bytes of "client:" shift the secret within the 3-byte groups of base64. Alone,
        // "a/b" is a group of its own and gives "YS9i"; here "-a/" and "b+c" are the groups and
        // give "LWEvYitj". Searching for the base64 of the bare secret would not find this form.
        QTest::newRow("base64 of client and secret")
            << QString::fromLatin1(QByteArray("client:" + utf8).toBase64());
    }
    void secrets_are_cleaned_in_every_form() {
        QFETCH(QString, text);
        const QString secret = u"rt-a/b+c d=ä\"e"_s;
        const QString cleaned = without_secrets(text, {secret});
        // The mark shows that something was cut out. Without this check a row whose text held no
        // trace of the secret would pass.
        QVERIFY2(cleaned.contains(u"…"_s), qPrintable(cleaned));
        // The pieces cover the forms of the rows: the plain beginning, the encoded slash in both
        // letter cases, and one fragment for each of the two base64 alignments. Finding a piece
        // means that part of the secret was left standing.
        for (const QString& piece : {u"rt-a"_s, u"%2F"_s, u"%2f"_s, u"YS9i"_s, u"LWEvYi"_s})
            QVERIFY2(!cleaned.contains(piece, Qt::CaseSensitive), qPrintable(cleaned));
    }

    // A token service that echoes the request: the refresh token and the client secret
    // reach the message in none of their forms.
    void an_echoing_token_service_tells_no_secret() {
        HostileEndpoint endpoint;
        QVERIFY(endpoint.start(u"echo"_s));
        OAuthSettings oauth = fixture_oauth();
        oauth.token_url = endpoint.url();
        // The word in the middle of both secrets has only ASCII letters, so it looks the same raw,
        // URL-encoded and JSON-escaped, and one search covers these forms. Base64 hides it, which
        // is why the loop below searches for the encoded forms.
        oauth.client_secret = u"cs-Geheimnis/+=ü"_s;
        const QString refresh = u"rt-Geheimnis/+= ä"_s;
        QString message;
        try {
            refresh_oauth_tokens(oauth_endpoints(oauth), refresh, 10000);
        } catch (const OAuthError& error) {
            message = error.message();
        }
        QVERIFY2(!message.contains(u"Geheimnis"_s), qPrintable(message));
        for (const QString& secret : {refresh, oauth.client_secret}) {
            const QByteArray utf8 = secret.toUtf8();
            // The unpadded form matters for the client secret: its 17 bytes in UTF-8 end in one
            // "=", which an echo may leave out. The refresh token has 18 bytes and needs no
            // padding.
            for (const QString& form : {QString::fromLatin1(QUrl::toPercentEncoding(secret)),
                                        QString::fromLatin1(utf8.toBase64()),
                                        QString::fromLatin1(utf8.toBase64()).remove(u'=')})
                QVERIFY2(!message.contains(form), qPrintable(message));
        }
        // The service's own words are there: the test is sound.
        QVERIFY2(message.contains(u"echo: raw="_s) && message.contains(u"base64="_s),
                 qPrintable(message));
    }

    // A thousand idle connections of another local program do not keep the browser out;
    // an idle one is closed after some seconds.
    void idle_connections_do_not_block_the_sign_in() {
        QUrl opened;
        OAuthSignIn flow(oauth_endpoints(fixture_oauth()), USER, [&](const QUrl& url) {
            opened = url;
            return true;
        });
        QSignalSpy done(&flow, &OAuthSignIn::succeeded);
        QVERIFY(flow.start());
        // The port can be read only after start(), as the system assigns it.
        const quint16 port = quint16(QUrl(flow.redirect_uri()).port());
        // Sends nothing at all, so if it is closed, the listener did it. It is connected before
        // the thousand others.
        QTcpSocket idle;
        idle.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(idle.waitForConnected(5000));
        QProcess holder;
        // The list keeps the sockets referenced, so Python does not close them. The read on
        // standard input then holds the process, and with it the connections, until the test
        // closes the channel.
        holder.start(u"/usr/bin/python3"_s,
                     {u"-c"_s, u"import socket, sys\n"
                               u"held = [socket.create_connection(('127.0.0.1', %1))"
                               u" for _ in range(1000)]\n"
                               u"print('HELD', flush=True)\n"
                               u"sys.stdin.read()\n"_s.arg(port)});
        QVERIFY(holder.waitForStarted(10000));
        QByteArray said;
        QDeadlineTimer deadline(60000);
        // The listener accepts while the holder connects.
        while (!said.contains("HELD") && !deadline.hasExpired()) {
            // The listener runs in this thread, so it accepts connections only while events are
            // processed. Blocking on the holder's output would stop the accepting, and the holder
            // could get stuck before it prints its line.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            said += holder.readAllStandardOutput();
        }
        QVERIFY2(said.contains("HELD"), holder.readAllStandardError().constData());
        const test::BrowserPage page = browse(opened, 30000);
        QVERIFY2(page.body.contains(OAUTH_DONE_PAGE_TEXT), qPrintable(page.body + page.error));
        QVERIFY(done.count() == 1 || done.wait(30000));
        // The listener may have closed it during browse(). The state is looked at first because
        // waitForDisconnected() returns false for a socket that is already unconnected.
        QVERIFY(idle.state() == QAbstractSocket::UnconnectedState ||
                idle.waitForDisconnected(15000));
        // End of input lets the script's read return, so it finishes by itself and its connections
        // close.
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(10000));
    }

    void a_run_refreshes_once_and_stores_the_rotated_token() {
        configure_run();
        sign_in_and_store();
        // The temporary connection lasts until the end of this statement, so it is closed again
        // before the run opens the database itself.
        const QString first = load_oauth_refresh_token(SettingsRepository(open()));
        const int before = refresh_requests();

        const RunResult result = LindoraService(db_path_).run(QDate(2025, 3, 5));
        QCOMPARE(result.sent, 3);
        QCOMPARE(result.failed, 0);
        // One token request for the whole run, not one per mail.
        QCOMPARE(refresh_requests(), before + 1);
        const QList<QJsonObject> sessions = smtp_.sessions(smtp_.connections());
        QVERIFY(!sessions.isEmpty());
        QCOMPARE(sessions.last().value(u"auth_user"_s).toString(), USER);

        // The fixture replaces the refresh token on use and drops the old one. A run that did not
        // store the new one would leave the database with a token the server refuses, and the next
        // run would fail.
        const QString rotated = load_oauth_refresh_token(SettingsRepository(open()));
        QVERIFY(rotated != first);
        const QStringList valid =
            strings(auth_.control(u"state"_s).value(u"valid_refresh_tokens"_s));
        QVERIFY(valid.contains(rotated));
        QVERIFY(!valid.contains(first));
        QVERIFY(stored(u"oauth_refresh_token"_s).startsWith(PREFIX_KEYRING));

        // The next run works with the rotated token; a run without mails asks nobody.
        clear_log();
        QCOMPARE(LindoraService(db_path_).run(QDate(2025, 3, 5)).sent, 3);
        QCOMPARE(refresh_requests(), before + 2);
        // No member has a birthday on 6 March, so there is nothing to send and the count of token
        // requests must stay where it was.
        QCOMPARE(LindoraService(db_path_).run(QDate(2025, 3, 6)).sent, 0);
        QCOMPARE(refresh_requests(), before + 2);
    }

    // The SMTP server takes only tokens that are valid at that moment, so a second run that kept
    // the old one would not reach 3 sent mails.
    void every_run_gets_a_fresh_access_token() {
        configure_run();
        sign_in_and_store();
        QCOMPARE(LindoraService(db_path_).run(QDate(2025, 3, 5)).sent, 3);
        // Every access token issued so far runs out; the next run must not reuse one.
        auth_.control(u"expire"_s);
        clear_log();
        QCOMPARE(LindoraService(db_path_).run(QDate(2025, 3, 5)).sent, 3);
    }

    void an_expired_access_token_is_refused_with_the_servers_reply() {
        sign_in_and_store();
        ClosingConnection conn = open();
        SettingsRepository repo(conn);
        // Fetched while it is still good and made to expire afterwards. The mailer's source below
        // returns this fixed string, which bypasses the refresh a run would do.
        const QString token = fetch_access_token(repo, fixture_oauth());
        auth_.control(u"expire"_s);
        SmtpSettings settings = smtp_.settings();
        settings.auth = SMTP_AUTH_OAUTH2;
        settings.sender_email = USER;
        SmtpMailer mailer(settings);
        mailer.set_access_token_source([&] { return token; });
        OutgoingMail mail{u"anna@example.org"_s, u"Test"_s, u"Hallo"_s, std::nullopt, {}};
        try {
            mailer.send(mail);
            QFAIL("sent with an expired token");
        } catch (const SmtpError& error) {
            // The error challenge was answered with an empty line; the final reply counts.
            QVERIFY2(error.message().contains(u"535 5.7.8"_s), qPrintable(error.message()));
            // The text must name the kind of sign-in along with the server's reply, but must not
            // quote the token that was refused.
            QVERIFY(error.message().contains(u"OAuth2"_s));
            QVERIFY(!error.message().contains(token));
        }
    }

    void failures_of_a_run_data() {
        QTest::addColumn<QString>("provider");
        // An order to the authorization server in the form command?parameters; empty means that it
        // keeps working normally.
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("token_url");
        QTest::addColumn<bool>("smtp_disabled");
        QTest::addColumn<QString>("message");
        QTest::newRow("revoked, Microsoft")
            << u"microsoft"_s << u"revoke"_s << QString() << false << REVOKED_MICROSOFT;
        QTest::newRow("revoked, Google")
            << u"google"_s << u"revoke"_s << QString() << false << REVOKED_GOOGLE;
        QTest::newRow("consent as Microsoft says it")
            << u"microsoft"_s << u"set?consent=microsoft"_s << QString() << false
            << CONSENT_MICROSOFT;
        QTest::newRow("consent_required")
            << u"microsoft"_s << u"set?consent=plain"_s << QString() << false << CONSENT_MICROSOFT;
        // The port is chosen while the rows are built, before any of the tests runs.
        QTest::newRow("token endpoint unreachable")
            << u"microsoft"_s << QString() << u"http://127.0.0.1:%1/token"_s.arg(closed_port())
            << false << u"Der Anmeldedienst 127.0.0.1 ist nicht erreichbar"_s;
        QTest::newRow("token endpoint out of order")
            << u"microsoft"_s << u"set?fail_status=503"_s << QString() << false
            << u"hat unerwartet geantwortet (HTTP 503)"_s;
        QTest::newRow("SMTP AUTH disabled for the tenant")
            << u"microsoft"_s << QString() << QString() << true
            << u"SMTP AUTH ist für dieses Postfach oder den ganzen Microsoft-365-Mandanten "
               u"ausgeschaltet."_s;
    }
    void failures_of_a_run() {
        QFETCH(QString, provider);
        QFETCH(QString, control);
        QFETCH(QString, token_url);
        QFETCH(bool, smtp_disabled);
        QFETCH(QString, message);
        if (smtp_disabled)
            QVERIFY(start_smtp(true));
        configure_run(provider);
        // The sign-in must succeed before the fault is switched on: the rows are about a run that
        // has a stored token, and a consent error or a 503 set earlier would already stop the
        // sign-in.
        sign_in_and_store();
        if (!control.isEmpty()) {
            // "set?consent=plain" gives the command "set" with "consent=plain". "revoke" has no
            // question mark, and value(1) then returns an empty string instead of reading past the
            // end.
            const QStringList parts = control.split(u'?');
            auth_.control(parts.first(), parts.value(1));
        }
        if (!token_url.isEmpty())
            set({{u"oauth_token_url"_s, token_url}});
        // Both counts are read after the sign-in, so the comparisons below concern the run alone.
        const int before = refresh_requests();
        const int messages = int(smtp_.messages().size());

        const RunResult result = LindoraService(db_path_).run(QDate(2025, 3, 5));
        // Read before the server is started again, so both numbers come from the same server. The
        // restart itself comes ahead of the checks because a failing check returns at once and
        // would leave the shared server refusing AUTH in later tests.
        const int arrived = int(smtp_.messages().size());
        if (smtp_disabled)
            QVERIFY(start_smtp(false));
        QCOMPARE(result.sent, 0);
        QCOMPARE(result.failed, 3);
        QCOMPARE(arrived, messages);
        const QStringList rows = log_rows();
        QCOMPARE(rows.size(), 3);
        for (const QString& row : rows) {
            QVERIFY2(row.startsWith(u"failed "_s), qPrintable(row));
            QVERIFY2(row.contains(message), qPrintable(row));
        }
        // The failure is not asked again for every mail.
        QVERIFY(refresh_requests() <= before + 1);
    }

    void the_command_line_run_needs_no_window_and_tells_no_secret() {
        // Plain TCP: the program's own process does not trust the test CA.
        SmtpFixture plain;
        QVERIFY(start_smtp(plain, false, SmtpServerOptions::Tls::None));
        configure_run(OAUTH_PROVIDER_MICROSOFT, &plain);
        sign_in_and_store();
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"LINDORA_DATA_DIR"_s, dir_->path());
        // No display of any kind: a window could not even start.
        for (const QString& name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s})
            env.remove(name);
        process.setProcessEnvironment(env);
        process.start(program(), {u"--check-now"_s, u"--date=2025-03-05"_s});
        QVERIFY(process.waitForFinished(180000));
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();
        // On failure the program's output and the log rows are printed together, since the reason
        // for an unsent mail may be in the log.
        QVERIFY2(process.exitCode() == 0,
                 qPrintable(QString::fromUtf8(out + err) + log_rows().join(u'\n')));
        // The blank after the number belongs to the check: without it "sent=30" would match too.
        QVERIFY2(out.contains("sent=3 "), out.constData());

        // A failing run too: the error stream carries the German advice, and no token.
        auth_.control(u"revoke"_s);
        clear_log();
        QProcess failing;
        failing.setProcessEnvironment(env);
        failing.start(program(), {u"--check-now"_s, u"--date=2025-03-05"_s});
        QVERIFY(failing.waitForFinished(180000));
        QCOMPARE(failing.exitCode(), 1);
        const QByteArray failing_out = failing.readAllStandardOutput();
        const QByteArray failing_err = failing.readAllStandardError();

        const QByteArray database = database_bytes();
        QStringList mails;
        // Still three after two runs: the failing one delivered nothing.
        QCOMPARE(plain.messages().size(), 3);
        for (int i = 0; i < plain.messages().size(); ++i)
            mails.append(QString::fromUtf8(plain.raw_message(i)));
        const QString log = log_rows().join(u'\n');
        QVERIFY(log.contains(REVOKED_MICROSOFT));
        const QStringList secrets = issued_secrets();
        // A sign-in and one successful run issue at least two refresh and two access tokens. The
        // minimum keeps the loop from passing over an empty list.
        QVERIFY(secrets.size() >= 4);
        for (const QString& secret : secrets) {
            const QByteArray bytes = secret.toUtf8();
            QVERIFY(!out.contains(bytes) && !err.contains(bytes));
            QVERIFY(!failing_out.contains(bytes) && !failing_err.contains(bytes));
            QVERIFY(!database.contains(bytes));
            QVERIFY(!log.contains(secret));
            for (const QString& mail : std::as_const(mails))
                QVERIFY(!mail.contains(secret));
        }
    }
};

// Makes a main with QCoreApplication, so the tests need no display. The generated .moc file is
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(OAuthTest)
#include "test_oauth.moc"
