/*
 * Scores the typed name against each known one and keeps the best above a fixed threshold. The
 * score grows with the bytes that both names share at nearby positions, drops when these come in a
 * different order, and gains a bonus for a common start.
 */
#include "main/similar_name.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace qorin {

namespace {

// Jaro-Winkler similarity in [0, 1], over bytes: option names are ASCII.
double jaro_winkler(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty())
        return a == b ? 1.0 : 0.0;
    // How far apart two equal bytes may stand and still match: lengths 11 and 13 give 13 / 2 - 1 =
    // 5. The inner max keeps the unsigned subtraction from wrapping when both names have one byte.
    const std::size_t window = std::max<std::size_t>(std::max(a.size(), b.size()) / 2, 1) - 1;
    std::vector<bool> a_matched(a.size()), b_matched(b.size());
    std::size_t matches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::size_t from = i > window ? i - window : 0;
        const std::size_t to = std::min(b.size(), i + window + 1);
        for (std::size_t j = from; j < to; ++j) {
            if (!b_matched[j] && a[i] == b[j]) {
                a_matched[i] = b_matched[j] = true;
                ++matches;
                break;
            }
        }
    }
    if (matches == 0)
        return 0.0;
    // Pairs the matched bytes of both names in order. Each match marked one byte on either side,
    // so `j` always finds a partner before the end of `b`.
    std::size_t half_transpositions = 0;
    for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
        if (!a_matched[i])
            continue;
        while (!b_matched[j])
            ++j;
        if (a[i] != b[j])
            ++half_transpositions;
        ++j;
    }
    const double m = static_cast<double>(matches);
    // "martha" and "marhta" match in 6 bytes with 2 out of place, which is one transposition: (6/6
    // + 6/6 + 5/6) / 3 = 0.944. The common start "mar" then lifts it to 0.944 + 0.3 * 0.056 =
    // 0.961.
    const double jaro = (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
                         (m - static_cast<double>(half_transpositions / 2)) / m) /
                        3.0;
    std::size_t prefix = 0;
    while (prefix < 4 && prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix])
        ++prefix;
    return jaro + static_cast<double>(prefix) * 0.1 * (1.0 - jaro);
}

// Close enough that a typo is the likely story ("listen-port"), far enough
// that unrelated words draw no suggestion.
constexpr double suggestion_threshold = 0.8;

}  // namespace

std::optional<std::string_view> similar_name(std::string_view typed,
                                             std::span<const std::string_view> known) {
    std::optional<std::string_view> best;
    // Starting at the threshold with a strict comparison drops a score of exactly 0.8, and of
    // equal scores the first name wins.
    double best_score = suggestion_threshold;
    for (std::string_view name : known) {
        const double score = jaro_winkler(typed, name);
        if (score > best_score) {
            best = name;
            best_score = score;
        }
    }
    return best;
}

}  // namespace qorin
