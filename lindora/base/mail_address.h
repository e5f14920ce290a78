#pragma once

#include <QString>

namespace lindora {

// Why address cannot go into MAIL FROM or RCPT TO as one mailbox, as a German message that
// names the field (e.g. "Empfängeradresse", "E-Mail-Adresse"); empty when it can. Refused:
// the empty text, control characters (line breaks would start a new command), blanks and
// "<", ">" (they would end the address and add parameters to the command), and a text that
// is not of the form local part "@" domain.
QString mail_address_error(const QString& field, const QString& address);

} // namespace lindora
