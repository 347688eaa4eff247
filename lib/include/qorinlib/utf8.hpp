// UTF-8 decoding, shared by the command line (which refuses invalid arguments)
// and by diagnostics and displayed names (which show invalid bytes as U+FFFD).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qorinlib {

// Decodes the sequence that starts at text[i] (i < text.size()) and moves i
// past it. Strict: no overlong forms, no surrogates, nothing above U+10FFFF.
// An invalid sequence yields nothing and i moves past its longest valid start
// (at least one byte), so that a caller substituting U+FFFD does so once per
// broken sequence rather than once per byte.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& i);

bool is_valid_utf8(std::string_view text);

// `text` with each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace qorinlib
