/*
 * Turns the numeric type codes of TLS records and handshake messages into names, with a formatted
 * number for codes that have none. The two code spaces overlap and must not be mixed: 22 is
 * "Handshake" as a record type but "CertificateStatus" as a handshake type.
 */
#include "tls/record_names.hpp"

#include <fmt/format.h>

namespace qorin::tls {

std::string content_type_name(int type) {
    switch (type) {
        case 20:
            return "ChangeCipherSpec";
        case 21:
            return "Alert";
        case 22:
            return "Handshake";
        case 23:
            return "ApplicationData";
        case 24:
            return "Heartbeat";
        default:
            return fmt::format("Unknown({})", type);
    }
}

// The gaps in the numbering fall to the default, so 7 gives "Unknown(7)". In TLS 1.3 a
// HelloRetryRequest travels as a ServerHello, code 2, and is named as such here; 254 is a
// transcript-hash marker that is not sent as a message.
std::string handshake_type_name(int type) {
    switch (type) {
        case 0:
            return "HelloRequest";
        case 1:
            return "ClientHello";
        case 2:
            return "ServerHello";
        case 3:
            return "HelloVerifyRequest";
        case 4:
            return "NewSessionTicket";
        case 5:
            return "EndOfEarlyData";
        case 6:
            return "HelloRetryRequest";
        case 8:
            return "EncryptedExtensions";
        case 11:
            return "Certificate";
        case 12:
            return "ServerKeyExchange";
        case 13:
            return "CertificateRequest";
        case 14:
            return "ServerHelloDone";
        case 15:
            return "CertificateVerify";
        case 16:
            return "ClientKeyExchange";
        case 20:
            return "Finished";
        case 21:
            return "CertificateURL";
        case 22:
            return "CertificateStatus";
        case 24:
            return "KeyUpdate";
        case 25:
            return "CompressedCertificate";
        case 254:
            return "MessageHash";
        default:
            return fmt::format("Unknown({})", type);
    }
}

}  // namespace qorin::tls
