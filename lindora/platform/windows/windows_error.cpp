/*
 * Turns Win32 error codes into WindowsError exceptions and converts text between UTF-16 and UTF-8.
 * throw_last_error fetches the thread's last error and hands it to throw_error, which adds an
 * optional context to the text from describe_error and throws. The exception keeps the wide text
 * and gives std::runtime_error a UTF-8 copy, because what() is narrow.
 */
#include "lindora/platform/windows/windows_error.h"

#include <memory>
#include <windows.h>

namespace lindora::platform::windows {

WindowsError::WindowsError(unsigned long code, const std::wstring& message)
    : std::runtime_error(to_utf8(message)), code_(code), message_(message) {}

std::wstring describe_error(unsigned long code) {
    wchar_t* buffer = nullptr;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the function store the address of its own allocation in
    // buffer, hence the cast. No arguments are passed, so placeholders such as %1 must be left
    // alone.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(buffer, &LocalFree);
    std::wstring text = length > 0 && buffer ? std::wstring(buffer, length) : std::wstring();
    // System messages end in a line break, which would separate the text from the context appended
    // later.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.pop_back();
    }
    // Codes above 0x7fffffff are HRESULTs and read better in hex.
    wchar_t number[16];
    if (code > 0x7fffffffUL) {
        swprintf(number, 16, L"0x%08lX", code);
    } else {
        swprintf(number, 16, L"%lu", code);
    }
    std::wstring result = L"Windows-Fehler " + std::wstring(number);
    if (!text.empty()) {
        result += L": " + text;
    }
    return result;
}

void throw_error(unsigned long code, const std::wstring& context) {
    std::wstring message = describe_error(code);
    if (!context.empty()) {
        message += L" (" + context + L")";
    }
    throw WindowsError(code, message);
}

// Call it directly after the failed function, as another Win32 call in between can replace the
// last error.
void throw_last_error(const std::wstring& context) {
    throw_error(GetLastError(), context);
}

std::string to_utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    // The first call only measures. With the length given, no terminating NUL is counted; a size
    // of 0 means failure and yields an empty string.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string result(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                            size, nullptr, nullptr);
    }
    return result;
}

std::wstring from_utf8(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(size > 0 ? static_cast<size_t>(size) : 0, L'\0');
    if (size > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                            size);
    }
    return result;
}

} // namespace lindora::platform::windows
