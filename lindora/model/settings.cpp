/*
 * Turns stored pairs of key and text into typed AppSettings and back, driven by one table that
 * gives each key its default text and, for most, a function to read and one to write its field.
 * app_settings_from runs the readers over the stored texts and then completes the mailbox's
 * sign-in from the mail server's. changed_settings runs the writers over two settings and returns
 * the texts that differ. Many readers use the parsers and normalisers further down, which answer a
 * damaged text with a fallback instead of an error, so that one bad row does not stop the loading.
 */
#include "lindora/model/settings.h"

#include <QDate>
#include <limits>
#include <tuple>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// As parse_integer, but wide: a port text beyond the range of int is still the number the
// user wrote, so that the mailer can name it as invalid instead of quietly using 587. Beyond
// 64 bits it saturates, which keeps it just as invalid.
std::optional<qint64> parse_wide_integer(const QString& value) {
    const QString text = value.trimmed();
    const bool negative = text.startsWith(u'-');
    const qsizetype start = (negative || text.startsWith(u'+')) ? 1 : 0;
    // Nothing left after the optional sign: an empty text, blanks alone or a lone "+" or "-" is no
    // number.
    if (start == text.size())
        return std::nullopt;
    for (qsizetype i = start; i < text.size(); ++i) {
        // Only the digits 0 to 9 pass, so "58 7", "587a" and digits of other scripts are refused
        // here, before the conversion.
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    // The loop has already refused whatever is not a number, so the conversion can only fail
    // because the value does not fit. That is why a failure may be answered with a limit below.
    const qint64 number = text.toLongLong(&ok, 10);
    if (ok)
        return number;
    // "99999999999999999999" becomes 9223372036854775807, and the same with a minus sign the
    // smallest 64-bit value.
    return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
}

bool is_hex_digit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

QString flag_text(bool on) {
    return on ? u"1"_s : u"0"_s;
}

bool read_flag(const QString& text) {
    // Only the exact text "1" is on. Unlike read_member_flag this neither trims nor looks up a
    // default, so " 1" and "true" are off.
    return text == u"1"_s;
}

// The club's defaults for a new member: a value other than "1" or "0" counts as the seeded
// default, so that a damaged row never lets the others hear of a member who was not asked.
bool read_member_flag(const QString& text, const QString& key) {
    // Blanks around the digit are forgiven: " 1 " still counts as "1".
    const QString value = text.trimmed();
    if (value == u"1"_s || value == u"0"_s)
        return value == u"1"_s;
    // For "yes" the send card flag becomes true and the two share flags false, as their rows say.
    // The lookup goes through setting_keys(), so this may run only once the table exists. The
    // readers meet that condition, because make_table stores them without calling them.
    return default_setting(key).value_or(QString()) == u"1"_s;
}

QString limit_text(int limit) {
    // No limit is written as the empty text, which normalize_send_limit reads back as 0, so the
    // value survives being stored and loaded.
    return limit > 0 ? QString::number(limit) : QString();
}

using S = AppSettings;
using T = const QString&;

// Each key with its field. The order is the seeding order of earlier releases.
QList<SettingKey> make_table() {
    // A row with nullptr for both functions has no field in AppSettings: app_settings_from passes
    // over it, and changed_settings reports it only when its text is in the given map. A reader
    // and its writer must agree, so that a written text reads back as the same value.
    return {
        {u"smtp_host"_s,
         u""_s,
         {},
         [](S& s, T t) { s.smtp.host = t; },
         [](const S& s) { return s.smtp.host; }},
        {u"smtp_port"_s,
         u"587"_s,
         {},
         [](S& s, T t) { s.smtp.port = read_smtp_port(t); },
         [](const S& s) { return QString::number(s.smtp.port); }},
        {u"smtp_security"_s,
         u"starttls"_s,
         {},
         [](S& s, T t) { s.smtp.security = t; },
         [](const S& s) { return s.smtp.security; }},
        {u"smtp_username"_s,
         u""_s,
         {},
         [](S& s, T t) { s.smtp.username = t; },
         [](const S& s) { return s.smtp.username; }},
        // A secret: read and written protected (lindora/settings/settings.h).
        {u"smtp_password"_s, u""_s, {}, nullptr, nullptr},
        {u"sender_name"_s,
         u"Lindora"_s,
         {},
         [](S& s, T t) { s.smtp.sender_name = t; },
         [](const S& s) { return s.smtp.sender_name; }},
        {u"sender_email"_s,
         u""_s,
         {},
         [](S& s, T t) { s.smtp.sender_email = t; },
         [](const S& s) { return s.smtp.sender_email; }},
        {u"mail_mode"_s,
         u"direct"_s,
         {},
         [](S& s, T t) { s.mail_mode = t; },
         [](const S& s) { return s.mail_mode; }},
        {u"internal_recipients"_s,
         u""_s,
         {},
         [](S& s, T t) { s.internal_recipients = parse_recipients(t); },
         [](const S& s) { return s.internal_recipients.join(u'\n'); }},
        {u"notify_other_members"_s,
         u"0"_s,
         {},
         [](S& s, T t) { s.notify_other_members = read_flag(t); },
         [](const S& s) { return flag_text(s.notify_other_members); }},
        {u"daily_check_time"_s,
         u"08:00"_s,
         {},
         [](S& s, T t) { s.daily_check_time = t; },
         [](const S& s) { return s.daily_check_time; }},
        {u"background_enabled"_s,
         u"1"_s,
         {},
         [](S& s, T t) { s.background_enabled = read_flag(t); },
         [](const S& s) { return flag_text(s.background_enabled); }},
        {u"automation_paused"_s,
         u"0"_s,
         {},
         [](S& s, T t) { s.automation_paused = read_flag(t); },
         [](const S& s) { return flag_text(s.automation_paused); }},
        // The day of the last automatic run: the run's own mark, not an option.
        {u"last_background_check"_s, u""_s, {}, nullptr, nullptr},
        {u"card_image_enabled"_s,
         u"0"_s,
         {},
         [](S& s, T t) { s.card.image_enabled = read_flag(t); },
         [](const S& s) { return flag_text(s.card.image_enabled); }},
        {u"card_image_path"_s,
         u""_s,
         {},
         [](S& s, T t) { s.card.image_path = t; },
         [](const S& s) { return s.card.image_path; }},
        {u"card_headline"_s,
         u"Herzlichen Glückwunsch, {name}!"_s,
         {},
         [](S& s, T t) { s.card.headline = t; },
         [](const S& s) { return s.card.headline; }},
        {u"card_subtitle"_s,
         u"Wir wünschen dir einen schönen Geburtstag und alles Gute für das neue Lebensjahr."_s,
         {},
         [](S& s, T t) { s.card.subtitle = t; },
         [](const S& s) { return s.card.subtitle; }},
        {u"card_badge"_s,
         u"Geburtstagsgruß"_s,
         {},
         [](S& s, T t) { s.card.badge = t; },
         [](const S& s) { return s.card.badge; }},
        {u"card_footer"_s,
         u"Diese Grußkarte wurde automatisch mit Lindora versendet."_s,
         {},
         [](S& s, T t) { s.card.footer = t; },
         [](const S& s) { return s.card.footer; }},
        {u"card_primary_color"_s,
         DEFAULT_CARD_PRIMARY_COLOR,
         {},
         [](S& s, T t) {
             s.card.primary_color = normalize_hex_color(t, DEFAULT_CARD_PRIMARY_COLOR);
         },
         [](const S& s) { return s.card.primary_color; }},
        {u"card_secondary_color"_s,
         DEFAULT_CARD_SECONDARY_COLOR,
         {},
         [](S& s, T t) {
             s.card.secondary_color = normalize_hex_color(t, DEFAULT_CARD_SECONDARY_COLOR);
         },
         [](const S& s) { return s.card.secondary_color; }},
        {u"card_background_color"_s,
         DEFAULT_CARD_BACKGROUND_COLOR,
         {},
         [](S& s, T t) {
             s.card.background_color = normalize_hex_color(t, DEFAULT_CARD_BACKGROUND_COLOR);
         },
         [](const S& s) { return s.card.background_color; }},
        {u"card_image_position"_s,
         u"below_header"_s,
         {},
         [](S& s, T t) { s.card.image_position = normalize_card_image_position(t); },
         [](const S& s) { return s.card.image_position; }},
        {u"member_notice_scope"_s,
         u"all"_s,
         {},
         [](S& s, T t) { s.member_notice_scope = normalize_member_notice_scope(t); },
         [](const S& s) { return s.member_notice_scope; }},
        {u"advance_notice_days"_s,
         u"0"_s,
         {},
         [](S& s, T t) { s.advance_notice_days = normalize_advance_notice_days(t); },
         [](const S& s) { return QString::number(s.advance_notice_days); }},
        {u"catch_up_days"_s,
         u"0"_s,
         {},
         [](S& s, T t) { s.catch_up_days = normalize_catch_up_days(t); },
         [](const S& s) { return QString::number(s.catch_up_days); }},
        // What a new member says until asked: the card yes, telling others no.
        {u"default_send_card"_s,
         u"1"_s,
         {},
         [](S& s, T t) {
             // The key named here has to be this row's own, because read_member_flag takes the
             // fallback from the row of that name.
             s.member_defaults.send_card = read_member_flag(t, u"default_send_card"_s);
         },
         [](const S& s) { return flag_text(s.member_defaults.send_card); }},
        {u"default_share_birthday"_s,
         u"0"_s,
         {},
         [](S& s, T t) {
             // A damaged text falls back to "0" here, so the birthday is not shared on the
             // strength of an unreadable value.
             s.member_defaults.share_birthday = read_member_flag(t, u"default_share_birthday"_s);
         },
         [](const S& s) { return flag_text(s.member_defaults.share_birthday); }},
        {u"default_share_age"_s,
         u"0"_s,
         {},
         [](S& s, T t) {
             s.member_defaults.share_age = read_member_flag(t, u"default_share_age"_s);
         },
         [](const S& s) { return flag_text(s.member_defaults.share_age); }},
        // Years the send log keeps its rows; 0 keeps them all.
        {u"log_retention_years"_s,
         u"0"_s,
         {},
         [](S& s, T t) { s.log_retention_years = normalize_log_retention_years(t); },
         [](const S& s) { return QString::number(s.log_retention_years); }},
        // The provider's sending limits; empty: none.
        {u"send_limit_per_minute"_s,
         u""_s,
         {},
         [](S& s, T t) { s.send_limit_per_minute = normalize_send_limit(t); },
         [](const S& s) { return limit_text(s.send_limit_per_minute); }},
        {u"send_limit_per_day"_s,
         u""_s,
         {},
         [](S& s, T t) { s.send_limit_per_day = normalize_send_limit(t); },
         [](const S& s) { return limit_text(s.send_limit_per_day); }},
        {u"smtp_auth"_s,
         SMTP_AUTH_PASSWORD,
         {},
         [](S& s, T t) { s.smtp.auth = normalize_smtp_auth(t); },
         [](const S& s) { return s.smtp.auth; }},
        {u"oauth_provider"_s,
         u""_s,
         {},
         [](S& s, T t) { s.oauth.provider = t.trimmed().toLower(); },
         [](const S& s) { return s.oauth.provider; }},
        {u"oauth_client_id"_s,
         u""_s,
         {},
         [](S& s, T t) { s.oauth.client_id = t.trimmed(); },
         [](const S& s) { return s.oauth.client_id; }},
        {u"oauth_client_secret"_s,
         u""_s,
         {},
         [](S& s, T t) { s.oauth.client_secret = t.trimmed(); },
         [](const S& s) { return s.oauth.client_secret; }},
        {u"oauth_tenant"_s,
         DEFAULT_OAUTH_TENANT,
         {},
         [](S& s, T t) {
             // The default text of the row stands in only for a missing key. A stored text that is
             // empty or blank reaches this reader as it is and needs its own check.
             s.oauth.tenant = t.trimmed().isEmpty() ? DEFAULT_OAUTH_TENANT : t.trimmed();
         },
         [](const S& s) { return s.oauth.tenant; }},
        // A secret, like the password.
        {u"oauth_refresh_token"_s, u""_s, {}, nullptr, nullptr},
        {u"oauth_account"_s,
         u""_s,
         {},
         [](S& s, T t) { s.oauth.account = t.trimmed(); },
         [](const S& s) { return s.oauth.account; }},
        {u"oauth_authorize_url"_s,
         u""_s,
         {},
         [](S& s, T t) { s.oauth.authorize_url = t.trimmed(); },
         [](const S& s) { return s.oauth.authorize_url; }},
        {u"oauth_token_url"_s,
         u""_s,
         {},
         [](S& s, T t) { s.oauth.token_url = t.trimmed(); },
         [](const S& s) { return s.oauth.token_url; }},
        // "1": on a day of several birthdays each other member gets one info mail naming them
        // all; earlier releases sent one info mail per birthday.
        {u"member_notice_digest"_s, u"1"_s, u"0"_s,
         [](S& s, T t) { s.member_notice_digest = read_flag(t); },
         [](const S& s) { return flag_text(s.member_notice_digest); }},
        // A second folder for the daily backup (a USB stick, a synced folder); empty: none. The
        // day its absence was last told, so that it is told once a day.
        // "1": a copy of every sent mail is filed in the mailbox's sent folder over IMAP.
        {u"imap_copy"_s,
         u"0"_s,
         {},
         [](S& s, T t) { s.imap.copy = read_flag(t); },
         [](const S& s) { return flag_text(s.imap.copy); }},
        {u"imap_host"_s,
         u""_s,
         {},
         [](S& s, T t) { s.imap.host = t.trimmed(); },
         [](const S& s) { return s.imap.host; }},
        {u"imap_port"_s,
         u"993"_s,
         {},
         [](S& s, T t) { s.imap.port = parse_wide_integer(t).value_or(DEFAULT_IMAP_PORT); },
         [](const S& s) { return QString::number(s.imap.port); }},
        {u"imap_security"_s,
         u"ssl"_s,
         {},
         [](S& s, T t) { s.imap.security = t; },
         [](const S& s) { return s.imap.security; }},
        // Empty: the SMTP login's.
        {u"imap_username"_s,
         u""_s,
         {},
         [](S& s, T t) { s.imap.username = t; },
         [](const S& s) { return s.imap.username; }},
        {u"imap_password"_s, u""_s, {}, nullptr, nullptr},
        // Empty: the folder marked as sent folder, else one of the usual names.
        {u"imap_sent_folder"_s,
         u""_s,
         {},
         [](S& s, T t) { s.imap.sent_folder = t.trimmed(); },
         [](const S& s) { return s.imap.sent_folder; }},
        // The day the run last told of copies it could not file.
        {u"imap_copy_warned_on"_s, u""_s, {}, nullptr, nullptr},
        {u"backup_second_folder"_s, u""_s, {}, nullptr, nullptr},
        {u"backup_second_folder_notice"_s, u""_s, {}, nullptr, nullptr},
        // The window's look: "system" follows the system's light or dark setting.
        {u"appearance"_s,
         APPEARANCE_SYSTEM,
         {},
         [](S& s, T t) { s.appearance = normalize_appearance(t); },
         [](const S& s) { return s.appearance; }},
        {u"jubilee_years"_s,
         DEFAULT_JUBILEE_YEARS,
         {},
         [](S& s, T t) { s.jubilee.jubilee_years = normalize_year_list(t, DEFAULT_JUBILEE_YEARS); },
         [](const S& s) { return format_year_list(s.jubilee.jubilee_years); }},
        {u"round_birthdays"_s,
         DEFAULT_ROUND_BIRTHDAYS,
         {},
         [](S& s, T t) {
             // The text that seeds the row also serves as the fallback, so it must itself be a
             // list that parse_year_list accepts.
             s.jubilee.round_birthdays = normalize_year_list(t, DEFAULT_ROUND_BIRTHDAYS);
         },
         [](const S& s) { return format_year_list(s.jubilee.round_birthdays); }},
        {u"jubilee_notice_days"_s,
         u"30"_s,
         {},
         [](S& s, T t) { s.jubilee.jubilee_notice_days = normalize_jubilee_notice_days(t, 30); },
         [](const S& s) { return QString::number(s.jubilee.jubilee_notice_days); }},
        // A database of an earlier release sent no such reminder and keeps it so until the
        // club switches it on: its members' birth years are known, their entry dates not.
        {u"round_birthday_notice_days"_s, u"14"_s, u"0"_s,
         [](S& s, T t) {
             // A stored "0" is a valid number of days and stays 0; the 14 replaces only a text
             // that is unreadable or outside 0 to 365.
             s.jubilee.round_birthday_notice_days = normalize_jubilee_notice_days(t, 14);
         },
         [](const S& s) { return QString::number(s.jubilee.round_birthday_notice_days); }},
        {u"jubilee_year_only_day"_s,
         u"15.01."_s,
         {},
         [](S& s, T t) {
             // The pair comes as day, then month, and the two fields must be tied in that order.
             // Both are set together, so a damaged text never leaves the day of one date with the
             // month of another.
             std::tie(s.jubilee.year_only_day, s.jubilee.year_only_month) = parse_year_only_day(t);
         },
         [](const S& s) {
             // Writes the padded form whatever the user typed: "5.3" is read as day 5 and month 3
             // and written as "05.03.".
             return format_year_only_day(s.jubilee.year_only_day, s.jubilee.year_only_month);
         }},
        {u"jubilee_card"_s,
         u"0"_s,
         {},
         [](S& s, T t) { s.jubilee.card = read_flag(t); },
         [](const S& s) { return flag_text(s.jubilee.card); }},
        {u"jubilee_member_notice"_s,
         u"0"_s,
         {},
         [](S& s, T t) { s.jubilee.member_notice = read_flag(t); },
         [](const S& s) { return flag_text(s.jubilee.member_notice); }},
    };
}

} // namespace

