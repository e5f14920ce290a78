#pragma once

#include <optional>
#include <string>

namespace lindora::platform::windows {

// String values of a key below HKEY_CURRENT_USER. The key is opened, never created; every
// failure raises WindowsError with the registry's error.

// Writes `name` as REG_SZ, replacing an earlier value of that name.
void set_user_string_value(const std::wstring& key, const std::wstring& name,
                           const std::wstring& data);
// Deletes `name`; a value that does not exist is no error.
void delete_user_value(const std::wstring& key, const std::wstring& name);
// The REG_SZ value `name`, or nothing when there is no such value.
std::optional<std::wstring> read_user_string_value(const std::wstring& key,
                                                   const std::wstring& name);

} // namespace lindora::platform::windows
