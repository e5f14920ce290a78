#pragma once

#include "lindora/db/members.h"
#include "lindora/db/stores.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace SQLite {
class Database;
}

namespace lindora {

class SettingsRepository;

inline const QString DEFAULT_CARD_PRIMARY_COLOR = QStringLiteral("#287461");
inline const QString DEFAULT_CARD_SECONDARY_COLOR = QStringLiteral("#d9912b");
inline const QString DEFAULT_CARD_BACKGROUND_COLOR = QStringLiteral("#f4efe8");
inline constexpr int MAX_CATCH_UP_DAYS = 7;
inline const QString SMTP_AUTH_PASSWORD = QStringLiteral("password");
inline const QString SMTP_AUTH_OAUTH2 = QStringLiteral("oauth2");

struct SmtpSettings {
    QString host;
    qint64 port = 587; // as stored, unchecked: the mailer refuses what is no port
    QString security;
    QString username;
    QString password;
    QString sender_name;
    QString sender_email;
    // "password" (PLAIN or LOGIN with username and password) or "oauth2" (XOAUTH2 with an
    // access token that the run fetches; the user is username, else sender_email).
    QString auth = SMTP_AUTH_PASSWORD;
    bool operator==(const SmtpSettings&) const = default;
};

struct CardSettings {
    bool image_enabled = false;
    QString image_path;
    QString headline;
    QString subtitle;
    QString badge;
    QString footer;
    QString primary_color = DEFAULT_CARD_PRIMARY_COLOR;
    QString secondary_color = DEFAULT_CARD_SECONDARY_COLOR;
    QString background_color = DEFAULT_CARD_BACKGROUND_COLOR;
    QString image_position = QStringLiteral("below_header");
    bool operator==(const CardSettings&) const = default;
};

// The lengths the send log may be kept, in years; 0 keeps every row.
inline const QList<int> LOG_RETENTION_YEARS = {0, 1, 2, 5};

// The sign-in with an identity provider for XOAUTH2. The refresh token is not part of it: it
// is a secret, read (load_oauth_refresh_token) only when a run needs an access token.
struct OAuthSettings {
    QString provider;      // "microsoft" or "google"
    QString client_id;     // empty: the build's default for the provider
    QString client_secret; // only for providers that want one from installed apps (Google)
    QString tenant;        // Microsoft: "common", "organizations", "consumers", a domain or id
    QString account;       // the signed-in account as the sign-in learnt it; empty: unknown
    QString authorize_url; // empty: the provider's own endpoint
    QString token_url;     // empty: the provider's own endpoint
    bool operator==(const OAuthSettings&) const = default;
};

struct AppSettings {
    SmtpSettings smtp;
    QString mail_mode;
    QStringList internal_recipients;
    bool notify_other_members = false;
    QString member_notice_scope;
    // One info mail per recipient and day, naming all of the day's birthdays.
    bool member_notice_digest = false;
    int advance_notice_days = 0;
    // Days back (0 to MAX_CATCH_UP_DAYS) whose missed birthdays a run still handles; 0 is off.
    int catch_up_days = 0;
    QString daily_check_time;
    bool background_enabled = false;
    bool automation_paused = false;
    MemberDefaults member_defaults;
    // Years after which a run removes send-log rows (LOG_RETENTION_YEARS); 0 keeps them all.
    int log_retention_years = 0;
    CardSettings card;
    // The provider's limits of mails handed over per minute and per day; 0: no limit.
    int send_limit_per_minute = 0;
    int send_limit_per_day = 0;
    OAuthSettings oauth;
    // The window's look: "system", "light" or "dark".
    QString appearance;
    bool operator==(const AppSettings&) const = default;
};

AppSettings load_app_settings(const SettingsRepository& repo);
// Everything but the SMTP password, which stays empty: for views that never send, so that
// they do not ask the keyring (which may prompt) at every refresh.
AppSettings load_app_settings_without_password(const SettingsRepository& repo);
// The card part alone, as load_app_settings reads it; needs no password.
CardSettings load_card_settings(const SettingsRepository& repo);
void save_smtp_password(SettingsRepository& repo, const QString& password);
// load_member_defaults (lindora/db/stores.h) reads the club's defaults for the flags.
// A member not yet stored, with the club's defaults for the three flags and otherwise the
// record's defaults: what the member dialog starts from when adding.
Member new_member(const SettingsRepository& repo);
// "oauth2" exactly when the stored text says so (letter case and blanks aside); anything else
// is the password login.
QString normalize_smtp_auth(const QString& value);
// The stored refresh token, unprotected as the password is (a stored text without a prefix
// is taken as it is). Throws as unprotect_secret does.
QString load_oauth_refresh_token(const SettingsRepository& repo);
// Stores the refresh token protected as the password is; empty removes it.
void save_oauth_refresh_token(SettingsRepository& repo, const QString& token);

// A password stored without protection by an earlier release ("base64:" or clear text) is
// stored protected now, when the platform's protection works here; the clear text is left
// neither in the file nor in its write-ahead log. True when it was upgraded. Calls the
// keyring: not for the interface thread.
bool upgrade_stored_password(SQLite::Database& conn);

QStringList parse_recipients(const QString& value);
QString normalize_hex_color(const QString& value, const QString& fallback);
QString normalize_card_image_position(const QString& value);
QString normalize_member_notice_scope(const QString& value);
int normalize_advance_notice_days(const QString& value);
int normalize_catch_up_days(const QString& value);
int normalize_log_retention_years(const QString& value);
// A whole number above 0, else 0 (no limit): an empty or unreadable text limits nothing.
int normalize_send_limit(const QString& value);
// "system", "light" or "dark" (letter case and blanks aside); anything else is "system".
QString normalize_appearance(const QString& value);

} // namespace lindora
