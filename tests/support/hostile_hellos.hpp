// The largest ClientHellos a client can build, each stuffing one list up to
// the 64 KiB that a hello's extensions may take: what the server must answer
// at the cost of an ordinary hello, with a bounded log.
#pragma once

#include <string>
#include <vector>

namespace qorin::testing {

struct HostileHello {
    const char* name;
    std::string records;  // the hello, framed into records of at most 16 KiB
};

// 16,000 host names in one server_name list; one name of 60,000 bytes;
// 30,000 signature schemes, for the handshake and for certificates; 8,000
// extensions; a key share of 60,000 bytes.
// Each also holds what an ordinary hello holds.
std::vector<HostileHello> hostile_hellos();

}  // namespace qorin::testing
