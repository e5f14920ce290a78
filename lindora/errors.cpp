/*
 * An Error gives back its stored message; for other types what() is read as UTF-8.
 */
#include "lindora/errors.h"

namespace lindora {

QString error_message(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Error*>(&error)) {
        return own->message();
    }
    return QString::fromUtf8(error.what());
}

} // namespace lindora
