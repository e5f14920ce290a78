/*
 * Signs the user in to Microsoft or Google with OAuth 2.0 and later trades the stored refresh
 * token for access tokens. Both paths begin with oauth_endpoints, which turns the settings into
 * checked addresses, scope and client data, and both read the service's reply through
 * parse_token_response. The sign-in runs on the event loop: start() listens on a loopback port and
 * opens the browser, _on_request accepts the redirect whose state matches, _exchange swaps its
 * code for tokens, and a signal reports the end. A run instead calls fetch_access_token, which
 * blocks its thread and stores a rotated refresh token before returning. Failures travel as
 * OAuthError, or as the failed signal, with provider texts passed through without_secrets first.
 */
#include "lindora/oauth/oauth.h"

#include "lindora/db/stores.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>
#include <algorithm>
#include <atomic>

using namespace Qt::StringLiterals;

#ifndef LINDORA_OAUTH_MICROSOFT_CLIENT_ID
// A value the build defines itself wins over this fallback, and over the two that follow.
#define LINDORA_OAUTH_MICROSOFT_CLIENT_ID ""
#endif
#ifndef LINDORA_OAUTH_GOOGLE_CLIENT_ID
#define LINDORA_OAUTH_GOOGLE_CLIENT_ID ""
#endif
#ifndef LINDORA_OAUTH_GOOGLE_CLIENT_SECRET
#define LINDORA_OAUTH_GOOGLE_CLIENT_SECRET ""
#endif

