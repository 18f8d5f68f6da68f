// ASCII letter case: A-Z and a-z mapped to each other and every other byte kept as it is, whatever the locale, so
// that the bytes of UTF-8 text pass through unchanged. Paths inside a build, HTTP tokens, file extensions and
// channel folders all compare or map case this way.
//
// Threads: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace hy::core {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// ASCII letters A-Z lowered, every other byte kept: how paths are compared inside a build.
std::string lowercase_ascii(std::string_view text);
std::string uppercase_ascii(std::string_view text);

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace hy::core
