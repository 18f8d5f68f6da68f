/*
 * Keeps the store's JSON tables, published builds and channel manifests on disk under one root.
 * open creates the folder tree and writes any missing tables. Changes that read and rewrite a
 * table run inside locked, which holds the store's file lock for the whole change. cached_table
 * reads tables through a cache that copies of a Store share. The cache is keyed on file identity
 * and change time, and save_table drops an entry on every write. publish_build stages a build in a
 * hidden folder and renames it into place. set_channel_build copies a build's manifest and its
 * compressed forms to the channel's served file.
 */
#include "hy/store/store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include "hy/core/fileio.hpp"
#include "hy/core/util/utf8.hpp"
#include "hy/store/manifest_forms.hpp"

namespace hy::store {

namespace {

// Returns an empty view when the value is not an object, lacks the key, or holds a non-string
// there, so callers treat all three cases as "no text".
std::string_view text_member(const json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : "";
}

json account(std::string_view id, std::string_view name, std::string_view username, bool admin) {
    return {{"discordId", id}, {"name", name}, {"username", username}, {"avatar", ""}, {"admin", admin}};
}

json channel(std::string_view id, std::string_view label) {
    return {{"id", id}, {"label", label}, {"build", nullptr}, {"promotedAt", nullptr}};
}

}  // namespace

// A parsed table is reused only while stat reports the same device, inode, size and change time as
// when it was read. The value is held by shared_ptr, so a caller keeps it even after its entry is
// replaced or erased.
struct Store::TableCache {
    struct Entry {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        struct timespec changed {};
        std::shared_ptr<const json> value;

