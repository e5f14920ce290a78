#include "lindora/db/schema.h"

using namespace Qt::StringLiterals;

namespace lindora {

const std::array<const char*, 6> SCHEMA = {
    "CREATE TABLE IF NOT EXISTS members ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL,"
    " email TEXT NOT NULL DEFAULT '',"
    " birthday_day INTEGER NOT NULL,"
    " birthday_month INTEGER NOT NULL,"
    " birthday_year INTEGER,"
    " active INTEGER NOT NULL DEFAULT 1,"
    " note TEXT NOT NULL DEFAULT '',"
    " group_name TEXT NOT NULL DEFAULT '',"
    " created_at TEXT NOT NULL,"
    " updated_at TEXT NOT NULL,"
    " send_card INTEGER NOT NULL DEFAULT 1,"
    " share_birthday INTEGER NOT NULL DEFAULT 1,"
    " share_age INTEGER NOT NULL DEFAULT 1)",

    "CREATE TABLE IF NOT EXISTS settings ("
    " key TEXT PRIMARY KEY,"
    " value TEXT NOT NULL DEFAULT '')",

    "CREATE TABLE IF NOT EXISTS templates ("
    " key TEXT PRIMARY KEY,"
    " subject TEXT NOT NULL,"
    " body TEXT NOT NULL)",

    "CREATE TABLE IF NOT EXISTS send_log ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " member_id INTEGER,"
    " member_name TEXT NOT NULL DEFAULT '',"
    " recipient_email TEXT NOT NULL,"
    " send_type TEXT NOT NULL,"
    " event_date TEXT NOT NULL,"
    " status TEXT NOT NULL,"
    " error TEXT NOT NULL DEFAULT '',"
    " dry_run INTEGER NOT NULL DEFAULT 0,"
    " sent_at TEXT NOT NULL,"
    " FOREIGN KEY(member_id) REFERENCES members(id) ON DELETE SET NULL)",

    "CREATE INDEX IF NOT EXISTS idx_members_birthday ON members (birthday_month, birthday_day)",

    "CREATE INDEX IF NOT EXISTS idx_send_log_lookup ON send_log"
    " (member_id, recipient_email, event_date, send_type, status, dry_run)",
};

const QList<SettingDefault> DEFAULT_SETTINGS = {
    {u"smtp_host"_s, u""_s},
    {u"smtp_port"_s, u"587"_s},
    {u"smtp_security"_s, u"starttls"_s},
    {u"smtp_username"_s, u""_s},
    {u"smtp_password"_s, u""_s},
    {u"sender_name"_s, u"Lindora"_s},
    {u"sender_email"_s, u""_s},
    {u"mail_mode"_s, u"direct"_s},
    {u"internal_recipients"_s, u""_s},
    {u"notify_other_members"_s, u"0"_s},
    {u"daily_check_time"_s, u"08:00"_s},
    {u"background_enabled"_s, u"1"_s},
    {u"automation_paused"_s, u"0"_s},
    {u"last_background_check"_s, u""_s},
    {u"card_image_enabled"_s, u"0"_s},
    {u"card_image_path"_s, u""_s},
    {u"card_headline"_s, u"Herzlichen Glückwunsch, {name}!"_s},
    {u"card_subtitle"_s,
     u"Wir wünschen dir einen schönen Geburtstag und alles Gute für das neue Lebensjahr."_s},
    {u"card_badge"_s, u"Geburtstagsgruß"_s},
    {u"card_footer"_s, u"Diese Grußkarte wurde automatisch über den Lindora versendet."_s},
    {u"card_primary_color"_s, u"#287461"_s},
    {u"card_secondary_color"_s, u"#d9912b"_s},
    {u"card_background_color"_s, u"#f4efe8"_s},
    {u"card_image_position"_s, u"below_header"_s},
    {u"member_notice_scope"_s, u"all"_s},
    {u"advance_notice_days"_s, u"0"_s},
    {u"catch_up_days"_s, u"0"_s},
    // What a new member says until asked: the card yes, telling others no.
    {u"default_send_card"_s, u"1"_s},
    {u"default_share_birthday"_s, u"0"_s},
    {u"default_share_age"_s, u"0"_s},
    // Years the send log keeps its rows; 0 keeps them all.
    {u"log_retention_years"_s, u"0"_s},
    // The provider's sending limits; empty: none.
    {u"send_limit_per_minute"_s, u""_s},
    {u"send_limit_per_day"_s, u""_s},
    {u"smtp_auth"_s, u"password"_s},
    {u"oauth_provider"_s, u""_s},
    {u"oauth_client_id"_s, u""_s},
    {u"oauth_client_secret"_s, u""_s},
    {u"oauth_tenant"_s, u"common"_s},
    {u"oauth_refresh_token"_s, u""_s},
    {u"oauth_account"_s, u""_s},
    {u"oauth_authorize_url"_s, u""_s},
    {u"oauth_token_url"_s, u""_s},
    // "1": on a day of several birthdays each other member gets one info mail naming them all.
    {u"member_notice_digest"_s, u"1"_s},
    // The window's look: "system" follows the system's light or dark setting, "light", "dark".
    {u"appearance"_s, u"system"_s},
};

// Settings that a database of an earlier release gains with a value that keeps what that
// release did, where a new database starts with another default.
const QList<SettingDefault> UPGRADED_SETTINGS = {
    {u"member_notice_digest"_s, u"0"_s},
};

const QList<TemplateDefault> DEFAULT_TEMPLATES = {
    {u"internal"_s, u"Geburtstag heute: {name}"_s,
     u"Guten Morgen,\n\nheute hat {name} Geburtstag.\n\nKontaktdaten:\nName: {name}\nE-Mail: "
     u"{email}\nGeburtstag: {datum}\nAlter: {alter}\n\nBitte sende heute einen persönlichen "
     u"Glückwunsch oder prüfe, ob eine automatische Geburtstagsmail aktiviert ist.\n\nViele "
     u"Grüße\nLindora"_s},
    {u"direct"_s, u"Alles Gute zum Geburtstag, {name}!"_s,
     u"Hallo {name},\n\nzu deinem Geburtstag wünschen wir dir alles Gute, Gesundheit und einen "
     u"schönen Tag.\n\nWir freuen uns, dich in unserer Gemeinschaft zu haben, und hoffen, dass "
     u"du heute einen besonders angenehmen Tag verbringst.\n\nHerzliche Grüße\nDein Team"_s},
    {u"member_notice"_s, u"Heute hat {name} Geburtstag"_s,
     u"Hallo,\n\nheute hat {name} Geburtstag. Wenn du möchtest, sende gerne persönliche "
     u"Glückwünsche.\n\nGeburtstag: {datum}\nAlter: {alter}\n\nViele Grüße\nDein Team"_s},
    {u"internal_advance"_s, u"Geburtstag in {tage_vorher} Tagen: {name}"_s,
     u"Guten Morgen,\n\nin {tage_vorher} Tagen hat {name} Geburtstag.\n\nKontaktdaten:\nName: "
     u"{name}\nE-Mail: {email}\nGruppe: {gruppe}\nGeburtstag: {datum}\nAlter: {alter}\n\nSo "
     u"bleibt genug Zeit für eine persönliche Vorbereitung.\n\nViele Grüße\nLindora"_s},
};

const TemplateDefault MEMBER_NOTICE_DIGEST_TEMPLATE = {
    u"member_notice_digest"_s, u"Heute haben {namen} Geburtstag"_s,
    u"Hallo,\n\nheute haben {namen} Geburtstag. Wenn du möchtest, sende gerne persönliche "
    u"Glückwünsche.\n\n{liste}\n\nViele Grüße\nDein Team"_s};

// Earlier releases wrote the umlauts as ae, oe, ue and ss; these must match exactly.
const QList<TemplateDefault> OLD_DEFAULT_TEMPLATES = {
    {u"internal"_s, u"Geburtstagserinnerung: {name}"_s,
     u"Heute hat {name} Geburtstag.\n\nE-Mail: {email}\nGeburtstag: {datum}\nAlter: {alter}"_s},
    {u"direct"_s, u"Alles Gute zum Geburtstag, {name}!"_s,
     u"Hallo {name},\n\nalles Gute zum Geburtstag!\n\nViele Gruesse"_s},
};

const QList<TemplateDefault> PREVIOUS_DEFAULT_TEMPLATES = {
    {u"internal"_s, u"Geburtstag heute: {name}"_s,
     u"Guten Morgen,\n\nheute hat {name} Geburtstag.\n\nKontaktdaten:\nName: {name}\nE-Mail: "
     u"{email}\nGeburtstag: {datum}\nAlter: {alter}\n\nBitte sende heute einen persoenlichen "
     u"Glueckwunsch oder pruefe, ob eine automatische Geburtstagsmail aktiviert ist.\n\nViele "
     u"Gruesse\nLindora"_s},
    {u"direct"_s, u"Alles Gute zum Geburtstag, {name}!"_s,
     u"Hallo {name},\n\nzu deinem Geburtstag wuenschen wir dir alles Gute, Gesundheit und einen "
     u"schoenen Tag.\n\nWir freuen uns, dich in unserer Gemeinschaft zu haben, und hoffen, dass "
     u"du heute einen besonders angenehmen Tag verbringst.\n\nHerzliche Gruesse\nDein Team"_s},
};

const QList<SettingMigration> DEFAULT_SETTING_MIGRATIONS = {
    {u"card_headline"_s, u"Herzlichen Glueckwunsch, {name}!"_s,
     u"Herzlichen Glückwunsch, {name}!"_s},
    {u"card_subtitle"_s,
     u"Wir wuenschen dir einen schoenen Geburtstag und alles Gute fuer das neue Lebensjahr."_s,
     u"Wir wünschen dir einen schönen Geburtstag und alles Gute für das neue Lebensjahr."_s},
};

std::optional<QString> default_setting(const QString& key) {
    for (const auto& entry : DEFAULT_SETTINGS) {
        if (entry.key == key) {
            return entry.value;
        }
    }
    return std::nullopt;
}

std::optional<TemplateDefault> default_template(const QString& key) {
    for (const auto& entry : DEFAULT_TEMPLATES) {
        if (entry.key == key) {
            return entry;
        }
    }
    if (key == MEMBER_NOTICE_DIGEST_TEMPLATE.key) {
        return MEMBER_NOTICE_DIGEST_TEMPLATE;
    }
    return std::nullopt;
}

} // namespace lindora
