// Content-defined chunking (FastCDC with normalized chunking): cut points depend on the bytes around them, so an
// insertion early in a file moves only the pieces near it and the rest keep their names. The rolling hash is a
// gear hash over a table of our own (derived from a fixed seed), so the cuts never change between runs, machines
// or versions of a library.
//
// Threads: pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace hy::pack {

inline constexpr std::uint32_t kMaxPieceSize = 8 * 1024 * 1024;  // the launcher refuses larger pieces

struct ChunkParams {
    std::uint32_t min = 256 * 1024;
    std::uint32_t avg = 1024 * 1024;
    std::uint32_t max = 4 * 1024 * 1024;
};

// Nothing when 64 <= min < avg < max <= 8 MiB, else the reason.
std::expected<void, std::string> check_params(const ChunkParams& params);

// The length of the first piece of `data` (1 to max; all of it when shorter than min).
std::size_t first_cut(std::span<const unsigned char> data, const ChunkParams& params);

struct Piece {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// Every piece of `data`, in order; none for empty data.
std::vector<Piece> cut(std::span<const unsigned char> data, const ChunkParams& params);

}  // namespace hy::pack
