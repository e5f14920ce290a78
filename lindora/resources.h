#pragma once

#include <QString>
#include <QStringList>

namespace lindora {

// The read-only resource folder beside the executable, joined with parts; no existence check.
QString resource_path(const QStringList& parts = {});

} // namespace lindora
