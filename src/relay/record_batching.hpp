// Several TLS records in one socket write: while a burst of records is being
// written, the session writes into a buffer in front of the socket, and the
// buffer goes again at the next flush. An idle connection holds no buffer.
#pragma once

#include <openssl/ssl.h>

namespace qorin::relay {

// Puts the buffer in front of the session's socket; false when it cannot be
// made (records then go out one by one, as without it). Call only when the
// session holds no unsent record.
bool start_record_batch(SSL* ssl);

// Takes the buffer away again. Call only once it has been flushed.
void end_record_batch(SSL* ssl);

}  // namespace qorin::relay
