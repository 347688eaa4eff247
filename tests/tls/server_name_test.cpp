/*
 * Runs a table of names through is_dns_name and compares each answer with the one expected: rows
 * one byte apart sit on both sides of the label and total length limits, and the others cover
 * address forms, numeric last labels, misplaced dots and hyphens, and bytes outside letters,
 * digits and hyphens.
 */
#include "tls/server_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qorin::tls {
namespace {

TEST(TlsServerName, DnsNamesAndNot) {
    const std::string label(61, 'a');
    // Four labels of 61 and three dots give 247 bytes, so ".abcde" brings the name to 253 and
    // ".abcdef" to 254.
    const std::string long_name = label + '.' + label + '.' + label + '.' + label;
    const struct {
        std::string name;
        bool dns;
    } cases[] = {
        {"localhost", true},
        {"www.example.com", true},
        {"xn--bcher-kva.example", true},
        {"3com.example", true},
        {"a-b.c-d", true},
        {std::string(63, 'a') + ".example", true},
        {std::string(64, 'a') + ".example", false},
        {long_name + ".abcde", true},  // 253 bytes
        {long_name + ".abcdef", false},
        {"1.2.3.4", false},
        {"example.123", false},
        {"::1", false},
        {"[::1]", false},
        {"a b.example", false},
        {"under_score.example", false},
        {"empty..label", false},
        {".leading.dot", false},
        {"trailing.dot.", false},
        {"-hyphen.example", false},
        {"hyphen-.example", false},
        {"", false},
        {std::string("nul\0byte", 8), false},
        {"caf\xc3\xa9.example", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_dns_name(c.name), c.dns) << '"' << c.name << '"';
}

}  // namespace
}  // namespace qorin::tls
