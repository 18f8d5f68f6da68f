// Uninstall: removes what the installed manifest lists, the partial files beside it, the records and, when the
// player asks for it, the game's saved data; files nobody listed (logs, crash dumps) stay, and with them the
// install folder.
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
    if (const auto manifest = read_installed_manifest(folder, files)) {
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
    if (auto gone = remove_tree_if_present(engine::records_folder(folder), files); !gone) {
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