        bool same_file(const struct stat& info) const {
            return device == info.st_dev && inode == info.st_ino && size == info.st_size &&
                   changed.tv_sec == info.st_ctim.tv_sec && changed.tv_nsec == info.st_ctim.tv_nsec;
        }
    };
    std::mutex mutex;
    std::map<std::string, Entry, std::less<>> entries;  // guarded by mutex
};

Store::Store(fs::path root, core::FileSystem& files)
    : layout_(std::move(root)), files_(&files), cache_(std::make_shared<TableCache>()) {}

StoreResult<std::shared_ptr<const json>> Store::cached_table(std::string_view name) const {
    const fs::path path = layout_.db(name);
    struct stat info {};
    // A missing or unreadable table fails here, before the cache is looked at, so a cached value
    // is never returned for a file that is gone.
    if (::stat(path.c_str(), &info) != 0)
        return std::unexpected(failure_text("read", path, core::IoFailure::os(errno)));
    {
        // The mutex is released before the read, so other tables can be looked up meanwhile. Two
        // threads that miss on the same name may both read it, and the later one overwrites the
        // entry.
        std::lock_guard lock(cache_->mutex);
        const auto it = cache_->entries.find(name);
        if (it != cache_->entries.end() && it->second.same_file(info)) {
            return it->second.value;
        }
    }
    // Tables are only ever replaced by a rename, so the file seen before the read is this one or an older one:
    // an entry may be newer than its key, never older. This process's own writes also drop the entry, so a
    // reused inode number cannot hide them.
    auto value = table(name);
    if (!value) return std::unexpected(value.error());
    auto shared = std::make_shared<const json>(std::move(*value));
    std::lock_guard lock(cache_->mutex);
    // The entry stores the stat taken before the read, not after it. That is what keeps the key
    // from ever being newer than the value.
    cache_->entries[std::string(name)] = {info.st_dev, info.st_ino, info.st_size, info.st_ctim, shared};
    return shared;
}

StoreResult<Store> Store::open(const fs::path& root, core::FileSystem& files) {
    // Every folder is created before seeding, because seed writes into the db folder.
    Store store(root, files);
    const StoreLayout& l = store.layout_;
    for (const fs::path& dir : {l.root(), l.chunks_dir(), l.builds_dir(), l.manifests_dir(), l.root() / "db",
                                l.sessions_dir(), l.grants_dir(), l.update_dir()}) {
        if (auto made = files.create_directories(dir); !made)
            return std::unexpected(failure_text("create", dir, made.error()));
    }
    if (auto seeded = store.seed(); !seeded) return std::unexpected(seeded.error());
    return store;
}

StoreResult<> Store::seed() const {
    // Seeding runs under the file lock, so two processes opening the same store cannot both see a
    // table missing and both write it.
    return locked([&]() -> StoreResult<> {
        const std::pair<std::string_view, json> defaults[] = {
            {"accounts", json::array({account(kTesterId, "Tess Tester", "tess", false),
                                      account(kPlayerId, "Nico Newcomer", "nico", false),
                                      account(kAdminId, "Ada Admin", "ada", true)})},
            {"testers", json::array({{{"discordId", kTesterId},
                                      {"name", "Tess Tester"},
                                      {"username", ""},
                                      {"avatar", ""},
                                      {"channels", {"live", "test"}},
                                      {"installed", json::object()}}})},
            {"channels", json::array({channel("live", "Live"), channel("test", "Test")})},
            {"requests", json::array()},
            {"news", json::array()},
        };
        for (const auto& [name, value] : defaults) {
            // Only tables with no file at all are written. An existing table, even an empty or
            // broken one, is left untouched.
            if (files_->metadata(layout_.db(name))) continue;
            if (auto saved = save_table(name, value); !saved) return saved;
        }
        return {};
    });
}

StoreResult<json> Store::table(std::string_view name) const { return read_json_file(layout_.db(name), *files_); }

StoreResult<> Store::save_table(std::string_view name, const json& value) const {
    // The cache entry is dropped whether or not the write succeeded, so the next cached_table call
    // rereads the file from disk.
    auto saved = write_json_file(layout_.db(name), value, *files_);
    std::lock_guard lock(cache_->mutex);
    if (const auto it = cache_->entries.find(name); it != cache_->entries.end()) cache_->entries.erase(it);
    return saved;
}

StoreResult<> Store::locked(const std::function<StoreResult<>()>& change) const {
    // The lock lasts until change returns. change must not call locked again: a second flock on a
    // new descriptor waits on the first one, even in the same process.
    auto lock = FileLock::acquire(layout_.lock_file());
    if (!lock) return std::unexpected(lock.error());
    return change();
}

StoreResult<> Store::publish_build(std::string_view id, std::string_view manifest_json, const json& summary) const {
    const std::string name(id);
    // The id is checked before any path is built from it, so it cannot name a hidden or nested
    // folder.
    if (!is_store_name(id)) return std::unexpected("The build id \"" + name + "\" cannot be stored.");
    const auto summary_text = json_text(summary, 2);
    // Both texts are checked for valid UTF-8 before anything is written, so a rejected build
    // leaves no staging folder behind.
    if (!summary_text || !core::is_valid_utf8(manifest_json)) {
        return std::unexpected("The build \"" + name + "\" holds text that is not valid UTF-8.");
    }
    const fs::path staging = layout_.build_staging_dir(id);
    const fs::path published = layout_.build_dir(id);
    // This check only gives an early, clear answer. The rename below is what refuses a publish
    // that races past it.
    if (files_->metadata(published)) {
        return std::unexpected("The store already has a build \"" + name + "\"; a published build never changes.");
    }
    // What an interrupted publish of this id left.
    if (auto gone = files_->remove_all(staging); !gone)
        return std::unexpected(failure_text("delete", staging, gone.error()));
    // The plain manifest, each compressed form and build.json all go into staging first. On any
    // failure the function returns and leaves staging for the next publish of this id to clear.
    if (auto written = write_file(staging / "manifest.json", manifest_json, *files_); !written) return written;
    for (const ManifestCoding coding : kManifestCodings) {
        auto form = compress_manifest(manifest_json, coding);
        if (!form) return std::unexpected(form.error());
        if (auto written = write_file(compressed_form(staging / "manifest.json", coding), *form, *files_); !written)
            return written;
    }
    if (auto written = write_file(staging / "build.json", *summary_text + "\n", *files_); !written) return written;
    // A rename replaces an empty folder but never a published build, which always holds its two files.
    if (auto moved = files_->rename_over(staging, published); !moved) {
        // rename gives these codes when the target is a non-empty folder, which means another
        // publish of the same id got there first.
        if (moved.error().code == EEXIST || moved.error().code == ENOTEMPTY) {
            return std::unexpected("The store already has a build \"" + name + "\"; a published build never changes.");
        }
        return std::unexpected(failure_text("publish", published, moved.error()));
    }
    // Syncing builds_dir makes the rename itself durable, not only the files inside the build.
    if (auto synced = files_->sync_directory(layout_.builds_dir()); !synced) {
        return std::unexpected(failure_text("flush", layout_.builds_dir(), synced.error()));
    }
    return {};
}

StoreResult<> Store::set_channel_build(std::string_view channel_id, std::string_view build) const {
    // The lock is taken here and the _locked variant does the work, so code that already holds the
    // lock can call that variant directly.
    return locked([&] { return set_channel_build_locked(channel_id, build); });
}

StoreResult<> Store::set_channel_build_locked(std::string_view channel_id, std::string_view build) const {
    auto channels = table("channels");
    if (!channels) return std::unexpected(channels.error());
    auto entry = std::find_if(channels->begin(), channels->end(),
                              [&](const json& c) { return c.value("id", "") == channel_id; });
    // The channel must be in the table and must also be a store name, because its id becomes a
    // file name under manifests_dir.
    if (entry == channels->end() || !is_store_name(channel_id)) {
        return std::unexpected("There is no channel \"" + std::string(channel_id) + "\".");
    }
    if (!is_store_name(build)) return std::unexpected("There is no build \"" + std::string(build) + "\".");
    auto manifest = read_file(layout_.build_manifest(build), *files_);
    // Any failure to read the build's manifest, including a build that does not exist, is reported
    // as "no such build".
    if (!manifest) return std::unexpected("There is no build \"" + std::string(build) + "\".");
    // Every moment a form is served, it holds the manifest served as it is, or the one before it: the old
    // forms go first, the new ones follow the manifest. A build published without forms leaves none.
    const fs::path served = layout_.channel_manifest(channel_id);
    for (const ManifestCoding coding : kManifestCodings) {
        const fs::path form = compressed_form(served, coding);
        if (auto gone = files_->remove_file(form); !gone && gone.error().code != ENOENT)
            return std::unexpected(failure_text("delete", form, gone.error()));
    }
    if (auto copied = write_file(served, *manifest, *files_); !copied) return copied;
    for (const ManifestCoding coding : kManifestCodings) {
        auto form = read_file(compressed_form(layout_.build_manifest(build), coding), *files_);
        // A build without a given form is skipped, so that form stays absent for the channel after
        // the old one was removed.
        if (!form) continue;
        if (auto copied = write_file(compressed_form(served, coding), *form, *files_); !copied) return copied;
    }
    (*entry)["build"] = build;
    (*entry)["promotedAt"] = now_iso8601();
    // The channels table is written last, so it names the new build only once that build's files
    // are being served.
    return save_table("channels", *channels);
}

StoreResult<std::vector<json>> Store::build_summaries() const {
    std::vector<json> builds;
    std::error_code error;
    // Iteration stops at the first error. Names that are not store names, such as dot-prefixed
    // staging and removal folders, are skipped.
    for (fs::directory_iterator it(layout_.builds_dir(), error), end; !error && it != end; it.increment(error)) {
        const std::string id = it->path().filename().string();
        if (!is_store_name(id)) continue;
        auto summary = read_json_file(layout_.build_summary(id), *files_);
        // A build whose summary is missing, unreadable or not an object is left out of the list;
        // it does not fail the listing.
        if (summary && summary->is_object()) builds.push_back(std::move(*summary));
    }
    if (error) return std::unexpected(failure_text("list", layout_.builds_dir(), core::IoFailure::os(error.value())));
    // The newest build comes first, by the ordering of newer_build.
    std::sort(builds.begin(), builds.end(), newer_build);
    return builds;
}

bool newer_build(const json& a, const json& b) {
    const auto ta = parse_time(text_member(a, "createdAt")), tb = parse_time(text_member(b, "createdAt"));
    if (ta != tb) return tb < ta;  // no time is less than any time: it goes last
    // Equal times, including two that fail to parse, fall back to the id in descending order: "b2"
    // comes before "b1".
    return text_member(a, "id") > text_member(b, "id");
}

}  // namespace hy::store
