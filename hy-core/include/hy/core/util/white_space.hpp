// Unicode's White_Space property: the ASCII tab, line feed, vertical tab, form feed, carriage return and space,
// and U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000. The sign-in callback's
// request line and the game's extra arguments are cut at it.
//
// Threads: pure functions; any thread.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace hy::core {

bool is_white_space(char32_t code_point);

// The length in bytes of the white-space character that `text` starts with, or 0 (also for an empty text and for
// bytes that are not UTF-8).
std::size_t white_space_length(std::string_view text);

// The words of `text` between runs of white space; bytes that are not UTF-8 belong to words.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace hy::core
