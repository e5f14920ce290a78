#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

namespace lindora::test {

// A real OAuth 2.0 authorization server on 127.0.0.1 (tests/support/oauth_server.py), in a
// Python process of its own: authorization endpoint with PKCE, token endpoint with short-lived
// access tokens and rotating refresh tokens, and a control interface for the tests.
class OAuthFixture {
public:
    struct Options {
        QString client_id = QStringLiteral("lindora-test-client");
        QString client_secret; // required at the token endpoint when set
        QString user = QStringLiteral("verein@example.org");
        QString scope = QStringLiteral("https://outlook.office.com/SMTP.Send offline_access");
    };

    OAuthFixture();
    ~OAuthFixture();
    OAuthFixture(const OAuthFixture&) = delete;
    OAuthFixture& operator=(const OAuthFixture&) = delete;

    bool start(const Options& options);
    bool start() { return start(Options()); }
    void stop();

    quint16 port() const { return port_; }
    QString authorize_url() const;
    QString token_url() const;
    // The valid access tokens as JSON, for the SMTP fixture's XOAUTH2.
    QString tokens_file() const;

    // GET /control/<action>?<query>; returns the server's state afterwards (counts,
    // refresh_tokens, valid_refresh_tokens, access_tokens, pending_codes, last_token_form).
    QJsonObject control(const QString& action, const QString& query = QString());

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
};

// An HTTP GET that follows redirects, as a browser would; the body of the last answer, and
// its status. Runs the caller's event loop while it waits.
struct BrowserPage {
    int status = 0;
    QString body;
    QString error;
};
BrowserPage browse(const QUrl& url, int timeout_ms = 60000);

} // namespace lindora::test
