// The log file and its in-memory tail.
#include "base/logger.hpp"

#include <ctime>
#include <span>

#include "hy/core/util/controls.hpp"
#include "hy/core/util/hex.hpp"

namespace hy::app {

namespace {

std::string local_time_text() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) return "0000-00-00 00:00:00";
    char text[32];
    // The stamp is 19 characters, well inside the 32-byte buffer, so strftime does not hit its
    // zero return for a result that does not fit.
    const std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, size);
}

}  // namespace

Logger::Logger(const fs::path& folder, hy::core::FileSystem& files) : path_(folder / "launcher.log"), files_(files) {
    (void)files_.create_directories(folder);
    const auto metadata = files_.metadata(path_);
    // Rotation needs the file to exist and to be strictly larger than 2 MiB; the old log is
    // replaced, and if the rename fails the log keeps using the same file.
    if (metadata && metadata->size > kRotateAbove) (void)files_.rename_over(path_, folder / "launcher.old.log");
}

void Logger::log_line(std::string_view message) {
    std::string line = local_time_text();
    line += ' ';
    line += message;
    line += '\n';
    (void)files_.append(path_, std::as_bytes(std::span(line.data(), line.size())));
    // The newline is only for the file; the tail keeps the bare line.
    line.pop_back();
    std::lock_guard lock(mutex_);
    tail_.push_back(std::move(line));
    while (tail_.size() > kTailLines) tail_.pop_front();
}

std::vector<std::string> Logger::tail_lines() const {
    std::lock_guard lock(mutex_);
    return {tail_.begin(), tail_.end()};
}

std::unique_ptr<Logger> open_log(const fs::path& folder, hy::core::FileSystem& files) {
    return std::make_unique<Logger>(folder, files);
}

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
