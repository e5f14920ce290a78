/*
 * Puts the number before its noun; for_count picks the noun's form.
 */
#include "lindora/base/german.h"

namespace lindora {

QString count_of(qsizetype count, const QString& one, const QString& many) {
    return QString::number(count) + QLatin1Char(' ') + for_count(count, one, many);
}

} // namespace lindora