namespace lindora {

namespace {

// Limit for the bytes gathered from one browser connection. Exactly 16384 still pass, since
// _on_request drops the connection only above it.
constexpr qsizetype MAX_REQUEST_BYTES = 16 * 1024;
// How often a waiting request looks whether it is to stop.
constexpr int STOP_POLL_MS = 50;
// The whole exchange of a code for tokens, however slowly the service answers.
constexpr int TOKEN_REQUEST_MS = 30000;

// The URL alphabet without padding is the form PKCE prescribes (RFC 7636), and it needs no further
// escaping in a query.
QString base64url(const QByteArray& bytes) {
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The parameter counts random bytes, not characters: 24 bytes become 32 characters, 32 bytes
// become 43.
QString random_text(int bytes) {
    QByteArray data(bytes, Qt::Uninitialized);
    // The system generator: state and verifier must not be guessable.
    QRandomGenerator::system()->generate(data.begin(), data.end());
    return base64url(data);
}

// Decides by the text alone, without a name lookup: the name localhost in either letter case, or a
// literal loopback address of IPv4 or IPv6. Other names give a null QHostAddress and are refused.
bool is_loopback_host(const QString& host) {
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Returns the address parsed, or throws OAuthError; what names the endpoint in the message. Plain
// http passes for loopback hosts alone, because the token request carries secrets. A query is
// allowed: start() keeps one that the authorization address brings along.
QUrl checked_endpoint(const QString& text, const QString& what) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() ||
        !url.fragment().isEmpty())
        throw OAuthError(u"Ungültige Adresse für den %1 der Anmeldung: %2"_s.arg(what, text));
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https"_s || (scheme == u"http"_s && is_loopback_host(url.host())))
        return url;
    throw OAuthError(
        u"Die Adresse für den %1 der Anmeldung muss mit https:// beginnen: %2"_s.arg(what, text));
}

QString html_escape(const QString& text) {
    return text.toHtmlEscaped();
}

QString revoked_message(const QString& label) {
    return u"Die Anmeldung bei %1 ist abgelaufen oder wurde widerrufen. Bitte in den Optionen "
           u"neu anmelden."_s.arg(label);
}

QString consent_message(const QString& provider) {
    if (provider == OAUTH_PROVIDER_GOOGLE)
        return u"Ihr Google-Workspace-Administrator muss der App zustimmen."_s;
    return u"Ihr Microsoft-365-Administrator muss der App zustimmen."_s;
}

// The AADSTS codes are looked for anywhere in the description, since they stand inside a longer
// sentence there.
bool needs_admin_consent(const QString& error, const QString& suberror,
                         const QString& description) {
    // Microsoft names it in the suberror or by its AADSTS codes (65001: not consented,
    // 90094 and 90095: administrator approval required).
    return error == u"consent_required"_s || suberror == u"consent_required"_s ||
           error == u"admin_policy_enforced"_s || description.contains(u"AADSTS65001"_s) ||
           description.contains(u"AADSTS90094"_s) || description.contains(u"AADSTS90095"_s);
}

// What the identity provider's error answer means for the user.
QString provider_error_message(const OAuthEndpoints& endpoints, const QString& error,
                               const QString& suberror, const QString& description) {
    // Asked before the error code itself, because a missing consent can arrive as invalid_grant.
    // With "invalid_grant" and a description that holds "AADSTS65001" the user is told about the
    // administrator; in the other order the advice would be to sign in again, which does not help.
    if (needs_admin_consent(error, suberror, description))
        return consent_message(endpoints.provider);
    // These codes mean that the grant no longer works without the user, so a new sign-in is the
    // way on.
    if (error == u"invalid_grant"_s || error == u"interaction_required"_s ||
        error == u"login_required"_s)
        return revoked_message(endpoints.provider_label);
    const QString detail = description.isEmpty() ? error : error + u": "_s + description;
    if (error == u"invalid_client"_s || error == u"unauthorized_client"_s)
        return u"Der Anmeldedienst von %1 lehnt die Client-ID „%2“ ab. Bitte die Client-ID in "
               u"den Optionen prüfen (siehe docs/oauth.md). Antwort: %3"_s.arg(
                   endpoints.provider_label, endpoints.client_id, detail);
    if (error == u"access_denied"_s)
        return u"Die Anmeldung bei %1 wurde im Browser abgelehnt oder abgebrochen."_s.arg(
            endpoints.provider_label);
    return u"Der Anmeldedienst von %1 hat die Anmeldung abgelehnt: %2"_s.arg(
        endpoints.provider_label, detail);
}

// The parts of a reply that outlive it. In refresh_oauth_tokens they carry the result from the
// network thread to the caller after the reply is deleted.
struct HttpOutcome {
    bool answered = false; // an HTTP status came back
    int status = 0;
    QByteArray body;
    QString network_error;
};

HttpOutcome read_reply(QNetworkReply* reply) {
    HttpOutcome outcome;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An error status such as 400 counts as answered too. Without any status the attribute is
    // invalid, status becomes 0, and network_error is what describes the failure.
    outcome.answered = status.isValid();
    outcome.status = status.toInt();
    // An aborted reply is closed; reading it would only warn on the error stream.
    if (reply->isOpen())
        outcome.body = reply->readAll();
    outcome.network_error = reply->errorString();
    return outcome;
}

// Returns tokens only with a usable access token; everything else throws OAuthError. secret lists
// the values sent with the request, which are cut out of whatever the service says before it
// reaches a message.
OAuthTokens parse_token_response(const OAuthEndpoints& endpoints, const HttpOutcome& outcome,
                                 const QStringList& secret) {
    if (!outcome.answered)
        throw OAuthError(
            u"Der Anmeldedienst %1 ist nicht erreichbar (%2). Bitte die "
            u"Internetverbindung prüfen und es später erneut versuchen."_s.arg(
                endpoints.token_url.host(), without_secrets(outcome.network_error, secret)));
    // A body that is not a JSON object yields an empty object, so an HTML error page has no
    // "error" and is judged by its status below.
    const QJsonObject json = QJsonDocument::fromJson(outcome.body).object();
    const QString error = json.value(u"error"_s).toString();
    // OAuth errors come as JSON along with a status like 400, so the named error goes first and
    // the bare status is reported only without one. A redirect also ends here, as it is not
    // followed: 302 is not 200.
    if (!error.isEmpty() || outcome.status != 200) {
        if (error.isEmpty())
            throw OAuthError(u"Der Anmeldedienst %1 hat unerwartet geantwortet (HTTP %2). Bitte "
                             u"es später erneut versuchen."_s.arg(endpoints.token_url.host())
                                 .arg(outcome.status));
        throw OAuthError(provider_error_message(
            endpoints, without_secrets(error, secret),
            without_secrets(json.value(u"suberror"_s).toString(), secret),
            without_secrets(json.value(u"error_description"_s).toString(), secret)));
    }
    OAuthTokens tokens;
    tokens.access_token = json.value(u"access_token"_s).toString();
    // May stay empty: on a refresh that means the old token goes on, while the sign-in treats it
    // as a failure.
    tokens.refresh_token = json.value(u"refresh_token"_s).toString();
    tokens.id_token = json.value(u"id_token"_s).toString();
    // Going through QVariant reads both a JSON number and a number written as text, 3599 and
    // "3599". A missing field gives 0.
    tokens.expires_in = json.value(u"expires_in"_s).toVariant().toLongLong();
    // A missing type is accepted; a type that is named must be Bearer, in any letter case.
    const QString type = json.value(u"token_type"_s).toString();
    if (tokens.access_token.isEmpty() ||
        (!type.isEmpty() && type.compare(u"Bearer"_s, Qt::CaseInsensitive) != 0))
        throw OAuthError(
            u"Der Anmeldedienst %1 hat kein verwendbares Zugangstoken geliefert."_s.arg(
                endpoints.token_url.host()));
    return tokens;
}

// Shared by the code exchange and the refresh. timeout_ms bounds the silence between data, not the
// whole request, so both callers add a deadline of their own.
QNetworkRequest token_request(const OAuthEndpoints& endpoints, int timeout_ms) {
    QNetworkRequest request(endpoints.token_url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/x-www-form-urlencoded"_s);
    request.setRawHeader("Accept", "application/json");
    // A redirect would carry the form, with its secrets, elsewhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(timeout_ms);
    return request;
}

// Escaping key and value one by one keeps an & or = inside a value from splitting the field: scope
// with "a b&c" becomes scope=a%20b%26c. The order of the fields is kept, and start() uses the same
// text as its query.
QByteArray form(const QList<std::pair<QString, QString>>& fields) {
    QByteArray body;
    for (const auto& [key, value] : fields) {
        if (!body.isEmpty())
            body.append('&');
        body.append(QUrl::toPercentEncoding(key));
        body.append('=');
        body.append(QUrl::toPercentEncoding(value));
    }
    return body;
}

// A client without a secret sends no such field at all, rather than an empty one.
void add_client(QList<std::pair<QString, QString>>& fields, const OAuthEndpoints& endpoints) {
    fields.append({u"client_id"_s, endpoints.client_id});
    if (!endpoints.client_secret.isEmpty())
        fields.append({u"client_secret"_s, endpoints.client_secret});
}

// What a request to the token endpoint carries that an echoing service must not bring into a
// message: the request's own secrets and the client secret.
QStringList token_secrets(const OAuthEndpoints& endpoints, QStringList secrets) {
    if (!endpoints.client_secret.isEmpty())
        secrets.append(endpoints.client_secret);
    return secrets;
}

// Both texts are escaped here, so callers pass them plain; a message can hold words from the
// provider's answer. The style is inline because the connection closes after this one answer.
QString page(const QString& heading, const QString& text) {
    return u"<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"utf-8\"><title>Lindora</title>"
           u"<style>body{font-family:sans-serif;margin:3em;color:#1f2d2a}h1{color:#287461;"
           u"font-size:1.4em}</style></head><body><h1>"_s +
           html_escape(heading) + u"</h1><p>"_s + html_escape(text) + u"</p></body></html>"_s;
}

// The plus signs are turned into blanks before decoding, so that an encoded plus survives:
// "a+b%2Bc" gives "a b+c". The other order would turn that one into a blank as well.
QString percent_decoded(const QString& run) {
    return QUrl::fromPercentEncoding(QString(run).replace(u'+', u' ').toUtf8());
}

// The escapes of a JSON string undone (\/, \", \\, \uXXXX, \n ...), as far as they go.
QString json_unescaped(const QString& run) {
    QString text;
    text.reserve(run.size());
    for (qsizetype i = 0; i < run.size(); ++i) {
        // A lone backslash at the very end is kept as it is.
        if (run[i] != u'\\' || i + 1 >= run.size()) {
            text.append(run[i]);
            continue;
        }
        const QChar next = run[++i];
        if (next == u'u' && i + 4 < run.size()) {
            bool ok = false;
            const ushort code = run.mid(i + 1, 4).toUShort(&ok, 16);
            if (ok) {
                text.append(QChar(code));
                i += 4;
                continue;
            }
        }
        text.append(next == u'n' ? QChar(u'\n') : next == u't' ? QChar(u'\t') : next);
    }
    return text;
}

// Both alphabets are tried in turn. Aborting on errors matters, since the decoder would otherwise
// skip foreign characters and return a wrong text as a success. The result is empty if neither
// fits.
QString base64_decoded(const QString& run) {
    for (const auto options : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding}) {
        const auto decoded = QByteArray::fromBase64Encoding(
            run.toLatin1(), options | QByteArray::AbortOnBase64DecodingErrors);
        if (decoded)
            return QString::fromUtf8(*decoded);
    }
    return QString();
}

// The forms in which a service that echoes the request may write a secret back.
QStringList secret_forms(const QString& secret) {
    const QByteArray utf8 = secret.toUtf8();
    const QString upper = QString::fromLatin1(QUrl::toPercentEncoding(secret));
    // The same escapes with lower-case hex digits, "%2F" as "%2f". Only the two digits after a
    // percent sign change; letters of the secret itself keep their case.
    QString lower;
    for (qsizetype i = 0; i < upper.size(); ++i) {
        lower.append(upper[i]);
        if (upper[i] == u'%' && i + 2 < upper.size()) {
            lower.append(upper.mid(i + 1, 2).toLower());
            i += 2;
        }
    }
    QString json;
    for (const QChar c : secret) {
        if (c == u'"' || c == u'\\' || c == u'/')
            json += u'\\' + QString(c);
        else if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            json += u"\\u%1"_s.arg(c.unicode(), 4, 16, QChar(u'0'));
        else
            json += c;
    }
    QStringList forms{secret,
                      upper,
                      lower,
                      QString(upper).replace(u"%20"_s, u"+"_s),
                      QString::fromLatin1(QUrl::toPercentEncoding(secret, "/")),
                      json,
                      QString(json).replace(u"\\/"_s, u"/"_s)};
    // Both Base64 alphabets, each with and without its padding.
    for (const auto options : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding}) {
        const QString encoded = QString::fromLatin1(utf8.toBase64(options));
        forms << encoded << QString(encoded).remove(u'=');
    }
    // Plain secrets make many equal forms: for "abc" only "abc" and its Base64 "YWJj" remain.
    forms.removeDuplicates();
    // The longest first: a shorter form inside a longer one must not leave the rest behind.
    std::sort(forms.begin(), forms.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return forms;
}

} // namespace

// Makes foreign text fit for a message: known written forms of the secrets go first, then words
// that hide one under mixed encodings, then control characters, and last comes the cut to 500
// characters. With an empty list it still does the last two, which is what the callers that pass
// {} want from it.
QString without_secrets(QString text, const QStringList& secrets) {
    for (const QString& secret : secrets) {
        if (secret.isEmpty())
            continue;
        for (const QString& form : secret_forms(secret))
            text.replace(form, u"…"_s);
    }
    // What is left in another mix of encodings: every word that, decoded, holds a secret.
    static const QRegularExpression words(u"[^\\s\"'<>,;(){}\\[\\]]+"_s);
    // Built anew from the gaps and the words while text stays unchanged, so the match positions
    // remain valid through the loop.
    QString cleaned;
    qsizetype at = 0;
    for (auto it = words.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch word = it.next();
        const QString run = word.captured();
        bool secret_inside = false;
        for (const QString& secret : secrets) {
            if (secret.isEmpty())
                continue;
            // Decodes in both orders, as the encodings may be nested. The secret a/b echoed as
            // a%5C%2Fb matches none of the listed forms; percent-decoded it is a\/b, and with the
            // JSON escape undone a/b, so the word is hidden.
            const QString decoded = percent_decoded(run);
            secret_inside = secret_inside || decoded.contains(secret) ||
                            json_unescaped(run).contains(secret) ||
                            json_unescaped(decoded).contains(secret) ||
                            percent_decoded(json_unescaped(run)).contains(secret) ||
                            base64_decoded(run).contains(secret);
        }
        cleaned += QStringView(text).mid(at, word.capturedStart() - at);
        // The whole word goes, because the place of the secret inside its encoded form is not
        // known.
        cleaned += secret_inside ? u"…"_s : run;
        at = word.capturedEnd();
    }
    cleaned += QStringView(text).mid(at);
    // Line breaks and other control characters would break up a one-line message, so each becomes
    // a blank.
    for (QChar& c : cleaned) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u' ';
    }
    // The cut comes last: made earlier, it could leave the first part of a secret, which no form
    // would match any more.
    return cleaned.left(500);
}

