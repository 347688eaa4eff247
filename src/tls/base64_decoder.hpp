// Decoding the Base64 body of a PEM section.
#pragma once

#include <string_view>

#include "qorinlib/error.hpp"
#include "tls/der_bytes.hpp"

namespace qorin::tls {

// Standard alphabet, optional padding, zero surplus bits in the last symbol.
// Fails with kind InvalidData whose detailed form is InvalidByte(offset, value),
// InvalidLength or InvalidLastSymbol(offset, value).
qorinlib::Result<DerBytes> decode_base64(std::string_view text);

}  // namespace qorin::tls
