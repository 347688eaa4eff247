// How record content types and handshake message types are named in log
// lines.
#pragma once

#include <string>

namespace qorin::tls {

// "Handshake", "ApplicationData", ..., or "Unknown(n)".
std::string content_type_name(int type);

// "ClientHello", "Finished", ..., or "Unknown(n)".
std::string handshake_type_name(int type);

}  // namespace qorin::tls
