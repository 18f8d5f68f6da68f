// A launcher-server store: its folders, its small JSON tables (db/*.json), the store lock, and the two steps
// that publish a build (used by hy-pack and by the administrator API). Every JSON file is replaced atomically, so
// a reader never sees half a file and a restart keeps everything. Changes that read, modify and write tables run
// under the store lock, an advisory lock on the file ".lock" that also orders hy-pack against a running server.
//
// Threads: `Store` is immutable after `open` and may be shared by any number of threads; every method takes the
// locks it needs. Errors are finished sentences.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "store_layout.hpp"

namespace hy::devserver {

using json = nlohmann::json;

template <class T = void>
using StoreResult = std::expected<T, std::string>;

// An advisory whole-file lock (flock) held until destruction. Separate acquisitions exclude each other also
// inside one process, so it serves threads and processes alike.
class FileLock {
public:
    static StoreResult<FileLock> acquire(const fs::path& path);
    FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileLock& operator=(FileLock&&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// A whole file.
StoreResult<std::string> read_file(const fs::path& path);
// Replaces a file atomically (the launcher's own atomic whole-file write): a reader sees the old or the new
// bytes, never a part.
StoreResult<> write_file(const fs::path& path, std::string_view bytes);

StoreResult<json> read_json_file(const fs::path& path);
// Indented JSON with a final line break, through the atomic whole-file write.
StoreResult<> write_json_file(const fs::path& path, const json& value);

// The current UTC time as "YYYY-MM-DDTHH:MM:SSZ".
std::string now_iso8601();

// The ids the seeded accounts have.
inline constexpr std::string_view kTesterId = "100000000000000001";
inline constexpr std::string_view kPlayerId = "100000000000000002";
inline constexpr std::string_view kAdminId = "100000000000000003";

class Store {
public:
    // Opens the store at root, creating its folders and the default tables (three accounts: a tester, a player
    // who is not a tester, an administrator; the channels "live" and "test") where they are missing.
    static StoreResult<Store> open(const fs::path& root);

    const StoreLayout& layout() const { return layout_; }

    // One table (db/<name>.json) as it is on disk.
    StoreResult<json> table(std::string_view name) const;
    // The same for reading only: parsed once and kept until the file is replaced (every write replaces it, so
    // a changed file is a new file), which spares the hot paths a read and a parse per request.
    StoreResult<std::shared_ptr<const json>> cached_table(std::string_view name) const;
    StoreResult<> save_table(std::string_view name, const json& value) const;

    // Runs `change` while holding the store lock. Changes of several tables that belong together go in one call.
    StoreResult<> locked(const std::function<StoreResult<>()>& change) const;

    // Records a build whose pieces are already in the store: writes its manifest and summary. Without the lock;
    // callers that also put it on a channel hold it.
    StoreResult<> write_build(std::string_view id, std::string_view manifest_json, const json& summary) const;

    // Puts a published build on a channel: copies its manifest to manifests/<channel>.json and records the
    // build and the time in the channel table. Takes the store lock itself.
    StoreResult<> set_channel_build(std::string_view channel, std::string_view build) const;
    // The same, for a caller that already holds the lock.
    StoreResult<> set_channel_build_locked(std::string_view channel, std::string_view build) const;

    // The summaries (build.json) of every published build, newest first (by createdAt, then id).
    StoreResult<std::vector<json>> build_summaries() const;

private:
    struct TableCache;

    explicit Store(fs::path root);
    StoreResult<> seed() const;

    StoreLayout layout_;
    std::shared_ptr<TableCache> cache_;
};

}  // namespace hy::devserver
