#pragma once

#include "lindora/db/members.h"
#include "lindora/db/stores.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace lindora {

class SettingsRepository;

inline const QString DEFAULT_CARD_PRIMARY_COLOR = QStringLiteral("#287461");
inline const QString DEFAULT_CARD_SECONDARY_COLOR = QStringLiteral("#d9912b");
inline const QString DEFAULT_CARD_BACKGROUND_COLOR = QStringLiteral("#f4efe8");
inline constexpr int MAX_CATCH_UP_DAYS = 7;

struct SmtpSettings {
    QString host;
    qint64 port = 587; // as stored, unchecked: the mailer refuses what is no port
    QString security;
    QString username;
    QString password;
    QString sender_name;
    QString sender_email;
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

struct AppSettings {
    SmtpSettings smtp;
    QString mail_mode;
    QStringList internal_recipients;
    bool notify_other_members = false;
    QString member_notice_scope;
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

QStringList parse_recipients(const QString& value);
QString normalize_hex_color(const QString& value, const QString& fallback);
QString normalize_card_image_position(const QString& value);
QString normalize_member_notice_scope(const QString& value);
int normalize_advance_notice_days(const QString& value);
int normalize_catch_up_days(const QString& value);
int normalize_log_retention_years(const QString& value);
// A whole number above 0, else 0 (no limit): an empty or unreadable text limits nothing.
int normalize_send_limit(const QString& value);

} // namespace lindora
