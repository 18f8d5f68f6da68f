// Reading a query in the application/x-www-form-urlencoded way of the WHATWG URL Standard: "&"-separated
// members, "+" for a space, "%XX" escapes, and the bytes read as UTF-8 with broken sequences replaced.
//
// Threads: pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hy::client {

// The decoded value of the first member whose decoded name is `name`.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

// One name or value decoded.
std::string form_decode(std::string_view text);

}  // namespace hy::client
