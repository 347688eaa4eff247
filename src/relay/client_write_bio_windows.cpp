#include "relay/client_write_bio.hpp"

namespace qorin::relay {

// Winsock has no way to announce more bytes per send: OpenSSL's own socket BIO.
tls::UniqueBio new_client_write_bio(int socket) {
    return tls::UniqueBio(BIO_new_socket(socket, BIO_NOCLOSE));
}

void announce_more_records(BIO*, bool) {}

}  // namespace qorin::relay
