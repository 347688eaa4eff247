// Any text either fails to decode or is the one canonical encoding of what it
// decodes to, with some or all of its '=' padding left off.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tls/base64_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto decoded = qorin::tls::decode_base64(text);
    if (!decoded) {
        // Every failure carries the description the key loaders show.
        if (decoded.error().display().empty())
            std::abort();
        return 0;
    }

    std::string canonical(4 * ((decoded->size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(canonical.data()),
                                       decoded->data(), static_cast<int>(decoded->size()));
    canonical.resize(static_cast<std::size_t>(length));
    if (!canonical.starts_with(text))
        std::abort();
    if (canonical.find_first_not_of('=', text.size()) != std::string::npos)
        std::abort();
    return 0;
}
