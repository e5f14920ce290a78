#pragma once

#include "lindora/db/members.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace lindora {

// What a member file needs of one vCard (2.1, 3.0 or 4.0), as texts: the import reads them
// like the cells of a CSV row, so that both kinds of file report problems the same way.
struct VCardEntry {
    int line = 0;     // the line of BEGIN:VCARD, from 1
    QString name;     // FN, else the given and family names of N
    QString email;    // the preferred EMAIL, else the first
    QString birthday; // BDAY as DD.MM.YYYY or DD.MM.; the value as written when unreadable
    QString group;    // the first of CATEGORIES
    QString note;     // NOTE
    QString active;   // "0" for a member the program exported as inactive, else empty
    // The member's say as the program writes it (X-LINDORA-SEND-CARD, -SHARE-BIRTHDAY,
    // -SHARE-AGE: "1" or "0"); empty when the card does not say.
    QString send_card;
    QString share_birthday;
    QString share_age;
    // Why the card cannot be read whole (cut short, or a new card begun inside it); empty when
    // it can. Such a card is still an entry, so that the import reports it.
    QString problem;
};

// True when the text (after blanks) begins with BEGIN:VCARD.
bool looks_like_vcard(const QString& text);

// Every card of the text, also one that is broken (see VCardEntry::problem); the time taken
// grows with the text's length only. Lines may be folded (a following line that begins with a
// blank) and values quoted-printable (soft line breaks included) in the character set they name.
QList<VCardEntry> parse_vcards(const QString& text);

// One vCard 4.0 per member, lines folded at 75 octets and ended with CR LF. uids: one stable
// identifier per member, in the order of members.
QString format_vcards(const QList<Member>& members, const QStringList& uids);

// Text escaped for a vCard or iCalendar value: backslash, comma, semicolon and line breaks.
QString escape_property_text(const QString& text);
// A content line folded at 75 octets (never inside a UTF-8 sequence), ended with CR LF.
QString fold_content_line(const QString& line);

} // namespace lindora
