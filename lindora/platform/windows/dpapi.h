#pragma once

#include <vector>

namespace lindora::platform::windows {

// DPAPI in the scope of the current user (flags 0, data description "Lindora", no entropy,
// no prompt). Failures raise WindowsError with the last error code and its message.
std::vector<unsigned char> dpapi_protect(const std::vector<unsigned char>& plain);
std::vector<unsigned char> dpapi_unprotect(const std::vector<unsigned char>& blob);

} // namespace lindora::platform::windows
