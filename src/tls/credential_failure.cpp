/*
 * Builds the failure value from a message, adding an error's diagnostic after a colon where there
 * is one, and keeps the given source location.
 */
#include "tls/credential_failure.hpp"

namespace qorin::tls {

CredentialFailure credential_failure(std::string_view message, std::source_location where) {
    return {std::string(message), where};
}

CredentialFailure credential_failure(std::string_view message, const qorinlib::Error& error,
                                     std::source_location where) {
    return {std::string(message) + ": " + error.diagnostic(), where};
}

}  // namespace qorin::tls
