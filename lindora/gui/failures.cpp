#include "lindora/gui/failures.h"

#include "lindora/service/service.h"

namespace lindora {

QString run_counters(const QStringList& labels, const RunResult& result) {
    return labels[0] + QString::number(result.due_members) + u'\n' + labels[1] +
           QString::number(result.sent) + u'\n' + labels[2] + QString::number(result.skipped) +
           u'\n' + labels[3] + QString::number(result.failed);
}

} // namespace lindora