const QList<SettingKey>& setting_keys() {
    // Built at the first call and kept unchanged for the program's lifetime, so the pointers
    // returned by setting_key stay valid.
    static const QList<SettingKey> table = make_table();
    return table;
}

const SettingKey* setting_key(const QString& key) {
    for (const SettingKey& entry : setting_keys())
        if (entry.key == key)
            return &entry;
    // A null pointer tells the caller that the key is not in the table; default_setting turns it
    // into no value.
    return nullptr;
}

std::optional<QString> default_setting(const QString& key) {
    const SettingKey* entry = setting_key(key);
    // An unknown key gives no value, while a known key with an empty default gives an empty text.
    // Callers can tell the two apart.
    return entry ? std::optional<QString>(entry->default_value) : std::nullopt;
}

AppSettings app_settings_from(const QMap<QString, QString>& stored) {
    AppSettings settings;
    // Walks the table, not the stored map, so stored keys that the table does not know are
    // ignored.
    for (const SettingKey& entry : setting_keys()) {
        // The default replaces a missing key only; a key stored with an empty text hands that
        // empty text to its reader. Defaults pass through the same reader as stored texts, so both
        // are normalised alike.
        if (entry.read)
            entry.read(settings, stored.value(entry.key, entry.default_value));
    }
    // The mailbox signs in as the mail server does unless it has a login of its own.
    if (settings.imap.username.isEmpty())
        settings.imap.username = settings.smtp.username;
    // The sign-in method of the mailbox has no key of its own and is copied on each load. The copy
    // has to follow the loop, since the smtp_auth row must have been read first.
    settings.imap.auth = settings.smtp.auth;
    settings.oauth.imap = settings.imap.copy;
    return settings;
}

