// The files of a folder to publish, with the manifest path each gets, checked against the launcher's path rule
// before any work is done.
//
// Threads: reads the file system; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace hy::pack {

namespace fs = std::filesystem;

struct SourceFile {
    std::string path;  // relative, '/'-separated
    fs::path full;
    std::uint64_t size = 0;
};

// Every regular file under `folder`, sorted by path (byte order). Fails on a missing folder, a symbolic link or
// any other kind of entry, a path that is not valid UTF-8 or that the launcher would refuse, and two paths that
// differ only in letter case.
std::expected<std::vector<SourceFile>, std::string> scan_folder(const fs::path& folder);

}  // namespace hy::pack
