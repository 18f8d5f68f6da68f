/*
 * Lists the files an install folder holds outside the records folder and compares them with a
 * build: holds_build first checks each expected file's content, then compares the set of names so
 * that extra files are caught.
 */
#include "folder.hpp"

#include "hy/core/records.hpp"

namespace hy::test {

std::set<std::string> game_files(const fs::path& folder) {
    std::set<std::string> found;
    // A missing folder holds nothing, which matches a build with no files.
    if (!fs::exists(folder)) return found;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = fs::relative(it->path(), folder);
        if (*relative.begin() == core::kRecordsFolder) {
            // Nothing under the records folder is listed, and recursion into it is stopped.
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) found.insert(relative.generic_string());
    }
    return found;
}

bool holds_build(const fs::path& folder, const Build& build, std::string* why) {
    std::set<std::string> expected;
    for (const auto& [path, content] : build.contents) {
        expected.insert(path);
        const fs::path file = core::install_path(folder, path);
        if (!fs::is_regular_file(file) || read_file(file) != content) {
            if (why) *why = path + (fs::exists(file) ? " differs" : " is missing");
            return false;
        }
    }
    const std::set<std::string> present = game_files(folder);
    // Missing and differing files have already failed above, so a mismatch here means files the
    // build lacks.
    if (present != expected) {
        if (why) {
            *why = "the folder holds:";
            for (const auto& p : present) *why += " " + p;
        }
        return false;
    }
    return true;
}

}  // namespace hy::test
