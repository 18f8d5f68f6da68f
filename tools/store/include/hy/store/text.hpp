// The times that go into a store: a build's creation time must be a time that can be compared. (What the
// launcher reads back must also be valid UTF-8: hy/core/util/utf8.hpp checks that.)
//
// Threads: pure functions; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hy::store {

// A moment as seconds and nanoseconds since 1970-01-01T00:00:00Z.
struct Instant {
    std::int64_t seconds = 0;
    std::uint32_t nanos = 0;
    auto operator<=>(const Instant&) const = default;
};

// An RFC 3339 time: "2026-12-14T10:00:00Z", with optional fractions of a second and a "+HH:MM" or "-HH:MM"
// offset in place of "Z" ("T" and "Z" may be lower case). None for anything else, a day that does not exist
// among them.
std::optional<Instant> parse_time(std::string_view text);

// The current UTC time as "YYYY-MM-DDTHH:MM:SSZ".
std::string now_iso8601();

}  // namespace hy::store
