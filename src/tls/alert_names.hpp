// How TLS alerts are named in log lines and error texts.
#pragma once

#include <string>

namespace qorin::tls {

// The alert description in CamelCase ("HandshakeFailure", "DecodeError"), or
// "Unknown(n)" for a value that TLS does not define.
std::string alert_description_name(int description);

// "Warning", "Fatal", or "Unknown(n)".
std::string alert_level_name(int level);

}  // namespace qorin::tls