QList<std::pair<QString, QString>> changed_settings(const AppSettings& edited,
                                                    const AppSettings& shown,
                                                    const QMap<QString, QString>& given) {
    // Filled in the order of the table, with at most one entry for each of its rows.
    QList<std::pair<QString, QString>> changes;
    for (const SettingKey& entry : setting_keys()) {
        // A text in the given map wins over the two settings and is passed on without comparison,
        // even when nothing changed. This is how the keys without a field, such as the passwords,
        // get into the result. Given keys that are not in the table are dropped.
        if (const auto text = given.constFind(entry.key); text != given.cend()) {
            changes.append({entry.key, *text});
            continue;
        }
        // Without a writer there is nothing to compare, so such a key is left out unless it was
        // given.
        if (!entry.write)
            continue;
        const QString text = entry.write(edited);
        // The stored forms are compared, not the fields: send limits of 0 and -3 are both written
        // as the empty text and so count as no change.
        if (text != entry.write(shown))
            changes.append({entry.key, text});
    }
    return changes;
}

std::optional<int> parse_integer(const QString& value) {
    const QString text = value.trimmed();
    qsizetype start = 0;
    // The check for an empty text must come first, because front() may not be called on one.
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-'))
        start = 1;
    // Refuses the empty text and a lone sign.
    if (start == text.size())
        return std::nullopt;
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    // Unlike parse_wide_integer this does not saturate: "2147483648" is one too large for a 32-bit
    // int and gives no value, so the caller's fallback applies.
    const int number = text.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return number;
}

