/*
 * Reads, writes and deletes single string values below HKEY_CURRENT_USER. Each function opens the
 * key through a UserKey with just the access right it needs, makes its registry calls and leaves
 * closing to the destructor, on return as on a throw. Registry functions return their status
 * rather than setting the last error, so that status goes straight to throw_error, which turns it
 * into a WindowsError.
 */
#include "lindora/platform/windows/registry.h"

#include "lindora/platform/windows/windows_error.h"

#include <windows.h>

namespace lindora::platform::windows {

namespace {

class UserKey {
public:
    UserKey(const std::wstring& path, REGSAM access) {
        // Opening fails on a missing key instead of creating it. A throw here skips the
        // destructor, so RegCloseKey only gets a handle that was opened.
        const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, access, &key_);
        if (status != ERROR_SUCCESS) {
            throw_error(static_cast<unsigned long>(status), L"HKEY_CURRENT_USER\\" + path);
        }
    }
    // A copy would close the same handle twice.
    UserKey(const UserKey&) = delete;
    UserKey& operator=(const UserKey&) = delete;
    ~UserKey() { RegCloseKey(key_); }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

} // namespace

void set_user_string_value(const std::wstring& key, const std::wstring& name,
                           const std::wstring& data) {
    const UserKey opened(key, KEY_SET_VALUE);
    // REG_SZ data counts its terminating NUL.
    const size_t bytes = (data.size() + 1) * sizeof(wchar_t);
    // The size parameter is a DWORD, so the cast below would cut a larger count.
    if (bytes > MAXDWORD) {
        throw_error(ERROR_INVALID_PARAMETER);
    }
    const LSTATUS status =
        RegSetValueExW(opened.get(), name.c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(data.c_str()), static_cast<DWORD>(bytes));
    if (status != ERROR_SUCCESS) {
        throw_error(static_cast<unsigned long>(status), name);
    }
}

void delete_user_value(const std::wstring& key, const std::wstring& name) {
    const UserKey opened(key, KEY_SET_VALUE);
    const LSTATUS status = RegDeleteValueW(opened.get(), name.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        throw_error(static_cast<unsigned long>(status), name);
    }
}

std::optional<std::wstring> read_user_string_value(const std::wstring& key,
                                                   const std::wstring& name) {
    const UserKey opened(key, KEY_QUERY_VALUE);
    for (;;) {
        DWORD type = 0;
        DWORD bytes = 0;
        LSTATUS status =
            RegQueryValueExW(opened.get(), name.c_str(), nullptr, &type, nullptr, &bytes);
        if (status == ERROR_FILE_NOT_FOUND) {
            return std::nullopt;
        }
        if (status != ERROR_SUCCESS) {
            throw_error(static_cast<unsigned long>(status), name);
        }
        // REG_EXPAND_SZ is accepted too, but its %NAME% parts are returned unexpanded.
        if (type != REG_SZ && type != REG_EXPAND_SZ) {
            throw_error(ERROR_INVALID_DATATYPE, name);
        }
        // One character more than reported, which also covers an odd byte count: 10 bytes give 6
        // characters, 5 bytes give 3.
        std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        status = RegQueryValueExW(opened.get(), name.c_str(), nullptr, &type,
                                  reinterpret_cast<BYTE*>(data.data()), &size);
        if (status == ERROR_MORE_DATA) {
            continue; // changed in between; ask again
        }
        if (status != ERROR_SUCCESS) {
            throw_error(static_cast<unsigned long>(status), name);
        }
        data.resize(size / sizeof(wchar_t));
        // The stored data may or may not end with its NUL.
        while (!data.empty() && data.back() == L'\0') {
            data.pop_back();
        }
        return data;
    }
}

} // namespace lindora::platform::windows
