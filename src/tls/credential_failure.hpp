// Why the server's credentials could not be put into service. The loaders
// and the configuration builder only report it: start-up stops with it, a
// certificate reload logs it and keeps the credentials in service.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "qorinlib/error.hpp"

namespace qorin::tls {

struct CredentialFailure {
    // What failed and why, as a fatal stop shows it: "Failed to read key: Os { ... }".
    std::string text;
    // Where it was found, for the fatal stop's diagnostic.
    std::source_location where;
};

template <class T>
using CredentialResult = qorinlib::Result<T, CredentialFailure>;

// `message` alone, or `message` followed by the error's detailed form.
CredentialFailure credential_failure(std::string_view message,
                                     std::source_location where = std::source_location::current());
CredentialFailure credential_failure(std::string_view message, const qorinlib::Error& error,
                                     std::source_location where = std::source_location::current());

}  // namespace qorin::tls
