// The launcher's log: one line per event, "{local time} {message}", appended to launcher.log in the log folder
// through the file system it is given, and the last 400 lines of this run kept in memory for the page. Logging
// never fails: file errors are ignored (a full disk, a folder that cannot be made) and the in-memory tail works
// without the file. A launcher.log over 2 MiB is moved to launcher.old.log when the log is opened, never during a
// run.
//
// Threads: any thread may log; the file is opened, written and closed per line outside the tail's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hy/core/file_system.hpp"

namespace hy::app {

namespace fs = std::filesystem;

inline constexpr std::size_t kTailLines = 400;
inline constexpr std::uint64_t kRotateAbove = 2 * 1024 * 1024;

class Logger {
public:
    // Opens the log in `folder`: creates the folder, rotates an oversized launcher.log, starts an empty tail.
    // `files` must outlive the log.
    Logger(const fs::path& folder, hy::core::FileSystem& files);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    const fs::path& path() const { return path_; }
    void log_line(std::string_view message);
    // This run's lines, oldest first, at most 400.
    std::vector<std::string> tail_lines() const;

private:
    fs::path path_;
    hy::core::FileSystem& files_;
    mutable std::mutex mutex_;
    std::deque<std::string> tail_;  // guarded by mutex_
};

std::unique_ptr<Logger> open_log(const fs::path& folder, hy::core::FileSystem& files);

inline void log_line(Logger& logger, std::string_view message) { logger.log_line(message); }

// A text from outside the launcher (a server's message, a name, a path) made safe for one log line: every control
// character is written as an escape, so no outside text can start a line of its own.
std::string log_text(std::string_view outside);

}  // namespace hy::app
