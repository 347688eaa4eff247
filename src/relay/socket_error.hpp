// The calling thread's last socket error, as OpenSSL's socket I/O leaves it.
#pragma once

namespace qorin::relay {

// Cleared before each OpenSSL call so a stale code is never taken for a new one.
void clear_socket_error();
int last_socket_error();

}  // namespace qorin::relay
