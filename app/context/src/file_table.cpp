/*
 * Finds a built-in file by binary search over the path-sorted table, matching the exact path only.
 */
#include "hy/context/file_table.hpp"

#include <algorithm>

namespace hy::context {

const BuiltinFile* FileTable::find(std::string_view path) const {
    auto at = std::ranges::lower_bound(files, path, {}, &BuiltinFile::path);
    return at != files.end() && at->path == path ? &*at : nullptr;
}

}  // namespace hy::context
