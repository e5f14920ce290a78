#pragma once

#include <QString>

namespace lindora {

// Stored forms of the SMTP password: "" (none), "dpapi:..." (Windows DPAPI), "base64:...",
// this platform's own protected form, or clear text from older releases.
QString protect_secret(const QString& secret);
QString unprotect_secret(const QString& stored);

} // namespace lindora
