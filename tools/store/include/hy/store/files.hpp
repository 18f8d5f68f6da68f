// The store's file primitives: an advisory lock, and the JSON files over hy-core's file seam, whose whole-file
// reads and atomic whole-file writes (a reader sees the old or the new bytes, never a part) they share. Errors are
// finished sentences that name the path, with the system's failure in the seam's words; nothing here throws.
//
// Threads: any; a `FileLock` belongs to the thread that holds it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "hy/core/file_system.hpp"
#include "hy/core/util/unique_fd.hpp"
#include "hy/store/layout.hpp"

namespace hy::store {

using json = nlohmann::json;

template <class T = void>
using StoreResult = std::expected<T, std::string>;

// An advisory whole-file lock (flock) held until destruction. Separate acquisitions exclude each other also
// inside one process, so it serves threads and processes alike; the system drops it when its holder dies.
class FileLock {
public:
    static StoreResult<FileLock> acquire(const fs::path& path);
    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) = delete;

private:
    explicit FileLock(hy::core::UniqueFd fd) : fd_(std::move(fd)) {}
    hy::core::UniqueFd fd_;  // closing the last descriptor releases the lock
};

// "Could not {operation} {path}: " and the failure's text.
std::string failure_text(std::string_view operation, const fs::path& path, const core::IoFailure& failure);

// A whole file.
StoreResult<std::string> read_file(const fs::path& path, core::FileSystem& files);
// Replaces a file atomically (the launcher's own atomic whole-file write).
StoreResult<> write_file(const fs::path& path, std::string_view bytes, core::FileSystem& files);

StoreResult<json> read_json_file(const fs::path& path, core::FileSystem& files);
// Indented JSON with a final line break, through the atomic whole-file write. A value holding text that is not
// valid UTF-8 is refused before anything is written.
StoreResult<> write_json_file(const fs::path& path, const json& value, core::FileSystem& files);
// The value as JSON text, compact (indent -1) or indented; none when it holds a text that is not valid UTF-8.
std::optional<std::string> json_text(const json& value, int indent = -1);

}  // namespace hy::store
