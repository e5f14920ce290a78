/*
 * Writes a password as "base64:" text and reads it back. Empty text stays empty both ways, and
 * text without the prefix is returned unchanged. The encoding changes only the form and hides
 * nothing.
 */
#include "lindora/security.h"

#include "lindora/errors.h"

#include <QByteArray>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace lindora {

// Interim: only the unprotected forms; the platform forms follow.
QString protect_secret(const QString& secret) {
    if (secret.isEmpty()) {
        return QString();
    }
    return u"base64:"_s + QString::fromLatin1(secret.toUtf8().toBase64());
}

QString unprotect_secret(const QString& stored) {
    if (stored.isEmpty()) {
        return QString();
    }
    if (stored.startsWith(u"base64:"_s)) {
        // Skips the 7 characters of "base64:" and stops at the first invalid character instead of
        // passing over it.
        const auto decoded = QByteArray::fromBase64Encoding(stored.mid(7).toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            throw SecretStorageError(u"Gespeichertes Passwort ist kein gültiges Base64."_s);
        }
        return QString::fromUtf8(*decoded);
    }
    return stored;
}

} // namespace lindora
