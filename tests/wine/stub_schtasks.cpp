// Stands in for schtasks.exe in the runner's tests: writes each argument it received, in
// brackets, one per line and in UTF-8, to standard output, a line to standard error, and
// exits with the status in LINDORA_STUB_EXIT (default 0). With LINDORA_STUB_FLOOD set it
// first fills standard error and then standard output with a megabyte each. With
// LINDORA_STUB_XML_COPY set it copies the file named after /XML to that path, so that a test
// can read the task definition after the caller has removed its own file (status 96 when
// there is no such file). With LINDORA_STUB_TASK_FILE set it keeps one task like the Task
// Scheduler: /Create /XML stores the definition in that file, /Query /XML prints it (status 1
// when there is none) and /Delete removes it (status 1 when there is none).

#include <cstdlib>
#include <string>
#include <windows.h>

namespace {

void write_all(HANDLE handle, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD wrote = 0;
        if (!WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &wrote,
                       nullptr)) {
            ExitProcess(97);
        }
        done += wrote;
    }
}

std::string utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(size > 0 ? static_cast<size_t>(size) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.resize(result.size() - 1);
    return result;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (_wgetenv(L"LINDORA_STUB_FLOOD")) {
        write_all(err, std::string(1 << 20, 'e'));
        write_all(out, std::string(1 << 20, 'o'));
    }
    if (const wchar_t* task = _wgetenv(L"LINDORA_STUB_TASK_FILE")) {
        const bool exists = GetFileAttributesW(task) != INVALID_FILE_ATTRIBUTES;
        const wchar_t* verb = argc > 1 ? argv[1] : L"";
        if (lstrcmpiW(verb, L"/Query") == 0 || lstrcmpiW(verb, L"/Delete") == 0) {
            if (!exists) {
                write_all(err, "FEHLER: Die Aufgabe ist nicht vorhanden.\n");
                return 1;
            }
            if (lstrcmpiW(verb, L"/Delete") == 0) {
                DeleteFileW(task);
                write_all(out, "ERFOLGREICH: Die Aufgabe wurde entfernt.\n");
                return 0;
            }
            const HANDLE file = CreateFileW(task, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, 0, nullptr);
            std::string bytes;
            char buffer[4096];
            DWORD got = 0;
            while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
                bytes.append(buffer, got);
            CloseHandle(file);
            write_all(out, bytes);
            return 0;
        }
        if (lstrcmpiW(verb, L"/Create") == 0) {
            for (int i = 1; i + 1 < argc; ++i) {
                if (lstrcmpiW(argv[i], L"/XML") == 0 && !CopyFileW(argv[i + 1], task, FALSE)) {
                    write_all(err, "stub: no definition file to keep\n");
                    return 96;
                }
            }
        }
    }
    std::string listing;
    for (int i = 1; i < argc; ++i) {
        listing += '[';
        listing += utf8(argv[i]);
        listing += "]\n";
    }
    if (const wchar_t* copy = _wgetenv(L"LINDORA_STUB_XML_COPY")) {
        bool copied = false;
        for (int i = 1; i + 1 < argc; ++i) {
            if (lstrcmpiW(argv[i], L"/XML") == 0) {
                copied = CopyFileW(argv[i + 1], copy, FALSE) != 0;
            }
        }
        if (!copied) {
            write_all(err, "stub: no definition file to copy\n");
            return 96;
        }
    }
    write_all(out, listing);
    write_all(err, "stub stderr\n");
    const wchar_t* status = _wgetenv(L"LINDORA_STUB_EXIT");
    return status ? _wtoi(status) : 0;
}
