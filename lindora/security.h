#pragma once

#include <QString>

namespace lindora {

// Stored forms of the SMTP password:
//   ""                 no password
//   "dpapi:" Base64    protected by the Windows Data Protection API (current user)
//   "keyring:" Base64  nonce and ciphertext under a per-user key kept in the Secret Service
//   "base64:" Base64   unprotected, read only
//   anything else      a clear-text password from older releases
inline const QString PREFIX_DPAPI = QStringLiteral("dpapi:");
inline const QString PREFIX_FALLBACK = QStringLiteral("base64:");
inline const QString PREFIX_KEYRING = QStringLiteral("keyring:");

// The Secret Service schema of the keyring item that holds the per-user key. One item per
// user, created on first use in the default collection.
inline constexpr const char KEYRING_SCHEMA_NAME[] = "de.lindora.PasswordKey";

// Returns the text to store for the password. Failures of the platform's protection raise
// SecretStorageError with the platform's text.
QString protect_secret(const QString& value);

// Returns the password for a stored text. Raises SecretStorageError when the platform cannot
// read it (a "dpapi:" text off Windows, a locked or missing keyring, another user's key,
// tampered data) and ValueError for malformed Base64 or bytes that are not UTF-8.
QString unprotect_secret(const QString& value);

} // namespace lindora
