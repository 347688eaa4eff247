// The BIO through which OpenSSL reads and writes the client's socket.
#pragma once

#include <openssl/bio.h>

#include <span>

#include "relay/connection_socket.hpp"
#include "tls/openssl_handles.hpp"

namespace qorin::relay {

// Reads `taken` first (the bytes the server's own early checks took off the
// socket), then `socket`; writes to `socket`. Null on failure. The socket
// must outlive the BIO.
tls::UniqueBio new_client_socket_bio(ConnectionSocket& socket,
                                     std::span<const unsigned char> taken);

// Whether the records written next through `bio`, a BIO from
// new_client_socket_bio, are continued at once by the record after them, so
// that the kernel may send them together. Off again before any other write.
void announce_more_records(BIO* bio, bool more);

}  // namespace qorin::relay