qint64 read_smtp_port(const QString& value) {
    // The default port is used only for a text that is no whole number, the empty one included.
    // "70000" stays 70000 and "0" stays 0.
    return parse_wide_integer(value).value_or(DEFAULT_SMTP_PORT);
}

QStringList parse_recipients(const QString& value) {
    QString text = value;
    // Semicolons and line breaks become commas, so that one split handles all three separators,
    // also mixed in one text.
    text.replace(u';', u',');
    text.replace(u'\n', u',');
    QStringList recipients;
    for (const QString& piece : text.split(u',')) {
        // Trimming also removes the carriage return that a Windows line end leaves behind. "a; ,b"
        // gives a and b: the blank piece between the separators is dropped. Order and duplicates
        // are kept, and the form of an address is not checked.
        const QString address = piece.trimmed();
        if (!address.isEmpty())
            recipients.append(address);
    }
    return recipients;
}

QString normalize_hex_color(const QString& value, const QString& fallback) {
    QString text = value.trimmed();
    // The leading "#" is optional in the input and always present in an accepted colour.
    if (!text.startsWith(u'#'))
        text.prepend(u'#');
    // Seven characters are the "#" and six digits. The short form "#abc" has four and gives the
    // fallback.
    if (text.size() != 7)
        return fallback;
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (!is_hex_digit(text[i]))
            return fallback;
    }
    // Lower case makes "FF8800" and "#ff8800" the same text, so changed_settings sees no
    // difference between them. The fallback is returned as it was passed.
    return text.toLower();
}

