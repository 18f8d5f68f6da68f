// The store's times: which creation times can be read, and how they compare.
#include <gtest/gtest.h>

#include "hy/store/text.hpp"

namespace hy::store {
namespace {

TEST(Times, Rfc3339TextsAreReadAndOthersAreNot) {
    // Accepted forms include lowercase separators, a twelve-digit fraction, leap days in 2024 and
    // 2000 (a century divisible by 400), a leap second of 60, and a negative offset with minutes.
    const char* good[] = {"2026-12-14T10:00:00Z", "2026-12-14t10:00:00z", "2026-12-14T10:00:00.123456789123Z",
                          "2024-02-29T00:00:00Z", "2000-02-29T23:59:60Z", "2026-12-14T10:00:00-11:30"};
    for (const char* text : good) EXPECT_TRUE(parse_time(text)) << text;
    // Rejected forms include a missing seconds field, an empty fraction, hour 24, month 13, Feb 29
    // in 2026 and 2100, April 31, an offset without its colon, and surrounding text.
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
    // 23:00 at -11:00 on the 13th adds eleven hours, reaching 10:00 UTC on the 14th.
    EXPECT_EQ(parse_time("2026-12-14T10:00:00Z"), parse_time("2026-12-13T23:00:00-11:00"));
    // Text order and time order disagree here.
    EXPECT_LT(parse_time("2026-12-14T10:00:00+05:00"), parse_time("2026-12-14T06:00:00Z"));
    // The fraction takes part in ordering, not only whole seconds.
    EXPECT_LT(parse_time("2026-12-14T10:00:00Z"), parse_time("2026-12-14T10:00:00.5Z"));
    EXPECT_LT(parse_time("1969-12-31T23:59:59Z"), parse_time("1970-01-01T00:00:00Z"));
    // Seconds count from the Unix epoch, so the 1969 time above is negative.
    EXPECT_EQ(parse_time("1970-01-01T00:00:00Z")->seconds, 0);
    // A fraction of .25 becomes 250000000 nanoseconds.
    EXPECT_EQ(parse_time("2026-12-14T10:00:00.25Z")->nanos, 250000000u);
}

}  // namespace
}  // namespace hy::store
