/*
 * Builds a fixed list of oversized ClientHellos, each with a name for test output and already
 * framed into records. Each starts from the default HelloFields and swells one part of it, through
 * a field or through raw_extensions, whose bodies carry their own inner lengths. The counts
 * matter: together with the ordinary extensions, every list still fits its 16-bit length, so
 * raising one can overflow a prefix.
 */
#include "hostile_hellos.hpp"

#include <cstdint>

#include "client_hello.hpp"

namespace qorin::testing {

namespace {

void put_u16(std::string& out, std::size_t value) {
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}

std::string with_u16_length(const std::string& body) {
    std::string out;
    put_u16(out, body.size());
    return out + body;
}

// An entry takes three bytes more than its name, so 16,000 one-byte names fill 64,000 bytes.
std::string server_name_list(std::size_t count, const std::string& name) {
    std::string entries;
    for (std::size_t i = 0; i < count; ++i) {
        // Appended as a char: the string literal "\0" would add nothing.
        entries += '\0';  // host_name
        entries += with_u16_length(name);
    }
    return with_u16_length(entries);
}

constexpr std::uint16_t server_name = 0;
constexpr std::uint16_t key_share = 51;
constexpr std::uint16_t pre_shared_key = 41;
constexpr std::uint16_t signature_algorithms_cert = 50;
constexpr std::uint16_t unknown_group = 0x7A7A;

}  // namespace

std::vector<HostileHello> hostile_hellos() {
    std::vector<HostileHello> hellos;

    HelloFields names;
    names.raw_extensions[server_name] = server_name_list(16000, "-");
    hellos.push_back({"16,000 server names", client_hello_record(names)});

    HelloFields long_name;
    long_name.raw_extensions[server_name] = server_name_list(1, std::string(60000, '\x01'));
    hellos.push_back({"one 60,000-byte server name", client_hello_record(long_name)});

    // The schemes an ordinary client offers come last; the suite the client
    // prefers is the server's last.
    HelloFields schemes;
    schemes.suites = {0x1303, 0x1301};
    // With the three real schemes added below, the list takes 60,006 bytes.
    schemes.signature_schemes.assign(30000, 0x0A0A);
    schemes.signature_schemes.insert(schemes.signature_schemes.end(), {0x0804, 0x0403, 0x0807});
    hellos.push_back({"30,000 signature schemes", client_hello_record(schemes)});

    // The same in signature_algorithms_cert, which OpenSSL reads apart.
    HelloFields cert_schemes;
    // HelloFields has no field for this extension, so the list is built by hand;
    // signature_algorithms keeps its ordinary default.
    std::string cert_list;
    for (int i = 0; i < 30000; ++i)
        put_u16(cert_list, 0x0A0A);
    for (const std::uint16_t scheme : {0x0804, 0x0403, 0x0807})
        put_u16(cert_list, scheme);
    cert_schemes.raw_extensions[signature_algorithms_cert] = with_u16_length(cert_list);
    hellos.push_back({"30,000 certificate signature schemes", client_hello_record(cert_schemes)});

    // Tickets the server never issued, each looked up in its session store.
    HelloFields tickets;
    std::string identities;
    for (int i = 0; i < 1700; ++i) {
        std::string ticket(32, '\0');
        // The index in the first two bytes makes every ticket different: 1,699 gives 06 A3.
        ticket[0] = static_cast<char>(i >> 8);
        ticket[1] = static_cast<char>(i & 0xFF);
        // The four zero bytes are the ticket age that follows each identity. An entry takes 2 + 32
        // + 4 bytes, so 1,700 of them take 64,600.
        identities += with_u16_length(ticket) + std::string(4, '\0');
    }
    // A binder has a one-byte length, here 0x20 for the 32 bytes after it.
    const std::string binder = '\x20' + std::string(32, 'b');
    tickets.raw_extensions[pre_shared_key] = with_u16_length(identities) + with_u16_length(binder);
    hellos.push_back({"1,700 tickets", client_hello_record(tickets)});

    HelloFields extensions;
    // The types run from 0x8000 to 0x9F3F, clear of the types built from the fields, so none
    // replaces an ordinary extension. Each takes eight bytes with its header.
    for (std::uint16_t i = 0; i < 8000; ++i)
        extensions.raw_extensions[static_cast<std::uint16_t>(0x8000 + i)] = std::string(4, 'x');
    hellos.push_back({"8,000 extensions", client_hello_record(extensions)});

    // A share for a group the server does not know, beside an ordinary one.
    HelloFields share;
    share.groups = {unknown_group, 0x001D};
    share.key_shares = {};
    std::string shares;
    put_u16(shares, unknown_group);
    shares += with_u16_length(std::string(60000, 'k'));
    std::string x25519;
    put_u16(x25519, 0x001D);
    x25519 += with_u16_length(std::string(32, '\x09'));
    // The ordinary share comes second, so a reader has to get past the 60,000 bytes to find it.
    share.raw_extensions[key_share] = with_u16_length(shares + x25519);
    hellos.push_back({"a key share of 60,000 bytes", client_hello_record(share)});

    return hellos;
}

}  // namespace qorin::testing
