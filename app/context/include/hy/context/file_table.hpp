// The table of the page's built-in files: each file's path key ("/index.html", "/fonts/Barlow-Medium.ttf") with
// its bytes stored as one Brotli stream, and the content-security hashes of the page's script files. The table is
// generated at build time from the page folder by the packer in app/context/packer and is static data in the
// program; lookups are exact-match on the path key.
//
// Threads: read-only data, any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace hy::context {

struct BuiltinFile {
    std::string_view path;    // with one leading "/"
    std::string_view stream;  // the Brotli stream
    std::size_t plain_size = 0;
};

struct FileTable {
    std::span<const BuiltinFile> files;               // sorted by path
    std::span<const std::string_view> script_hashes;  // "'sha256-…'", one for each script file of the page

    const BuiltinFile* find(std::string_view path) const;
};

// The launcher's own page, packed from app/ui.
const FileTable& builtin_files();

}  // namespace hy::context
