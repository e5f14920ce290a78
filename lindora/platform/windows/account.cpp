/*
 * Reads the user's SID from the process token and returns it as text, with each failing system
 * call raised as an error.
 */
#include "lindora/platform/windows/account.h"

#include "lindora/platform/windows/windows_error.h"

#include <vector>
#include <windows.h>
// clang-format off: needs the declarations of windows.h first
#include <sddl.h>
// clang-format on

namespace lindora::platform::windows {

std::wstring current_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        throw_last_error();
    }
    struct TokenCloser {
        HANDLE handle;
        ~TokenCloser() { CloseHandle(handle); }
    } closer{token};

    DWORD size = 0;
    // Expected to fail: without a buffer it only reports the size needed, so the size is tested
    // and not the result.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) {
        throw_last_error();
    }
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        throw_last_error();
    }
    // The SID pointer leads into buffer, which must therefore outlive the conversion.
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(user->User.Sid, &text)) {
        throw_last_error();
    }
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

} // namespace lindora::platform::windows
