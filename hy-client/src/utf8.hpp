// UTF-8 as the WHATWG Encoding Standard decodes it: each broken sequence (its maximal subpart) becomes one
// U+FFFD; and Unicode's White_Space property for splitting a request line into words.
//
// Threads: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hy::client::detail {

std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// Words separated by runs of Unicode white space (the text must be valid UTF-8).
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

}  // namespace hy::client::detail
