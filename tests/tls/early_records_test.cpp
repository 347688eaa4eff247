#include "tls/early_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qorin::tls {
namespace {

using Kind = EarlyRecord::Kind;

EarlyRecord read(const std::string& bytes) {
    return read_early_record({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

TEST(TlsEarlyRecords, TellsAlertsFromWhatIsOpensslsToRead) {
    const struct {
        const char* name;
        std::string bytes;
        Kind kind;
        std::size_t needed;  // Incomplete
        int level;           // Alert
        int description;
        std::optional<int> handshake_type;  // Other
    } cases[] = {
        {"nothing yet", "", Kind::Incomplete, 1, 0, 0, {}},
        {"alert header begun", "\x15\x03", Kind::Incomplete, 5, 0, 0, {}},
        {"alert body missing",
         std::string("\x15\x03\x03\x00\x02\x01", 6),
         Kind::Incomplete,
         7,
         0,
         0,
         {}},
        {"warning", std::string("\x15\x03\x03\x00\x02\x01\x70", 7), Kind::Alert, 0, 1, 112, {}},
        {"fatal, old record version",
         std::string("\x15\x03\x01\x00\x02\x02\x28", 7),
         Kind::Alert,
         0,
         2,
         40,
         {}},
        {"unknown level",
         std::string("\x15\x03\x03\x00\x02\xff\x28", 7),
         Kind::Alert,
         0,
         255,
         40,
         {}},
        {"two alerts in one record",
         std::string("\x15\x03\x03\x00\x04\x01\x70", 7),
         Kind::Other,
         0,
         0,
         0,
         {}},
        {"empty alert record", std::string("\x15\x03\x03\x00\x00", 5), Kind::Other, 0, 0, 0, {}},
        {"alert with a foreign version",
         std::string("\x15\x02\x00\x00\x02\x01\x70", 7),
         Kind::Other,
         0,
         0,
         0,
         {}},
        {"handshake header begun", "\x16\x03\x01", Kind::Incomplete, 5, 0, 0, {}},
        {"handshake type missing",
         std::string("\x16\x03\x01\x01\x00", 5),
         Kind::Incomplete,
         6,
         0,
         0,
         {}},
        {"ClientHello", std::string("\x16\x03\x01\x01\x00\x01", 6), Kind::Other, 0, 0, 0, 1},
        {"Finished", std::string("\x16\x03\x03\x00\x24\x14", 6), Kind::Other, 0, 0, 0, 20},
        {"empty handshake record",
         std::string("\x16\x03\x03\x00\x00", 5),
         Kind::Other,
         0,
         0,
         0,
         {}},
        {"application data", "\x17", Kind::Other, 0, 0, 0, {}},
        {"plain text", "GET / HTTP/1.1\r\n", Kind::Other, 0, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EarlyRecord record = read(c.bytes);
        ASSERT_EQ(record.kind, c.kind);
        if (c.kind == Kind::Incomplete) {
            EXPECT_EQ(record.needed, c.needed);
        }
        if (c.kind == Kind::Alert) {
            EXPECT_EQ(record.length, 7u);
            EXPECT_EQ(record.level, c.level);
            EXPECT_EQ(record.description, c.description);
        }
        if (c.kind == Kind::Other) {
            EXPECT_EQ(record.handshake_type, c.handshake_type);
        }
    }
}

}  // namespace
}  // namespace qorin::tls
