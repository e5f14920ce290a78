/*
 * Turns the stored settings, which are all read as text, into typed values, and writes the SMTP
 * password and the OAuth refresh token in protected form. The loaders read their keys through
 * stored, which supplies the default, and pass many of the texts through the normalize functions,
 * which answer bad input with a fallback value. load_app_settings adds the password to what
 * load_app_settings_without_password collects. upgrade_stored_password takes the database
 * connection itself, because it also has to clear traces of the old text.
 */
#include "lindora/settings.h"

#include "lindora/db/connection.h"
#include "lindora/db/schema.h"
#include "lindora/db/stores.h"
#include "lindora/errors.h"
#include "lindora/security.h"

#include <limits>
#include <optional>
#include <string>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// A decimal integer with white space around it and an optional sign; no value otherwise
// (also for numbers beyond the range of int).
std::optional<int> parse_integer(const QString& value) {
    const QString text = value.trimmed();
    qsizetype start = 0;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        start = 1;
    }
    if (start == text.size()) {
        return std::nullopt;
    }
    // Admits ASCII digits only, so the conversion below can fail only on range. " +12 " gives 12,
    // while "1 2", a lone "+" and "2147483648" give no value.
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') {
            return std::nullopt;
        }
    }
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    if (!ok) {
        return std::nullopt;
    }
    return number;
}

// As parse_integer, but wide: a port text beyond the range of int is still the number the
// user wrote, so that the mailer can name it as invalid instead of quietly using 587. Beyond
// 64 bits it saturates, which keeps it just as invalid.
std::optional<qint64> parse_wide_integer(const QString& value) {
    const QString text = value.trimmed();
    const bool negative = text.startsWith(u'-');
    const qsizetype start = (negative || text.startsWith(u'+')) ? 1 : 0;
    if (start == text.size())
        return std::nullopt;
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 number = text.toLongLong(&ok, 10);
    if (ok)
        return number;
    // The text is known to be digits with at most a sign, so a failed conversion means overflow,
    // and the sign decides which end of the range stands in.
    return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
}

bool is_hex_digit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

QString stored(const SettingsRepository& repo, const QString& key) {
    return repo.get(key, default_setting(key).value_or(QString()));
}

bool flag(const SettingsRepository& repo, const QString& key) {
    // On means exactly "1"; "true", " 1" and an empty text count as off.
    return stored(repo, key) == u"1"_s;
}

} // namespace

QStringList parse_recipients(const QString& value) {
    QString text = value;
    // Semicolons and line breaks become commas, so one split serves all three separators: "a;
    // b,,c" gives a, b and c. The CR of a CR LF break goes with the trimming; order and duplicates
    // stay as written.
    text.replace(u';', u',');
    text.replace(u'\n', u',');
    QStringList recipients;
    for (const QString& piece : text.split(u',')) {
        const QString address = piece.trimmed();
        if (!address.isEmpty()) {
            recipients.append(address);
        }
    }
    return recipients;
}

QString normalize_hex_color(const QString& value, const QString& fallback) {
    QString text = value.trimmed();
    // Accepts a colour typed without its #: "ABCDEF" becomes "#abcdef". The short form "#fff" has
    // 4 characters instead of 7 and gives the fallback.
    if (!text.startsWith(u'#')) {
        text.prepend(u'#');
    }
    if (text.size() != 7) {
        return fallback;
    }
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (!is_hex_digit(text[i])) {
            return fallback;
        }
    }
    return text.toLower();
}

QString normalize_card_image_position(const QString& value) {
    // Compares without trimming or folding case, so "Top" becomes below_header.
    if (value == u"top"_s || value == u"above_footer"_s || value == u"below_header"_s) {
        return value;
    }
    return u"below_header"_s;
}

QString normalize_member_notice_scope(const QString& value) {
    if (value == u"all"_s || value == u"same_group"_s) {
        return value;
    }
    return u"all"_s;
}

int normalize_advance_notice_days(const QString& value) {
    const int days = parse_integer(value).value_or(0);
    // Other numbers are not rounded to the nearest step: "2" gives 0, just as "abc" does.
    return (days == 0 || days == 1 || days == 3 || days == 7) ? days : 0;
}

