// The manifest model: one build of the game as the launcher server describes it, and its JSON form, which is the
// same on the wire and in the install folder's manifest.json. The reader is strict (duplicate keys, integer
// widths, trailing bytes); the writer produces the compact, byte-exact form that manifest.json holds.
//
// Threads: plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hy::core {

// How the server cut the files into pieces; carried and written back, never used to cut.
struct Chunking {
    std::string algorithm;
    std::uint32_t min = 0;
    std::uint32_t avg = 0;
    std::uint32_t max = 0;
    std::string hash;

    bool operator==(const Chunking&) const = default;
};

// One piece of a file; in JSON always the array [hash, size, storedSize].
struct ChunkRef {
    std::string hash;  // SHA-256 of the plain bytes, 64 lower-case hex digits; the piece's name on the server
    std::uint64_t size = 0;
    std::uint64_t storedSize = 0;  // < size: one zstd frame; == size: plain bytes

    bool operator==(const ChunkRef&) const = default;
};

struct FileEntry {
    std::string path;  // relative, '/'-separated
    std::uint64_t size = 0;
    std::string sha256;
    std::vector<ChunkRef> chunks;  // in file order; their sizes add up to `size`

    bool operator==(const FileEntry&) const = default;
};

struct Manifest {
    std::uint32_t format = 0;
    std::string id;
    std::string version;
    std::string createdAt;
    std::string exe;
    std::string notes;
    std::optional<Chunking> chunking;
    std::vector<FileEntry> files;

    bool operator==(const Manifest&) const = default;
};

// Reads one JSON document. The error text is the reader's description with its line and column.
std::expected<Manifest, std::string> manifest_from_json(std::string_view json);

// The compact form: no white space anywhere; "chunking" only when present. Cannot fail.
std::string manifest_to_json(const Manifest& manifest);

}  // namespace hy::core
