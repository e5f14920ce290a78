// libFuzzer target: server responses in random pieces through the IMAP response reader, and
// folder names through the modified UTF-7 decoder. Neither may crash, hang or grow without
// bound; a protocol error is an expected outcome.
#include "lindora/mailer/imap_response.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    // The first byte chooses the size of the pieces the bytes arrive in.
    const qsizetype piece = 1 + (static_cast<unsigned char>(input[0]) % 64);
    lindora::ImapResponseReader reader;
    try {
        for (qsizetype at = 1; at < input.size(); at += piece) {
            reader.feed(input.mid(at, piece));
            while (const std::optional<lindora::ImapResponse> response = reader.next()) {
                (void)response->quoted();
                for (const lindora::ImapValue& value : response->data)
                    (void)lindora::decode_mailbox_name(value.text);
            }
        }
    } catch (const lindora::ImapProtocolError&) {
    }
    if (const std::optional<QString> name = lindora::decode_mailbox_name(input.mid(1))) {
        // What decodes must encode back to a name that decodes to the same.
        if (lindora::decode_mailbox_name(lindora::encode_mailbox_name(*name)) != name)
            __builtin_trap();
    }
    return 0;
}
