// The DER encoding of one credential item, as the PEM reader yields it.
#pragma once

#include <vector>

namespace qorin::tls {

using DerBytes = std::vector<unsigned char>;

}  // namespace qorin::tls
