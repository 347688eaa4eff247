// The first bytes of a client's stream, read the way the handshake reads
// them before OpenSSL does: only as many bytes as the record in question
// needs, into the fixed buffer that carries them over to OpenSSL. Each answer
// must fit that buffer and the bytes actually there; the same holds for the
// input taken whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "relay/early_alerts.hpp"
#include "tls/early_records.hpp"

namespace {

using qorin::tls::EarlyRecord;
using qorin::tls::read_early_record;

void check(const EarlyRecord& record, std::span<const unsigned char> start) {
    switch (record.kind) {
        case EarlyRecord::Kind::Incomplete:
            if (record.needed <= start.size() || record.needed > 7)
                std::abort();
            break;
        case EarlyRecord::Kind::Alert:
            if (record.length == 0 || record.length > start.size())
                std::abort();
            break;
        case EarlyRecord::Kind::Other:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const unsigned char> input(data, size);
    check(read_early_record(input), input);

    qorin::relay::ClientStart start;
    std::size_t taken = 0;
    for (;;) {
        const EarlyRecord record = read_early_record(start.read());
        check(record, start.read());
        if (record.kind == EarlyRecord::Kind::Other)
            return 0;
        if (record.kind == EarlyRecord::Kind::Alert) {
            start.size = 0;
            continue;
        }
        if (record.needed > start.bytes.size())
            std::abort();
        if (taken == size)
            return 0;
        // The socket may hand over fewer bytes than asked for: take one byte
        // when the next input byte is odd, all that is asked otherwise.
        const std::size_t wanted = record.needed - start.size;
        std::size_t count = data[taken] % 2 == 1 ? 1 : wanted;
        if (count > size - taken)
            count = size - taken;
        for (std::size_t i = 0; i < count; ++i)
            start.bytes[start.size + i] = data[taken + i];
        start.size += count;
        taken += count;
    }
}
