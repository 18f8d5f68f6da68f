// The launcher's built-in application configuration: the one window, the page's content-security policy and the
// updater entry. Nothing of it is read from disk or from the environment; the player
// cannot change it (the player's own choices live in settings.json).
//
// Threads: constants, and `app_config()`, built once on first use and read-only afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <expected>

#include "hy/context/file_table.hpp"
#include "hy/context/identity.hpp"
#include "hy/context/version.hpp"

namespace hy::context {

struct Rgba {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;
};

// The one window. The shell creates it hidden when its loop starts; setup shows it in normal mode.
struct WindowConfig {
    std::string_view label = "main";
    std::string_view page = "index.html";
    std::string_view title = kWindowTitle;
    int width = 1280;
    int height = 760;
    int min_width = 1024;
    int min_height = 640;
    bool centred = true;
    bool visible = false;
    bool resizable = true;
    Rgba background{4, 9, 13, 255};  // the page's --void colour, shown before the page paints
    std::string_view background_css = "#04090d";
};

inline constexpr WindowConfig kMainWindow{};

// The origin the built-in page is served from.
inline constexpr std::string_view kPageScheme = "app";
inline constexpr std::string_view kPageOrigin = "app://localhost";

// The page's policy: six directives in this order. The bridge travels over the web view's script messages, which
// no policy governs, so the page needs no connection of any kind. The shell adds the hash of the page's script to
// "script-src" when it serves an HTML file.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data: https://cdn.discordapp.com; style-src 'self' 'unsafe-inline'; "
    "font-src 'self'; script-src 'self'; connect-src 'none'";
// The one outside host the policy lets the page load from (players' avatars): the only host the web view may reach.
inline constexpr std::string_view kImageHost = "cdn.discordapp.com";
static_assert(kContentSecurityPolicy.find("img-src 'self' data: https://cdn.discordapp.com;") !=
              std::string_view::npos);

// The launcher server used when the start names no other.
inline constexpr std::string_view kDefaultServerBase = "https://launcher.vantorgames.com";
// The launcher's update feed: the server in use followed by this path, whose three double-braced words the updater
// service fills.
inline constexpr std::string_view kUpdatePath = "/launcher/update/{{target}}/{{arch}}/{{current_version}}";

// The feed's public verification key (152 characters of base64), fixed when the program is built.
std::string_view update_public_key();

// The whole configuration, as the shell and the program's start read it.
struct AppConfig {
    std::string_view product_name = kProductName;
    std::string_view version = kVersion;
    SemanticVersion version_parts;
    std::string_view identifier = kIdentifier;
    WindowConfig window = kMainWindow;
    std::string_view policy = kContentSecurityPolicy;
    std::string_view update_public_key;
    std::string_view default_icon = "/img/icon.png";  // a file of the table; no icon when it cannot be read
    const FileTable* files = nullptr;
};

// Builds the configuration around a file table. Fails only when the version text is not a semantic version.
std::expected<AppConfig, std::string> generate_context(const FileTable& files);

}  // namespace hy::context
