// The known name that a mistyped one was most likely meant to be, for the
// command line's "a similar argument exists" tip.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace qorin {

// The known name closest to `typed`, or nothing when none is close enough that
// a typo is the likely story.
std::optional<std::string_view> similar_name(std::string_view typed,
                                             std::span<const std::string_view> known);

}  // namespace qorin
