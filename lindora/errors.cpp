#include "lindora/errors.h"

using namespace Qt::StringLiterals;

namespace lindora {

QString error_message(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Error*>(&error)) {
        return own->message();
    }
    // A library's or the system's own text is English: a German sentence comes first.
    return u"Ein unerwarteter Fehler ist aufgetreten. Meldung des Systems: "_s +
           QString::fromUtf8(error.what());
}

} // namespace lindora