// Expects the provider as oauth_endpoints normalises it, trimmed and in lower case. An unknown
// provider gets an empty id.
QString default_oauth_client_id(const QString& provider) {
    if (provider == OAUTH_PROVIDER_MICROSOFT)
        return QString::fromUtf8(LINDORA_OAUTH_MICROSOFT_CLIENT_ID);
    if (provider == OAUTH_PROVIDER_GOOGLE)
        return QString::fromUtf8(LINDORA_OAUTH_GOOGLE_CLIENT_ID);
    return QString();
}

// Turns settings as the user typed them into everything the two token paths need, and throws
// OAuthError for the first thing that does not fit. No network is used, so a wrong setting shows
// before a browser opens or a request leaves.
OAuthEndpoints oauth_endpoints(const OAuthSettings& settings) {
    OAuthEndpoints endpoints;
    endpoints.provider = settings.provider.trimmed().toLower();
    QString authorize;
    QString token;
    if (endpoints.provider == OAUTH_PROVIDER_MICROSOFT) {
        endpoints.provider_label = u"Microsoft"_s;
        // A blank tenant reads as common. This is checked even if both addresses are configured
        // and the tenant ends up in neither.
        const QString tenant =
            settings.tenant.trimmed().isEmpty() ? u"common"_s : settings.tenant.trimmed();
        // The tenant goes into the path of the address: a name or an id, nothing else.
        static const QRegularExpression tenant_pattern(u"^[A-Za-z0-9][A-Za-z0-9.-]{0,99}$"_s);
        if (!tenant_pattern.match(tenant).hasMatch())
            throw OAuthError(
                u"Ungültiger Microsoft-Mandant „%1“: erlaubt sind common, "
                u"organizations, consumers, eine Domäne oder eine Mandanten-ID."_s.arg(tenant));
        authorize = u"https://login.microsoftonline.com/%1/oauth2/v2.0/authorize"_s.arg(tenant);
        token = u"https://login.microsoftonline.com/%1/oauth2/v2.0/token"_s.arg(tenant);
        endpoints.scope = OAUTH_SCOPE_MICROSOFT;
        // The same sign-in serves the copies in the sent folder; Google's scope covers IMAP.
        if (settings.imap)
            endpoints.scope += u' ' + OAUTH_SCOPE_MICROSOFT_IMAP;
        // Shows the account choice even to a browser that is already signed in, so that the user
        // can pick the mailbox's account.
        endpoints.authorize_parameters = {{u"prompt"_s, u"select_account"_s}};
    } else if (endpoints.provider == OAUTH_PROVIDER_GOOGLE) {
        endpoints.provider_label = u"Google"_s;
        authorize = u"https://accounts.google.com/o/oauth2/v2/auth"_s;
        token = u"https://oauth2.googleapis.com/token"_s;
        endpoints.scope = OAUTH_SCOPE_GOOGLE;
        // Without both Google hands out a refresh token only at the very first consent.
        endpoints.authorize_parameters = {{u"access_type"_s, u"offline"_s},
                                          {u"prompt"_s, u"consent"_s}};
    } else {
        throw OAuthError(
            u"Unbekannter Anmeldedienst „%1“: erlaubt sind microsoft und google."_s.arg(
                settings.provider));
    }
    // A configured address replaces the provider's own and passes the same check. Each of the two
    // can be set without the other.
    endpoints.authorize_url = checked_endpoint(
        settings.authorize_url.trimmed().isEmpty() ? authorize : settings.authorize_url.trimmed(),
        u"Anmeldedialog"_s);
    endpoints.token_url = checked_endpoint(
        settings.token_url.trimmed().isEmpty() ? token : settings.token_url.trimmed(),
        u"Token-Dienst"_s);
    endpoints.client_id = settings.client_id.trimmed().isEmpty()
                              ? default_oauth_client_id(endpoints.provider)
                              : settings.client_id.trimmed();
    endpoints.client_secret = settings.client_secret.trimmed();
    // The build's secret belongs to the build's client id, so it is used only when no id of the
    // user's own is set. An own id without a secret is sent without one.
    if (endpoints.client_secret.isEmpty() && endpoints.provider == OAUTH_PROVIDER_GOOGLE &&
        settings.client_id.trimmed().isEmpty())
        endpoints.client_secret = QString::fromUtf8(LINDORA_OAUTH_GOOGLE_CLIENT_SECRET);
    if (endpoints.client_id.isEmpty())
        throw OAuthError(
            u"Für die Anmeldung bei %1 fehlt eine Client-ID. Bitte in den Optionen "
            u"die Client-ID der App-Registrierung eintragen (siehe docs/oauth.md)."_s.arg(
                endpoints.provider_label));
    return endpoints;
}

