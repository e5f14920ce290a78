// Checks the console borrowing of the GUI-subsystem executable under Wine: which argument lists
// count as a command-line use, and that output already redirected to a pipe or file stays
// there. Built with the cross compiler and run by scripts/windows/test.sh, which compares what
// arrives on its side of the pipe.
#include "lindora/platform/windows/console.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

int failures = 0;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

} // namespace

int main() {
    using lindora::platform::windows::is_command_line_use;
    struct Case {
        std::vector<std::wstring> args;
        bool expected;
        const char* name;
    };
    const Case cases[] = {
        {{}, false, "no arguments start the interface"},
        {{L"--minimized"}, false, "--minimized starts the interface"},
        {{L"--min"}, false, "a prefix of --minimized starts the interface"},
        {{L"--m"}, false, "the shortest unique prefix of --minimized"},
        {{L"--check-now"}, true, "a run"},
        {{L"--minimized", L"--dry-run"}, true, "a run wins over --minimized"},
        {{L"--send-test=a@example.org"}, true, "a test mail"},
        {{L"--help"}, true, "help is printed"},
        {{L"-h"}, true, "short help is printed"},
        {{L"--bogus"}, true, "a usage error is printed"},
        {{L"--minimized=1"}, true, "a switch with a value is a usage error"},
        {{L"--"}, true, "a bare double dash"},
        {{L"--minimizedx"}, true, "longer than the option"},
    };
    for (const Case& c : cases) {
        check(is_command_line_use(c.args) == c.expected, c.name);
    }

    // Standard output and error are pipes here: they must be kept, not replaced by a console.
    check(!lindora::platform::windows::attach_parent_console(), "redirected handles are kept");
    std::fputs("stdout-line\n", stdout);
    std::fflush(stdout);
    std::fputs("stderr-line\n", stderr);
    std::fflush(stderr);
    return failures == 0 ? 0 : 1;
}
