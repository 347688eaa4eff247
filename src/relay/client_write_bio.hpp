// The BIO through which OpenSSL writes the client's records to its socket.
#pragma once

#include <openssl/bio.h>

#include "tls/openssl_handles.hpp"

namespace qorin::relay {

// Writes to `socket` (which stays open when the BIO goes); null on failure.
tls::UniqueBio new_client_write_bio(int socket);

// Whether the records written next through `bio`, a BIO from
// new_client_write_bio, are continued at once by the record after them, so
// that the kernel may send them together. Off again before any other write.
void announce_more_records(BIO* bio, bool more);

}  // namespace qorin::relay
