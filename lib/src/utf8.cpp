/*
 * Decodes UTF-8 strictly, one sequence at a time, and encodes code points back into it. Validation
 * and lossy repair are both loops over the same decoder, so they agree on what is malformed. The
 * decoder moves the caller's index forward on success and on failure alike, which is what lets
 * those loops end.
 */
#include "qorinlib/utf8.hpp"

namespace qorinlib {

// Needs i < text.size(), as the first byte is read unchecked. A NUL byte decodes to an engaged
// optional holding 0, so test for a value, not for non-zero.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t length = 0;
    char32_t code_point = 0;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;  // below: overlong
        if (lead == 0xED)
            high = 0x9F;  // above: surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;  // below: overlong
        if (lead == 0xF4)
            high = 0x8F;  // above: beyond U+10FFFF
    } else {
        // A stray continuation byte, or a lead that could begin no valid sequence (0xC0, 0xC1,
        // 0xF5 and up), is skipped alone.
        ++i;
        return std::nullopt;
    }
    std::size_t k = i + 1;
    for (std::size_t n = 1; n < length; ++n, ++k) {
        if (k >= text.size()) {
            i = k;
            return std::nullopt;
        }
        const auto byte = static_cast<unsigned char>(text[k]);
        if (byte < (n == 1 ? low : 0x80) || byte > (n == 1 ? high : 0xBF)) {
            // The offending byte is not consumed, as it may start a valid sequence: in E2 82 41
            // the first two bytes fail together and the 'A' is decoded next.
            i = k;
            return std::nullopt;
        }
        // For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
        code_point = (code_point << 6) | (byte & 0x3F);
    }
    i = k;
    return code_point;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (!decode_utf8(text, i))
            return false;
    }
    return true;
}

// The result can outgrow the reserved size, since one bad byte turns into the three bytes of
// U+FFFD.
std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        if (decode_utf8(text, i))
            out += text.substr(start, i - start);
        else
            out += "\xEF\xBF\xBD";
    }
    return out;
}

// Expects a Unicode scalar value: a surrogate would come out as three bytes that decode_utf8
// rejects.
void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

}  // namespace qorinlib
