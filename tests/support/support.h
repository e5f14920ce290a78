#pragma once

#include <QString>

namespace lindora::test {

// The folder of the fixture scripts (tests/support in the source tree).
QString support_dir();

} // namespace lindora::test
