// Control characters in UTF-8 text: the ASCII ones (U+0000..U+001F and U+007F, one byte each) and the C1 ones
// (U+0080..U+009F, the two bytes C2 80..C2 9F). Texts from outside are cleaned or escaped by them before they
// reach a log line, a stored setting or a request path.
//
// Threads: pure functions; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace hy::core {

constexpr bool is_ascii_control(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// Whether `text` starts with the UTF-8 form of a C1 control.
constexpr bool starts_with_c1_control(std::string_view text) {
    return text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xC2 &&
           static_cast<unsigned char>(text[1]) >= 0x80 && static_cast<unsigned char>(text[1]) <= 0x9F;
}

// The length in bytes of the control character that `text` starts with: 1 (ASCII), 2 (C1) or 0 (none, or empty).
constexpr std::size_t control_length(std::string_view text) {
    if (text.empty()) return 0;
    if (is_ascii_control(static_cast<unsigned char>(text[0]))) return 1;
    return starts_with_c1_control(text) ? 2 : 0;
}

}  // namespace hy::core
