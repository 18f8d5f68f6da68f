// Uninstall: removes what the installed manifest lists, the partial files beside it, the records and, when the
// player asks for it, the game's saved data; files nobody listed (logs, crash dumps) stay, and with them the
// install folder. The manifest is set aside before the first file goes, and read from there by a second removal
// after one that failed.
//
// Threads: any one thread (the back end's blocking pool); nothing shared.
#include "engine_internal.hpp"
#include "hy/core/validate.hpp"

namespace hy::core {

namespace {

constexpr std::string_view kSaveFolders[] = {"Halcyra/Saved", "Engine/Saved"};

using Result = std::expected<void, UninstallError>;

UninstallError failed(std::string_view operation, const fs::path& path, IoFailure failure) {
    return UninstallError{std::move(failure), std::string(operation), path};
}

Result remove_if_present(const fs::path& path, FileSystem& files, bool& removed) {
    removed = false;
    if (!files.metadata(path)) return {};
    if (auto gone = files.remove_file(path); !gone) return std::unexpected(failed("delete", path, gone.error()));
    removed = true;
    return {};
}

Result remove_tree_if_present(const fs::path& path, FileSystem& files) {
    if (!files.metadata(path)) return {};
    if (auto gone = files.remove_all(path); !gone) return std::unexpected(failed("remove", path, gone.error()));
    return {};
}

}  // namespace

std::expected<std::uint64_t, UninstallError> uninstall_build(const fs::path& folder, bool removeSaves,
                                                             FileSystem& files) {
    std::uint64_t deleted = 0;
    const fs::path records = engine::records_folder(folder);
    const fs::path removal = records / kRemovalFile;
    std::optional<Manifest> manifest = read_installed_manifest(folder, files);
    // The installed build's record is set aside while its files go: out of manifest.json's place the folder reads
    // as partly installed, never as ready to play, should the removal stop half-way; there a second removal finds
    // the list, and an install that mends the folder removes it.
    if (manifest) {
        const fs::path installed = records / kManifestFile;
        if (auto moved = files.rename_over(installed, removal); !moved)
            return std::unexpected(failed("move", installed, moved.error()));
        // On the disk before any deletion, so not even a lost power can leave the build looking installed.
        (void)files.sync_directory(records);
    } else if (auto bytes = files.read_whole(removal)) {
        if (auto left = manifest_from_json(*bytes)) manifest = std::move(*left);
    }
    if (manifest) {
        for (const FileEntry& file : manifest->files) {
            // manifest.json is not checked on reading; a path the rule refuses could point anywhere.
            if (!is_allowed_path(file.path)) continue;
            const fs::path target = install_path(folder, file.path);
            bool removed = false;
            if (auto gone = remove_if_present(part_path(target), files, removed); !gone) {
                return std::unexpected(gone.error());
            }
            if (auto gone = remove_if_present(target, files, removed); !gone) return std::unexpected(gone.error());
            if (removed) ++deleted;
            remove_empty_dirs_upward(folder, target.parent_path(), files);
        }
    }
    if (auto gone = remove_tree_if_present(records, files); !gone) {
        return std::unexpected(gone.error());
    }
    if (removeSaves) {
        for (const std::string_view saves : kSaveFolders) {
            const fs::path path = install_path(folder, saves);
            if (!files.metadata(path)) continue;
            if (auto gone = remove_tree_if_present(path, files); !gone) return std::unexpected(gone.error());
            remove_empty_dirs_upward(folder, path.parent_path(), files);
        }
    }
    (void)files.remove_empty_directory(folder);
    return deleted;
}

}  // namespace hy::core
