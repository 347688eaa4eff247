// The DER encoding of one credential item, as the PEM reader yields it.
#pragma once

#include <vector>

#include "tls/wiped_memory.hpp"

namespace qorin::tls {

// Wiped when freed: the same type carries the private key.
using DerBytes = std::vector<unsigned char, WipingAllocator<unsigned char>>;

}  // namespace qorin::tls