// 32 bytes give 43 characters, the shortest verifier that RFC 7636 allows.
QString make_pkce_verifier() {
    return random_text(32);
}

// Hashes the verifier's text, not the random bytes behind it, because the service repeats the
// calculation on the text that it receives. The challenge goes out with the browser, the verifier
// only with the code exchange.
QString pkce_challenge(const QString& verifier) {
    return base64url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256));
}

// Reads the payload, the second of the token's dot-separated parts. Whatever cannot be read gives
// an empty string instead of an exception, so the sign-in still succeeds and falls back to its
// login hint.
QString account_from_id_token(const QString& id_token) {
    const QStringList parts = id_token.split(u'.');
    if (parts.size() < 2)
        return QString();
    const auto decoded = QByteArray::fromBase64Encoding(
        parts.at(1).toLatin1(),
        QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return QString();
    const QJsonObject claims = QJsonDocument::fromJson(*decoded).object();
    // The first claim that looks like a mail address wins. A preferred_username without an @ is
    // passed over and upn is tried next.
    for (const char* claim : {"email", "preferred_username", "upn"}) {
        const QString value = claims.value(QLatin1String(claim)).toString().trimmed();
        // With no secrets given, without_secrets changes a text only for control characters or a
        // length above 500, so the comparison refuses such values as an account name.
        if (value.contains(u'@') && without_secrets(value, {}) == value)
            return value;
    }
    return QString();
}

// Blocks until the service has answered, the time is up or keep_waiting says no, and throws
// OAuthError for anything but usable tokens. It stores nothing: keeping a rotated refresh token is
// the caller's part. keep_waiting may be empty; it is called on the caller's thread.
OAuthTokens refresh_oauth_tokens(const OAuthEndpoints& endpoints, const QString& refresh_token,
                                 int timeout_ms, const KeepWaiting& keep_waiting) {
    if (refresh_token.isEmpty())
        throw OAuthError(
            u"Lindora ist nicht bei %1 angemeldet. Bitte in den Optionen anmelden."_s.arg(
                endpoints.provider_label));
    // The network needs the application object's event machinery, as the mailer does.
    if (!QCoreApplication::instance())
        throw OAuthError(u"Die Anmeldung braucht ein Anwendungsobjekt (QCoreApplication)."_s);

    QList<std::pair<QString, QString>> fields{{u"grant_type"_s, u"refresh_token"_s},
                                              {u"refresh_token"_s, refresh_token}};
    add_client(fields, endpoints);
    // Left out for Google, where the new token then has the scope of the original consent (RFC
    // 6749).
    if (endpoints.provider == OAUTH_PROVIDER_MICROSOFT)
        fields.append({u"scope"_s, endpoints.scope});
    const QByteArray body = form(fields);
    const QNetworkRequest request = token_request(endpoints, timeout_ms);

    // The request runs on a thread of its own with its own event loop; the caller's thread
    // only waits, so no timer or click of a window can run in between. The transfer timeout
    // ends only a silent service; the deadline also one that trickles its answer.
    HttpOutcome outcome;
    // Atomic because this thread writes it while the network thread reads it. expired and outcome
    // need no such care: the network thread alone writes them, and they are read here only after
    // wait() has reported its end.
    std::atomic<bool> stop{false};
    bool expired = false;
    // The lambda works on this function's locals by reference, so they must live until the thread
    // has finished.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        // Created inside the thread, because the manager and its replies may be used only in the
        // thread they belong to.
        QNetworkAccessManager manager;
        QEventLoop loop;
        QNetworkReply* reply = manager.post(request, body);
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, reply, [&] {
            // Set before the abort, which emits finished and so ends the loop.
            expired = true;
            reply->abort();
        });
        deadline.start(timeout_ms);
        QTimer poll;
        // The caller's thread may not touch the reply, so it raises the flag and the abort happens
        // here, within about 50 ms.
        QObject::connect(&poll, &QTimer::timeout, reply, [&] {
            if (stop.load())
                reply->abort();
        });
        poll.start(STOP_POLL_MS);
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // A reply that is already finished would not signal again, and the loop would never end.
        if (!reply->isFinished())
            loop.exec();
        outcome = read_reply(reply);
        delete reply;
    }));
    thread->start();
    bool stopped = false;
    // Each wait lasts at most 50 ms, and keep_waiting is asked in between. After its first no it
    // is not asked again, but the loop still waits for the thread to end.
    while (!thread->wait(QDeadlineTimer(STOP_POLL_MS))) {
        if (!stopped && keep_waiting && !keep_waiting()) {
            stopped = true;
            stop.store(true);
        }
    }
    // Both flags are looked at before the outcome: an aborted request usually has no status, and
    // the parser would report the service as unreachable.
    if (stopped)
        throw OAuthError(u"Die Anmeldung bei %1 wurde abgebrochen: Der Lauf wird beendet."_s.arg(
            endpoints.provider_label));
    if (expired)
        throw OAuthError(u"Der Anmeldedienst %1 hat nicht binnen %2 Sekunden geantwortet. Bitte "
                         u"die Internetverbindung prüfen und es später erneut versuchen."_s
                             .arg(endpoints.token_url.host())
                             .arg(qMax(1, timeout_ms / 1000)));
    return parse_token_response(endpoints, outcome, token_secrets(endpoints, {refresh_token}));
}

