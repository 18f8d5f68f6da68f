/*
 * Turns %XX escapes into bytes, keeps every other character as it is, then makes the result valid
 * UTF-8.
 */
#include "hy/core/util/hex.hpp"

#include "hy/core/util/utf8.hpp"

namespace hy::core {

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' needs two hex digits after it; '%4G' stays as three plain characters.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return utf8_lossy(bytes);
}

}  // namespace hy::core