int normalize_catch_up_days(const QString& value) {
    const int days = parse_integer(value).value_or(0);
    // Out of range means 0, not the nearest bound: "8" gives 0 rather than 7.
    return (days >= 0 && days <= MAX_CATCH_UP_DAYS) ? days : 0;
}

int normalize_log_retention_years(const QString& value) {
    const int years = parse_integer(value).value_or(0);
    // A length missing from the list, such as "3", becomes 0, which keeps every row, so an
    // unreadable setting does not lead to log rows being removed.
    return LOG_RETENTION_YEARS.contains(years) ? years : 0;
}

QString normalize_appearance(const QString& value) {
    const QString text = value.trimmed().toLower();
    return (text == u"light"_s || text == u"dark"_s) ? text : u"system"_s;
}

Member new_member(const SettingsRepository& repo) {
    const MemberDefaults defaults = load_member_defaults(repo);
    Member member;
    member.send_card = defaults.send_card;
    member.share_birthday = defaults.share_birthday;
    member.share_age = defaults.share_age;
    return member;
}

int normalize_send_limit(const QString& value) {
    const int limit = parse_integer(value).value_or(0);
    return limit > 0 ? limit : 0;
}

// Each colour has its own fallback, so one malformed colour leaves the others as they are. The
// texts and the image path are passed on as stored.
CardSettings load_card_settings(const SettingsRepository& repo) {
    CardSettings card;
    card.image_enabled = flag(repo, u"card_image_enabled"_s);
    card.image_path = stored(repo, u"card_image_path"_s);
    card.headline = stored(repo, u"card_headline"_s);
    card.subtitle = stored(repo, u"card_subtitle"_s);
    card.badge = stored(repo, u"card_badge"_s);
    card.footer = stored(repo, u"card_footer"_s);
    card.primary_color =
        normalize_hex_color(stored(repo, u"card_primary_color"_s), DEFAULT_CARD_PRIMARY_COLOR);
    card.secondary_color =
        normalize_hex_color(stored(repo, u"card_secondary_color"_s), DEFAULT_CARD_SECONDARY_COLOR);
    card.background_color = normalize_hex_color(stored(repo, u"card_background_color"_s),
                                                DEFAULT_CARD_BACKGROUND_COLOR);
    card.image_position = normalize_card_image_position(stored(repo, u"card_image_position"_s));
    return card;
}

AppSettings load_app_settings(const SettingsRepository& repo) {
    // Comes before the other settings are read; if unprotecting throws, the caller gets no
    // settings at all.
    const QString password = unprotect_secret(stored(repo, u"smtp_password"_s));
    AppSettings settings = load_app_settings_without_password(repo);
    settings.smtp.password = password;
    return settings;
}

AppSettings load_app_settings_without_password(const SettingsRepository& repo) {
    AppSettings settings;
    // 587 stands in only when the text is no number: "abc" gives 587, while "70000" stays 70000
    // for the mailer to refuse.
    settings.smtp.port = parse_wide_integer(stored(repo, u"smtp_port"_s)).value_or(587);
    settings.smtp.host = stored(repo, u"smtp_host"_s);
    settings.smtp.security = stored(repo, u"smtp_security"_s);
    settings.smtp.username = stored(repo, u"smtp_username"_s);
    settings.smtp.sender_name = stored(repo, u"sender_name"_s);
    settings.smtp.sender_email = stored(repo, u"sender_email"_s);
    settings.smtp.auth = normalize_smtp_auth(stored(repo, u"smtp_auth"_s));

    // Taken over as stored, like security and daily_check_time, so code that uses these must
    // expect unknown values.
    settings.mail_mode = stored(repo, u"mail_mode"_s);
    settings.internal_recipients = parse_recipients(stored(repo, u"internal_recipients"_s));
    settings.notify_other_members = flag(repo, u"notify_other_members"_s);
    settings.member_notice_digest = flag(repo, u"member_notice_digest"_s);
    settings.member_notice_scope =
        normalize_member_notice_scope(stored(repo, u"member_notice_scope"_s));
    settings.advance_notice_days =
        normalize_advance_notice_days(stored(repo, u"advance_notice_days"_s));
    settings.catch_up_days = normalize_catch_up_days(stored(repo, u"catch_up_days"_s));
    settings.daily_check_time = stored(repo, u"daily_check_time"_s);
    settings.background_enabled = flag(repo, u"background_enabled"_s);
    settings.automation_paused = flag(repo, u"automation_paused"_s);
    settings.member_defaults = load_member_defaults(repo);
    settings.log_retention_years =
        normalize_log_retention_years(stored(repo, u"log_retention_years"_s));

    settings.appearance = normalize_appearance(stored(repo, u"appearance"_s));

    settings.card = load_card_settings(repo);
    settings.send_limit_per_minute = normalize_send_limit(stored(repo, u"send_limit_per_minute"_s));
    settings.send_limit_per_day = normalize_send_limit(stored(repo, u"send_limit_per_day"_s));

    // Lower case lets the provider be compared with plain "microsoft" or "google". Trimming turns
    // fields of blanks alone into empty ones, which for several of them means the default.
    settings.oauth.provider = stored(repo, u"oauth_provider"_s).trimmed().toLower();
    settings.oauth.client_id = stored(repo, u"oauth_client_id"_s).trimmed();
    settings.oauth.client_secret = stored(repo, u"oauth_client_secret"_s).trimmed();
    settings.oauth.tenant = stored(repo, u"oauth_tenant"_s).trimmed();
    if (settings.oauth.tenant.isEmpty())
        settings.oauth.tenant = u"common"_s;
    settings.oauth.account = stored(repo, u"oauth_account"_s).trimmed();
    settings.oauth.authorize_url = stored(repo, u"oauth_authorize_url"_s).trimmed();
    settings.oauth.token_url = stored(repo, u"oauth_token_url"_s).trimmed();
    return settings;
}

