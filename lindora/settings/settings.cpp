#include "lindora/settings/settings.h"

#include "lindora/base/errors.h"
#include "lindora/db/connection.h"
#include "lindora/db/schema.h"
#include "lindora/db/stores.h"
#include "lindora/security/security.h"

#include <string>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

QString stored(const SettingsRepository& repo, const QString& key) {
    return repo.get(key, default_setting(key).value_or(QString()));
}

} // namespace

Member new_member(const SettingsRepository& repo) {
    return new_member(load_member_defaults(repo));
}

CardSettings load_card_settings(const SettingsRepository& repo) {
    return load_app_settings_without_password(repo).card;
}

AppSettings load_app_settings(const SettingsRepository& repo) {
    const QString password = unprotect_secret(stored(repo, u"smtp_password"_s));
    AppSettings settings = load_app_settings_without_password(repo);
    settings.smtp.password = password;
    // The mailbox's login is the mail server's unless a password of its own is stored.
    const QString imap_password = stored(repo, u"imap_password"_s);
    settings.imap.password = imap_password.isEmpty() ? password : unprotect_secret(imap_password);
    return settings;
}

AppSettings load_app_settings_without_password(const SettingsRepository& repo) {
    return app_settings_from(repo.all());
}

void save_app_settings(SettingsRepository& repo, const AppSettings& edited,
                       const AppSettings& shown, const QMap<QString, QString>& given) {
    for (const auto& [key, text] : changed_settings(edited, shown, given))
        repo.set(key, text);
}

void save_imap_password(SettingsRepository& repo, const QString& password) {
    repo.set(u"imap_password"_s, password.isEmpty() ? QString() : protect_secret(password));
}

void save_smtp_password(SettingsRepository& repo, const QString& password) {
    // An empty password removes the stored one, whatever form protection would give it.
    repo.set(u"smtp_password"_s, password.isEmpty() ? QString() : protect_secret(password));
}

QString load_oauth_refresh_token(const SettingsRepository& repo) {
    return unprotect_secret(stored(repo, u"oauth_refresh_token"_s));
}

void save_oauth_refresh_token(SettingsRepository& repo, const QString& token) {
    repo.set(u"oauth_refresh_token"_s, token.isEmpty() ? QString() : protect_secret(token));
}

bool upgrade_stored_password(SQLite::Database& conn) {
    SettingsRepository repo(conn);
    const QString stored_text = repo.get(u"smtp_password"_s);
    if (stored_text.isEmpty() || stored_text.startsWith(PREFIX_DPAPI) ||
        stored_text.startsWith(PREFIX_KEYRING))
        return false;
    QString protected_text;
    try {
        protected_text = protect_secret(unprotect_secret(stored_text));
    } catch (const Error&) {
        // No protection here now (no keyring, a malformed text): the next start tries again.
        return false;
    }
    // The clear text must not stay behind in the page's free space, nor in the write-ahead
    // log: the old record is overwritten with zeros, and the log is copied back and emptied.
    const int secure = conn.execAndGet("PRAGMA secure_delete").getInt();
    conn.exec("PRAGMA secure_delete = ON");
    try {
        repo.set(u"smtp_password"_s, protected_text);
    } catch (...) {
        conn.exec("PRAGMA secure_delete = " + std::to_string(secure));
        throw;
    }
    conn.exec("PRAGMA secure_delete = " + std::to_string(secure));
    checkpoint(conn);
    return true;
}

} // namespace lindora
