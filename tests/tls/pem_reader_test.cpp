#include "tls/pem_reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace qorin::tls {
namespace {

using Items = std::vector<std::pair<PemKind, std::string>>;

struct PemCase {
    const char* name;
    std::string data;
    Items items;                       // read before the end or the error
    std::optional<std::string> error;  // the error's description, as in a diagnostic
};

void PrintTo(const PemCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr auto cert = PemKind::Certificate;

std::string section(const std::string& label, const std::string& body) {
    return "-----BEGIN " + label + "-----\n" + body + "\n-----END " + label + "-----\n";
}

const std::vector<PemCase> cases = {
    {"LfLineEnds", section("CERTIFICATE", "TWFu"), {{cert, "Man"}}, {}},
    {"CrlfLineEnds",
     "-----BEGIN CERTIFICATE-----\r\nTW\r\nFu\r\n-----END CERTIFICATE-----\r\n",
     {{cert, "Man"}},
     {}},
    {"CrLineEnds",
     "-----BEGIN CERTIFICATE-----\rTWFu\r-----END CERTIFICATE-----\r",
     {{cert, "Man"}},
     {}},
    {"LastLineWithoutLineEnd",
     "-----BEGIN CERTIFICATE-----\nTWFu\n-----END CERTIFICATE-----",
     {{cert, "Man"}},
     {}},
    {"TextAroundSectionsAndFileOrder",
     "subject=leaf\n" + section("CERTIFICATE", "TWFu") + "between\n" +
         section("CERTIFICATE", "SGk=") + "after",
     {{cert, "Man"}, {cert, "Hi"}},
     {}},
    {"EveryKnownLabel",
     section("RSA PRIVATE KEY", "TQ") + section("PRIVATE KEY", "SGk") +
         section("EC PRIVATE KEY", "TWFu") + section("X509 CRL", "TQ=="),
     {{PemKind::RsaPrivateKey, "M"},
      {PemKind::PrivateKey, "Hi"},
      {PemKind::EcPrivateKey, "Man"},
      {PemKind::CertificateRevocation, "M"}},
     {}},
    {"UnknownLabelsPassedOver",
     section("ENCRYPTED PRIVATE KEY", "TWFu") + section("certificate", "TQ") +
         section("CERTIFICATE", "SGk"),
     {{cert, "Hi"}},
     {}},
    {"UnknownLabelStillDecoded",
     section("FOO", "T!Fu") + section("CERTIFICATE", "TWFu"),
     {},
     "InvalidByte(1, 33)"},
    {"BlanksAndCrAfterBeginDashes",
     "-----BEGIN CERTIFICATE-----  \r\nTWFu\n-----END CERTIFICATE-----\n",
     {{cert, "Man"}},
     {}},
    {"DashesCountedAcrossBlanks",
     "-----BEGIN CERTIFICATE-- ---\nTWFu\n-----END CERTIFICATE-----\n",
     {{cert, "Man"}},
     {}},
    {"FourDashes",
     "-----BEGIN CERTIFICATE----\nTWFu\n-----END CERTIFICATE-----\n",
     {},
     R"("illegal section start: \"-----BEGIN CERTIFICATE----\\n\"")"},
    {"SixDashesWithCrlf",
     "-----BEGIN CERTIFICATE------\r\nTWFu\r\n",
     {},
     R"("illegal section start: \"-----BEGIN CERTIFICATE------\\r\"")"},
    {"BeginLineInsideOpenSection",
     section("CERTIFICATE", "TWFu") + "-----BEGIN CERTIFICATE-----\nTWFu\n-----BEGIN X--\n",
     {{cert, "Man"}},
     R"("illegal section start: \"-----BEGIN X--\\n\"")"},
    {"InvalidUtf8QuotedAsReplacement",
     "-----BEGIN \xFF\n",
     {},
     "\"illegal section start: \\\"-----BEGIN \xEF\xBF\xBD\\\\n\\\"\""},
    {"BlankBeforeBeginSkipsSection", " " + section("CERTIFICATE", "TWFu"), {}, {}},
    {"MissingEndAfterCompleteSection",
     section("CERTIFICATE", "TWFu") + "-----BEGIN PRIVATE KEY-----\nTWFu\n",
     {{cert, "Man"}},
     R"("section end \"-----END PRIVATE KEY-----\" missing")"},
    {"AbandonedSectionKeepsBody",
     "-----BEGIN CERTIFICATE-----\nTW\n-----BEGIN PRIVATE KEY-----\nFu\n-----END PRIVATE "
     "KEY-----\n",
     {{PemKind::PrivateKey, "Man"}},
     {}},
    {"EndLinePrefixMatch",
     "-----BEGIN CERTIFICATE-----\nTWFu\n-----END CERTIFICATE-----junk\n",
     {{cert, "Man"}},
     {}},
    {"OtherEndLabelIsBodyText",
     "-----BEGIN CERTIFICATE-----\nTWFu\n-----END PRIVATE KEY-----\n-----END CERTIFICATE-----\n",
     {},
     "InvalidByte(28, 45)"},
    {"TrailingTabKept", section("CERTIFICATE", "TWFu\t"), {}, "InvalidByte(4, 9)"},
    {"BlankBetweenSymbols", section("CERTIFICATE", "TW FuTQ"), {}, "InvalidByte(2, 32)"},
    {"BlankAtOffset64",
     section("CERTIFICATE", std::string(64, 'A') + " AAA"),
     {},
     "InvalidByte(64, 32)"},
    {"LeadingBlankKept", section("CERTIFICATE", " TWF"), {}, "InvalidByte(0, 32)"},
    {"PaddingOptional",
     section("CERTIFICATE", "TQ") + section("CERTIFICATE", "TQ=") + section("CERTIFICATE", "TQ==") +
         section("CERTIFICATE", "SGk"),
     {{cert, "M"}, {cert, "M"}, {cert, "M"}, {cert, "Hi"}},
     {}},
    {"EmptyBody", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n", {{cert, ""}}, {}},
    {"InvalidLength", section("CERTIFICATE", "TWFuT"), {}, "InvalidLength"},
    {"InvalidLengthWithPadding", section("CERTIFICATE", "SGk=="), {}, "InvalidLength"},
    {"InvalidLengthLastByteReported", section("CERTIFICATE", "TWFu!"), {}, "InvalidByte(4, 33)"},
    {"PaddingInTheMiddle", section("CERTIFICATE", "TQ==TWFu"), {}, "InvalidByte(2, 61)"},
    {"TooMuchPadding", section("CERTIFICATE", "TWF==="), {}, "InvalidByte(3, 61)"},
    {"PaddingAfterOneSymbol", section("CERTIFICATE", "TWFuT="), {}, "InvalidByte(5, 61)"},
    {"SurplusBitsSet", section("CERTIFICATE", "TR"), {}, "InvalidLastSymbol(1, 82)"},
    {"SurplusBitsSetBeforePadding",
     section("CERTIFICATE", "SGl="),
     {},
     "InvalidLastSymbol(2, 108)"},
    {"EmptyData", "", {}, {}},
};

class PemReaderCases : public ::testing::TestWithParam<PemCase> {};

TEST_P(PemReaderCases, ReadsItemsOrDescribesTheFault) {
    const PemCase& c = GetParam();
    Items items;
    std::optional<std::string> error;
    std::size_t position = 0;
    for (;;) {
        auto item = read_pem_item(c.data, position);
        if (!item) {
            EXPECT_EQ(item.error().kind(), qorinlib::ErrorKind::InvalidData);
            error = item.error().diagnostic();
            break;
        }
        if (!item->has_value())
            break;
        items.emplace_back((*item)->kind, std::string((*item)->der.begin(), (*item)->der.end()));
    }
    EXPECT_EQ(items, c.items);
    if (c.error) {
        EXPECT_EQ(error, "Custom { kind: InvalidData, error: " + *c.error + " }");
    } else {
        EXPECT_EQ(error, std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(Pem, PemReaderCases, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qorin::tls
