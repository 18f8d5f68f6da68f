// The per-user folders follow XDG: an absolute variable wins, a relative one is ignored, HOME is the fallback.
#include <gtest/gtest.h>

#include <map>

#include "hy/context/folders.hpp"

namespace hy::context {
namespace {

// The lambda owns a fixed map, so the tests never read or change the process's own variables; a
// name missing from the map reads as unset.
Environment env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        auto found = values.find(std::string(name));
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

TEST(FoldersTest, XdgVariablesAndTheirFallbacks) {
    // Every XDG variable here is absolute, so each one wins and HOME is never consulted.
    auto xdg = env_of({{"HOME", "/home/p"},
                       {"XDG_CONFIG_HOME", "/cfg"},
                       {"XDG_STATE_HOME", "/state"},
                       {"XDG_CACHE_HOME", "/cache"},
                       {"XDG_DATA_HOME", "/data"}});
    EXPECT_EQ(config_folder(xdg).value(), "/cfg/com.vantorgames.halcyra.launcher");
    EXPECT_EQ(log_folder(xdg).value(), "/state/com.vantorgames.halcyra.launcher/logs");
    EXPECT_EQ(cache_folder(xdg).value(), "/cache/com.vantorgames.halcyra.launcher");
    EXPECT_EQ(default_library_folder(xdg).value(), "/data/Vantor Games/Halcyra");

    // Relative, empty and dot-prefixed values all fail is_absolute, so every folder falls back
    // under HOME.
    auto relative = env_of({{"HOME", "/home/p"},
                            {"XDG_CONFIG_HOME", "cfg"},
                            {"XDG_STATE_HOME", ""},
                            {"XDG_CACHE_HOME", "cache"},
                            {"XDG_DATA_HOME", "./data"}});
    EXPECT_EQ(config_folder(relative).value(), "/home/p/.config/com.vantorgames.halcyra.launcher");
    // The empty XDG_STATE_HOME falls back too, and the logs folder inherits that through the state
    // folder.
    EXPECT_EQ(log_folder(relative).value(), "/home/p/.local/state/com.vantorgames.halcyra.launcher/logs");
    EXPECT_EQ(cache_folder(relative).value(), "/home/p/.cache/com.vantorgames.halcyra.launcher");
    // Under the fallback the library folder still gets its two fixed components.
    EXPECT_EQ(default_library_folder(relative).value(), "/home/p/.local/share/Vantor Games/Halcyra");
}

}  // namespace
}  // namespace hy::context
