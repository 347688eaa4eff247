// Whether the name a client indicates is a DNS host name.
#pragma once

#include <string_view>

namespace qorin::tls {

// Letters, digits and inner hyphens in labels of 1 to 63 bytes, at most 253
// bytes in all, no trailing dot, and a last label that is not all digits (so
// that an IPv4 literal is not taken for a name).
bool is_dns_name(std::string_view name);

}  // namespace qorin::tls
