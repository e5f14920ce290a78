#pragma once

#include <string>

namespace lindora::platform::windows {

// The security identifier of the user this process runs as, in its text form (S-1-5-21-...).
// Raises WindowsError when the process token cannot be read.
std::wstring current_user_sid();

} // namespace lindora::platform::windows