void save_smtp_password(SettingsRepository& repo, const QString& password) {
    // An empty password removes the stored one, whatever form protection would give it.
    repo.set(u"smtp_password"_s, password.isEmpty() ? QString() : protect_secret(password));
}

QString normalize_smtp_auth(const QString& value) {
    // Gives back the constant rather than the stored spelling, so " OAuth2 " becomes "oauth2" and
    // callers can compare exactly.
    return value.trimmed().compare(SMTP_AUTH_OAUTH2, Qt::CaseInsensitive) == 0 ? SMTP_AUTH_OAUTH2
                                                                               : SMTP_AUTH_PASSWORD;
}

QString load_oauth_refresh_token(const SettingsRepository& repo) {
    return unprotect_secret(stored(repo, u"oauth_refresh_token"_s));
}

void save_oauth_refresh_token(SettingsRepository& repo, const QString& token) {
    // protect_secret runs before set is called, so if it throws, the token stored so far stays in
    // place.
    repo.set(u"oauth_refresh_token"_s, token.isEmpty() ? QString() : protect_secret(token));
}

bool upgrade_stored_password(SQLite::Database& conn) {
    SettingsRepository repo(conn);
    const QString stored_text = repo.get(u"smtp_password"_s);
    // Nothing to do for an empty or already protected password; returning here also spares later
    // calls the keyring.
    if (stored_text.isEmpty() || stored_text.startsWith(PREFIX_DPAPI) ||
        stored_text.startsWith(PREFIX_KEYRING))
        return false;
    QString protected_text;
    try {
        // Both steps finish before the database is written, so a failure here leaves the old
        // record as it was.
        protected_text = protect_secret(unprotect_secret(stored_text));
    } catch (const Error&) {
        // No protection here now (no keyring, a malformed text): the next start tries again.
        return false;
    }
    // The clear text must not stay behind in the page's free space, nor in the write-ahead
    // log: the old record is overwritten with zeros, and the log is copied back and emptied.
    const int secure = conn.execAndGet("PRAGMA secure_delete").getInt();
    // Must be on before the write, since SQLite zeroes deleted content only while it is set. The
    // setting belongs to the connection and outlasts this function, which is why the earlier value
    // was read first and is set again on both ways out.
    conn.exec("PRAGMA secure_delete = ON");
    try {
        repo.set(u"smtp_password"_s, protected_text);
    } catch (...) {
        conn.exec("PRAGMA secure_delete = " + std::to_string(secure));
        throw;
    }
    conn.exec("PRAGMA secure_delete = " + std::to_string(secure));
    // Has to come after the write: only then does the log hold the new record that is to be copied
    // back into the file.
    checkpoint(conn);
    return true;
}

} // namespace lindora
