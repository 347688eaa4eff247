/*
 * Turns endpoint texts into addresses and back. A text is first tried as a literal address, which
 * needs no resolver; otherwise it is split at its last colon and the host goes to getaddrinfo,
 * with the port added to each address found. The awaitable form settles literals and texts without
 * a colon itself and hands the rest to the blocking pool.
 */
#include "net/endpoint.hpp"

// inet_pton and getaddrinfo are the same calls in Winsock; only their headers differ.
#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#endif
#include <fmt/format.h>

#include <asio/use_awaitable.hpp>
#include <charconv>
#include <cstring>

#include "runtime/blocking_pool.hpp"

namespace qorin::net {

using asio::ip::tcp;
using qorinlib::Error;
using qorinlib::ErrorKind;
using qorinlib::Result;

namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
    // At most five characters keep the value below 100000, so it cannot overflow; "70000" still
    // gets past here and falls to the range check.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing characters such as "80x", where from_chars itself succeeds
    // after "80".
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

Error invalid_input(std::string text) {
    return Error::custom(ErrorKind::InvalidInput, std::move(text));
}

}  // namespace

std::optional<tcp::endpoint> parse_socket_address(std::string_view text) {
    // The last colon, because an IPv6 host has colons of its own: "[::1]:7001" splits into "[::1]"
    // and "7001".
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const auto port = parse_port(text.substr(colon + 1));
    if (!port)
        return std::nullopt;
    std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        // inet_pton needs a terminated string, which a view into the text is not.
        const std::string inner(host.substr(1, host.size() - 2));
        in6_addr a6{};
        if (inet_pton(AF_INET6, inner.c_str(), &a6) != 1)
            return std::nullopt;
        asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &a6, bytes.size());
        return tcp::endpoint(asio::ip::address_v6(bytes), *port);
    }
    const std::string v4(host);
    in_addr a4{};
    // inet_pton accepts only the strict dotted-decimal form, no shorthand or octal.
    if (inet_pton(AF_INET, v4.c_str(), &a4) != 1)
        return std::nullopt;
    // `s_addr` is in network order while this address_v4 constructor takes a host-order integer;
    // the IPv6 bytes above are in network order on both sides and are copied as they are.
    return tcp::endpoint(asio::ip::address_v4(ntohl(a4.s_addr)), *port);
}

Result<Endpoints> resolve_blocking(const std::string& text) {
    if (auto literal = parse_socket_address(text))
        return Endpoints{*literal};
    const auto colon = text.rfind(':');
    if (colon == std::string::npos)
        return invalid_input("invalid socket address");
    const auto port = parse_port(std::string_view(text).substr(colon + 1));
    if (!port)
        return invalid_input("invalid port value");
    const std::string host = text.substr(0, colon);

    addrinfo hints{};
    // Without a socket type the resolver may list the same address once for each type. The family
    // stays unspecified, so both IPv4 and IPv6 addresses can come back.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
#ifdef EAI_SYSTEM
        // With this code the actual cause is in errno, so it is read before any other call can
        // change it.
        if (rc == EAI_SYSTEM)
            return Error::os(errno);
#endif
        return Error::custom(
            ErrorKind::Other,
            fmt::format("failed to lookup address information: {}", ::gai_strerror(rc)));
    }
    Endpoints out;
    // Keeps the resolver's order and skips other address families. The list can therefore be empty
    // without an error; no_addresses_error() is the error for that case.
    for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET) {
            const auto* sa = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
            out.emplace_back(asio::ip::address_v4(ntohl(sa->sin_addr.s_addr)), *port);
        } else if (ai->ai_family == AF_INET6) {
            const auto* sa = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
            asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), &sa->sin6_addr, bytes.size());
            // The scope id names the interface, without which a link-local address cannot be
            // reached.
            out.emplace_back(asio::ip::address_v6(bytes, sa->sin6_scope_id), *port);
        }
    }
    ::freeaddrinfo(found);
    return out;
}

asio::awaitable<Result<Endpoints>> resolve_endpoint(std::string text, BlockingPool& pool) {
    // A literal or malformed text needs no lookup, so it never waits for a pool thread.
    if (auto literal = parse_socket_address(text))
        co_return Endpoints{*literal};
    if (text.rfind(':') == std::string::npos)
        co_return invalid_input("invalid socket address");
    // A named callable: g++ 12 mishandles non-trivial temporaries inside co_await expressions.
    auto lookup = [text = std::move(text)] { return resolve_blocking(text); };
    co_return co_await pool.async_run(std::move(lookup), asio::use_awaitable);
}

std::string format_endpoint(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    // The brackets keep the address's own colons apart from the port's, as parse_socket_address
    // expects them.
    if (address.is_v6())
        return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
    return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

Error no_addresses_error() {
    return invalid_input("could not resolve to any address");
}

}  // namespace qorin::net
