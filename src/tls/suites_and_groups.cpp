/*
 * Joins the names in the suite and group tables into the colon-separated strings OpenSSL's setters
 * take.
 */
#include "tls/suites_and_groups.hpp"

#include <string>

namespace qorin::tls {

namespace {

template <class Entries>
std::string colon_separated(const Entries& entries) {
    std::string list;
    for (const auto& entry : entries) {
        if (!list.empty())
            list += ':';
        list += entry.openssl_name;
    }
    return list;
}

}  // namespace

const char* server_suite_list() {
    // Built once, on first use, and static so that the returned pointer stays valid after the
    // call.
    static const std::string list = colon_separated(server_suites);
    return list.c_str();
}

const char* server_group_list() {
    static const std::string list = colon_separated(server_groups);
    return list.c_str();
}

}  // namespace qorin::tls