// The run's way to an access token. The settings are checked before the stored token is read. The
// access token is returned and not saved, so each call makes a request, and errors of the steps
// below pass through to the caller.
QString fetch_access_token(SettingsRepository& repo, const OAuthSettings& settings, int timeout_ms,
                           const KeepWaiting& keep_waiting) {
    const OAuthEndpoints endpoints = oauth_endpoints(settings);
    // Read now rather than with the run's settings: another process's run may have rotated
    // it since (runs take turns, so this one sees the newest).
    const QString refresh_token = load_oauth_refresh_token(repo);
    const OAuthTokens tokens =
        refresh_oauth_tokens(endpoints, refresh_token, timeout_ms, keep_waiting);
    // A rotated token replaces the old one at once: the old one may already be void.
    if (!tokens.refresh_token.isEmpty() && tokens.refresh_token != refresh_token)
        save_oauth_refresh_token(repo, tokens.refresh_token);
    return tokens.access_token;
}

// The account learnt at sign-in comes first, as the tokens belong to it; the SMTP user name and
// then the sender address stand in while it is unknown. The result is empty if all three are.
QString oauth_login_user(const AppSettings& settings) {
    if (!settings.oauth.account.isEmpty())
        return settings.oauth.account;
    if (!settings.smtp.username.trimmed().isEmpty())
        return settings.smtp.username.trimmed();
    return settings.smtp.sender_email.trimmed();
}

