// The file primitives on top of the file seam (file_system.hpp): the whole-buffer positioned read and write
// loops, the atomic whole-file write, free space of a path's nearest existing ancestor, and the mapping of a
// failure to the player's sentence. Each works on the file system it is given.
//
// Threads: the loops run on many threads at once on one handle; the rest on any thread. Nothing here logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "hy/core/file_system.hpp"
#include "hy/core/job.hpp"

namespace hy::core {

// Writes all of `bytes` at `offset`; a write of 0 bytes fails with "the disk took no data"; interrupted calls
// are retried.
IoResult<> write_all_at(FileHandle& file, std::span<const std::byte> bytes, std::uint64_t offset);
// Fills all of `buffer` from `offset`; an early end fails with "the file ended early".
IoResult<> read_exact_at(FileHandle& file, std::span<std::byte> buffer, std::uint64_t offset);

// The sibling through which `write_atomic` writes: the extension replaced by "tmp-write" (added when none).
fs::path atomic_temp_path(const fs::path& target);
// Creates the parent folders, writes the temporary sibling, flushes it, renames it over the target and flushes
// the parent folder. A failure leaves the old target untouched, and a failed write, flush or rename removes the
// temporary again.
IoResult<> write_atomic(const fs::path& path, std::string_view bytes, FileSystem& files);

// Free bytes for this user on the drive of the path's nearest existing ancestor; none when nothing can be read.
std::optional<std::uint64_t> disk_free_bytes(const fs::path& path, FileSystem& files);

// The `InstallError` for a failed operation on a path: a file in use is `InUse` with the file name; a full drive
// its own sentence; anything else "Could not {op} {path}: {text}".
InstallError io_error(std::string_view operation, const fs::path& path, const IoFailure& failure);

inline constexpr std::string_view kDriveFullText = "The drive is full. Free up some space and try again.";

}  // namespace hy::core
