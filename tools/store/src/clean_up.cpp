/*
 * Removes what a store no longer needs in two passes: plan reads the channel table, the build
 * summaries and manifests, the served manifests, the piece files and the grants and decides every
 * deletion, and only when it succeeds does carry_out delete. Both run inside the publish lock and
 * then the store lock, taken in that order by clean_up. A decision input that cannot be read
 * yields a refusal with nothing changed, while a failure during deletion returns an error for work
 * stopped part-way. Bytes freed are measured just before each deletion.
 */
#include "hy/store/clean_up.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <set>

#include "hy/core/manifest.hpp"
#include "hy/core/util/sha256.hpp"

namespace hy::store {

namespace {

// A published build found in builds/, with its creation time parsed so builds sort by time, not by
// text.
struct Build {
    std::string id;
    Instant createdAt;
};

// Everything the clean-up will delete, decided before the first deletion.
struct Plan {
    std::vector<std::string> builds;   // published builds to remove, newest first
    std::vector<fs::path> unfinished;  // folders of interrupted publishes and removals
    std::vector<fs::path> pieces;      // pieces nothing names, and temporary pieces
    std::vector<fs::path> grants;      // expired sign-in grants
};

// Marks the error refused; it is returned only from plan, before anything is deleted.
std::unexpected<CleanUpError> refuse(const std::string& reason) {
    return std::unexpected(CleanUpError{true, "The clean-up changed nothing: " + reason + "."});
}

// Errors with refused false; carry_out and clean_up use it, and plan does for a folder it cannot
// list.
std::unexpected<CleanUpError> fail(const std::string& text) { return std::unexpected(CleanUpError{false, text}); }

std::unexpected<CleanUpError> fail(std::string_view operation, const fs::path& path, const core::IoFailure& failure) {
    return fail(failure_text(operation, path, failure));
}

// A file whose metadata cannot be read counts as 0 bytes, so bytesFreed can fall short while the
// removal goes on.
std::uint64_t size_of(const fs::path& path, core::FileSystem& files) {
    const auto meta = files.metadata(path);
    return meta ? meta->size : 0;
}

// The bytes of every file under a folder, links not followed.
std::uint64_t size_of_tree(const fs::path& folder, core::FileSystem& files) {
    std::uint64_t total = 0;
    std::error_code error;
    // An error ends the walk quietly, giving a partial total.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        total += size_of(it->path(), files);
    }
    return total;
}

// Adds the name of every piece of the manifest at `path` to `pieces`; the reason when it cannot be read.
std::expected<void, std::string> add_pieces(const fs::path& path, std::set<std::string, std::less<>>& pieces,
                                            core::FileSystem& files) {
    // read_file's error already names the path; a parse error gets the path prepended.
    auto text = read_file(path, files);
    if (!text) return std::unexpected(text.error());
    auto manifest = core::manifest_from_json(*text);
    if (!manifest) return std::unexpected(path.string() + ": " + manifest.error());
    for (const core::FileEntry& file : manifest->files) {
        for (const core::ChunkRef& piece : file.chunks) pieces.insert(piece.hash);
    }
    return {};
}

std::expected<Plan, CleanUpError> plan(const Store& store, std::size_t builds_kept) {
    const StoreLayout& layout = store.layout();
    Plan out;

    auto channels = store.table("channels");
    // Without a readable channel list the served builds are unknown, so a served build could be
    // removed; the clean-up refuses instead.
    if (!channels || !channels->is_array()) {
        return refuse("the channel table cannot be read (" + (channels ? "not a list" : channels.error()) + ")");
    }
    std::set<std::string, std::less<>> served;
    for (const json& c : *channels) {
        // Entries without a text build serve nothing and protect nothing.
        if (c.is_object() && c.contains("build") && c["build"].is_string())
            served.insert(c["build"].get<std::string>());
    }

    std::vector<Build> builds;
    std::error_code error;
    for (fs::directory_iterator it(layout.builds_dir(), error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code type_error;
        // is_directory follows links, so the symlink check keeps a link to a folder from being
        // treated as a build.
        if (!it->is_directory(type_error) || it->is_symlink(type_error)) continue;
        // Staging and removal folders go into the plan before the name check, since their leading
        // '.' fails is_store_name.
        if (!unfinished_build_id(name).empty()) {
            out.unfinished.push_back(it->path());
            continue;
        }
        // Any other name that is not a store name is left alone.
        if (!is_store_name(name)) continue;
        auto summary = read_json_file(layout.build_summary(name), store.files());
        if (!summary || !summary->is_object()) {
            return refuse("the summary of build " + name + " cannot be read (" +
                          (summary ? "not an object" : summary.error()) + ")");
        }
        const json created = summary->value("createdAt", json());
        const auto time = created.is_string() ? parse_time(created.get_ref<const std::string&>()) : std::nullopt;
        if (!time) {
            return refuse("build " + name + " has no creation time that can be compared (" +
                          created.dump(-1, ' ', false, json::error_handler_t::replace) + ")");
        }
        builds.push_back({name, *time});
    }
    if (error) return fail("list", layout.builds_dir(), core::IoFailure::os(error.value()));
    // Newest first; equal times fall back to the larger id first, so the order is the same on
    // every run.
    std::sort(builds.begin(), builds.end(), [](const Build& a, const Build& b) {
        return a.createdAt != b.createdAt ? a.createdAt > b.createdAt : a.id > b.id;
    });

    std::set<std::string, std::less<>> pieces;  // every piece that stays
    for (std::size_t i = 0; i < builds.size(); ++i) {
        // For example, with builds_kept 8 and ten builds, the two oldest are removed unless a
        // channel serves one of them; a served old build is kept with its pieces.
        if (i >= builds_kept && !served.contains(builds[i].id)) {
            out.builds.push_back(builds[i].id);
            continue;
        }
        // Only kept builds contribute pieces, so a piece used only by removed builds ends up
        // unnamed and is deleted.
        if (auto added = add_pieces(layout.build_manifest(builds[i].id), pieces, store.files()); !added) {
            return refuse("the manifest of build " + builds[i].id + " cannot be read (" + added.error() + ")");
        }
    }
    for (fs::directory_iterator it(layout.manifests_dir(), error), end; !error && it != end; it.increment(error)) {
        // Only the .json copies are read; the .zst and .gz forms beside them hold the same
        // manifest.
        if (it->path().extension() != ".json") continue;
        if (auto added = add_pieces(it->path(), pieces, store.files()); !added) {
            return refuse("a manifest that a channel serves cannot be read (" + added.error() + ")");
        }
    }
    if (error) return fail("list", layout.manifests_dir(), core::IoFailure::os(error.value()));

    for (fs::recursive_directory_iterator it(layout.chunks_dir(), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code type_error;
        if (!it->is_regular_file(type_error) || it->is_symlink(type_error)) continue;
        // A hash-named file that no kept or served manifest names is unused, and a temporary is a
        // leftover because the publish lock keeps hy-pack out; files with other names stay.
        if ((core::is_sha256_hex(name) && !pieces.contains(name)) || is_piece_temporary_name(name)) {
            out.pieces.push_back(it->path());
        }
    }
    if (error) return fail("list", layout.chunks_dir(), core::IoFailure::os(error.value()));

    // Seconds since the epoch; expiresAt is compared as an integer count of them.
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    for (fs::directory_iterator it(layout.grants_dir(), error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() != ".json" || !core::is_sha256_hex(it->path().stem().string())) continue;
        auto grant = read_json_file(it->path(), store.files());
        if (!grant || !grant->is_object()) continue;  // what cannot be read is left alone
        const json expires = grant->value("expiresAt", json());
        // A grant whose expiresAt is missing or not an integer is never removed.
        if (expires.is_number_integer() && expires.get<std::int64_t>() < now) out.grants.push_back(it->path());
    }
    if (error) return fail("list", layout.grants_dir(), core::IoFailure::os(error.value()));
    return out;
}

std::expected<void, CleanUpError> remove_file(const fs::path& path, core::FileSystem& files, CleanUp& done) {
    // The size is read before deletion; a file already gone counts as removed, adding whatever
    // size was read, 0 when none could be.
    const std::uint64_t size = size_of(path, files);
    if (auto gone = files.remove_file(path); !gone && gone.error().code != ENOENT)
        return fail("delete", path, gone.error());
    done.bytesFreed += size;
    return {};
}

std::expected<void, CleanUpError> remove_tree(const fs::path& folder, core::FileSystem& files, CleanUp& done) {
    // Sizes are summed before remove_all; a failed removal adds nothing to bytesFreed.
    const std::uint64_t size = size_of_tree(folder, files);
    if (auto gone = files.remove_all(folder); !gone) return fail("delete", folder, gone.error());
    done.bytesFreed += size;
    return {};
}

// Order: published builds, unfinished folders, unused pieces, then expired grants; the first
// failure stops everything and returns an error with refused false, and what was already deleted
// stays deleted.
std::expected<CleanUp, CleanUpError> carry_out(const Store& store, const Plan& plan) {
    const StoreLayout& layout = store.layout();
    core::FileSystem& files = store.files();
    CleanUp done;
    for (const std::string& id : plan.builds) {
        // One rename takes the build out of every listing; what is left of it if the removal stops is a leftover
        // that the next clean-up finishes.
        const fs::path removal = layout.build_removal_dir(id);
        // Clears a removal folder left by an earlier interrupted removal of the same id, so the
        // rename lands on no old contents.
        if (auto cleared = remove_tree(removal, files, done); !cleared) return std::unexpected(cleared.error());
        if (auto moved = files.rename_over(layout.build_dir(id), removal); !moved)
            return fail("delete", layout.build_dir(id), moved.error());
        if (auto removed = remove_tree(removal, files, done); !removed) return std::unexpected(removed.error());
        done.buildsRemoved.push_back(id);
    }
    for (const fs::path& folder : plan.unfinished) {
        if (auto removed = remove_tree(folder, files, done); !removed) return std::unexpected(removed.error());
    }
    for (const auto* paths : {&plan.pieces, &plan.grants}) {
        for (const fs::path& path : *paths) {
            if (auto removed = remove_file(path, files, done); !removed) return std::unexpected(removed.error());
        }
    }
    return done;
}

}  // namespace

std::expected<CleanUp, CleanUpError> clean_up(const Store& store, std::size_t builds_kept) {
    // The publish lock comes first and is held until return, so no hy-pack can add temporaries or
    // builds while the plan is made and carried out.
    auto publishing = FileLock::acquire(store.layout().publish_lock_file());
    if (!publishing) return fail(publishing.error());
    // Stays this failure only if locked never runs the lambda.
    std::expected<CleanUp, CleanUpError> result = fail("The clean-up did not run.");
    auto locked = store.locked([&]() -> StoreResult<> {
        auto decided = plan(store, builds_kept);
        result = decided ? carry_out(store, *decided) : std::unexpected(decided.error());
        // The lambda always succeeds, so a plan or deletion error reaches the caller through
        // result with its refused flag intact, not as a store-lock error.
        return {};
    });
    // Errors from locked itself, not from the clean-up, are reported as not refused.
    if (!locked) return fail(locked.error());
    return result;
}

}  // namespace hy::store
