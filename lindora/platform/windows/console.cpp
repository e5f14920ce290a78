#include "lindora/platform/windows/console.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <io.h>

// windows.h must come before shellapi.h.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

namespace lindora::platform::windows {

namespace {

// A handle that already leads somewhere (file, pipe, console) must stay: the scheduled task,
// scripts and "lindora.exe > out.txt" capture the output through it.
bool has_usable_handle(DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    return ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// The usual way to give a stream the console: reopen it on CONOUT$, then make the standard
// descriptor and handle follow, for code that writes below stdio.
void reopen_on_console(FILE* stream, int fd, DWORD which) {
    std::fflush(stream);
    if (_wfreopen(L"CONOUT$", L"w", stream) == nullptr) {
        return;
    }
    if (_fileno(stream) != fd) {
        _dup2(_fileno(stream), fd);
    }
    ::SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}

UINT previous_output_code_page = 0;

void restore_code_page() {
    if (previous_output_code_page != 0) {
        ::SetConsoleOutputCP(previous_output_code_page);
    }
}

// The messages are UTF-8 (German umlauts); a console shows them right only in that code page,
// with the bytes handed over unchanged (binary mode, set by the caller). The console (usually
// the parent's) gets its own code page back when the program ends.
void use_utf8_on_console() {
    bool on_console = false;
    const struct {
        FILE* stream;
        DWORD which;
    } streams[] = {{stdout, STD_OUTPUT_HANDLE}, {stderr, STD_ERROR_HANDLE}};
    for (const auto& s : streams) {
        DWORD mode = 0;
        if (::GetConsoleMode(::GetStdHandle(s.which), &mode)) {
            // Buffered, so that a character's bytes reach the console in one write: split
            // across writes, the console cannot decode it.
            std::setvbuf(s.stream, nullptr, _IOFBF, 1 << 16);
            on_console = true;
        }
    }
    if (!on_console) {
        return;
    }
    const UINT current = ::GetConsoleOutputCP();
    if (current != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
        previous_output_code_page = current;
        std::atexit(&restore_code_page);
    }
}

} // namespace

void end_process(int status) {
    std::fflush(nullptr);
    restore_code_page();
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
    // TerminateProcess on the own process does not return; should it fail, exit normally.
    std::exit(status);
}

bool is_command_line_use(const std::vector<std::wstring>& args) {
    static const std::wstring minimized = L"--minimized";
    for (const std::wstring& arg : args) {
        const bool names_minimized = arg.size() > 2 && arg.size() <= minimized.size() &&
                                     minimized.compare(0, arg.size(), arg) == 0;
        if (!names_minimized) {
            return true;
        }
    }
    return false;
}

bool attach_parent_console() {
    const bool out_ok = has_usable_handle(STD_OUTPUT_HANDLE);
    const bool err_ok = has_usable_handle(STD_ERROR_HANDLE);
    bool attached = false;
    if (!(out_ok && err_ok) && ::AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (!out_ok) {
            reopen_on_console(stdout, 1, STD_OUTPUT_HANDLE);
        }
        if (!err_ok) {
            reopen_on_console(stderr, 2, STD_ERROR_HANDLE);
        }
        attached = true;
    }
    // Byte for byte as on other platforms (LF line ends, UTF-8): scripts that read the result
    // line from a pipe or file see the same text everywhere.
    for (FILE* stream : {stdout, stderr}) {
        if (_fileno(stream) >= 0) {
            std::fflush(stream);
            _setmode(_fileno(stream), _O_BINARY);
        }
    }
    use_utf8_on_console();
    return attached;
}

void attach_console_for_command_line() {
    int count = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (argv == nullptr) {
        return;
    }
    std::vector<std::wstring> args;
    for (int i = 1; i < count; ++i) {
        args.emplace_back(argv[i]);
    }
    ::LocalFree(argv);
    if (is_command_line_use(args)) {
        attach_parent_console();
    }
}

} // namespace lindora::platform::windows
