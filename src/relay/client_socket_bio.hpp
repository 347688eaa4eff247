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

// The switch of `bio`, a BIO from new_client_socket_bio, that says whether
// the records written next are continued at once by the record after them,
// so that the kernel may send them together; off again before any other
// write. Null for any other BIO. Looked up once per stream, not per record.
bool* more_records_switch(BIO* bio);

}  // namespace qorin::relay
