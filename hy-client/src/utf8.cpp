/*
 * Decodes UTF-8 one sequence at a time in decode(), which reports each code point with its byte
 * span. utf8_lossy re-encodes those points, is_valid_utf8 keeps only the verdict, and
 * split_unicode_whitespace uses the spans to cut words out of the original text without copying
 * it.
 */
#include "utf8.hpp"

#include <cstdint>

namespace hy::client::detail {
namespace {

// Picks 1 to 4 bytes by size class; the only caller passes points from decode, which never exceed
// U+10FFFF.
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

constexpr char32_t kReplacement = 0xFFFD;

// Calls emit(code point, start, end) for each decoded character; broken sequences give U+FFFD. Returns false
// when any sequence was broken.
template <class Emit>
bool decode(std::string_view bytes, Emit emit) {
    bool clean = true;
    char32_t cp = 0;
    int needed = 0, seen = 0;
    // These bound only the next continuation byte; E0, ED, F0 and F4 narrow them to reject
    // overlong forms, surrogates and points past U+10FFFF, and each accepted byte widens them back
    // to 80..BF.
    unsigned lower = 0x80, upper = 0xBF;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned b = static_cast<unsigned char>(bytes[i]);
        if (needed == 0) {
            start = i;
            ++i;
            if (b < 0x80) {
                emit(static_cast<char32_t>(b), start, i);
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed = 1;
                cp = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                if (b == 0xE0) lower = 0xA0;
                if (b == 0xED) upper = 0x9F;
                needed = 2;
                cp = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                if (b == 0xF0) lower = 0x90;
                if (b == 0xF4) upper = 0x8F;
                needed = 3;
                cp = b & 0x07;
            } else {
                clean = false;
                emit(kReplacement, start, i);
            }
            continue;
        }
        // E.g. E2 41: 41 is out of range, so one U+FFFD spans E2 alone, and i stays put so 41 is
        // then decoded as "A".
        if (b < lower || b > upper) {
            // The broken sequence ends before this byte, which is then read afresh.
            cp = 0;
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            clean = false;
            emit(kReplacement, start, i);
            continue;
        }
        lower = 0x80;
        upper = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        ++i;
        if (++seen == needed) {
            emit(cp, start, i);
            cp = 0;
            needed = seen = 0;
        }
    }
    // Input that ends inside a sequence, such as a lone E2, still yields one U+FFFD spanning the
    // leftover bytes.
    if (needed != 0) {
        clean = false;
        emit(kReplacement, start, bytes.size());
    }
    return clean;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // Only a first guess: each bad byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    decode(bytes, [&](char32_t cp, std::size_t, std::size_t) { append_utf8(out, cp); });
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    return decode(bytes, [](char32_t, std::size_t, std::size_t) {});
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t wordStart = std::string_view::npos;
    // Words end at the start offset of the white-space character, so a multi-byte separator such
    // as U+3000 is left out whole.
    decode(text, [&](char32_t cp, std::size_t start, std::size_t) {
        if (is_white_space(cp)) {
            if (wordStart != std::string_view::npos) words.push_back(text.substr(wordStart, start - wordStart));
            wordStart = std::string_view::npos;
        } else if (wordStart == std::string_view::npos) {
            wordStart = start;
        }
    });
    if (wordStart != std::string_view::npos) words.push_back(text.substr(wordStart));
    return words;
}

}  // namespace hy::client::detail
