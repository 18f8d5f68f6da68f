/*
 * Tests the readers and writers of the client's JSON records: profiles, channel entries with their
 * build summaries, and news items. Each reader takes either an object (by field name, ignoring
 * unknown fields and refusing duplicates) or an array (by position, with trailing optional fields
 * left off), and fails with a message whose opening words the tests pin. `read_text` wraps a
 * `JsonReader` around text for the readers that take a reader rather than a string. The writers
 * are checked for exact text, since the ordered ones keep declaration order while
 * `profile_to_value` sorts its keys.
 */
#include "hy/client/records.hpp"

#include <gtest/gtest.h>

namespace hy::client {
namespace {

using hy::core::JsonReader;

// Builds a reader over the text and hands it to any reader function, so one helper serves both
// `read_channel_info` and `read_news_item`.
template <class Read>
auto read_text(std::string_view json, Read read) {
    JsonReader reader(json);
    return read(reader);
}

// Fields are written in `Profile`'s declaration order, the order `profile_to_json` writes, so the
// round trip can compare the text exactly.
constexpr std::string_view kProfile =
    R"({"discordId":"42","name":"Ada","username":"ada","avatar":"https://a/1.png","tester":true,"admin":false,)"
    R"("channels":["live","test"],"requested":true})";

TEST(Records, AProfileRoundTripsInDeclarationOrder) {
    const auto profile = profile_from_json(kProfile);
    ASSERT_TRUE(profile) << profile.error();
    // Aggregate order: discordId, name, username, avatar, tester, admin, channels, requested.
    EXPECT_EQ(*profile, (Profile{"42", "Ada", "ada", "https://a/1.png", true, false, {"live", "test"}, true}));
    EXPECT_EQ(profile_to_json(*profile), kProfile);
    // The value's dump lists keys alphabetically, so this writer differs from `profile_to_json`
    // only in order.
    EXPECT_EQ(profile_to_value(*profile).dump(),
              R"({"admin":false,"avatar":"https://a/1.png","channels":["live","test"],"discordId":"42",)"
              R"("name":"Ada","requested":true,"tester":true,"username":"ada"})");
    // Escaped quotes, non-ASCII bytes, empty strings and an empty channel list must all survive
    // writing and reading back.
    const Profile odd{"\"q\"", "N\xC3\xA9", "", "", false, true, {}, false};
    EXPECT_EQ(profile_from_json(profile_to_json(odd)), odd);
}

TEST(Records, ProfileFaultsAndDefaults) {
    struct Case {
        std::string json;
        std::string fault;  // empty: readable
    };
    // Every required field but `username` and `requested`, which proves those two are optional.
    const std::string base = R"("discordId":"1","name":"n","avatar":"a","tester":false,"admin":false,"channels":[])";
    // A fault of "?" means reading must fail but its text is not pinned. Unknown fields of any
    // shape are skipped; a duplicate is refused even for an unknown key; null is refused where a
    // string is expected. The array form takes seven or eight elements: nine fails with "at most
    // 8", three with "8 elements".
    const std::vector<Case> cases = {
        {"{" + base + "}", ""},
        {"{" + base + R"(,"unknown":{"deep":[null,{"x":1}]},"size":-3.5})", ""},
        {R"({"discordId":"1","name":"n","tester":false,"admin":false,"channels":[]})", "missing field `avatar`"},
        {"{" + base + R"(,"avatar":"b"})", "duplicate field `avatar`"},
        {"{" + base + R"(,"x":1,"x":2})", "duplicate field `x`"},
        {R"({"discordId":"1","name":"n","avatar":null,"tester":false,"admin":false,"channels":[]})", "?"},
        {R"({"discordId":"1","name":"n","username":null,"avatar":"a","tester":false,"admin":false,"channels":[]})",
         "?"},
        {R"({"discordId":"1","name":"n","avatar":"a","tester":1,"admin":false,"channels":[]})", "?"},
        {R"({"discordId":"1","name":"n","avatar":"a","tester":true,"admin":false,"channels":["a",2]})", "?"},
        {R"({"discordId":"1","name":"n","avatar":"a","tester":true,"admin":false,"channels":"live"})",
         "invalid type: string, expected a sequence"},
        {"null", "invalid type: null, expected struct Profile"},
        {"[]", "invalid length 0, expected struct Profile with 8 elements"},
        {R"(["1","n","u","a",true,false,["live"]])", ""},
        {R"(["1","n","u","a",true,false,["live"],true,1])",
         "invalid length 9, expected struct Profile with at most 8 elements"},
        {R"(["1","n","u"])", "invalid length 3, expected struct Profile with 8 elements"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto profile = profile_from_json(c.json);
        if (c.fault.empty()) {
            EXPECT_TRUE(profile) << profile.error();
        } else {
            ASSERT_FALSE(profile);
            if (c.fault != "?") {
                // Only the opening words are pinned, so the message may carry more after them.
                EXPECT_TRUE(profile.error().starts_with(c.fault)) << profile.error();
            }
        }
    }
    // Absent optional fields default: an empty username and `requested` false.
    const auto defaults = profile_from_json("{" + base + "}");
    EXPECT_EQ(defaults->username, "");
    EXPECT_FALSE(defaults->requested);
    // A seven-element array leaves off `requested`, which then reads as false.
    const auto array = profile_from_json(R"(["1","n","u","a",true,false,["live"]])");
    EXPECT_EQ(*array, (Profile{"1", "n", "u", "a", true, false, {"live"}, false}));
}

TEST(Records, Channels) {
    const auto read = [](std::string_view json) { return read_text(json, read_channel_info); };
    // A null build and an absent `promotedAt` both read as nullopt; an absent `allowed` reads as
    // false.
    const auto bare = read(R"({"id":"live","label":"Live","build":null})");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(*bare, (ChannelInfo{"live", "Live", std::nullopt, std::nullopt, false}));

    // `totalSize` takes the largest 64-bit unsigned value, and a build with only id and fileCount
    // fills its other strings with empty text and its stored size with zero.
    const auto full = read(R"({"id":"test","label":"Test","promotedAt":"2026-01-02T03:04:05Z","allowed":true,)"
                           R"("build":{"id":"b1","fileCount":3,"totalSize":18446744073709551615}})");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->promotedAt, "2026-01-02T03:04:05Z");
    EXPECT_TRUE(full->allowed);
    EXPECT_EQ(full->build, (BuildSummary{"b1", "", "", "", "", 3, 18446744073709551615ull, 0}));

    // In the array form the third position takes a build in its own array form, and trailing
    // fields may be left off.
    EXPECT_TRUE(read(R"(["live","Live",null,null,true])"));
    EXPECT_TRUE(read(R"(["live","Live",["b"]])"));
    // Refused: a negative, fractional, quoted or exponent-written count (even 1e2, which is
    // whole), a size one past the 64-bit range, a build without an id, a numeric `promotedAt`, a
    // null `allowed`, and a missing label.
    for (const std::string bad :
         {R"({"id":"x","label":"y","build":{"id":"b","fileCount":-1}})",
          R"({"id":"x","label":"y","build":{"id":"b","fileCount":3.5}})",
          R"({"id":"x","label":"y","build":{"id":"b","fileCount":"3"}})",
          R"({"id":"x","label":"y","build":{"id":"b","fileCount":1e2}})",
          R"({"id":"x","label":"y","build":{"id":"b","totalSize":18446744073709551616}})",
          R"({"id":"x","label":"y","build":{"version":"1"}})", R"({"id":"x","label":"y","promotedAt":5})",
          R"({"id":"x","label":"y","allowed":null})", R"({"id":"x"})"})
        EXPECT_FALSE(read(bad)) << bad;
    const auto wrongBuild = read(R"({"id":"x","label":"y","build":"b1"})");
    ASSERT_FALSE(wrongBuild);
    EXPECT_TRUE(wrongBuild.error().starts_with("invalid type: string, expected struct BuildSummary"))
        << wrongBuild.error();
}

TEST(Records, NewsAndWriters) {
    // The unknown `size` is skipped, and the absent `tag` and `by` read as empty.
    const auto item = read_text(R"({"id":"n1","title":"T","body":"B","at":"2026","size":7})", read_news_item);
    ASSERT_TRUE(item) << item.error();
    EXPECT_EQ(*item, (NewsItem{"n1", "T", "B", "", "2026", ""}));
    // The ordered writer keeps declaration order and writes empty fields rather than leaving them
    // out.
    EXPECT_EQ(news_item_to_ordered(*item).dump(), R"({"id":"n1","title":"T","body":"B","tag":"","at":"2026","by":""})");
    // `body` is required, so leaving it out fails.
    EXPECT_FALSE(read_text(R"({"id":"n1","title":"T","at":"2026"})", read_news_item));
    const auto wrong = read_text("5", read_news_item);
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().starts_with("invalid type: number, expected struct NewsItem")) << wrong.error();

    // An absent build is written as JSON null; a present one writes all eight fields in
    // declaration order.
    EXPECT_EQ(build_summary_to_ordered(std::nullopt).dump(), "null");
    EXPECT_EQ(build_summary_to_ordered(BuildSummary{"b", "1.0", "c", "n", "Game.exe", 2, 30, 20}).dump(),
              R"({"id":"b","version":"1.0","createdAt":"c","notes":"n","exe":"Game.exe","fileCount":2,)"
              R"("totalSize":30,"storedSize":20})");
}

}  // namespace
}  // namespace hy::client
