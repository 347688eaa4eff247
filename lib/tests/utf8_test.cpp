/*
 * Checks UTF-8 validation, lossy repair, decoding and quoting against hand-written byte sequences.
 * A table feeds the parameterised test, which runs both the validity check and the repair on each
 * row; two further tests cover the round trip and quoted diagnostics.
 */
#include "qorinlib/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

#include "qorinlib/error.hpp"

namespace {

struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
    std::string lossy;  // with U+FFFD for each broken sequence
};

void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << c.name;
}

const std::string replacement = "\xEF\xBF\xBD";

// A sequence that begins correctly and is cut off gives one replacement: E2 82 before "A". Where
// the second byte is not allowed after the first, as in ED A0 80, every byte is replaced by
// itself, giving three.
const Utf8Case utf8_cases[] = {
    {"Ascii", "cert.pem", true, "cert.pem"},
    {"TwoThreeAndFourBytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true,
     "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
    {"LoneContinuation",
     "a\x80"
     "b",
     false, "a" + replacement + "b"},
    {"InvalidLeadByte", "\xFF", false, replacement},
    {"TruncatedAtEnd", "\xC3", false, replacement},
    {"TruncatedBeforeAscii",
     "\xE2\x82"
     "A",
     false, replacement + "A"},
    {"OverlongSlash", "\xC0\xAF", false, replacement + replacement},
    {"OverlongThreeBytes", "\xE0\x80\xAF", false, replacement + replacement + replacement},
    {"Surrogate", "\xED\xA0\x80", false, replacement + replacement + replacement},
    {"AboveLastCodePoint", "\xF4\x90\x80\x80", false,
     replacement + replacement + replacement + replacement},
    {"LastCodePoint", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
};

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, ValidityAndLossyForm) {
    const Utf8Case& c = GetParam();
    EXPECT_EQ(qorinlib::is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(qorinlib::utf8_lossy(c.bytes), c.lossy);
}

// The case name becomes part of the test name, so it must be unique and contain only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, Utf8, ::testing::ValuesIn(utf8_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8, DecodedCodePointsRoundTrip) {
    // The highest code points of one, two, three and four bytes: U+007F, U+07FF, U+FFFF and
    // U+10FFFF.
    const std::string text = "\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF";
    std::string again;
    for (std::size_t i = 0; i < text.size();) {
        // decode_utf8 moves i past the sequence it reads; the loop has no step of its own.
        const auto code_point = qorinlib::decode_utf8(text, i);
        ASSERT_TRUE(code_point);
        qorinlib::append_utf8(again, *code_point);
    }
    EXPECT_EQ(again, text);
}

TEST(Utf8, DiagnosticsQuoteBrokenSequencesOnce) {
    EXPECT_EQ(qorinlib::quote_debug("a\xE2\x82\n"), "\"a" + replacement + "\\n\"");
}

}  // namespace
