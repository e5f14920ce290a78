/*
 * Tests an address step by step and returns the message for the first step that fails.
 */
#include "lindora/base/mail_address.h"

using namespace Qt::StringLiterals;

namespace lindora {

QString mail_address_error(const QString& field, const QString& address) {
    if (address.isEmpty())
        return u"%1 fehlt."_s.arg(field);
    // Runs over the whole text before the next loop starts, because the messages from there on
    // quote the address.
    for (const QChar c : address) {
        // Not repeated in the message: the text could break the line it stands on.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return u"Die %1 enthält unzulässige Steuerzeichen."_s.arg(field);
    }
    for (const QChar c : address) {
        if (c.isSpace())
            return u"Die %1 „%2“ ist ungültig: Sie enthält ein Leerzeichen."_s.arg(field, address);
        if (c == u'<' || c == u'>')
            return u"Die %1 „%2“ ist ungültig: Die Zeichen „<“ und „>“ sind nicht erlaubt."_s.arg(
                field, address);
    }
    const qsizetype at = address.lastIndexOf(u'@');
    // The index is -1 without an "@" and 0 without a local part; "name@" fails the second test.
    if (at <= 0 || at == address.size() - 1)
        return u"Die %1 „%2“ ist ungültig: Erwartet wird eine Adresse wie name@example.org."_s.arg(
            field, address);
    return QString();
}

} // namespace lindora
