// XDG folders and the home folder.
#include "places.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "hy/context/identity.hpp"

namespace hy::app {

namespace {

// Only a value beginning with '/' counts: unset, empty or relative values all give none, which
// sends the XDG lookups to their home-based default.
std::optional<fs::path> absolute_env(const char* name) {
    auto value = env_text(name);
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return fs::path(*value);
}

// With XDG_STATE_HOME unset and HOME=/home/p, state_home() gives /home/p/.local/state; with no
// home folder at all it gives none.
std::optional<fs::path> xdg_or_home(const char* name, std::string_view below_home) {
    if (auto folder = absolute_env(name)) return folder;
    auto home = home_folder();
    if (!home) return std::nullopt;
    return *home / below_home;
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<fs::path> home_folder() {
    if (auto home = absolute_env("HOME")) return home;
    // sysconf answers -1 when the limit is indeterminate; the buffer then takes 16384 bytes.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A lookup error, a missing entry, or a home field that is null or not absolute all give none,
    // the same rule HOME itself must pass.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
        found->pw_dir[0] != '/')
        return std::nullopt;
    return fs::path(found->pw_dir);
}

std::optional<fs::path> config_home() {
    return xdg_or_home("XDG_CONFIG_HOME", ".config");
}
std::optional<fs::path> state_home() {
    return xdg_or_home("XDG_STATE_HOME", ".local/state");
}
std::optional<fs::path> data_home() {
    return xdg_or_home("XDG_DATA_HOME", ".local/share");
}

std::optional<fs::path> config_folder() {
    auto base = config_home();
    if (!base) return std::nullopt;
    return *base / hy::context::kIdentifier;
}

std::optional<fs::path> log_folder() {
    auto base = state_home();
    if (!base) return std::nullopt;
    return *base / hy::context::kIdentifier / "logs";
}

// Strict UTF-8: C0, C1 and F5 to FF can never lead a sequence, and the narrowed second-byte ranges
// refuse overlong forms and code points above U+10FFFF; E0 80 80, for instance, fails because 0x80
// is below 0xA0.
bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto byte = static_cast<unsigned char>(text[i + k]);
            // Only the first continuation byte has the narrowed range; the rest must lie in
            // 80..BF.
            if (k == 1 ? (byte < low || byte > high) : (byte < 0x80 || byte > 0xBF)) return false;
        }
        i += length;
    }
    return true;
}

}  // namespace hy::app
