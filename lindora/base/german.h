#pragma once

#include <QString>

namespace lindora {

// A count with its noun in the form the number asks for: "1 Mitglied", "2 Mitglieder",
// "0 Mitglieder".
QString count_of(qsizetype count, const QString& one, const QString& many);

// The singular for one, else the plural: for the verb beside a counted noun.
inline const QString& for_count(qsizetype count, const QString& one, const QString& many) {
    return count == 1 ? one : many;
}

} // namespace lindora
