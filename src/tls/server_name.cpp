/*
 * Checks a host name label by label, from left to right, stopping at the first label that breaks
 * the rules.
 */
#include "tls/server_name.hpp"

#include <algorithm>
#include <cstddef>

namespace qorin::tls {

namespace {

constexpr std::size_t longest_name = 253;
constexpr std::size_t longest_label = 63;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_label_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_label(std::string_view label) {
    return !label.empty() && label.size() <= longest_label && label.front() != '-' &&
           label.back() != '-' && std::all_of(label.begin(), label.end(), is_label_char);
}

}  // namespace

bool is_dns_name(std::string_view name) {
    if (name.empty() || name.size() > longest_name)
        return false;
    std::string_view label;
    for (std::string_view rest = name;;) {
        const std::size_t dot = rest.find('.');
        label = rest.substr(0, dot);
        if (!is_label(label))
            return false;
        if (dot == std::string_view::npos)
            break;
        // After a trailing dot `rest` is empty, so the next pass sees an empty label and refuses
        // the name.
        rest.remove_prefix(dot + 1);
    }
    return !std::all_of(label.begin(), label.end(), is_digit);
}

}  // namespace qorin::tls
