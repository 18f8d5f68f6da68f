// A build as the probes see it: its files and its distinct pieces, each with every place it occupies. Read
// straight from the manifest's JSON with no validation, since the probes only ever see our own fixture.
//
// Threads: plain values; built once, then read by any number of threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hybench {

struct Place {
    std::uint32_t file;
    std::uint64_t offset;
};

struct Piece {
    std::string hash;
    std::uint64_t size = 0;
    std::uint64_t storedSize = 0;
    std::vector<Place> places;  // in manifest order; the first is the piece's first occurrence
};

struct BuildFile {
    std::string path;
    std::uint64_t size = 0;
};

struct Build {
    std::vector<BuildFile> files;
    std::vector<Piece> pieces;      // distinct by hash, in order of first occurrence
    std::uint64_t plainBytes = 0;   // all places
    std::uint64_t storedBytes = 0;  // distinct pieces
};

// Gives false and sets `error` when the text is not a manifest.
bool read_build(const std::string& json, Build& build, std::string& error);

}  // namespace hybench
