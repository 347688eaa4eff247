// Reads a whole credential file as the loaders do: every call either yields
// an item, the end, or an error with a description, and always moves forward.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tls/pem_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    std::size_t position = 0;
    for (;;) {
        const std::size_t before = position;
        auto item = qorin::tls::read_pem_item(file, position);
        if (position > file.size())
            std::abort();
        if (!item) {
            if (item.error().display().empty())
                std::abort();
            return 0;
        }
        if (!*item)
            return position == file.size() ? 0 : (std::abort(), 0);
        // An item consumes at least its begin and end lines.
        if (position <= before)
            std::abort();
    }
}