void save_oauth_sign_in(SettingsRepository& repo, const OAuthSignInResult& result) {
    save_oauth_refresh_token(repo, result.refresh_token);
    // Written even when empty, so that the name from an earlier sign-in does not stay beside a
    // token of another account.
    repo.set(u"oauth_account"_s, result.account);
}

// The counterpart of save_oauth_sign_in: token and account are blanked together.
void oauth_sign_out(SettingsRepository& repo) {
    save_oauth_refresh_token(repo, {});
    repo.set(u"oauth_account"_s, {});
}

// Only takes over its data; the port, the timer and the browser wait for start(). The endpoints
// are held by value, so a running sign-in keeps the settings it began with.
OAuthSignIn::OAuthSignIn(OAuthEndpoints endpoints, QString login_hint, BrowserOpener opener,
                         QObject* parent)
    : QObject(parent), endpoints_(std::move(endpoints)), login_hint_(std::move(login_hint)),
      opener_(std::move(opener)) {}

OAuthSignIn::~OAuthSignIn() = default;

// Returns true if the browser was opened or a sign-in is already running. False has two meanings:
// without a port, failed was emitted and nothing runs; if the opener did not succeed, no signal
// comes and the sign-in goes on waiting for an answer, cancel() or the timer.
bool OAuthSignIn::start() {
    if (running_)
        return true;
    server_ = std::make_unique<QTcpServer>();
    // Loopback only (RFC 8252): nothing on the network can call the redirect address.
    if (!server_->listen(QHostAddress::LocalHost, 0)) {
        const QString reason = server_->errorString();
        server_.reset();
        Q_EMIT failed(
            u"Für die Anmeldung konnte kein lokaler Port geöffnet werden: %1"_s.arg(reason));
        return false;
    }
    connect(server_.get(), &QTcpServer::newConnection, this, &OAuthSignIn::_on_connection);
    running_ = true;
    exchanging_ = false;
    // New for each start, so a late answer to an earlier attempt no longer matches.
    state_ = random_text(24);
    verifier_ = make_pkce_verifier();
    // The port is known only after listen(), where 0 let the system choose a free one. The numeric
    // host matches the IPv4 address listened on, and _exchange must send this same text again, as
    // the token service compares the two.
    redirect_uri_ = u"http://127.0.0.1:%1/"_s.arg(server_->serverPort());

    QList<std::pair<QString, QString>> items{{u"client_id"_s, endpoints_.client_id},
                                             {u"response_type"_s, u"code"_s},
                                             {u"redirect_uri"_s, redirect_uri_},
                                             {u"scope"_s, endpoints_.scope},
                                             {u"state"_s, state_},
                                             {u"code_challenge"_s, pkce_challenge(verifier_)},
                                             {u"code_challenge_method"_s, u"S256"_s}};
    items.append(endpoints_.authorize_parameters);
    if (!login_hint_.isEmpty())
        items.append({u"login_hint"_s, login_hint_});
    // Everything but the unreserved characters percent-encoded, as the form encoding does;
    // a query the configured address brings stays in front.
    authorization_url_ = endpoints_.authorize_url;
    // With a configured query "a=1" the result is "a=1&client_id=..."; without one there is no
    // leading &.
    const QString existing = authorization_url_.query(QUrl::FullyEncoded);
    authorization_url_.setQuery((existing.isEmpty() ? QString() : existing + u'&') +
                                    QString::fromLatin1(form(items)),
                                QUrl::StrictMode);

    // Runs until _stop(), so it limits the code exchange as well as the wait for the browser.
    timer_ = std::make_unique<QTimer>();
    timer_->setSingleShot(true);
    connect(timer_.get(), &QTimer::timeout, this, [this] {
        _finish_failed(u"Die Anmeldung wurde nach %1 Minuten ohne Antwort des Browsers "
                       u"beendet. Bitte erneut anmelden."_s.arg(qMax(1, wait_ms_ / 60000)));
    });
    timer_->start(wait_ms_);
    // Called last, when server, state and timer are ready for an answer that comes at once.
    return opener_ ? opener_(authorization_url_) : false;
}

