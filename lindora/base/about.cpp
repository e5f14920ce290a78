/*
 * Gathers the texts of the about dialog from the build's version, a licence compiled in as a Qt
 * resource and a notices file on disk. about_info collects them, and about_summary puts its
 * version and licence name into a short text.
 */
#include "lindora/base/about.h"

#include "lindora/base/resources.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

const QString NOTICES_FILE = u"THIRD-PARTY-NOTICES.txt"_s;

// A file that cannot be opened gives an empty string, not an error; Windows line ends become plain
// \n.
QString read_text(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QString::fromUtf8(file.readAll()).replace(u"\r\n"_s, u"\n"_s);
}

} // namespace

QString third_party_notices_text(const QString& folder) {
    const QString path =
        folder.isEmpty() ? resource_path({NOTICES_FILE}) : folder + u'/' + NOTICES_FILE;
    // A missing, unreadable or empty file all arrive here as empty text and lead to the built-in
    // list.
    if (const QString text = read_text(path); !text.isEmpty()) {
        return text;
    }
    return u"Lindora benutzt diese Bibliotheken der Linux-Distribution:\n"
           u"- Qt 6 (GNU LGPL 3.0)\n"
           u"- SQLite (gemeinfrei)\n"
           u"- SQLiteCpp (MIT-Lizenz)\n"
           u"- libsecret (GNU LGPL 2.1) und libsodium (ISC-Lizenz)\n"
           u"Ihre Lizenzen und Urheber stehen in /usr/share/doc/<Paket>/copyright.\n"_s;
}

AboutInfo about_info() {
    AboutInfo info;
    info.version = QStringLiteral(LINDORA_VERSION);
    info.license_name = u"MIT-Lizenz"_s;
    info.license_text = read_text(u":/lindora/LICENSE"_s);
    info.notices = third_party_notices_text();
    return info;
}

QString about_summary() {
    const AboutInfo info = about_info();
    return u"Lindora %1\n\n"
           u"Geburtstagsmails für Vereine, Klassen und Teams.\n\n"
           u"Lizenz: %2. Lindora benutzt Qt 6 (GNU LGPL 3.0), SQLite und SQLiteCpp; "
           u"die Hinweise zu diesen Bibliotheken liegen dem Programm bei."_s.arg(info.version,
                                                                                 info.license_name);
}

} // namespace lindora
