/*
 * Walks the folder recursively and builds the list of files to publish, failing on the first entry
 * a build cannot hold. Each entry is classified without following symbolic links, so a link is
 * refused rather than read through. Its relative path must be valid UTF-8, pass the launcher's
 * path rule and avoid the reserved names. The accepted files are sorted by path, and two paths
 * that differ only in ASCII letter case are refused.
 */
#include "folder.hpp"

#include <algorithm>
#include <unordered_map>

#include "hy/core/records.hpp"
#include "hy/core/util/utf8.hpp"
#include "hy/core/validate.hpp"

namespace hy::pack {

namespace {

// The install records and partial files live beside the game's files, so a build may not name them.
bool is_reserved(const std::string& path) {
    const std::string lower = core::lowercase_ascii(path);
    // With no '/', find returns npos and substr keeps the whole name, so a top-level file is
    // compared whole against the records folder.
    const std::string first = lower.substr(0, lower.find('/'));
    return first == core::kRecordsFolder || lower.ends_with(core::kPartSuffix);
}

// A name as a message shows it: a terminal or a log is no place for bytes that are not UTF-8.
std::string shown(std::string_view name) { return core::utf8_lossy(name); }

}  // namespace

std::expected<std::vector<SourceFile>, std::string> scan_folder(const fs::path& folder) {
    std::error_code error;
    const auto status = fs::status(folder, error);
    if (error || !fs::exists(status))
        return std::unexpected("The folder " + shown(folder.native()) + " does not exist.");
    if (!fs::is_directory(status)) return std::unexpected(shown(folder.native()) + " is not a folder.");

    std::vector<SourceFile> files;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, error), end;
    // Every call writes to the same error code, so the loop stops on the first failure, and the
    // check after the loop reports it.
    for (; !error && it != end; it.increment(error)) {
        const fs::path& full = it->path();
        const std::string path = full.lexically_relative(folder).generic_string();
        const auto type = it->symlink_status(error);
        if (error) break;
        if (fs::is_directory(type)) continue;
        if (fs::is_symlink(type)) {
            return std::unexpected(shown(path) + " is a symbolic link; a build holds only regular files.");
        }
        if (!fs::is_regular_file(type)) return std::unexpected(shown(path) + " is not a regular file.");
        if (!core::is_valid_utf8(path)) {
            // Appended rather than `"\"" + shown(path)`: GCC 12 at -O3 reports a false -Wrestrict on that form.
            return std::unexpected(
                std::string("\"")
                    .append(shown(path))
                    .append("\" is not valid UTF-8; the launcher could not read the build's file list."));
        }
        if (!core::is_allowed_path(path) || is_reserved(path)) {
            // Valid UTF-8 is established just above, so the raw path can go into the message
            // unchanged.
            return std::unexpected("\"" + path + "\" cannot be part of a build: the launcher refuses that path.");
        }
        const std::uint64_t size = it->file_size(error);
        if (error) break;
        files.push_back({path, full, size});
    }
    if (error) return std::unexpected("Could not read " + shown(folder.native()) + ": " + error.message());

    // Byte order makes the file list, and so the manifest, the same on every run whatever order
    // the directory is listed in.
    std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
    std::unordered_map<std::string, const SourceFile*> by_case;
    for (const SourceFile& file : files) {
        // The stored pointers stay valid because the vector is not changed again before it is
        // returned. For "A.txt" and "a.txt", the sort puts "A.txt" first, so the message names it
        // first.
        auto [seen, fresh] = by_case.emplace(core::lowercase_ascii(file.path), &file);
        if (!fresh) {
            return std::unexpected("\"" + seen->second->path + "\" and \"" + file.path +
                                   "\" differ only in letter case; the launcher treats them as one file.");
        }
    }
    return files;
}

}  // namespace hy::pack
