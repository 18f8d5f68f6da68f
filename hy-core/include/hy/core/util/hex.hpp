// Hexadecimal digits both ways, and the "%XX" escapes of URLs.
//
// Threads: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace hy::core {

// The value of a hex digit of either case, or -1 for any other character.
constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The lower-case digit of a value 0..15.
constexpr char hex_digit(unsigned value) { return "0123456789abcdef"[value & 0xF]; }

// Every "%" followed by two hex digits becomes the byte they spell; everything else, a "%" without two digits
// after it included, is kept. The bytes are then read as UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string percent_decode(std::string_view text);

}  // namespace hy::core
