// Slots for the program's own data in OpenSSL objects (SSL, SSL_CTX).
#pragma once

namespace qorin::tls {

// A new slot in every object of `object_class` (CRYPTO_EX_INDEX_SSL, ...),
// numbered once for the whole process, whichever thread asks first. No
// callbacks: the slot's owner sets and clears what it holds.
int new_ex_data_slot(int object_class);

}  // namespace qorin::tls
