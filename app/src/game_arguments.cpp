#include "game_arguments.hpp"

#include <array>
#include <utility>

#include "args.hpp"

namespace hy::app {
namespace {

// The Unicode White_Space characters beyond ASCII, as UTF-8. In valid UTF-8 a match at any byte is a match at a
// character's start, since no character's encoding continues with another's lead byte.
constexpr std::array<std::string_view, 19> kWideWhiteSpace = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

// The length in bytes of the white-space character at the start of `text`, or 0.
std::size_t white_space_at(std::string_view text) {
    const unsigned char first = static_cast<unsigned char>(text.front());
    if (first == ' ' || (first >= 0x09 && first <= 0x0D)) return 1;
    if (first < 0x80) return 0;
    for (std::string_view space : kWideWhiteSpace)
        if (text.starts_with(space)) return space.size();
    return 0;
}

}  // namespace

std::vector<std::string> game_arguments(std::string_view window_mode, std::string_view extra_args) {
    std::vector<std::string> arguments;
    if (window_mode == "windowed") arguments.emplace_back("-windowed");
    if (window_mode == "fullscreen") arguments.emplace_back("-fullscreen");

    std::string current;
    bool quoted = false;
    for (std::size_t i = 0; i < extra_args.size();) {
        if (extra_args[i] == '"') {
            quoted = !quoted;
            ++i;
            continue;
        }
        const std::size_t space = quoted ? 0 : white_space_at(extra_args.substr(i));
        if (space == 0) {
            current += extra_args[i++];
            continue;
        }
        if (!current.empty()) arguments.push_back(std::exchange(current, {}));
        i += space;
    }
    if (!current.empty()) arguments.push_back(std::move(current));
    return arguments;
}

std::string format_argument_list(const std::vector<std::string>& arguments) {
    std::string out = "[";
    for (const std::string& argument : arguments) {
        if (out.size() > 1) out += ", ";
        out += debug_quoted(argument);
    }
    return out + "]";
}

}  // namespace hy::app
