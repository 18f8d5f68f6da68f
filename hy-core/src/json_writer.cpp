/*
 * Appends JSON text to the end of a caller's string: strings through a 256-entry escape table
 * built at compile time, and unsigned integers through std::to_chars.
 */
#include "json_writer.hpp"

#include <array>
#include <charconv>

#include "hy/core/util/hex.hpp"

namespace hy::core::detail {
namespace {

constexpr std::array<bool, 256> make_escape_table() {
    std::array<bool, 256> escape{};
    for (int c = 0; c < 256; ++c) escape[c] = c < 0x20 || c == '"' || c == '\\';
    return escape;
}
constexpr std::array<bool, 256> kNeedsEscape = make_escape_table();

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out.push_back('"');
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    // Plain bytes are not copied one by one: run marks the start of the pending plain stretch,
    // which goes out in one append when an escaped byte or the end of the text is reached.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = bytes[i];
        if (!kNeedsEscape[c]) continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default: {
                // The remaining control bytes become six characters: a backslash, u, two zeros and
                // two hex digits taken from c >> 4 and c.
                const char code[] = {'\\', 'u', '0', '0', hex_digit(c >> 4), hex_digit(c)};
                out.append(code, sizeof code);
            }
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

void append_json_uint(std::string& out, std::uint64_t value) {
    // The largest uint64, 18446744073709551615, has 20 digits, so this buffer always holds the
    // result.
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace hy::core::detail
