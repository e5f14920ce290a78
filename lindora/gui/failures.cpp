#include "lindora/gui/failures.h"

#include "lindora/service/service.h"

#include <QTextDocument>

using namespace Qt::StringLiterals;

namespace lindora {

QString run_counters(const QStringList& labels, const RunResult& result) {
    return labels[0] + QString::number(result.due_members) + u'\n' + labels[1] +
           QString::number(result.sent) + u'\n' + labels[2] + QString::number(result.skipped) +
           u'\n' + labels[3] + QString::number(result.failed);
}

QString failure_one_line(const QString& text) {
    QStringList lines;
    for (const QString& line : text.split(u'\n')) {
        if (const QString trimmed = line.trimmed(); !trimmed.isEmpty()) {
            lines.append(trimmed);
        }
    }
    return lines.join(u' ');
}

QString failure_tooltip(const QString& text) {
    if (text.trimmed().isEmpty()) {
        return QString();
    }
    // Rich text, so that the tooltip wraps a long line instead of growing as wide as it.
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

} // namespace lindora
