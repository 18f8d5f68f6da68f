// Publishing a folder as a build: cut every file into content-defined pieces, name each by the SHA-256 of its
// plain bytes, store each new one (one zstd frame when that is smaller, else plain; written to a temporary
// sibling and renamed into place only once it is on the disk), then publish the manifest and summary together
// (the build appears whole or not at all), and put the build on a channel when asked. Pieces the store already
// holds are neither compressed nor written again. Every option and file name is checked before the store
// changes. The result depends only on the folder and the options, never on timing or the number of threads. The
// store's publish lock is held throughout, so the server's clean-up cannot take pieces of a build that is not
// recorded yet, and every temporary it finds is a leftover of a run that ended.
//
// Threads: call from one thread; it uses every core itself.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "fastcdc.hpp"
#include "hy/core/file_system.hpp"
#include "hy/core/manifest.hpp"

namespace hy::pack {

struct PackOptions {
    std::filesystem::path store;
    std::filesystem::path source;
    std::string id;
    std::string version;
    std::string exe;
    std::string channel;    // empty: none
    std::string createdAt;  // empty: now
    std::string notes;
    ChunkParams chunking;
    unsigned threads = 0;  // 0: one per core
    int level = 3;         // zstd level
};

struct PackResult {
    core::Manifest manifest;
    std::uint64_t totalSize = 0;   // bytes of all files
    std::uint64_t storedSize = 0;  // bytes a full download transfers: the distinct pieces as stored
    std::uint64_t pieces = 0;      // distinct pieces of the build
    std::uint64_t newPieces = 0;   // of them, written by this run
    std::uint64_t newBytes = 0;
};

// Works on the file system given. Errors are finished sentences for the person who runs the tool.
std::expected<PackResult, std::string> pack_folder(const PackOptions& options, core::FileSystem& files);

}  // namespace hy::pack