// Ends with the failed signal like any other failure, and does nothing when no sign-in runs. A
// token reply still under way finds running_ false and is dropped.
void OAuthSignIn::cancel() {
    if (running_)
        _finish_failed(u"Die Anmeldung wurde abgebrochen."_s);
}

void OAuthSignIn::_on_connection() {
    // One signal may stand for several connections, so all that are pending are taken.
    while (server_ && server_->hasPendingConnections()) {
        QTcpSocket* socket = server_->nextPendingConnection();
        // The server owns its sockets at first, and the next start() replaces the server. With
        // this object as parent, a socket still sending its page is not deleted along with it.
        socket->setParent(this);
        // Bounded: another local program that opens connections and keeps them idle pushes
        // out only its own oldest ones, and the browser, which asks at once, still gets in.
        while (connections_.size() >= MAX_CONNECTIONS)
            connections_.takeFirst()->abort();
        connections_.append(socket);
        // The pointer leaves the list before the socket is deleted. For a socket pushed out above,
        // takeFirst() has already removed it and removeOne() finds nothing.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            connections_.removeOne(socket);
            socket->deleteLater();
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _on_request(socket); });
        // Idle ones are closed after a few seconds, also one whose answer is not fetched.
        QTimer::singleShot(IDLE_CONNECTION_MS, socket, [socket] {
            // The browser waiting for the token exchange is spared, as the exchange has its own
            // deadline. With the socket as context, the timer lapses if the socket is gone
            // earlier.
            if (!socket->property("lindoraExchanging").toBool())
                socket->abort();
        });
    }
}

// Called for each piece of data until the header is complete, then answers once. Requests that do
// not fit get an error page and leave the sign-in waiting; only one with the right state ends the
// wait, with an error or with a code.
void OAuthSignIn::_on_request(QTcpSocket* socket) {
    if (socket->property("lindoraHandled").toBool())
        return;
    // The pieces are kept on the socket itself, so they vanish with it.
    QByteArray buffer = socket->property("lindoraBuffer").toByteArray();
    buffer.append(socket->readAll());
    if (buffer.size() > MAX_REQUEST_BYTES) {
        socket->abort();
        return;
    }
    // The blank line ends the header, and a GET brings nothing after it that is needed.
    if (!buffer.contains("\r\n\r\n")) {
        socket->setProperty("lindoraBuffer", buffer);
        return;
    }
    socket->setProperty("lindoraHandled", true);
    // "GET /?code=x&state=y HTTP/1.1" splits into exactly three parts.
    const QList<QByteArray> request_line = buffer.left(buffer.indexOf("\r\n")).split(' ');
    if (request_line.size() != 3 || request_line.at(0) != "GET") {
        _answer(socket, 405, u"Anmeldung"_s, u"Diese Anfrage wird nicht unterstützt."_s);
        return;
    }
    // The request line holds just path and query; a host is put in front so that QUrl can take
    // them apart.
    const QUrl target(u"http://127.0.0.1"_s + QString::fromLatin1(request_line.at(1)));
    // Browsers also ask for things like /favicon.ico on their own; these get a 404 and do not
    // disturb the wait.
    if (!running_ || exchanging_ || target.path() != u"/"_s) {
        _answer(socket, 404, u"Anmeldung"_s, u"Hier wartet keine Anmeldung."_s);
        return;
    }
    const QUrlQuery query(target);
    const QString state = query.queryItemValue(u"state"_s, QUrl::FullyDecoded);
    // A missing parameter reads as empty, so it is refused by name before the comparison.
    if (state.isEmpty() || state != state_) {
        // Not the answer to our request (an old tab, another program): the wait goes on.
        _answer(socket, 400, u"Anmeldung fehlgeschlagen"_s,
                u"Diese Antwort gehört zu keiner laufenden Anmeldung. Bitte die Anmeldung in "
                u"Lindora neu starten."_s);
        return;
    }
    // The one request waited for has come: nothing else is served from now on.
    if (server_)
        server_->close();
    for (QTcpSocket* other : std::as_const(connections_)) {
        if (other != socket)
            other->abort();
    }
    // Looked at only after the state has matched, so an unrelated request cannot end the sign-in
    // with an error of its own.
    const QString error = query.queryItemValue(u"error"_s, QUrl::FullyDecoded);
    if (!error.isEmpty()) {
        _finish_failed(
            provider_error_message(
                endpoints_, without_secrets(error, {}),
                without_secrets(query.queryItemValue(u"suberror"_s, QUrl::FullyDecoded), {}),
                without_secrets(query.queryItemValue(u"error_description"_s, QUrl::FullyDecoded),
                                {})),
            socket);
        return;
    }
    const QString code = query.queryItemValue(u"code"_s, QUrl::FullyDecoded);
    if (code.isEmpty()) {
        _finish_failed(u"Der Anmeldedienst von %1 hat keinen Anmeldecode geliefert."_s.arg(
                           endpoints_.provider_label),
                       socket);
        return;
    }
    _exchange(socket, code);
}

