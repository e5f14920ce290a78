#pragma once

// Sign-in with an identity provider (Microsoft, Google, or a club's own server) for SMTP's
// XOAUTH2: the authorization code flow with PKCE in the system browser and a loopback
// redirect on 127.0.0.1 (RFC 8252), and the refresh of an access token without any window.
// Built on QNetworkAccessManager and QTcpServer: the toolkit's QtNetworkAuth of Qt 6.4 has
// no PKCE and is not part of the Windows toolkit.

#include "lindora/base/errors.h"
#include "lindora/settings/settings.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <utility>

class QTcpServer;
class QTcpSocket;
class QTimer;
class QNetworkAccessManager;

namespace lindora {

class SettingsRepository;

// A sign-in or a token refresh that failed; the message is German and says what to do.
class OAuthError : public Error {
public:
    using Error::Error;
};

inline const QString OAUTH_PROVIDER_MICROSOFT = QStringLiteral("microsoft");
inline const QString OAUTH_PROVIDER_GOOGLE = QStringLiteral("google");
inline const QString OAUTH_SCOPE_MICROSOFT =
    QStringLiteral("https://outlook.office.com/SMTP.Send offline_access");
// Added to Microsoft's scope when copies go to the sent folder over IMAP.
inline const QString OAUTH_SCOPE_MICROSOFT_IMAP =
    QStringLiteral("https://outlook.office.com/IMAP.AccessAsUser.All");
inline const QString OAUTH_SCOPE_GOOGLE = QStringLiteral("https://mail.google.com/");
inline const QString OAUTH_DONE_PAGE_TEXT =
    QStringLiteral("Anmeldung abgeschlossen – Sie können dieses Fenster schließen.");

// Everything a sign-in or refresh talks to, resolved from the settings.
struct OAuthEndpoints {
    QString provider;       // "microsoft" or "google"
    QString provider_label; // "Microsoft" or "Google", for the messages
    QUrl authorize_url;
    QUrl token_url;
    QString scope;
    QString client_id;
    QString client_secret; // sent only when set
    // Further parameters of the authorization request (offline access, account choice).
    QList<std::pair<QString, QString>> authorize_parameters;
};

// The client ID the build was configured with for a provider; empty when none.
QString default_oauth_client_id(const QString& provider);

// Throws OAuthError for an unknown provider, a missing client ID, a tenant that is no plain
// name, and an endpoint that is neither https nor http on the loopback interface (the
// tokens must not cross a network in clear).
OAuthEndpoints oauth_endpoints(const OAuthSettings& settings);

// PKCE (RFC 7636): a fresh verifier of 43 characters and its S256 challenge.
QString make_pkce_verifier();
QString pkce_challenge(const QString& verifier);

struct OAuthTokens {
    QString access_token;
    QString refresh_token; // empty when the provider keeps the old one
    QString id_token;
    qint64 expires_in = 0; // seconds; 0 when not told
};

// The address an OpenID id token names (email, else preferred_username, else upn); empty
// when it names none. The token comes straight from the token endpoint over TLS, so its
// signature is not checked; it is used only to show and address the account.
QString account_from_id_token(const QString& id_token);

// Asked while a request waits; false ends the wait at once (a run being stopped).
using KeepWaiting = std::function<bool()>;

// Exchanges the refresh token for a fresh access token (and perhaps a new refresh token).
// Blocks its caller; the request runs on a private thread and ends after timeout_ms in all,
// however slowly the service answers, or as soon as keep_waiting (asked on the caller's
// thread) says false. Throws OAuthError with advice: revoked or expired sign-in, consent
// needed, client refused, service unreachable or too slow, stopped.
OAuthTokens refresh_oauth_tokens(const OAuthEndpoints& endpoints, const QString& refresh_token,
                                 int timeout_ms = 30000, const KeepWaiting& keep_waiting = {});

// Fetches one access token for a run from the stored refresh token and stores a rotated
// refresh token at once (protected). Throws OAuthError, or SecretStorageError when the
// stored token cannot be unprotected. The access token stays with the caller.
QString fetch_access_token(SettingsRepository& repo, const OAuthSettings& settings,
                           int timeout_ms = 30000, const KeepWaiting& keep_waiting = {});

// The text with every form of each secret that a service might echo (as it is, URL-encoded,
// JSON-escaped, base64) and all control characters taken out, at most 500 characters: what
// may reach a message, the log or the error stream.
QString without_secrets(QString text, const QStringList& secrets);

// The user for XOAUTH2: the signed-in account, else the user name, else the sender address.
QString oauth_login_user(const AppSettings& settings);

struct OAuthSignInResult {
    QString refresh_token;
    QString account; // from the id token, else the login hint; may be empty
};

// Stores a finished sign-in: the refresh token protected, the account in clear.
void save_oauth_sign_in(SettingsRepository& repo, const OAuthSignInResult& result);
// Forgets the sign-in: the refresh token and the account are deleted.
void oauth_sign_out(SettingsRepository& repo);

// One sign-in in the system browser. start() listens on 127.0.0.1 at a free port and asks
// the opener to show the authorization page; the browser comes back to the loopback
// address with a code, which is exchanged (with the PKCE verifier) for the tokens. The
// browser then shows a German page. Exactly one of succeeded and failed is emitted, also
// after cancel() or when the wait runs out. Everything runs on the caller's event loop.
class OAuthSignIn : public QObject {
    Q_OBJECT
public:
    static constexpr int DEFAULT_WAIT_MS = 5 * 60 * 1000;
    // The loopback listener: connections open at once, and how long one may stay idle.
    static constexpr int MAX_CONNECTIONS = 16;
    static constexpr int IDLE_CONNECTION_MS = 5000;
    using BrowserOpener = std::function<bool(const QUrl&)>;

    // login_hint (an address, may be empty) preselects the account in the browser and is
    // the account shown when the provider tells none.
    OAuthSignIn(OAuthEndpoints endpoints, QString login_hint, BrowserOpener opener,
                QObject* parent = nullptr);
    ~OAuthSignIn() override;

    void set_wait_timeout_ms(int ms) { wait_ms_ = ms; }

    // Listens and opens the browser. False when the browser could not be opened; the wait
    // goes on, and authorization_url() is there to be copied by hand. A failure to listen
    // is emitted as failed.
    bool start();
    // Stops waiting; emits failed with "Die Anmeldung wurde abgebrochen.".
    void cancel();

    bool running() const { return running_; }
    QUrl authorization_url() const { return authorization_url_; }
    QString redirect_uri() const { return redirect_uri_; }

Q_SIGNALS:
    void succeeded(const lindora::OAuthSignInResult& result);
    void failed(const QString& message);

private:
    void _on_connection();
    void _on_request(QTcpSocket* socket);
    void _exchange(QTcpSocket* socket, const QString& code);
    void _answer(QTcpSocket* socket, int status, const QString& heading, const QString& text);
    void _finish_failed(const QString& message, QTcpSocket* socket = nullptr);
    void _stop();

    OAuthEndpoints endpoints_;
    QString login_hint_;
    BrowserOpener opener_;
    int wait_ms_ = DEFAULT_WAIT_MS;
    bool running_ = false;
    bool exchanging_ = false;
    QString state_;
    QString verifier_;
    QString redirect_uri_;
    QUrl authorization_url_;
    std::unique_ptr<QTcpServer> server_;
    std::unique_ptr<QTimer> timer_;
    std::unique_ptr<QNetworkAccessManager> network_;
    // The browser connections in the order they came, oldest first.
    QList<QTcpSocket*> connections_;
};

} // namespace lindora
