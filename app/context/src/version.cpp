/*
 * Parses semantic-version text into three numbers plus a pre-release string, and orders two parsed
 * versions. Parsing peels the text from the right. The build part after the first '+' is checked
 * and dropped, then the pre-release after the first '-' is checked and kept as text. What is left
 * must be exactly three plain numbers. Comparing splits the kept pre-release again and relies on
 * the checks the parser made.
 */
#include "hy/context/version.hpp"

#include <charconv>
#include <vector>

namespace hy::context {

namespace {

// A number without a leading zero (except "0" itself), fitting 64 bits.
std::optional<std::uint64_t> number(std::string_view text) {
    // Leading zeros are refused before from_chars, which would read "01" as 1; a value above
    // 2^64-1 makes from_chars report an error.
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters, such as the space in "3 ", leave end short of the text's end and are
    // refused.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Always yields at least one part, with an empty part wherever separators meet or end the text:
// "a..b" gives "a", "", "b", and identifier() then refuses the empty one.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

bool identifier(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// An empty text counts as all digits; in the parser, identifier() has already refused empty parts
// by the time this runs.
bool all_digits(std::string_view text) { return text.find_first_not_of("0123456789") == std::string_view::npos; }

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    // Build metadata is checked and then dropped, so "1.2.3+build.7" compares equal to "1.2.3";
    // "1.2.3+" fails because split yields one empty part.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto part : split(text.substr(plus + 1), '.'))
            if (!identifier(part)) return std::nullopt;
        text = text.substr(0, plus);
    }
    SemanticVersion version;
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.'))
            if (!identifier(part) || (all_digits(part) && !number(part))) return std::nullopt;
        version.pre_release = text.substr(dash + 1);
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::strong_ordering compare(const SemanticVersion& a, const SemanticVersion& b) {
    if (auto order = a.major <=> b.major; order != 0) return order;
    if (auto order = a.minor <=> b.minor; order != 0) return order;
    if (auto order = a.patch <=> b.patch; order != 0) return order;
    // When either side has no pre-release, that side ranks higher because true is above false:
    // 1.0.0 > 1.0.0-rc.1, and two empty pre-releases are equal.
    if (a.pre_release.empty() || b.pre_release.empty()) return a.pre_release.empty() <=> b.pre_release.empty();
    const auto left = split(a.pre_release, '.'), right = split(b.pre_release, '.');
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        const bool left_number = all_digits(left[i]), right_number = all_digits(right[i]);
        if (left_number && right_number) {
            // For parsed versions number() cannot fail here: the parser refused numeric
            // identifiers with leading zeros or more than 64 bits.
            if (auto order = *number(left[i]) <=> *number(right[i]); order != 0) return order;
        } else if (left_number != right_number) {
            return left_number ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto order = left[i].compare(right[i]) <=> 0; order != 0) {
            return order;
        }
    }
    // When all shared parts are equal, the longer list wins, so alpha < alpha.1.
    return left.size() <=> right.size();
}

}  // namespace hy::context
