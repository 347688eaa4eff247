/*
 * Turns the PEM files into DER: each loader reads its whole file into a wiped buffer, then a
 * shared loop walks the sections and keeps those of the wanted kind. Read, parse and key-count
 * failures each get their own message text.
 */
#include "tls/credential_files.hpp"

#include <string_view>

#include "tls/file_contents.hpp"
#include "tls/pem_reader.hpp"

namespace qorin::tls {

namespace {

// The view borrows the buffer, so `contents` must outlive it; the loaders hold theirs until the
// sections are decoded.
std::string_view as_text(const WipedText& contents) {
    return std::string_view(contents.data(), contents.size());
}

// Every item of `data` whose kind is `wanted`, in file order; fails with
// `parse_failure` when the file is not well-formed.
CredentialResult<std::vector<DerBytes>> items_of_kind(std::string_view data, PemKind wanted,
                                                      std::string_view parse_failure) {
    std::vector<DerBytes> kept;
    std::size_t position = 0;
    for (;;) {
        auto item = read_pem_item(data, position);
        if (!item)
            return credential_failure(parse_failure, item.error());
        // The end of the data is not a failure: a file without a wanted section gives an empty
        // list.
        if (!item->has_value())
            return kept;
        if ((*item)->kind == wanted)
            kept.push_back(std::move((*item)->der));
    }
}

}  // namespace

CredentialResult<CertificateChain> load_certificate_chain(const std::string& path) {
    auto contents = read_file_contents(path);
    if (!contents)
        return credential_failure("Failed to read cert", contents.error());
    return items_of_kind(as_text(*contents), PemKind::Certificate, "Failed to parse cert.pem");
}

CredentialResult<PrivateKeyDer> load_private_key(const std::string& path) {
    auto contents = read_file_contents(path);
    if (!contents)
        return credential_failure("Failed to read key", contents.error());
    auto keys = items_of_kind(as_text(*contents), PemKind::PrivateKey, "Failed to parse key.pem");
    if (!keys)
        return keys.error();
    // Only PKCS #8 sections count here, so a file with just an "RSA PRIVATE KEY" section has zero
    // keys and fails, as does one with two.
    if (keys->size() != 1)
        return credential_failure("Expected a single private key");
    return PrivateKeyDer{std::move(keys->front())};
}

}  // namespace qorin::tls
