// SHA-256 (FIPS 180-4): the 32-byte digest of bytes, and its text form, 64 lower-case hexadecimal digits, in which
// the engine compares digests and names pieces. The processor's SHA instructions are used where they exist.
//
// Threads: pure functions; any number of threads at once (each keeps its own hashing context).
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace hy::core {

using Sha256Digest = std::array<std::byte, 32>;

Sha256Digest sha256(std::span<const std::byte> bytes);
Sha256Digest sha256(std::string_view bytes);

// 64 lower-case hex digits, high half of each byte first.
std::string sha256_hex(std::span<const std::byte> bytes);
std::string sha256_hex(std::string_view bytes);

// True for exactly 64 characters of 0-9 and a-f (upper-case digits are not a digest's text form).
bool is_sha256_hex(std::string_view text);

}  // namespace hy::core
