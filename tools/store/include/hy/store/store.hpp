// A launcher-server store: its folders, its small JSON tables (db/*.json), the store lock, and publishing a
// build (used by hy-pack, the administrator API and the tests). Every JSON file is replaced atomically, so a
// reader never sees half a file and a restart keeps everything. Changes that read, modify and write tables run
// under the store lock, an advisory lock on the file ".lock" that also orders hy-pack against a running server.
// Publishing and the clean-up exclude each other through the publish lock (".publish.lock"). The store works on
// the file system it is opened with.
//
// Threads: `Store` is immutable after `open` and may be shared by any number of threads; every method takes the
// locks it needs. Errors are finished sentences.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hy/store/files.hpp"
#include "hy/store/layout.hpp"
#include "hy/store/text.hpp"

namespace hy::store {

// The ids the seeded accounts have.
inline constexpr std::string_view kTesterId = "100000000000000001";
inline constexpr std::string_view kPlayerId = "100000000000000002";
inline constexpr std::string_view kAdminId = "100000000000000003";

class Store {
public:
    // Opens the store at root, creating its folders and the default tables (three accounts: a tester, a player
    // who is not a tester, an administrator; the channels "live" and "test") where they are missing.
    static StoreResult<Store> open(const fs::path& root, core::FileSystem& files);

    const StoreLayout& layout() const { return layout_; }
    core::FileSystem& files() const { return *files_; }

    // One table (db/<name>.json) as it is on disk.
    StoreResult<json> table(std::string_view name) const;
    // The same for reading only: parsed once and kept until the file is replaced (every write replaces it, so
    // a changed file is a new file), which spares the hot paths a read and a parse per request.
    StoreResult<std::shared_ptr<const json>> cached_table(std::string_view name) const;
    StoreResult<> save_table(std::string_view name, const json& value) const;

    // Runs `change` while holding the store lock. Changes of several tables that belong together go in one call.
    StoreResult<> locked(const std::function<StoreResult<>()>& change) const;

    // Publishes a build whose pieces are already in the store: its manifest and summary are written into a
    // staging folder that one rename makes builds/<id>, so the build appears whole or not at all. Refuses an id
    // that is taken (a published build never changes) and texts that are not valid UTF-8, before the store
    // changes. The caller holds the publish lock.
    StoreResult<> publish_build(std::string_view id, std::string_view manifest_json, const json& summary) const;

    // Puts a published build on a channel: copies its manifest to manifests/<channel>.json and records the
    // build and the time in the channel table. Takes the store lock itself.
    StoreResult<> set_channel_build(std::string_view channel, std::string_view build) const;
    // The same, for a caller that already holds the lock.
    StoreResult<> set_channel_build_locked(std::string_view channel, std::string_view build) const;

    // The readable summaries (build.json) of the published builds, newest first by createdAt, then by id; a
    // build whose createdAt is not a time comes after every one whose is.
    StoreResult<std::vector<json>> build_summaries() const;

private:
    struct TableCache;

    Store(fs::path root, core::FileSystem& files);
    StoreResult<> seed() const;

    StoreLayout layout_;
    core::FileSystem* files_;
    std::shared_ptr<TableCache> cache_;
};

// Newest first: by createdAt as a time (a text that is not one last), then by id.
bool newer_build(const json& a, const json& b);

}  // namespace hy::store
