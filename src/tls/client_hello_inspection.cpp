#include "tls/client_hello_inspection.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/sslerr.h>
#include <openssl/tls1.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "qorinlib/error.hpp"
#include "qorinlib/logger.hpp"
#include "tls/callback_boundary.hpp"
#include "tls/ex_data_slot.hpp"
#include "tls/handshake_refusal.hpp"
#include "tls/server_name.hpp"
#include "tls/suites_and_groups.hpp"

namespace qorin::tls {

namespace {

constexpr std::uint16_t tls13_version = 0x0304;
constexpr std::uint16_t tls12_version = 0x0303;
constexpr std::uint16_t ssl3_version = 0x0300;
constexpr unsigned char psk_dhe_ke = 1;
// More signature schemes than any client offers (a browser lists about a
// dozen, OpenSSL's own client some thirty).
constexpr std::size_t long_scheme_list = 128;

constexpr std::string_view tls13_not_offered = "TLS1.2 not offered/enabled";
constexpr std::string_view below_tls12 = "Client does not support TLSv1_2";
constexpr std::string_view versions_omitted =
    "Server requires TLS1.3, but client omitted versions ext";
constexpr std::string_view no_common_suite = "no ciphersuites in common";
constexpr std::string_view no_common_group = "no kx group overlap with client";
constexpr std::string_view no_common_scheme = "no overlapping sigschemes";

// Reads the length-prefixed lists of the ClientHello's extensions. Malformed
// input yields nullopt; OpenSSL then refuses the same bytes with its own
// decode error.
class ExtensionReader {
  public:
    explicit ExtensionReader(std::span<const unsigned char> bytes) : bytes_(bytes) {}

    bool empty() const { return bytes_.empty(); }

    std::optional<std::uint16_t> u16() {
        if (bytes_.size() < 2)
            return std::nullopt;
        const auto value = static_cast<std::uint16_t>(bytes_[0] << 8 | bytes_[1]);
        bytes_ = bytes_.subspan(2);
        return value;
    }

    std::optional<ExtensionReader> prefixed(std::size_t length_size) {
        if (bytes_.size() < length_size)
            return std::nullopt;
        std::size_t length = 0;
        for (std::size_t i = 0; i < length_size; ++i)
            length = length << 8 | bytes_[i];
        if (bytes_.size() - length_size < length)
            return std::nullopt;
        ExtensionReader inner(bytes_.subspan(length_size, length));
        bytes_ = bytes_.subspan(length_size + length);
        return inner;
    }

    std::span<const unsigned char> rest() const { return bytes_; }

  private:
    std::span<const unsigned char> bytes_;
};

std::optional<std::span<const unsigned char>> extension(SSL* ssl, unsigned int type) {
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    if (SSL_client_hello_get0_ext(ssl, type, &data, &length) != 1)
        return std::nullopt;
    return std::span<const unsigned char>(data, length);
}

// A list of 16-bit values behind a length of `length_size` bytes that fills
// the extension, read in place: a hostile hello may list some 30,000 values,
// and nothing here needs more than a look for a few of them. Every such list
// in a ClientHello holds at least one value; an empty one is malformed, not a
// list without a match.
class U16List {
  public:
    static std::optional<U16List> read(std::span<const unsigned char> body,
                                       std::size_t length_size) {
        ExtensionReader reader(body);
        auto list = reader.prefixed(length_size);
        if (!list || !reader.empty() || list->empty() || list->rest().size() % 2 != 0)
            return std::nullopt;
        return U16List(list->rest());
    }

    std::size_t size() const { return bytes_.size() / 2; }

    bool contains(std::uint16_t wanted) const {
        for (std::size_t i = 0; i + 1 < bytes_.size(); i += 2) {
            if (static_cast<std::uint16_t>(bytes_[i] << 8 | bytes_[i + 1]) == wanted)
                return true;
        }
        return false;
    }

  private:
    explicit U16List(std::span<const unsigned char> bytes) : bytes_(bytes) {}

    std::span<const unsigned char> bytes_;
};

// The groups of a key_share extension, read in place as above.
class KeyShares {
  public:
    static std::optional<KeyShares> read(std::span<const unsigned char> body) {
        ExtensionReader reader(body);
        auto shares = reader.prefixed(2);
        if (!shares || !reader.empty())
            return std::nullopt;
        const KeyShares all(shares->rest());
        for (ExtensionReader entries(all.bytes_); !entries.empty();) {
            auto group = entries.u16();
            auto key = entries.prefixed(2);
            // A share holds a key of at least one byte.
            if (!group || !key || key->empty())
                return std::nullopt;
        }
        return all;
    }

