// Written by hand because the credential file format fixes which texts are
// accepted and how failures are described (optional padding, no blanks, zero
// surplus bits, offsets in the errors); OpenSSL's decoders skip whitespace,
// require padding and report nothing about where the text went wrong.
#include "tls/base64_decoder.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace qorin::tls {

namespace {

constexpr int not_a_symbol = -1;

constexpr std::array<int, 256> symbol_values = [] {
    std::array<int, 256> table{};
    table.fill(not_a_symbol);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    }
    return table;
}();

int symbol_value(char c) {
    return symbol_values[static_cast<unsigned char>(c)];
}

qorinlib::Error invalid_byte(std::size_t offset, char value) {
    const unsigned byte = static_cast<unsigned char>(value);
    return qorinlib::Error::custom(qorinlib::ErrorKind::InvalidData,
                                   fmt::format("Invalid byte {}, offset {}.", byte, offset),
                                   fmt::format("InvalidByte({}, {})", offset, byte));
}

qorinlib::Error invalid_last_symbol(std::size_t offset, char value) {
    const unsigned byte = static_cast<unsigned char>(value);
    return qorinlib::Error::custom(qorinlib::ErrorKind::InvalidData,
                                   fmt::format("Invalid last symbol {}, offset {}.", byte, offset),
                                   fmt::format("InvalidLastSymbol({}, {})", offset, byte));
}

// '=' at `offset` is padding only if nothing but '=' follows it and it belongs
// to a final group of two or three symbols without overfilling that group.
bool is_padding_at(std::string_view text, std::size_t offset) {
    const std::size_t symbols_in_last_group = offset % 4;
    if (symbols_in_last_group < 2)
        return false;
    if (text.find_first_not_of('=', offset) != std::string_view::npos)
        return false;
    return text.size() - offset <= 4 - symbols_in_last_group;
}

}  // namespace

qorinlib::Result<DerBytes> decode_base64(std::string_view text) {
    if (text.size() % 4 == 1) {
        const char last = text.back();
        if (last != '=' && symbol_value(last) == not_a_symbol) {
            return invalid_byte(text.size() - 1, last);
        }
        return qorinlib::Error::custom(qorinlib::ErrorKind::InvalidData,
                                       "Encoded text cannot have a 6-bit remainder.",
                                       "InvalidLength");
    }

    std::size_t symbol_count = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (symbol_value(text[i]) != not_a_symbol)
            continue;
        if (text[i] == '=' && is_padding_at(text, i)) {
            symbol_count = i;
            break;
        }
        return invalid_byte(i, text[i]);
    }

    DerBytes out;
    out.reserve(symbol_count / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (std::size_t i = 0; i < symbol_count; ++i) {
        bits = (bits << 6) | static_cast<std::uint32_t>(symbol_value(text[i]));
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            out.push_back(static_cast<unsigned char>(bits >> bit_count));
            bits &= (1u << bit_count) - 1;
        }
    }
    // Surplus bits must be zero, so that every byte string has one encoding.
    if (bits != 0)
        return invalid_last_symbol(symbol_count - 1, text[symbol_count - 1]);
    return out;
}

}  // namespace qorin::tls
