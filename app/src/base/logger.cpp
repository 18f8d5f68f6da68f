// The log file and its in-memory tail.
#include "base/logger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "hy/core/util/controls.hpp"
#include "hy/core/util/hex.hpp"

namespace hy::app {

namespace {

std::string local_time_text() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) return "0000-00-00 00:00:00";
    char text[32];
    const std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, size);
}

// Appends one whole line; other writers and deleters of the file may act meanwhile.
void append_to_file(const fs::path& path, std::string_view line) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    while (!line.empty()) {
        const ssize_t written = ::write(fd, line.data(), line.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        line.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(fd);
}

}  // namespace

Logger::Logger(const fs::path& folder) : path_(folder / "launcher.log") {
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    const auto size = fs::file_size(path_, ignored);
    if (!ignored && size > kRotateAbove) fs::rename(path_, folder / "launcher.old.log", ignored);
}

void Logger::log_line(std::string_view message) {
    std::string line = local_time_text();
    line += ' ';
    line += message;
    line += '\n';
    append_to_file(path_, line);
    line.pop_back();
    std::lock_guard lock(mutex_);
    tail_.push_back(std::move(line));
    while (tail_.size() > kTailLines) tail_.pop_front();
}

std::vector<std::string> Logger::tail_lines() const {
    std::lock_guard lock(mutex_);
    return {tail_.begin(), tail_.end()};
}

std::unique_ptr<Logger> open_log(const fs::path& folder) { return std::make_unique<Logger>(folder); }

std::string log_text(std::string_view outside) {
    using hy::core::hex_digit;
    std::string safe;
    safe.reserve(outside.size());
    for (std::size_t i = 0; i < outside.size(); ++i) {
        const auto byte = static_cast<unsigned char>(outside[i]);
        if (byte == '\n') {
            safe += "\\n";
        } else if (byte == '\r') {
            safe += "\\r";
        } else if (byte == '\t') {
            safe += "\\t";
        } else if (hy::core::is_ascii_control(byte)) {
            safe += "\\x";
            safe += hex_digit(byte >> 4);
            safe += hex_digit(byte);
        } else if (hy::core::starts_with_c1_control(outside.substr(i))) {
            // Escaped like the ASCII ones, by the character's code.
            const auto code = static_cast<unsigned char>(outside[++i]);
            safe += "\\u00";
            safe += hex_digit(code >> 4);
            safe += hex_digit(code);
        } else {
            safe += static_cast<char>(byte);
        }
    }
    return safe;
}

}  // namespace hy::app
