#pragma once

#include <QString>
#include <QStringList>

namespace lindora {

// The read-only resource folder beside the executable, joined with parts; no existence check.
// For the icon: resource_path({"assets", "lindora.png"}).
QString resource_path(const QStringList& parts = {});

} // namespace lindora