    bool contains(std::uint16_t wanted) const {
        for (ExtensionReader entries(bytes_); !entries.empty();) {
            if (entries.u16() == wanted)
                return true;
            (void)entries.prefixed(2);  // steps over the key, checked in read()
        }
        return false;
    }

  private:
    explicit KeyShares(std::span<const unsigned char> bytes) : bytes_(bytes) {}

    std::span<const unsigned char> bytes_;
};

// What a server_name extension holds that the server reports: its first host
// name that is not a DNS name, if any. One pass checks the list's form; names
// after the first bad one are not looked at, since only that one is logged.
struct ServerNameList {
    std::optional<std::string_view> first_illegal;
};

// nullopt when the extension is malformed.
std::optional<ServerNameList> read_server_names(std::span<const unsigned char> body) {
    constexpr unsigned char host_name_type = 0;
    ExtensionReader reader(body);
    auto entries = reader.prefixed(2);
    if (!entries || !reader.empty() || entries->empty())
        return std::nullopt;
    ServerNameList list;
    while (!entries->empty()) {
        const auto type = entries->rest().front();
        (void)entries->prefixed(1);  // steps over the type byte
        auto name = entries->prefixed(2);
        if (!name || name->empty())
            return std::nullopt;
        if (type == host_name_type && !list.first_illegal) {
            const auto bytes = name->rest();
            const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            if (!is_dns_name(text))
                list.first_illegal = text;
        }
    }
    return list;
}

// The name as logged: quoted, and cut after 255 bytes (a DNS name has at most
// 253), so that the line stays under 1.7 KB (each byte written as at most six
// characters) whatever a client sends in up to 64 KiB of hello.
std::string logged_server_name(std::string_view name) {
    constexpr std::size_t logged_bytes = 255;
    if (name.size() <= logged_bytes)
        return qorinlib::quote_debug(name);
    return fmt::format("{}... ({} bytes)", qorinlib::quote_debug(name.substr(0, logged_bytes)),
                       name.size());
}

// OpenSSL takes the first key share in the client's order and the first
// signature scheme in the client's order; the server's order is wanted for
// both, hence the pinning.
//
// The group pinned by the first ClientHello stays for the second one after a
// HelloRetryRequest; OpenSSL itself refuses a second hello without its share.
int pinned_group_index() {
    static const int index = new_ex_data_slot(CRYPTO_EX_INDEX_SSL);
    return index;
}

const KeyExchangeGroup* pinned_group(const SSL* ssl) {
    return static_cast<const KeyExchangeGroup*>(SSL_get_ex_data(ssl, pinned_group_index()));
}

bool pin_group(SSL* ssl, const KeyExchangeGroup& group) {
    // OpenSSL's slot holds a mutable pointer; the group is only ever read.
    return SSL_set_ex_data(ssl, pinned_group_index(), const_cast<KeyExchangeGroup*>(&group)) == 1 &&
           SSL_set1_groups_list(ssl, group.openssl_name) == 1;
}

enum class Verdict { Accept, Refuse, LeaveToOpenssl };

struct Inspection {
    SSL* ssl;
    int* alert;
    // Found while the lengths are checked, logged by check_server_name.
    std::optional<std::string_view> illegal_server_name{};
    // The suite OpenSSL will choose, found by check_suites.
    const CipherSuite* chosen_suite = nullptr;

    Verdict refuse(int alert_description, const std::string_view& reason) {
        record_refusal(ssl, &reason);
        *alert = alert_description;
        return Verdict::Refuse;
    }

    // A refusal that OpenSSL would make too, reported with its reason.
    Verdict refuse_as_library(int alert_description, int library_reason) {
        ERR_raise(ERR_LIB_SSL, library_reason);
        *alert = alert_description;
        return Verdict::Refuse;
    }

