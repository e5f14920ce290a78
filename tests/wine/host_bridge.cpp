// Starts a program of the Linux host from a test of the Windows build, as if it were a local
// process: under Wine a Windows process cannot exchange pipes with a Linux one, so this
// Windows process takes the pipes and relays them over loopback to host_bridge.py, which runs
// the program. Usage: wine_host_bridge PROGRAM [ARGUMENTS...] with LINDORA_HOST_BRIDGE_PORT set.
// Ends with the program's exit status (255 when the connection breaks).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                          nullptr, nullptr);
    return out;
}

void put_u32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xff));
    }
}

bool send_all(SOCKET s, const char* data, size_t size) {
    while (size > 0) {
        const int sent = ::send(s, data, static_cast<int>(size), 0);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

bool recv_all(SOCKET s, char* data, size_t size) {
    while (size > 0) {
        const int got = ::recv(s, data, static_cast<int>(size), 0);
        if (got <= 0) {
            return false;
        }
        data += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

void write_handle(DWORD which, const char* data, size_t size) {
    const HANDLE handle = ::GetStdHandle(which);
    while (size > 0) {
        DWORD written = 0;
        if (!::WriteFile(handle, data, static_cast<DWORD>(size), &written, nullptr) ||
            written == 0) {
            return;
        }
        data += written;
        size -= written;
    }
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const char* port = std::getenv("LINDORA_HOST_BRIDGE_PORT");
    if (argc < 2 || port == nullptr) {
        const char usage[] = "usage: wine_host_bridge PROGRAM [ARGUMENTS...] "
                             "(LINDORA_HOST_BRIDGE_PORT set)\n";
        write_handle(STD_ERROR_HANDLE, usage, sizeof usage - 1);
        return 2;
    }
    WSADATA wsa;
    if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        return 255;
    }
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(static_cast<u_short>(std::atoi(port)));
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    if (s == INVALID_SOCKET ||
        ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const char message[] = "wine_host_bridge: host_bridge.py is not reachable\n";
        write_handle(STD_ERROR_HANDLE, message, sizeof message - 1);
        return 255;
    }

    std::vector<std::wstring> items;
    std::wstring cwd(MAX_PATH * 4, L'\0');
    cwd.resize(::GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
    items.push_back(cwd);
    for (int i = 1; i < argc; ++i) {
        items.emplace_back(argv[i]);
    }
    std::string header;
    put_u32(header, static_cast<uint32_t>(items.size()));
    for (const std::wstring& item : items) {
        const std::string bytes = utf8(item);
        put_u32(header, static_cast<uint32_t>(bytes.size()));
        header += bytes;
    }
    if (!send_all(s, header.data(), header.size())) {
        return 255;
    }

    // Standard input goes over until it ends; the program then sees its input close.
    std::thread([s] {
        const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
        std::vector<char> buffer(65536);
        DWORD got = 0;
        while (in != nullptr && in != INVALID_HANDLE_VALUE &&
               ::ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
               got > 0) {
            if (!send_all(s, buffer.data(), got)) {
                break;
            }
        }
        ::shutdown(s, SD_SEND);
    }).detach();

    std::vector<char> data;
    for (;;) {
        unsigned char head[5];
        if (!recv_all(s, reinterpret_cast<char*>(head), sizeof head)) {
            ::ExitProcess(255);
        }
        const uint32_t size = (uint32_t(head[1]) << 24) | (uint32_t(head[2]) << 16) |
                              (uint32_t(head[3]) << 8) | uint32_t(head[4]);
        data.resize(size);
        if (size > 0 && !recv_all(s, data.data(), size)) {
            ::ExitProcess(255);
        }
        if (head[0] == 1) {
            write_handle(STD_OUTPUT_HANDLE, data.data(), size);
        } else if (head[0] == 2) {
            write_handle(STD_ERROR_HANDLE, data.data(), size);
        } else if (head[0] == 3 && size == 4) {
            const auto* b = reinterpret_cast<const unsigned char*>(data.data());
            const auto status =
                static_cast<int32_t>((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) |
                                     (uint32_t(b[2]) << 8) | uint32_t(b[3]));
            // ExitProcess: the input thread may still wait in ReadFile.
            ::ExitProcess(static_cast<UINT>(status));
        }
    }
}
