/*
 * Turns the numeric level and description of a TLS alert into text. Descriptions go through a
 * lookup that returns a view of a string literal, or an empty view for a number it doesn't list;
 * the public function then copies the name or formats the number. Levels need no such step, having
 * just two names. Neither function rejects a value, so whatever number a peer sends still gets a
 * readable name.
 */
#include "tls/alert_names.hpp"

#include <fmt/format.h>

#include <string_view>

namespace qorin::tls {

namespace {

// Acronyms are written as words (UnknownCa, BadRecordMac) so that every name
// follows the same rule.
std::string_view known_description(int description) {
    // The cases are the alert numbers used on the wire, so they have gaps: 52, for example,
    // reaches the default. Numbers that TLS 1.3 no longer uses, such as 21, 30 and 60, keep their
    // names here.
    switch (description) {
        case 0:
            return "CloseNotify";
        case 10:
            return "UnexpectedMessage";
        case 20:
            return "BadRecordMac";
        case 21:
            return "DecryptionFailed";
        case 22:
            return "RecordOverflow";
        case 30:
            return "DecompressionFailure";
        case 40:
            return "HandshakeFailure";
        case 41:
            return "NoCertificate";
        case 42:
            return "BadCertificate";
        case 43:
            return "UnsupportedCertificate";
        case 44:
            return "CertificateRevoked";
        case 45:
            return "CertificateExpired";
        case 46:
            return "CertificateUnknown";
        case 47:
            return "IllegalParameter";
        case 48:
            return "UnknownCa";
        case 49:
            return "AccessDenied";
        case 50:
            return "DecodeError";
        case 51:
            return "DecryptError";
        case 60:
            return "ExportRestriction";
        case 70:
            return "ProtocolVersion";
        case 71:
            return "InsufficientSecurity";
        case 80:
            return "InternalError";
        case 86:
            return "InappropriateFallback";
        case 90:
            return "UserCanceled";
        case 100:
            return "NoRenegotiation";
        case 109:
            return "MissingExtension";
        case 110:
            return "UnsupportedExtension";
        case 111:
            return "CertificateUnobtainable";
        case 112:
            return "UnrecognizedName";
        case 113:
            return "BadCertificateStatusResponse";
        case 114:
            return "BadCertificateHashValue";
        case 115:
            return "UnknownPskIdentity";
        case 116:
            return "CertificateRequired";
        case 120:
            return "NoApplicationProtocol";
        default:
            // The empty view marks an unlisted number. It can't be mistaken for a name, since no
            // case returns an empty one, and 0 is itself a listed alert.
            return {};
    }
}

}  // namespace

std::string alert_description_name(int description) {
    const std::string_view name = known_description(description);
    // 40 yields "HandshakeFailure", while 52 yields "Unknown(52)", which keeps the number for
    // diagnosis.
    if (name.empty())
        return fmt::format("Unknown({})", description);
    return std::string(name);
}

std::string alert_level_name(int level) {
    switch (level) {
        case 1:
            return "Warning";
        case 2:
            return "Fatal";
        default:
            return fmt::format("Unknown({})", level);
    }
}

}  // namespace qorin::tls
