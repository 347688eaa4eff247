/*
 * Classifies the first bytes of a stream without consuming them. Each check runs only once the
 * bytes it reads are present; until then the answer is the total number wanted, so a caller can
 * ask again from the same start with more.
 */
#include "tls/early_records.hpp"

namespace qorin::tls {

namespace {

constexpr unsigned char alert_type = 21;
constexpr unsigned char handshake_type = 22;
constexpr unsigned char record_version_major = 3;
constexpr std::size_t header_size = 5;
constexpr std::size_t alert_size = 2;

EarlyRecord incomplete(std::size_t needed) {
    EarlyRecord record;
    record.needed = needed;
    return record;
}

EarlyRecord other(std::optional<int> handshake = std::nullopt) {
    EarlyRecord record;
    record.kind = EarlyRecord::Kind::Other;
    record.handshake_type = handshake;
    return record;
}

}  // namespace

EarlyRecord read_early_record(std::span<const unsigned char> start) {
    if (start.empty())
        return incomplete(1);
    const unsigned char type = start[0];
    if (type != alert_type && type != handshake_type)
        return other();
    if (start.size() < header_size)
        return incomplete(header_size);
    // The length is big-endian: bytes 0 and 2 give 0 << 8 | 2 = 2, the body of a single alert.
    const std::size_t body = static_cast<std::size_t>(start[3] << 8 | start[4]);
    // A record that is not plainly one alert (two alerts coalesced, a
    // fragment, another record version) is OpenSSL's to refuse.
    if (start[1] != record_version_major)
        return other();
    if (type == handshake_type) {
        // An empty record has no message type, and waiting for a sixth byte would reach into the
        // next record.
        if (body == 0)
            return other();
        if (start.size() < header_size + 1)
            return incomplete(header_size + 1);
        return other(start[header_size]);
    }
    if (body != alert_size)
        return other();
    if (start.size() < header_size + alert_size)
        return incomplete(header_size + alert_size);
    // The bytes 21 3 1 0 2 1 90 end here with length 7, level 1 and description 90.
    EarlyRecord record;
    record.kind = EarlyRecord::Kind::Alert;
    record.length = header_size + alert_size;
    record.level = start[header_size];
    record.description = start[header_size + 1];
    return record;
}

}  // namespace qorin::tls
