/*
 * Holds the data a database is created and seeded from: table and index statements, settings rows,
 * mail texts, and the older texts that are still recognised. The settings lists are computed from
 * setting_keys() and the template keys from mail_kind_info(), so keys are defined in one place.
 * Apart from SCHEMA, the constants are built while the program loads, which means both functions
 * must work before main() and must not lean on objects of other units that may not be constructed
 * yet. default_template() reads the finished lists at run time and serves as the fallback for
 * templates with no stored row.
 */
#include "lindora/db/schema.h"

#include "lindora/model/mail_kind.h"

using namespace Qt::StringLiterals;

namespace lindora {

// The size is part of the type here and in the header: a seventh statement needs both changed, and
// a removed one would leave a null pointer at the end. As every statement says IF NOT EXISTS, a
// column added to a CREATE TABLE text reaches new databases only; a table that already exists
// keeps its old shape. The indexes come after the tables they name, which must exist by then. A
// null birthday_year stands for an unknown year. ON DELETE SET NULL acts only on connections with
// foreign key enforcement switched on.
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
    " share_age INTEGER NOT NULL DEFAULT 1,"
    " member_since TEXT NOT NULL DEFAULT '')",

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

namespace {

// Asking the kind table for the key keeps the seeded rows under the same key that the rest of the
// program derives from a MailKind.
QString template_key(MailKind kind) {
    return mail_kind_info(kind).template_key;
}

// For a new database each setting gives a row with its default value; for an upgraded one only
// settings that carry an upgrade_value give a row. With three settings, one of them with an
// upgrade_value, seeded(false) has three rows and seeded(true) one. The order is that of
// setting_keys().
QList<SettingDefault> seeded(bool upgraded) {
    QList<SettingDefault> rows;
    for (const SettingKey& entry : setting_keys()) {
        if (!upgraded)
            rows.append({entry.key, entry.default_value});
        else if (entry.upgrade_value)
            rows.append({entry.key, *entry.upgrade_value});
    }
    return rows;
}

} // namespace

// Both lists are filled by running code at load time, so code that itself runs during static
// initialisation in another unit may still find them empty.
const QList<SettingDefault> DEFAULT_SETTINGS = seeded(false);
const QList<SettingDefault> UPGRADED_SETTINGS = seeded(true);

// A stored row wins over these texts in TemplateRepository::get, so a changed wording here does
// not show where the key has a row already. The names in braces are plain text at this point and
// must be spelled exactly as the code that fills them expects.
const QList<TemplateDefault> DEFAULT_TEMPLATES = {
    {template_key(MailKind::internal), u"Geburtstag heute: {name}"_s,
     u"Guten Morgen,\n\nheute hat {name} Geburtstag.\n\nKontaktdaten:\nName: {name}\nE-Mail: "
     u"{email}\nGeburtstag: {datum}\nAlter: {alter}\n\nBitte sende heute einen persönlichen "
     u"Glückwunsch oder prüfe, ob eine automatische Geburtstagsmail aktiviert ist.\n\nViele "
     u"Grüße\nLindora"_s},
    {template_key(MailKind::direct), u"Alles Gute zum Geburtstag, {name}!"_s,
     u"Hallo {name},\n\nzu deinem Geburtstag wünschen wir dir alles Gute, Gesundheit und einen "
     u"schönen Tag.\n\nWir freuen uns, dich in unserer Gemeinschaft zu haben, und hoffen, dass "
     u"du heute einen besonders angenehmen Tag verbringst.\n\nHerzliche Grüße\nDein Team"_s},
    {template_key(MailKind::member_notice), u"Heute hat {name} Geburtstag"_s,
     u"Hallo,\n\nheute hat {name} Geburtstag. Wenn du möchtest, sende gerne persönliche "
     u"Glückwünsche.\n\nGeburtstag: {datum}\nAlter: {alter}\n\nViele Grüße\nDein Team"_s},
    {template_key(MailKind::internal_advance), u"Geburtstag in {tage_vorher} Tagen: {name}"_s,
     u"Guten Morgen,\n\nin {tage_vorher} Tagen hat {name} Geburtstag.\n\nKontaktdaten:\nName: "
     u"{name}\nE-Mail: {email}\nGruppe: {gruppe}\nGeburtstag: {datum}\nAlter: {alter}\n\nSo "
     u"bleibt genug Zeit für eine persönliche Vorbereitung.\n\nViele Grüße\nLindora"_s},
    {template_key(MailKind::jubilee_advance), u"Jubiläum: {jahre} Jahre Mitglied – {name}"_s,
     u"Guten Morgen,\n\n{name} ist {wann} {jahre} Jahre Mitglied (Mitglied seit "
     u"{mitglied_seit}).\n\nBitte vorbereiten:\n- Urkunde und Ehrennadel bestellen\n- Ehrung bei "
     u"der Versammlung einplanen\n- Glückwunsch des Vorstands\n\nKontaktdaten:\nName: {name}\n"
     u"E-Mail: {email}\nGruppe: {gruppe}\n\nViele Grüße\nLindora"_s},
    {template_key(MailKind::round_birthday_advance),
     u"Runder Geburtstag in {tage_vorher} Tagen: {name} wird {alter}"_s,
     u"Guten Morgen,\n\nin {tage_vorher} Tagen wird {name} {alter} "
     u"Jahre alt.\n\nBitte vorbereiten:\n- Geschenk oder Blumen besorgen\n- Besuch oder Anruf "
     u"absprechen\n\nKontaktdaten:\nName: {name}\nE-Mail: {email}\nGruppe: {gruppe}\n"
     u"Geburtstag: {datum}\n\nViele Grüße\nLindora"_s},
    {template_key(MailKind::jubilee_card), u"{jahre} Jahre bei uns – herzlichen Dank, {name}!"_s,
     u"Hallo {name},\n\nseit {mitglied_seit} bist du bei uns – heute sind es {jahre} Jahre. "
     u"Wir danken dir für deine Treue und freuen uns auf viele weitere gemeinsame Jahre.\n\n"
     u"Herzliche Grüße\nDein Team"_s},
    {template_key(MailKind::jubilee_notice), u"{name}: {jahre} Jahre Mitglied"_s,
     u"Hallo,\n\nheute ist {name} {jahre} Jahre Mitglied bei uns (seit {mitglied_seit}). Wenn "
     u"du möchtest, gratuliere gerne persönlich.\n\nViele Grüße\nDein Team"_s},
};

// Kept apart from DEFAULT_TEMPLATES so that a loop over that list does not meet it;
// default_template() therefore has to check its key separately.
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

// The texts differ from the current defaults in their spelling (Gruesse for Grüße), and a single
// changed character would stop a stored row from matching. The subject of direct is the same in
// the old, previous and current lists, so only subject and body together tell them apart. The keys
// are written out, not derived, because they have to equal what is already stored.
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

// Each entry is key, old value, new value. A card_headline that a user has edited no longer equals
// the old value, which is what tells it from an untouched default.
const QList<SettingMigration> DEFAULT_SETTING_MIGRATIONS = {
    {u"card_headline"_s, u"Herzlichen Glueckwunsch, {name}!"_s,
     u"Herzlichen Glückwunsch, {name}!"_s},
    {u"card_subtitle"_s,
     u"Wir wuenschen dir einen schoenen Geburtstag und alles Gute fuer das neue Lebensjahr."_s,
     u"Wir wünschen dir einen schönen Geburtstag und alles Gute für das neue Lebensjahr."_s},
};

// Returns a copy, found by a plain search through the few entries. The comparison is exact,
// including upper and lower case.
std::optional<TemplateDefault> default_template(const QString& key) {
    for (const auto& entry : DEFAULT_TEMPLATES) {
        if (entry.key == key) {
            return entry;
        }
    }
    if (key == MEMBER_NOTICE_DIGEST_TEMPLATE.key) {
        return MEMBER_NOTICE_DIGEST_TEMPLATE;
    }
    // TemplateRepository::get turns this empty result into its LookupError.
    return std::nullopt;
}

} // namespace lindora
