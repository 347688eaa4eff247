/*
 * Renders a duration in the largest unit that it fills at least once, keeping the exact remainder
 * as decimals.
 */
#include <fmt/format.h>

#include "qorinlib/log_archive.hpp"

namespace qorinlib::logger {

std::string elapsed_time_text(std::chrono::nanoseconds elapsed) {
    struct Unit {
        std::int64_t nanos;
        int fraction_digits;
        std::string_view name;
    };
    // "\u00B5" is the micro sign; the Greek mu (U+03BC) looks alike but is not it.
    static constexpr Unit units[] = {
        {1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "\u00B5s"}, {1, 0, "ns"}};

    // Negative durations count as 0, which only the last row accepts, giving "0ns".
    const std::int64_t total = elapsed.count() < 0 ? 0 : elapsed.count();
    for (const Unit& unit : units) {
        if (total < unit.nanos && unit.nanos != 1)
            continue;
        std::string text = fmt::format("{}", total / unit.nanos);
        if (const std::int64_t rest = total % unit.nanos; rest != 0) {
            // Zero padding keeps the place value: 1,050,000 ns leaves 50,000, padded to "050000"
            // and trimmed to "05", so the text is "1.05ms".
            std::string fraction = fmt::format("{:0{}}", rest, unit.fraction_digits);
            fraction.erase(fraction.find_last_not_of('0') + 1);
            text += '.';
            text += fraction;
        }
        text += unit.name;
        return text;
    }
    return "0ns";
}

}  // namespace qorinlib::logger
