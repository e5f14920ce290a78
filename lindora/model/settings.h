#pragma once

#include "lindora/model/member.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>
#include <utility>

namespace lindora {

inline const QString DEFAULT_CARD_PRIMARY_COLOR = QStringLiteral("#287461");
inline const QString DEFAULT_CARD_SECONDARY_COLOR = QStringLiteral("#d9912b");
inline const QString DEFAULT_CARD_BACKGROUND_COLOR = QStringLiteral("#f4efe8");
inline constexpr int MAX_CATCH_UP_DAYS = 7;
inline constexpr qint64 DEFAULT_SMTP_PORT = 587;
inline const QString SMTP_AUTH_PASSWORD = QStringLiteral("password");
inline const QString SMTP_AUTH_OAUTH2 = QStringLiteral("oauth2");
inline const QString DEFAULT_OAUTH_TENANT = QStringLiteral("common");
inline const QString APPEARANCE_SYSTEM = QStringLiteral("system");

struct SmtpSettings {
    QString host;
    qint64 port = DEFAULT_SMTP_PORT; // as stored, unchecked: the mailer refuses what is no port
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

// The mailbox where copies of the sent mails are filed ("Gesendet"). The login is SMTP's
// unless its own is stored.
inline constexpr qint64 DEFAULT_IMAP_PORT = 993;
struct ImapSettings {
    bool copy = false;
    QString host;
    qint64 port = DEFAULT_IMAP_PORT; // as stored, unchecked: the client refuses what is no port
    QString security = QStringLiteral("ssl");
    // As stored; empty: SMTP's (app_settings_from fills it in).
    QString username;
    QString password;
    // Empty: the client finds the folder.
    QString sent_folder;
    // As SMTP's: "password" or "oauth2" (XOAUTH2 with the same sign-in).
    QString auth = SMTP_AUTH_PASSWORD;
    bool operator==(const ImapSettings&) const = default;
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
    // The sign-in also asks for the mailbox over IMAP (copies in the sent folder).
    bool imap = false;
    bool operator==(const OAuthSettings&) const = default;
};

// Membership jubilees and round birthdays: which years count, and who hears of them when.
inline const QString DEFAULT_JUBILEE_YEARS = QStringLiteral("10, 25, 40, 50, 60, 70, 75, 80");
inline const QString DEFAULT_ROUND_BIRTHDAYS =
    QStringLiteral("50, 60, 70, 75, 80, 85, 90, 95, 100+");
struct JubileeSettings {
    YearList jubilee_years = parse_year_list(DEFAULT_JUBILEE_YEARS);
    YearList round_birthdays = parse_year_list(DEFAULT_ROUND_BIRTHDAYS);
    // Days ahead of the day that the internal recipients are reminded; 0: no reminder.
    int jubilee_notice_days = 30;
    int round_birthday_notice_days = 14;
    // The day of the year on which members known by their entry year alone are named.
    int year_only_day = 15;
    int year_only_month = 1;
    // A card to the member on the day of the jubilee (entry date known).
    bool card = false;
    // The other members hear of a jubilee (only of members who allowed sharing).
    bool member_notice = false;
    bool operator==(const JubileeSettings&) const = default;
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
    ImapSettings imap;
    // The window's look: "system" (follows the system's light or dark setting), "light" or
    // "dark".
    QString appearance = APPEARANCE_SYSTEM;
    JubileeSettings jubilee;
    bool operator==(const AppSettings&) const = default;
};

// One settings key: its seeded value, its reading rule and its stored form. The table is the
// one place where a key is named with its default.
struct SettingKey {
    QString key;
    // Seeded into a new database.
    QString default_value;
    // Seeded instead into a database of an earlier release, where it keeps what that release
    // did. A key that gains one needs SCHEMA_VERSION raised, so that the upgrade seeds it.
    std::optional<QString> upgrade_value;
    // Reads the stored text into its field of AppSettings, normalised as the run uses it;
    // null for keys outside AppSettings (secrets, the run's own marks).
    void (*read)(AppSettings& settings, const QString& text) = nullptr;
    // The text that stores the field; null where read is.
    QString (*write)(const AppSettings& settings) = nullptr;
};

// Every settings key, in seeding order.
const QList<SettingKey>& setting_keys();
// The key's row of the table; null for a key that is not in it.
const SettingKey* setting_key(const QString& key);
// The seeded value of a settings key; no value for a key that is not seeded.
std::optional<QString> default_setting(const QString& key);

// The settings as the run reads them from the stored rows; a key without a row reads as its
// seeded value. The SMTP password stays empty (it is a secret, read on its own).
AppSettings app_settings_from(const QMap<QString, QString>& stored);
// The keys, with their stored texts, whose stored form differs between the two, in the
// table's order: what a save of edited over what was shown must write, and nothing else.
// given holds keys whose text the caller makes itself (a protected secret, a text kept as
// typed); they are written with that text, in their place in the order.
QList<std::pair<QString, QString>> changed_settings(const AppSettings& edited,
                                                    const AppSettings& shown,
                                                    const QMap<QString, QString>& given = {});

// Reading rules.
QStringList parse_recipients(const QString& value);
QString normalize_hex_color(const QString& value, const QString& fallback);
QString normalize_card_image_position(const QString& value);
QString normalize_member_notice_scope(const QString& value);
int normalize_advance_notice_days(const QString& value);
int normalize_catch_up_days(const QString& value);
// A list of years as parse_year_list reads it; the fallback's for a text it refuses.
YearList normalize_year_list(const QString& value, const QString& fallback);
// Days ahead of a jubilee or round birthday, 0 to 365; fallback for anything else.
int normalize_jubilee_notice_days(const QString& value, int fallback);
// "TT.MM." as a day of every year (29 February refused); 15 January for anything else.
std::pair<int, int> parse_year_only_day(const QString& value);
QString format_year_only_day(int day, int month);
int normalize_log_retention_years(const QString& value);
// A whole number above 0, else 0 (no limit): an empty or unreadable text limits nothing.
int normalize_send_limit(const QString& value);
// "system", "light" or "dark" (letter case and blanks aside); anything else is "system".
QString normalize_appearance(const QString& value);
// "oauth2" exactly when the stored text says so (letter case and blanks aside); anything else
// is the password login.
QString normalize_smtp_auth(const QString& value);
// The port as the mailer gets it: the number written, also one that is no port; the default
// for a text that is no number.
qint64 read_smtp_port(const QString& value);
// A decimal integer with white space around it and an optional sign; no value otherwise
// (also for numbers beyond the range of int).
std::optional<int> parse_integer(const QString& value);

} // namespace lindora
