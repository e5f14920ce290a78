/*
 * Encrypts and decrypts byte vectors with the Windows data protection API. Both directions take
 * the same path: the input is wrapped without copying, the system allocates the result, and
 * OutputBlob copies it into a vector before wiping and freeing it.
 */
#include "lindora/platform/windows/dpapi.h"

#include "lindora/platform/windows/windows_error.h"

// clang-format off
#include <windows.h>
#include <dpapi.h>
// clang-format on

namespace lindora::platform::windows {

namespace {

// Owns a DPAPI output buffer: wiped (it may hold the password) and freed with LocalFree on
// every path, also when copying out of it throws.
class OutputBlob {
public:
    OutputBlob() = default;
    // A copy would free the same buffer twice.
    OutputBlob(const OutputBlob&) = delete;
    OutputBlob& operator=(const OutputBlob&) = delete;
    ~OutputBlob() {
        if (blob.pbData) {
            // Must come before LocalFree, while the memory is still ours. The returned vector is
            // not wiped; that is left to the caller.
            SecureZeroMemory(blob.pbData, blob.cbData);
            LocalFree(blob.pbData);
        }
    }
    std::vector<unsigned char> bytes() const {
        return std::vector<unsigned char>(blob.pbData, blob.pbData + blob.cbData);
    }
    DATA_BLOB blob{0, nullptr};
};

// The result points into bytes, which must outlive it.
DATA_BLOB input_blob(const std::vector<unsigned char>& bytes) {
    static BYTE empty = 0;
    if (bytes.size() > MAXDWORD) {
        throw_error(ERROR_INVALID_PARAMETER);
    }
    DATA_BLOB blob;
    blob.cbData = static_cast<DWORD>(bytes.size());
    // An empty vector may have a null data(), so a static byte gives the call a valid address with
    // length 0.
    blob.pbData = bytes.empty() ? &empty : const_cast<BYTE*>(bytes.data());
    return blob;
}

} // namespace

std::vector<unsigned char> dpapi_protect(const std::vector<unsigned char>& plain) {
    DATA_BLOB input = input_blob(plain);
    OutputBlob output;
    if (!CryptProtectData(&input, L"Lindora", nullptr, nullptr, nullptr, 0, &output.blob)) {
        throw_last_error();
    }
    return output.bytes();
}

std::vector<unsigned char> dpapi_unprotect(const std::vector<unsigned char>& blob) {
    DATA_BLOB input = input_blob(blob);
    OutputBlob output;
    if (!CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, 0, &output.blob)) {
        throw_last_error();
    }
    return output.bytes();
}

} // namespace lindora::platform::windows