// Runs on the event loop, unlike the refresh, so the window stays usable. The method returns at
// once, and the lambda on finished completes the sign-in.
void OAuthSignIn::_exchange(QTcpSocket* socket, const QString& code) {
    // From here on further requests get a 404, until _stop() resets it.
    exchanging_ = true;
    QList<std::pair<QString, QString>> fields{{u"grant_type"_s, u"authorization_code"_s},
                                              {u"code"_s, code},
                                              {u"redirect_uri"_s, redirect_uri_},
                                              {u"code_verifier"_s, verifier_}};
    add_client(fields, endpoints_);
    if (!network_)
        network_ = std::make_unique<QNetworkAccessManager>();
    QNetworkReply* reply =
        network_->post(token_request(endpoints_, TOKEN_REQUEST_MS), form(fields));
    // The user may close the tab before the tokens arrive. The pointer then turns null, and the
    // result is still reported, just without a page.
    const QPointer<QTcpSocket> browser(socket);
    // The browser waits for the page meanwhile: its connection is no longer idle.
    socket->setProperty("lindoraExchanging", true);
    // A service that trickles its answer is ended too, not only a silent one.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [reply] {
        // Marked before the abort, since abort() emits finished and the handler reads the mark.
        reply->setProperty("lindoraExpired", true);
        reply->abort();
    });
    deadline->start(TOKEN_REQUEST_MS);
    // Copied into the lambda, because code is a reference that may be gone when the reply comes.
    const QStringList secrets = token_secrets(endpoints_, {code, verifier_});
    connect(reply, &QNetworkReply::finished, this, [this, reply, browser, secrets] {
        reply->deleteLater();
        // Cancelled or timed out meanwhile: failed has already been emitted, and a second signal
        // must not follow.
        if (!running_)
            return;
        if (reply->property("lindoraExpired").toBool()) {
            _finish_failed(u"Der Anmeldedienst %1 hat nicht binnen %2 Sekunden geantwortet. "
                           u"Bitte es später erneut versuchen."_s.arg(endpoints_.token_url.host())
                               .arg(TOKEN_REQUEST_MS / 1000),
                           browser);
            return;
        }
        const HttpOutcome outcome = read_reply(reply);
        OAuthSignInResult result;
        try {
            const OAuthTokens tokens = parse_token_response(endpoints_, outcome, secrets);
            // A refresh may come without a new refresh token, but here there is no older one to go
            // on with.
            if (tokens.refresh_token.isEmpty())
                throw OAuthError(u"Der Anmeldedienst von %1 hat kein Refresh-Token geliefert; "
                                 u"ohne es kann Lindora später nicht ohne Browser senden."_s.arg(
                                     endpoints_.provider_label));
            result.refresh_token = tokens.refresh_token;
            result.account = account_from_id_token(tokens.id_token);
            if (result.account.isEmpty())
                result.account = login_hint_;
        } catch (const OAuthError& failure) {
            _finish_failed(failure.message(), browser);
            return;
        }
        if (browser)
            _answer(browser, 200, u"Anmeldung abgeschlossen"_s, OAUTH_DONE_PAGE_TEXT);
        // Stopped before the signal, so a receiver finds the sign-in ended and may start another
        // one.
        _stop();
        Q_EMIT succeeded(result);
    });
}

// Writes one complete HTTP answer and closes. Any status other than 200, 400 and 404 gets the
// reason text of 405.
void OAuthSignIn::_answer(QTcpSocket* socket, int status, const QString& heading,
                          const QString& text) {
    const QByteArray body = page(heading, text).toUtf8();
    QByteArray reason = status == 200   ? "OK"
                        : status == 400 ? "Bad Request"
                        : status == 404 ? "Not Found"
                                        : "Method Not Allowed";
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    response += "Content-Type: text/html; charset=utf-8\r\n";
    // Counted on the UTF-8 bytes, not the characters: an ü counts as 2. A smaller number would cut
    // the page short.
    response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    response += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    response += body;
    socket->write(response);
    // Closes only after the written bytes have gone out; abort() would discard them.
    socket->disconnectFromHost();
}

// The common end of a running sign-in that fails. The check of running_ keeps failed to one signal
// per attempt; the same message goes to the browser, if a socket is given, and to the receiver.
void OAuthSignIn::_finish_failed(const QString& message, QTcpSocket* socket) {
    if (!running_)
        return;
    if (socket)
        _answer(socket, 400, u"Anmeldung fehlgeschlagen"_s, message);
    _stop();
    Q_EMIT failed(message);
}

// Shared by success and failure. The timer is stopped but not deleted, as this may run inside its
// own timeout. Closing the server ends the listening only: connections already accepted stay open,
// so a page just written still reaches the browser.
void OAuthSignIn::_stop() {
    running_ = false;
    exchanging_ = false;
    verifier_.clear();
    if (timer_)
        timer_->stop();
    if (server_)
        server_->close();
}

} // namespace lindora
