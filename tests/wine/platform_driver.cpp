// Checks the Win32 pieces (DPAPI, the Run key, the process runner) on Windows or under Wine.
//   platform_driver protect <file>     writes a DPAPI blob of a known text to <file>
//   platform_driver --stub <schtasks.exe> [--same <file>] [--foreign <file>]
//                                      runs the checks; the last line is "N passed, N failed"
// A blob from --same was made by this user in another process and must read back; one from
// --foreign was made under another user name and must not.

#include "lindora/platform/windows/dpapi.h"
#include "lindora/platform/windows/process.h"
#include "lindora/platform/windows/registry.h"
#include "lindora/platform/windows/windows_error.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>
#include <windows.h>

using namespace lindora::platform::windows;

namespace {

// Shared tally of the whole program: each call of check() adds one to either counter, and wmain()
// prints both at the end and derives the exit status from failed.
int passed = 0;
int failed = 0;

// The detail text appears on failure alone. The flush after each line keeps the results already
// reached in a redirected output even if a later check crashes the process.
void check(bool ok, const std::string& name, const std::string& detail = {}) {
    if (ok) {
        ++passed;
        std::printf("PASS %s\n", name.c_str());
    } else {
        ++failed;
        std::printf("FAIL %s%s%s\n", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    }
    std::fflush(stdout);
}

// Runs one check that may throw; an unexpected exception fails it with its text.
void run(const std::string& name, const std::function<void()>& body) {
    // A body reports its own result through check(), so nothing is added here when it returns
    // normally. An exception that ends it before that point still leaves one FAIL line, and the
    // later checks go on.
    try {
        body();
    } catch (const std::exception& error) {
        check(false, name, std::string("unexpected exception: ") + error.what());
    }
}

// Returns a copy of the exception if body throws an Error, and nullopt if it finishes. An
// exception of another type passes through to the surrounding run(), which records it as
// unexpected.
template <typename Error> std::optional<Error> thrown(const std::function<void()>& body) {
    try {
        body();
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

// Mixes UTF-8 sequences of one to four bytes: ö takes two, € three and the clef four. The process
// that writes a blob with "protect" and the one that reads it must be built with the same text.
const std::string KNOWN_TEXT = "Grüße aus Köln: äöüÄÖÜß € 𝄞";

std::vector<unsigned char> bytes_of(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

std::string text_of(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A file that is missing or cannot be opened gives an empty vector, not an exception, so callers
// have to tell that case apart themselves.
std::vector<unsigned char> read_file(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// An empty path means the option was not given, and its check is then skipped without counting as
// passed or failed.
void check_dpapi(const std::wstring& same_file, const std::wstring& foreign_file) {
    run("dpapi: round trip with umlauts", [] {
        const auto blob = dpapi_protect(bytes_of(KNOWN_TEXT));
        // Besides the round trip, the blob itself must not contain a readable piece of the text.
        // The search covers the whole blob, since a std::string may hold zero bytes.
        check(!blob.empty() && text_of(blob).find("Köln") == std::string::npos &&
                  text_of(dpapi_unprotect(blob)) == KNOWN_TEXT,
              "dpapi: round trip with umlauts");
    });
    run("dpapi: empty text round trip", [] {
        // Even for no input the blob must have content, while unprotecting it has to give back
        // zero bytes.
        const auto blob = dpapi_protect({});
        check(!blob.empty() && dpapi_unprotect(blob).empty(), "dpapi: empty text round trip");
    });
    run("dpapi: protecting twice, both read back", [] {
        const auto first = dpapi_protect(bytes_of(KNOWN_TEXT));
        const auto second = dpapi_protect(bytes_of(KNOWN_TEXT));
        // Both blobs must be readable whether or not they are equal; the comparison of the two
        // merely feeds the detail text.
        check(text_of(dpapi_unprotect(first)) == KNOWN_TEXT &&
                  text_of(dpapi_unprotect(second)) == KNOWN_TEXT,
              "dpapi: protecting twice, both read back",
              first == second ? "" : "(the two blobs differ)");
    });
    run("dpapi: tampered blob fails", [] {
        auto blob = dpapi_protect(bytes_of(KNOWN_TEXT));
        // Flipping one bit with XOR is certain to change the byte, so the blob keeps its length
        // and differs in a single place.
        blob[blob.size() - 5] ^= 0x01;
        const auto error = thrown<WindowsError>([&] { dpapi_unprotect(blob); });
        // find() == 0 demands that the message begins with this prefix, not just that it contains
        // it.
        check(error.has_value() && error->message().find(L"Windows-Fehler") == 0,
              "dpapi: tampered blob fails");
    });
    run("dpapi: truncated blob fails", [] {
        auto blob = dpapi_protect(bytes_of(KNOWN_TEXT));
        blob.resize(blob.size() / 2);
        check(thrown<WindowsError>([&] { dpapi_unprotect(blob); }).has_value(),
              "dpapi: truncated blob fails");
    });
    if (!same_file.empty()) {
        run("dpapi: blob of this user from another process reads back", [&] {
            check(text_of(dpapi_unprotect(read_file(same_file))) == KNOWN_TEXT,
                  "dpapi: blob of this user from another process reads back");
        });
    }
    if (!foreign_file.empty()) {
        run("dpapi: blob of another user fails", [&] {
            const auto blob = read_file(foreign_file);
            std::string got;
            // got lives outside the lambda so that, if the blob is unexpectedly readable, the
            // failure can tell how many bytes came back.
            const auto error = thrown<WindowsError>([&] { got = text_of(dpapi_unprotect(blob)); });
            // The test for a non-empty blob keeps a missing file from passing as a rejection:
            // read_file() would return nothing, and an error on that would prove nothing about
            // users.
            check(!blob.empty() && error.has_value(), "dpapi: blob of another user fails",
                  error ? "" : "read back " + std::to_string(got.size()) + " bytes");
            if (error) {
                std::printf("     (%s)\n", error->what());
            }
        });
    }
}

// The checks write a real autostart value below HKEY_CURRENT_USER and end by deleting it, so an
// entry of this name that existed before the run is gone afterwards.
const std::wstring RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring VALUE_NAME = L"Lindora";

void check_registry() {
    run("run key: write, replace, read back, delete", [] {
        // Starts from a known state, because a value left by an earlier run would make the first
        // read meaningless. This relies on deletion of a missing value succeeding, which the next
        // check tests by itself.
        delete_user_value(RUN_KEY, VALUE_NAME);
        const bool absent = !read_user_string_value(RUN_KEY, VALUE_NAME).has_value();
        const std::wstring first = L"\"C:\\Program Files\\Lindora\\lindora.exe\" --minimized";
        const std::wstring second = L"\"C:\\Users\\Jörg Müller\\Lindora\\lindora.exe\" --minimized";
        set_user_string_value(RUN_KEY, VALUE_NAME, first);
        // Comparing the optional with a string yields false when the value is missing, so no
        // separate has_value() test is needed.
        const bool wrote = read_user_string_value(RUN_KEY, VALUE_NAME) == first;
        set_user_string_value(RUN_KEY, VALUE_NAME, second);
        const bool replaced = read_user_string_value(RUN_KEY, VALUE_NAME) == second;
        delete_user_value(RUN_KEY, VALUE_NAME);
        const bool deleted = !read_user_string_value(RUN_KEY, VALUE_NAME).has_value();
        check(absent && wrote && replaced && deleted, "run key: write, replace, read back, delete");
    });
    run("run key: deleting a missing value succeeds", [] {
        delete_user_value(RUN_KEY, VALUE_NAME);
        delete_user_value(RUN_KEY, VALUE_NAME);
        check(!read_user_string_value(RUN_KEY, VALUE_NAME).has_value(),
              "run key: deleting a missing value succeeds");
    });
    run("registry: a missing key is not created", [] {
        const std::wstring missing = L"Software\\LindoraTestMissingKey";
        const auto error =
            thrown<WindowsError>([&] { set_user_string_value(missing, VALUE_NAME, L"x"); });
        HKEY key = nullptr;
        // Asks the system directly instead of the wrapper under test. The handle is valid, and has
        // to be closed, only when the open succeeded.
        const bool exists =
            RegOpenKeyExW(HKEY_CURRENT_USER, missing.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS;
        if (exists) {
            RegCloseKey(key);
        }
        check(error.has_value() && error->code() == ERROR_FILE_NOT_FOUND && !exists,
              "registry: a missing key is not created");
    });
}

void check_quoting() {
    struct Case {
        std::wstring argument;
        std::wstring quoted;
    };
    // Backslashes count as escapes only before a quote. The argument \" becomes "\\\"": its
    // backslash is doubled, the quote gets one of its own, and the outer quotes enclose it. A
    // trailing backslash is doubled only if a closing quote follows, and an argument without
    // blanks or quotes stays as it is.
    const std::vector<Case> cases = {
        {L"plain", L"plain"},
        {L"", L"\"\""},
        {L"with space", L"\"with space\""},
        {L"a\"b", L"\"a\\\"b\""},
        {L"C:\\dir with space\\", L"\"C:\\dir with space\\\\\""},
        {L"back\\\\slash", L"back\\\\slash"},
        {L"\\\"", L"\"\\\\\\\"\""},
        {L"\"C:\\Program Files\\x.exe\" --check-now",
         L"\"\\\"C:\\Program Files\\x.exe\\\" --check-now\""},
    };
    // The whole table counts as one check; each mismatch prints its own line so that the failing
    // row can be found.
    bool ok = true;
    for (const auto& c : cases) {
        if (quote_argument(c.argument) != c.quoted) {
            ok = false;
            std::printf("     quoting of %s gave %s\n", to_utf8(c.argument).c_str(),
                        to_utf8(quote_argument(c.argument)).c_str());
        }
    }
    check(ok, "runner: argument quoting table");
}

// Sets or clears an environment variable for the children started while it lives.
class ScopedEnv {
public:
    // Keeps the pointer, not a copy, so the name must outlive the object; the callers pass
    // literals.
    ScopedEnv(const wchar_t* name, const wchar_t* value) : name_(name) {
        SetEnvironmentVariableW(name, value);
    }
    // Clears the variable instead of restoring an earlier value, so scopes for the same name must
    // not be nested.
    ~ScopedEnv() { SetEnvironmentVariableW(name_, nullptr); }
    // A copy would clear the variable on its own destruction, while the original is still in use.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const wchar_t* name_;
};

// Must match byte for byte what the stub prints: {"/Delete", "/TN"} gives "[/Delete]\n[/TN]\n".
// The brackets make empty arguments and trailing blanks visible.
std::string listing(const std::vector<std::wstring>& arguments) {
    std::string text;
    for (const auto& argument : arguments) {
        text += "[" + to_utf8(argument) + "]\n";
    }
    return text;
}

void check_runner(const std::wstring& stub) {
    // Each awkward entry can break in its own way: an empty argument vanishes unless quoted, and a
    // trailing backslash can swallow the closing quote. In a\\"b the two backslashes have to be
    // doubled and the quote escaped, five backslashes before it in all.
    const std::vector<std::wstring> arguments = {
        L"/Create",
        L"/TN",
        L"LindoraDailyCheck",
        L"/TR",
        L"\"C:\\Program Files\\Lindora\\lindora.exe\" --check-now",
        L"/SC",
        L"DAILY",
        L"/ST",
        L"08:00",
        L"/F",
        L"with space",
        L"inner \"quotes\" here",
        L"trailing\\",
        L"C:\\dir with space\\",
        L"\\\\server\\share\\\\",
        L"Grüße Jörg € 𝄞",
        L"",
        L"\"",
        L"tab\there",
        L"a\\\\\"b",
    };
    run("runner: awkward arguments arrive intact, output and status captured", [&] {
        const auto result = run_process(stub, arguments);
        check(result.exit_code == 0 && result.output == listing(arguments) &&
                  result.error_output == "stub stderr\n",
              "runner: awkward arguments arrive intact, output and status captured",
              "got stdout <" + result.output + "> stderr <" + result.error_output + ">");
    });
    run("runner: exit status passed on", [&] {
        // The child inherits the variable when it starts, so this object has to be created before
        // run_process() and live until it returns. A non-zero status is an ordinary result here,
        // not an exception.
        const ScopedEnv status(L"LINDORA_STUB_EXIT", L"3");
        const auto result = run_process(stub, {L"/Delete"});
        check(result.exit_code == 3 && result.output == "[/Delete]\n",
              "runner: exit status passed on");
    });
    run("runner: non-zero exit becomes an error with status and output", [&] {
        const ScopedEnv status(L"LINDORA_STUB_EXIT", L"1");
        const auto error = thrown<ProcessFailed>([&] {
            run_process_checked(stub, {L"/Delete", L"/TN", L"LindoraDailyCheck", L"/F"});
        });
        // The message must carry the status and both streams: "stub stderr" comes from standard
        // error, and the bracketed task name can only come from the stub's standard output.
        const bool ok = error.has_value() && error->result().exit_code == 1 &&
                        error->message().find(L"Status 1") != std::wstring::npos &&
                        error->message().find(L"stub stderr") != std::wstring::npos &&
                        error->message().find(L"[LindoraDailyCheck]") != std::wstring::npos;
        check(ok, "runner: non-zero exit becomes an error with status and output",
              error ? to_utf8(error->message()) : "no error");
    });
    run("runner: exit 0 passes the checked run", [&] {
        const auto result = run_process_checked(stub, {L"/Query"});
        check(result.exit_code == 0 && result.output == "[/Query]\n",
              "runner: exit 0 passes the checked run");
    });
    run("runner: both streams drained at once", [&] {
        const ScopedEnv flood(L"LINDORA_STUB_FLOOD", L"1");
        const auto result = run_process(stub, {L"x"});
        // The stub fills standard error with 1048576 bytes before it writes to standard output, so
        // a runner that reads one stream to its end first would hang. The extra 4 bytes are
        // "[x]\n" and the extra 12 are "stub stderr\n".
        check(result.exit_code == 0 && result.output.size() == (1u << 20) + 4 &&
                  result.error_output.size() == (1u << 20) + 12,
              "runner: both streams drained at once");
    });
    run("runner: a missing program fails with the system's error", [] {
        const auto error = thrown<WindowsError>(
            [] { run_process(L"C:\\lindora-missing-folder\\schtasks.exe", {L"/Query"}); });
        // Either code is accepted, as the folder is missing as well as the file.
        check(error.has_value() &&
                  (error->code() == ERROR_FILE_NOT_FOUND || error->code() == ERROR_PATH_NOT_FOUND),
              "runner: a missing program fails with the system's error");
    });
    run("runner: schtasks comes from the system folder", [] {
        const std::wstring path = schtasks_path();
        const std::wstring own = module_path();
        // Keeps the final backslash, so that the prefix tests below cannot match a sibling folder
        // whose name merely starts the same way.
        const std::wstring own_folder = own.substr(0, own.find_last_of(L'\\') + 1);
        // A schtasks.exe planted beside this program: the search path would find it first.
        wchar_t found[MAX_PATH] = {};
        SearchPathW(nullptr, L"schtasks.exe", nullptr, MAX_PATH, found, nullptr);
        // rfind() from position 0 is a starts-with test. If the search found nothing, the buffer
        // is still empty and this is false. The result goes into the printed note and does not
        // decide the check.
        const bool planted_found = std::wstring(found).rfind(own_folder, 0) == 0;
        check(path == system_directory() + L"\\schtasks.exe" && path.rfind(own_folder, 0) != 0 &&
                  GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES,
              "runner: schtasks comes from the system folder", to_utf8(path));
        std::printf("     (system: %s; search path would start %s)\n", to_utf8(path).c_str(),
                    planted_found ? "the planted copy" : to_utf8(found).c_str());
    });
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> args(argv + 1, argv + argc);
    // This mode comes before the option parsing and runs no checks. Its files are the input for
    // --same and --foreign in a later run, depending on which user made them.
    if (args.size() == 2 && args[0] == L"protect") {
        const auto blob = dpapi_protect(bytes_of(KNOWN_TEXT));
        std::ofstream(args[1].c_str(), std::ios::binary)
            .write(reinterpret_cast<const char*>(blob.data()),
                   static_cast<std::streamsize>(blob.size()));
        return 0;
    }
    std::wstring stub, same, foreign;
    // Options are read as name and value pairs. A last name without a value is ignored, as is a
    // pair with an unknown name: with three arguments, i = 2 already ends the loop.
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == L"--stub") {
            stub = args[i + 1];
        } else if (args[i] == L"--same") {
            same = args[i + 1];
        } else if (args[i] == L"--foreign") {
            foreign = args[i + 1];
        }
    }
    check_dpapi(same, foreign);
    check_registry();
    check_quoting();
    if (!stub.empty()) {
        check_runner(stub);
    } else {
        // Leaving out the stub counts as a failure, so a run that skipped the runner checks cannot
        // end with status 0.
        check(false, "runner: no --stub given");
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
