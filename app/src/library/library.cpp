// Library entries from the server's channel list and the local install folders.
#include "library/library.hpp"

#include "base/auth_error.hpp"
#include "hy/client/endpoints.hpp"
#include "hy/core/records.hpp"
#include "library/channels.hpp"

namespace hy::app {

namespace {

// Leaves the entry as it was when nothing is installed; otherwise installedSize adds every file's
// size to what the entry already holds, which is 0 for a fresh LibraryEntry.
void fill_installed(LibraryEntry& entry, const std::optional<hy::core::Manifest>& installed) {
    if (!installed) return;
    entry.installed = installed->id;
    entry.installedVersion = installed->version;
    for (const auto& file : installed->files) entry.installedSize += file.size;
}

// The stored size of each distinct piece of `next` that `installed` does not hold, counted once.
std::uint64_t new_pieces_size(const hy::core::Manifest& installed, const hy::core::Manifest& next) {
    // `have` holds every chunk hash already installed, and `counted` keeps a hash shared by
    // several files of `next` from being added twice: with A installed and `next` holding A(10),
    // B(20) and B(20) again, the result is 20.
    std::unordered_set<std::string> have;
    collect_chunk_hashes(installed, have);
    std::unordered_set<std::string> counted;
    std::uint64_t size = 0;
    for (const auto& file : next.files)
        for (const auto& chunk : file.chunks)
            if (!have.contains(chunk.hash) && counted.insert(chunk.hash).second) size += chunk.storedSize;
    return size;
}

}  // namespace

nlohmann::ordered_json library_entry_to_ordered(const LibraryEntry& entry) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["id"] = entry.id;
    object["label"] = entry.label;
    object["allowed"] = entry.allowed;
    object["build"] = hy::client::build_summary_to_ordered(entry.build);
    // An entry with nothing installed answers JSON null for this key rather than an empty string.
    object["installed"] = entry.installed ? nlohmann::ordered_json(*entry.installed) : nlohmann::ordered_json();
    object["installedVersion"] = entry.installedVersion;
    object["installedSize"] = entry.installedSize;
    object["downloadSize"] = entry.downloadSize;
    object["dir"] = entry.dir;
    object["state"] = entry.state;
    return object;
}

void collect_chunk_hashes(const hy::core::Manifest& manifest, std::unordered_set<std::string>& hashes) {
    for (const auto& file : manifest.files)
        for (const auto& chunk : file.chunks) hashes.insert(chunk.hash);
}

// The branches are tried in order, so a channel without access is locked even when it is
// installed, and a channel with no build is empty whatever the install folder holds.
LibraryEntry channel_status(const hy::client::ApiClient& api, const hy::client::ChannelInfo& channel,
                            const Settings& settings, hy::core::FileSystem& files) {
    const fs::path folder = channel_install_dir(settings, channel.id);
    const auto installed = hy::core::read_installed_manifest(folder, files);
    LibraryEntry entry;
    entry.id = channel.id;
    entry.label = channel.label;
    entry.allowed = channel.allowed;
    entry.build = channel.build;
    entry.dir = folder.string();
    fill_installed(entry, installed);
    if (!channel.allowed) {
        entry.state = "locked";
    } else if (!channel.build) {
        entry.state = "empty";
    } else if (!installed) {
        // No readable installed manifest but a records folder in place means a download was begun,
        // offered as resume; both resume and install count the build's whole stored size.
        const bool partial = files.metadata(folder / hy::core::kRecordsFolder).has_value();
        entry.state = partial ? "resume" : "install";
        entry.downloadSize = channel.build->storedSize;
    } else if (installed->id == channel.build->id) {
        entry.state = "ready";
    } else {
        entry.state = "update";
        // Only pieces the installed manifest lacks are counted; when the manifest request fails,
        // the state is still update and downloadSize stays 0.
        if (auto next = hy::client::get_manifest(api, channel.id))
            entry.downloadSize = new_pieces_size(*installed, *next);
    }
    return entry;
}

LibraryEntry local_library_entry(const Settings& settings, std::string_view channel, hy::core::FileSystem& files) {
    const fs::path folder = channel_install_dir(settings, channel);
    const auto installed = hy::core::read_installed_manifest(folder, files);
    LibraryEntry entry;
    entry.id = channel;
    entry.label = channel_label(channel);
    entry.dir = folder.string();
    // Without the server nothing tells what the player may download; a download begun here was theirs to make, so
    // a partly installed channel stays the paused download it is rather than a channel without access.
    const bool partial = !installed && files.metadata(folder / hy::core::kRecordsFolder).has_value();
    entry.allowed = installed.has_value() || partial;
    entry.state = installed ? "offline" : partial ? "resume" : "locked";
    fill_installed(entry, installed);
    return entry;
}

// The client and settings are snapshotted once for every entry; a failed channel list rejects the
// whole answer, and ids that is_channel refuses are left out. Each channel in the update state
// costs one more manifest request.
Answer library_blocking(App& app) {
    const auto api = api_client_snapshot(app.state());
    const auto settings = settings_snapshot(app.state());
    auto channels = hy::client::get_channels(api);
    if (!channels) return reject(auth_error_text(channels.error()));
    auto entries = nlohmann::ordered_json::array();
    for (const auto& channel : *channels)
        if (is_channel(channel.id))
            entries.push_back(library_entry_to_ordered(channel_status(api, channel, settings, app.files())));
    return json_answer(entries);
}

// Always exactly the two entries live and test, in that order, whatever the server would list.
Answer local_library(App& app) {
    const auto settings = settings_snapshot(app.state());
    auto entries = nlohmann::ordered_json::array();
    for (std::string_view channel : {"live", "test"})
        entries.push_back(library_entry_to_ordered(local_library_entry(settings, channel, app.files())));
    return json_answer(entries);
}

}  // namespace hy::app
