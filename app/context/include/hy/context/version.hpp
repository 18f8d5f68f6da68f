// Semantic versions ("1.2.10", "1.0.0-beta.2", build metadata after "+" ignored): parsing and precedence, for the
// package information and the updater's "is the feed's launcher newer" test.
//
// Threads: pure functions.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hy::context {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // "" when none
};

// None when the text is not MAJOR.MINOR.PATCH with an optional "-pre.release" and "+build".
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: numbers first, then a version with a pre-release below the same version without one, pre-release
// identifiers compared one by one (numeric ones as numbers and below alphanumeric ones).
std::strong_ordering compare(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace hy::context
