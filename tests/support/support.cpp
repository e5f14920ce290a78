/*
 * Returns the folder that the build fixes through the LINDORA_SUPPORT_DIR macro.
 */
#include "tests/support/support.h"

namespace lindora::test {

QString support_dir() {
    return QStringLiteral(LINDORA_SUPPORT_DIR);
}

} // namespace lindora::test
