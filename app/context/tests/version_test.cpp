// Semantic version parsing and precedence: the updater's "is the feed's launcher newer" rests on it.
#include <gtest/gtest.h>

#include "hy/context/config.hpp"
#include "hy/context/version.hpp"

namespace hy::context {
namespace {

// Parses both texts and orders them, and flags the pair when either text fails to parse.
std::strong_ordering order(std::string_view a, std::string_view b) {
    auto left = parse_semantic_version(a), right = parse_semantic_version(b);
    EXPECT_TRUE(left && right) << a << " / " << b;
    return compare(*left, *right);
}

TEST(SemanticVersionTest, PrecedenceFollowsNumbersThenPreReleases) {
    struct Case {
        std::string_view lower, higher;
    };
    // The pairs include cases that plain string order gets wrong, such as 1.2.9 against 1.2.10,
    // and the pre-release rules: numeric below alphanumeric, fewer parts below more, and numbers
    // by value (2 < 11).
    const Case cases[] = {
        {"0.1.0", "0.1.1"},
        {"1.2.9", "1.2.10"},
        {"1.9.0", "1.10.0"},
        {"9.0.0", "10.0.0"},
        {"1.0.0-alpha", "1.0.0"},
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-rc.1", "1.0.0"},
        {"0.1.0", "0.2.0-beta"},
    };
    // Each pair is checked in both directions, so an ordering that is not antisymmetric shows up.
    for (auto [lower, higher] : cases) {
        EXPECT_EQ(order(lower, higher), std::strong_ordering::less) << lower << " < " << higher;
        EXPECT_EQ(order(higher, lower), std::strong_ordering::greater) << higher << " > " << lower;
    }
    // The parser drops build metadata, so it never affects order.
    EXPECT_EQ(order("1.2.3+build.7", "1.2.3"), std::strong_ordering::equal);
    EXPECT_EQ(order("1.2.3", "1.2.3"), std::strong_ordering::equal);
}

TEST(SemanticVersionTest, RejectsWhatIsNotAVersion) {
    // Each text breaks one rule: wrong part count, a leading zero, a non-digit, a prefix, an empty
    // pre-release or build, an empty identifier, a numeric identifier with a leading zero, a
    // trailing space, or a number beyond 64 bits.
    for (std::string_view text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "v1.2.3", "1.2.3-", "1.2.3-a..b",
                                  "1.2.3-01", "1.2.3+", "-1.2.3", "1.2.3 ", "99999999999999999999.0.0"}) {
        EXPECT_FALSE(parse_semantic_version(text)) << text;
    }
    // With a pre-release and a build together, the build is dropped and the pre-release is kept as
    // its raw text.
    auto parsed = parse_semantic_version("12.0.3-rc.1+linux");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->major, 12u);
    EXPECT_EQ(parsed->patch, 3u);
    EXPECT_EQ(parsed->pre_release, "rc.1");
}

TEST(AppConfigTest, TheBuiltInConfigurationHoldsTogether) {
    // An empty table is enough, because generate_context only stores its address.
    FileTable none;
    auto config = generate_context(none);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->version_parts.minor, 1u);
    // The key comes from HY_UPDATE_PUBKEY at build time, so this checks the length that the build
    // setting supplies.
    EXPECT_EQ(config->update_public_key.size(), 152u);
    EXPECT_EQ(config->window.width, 1280);
    EXPECT_EQ(config->window.min_height, 640);
}

}  // namespace
}  // namespace hy::context
