#pragma once

#include <QString>

namespace lindora {

// What "Über Lindora" shows: the version, the program's licence and the notices of the
// libraries that it carries.
struct AboutInfo {
    QString version;      // e.g. "0.1.0"
    QString license_name; // "MIT-Lizenz"
    QString license_text; // the LICENSE file, built into the program
    QString notices;      // third_party_notices_text()
};

// The notices file beside the program (THIRD-PARTY-NOTICES.txt, which the Windows build
// ships), read from `folder` (empty: the program's folder). Without it (a Linux build that
// uses the distribution's libraries) a short text naming the libraries and where their
// licences are.
QString third_party_notices_text(const QString& folder = QString());

AboutInfo about_info();
// A short plain text for a message box: name and version, licence, libraries.
QString about_summary();

} // namespace lindora
