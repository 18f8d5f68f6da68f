/*
 * Case mapping and case-blind comparison that pass text byte by byte through ascii_lower and
 * ascii_upper.
 */
#include "hy/core/util/ascii.hpp"

#include <algorithm>

namespace hy::core {

std::string lowercase_ascii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = ascii_lower(c);
    return lower;
}

std::string uppercase_ascii(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = ascii_upper(c);
    return upper;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Both sides are folded by ascii_lower before each pair of bytes is compared.
    return std::ranges::equal(a, b, {}, ascii_lower, ascii_lower);
}

}  // namespace hy::core
