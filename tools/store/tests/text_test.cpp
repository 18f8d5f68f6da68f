// The store's text checks: what is valid UTF-8, and which creation times can be compared and how.
#include <gtest/gtest.h>

#include "hy/store/text.hpp"

namespace hy::store {
namespace {

TEST(Utf8, WellFormedSequencesOnly) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ASCII", true},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE", true},  // two, three and four bytes
        {"\xF4\x8F\xBF\xBF", true},                           // U+10FFFF
        {"\xC3", false},                                      // cut short
        {"\xE2\x82", false},
        {"\x80", false},              // a continuation byte alone
        {"\xC0\x80", false},          // overlong NUL
        {"\xE0\x80\xAF", false},      // overlong '/'
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"ok\xFF", false},
        {"\xE2\x28\xA1", false},  // a lead followed by ASCII
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << testing::PrintToString(text);
}

TEST(Times, Rfc3339TextsAreReadAndOthersAreNot) {
    const char* good[] = {"2026-12-14T10:00:00Z", "2026-12-14t10:00:00z", "2026-12-14T10:00:00.123456789123Z",
                          "2024-02-29T00:00:00Z", "2000-02-29T23:59:60Z", "2026-12-14T10:00:00-11:30"};
    for (const char* text : good) EXPECT_TRUE(parse_time(text)) << text;
    const char* bad[] = {"",
                         "yesterday",
                         "2026-12-14",
                         "2026-12-14 10:00:00Z",
                         "2026-12-14T10:00:00",
                         "2026-12-14T10:00Z",
                         "2026-12-14T10:00:00.Z",
                         "2026-12-14T24:00:00Z",
                         "2026-13-01T00:00:00Z",
                         "2026-02-29T00:00:00Z",
                         "2100-02-29T00:00:00Z",
                         "2026-04-31T00:00:00Z",
                         "2026-12-14T10:00:00+0100",
                         "2026-12-14T10:00:00Z ",
                         "+2026-12-14T10:00:00Z"};
    for (const char* text : bad) EXPECT_FALSE(parse_time(text)) << text;
}

TEST(Times, CompareAsMomentsNotAsText) {
    // The same moment written three ways.
    EXPECT_EQ(parse_time("2026-12-14T10:00:00Z"), parse_time("2026-12-14T12:30:00+02:30"));
    EXPECT_EQ(parse_time("2026-12-14T10:00:00Z"), parse_time("2026-12-13T23:00:00-11:00"));
    // Text order and time order disagree here.
    EXPECT_LT(parse_time("2026-12-14T10:00:00+05:00"), parse_time("2026-12-14T06:00:00Z"));
    EXPECT_LT(parse_time("2026-12-14T10:00:00Z"), parse_time("2026-12-14T10:00:00.5Z"));
    EXPECT_LT(parse_time("1969-12-31T23:59:59Z"), parse_time("1970-01-01T00:00:00Z"));
    EXPECT_EQ(parse_time("1970-01-01T00:00:00Z")->seconds, 0);
    EXPECT_EQ(parse_time("2026-12-14T10:00:00.25Z")->nanos, 250000000u);
}

}  // namespace
}  // namespace hy::store
