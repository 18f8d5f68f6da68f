// Base64 (RFC 4648) in its two alphabets: the standard one (section 4, "+" and "/", padded with "=") and the
// URL-safe one (section 5, "-" and "_", never padded), as the sign-in's state, verifier and challenge use it.
// Decoding is strict: a character outside the alphabet, white space, a wrong padding or bits left over in the
// last character make the text none.
//
// Threads: pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hy::core {

std::string base64(std::span<const std::byte> bytes);
std::string base64(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

std::string base64url(std::span<const std::byte> bytes);
std::string base64url(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace hy::core
