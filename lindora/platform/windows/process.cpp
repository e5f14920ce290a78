/*
 * Runs a child program to its end, collects its exit code and both output streams, and finds the
 * paths of system programs and of this executable. run_process() builds the command line, starts
 * the child on two pipes, drains them in parallel and only then waits for the exit code.
 * run_process_checked() adds the rule that any status but 0 is an error, and puts the child's
 * decoded output into the message. The Handle objects close what was opened on every path, but the
 * write ends must be closed by hand before reading starts.
 */
#include "lindora/platform/windows/process.h"

#include "lindora/platform/windows/windows_error.h"

#include <exception>
#include <thread>
#include <utility>
#include <windows.h>

namespace lindora::platform::windows {

namespace {

// Sole owner of a Win32 handle. Both null and INVALID_HANDLE_VALUE count as empty, because
// CreateFileW reports failure with the latter.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset(HANDLE handle = nullptr) {
        if (handle_ && handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
        handle_ = handle;
    }
    HANDLE get() const { return handle_; }
    // For calls that return a handle through a pointer; the old one is closed first so that it
    // does not leak.
    HANDLE* out() {
        reset();
        return &handle_;
    }

private:
    HANDLE handle_ = nullptr;
};

// A pipe whose write end the child inherits and whose read end stays with us.
void make_pipe(Handle& read_end, Handle& write_end) {
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!CreatePipe(read_end.out(), write_end.out(), &attributes, 0)) {
        throw_last_error();
    }
    // If the child inherited the read end too, the pipe would still have a reader after we close
    // ours, and the child's writes would not fail.
    if (!SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0)) {
        throw_last_error();
    }
}

// Reads until the writer closes its end (the child ended).
void read_all(HANDLE pipe, std::string& into) {
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, sizeof buffer, &got, nullptr)) {
            const DWORD error = GetLastError();
            // The normal end of an anonymous pipe: ReadFile fails this way once the last write
            // handle is closed.
            if (error == ERROR_BROKEN_PIPE) {
                return;
            }
            throw_error(error);
        }
        if (got == 0) {
            return;
        }
        into.append(buffer, got);
    }
}

std::wstring file_name(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

} // namespace

ProcessFailed::ProcessFailed(const std::wstring& message, ProcessOutput result)
    : std::runtime_error(to_utf8(message)), message_(message), result_(std::move(result)) {}

// Quotes one argument so that the usual Windows argument parsing gives it back unchanged.
// Backslashes are special only before a quote, so each run is counted first and written once the
// next character is known. An empty argument becomes "", or it would vanish from the command line.
std::wstring quote_argument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring quoted = L"\"";
    for (auto it = argument.begin();; ++it) {
        size_t backslashes = 0;
        while (it != argument.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == argument.end()) {
            // Doubled, so that the closing quote stays a quote.
            quoted.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            // Twice the run plus one to escape the quote itself: one backslash before a quote
            // becomes three.
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        quoted.push_back(*it);
    }
    quoted.push_back(L'"');
    return quoted;
}

std::wstring build_command_line(const std::wstring& program,
                                const std::vector<std::wstring>& arguments) {
    // The program name is split by simpler rules (no escapes); a path cannot hold a quote.
    std::wstring line = L"\"" + program + L"\"";
    for (const auto& argument : arguments) {
        line += L' ';
        line += quote_argument(argument);
    }
    return line;
}

