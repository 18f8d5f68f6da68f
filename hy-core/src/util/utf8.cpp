/*
 * UTF-8 reading and writing built on one check, utf8_sequence_length, which accepts only
 * well-formed sequences: no overlong forms, no surrogates, and nothing above U+10FFFF. next_utf8
 * decodes one code point or measures the bad bytes to skip. utf8_lossy uses both to copy valid
 * runs and put one kReplacementCharacter in place of each ill-formed part.
 */
#include "hy/core/util/utf8.hpp"

namespace hy::core {

std::size_t utf8_sequence_length(std::string_view bytes) {
    if (bytes.empty()) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char c = s[0];
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 could start only overlong two-byte forms, and leads from 0xF5 up would pass
    // U+10FFFF, so both fall through to return 0.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // After 0xE0, a second byte below 0xA0 would be overlong; after 0xED, one above 0x9F would
        // encode a surrogate.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        // After 0xF0, a second byte below 0x90 would be overlong; after 0xF4, one above 0x8F would
        // pass U+10FFFF.
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (bytes.size() < n || s[1] < lo || s[1] > hi) return 0;
    for (std::size_t i = 2; i < n; ++i)
        if ((s[i] & 0xC0) != 0x80) return 0;
    return n;
}

// Example: U+00E9 takes the two-byte branch and gives 0xC3 0xA9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

Utf8Char next_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    if (const std::size_t n = utf8_sequence_length(bytes); n > 0) {
        // The lead byte keeps 7, 5, 4 or 3 payload bits, and each continuation byte adds 6: C3 A9
        // gives 0x03<<6 | 0x29 = 0xE9.
        char32_t cp = s[0] & (n == 1 ? 0x7F : n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
        for (std::size_t k = 1; k < n; ++k) cp = cp << 6 | (s[k] & 0x3F);
        return {cp, n, true};
    }
    // The maximal subpart: a lead byte that can start a sequence, with the continuation bytes after it that are
    // still allowed there; anything else is one byte on its own.
    const unsigned char lead = s[0];
    const std::size_t need = lead >= 0xC2 && lead <= 0xDF   ? 1
                             : lead >= 0xE0 && lead <= 0xEF ? 2
                             : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                            : 0;
    unsigned char lo = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    std::size_t length = 1;
    // E0 80 stops at length 1, because 0x80 is below 0xA0; E1 80 41 stops at length 2, before the
    // 0x41.
    while (length <= need && length < bytes.size() && s[length] >= lo && s[length] <= hi) {
        ++length;
        lo = 0x80;
        hi = 0xBF;
    }
    return {kReplacementCharacter, length, false};
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8_sequence_length(bytes.substr(i));
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Well-formed runs are copied whole.
        std::size_t run = i;
        for (std::size_t n; run < bytes.size() && (n = utf8_sequence_length(bytes.substr(run))) > 0;) run += n;
        out.append(bytes.substr(i, run - i));
        if (run == bytes.size()) break;
        append_utf8(out, kReplacementCharacter);
        // Skips the part that next_utf8 measured, so E1 80 41 becomes one replacement followed by
        // 'A'.
        i = run + next_utf8(bytes.substr(run)).length;
    }
    return out;
}

}  // namespace hy::core
