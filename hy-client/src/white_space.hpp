// Unicode's White_Space property, for splitting the sign-in callback's request line into words.
//
// Threads: pure functions; any thread.
#pragma once

#include <string_view>
#include <vector>

namespace hy::client::detail {

// Words separated by runs of Unicode white space (the text must be valid UTF-8).
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

}  // namespace hy::client::detail
