/*
 * Parses timestamps of the form YYYY-MM-DDThh:mm:ss, with an optional fraction and then Z or
 * ±hh:mm, into an Instant of UTC seconds since 1970 plus nanoseconds. It also formats the current
 * UTC time in that form. parse_time walks the text left to right with one shared position,
 * advanced by digits and expect. Any field out of range, any missing separator or any text left
 * over makes the result empty.
 */
#include "hy/store/text.hpp"

#include <ctime>

namespace hy::store {

namespace {

// Days from 1970-01-01 to the given civil date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, so the leap day falls last in the year and January and
    // February belong to the previous year.
    year -= month <= 2 ? 1 : 0;
    // Floor division for negative years, so that era counts 400-year blocks of 146097 days from
    // year 0.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // 1970-01-01 gives year 1969, era 4, year_of_era 369, day_of_year 306 and day_of_era 135080.
    // Then 4*146097+135080 = 719468, and subtracting 719468 makes that date day 0.
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

unsigned days_in_month(unsigned year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap rule: 2024 and 2000 are leap years, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads `count` decimal digits at `pos`, moving past them.
std::optional<unsigned> digits(std::string_view text, std::size_t& pos, std::size_t count) {
    // Returns nothing without moving pos when fewer than count characters remain or one of them is
    // not a digit.
    if (pos + count > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    pos += count;
    return value;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

std::optional<Instant> parse_time(std::string_view text) {
    std::size_t pos = 0;
    const auto year = digits(text, pos, 4);
    if (!year || !expect(text, pos, '-')) return std::nullopt;
    const auto month = digits(text, pos, 2);
    if (!month || *month < 1 || *month > 12 || !expect(text, pos, '-')) return std::nullopt;
    const auto day = digits(text, pos, 2);
    if (!day || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
    if (!expect(text, pos, 'T') && !expect(text, pos, 't')) return std::nullopt;
    const auto hour = digits(text, pos, 2);
    if (!hour || *hour > 23 || !expect(text, pos, ':')) return std::nullopt;
    const auto minute = digits(text, pos, 2);
    if (!minute || *minute > 59 || !expect(text, pos, ':')) return std::nullopt;
    const auto second = digits(text, pos, 2);
    if (!second || *second > 60) return std::nullopt;  // 60: a leap second

    std::uint32_t nanos = 0;
    if (expect(text, pos, '.')) {
        std::size_t count = 0;
        // Digits past the ninth are consumed but dropped. The value is then scaled to nanoseconds,
        // so ".5" becomes 500000000.
        for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++count) {
            if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text[pos] - '0');
        }
        if (count == 0) return std::nullopt;
        for (; count < 9; ++count) nanos *= 10;
    }

    std::int64_t offset = 0;
    if (!expect(text, pos, 'Z') && !expect(text, pos, 'z')) {
        if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
        const std::int64_t sign = text[pos++] == '-' ? -1 : 1;
        const auto offset_hours = digits(text, pos, 2);
        if (!offset_hours || *offset_hours > 23 || !expect(text, pos, ':')) return std::nullopt;
        const auto offset_minutes = digits(text, pos, 2);
        if (!offset_minutes || *offset_minutes > 59) return std::nullopt;
        // The offset is subtracted from the local time: 2026-01-02T00:00:00+05:00 becomes
        // 2026-01-01T19:00:00Z.
        offset = sign * (*offset_hours * 3600 + *offset_minutes * 60);
    }
    // Trailing characters make the whole text invalid, not just ignored.
    if (pos != text.size()) return std::nullopt;

    const std::int64_t seconds =
        days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
    return Instant{seconds, nanos};
}

std::string now_iso8601() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    // gmtime_r gives UTC into a local struct. The output has no fraction, and parse_time accepts
    // it.
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace hy::store