    // The lengths that RFC 8446 sets for the lists read below come first: a
    // malformed hello is OpenSSL's to refuse, with its decode_error, never
    // the server's as an incompatible one.
    Verdict check_lengths() {
        const unsigned char* suites = nullptr;
        const std::size_t suites_length = SSL_client_hello_get0_ciphers(ssl, &suites);
        if (suites_length == 0 || suites_length % 2 != 0)
            return Verdict::LeaveToOpenssl;
        const std::pair<unsigned int, std::size_t> lists[] = {
            {TLSEXT_TYPE_supported_versions, 1},
            {TLSEXT_TYPE_supported_groups, 2},
            {TLSEXT_TYPE_signature_algorithms, 2},
        };
        for (const auto& [type, length_size] : lists) {
            auto body = extension(ssl, type);
            if (body && !U16List::read(*body, length_size))
                return Verdict::LeaveToOpenssl;
        }
        if (auto body = extension(ssl, TLSEXT_TYPE_key_share); body && !KeyShares::read(*body))
            return Verdict::LeaveToOpenssl;
        if (auto body = extension(ssl, TLSEXT_TYPE_server_name)) {
            auto names = read_server_names(*body);
            if (!names)
                return Verdict::LeaveToOpenssl;
            illegal_server_name = names->first_illegal;
        }
        return Verdict::Accept;
    }

    // The server name has no say in the handshake; a malformed one is only
    // worth a line, and one line per hello however many names it lists
    // (OpenSSL then refuses a list of several).
    Verdict check_server_name() {
        if (illegal_server_name)
            QLOG_WARN("Illegal SNI hostname received {}", logged_server_name(*illegal_server_name));
        return Verdict::Accept;
    }

    Verdict check_version() {
        if (auto body = extension(ssl, TLSEXT_TYPE_supported_versions)) {
            auto versions = U16List::read(*body, 1);
            if (!versions)
                return Verdict::LeaveToOpenssl;
            if (!versions->contains(tls13_version)) {
                return refuse(SSL_AD_PROTOCOL_VERSION, tls13_not_offered);
            }
            // OpenSSL refuses these itself, but answers a hello of SSL 3.0
            // with handshake_failure, as SSL 3.0 has no protocol_version
            // alert; RFC 8446 (appendix D.5) asks for protocol_version.
            if (SSL_client_hello_get0_legacy_version(ssl) <= ssl3_version) {
                return refuse_as_library(SSL_AD_PROTOCOL_VERSION, SSL_R_BAD_LEGACY_VERSION);
            }
            return Verdict::Accept;
        }
        if (SSL_client_hello_get0_legacy_version(ssl) < tls12_version) {
            return refuse(SSL_AD_PROTOCOL_VERSION, below_tls12);
        }
        return refuse(SSL_AD_PROTOCOL_VERSION, versions_omitted);
    }

    Verdict check_suites() {
        const unsigned char* suites = nullptr;
        const std::size_t length = SSL_client_hello_get0_ciphers(ssl, &suites);
        for (std::size_t i = 0; i + 1 < length; i += 2) {
            const auto suite = static_cast<std::uint16_t>(suites[i] << 8 | suites[i + 1]);
            // OpenSSL follows the client's order as well, since the server's
            // preference option is not set.
            for (const CipherSuite& offered : server_suites) {
                if (offered.code == suite) {
                    chosen_suite = &offered;
                    return Verdict::Accept;
                }
            }
        }
        return refuse(SSL_AD_HANDSHAKE_FAILURE, no_common_suite);
    }

    Verdict choose_group() {
        if (pinned_group(ssl) != nullptr)
            return Verdict::Accept;
        std::optional<U16List> offered;
        if (auto body = extension(ssl, TLSEXT_TYPE_supported_groups)) {
            offered = U16List::read(*body, 2);
            if (!offered)
                return Verdict::LeaveToOpenssl;
        }
        std::optional<KeyShares> shared;
        if (auto body = extension(ssl, TLSEXT_TYPE_key_share)) {
            shared = KeyShares::read(*body);
            if (!shared)
                return Verdict::LeaveToOpenssl;
        }
        // A share for one of the server's groups, in the server's order;
        // failing that, a listed group, for which OpenSSL then asks with a
        // HelloRetryRequest because the pinned group has no share.
        for (const auto& group : server_groups) {
            if (shared && shared->contains(group.code))
                return pin_group(ssl, group) ? Verdict::Accept : Verdict::LeaveToOpenssl;
        }
        for (const auto& group : server_groups) {
            if (offered && offered->contains(group.code))
                return pin_group(ssl, group) ? Verdict::Accept : Verdict::LeaveToOpenssl;
        }
        return refuse(SSL_AD_HANDSHAKE_FAILURE, no_common_group);
    }

