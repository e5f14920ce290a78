#pragma once

#include "lindora/model/settings.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace SQLite {
class Database;
}

namespace lindora {

class SettingsRepository;

AppSettings load_app_settings(const SettingsRepository& repo);
// Everything but the SMTP password, which stays empty: for views that never send, so that
// they do not ask the keyring (which may prompt) at every refresh.
AppSettings load_app_settings_without_password(const SettingsRepository& repo);
// The card part alone, as load_app_settings reads it; needs no password.
CardSettings load_card_settings(const SettingsRepository& repo);
void save_smtp_password(SettingsRepository& repo, const QString& password);
// The mailbox's own password, protected as the SMTP password is; empty: SMTP's is used.
void save_imap_password(SettingsRepository& repo, const QString& password);
// A member not yet stored, with the club's defaults for the three flags (load_member_defaults
// in lindora/db/stores.h) and otherwise the record's defaults.
Member new_member(const SettingsRepository& repo);
// Writes the settings whose stored form differs between edited and shown (what the page
// showed when it loaded), each committed on its own; a setting the user left alone keeps its
// stored text byte for byte. given: texts the caller makes itself (changed_settings).
void save_app_settings(SettingsRepository& repo, const AppSettings& edited,
                       const AppSettings& shown, const QMap<QString, QString>& given = {});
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

} // namespace lindora
