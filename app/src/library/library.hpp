// The page's view of each release channel (`LibraryEntry`): what the server serves, what is installed in the
// channel's install folder, how much is left to download and the state word that decides the main button.
// "library" asks the server; "local_library" reads only the install folders, for when the server is unreachable.
//
// Threads: `library_blocking` in the waiting pool; `local_library` on the main-loop thread (it reads only the
// small install records); the rest anywhere.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/answer.hpp"
#include "base/app.hpp"
#include "hy/client/api.hpp"
#include "hy/client/records.hpp"
#include "hy/core/manifest.hpp"

namespace hy::app {

struct LibraryEntry {
    std::string id;
    std::string label;
    bool allowed = false;
    std::optional<hy::client::BuildSummary> build;
    std::optional<std::string> installed;
    std::string installedVersion;
    std::uint64_t installedSize = 0;
    std::uint64_t downloadSize = 0;
    std::string dir;
    std::string state;  // "locked", "empty", "install", "resume", "update", "ready" or "offline"
};

nlohmann::ordered_json library_entry_to_ordered(const LibraryEntry& entry);

Answer library_blocking(App& app);
Answer local_library(App& app);

LibraryEntry channel_status(const hy::client::ApiClient& api, const hy::client::ChannelInfo& channel,
                            const Settings& settings, hy::core::FileSystem& files);
LibraryEntry local_library_entry(const Settings& settings, std::string_view channel, hy::core::FileSystem& files);
void collect_chunk_hashes(const hy::core::Manifest& manifest, std::unordered_set<std::string>& hashes);

}  // namespace hy::app
