// Written by hand because the credential file format is fixed down to the
// byte (line ends, the begin-line rule, the prefix match of the end line,
// which trailing bytes a body line loses, every section decoded whatever its
// label); OpenSSL's PEM reader accepts and rejects different files.
#include "tls/pem_reader.hpp"

#include <string>

#include "tls/base64_decoder.hpp"

namespace qorin::tls {

namespace {

constexpr std::string_view begin_prefix = "-----BEGIN ";

std::optional<PemKind> kind_of_label(std::string_view label) {
    if (label == "CERTIFICATE")
        return PemKind::Certificate;
    if (label == "RSA PRIVATE KEY")
        return PemKind::RsaPrivateKey;
    if (label == "PRIVATE KEY")
        return PemKind::PrivateKey;
    if (label == "EC PRIVATE KEY")
        return PemKind::EcPrivateKey;
    if (label == "X509 CRL")
        return PemKind::CertificateRevocation;
    return std::nullopt;
}

bool is_line_end_or_blank(char c) {
    return c == '\n' || c == '\r' || c == ' ';
}

// The bytes up to and including the first LF or CR, or the rest of the data.
std::string_view take_line(std::string_view data, std::size_t& position) {
    const std::size_t end = data.find_first_of("\n\r", position);
    const std::size_t length =
        end == std::string_view::npos ? data.size() - position : end + 1 - position;
    const std::string_view line = data.substr(position, length);
    position += length;
    return line;
}

qorinlib::Error invalid_data(std::string description) {
    return qorinlib::Error::custom(qorinlib::ErrorKind::InvalidData, std::move(description));
}

// The label of a begin line: the line must end in exactly five dashes,
// counted backwards over any mix of dashes, blanks and line ends.
qorinlib::Result<std::string_view> begin_line_label(std::string_view line) {
    std::size_t dash_count = 0;
    std::size_t leftmost_dash = line.size();
    for (std::size_t i = line.size(); i-- > 0;) {
        if (line[i] == '-') {
            ++dash_count;
            leftmost_dash = i;
        } else if (!is_line_end_or_blank(line[i])) {
            break;
        }
    }
    if (dash_count != 5) {
        return invalid_data("illegal section start: " + qorinlib::quote_debug(line));
    }
    return line.substr(begin_prefix.size(), leftmost_dash - begin_prefix.size());
}

}  // namespace

qorinlib::Result<std::optional<PemItem>> read_pem_item(std::string_view data,
                                                       std::size_t& position) {
    std::optional<std::string> end_marker;
    std::string label;
    // Holds the key's Base64 text when the key file is read.
    WipedText body;
    while (position < data.size()) {
        const std::string_view line = take_line(data, position);

        if (line.starts_with(begin_prefix)) {
            auto begin_label = begin_line_label(line);
            if (!begin_label)
                return begin_label.error();
            // A section left open is abandoned, but its body text stays.
            label = *begin_label;
            end_marker = "-----END " + label + "-----";
            continue;
        }
        if (!end_marker)
            continue;

        if (line.starts_with(*end_marker)) {
            auto der = decode_base64(std::string_view(body.data(), body.size()));
            if (!der)
                return der.error();
            if (auto kind = kind_of_label(label)) {
                return std::optional<PemItem>(PemItem{*kind, std::move(*der)});
            }
            end_marker.reset();
            body.clear();
            continue;
        }

        std::size_t kept = line.size();
        while (kept > 0 && is_line_end_or_blank(line[kept - 1]))
            --kept;
        body.insert(body.end(), line.begin(), line.begin() + static_cast<std::ptrdiff_t>(kept));
    }
    if (end_marker) {
        return invalid_data("section end " + qorinlib::quote_debug(*end_marker) + " missing");
    }
    return std::optional<PemItem>();
}

}  // namespace qorin::tls
