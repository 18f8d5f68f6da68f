/*
 * Base64 in two alphabets: standard with '=' padding, and URL-safe without it. The public
 * functions choose an alphabet and padding, then hand off to one encoder and one decoder. The
 * decoder builds a 256-entry value table for each alphabet once, on first use, and refuses text
 * whose unused trailing bits are not zero.
 */
#include "hy/core/util/base64.hpp"

#include <array>
#include <cstdint>

namespace hy::core {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::span<const std::byte> bytes, std::string_view digits, bool pad) {
    std::string out;
    // Every started group of three bytes becomes four characters: 5 bytes reserve (5+2)/3*4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    auto at = [&](std::size_t i) { return std::to_integer<std::uint32_t>(bytes[i]); };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes make a 24-bit value, which is read from the top as four 6-bit digits.
        const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        for (const int shift : {18, 12, 6, 0}) out += digits[(v >> shift) & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) return out;
    // The one or two bytes left take the top of a 24-bit value with zeros below, and give two or
    // three digits. With a single 0xFF left, the digits are at 63 and 48, followed by '==' when
    // padded.
    const std::uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    if (rest == 2) out += digits[(v >> 6) & 63];
    if (pad) out.append(3 - rest, '=');
    return out;
}

std::array<std::int8_t, 256> values_of(std::string_view digits) {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (std::size_t i = 0; i < digits.size(); ++i)
        values[static_cast<unsigned char>(digits[i])] = static_cast<std::int8_t>(i);
    return values;
}

std::optional<std::string> decode(std::string_view text, std::string_view digits, bool padded) {
    static const std::array<std::int8_t, 256> kStandardValues = values_of(kStandard);
    static const std::array<std::int8_t, 256> kUrlSafeValues = values_of(kUrlSafe);
    // Any alphabet other than the standard one is read with the URL-safe table.
    const auto& values = digits == kStandard ? kStandardValues : kUrlSafeValues;
    if (padded) {
        if (text.size() % 4 != 0) return std::nullopt;
        // Padded text must come in whole groups of four; up to two '=' are then dropped from the
        // end, and the rest is read as unpadded text.
        for (int n = 0; n < 2 && text.ends_with('='); ++n) text.remove_suffix(1);
    }
    // A lone leftover character carries only 6 bits, less than a byte, so it is refused.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const int value = values[static_cast<unsigned char>(c)];
        // Characters outside the alphabet map to -1, and so does an '=' left in the middle.
        if (value < 0) return std::nullopt;
        bits = bits << 6 | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            out += static_cast<char>(bits >> 16);
            out += static_cast<char>(bits >> 8 & 0xFF);
            out += static_cast<char>(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    // The last two or three characters carry one or two bytes; the bits below them must be zero, so that every
    // byte sequence has exactly one text.
    if (count == 2) {
        if (bits & 0xF) return std::nullopt;
        out += static_cast<char>(bits >> 4);
    } else if (count == 3) {
        if (bits & 0x3) return std::nullopt;
        out += static_cast<char>(bits >> 10);
        out += static_cast<char>(bits >> 2 & 0xFF);
    }
    return out;
}

std::span<const std::byte> as_bytes(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

}  // namespace

std::string base64(std::span<const std::byte> bytes) { return encode(bytes, kStandard, true); }
std::string base64(std::string_view bytes) { return base64(as_bytes(bytes)); }
std::optional<std::string> base64_decode(std::string_view text) { return decode(text, kStandard, true); }

std::string base64url(std::span<const std::byte> bytes) { return encode(bytes, kUrlSafe, false); }
std::string base64url(std::string_view bytes) { return base64url(as_bytes(bytes)); }
std::optional<std::string> base64url_decode(std::string_view text) { return decode(text, kUrlSafe, false); }

}  // namespace hy::core
