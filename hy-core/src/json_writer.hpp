// The pieces of the JSON writers: strings with the standard escaping (the quotation mark, the reverse solidus and
// control characters below U+0020; \b \t \n \f \r by their short forms, the others as \u00xx; everything else,
// non-ASCII and '/' included, as its own bytes) and unsigned integers as plain decimal digits.
//
// Threads: pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hy::core::detail {

void append_json_string(std::string& out, std::string_view text);
void append_json_uint(std::string& out, std::uint64_t value);

}  // namespace hy::core::detail
