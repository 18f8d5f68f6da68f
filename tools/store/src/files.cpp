/*
 * Wraps the store's file access so that each failure becomes one readable message in a
 * StoreResult. failure_text builds the "Could not <operation> <path>: <reason>" line that the
 * other helpers return. Reads and writes go through the given core::FileSystem, and writes use
 * core::write_atomic. The JSON helpers add parsing and two-space-indented output on top of these.
 * FileLock::acquire takes an exclusive flock on a lock file, creating the file if needed, and
 * waits until it gets the lock.
 */
#include "hy/store/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "hy/core/fileio.hpp"

namespace hy::store {

std::string failure_text(std::string_view operation, const fs::path& path, const core::IoFailure& failure) {
    return "Could not " + std::string(operation) + " " + path.string() + ": " + failure.text;
}

StoreResult<FileLock> FileLock::acquire(const fs::path& path) {
    // 0600 applies only when the file is created. O_CLOEXEC keeps the descriptor, and with it the
    // lock, out of programs this process executes.
    hy::core::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(failure_text("open", path, core::IoFailure::os(errno)));
    // flock waits while another open descriptor holds the lock. A signal that interrupts the wait
    // gives EINTR, which only retries. The lock goes away when the descriptor is closed.
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        return std::unexpected(failure_text("lock", path, core::IoFailure::os(errno)));
    }
    return FileLock(std::move(fd));
}

StoreResult<std::string> read_file(const fs::path& path, core::FileSystem& files) {
    auto bytes = files.read_whole(path);
    if (!bytes) return std::unexpected(failure_text("read", path, bytes.error()));
    return std::move(*bytes);
}

StoreResult<> write_file(const fs::path& path, std::string_view bytes, core::FileSystem& files) {
    auto written = core::write_atomic(path, bytes, files);
    if (!written) return std::unexpected(failure_text("save", path, written.error()));
    return {};
}

StoreResult<json> read_json_file(const fs::path& path, core::FileSystem& files) {
    auto bytes = read_file(path, files);
    if (!bytes) return std::unexpected(bytes.error());
    // Passing false makes parse return a discarded value instead of throwing, so bad input becomes
    // an error message rather than an exception.
    json value = json::parse(*bytes, nullptr, false);
    if (value.is_discarded()) return std::unexpected(path.string() + " is not valid JSON.");
    return value;
}

std::optional<std::string> json_text(const json& value, int indent) {
    try {
        return value.dump(indent);
    } catch (const json::type_error&) {
        return std::nullopt;  // the only way a JSON value cannot be written: a text that is not valid UTF-8
    }
}

StoreResult<> write_json_file(const fs::path& path, const json& value, core::FileSystem& files) {
    auto text = json_text(value, 2);
    if (!text) return std::unexpected("Could not save " + path.string() + ": it holds text that is not valid UTF-8.");
    // The file always ends with a newline after the indented JSON.
    return write_file(path, *text + "\n", files);
}

}  // namespace hy::store
