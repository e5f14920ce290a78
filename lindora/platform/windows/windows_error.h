#pragma once

// Win32-only code: plain Win32 and the standard library, no Qt, so that it can be built and
// tested on its own.

#include <stdexcept>
#include <string>

namespace lindora::platform::windows {

// A failed Win32 call: the error code and a text with the system's message for it. what()
// holds the same text in UTF-8.
class WindowsError : public std::runtime_error {
public:
    WindowsError(unsigned long code, const std::wstring& message);
    unsigned long code() const noexcept { return code_; }
    const std::wstring& message() const noexcept { return message_; }

private:
    unsigned long code_;
    std::wstring message_;
};

// "Windows-Fehler <code>: <the system's message>".
std::wstring describe_error(unsigned long code);
[[noreturn]] void throw_error(unsigned long code, const std::wstring& context = {});
[[noreturn]] void throw_last_error(const std::wstring& context = {});

std::string to_utf8(const std::wstring& text);
std::wstring from_utf8(const std::string& text);

} // namespace lindora::platform::windows