ProcessOutput run_process(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    Handle out_read, out_write, err_read, err_write;
    make_pipe(out_read, out_write);
    make_pipe(err_read, err_write);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle null_input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, OPEN_EXISTING, 0, nullptr));
    if (null_input.get() == INVALID_HANDLE_VALUE) {
        throw_last_error(L"NUL");
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_input.get();
    startup.hStdOutput = out_write.get();
    startup.hStdError = err_write.get();
    PROCESS_INFORMATION info{};
    std::wstring command_line = build_command_line(program, arguments);
    // Inheritance must be on for the child to receive the three standard handles. The command line
    // is passed as a mutable buffer because CreateProcessW may write to it.
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info)) {
        throw_last_error(program);
    }
    const Handle process(info.hProcess);
    const Handle thread(info.hThread);
    // Only the child may hold the write ends now, so reads end when it does.
    out_write.reset();
    // A write end left open here would keep read_all() waiting for ever, even after the child has
    // ended.
    err_write.reset();
    null_input.reset();

    ProcessOutput result;
    // An exception leaving the thread function would end the program, so it is carried over and
    // rethrown here. Reading it is safe only after the block below, whose end joins the thread.
    std::exception_ptr error_failure;
    {
        // Both streams are drained at once: a child that fills one pipe while we wait on the
        // other would never end.
        std::jthread error_reader([&] {
            try {
                read_all(err_read.get(), result.error_output);
            } catch (...) {
                error_failure = std::current_exception();
            }
        });
        read_all(out_read.get(), result.output);
    }
    if (error_failure) {
        std::rethrow_exception(error_failure);
    }
    // Closed pipes do not prove that the child has ended, and its exit code is final only then.
    if (WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED) {
        throw_last_error(program);
    }
    DWORD status = 0;
    if (!GetExitCodeProcess(process.get(), &status)) {
        throw_last_error(program);
    }
    result.exit_code = status;
    return result;
}

ProcessOutput run_process_checked(const std::wstring& program,
                                  const std::vector<std::wstring>& arguments) {
    ProcessOutput result = run_process(program, arguments);
    if (result.exit_code != 0) {
        std::wstring message =
            file_name(program) + L" endete mit Status " + std::to_wstring(result.exit_code) + L".";
        // Error output comes first as the likelier explanation; a stream that is empty after
        // trimming adds no line.
        for (const std::string* stream : {&result.error_output, &result.output}) {
            std::wstring text = console_text(*stream);
            while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' ||
                                     text.back() == L' ' || text.back() == L'\t')) {
                text.pop_back();
            }
            if (!text.empty()) {
                message += L"\n" + text;
            }
        }
        // The full result travels with the exception, so a caller can still look at the exit code
        // and the raw bytes.
        throw ProcessFailed(message, std::move(result));
    }
    return result;
}

std::wstring console_text(const std::string& bytes) {
    if (bytes.empty()) {
        return {};
    }
    if (bytes.size() > 0x7fffffff) {
        throw_error(ERROR_INVALID_PARAMETER);
    }
    const int length = static_cast<int>(bytes.size());
    // Decodes with the OEM code page, as console programs commonly write. The first call only
    // measures; as the length is passed explicitly, the size includes no terminator.
    const int size = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), length, nullptr, 0);
    if (size <= 0) {
        throw_last_error();
    }
    std::wstring text(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), length, text.data(), size);
    return text;
}

std::wstring system_directory() {
    const UINT size = GetSystemDirectoryW(nullptr, 0);
    if (size == 0) {
        throw_last_error();
    }
    std::wstring path(size, L'\0');
    const UINT length = GetSystemDirectoryW(path.data(), size);
    // The first call counts the terminating null, this one does not: C:\Windows\system32 gives
    // size 20 and length 19. A length of size or more means the path did not fit.
    if (length == 0 || length >= size) {
        throw_last_error();
    }
    path.resize(length);
    return path;
}

std::wstring schtasks_path() {
    std::wstring folder = system_directory();
    // Only a root folder would already end in a backslash.
    if (!folder.empty() && folder.back() != L'\\') {
        folder += L'\\';
    }
    return folder + L"schtasks.exe";
}

std::wstring module_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            throw_last_error();
        }
        // A result that fits is shorter than the buffer; a truncated one fills it, and the next
        // try has twice the room: 260, 520, 1040 and so on.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        // Truncated: long paths need a bigger buffer.
        path.resize(path.size() * 2);
    }
}

} // namespace lindora::platform::windows
