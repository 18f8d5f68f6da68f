/*
 * Tests code points against Unicode's White_Space set, and measures or splits UTF-8 text by it.
 */
#include "hy/core/util/white_space.hpp"

#include "hy/core/util/utf8.hpp"

namespace hy::core {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t white_space_length(std::string_view text) {
    if (text.empty()) return 0;
    const Utf8Char c = next_utf8(text);
    // Ill-formed bytes never count as white space; otherwise the length is that of the one encoded
    // character, from 1 to 3 bytes.
    return c.wellFormed && is_white_space(c.codePoint) ? c.length : 0;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t wordStart = std::string_view::npos;
    decode_utf8(text, [&](char32_t cp, std::size_t start, std::size_t) {
        if (is_white_space(cp)) {
            // White space ends any word in progress, so a run of spaces yields no empty words.
            if (wordStart != std::string_view::npos) words.push_back(text.substr(wordStart, start - wordStart));
            wordStart = std::string_view::npos;
        } else if (wordStart == std::string_view::npos) {
            wordStart = start;
        }
    });
    // A word that runs to the end of the text is closed here.
    if (wordStart != std::string_view::npos) words.push_back(text.substr(wordStart));
    return words;
}

}  // namespace hy::core
