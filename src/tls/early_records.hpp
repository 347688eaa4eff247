// The first record of a client's stream, read before OpenSSL sees it.
// OpenSSL refuses every alert that comes before the ClientHello as an
// unexpected message, yet a warning there is harmless and a fatal alert or a
// close_notify has a report of its own; such records are plaintext, so the
// server reads and handles them itself and hands OpenSSL what follows.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

namespace qorin::tls {

struct EarlyRecord {
    enum class Kind {
        Incomplete,  // `needed` bytes in all are wanted to tell
        Alert,       // a whole alert record of `length` bytes
        Other,       // anything else: OpenSSL's to read, from the first byte
    };
    Kind kind = Kind::Incomplete;
    std::size_t needed = 0;
    std::size_t length = 0;
    int level = 0;
    int description = 0;
    // Other: the type of the first handshake message, when the record is a
    // handshake record with at least one byte.
    std::optional<int> handshake_type;
};

// What `start`, the first bytes of a client's stream (or of what follows an
// early alert), begins with. Never asks for more than 7 bytes.
EarlyRecord read_early_record(std::span<const unsigned char> start);

}  // namespace qorin::tls
