// UTF-8 with one rule for bytes that are not UTF-8, the WHATWG Encoding Standard's: every ill-formed sequence (its
// maximal subpart: the lead byte and the continuation bytes that still fit it) becomes one U+FFFD, and reading
// goes on with the byte after it. Overlong forms, surrogates and code points above U+10FFFF are ill-formed.
//
// Threads: pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hy::core {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

bool is_valid_utf8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of a code point (which must be a Unicode scalar value).
void append_utf8(std::string& out, char32_t code_point);

// The length (1 to 4) of the well-formed sequence that `bytes` starts with, or 0 when it starts with an ill-formed
// one (or is empty).
std::size_t utf8_sequence_length(std::string_view bytes);

// The character that `bytes` (not empty) starts with: its code point, U+FFFD for an ill-formed sequence, and how
// many bytes it takes.
struct Utf8Char {
    char32_t codePoint = kReplacementCharacter;
    std::size_t length = 1;
    bool wellFormed = false;
};
Utf8Char next_utf8(std::string_view bytes);

// Calls visit(code_point, start, end) for each character of `bytes` in order, `start` and `end` being its byte
// offsets; an ill-formed sequence is visited as U+FFFD. Gives whether every sequence was well-formed.
template <class Visit>
bool decode_utf8(std::string_view bytes, Visit&& visit) {
    bool clean = true;
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Char c = next_utf8(bytes.substr(i));
        clean = clean && c.wellFormed;
        visit(c.codePoint, i, i + c.length);
        i += c.length;
    }
    return clean;
}

}  // namespace hy::core