QString normalize_card_image_position(const QString& value) {
    // Matched exactly, without trimming: "Top" is not "top" and gives the default position.
    if (value == u"top"_s || value == u"above_footer"_s || value == u"below_header"_s)
        return value;
    return u"below_header"_s;
}

QString normalize_member_notice_scope(const QString& value) {
    // An unknown scope counts as "all", the same value that seeds the row.
    if (value == u"all"_s || value == u"same_group"_s)
        return value;
    return u"all"_s;
}

int normalize_advance_notice_days(const QString& value) {
    const int days = parse_integer(value).value_or(0);
    // Only these four values are accepted and nothing is rounded: "2" gives 0, not 1 or 3.
    return (days == 0 || days == 1 || days == 3 || days == 7) ? days : 0;
}

int normalize_catch_up_days(const QString& value) {
    const int days = parse_integer(value).value_or(0);
    // A number above the maximum is not cut down to it but becomes 0, like a negative or
    // unreadable one.
    return (days >= 0 && days <= MAX_CATCH_UP_DAYS) ? days : 0;
}

YearList normalize_year_list(const QString& value, const QString& fallback) {
    try {
        return parse_year_list(value);
    } catch (const std::exception&) {
        // Runs outside the try block, so an exception for the fallback text would reach the
        // caller. Pass only a text that is known to parse.
        return parse_year_list(fallback);
    }
}

