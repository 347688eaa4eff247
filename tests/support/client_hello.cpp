/*
 * Builds the bytes of a TLS ClientHello from chosen field values, and reads the first record a
 * server answers with. Extension bodies are gathered in a map by type, then everything is wrapped
 * from the inside out: extensions, hello body, handshake header, records. Each length prefix is
 * thus computed from a body that is already complete. The numbers are big-endian, and the field
 * values go out as given, so a caller can build hellos that no real client would send.
 */
#include "client_hello.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

namespace qorin::testing {

namespace {

void put_u8(std::string& out, unsigned value) {
    out += static_cast<char>(value & 0xFF);
}
// put_u8 masks each byte, so the high part needs no mask here: 0x0304 goes out as 03 04.
void put_u16(std::string& out, unsigned value) {
    put_u8(out, value >> 8);
    put_u8(out, value);
}
// 70,000 is 0x011170 and goes out as 01 11 70.
void put_u24(std::string& out, std::size_t value) {
    put_u8(out, static_cast<unsigned>(value >> 16));
    put_u16(out, static_cast<unsigned>(value & 0xFFFF));
}

// The body must stay within 65,535 bytes: the prefix keeps only the low 16 bits of the size, while
// the whole body is appended.
std::string with_u16_length(const std::string& body) {
    std::string out;
    put_u16(out, static_cast<unsigned>(body.size()));
    return out + body;
}

std::string extension(unsigned type, const std::string& body) {
    std::string out;
    put_u16(out, type);
    return out + with_u16_length(body);
}

std::string u16_list(const std::vector<std::uint16_t>& values) {
    std::string out;
    for (auto value : values)
        put_u16(out, value);
    return out;
}

std::string key_share_for(std::uint16_t group) {
    // The two NIST curves need a real point, because random bytes would almost surely not lie on
    // the curve.
    const char* curve = group == 0x0017 ? "P-256" : group == 0x0018 ? "P-384" : nullptr;
    if (curve == nullptr) {
        // Any 32 bytes are an X25519 (or, for the tests' purposes, unknown
        // group's) public value.
        std::string random(32, '\0');
        RAND_bytes(reinterpret_cast<unsigned char*>(random.data()), 32);
        return random;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve), EVP_PKEY_free);
    unsigned char* point = nullptr;
    // OpenSSL allocates the buffer and the caller owns it, so the point is copied out and then
    // freed. An uncompressed P-256 point takes 65 bytes, a P-384 one 97.
    const std::size_t length = EVP_PKEY_get1_encoded_public_key(key.get(), &point);
    std::string out(reinterpret_cast<char*>(point), length);
    OPENSSL_free(point);
    return out;
}

}  // namespace

std::string client_hello_record(const HelloFields& fields) {
    // One body per type, sent in ascending order of type whatever the order of the steps below.
    std::map<std::uint16_t, std::string> bodies;
    if (fields.versions) {
        std::string versions = u16_list(*fields.versions);
        std::string body;
        // This list has a one-byte length, unlike the lists with two: {0x0304} becomes 02 03 04.
        // More than 127 versions would overflow it.
        put_u8(body, static_cast<unsigned>(versions.size()));
        bodies[43] = body + versions;
    }
    bodies[10] = with_u16_length(u16_list(fields.groups));
    std::string shares;
    // With no key shares the extension is still sent, holding an empty list (00 00).
    for (auto group : fields.key_shares) {
        put_u16(shares, group);
        shares += with_u16_length(key_share_for(group));
    }
    bodies[51] = with_u16_length(shares);
    bodies[13] = with_u16_length(u16_list(fields.signature_schemes));
    if (fields.psk_modes) {
        std::string body;
        put_u8(body, static_cast<unsigned>(fields.psk_modes->size()));
        for (auto mode : *fields.psk_modes)
            put_u8(body, mode);
        bodies[45] = body;
    }
    if (fields.server_name) {
        std::string entry;
        put_u8(entry, 0);  // host_name
        entry += with_u16_length(*fields.server_name);
        bodies[0] = with_u16_length(entry);
    }
    // Runs after the built bodies so that a raw one replaces them. A raw body must bring its own
    // inner length prefixes; only the type and the outer length are added to it.
    for (const auto& [type, body] : fields.raw_extensions)
        bodies[type] = body;
    // pre_shared_key must come last.
    constexpr std::uint16_t pre_shared_key = 41;
    std::string extensions;
    for (const auto& [type, body] : bodies) {
        if (type != pre_shared_key)
            extensions += extension(type, body);
    }
    if (const auto psk = bodies.find(pre_shared_key); psk != bodies.end())
        extensions += extension(pre_shared_key, psk->second);

    std::string hello;
    put_u16(hello, fields.legacy_version);
    std::string random(32, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(random.data()), 32);
    hello += random;
    put_u8(hello, 0);  // no legacy session id
    hello += with_u16_length(u16_list(fields.suites));
    put_u8(hello, 1);
    put_u8(hello, 0);  // null compression only
    hello += with_u16_length(extensions);

    std::string handshake;
    put_u8(handshake, 1);
    put_u24(handshake, hello.size());
    handshake += hello;
    // A hello of up to 64 KiB spans several records, as a client must send it.
    constexpr std::size_t max_fragment = 16384;
    std::string records;
    // A handshake message of 40,000 bytes becomes records of 16,384, 16,384 and 7,232 bytes. Only
    // the first holds the handshake header.
    for (std::size_t at = 0; at < handshake.size(); at += max_fragment) {
        const std::string fragment = handshake.substr(at, max_fragment);
        put_u8(records, 22);
        put_u16(records, 0x0301);
        put_u16(records, static_cast<unsigned>(fragment.size()));
        records += fragment;
    }
    return records;
}

ServerAnswer parse_server_answer(const std::string& bytes) {
    const auto byte = [&](std::size_t i) -> unsigned {
        if (i >= bytes.size())
            throw std::runtime_error("short server answer");
        return static_cast<unsigned char>(bytes[i]);
    };
    const auto u16 = [&](std::size_t i) { return byte(i) << 8 | byte(i + 1); };
    ServerAnswer answer;
    if (byte(0) == 21) {
        // After the five-byte record header come the alert's level at 5 and its description at 6.
        answer.alert = static_cast<int>(byte(6));
        return answer;
    }
    if (byte(0) != 22 || byte(5) != 2)
        throw std::runtime_error("no ServerHello");
    static constexpr std::array<unsigned char, 32> retry_random{
        0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C,
        0x02, 0x1E, 0x65, 0xB8, 0x91, 0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB,
        0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};
    std::size_t at = 9 + 2;  // record header, handshake header, legacy version
    // A HelloRetryRequest is laid out as a ServerHello and differs by this fixed random value. The
    // cast is needed because char may be signed, and 0xCF would then compare unequal.
    answer.hello_retry = std::equal(
        retry_random.begin(), retry_random.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
        [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); });
    at += 32;
    // Skips the length byte and as many bytes as it tells: with an empty session id, from 43 to
    // 44.
    at += 1 + byte(at);  // legacy session id echo
    answer.suite = static_cast<std::uint16_t>(u16(at));
    at += 3;  // suite, compression
    const std::size_t end = at + 2 + u16(at);
    for (at += 2; at < end;) {
        const unsigned type = u16(at);
        const unsigned length = u16(at + 2);
        // The group comes first in the body both in a ServerHello, where the key follows it, and
        // in a HelloRetryRequest, where it stands alone.
        if (type == 51)
            answer.group = static_cast<std::uint16_t>(u16(at + 4));
        at += 4 + length;
    }
    return answer;
}

}  // namespace qorin::testing