    Verdict choose_signature_scheme(std::span<const SignatureScheme> key_schemes) {
        std::optional<U16List> offered;
        if (auto body = extension(ssl, TLSEXT_TYPE_signature_algorithms)) {
            offered = U16List::read(*body, 2);
            if (!offered)
                return Verdict::LeaveToOpenssl;
        }
        for (const SignatureScheme& scheme : key_schemes) {
            if (!offered || !offered->contains(scheme.code))
                continue;
            const std::string name(scheme.openssl_name);
            if (SSL_set1_sigalgs_list(ssl, name.c_str()) != 1)
                return Verdict::LeaveToOpenssl;
            return offered->size() > long_scheme_list ? match_schemes_in_one_pass()
                                                      : Verdict::Accept;
        }
        return refuse(SSL_AD_HANDSHAKE_FAILURE, no_common_scheme);
    }

    // OpenSSL matches the client's schemes against the server's by looking
    // each of the client's up in its table, twice: for the 32,767 a hello can
    // list, about a millisecond, more than the handshake's own signing. In the
    // server's order it looks up the one pinned scheme and scans the client's
    // list. That order is OpenSSL's cipher preference option, which also
    // decides the suite: pinning the suite the client prefers (as chosen
    // above) first leaves the handshake's outcome as it was. Only long lists
    // take this path; every ordinary hello is negotiated as before.
    Verdict match_schemes_in_one_pass() {
        if (chosen_suite == nullptr || SSL_set_ciphersuites(ssl, chosen_suite->openssl_name) != 1)
            return Verdict::LeaveToOpenssl;
        SSL_set_options(ssl, SSL_OP_CIPHER_SERVER_PREFERENCE);
        return Verdict::Accept;
    }

    // OpenSSL sends tickets also to a client that cannot use them for a
    // resumption with a fresh key exchange.
    void limit_tickets() {
        bool dhe_resumption = false;
        if (auto body = extension(ssl, TLSEXT_TYPE_psk_kex_modes)) {
            ExtensionReader reader(*body);
            if (auto modes = reader.prefixed(1)) {
                const auto listed = modes->rest();
                dhe_resumption =
                    std::find(listed.begin(), listed.end(), psk_dhe_ke) != listed.end();
            }
        }
        SSL_set_num_tickets(ssl, dhe_resumption ? 1 : 0);
    }
};

using SchemeList = std::span<const SignatureScheme>;

const std::array<SchemeList, 4> schemes_by_key_type{
    signature_schemes_of(SigningKeyType::Rsa),
    signature_schemes_of(SigningKeyType::EcdsaP256),
    signature_schemes_of(SigningKeyType::EcdsaP384),
    signature_schemes_of(SigningKeyType::Ed25519),
};

int inspect_client_hello(SSL* ssl, int* alert, void* key_schemes) {
    Inspection hello{ssl, alert};
    for (auto step :
         {&Inspection::check_lengths, &Inspection::check_server_name, &Inspection::check_version,
          &Inspection::check_suites, &Inspection::choose_group}) {
        const Verdict verdict = (hello.*step)();
        if (verdict == Verdict::Refuse)
            return SSL_CLIENT_HELLO_ERROR;
        if (verdict == Verdict::LeaveToOpenssl)
            return SSL_CLIENT_HELLO_SUCCESS;
    }
    const Verdict verdict =
        hello.choose_signature_scheme(*static_cast<const SchemeList*>(key_schemes));
    if (verdict == Verdict::Refuse)
        return SSL_CLIENT_HELLO_ERROR;
    hello.limit_tickets();
    return SSL_CLIENT_HELLO_SUCCESS;
}

int on_client_hello(SSL* ssl, int* alert, void* key_schemes) {
    const auto verdict = within_callback(
        [&]() -> std::optional<int> { return inspect_client_hello(ssl, alert, key_schemes); },
        std::optional<int>{});
    if (verdict)
        return *verdict;
    // A failure of our own (memory, most likely) ends this handshake only.
    *alert = SSL_AD_INTERNAL_ERROR;
    return SSL_CLIENT_HELLO_ERROR;
}

}  // namespace

void inspect_client_hellos(SSL_CTX* context, SigningKeyType key_type) {
    const SchemeList& key_schemes = schemes_by_key_type[static_cast<std::size_t>(key_type)];
    // OpenSSL's callback argument is mutable; the list is only ever read.
    SSL_CTX_set_client_hello_cb(context, on_client_hello, const_cast<SchemeList*>(&key_schemes));
}

}  // namespace qorin::tls
