#include "lindora/gui/constants.h"

using namespace Qt::StringLiterals;

#ifndef LINDORA_WEBSITE
#define LINDORA_WEBSITE ""
#endif

namespace lindora {

const QString APP_DISPLAY_NAME = u"Lindora"_s;
const QString APP_AUTHOR = u"Lindora-Team"_s;
const QString APP_WEBSITE = QString::fromUtf8(LINDORA_WEBSITE).trimmed();
const QString APP_LICENSE_TEXT = u"Freie Software unter der MIT-Lizenz."_s;

} // namespace lindora
