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

// Until this is called on `bio`, a BIO from new_client_socket_bio, a read
// after a receive that showed the socket empty asks the socket no more and
// makes OpenSSL wait: in a handshake the client answers only what it has
// heard, so that read could only find nothing. From here on every read asks
// the socket: in the relay, bytes have often come while the last ones were
// written out. No effect on any other BIO.
void read_past_short_reads(BIO* bio);

}  // namespace qorin::relay
