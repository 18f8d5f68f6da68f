// The store's file primitives: an advisory lock, whole-file reads, and whole-file writes that replace a file
// atomically (a reader sees the old or the new bytes, never a part). Errors are finished sentences that name the
// path; nothing here throws.
//
// Threads: any; a `FileLock` belongs to the thread that holds it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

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

// A whole file.
StoreResult<std::string> read_file(const fs::path& path);
// Replaces a file atomically (the launcher's own atomic whole-file write).
StoreResult<> write_file(const fs::path& path, std::string_view bytes);

StoreResult<json> read_json_file(const fs::path& path);
// Indented JSON with a final line break, through the atomic whole-file write. A value holding text that is not
// valid UTF-8 is refused before anything is written.
StoreResult<> write_json_file(const fs::path& path, const json& value);
// The value as JSON text, compact (indent -1) or indented; none when it holds a text that is not valid UTF-8.
std::optional<std::string> json_text(const json& value, int indent = -1);

}  // namespace hy::store
