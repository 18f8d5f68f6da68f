// A small build generator for the engine's tests: game files given by their content are cut into pieces of a
// fixed size, each piece stored zstd-compressed when that is smaller, and described by a manifest as the
// launcher server would publish it. Fixed cuts keep tests readable: content moved by a whole number of pieces
// keeps its piece names.
//
// Threads: plain values; build on one thread, then read from any.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "hy/core/manifest.hpp"

namespace hy::test {

struct GameFile {
    std::string path;
    std::string content;
};

struct Build {
    core::Manifest manifest;
    std::map<std::string, std::string> store;     // piece name -> stored bytes
    std::map<std::string, std::string> contents;  // manifest path -> file content

    // The stored size of every distinct piece of the build, added up.
    std::uint64_t stored_bytes() const;
};

inline constexpr std::size_t kTestPieceSize = 4096;

// `exe` defaults to the first file's path.
Build make_build(std::string id, std::vector<GameFile> files, std::string exe = {},
                 std::size_t pieceSize = kTestPieceSize);

// Deterministic bytes: `compressible` ones repeat a short text, the others look random.
std::string filler(std::size_t size, unsigned seed, bool compressible = false);

std::string sha256_of(std::string_view bytes);

}  // namespace hy::test