int normalize_jubilee_notice_days(const QString& value, int fallback) {
    // The -1 marks an unreadable text and lies outside the accepted range, so the check below
    // sends it to the fallback. With 0 in its place a damaged text would pass as a valid zero
    // days.
    const int days = parse_integer(value).value_or(-1);
    return (days >= 0 && days <= 365) ? days : fallback;
}

std::pair<int, int> parse_year_only_day(const QString& value) {
    // Skipping empty parts lets "15.01." and "15.01" both yield two parts in spite of the final
    // dot. A date with a year, such as "15.01.2020", yields three and is refused.
    const QStringList parts = value.trimmed().split(u'.', Qt::SkipEmptyParts);
    if (parts.size() == 2) {
        const std::optional<int> day = parse_integer(parts[0]);
        const std::optional<int> month = parse_integer(parts[1]);
        // A day of every year: 29 February is not.
        if (day && month && QDate(2001, *month, *day).isValid())
            return {*day, *month};
    }
    // Reached for a wrong number of parts, for parts that are no numbers and for days that do not
    // exist: "31.04." and "29.02." both end up as 15 January.
    return {15, 1};
}

QString format_year_only_day(int day, int month) {
    // Both numbers are padded with zeros to two digits, and the final dot is part of the stored
    // form: 5 and 3 give "05.03.".
    return u"%1.%2."_s.arg(day, 2, 10, QChar(u'0')).arg(month, 2, 10, QChar(u'0'));
}

int normalize_log_retention_years(const QString& value) {
    const int years = parse_integer(value).value_or(0);
    // A period that is not in the list counts as 0, which keeps all rows, so a damaged setting
    // does not lead to log rows being deleted.
    return LOG_RETENTION_YEARS.contains(years) ? years : 0;
}

int normalize_send_limit(const QString& value) {
    const int limit = parse_integer(value).value_or(0);
    // "-5", "abc" and the empty text all give 0, the value for no limit.
    return limit > 0 ? limit : 0;
}

QString normalize_appearance(const QString& value) {
    const QString text = value.trimmed().toLower();
    // Trimmed and in lower case, " Dark" is accepted as "dark". Whatever is neither light nor dark
    // follows the system.
    return (text == u"light"_s || text == u"dark"_s) ? text : APPEARANCE_SYSTEM;
}

QString normalize_smtp_auth(const QString& value) {
    // Returns one of the two constants, never the caller's spelling, so other code can compare the
    // result exactly. An unknown or empty text means sign-in with a password.
    return value.trimmed().compare(SMTP_AUTH_OAUTH2, Qt::CaseInsensitive) == 0 ? SMTP_AUTH_OAUTH2
                                                                               : SMTP_AUTH_PASSWORD;
}

} // namespace lindora
