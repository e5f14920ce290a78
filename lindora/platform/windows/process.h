#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace lindora::platform::windows {

struct ProcessOutput {
    unsigned long exit_code = 0;
    std::string output;       // standard output, the bytes as written
    std::string error_output; // standard error, the bytes as written
};

// A process that ended with a status other than 0. The message names the program, the status
// and what it wrote.
class ProcessFailed : public std::runtime_error {
public:
    ProcessFailed(const std::wstring& message, ProcessOutput result);
    const std::wstring& message() const noexcept { return message_; }
    const ProcessOutput& result() const noexcept { return result_; }

private:
    std::wstring message_;
    ProcessOutput result_;
};

// One argument quoted by the rules that CommandLineToArgvW and the C runtime use to split a
// command line, so that the program receives it unchanged.
std::wstring quote_argument(const std::wstring& argument);
// The command line for CreateProcessW: the program in quotes, then each argument quoted.
std::wstring build_command_line(const std::wstring& program,
                                const std::vector<std::wstring>& arguments);

// Starts `program`, a full path (the search path is never used), without a shell and without
// a window, stdin on NUL, and waits for it without a time limit, capturing both output
// streams. Raises WindowsError when it cannot be started.
ProcessOutput run_process(const std::wstring& program, const std::vector<std::wstring>& arguments);
// Like run_process; a status other than 0 raises ProcessFailed.
ProcessOutput run_process_checked(const std::wstring& program,
                                  const std::vector<std::wstring>& arguments);

// Text written by a console program: such programs write in the OEM code page.
std::wstring console_text(const std::string& bytes);

// The Windows system folder (GetSystemDirectoryW), e.g. C:\Windows\system32.
std::wstring system_directory();
// schtasks.exe in the system folder. Found there and not through the search path, which
// begins with the program's own folder where a planted schtasks.exe would run instead.
std::wstring schtasks_path();
// Full path of the running executable.
std::wstring module_path();

} // namespace lindora::platform::windows
