#include "hy/core/fileio.hpp"

#include <cerrno>
#include <cstring>

namespace hy::core {
namespace {

// strerror_r comes in two shapes (GNU gives a pointer, XSI fills the buffer); both are taken.
[[maybe_unused]] const char* message_of(const char* gnu, const char*) { return gnu; }
[[maybe_unused]] const char* message_of(int xsi, const char* buffer) { return xsi == 0 ? buffer : "Unknown error"; }

std::string system_message(int code) {
    char buffer[256] = {};
    return message_of(strerror_r(code, buffer, sizeof buffer), buffer);
}

// The text with every byte that is not part of well-formed UTF-8 shown as U+FFFD, one per bad byte.
std::string lossy_utf8(std::string_view text) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = s[i];
        std::size_t n = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c < 0x80)
            n = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            n = 2;
        else if (c >= 0xE0 && c <= 0xEF)
            n = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        else if (c >= 0xF0 && c <= 0xF4)
            n = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        bool ok = n > 0 && i + n <= text.size();
        if (ok && n > 1) ok = s[i + 1] >= lo && s[i + 1] <= hi;
        for (std::size_t k = 2; ok && k < n; ++k) ok = (s[i + k] & 0xC0) == 0x80;
        if (ok) {
            out.append(text.data() + i, n);
            i += n;
        } else {
            out += kReplacement;
            ++i;
        }
    }
    return out;
}

}  // namespace

IoFailure IoFailure::os(int errno_value) {
    return {Kind::Os, errno_value, system_message(errno_value) + " (os error " + std::to_string(errno_value) + ")"};
}
IoFailure IoFailure::nothing_written() { return {Kind::NothingWritten, 0, "the disk took no data"}; }
IoFailure IoFailure::unexpected_eof() { return {Kind::UnexpectedEof, 0, "the file ended early"}; }

IoResult<> write_all_at(FileHandle& file, std::span<const std::byte> bytes, std::uint64_t offset) {
    while (!bytes.empty()) {
        auto n = file.write_at(bytes, offset);
        if (!n) {
            if (n.error().kind == IoFailure::Kind::Os && n.error().code == EINTR) continue;
            return std::unexpected(n.error());
        }
        if (*n == 0) return std::unexpected(IoFailure::nothing_written());
        bytes = bytes.subspan(*n);
        offset += *n;
    }
    return {};
}

IoResult<> read_exact_at(FileHandle& file, std::span<std::byte> buffer, std::uint64_t offset) {
    while (!buffer.empty()) {
        auto n = file.read_at(buffer, offset);
        if (!n) {
            if (n.error().kind == IoFailure::Kind::Os && n.error().code == EINTR) continue;
            return std::unexpected(n.error());
        }
        if (*n == 0) return std::unexpected(IoFailure::unexpected_eof());
        buffer = buffer.subspan(*n);
        offset += *n;
    }
    return {};
}

fs::path atomic_temp_path(const fs::path& target) {
    fs::path temp = target;
    temp.replace_extension("tmp-write");
    return temp;
}

IoResult<> write_atomic(const fs::path& path, std::string_view bytes, FileSystem& files) {
    const fs::path parent = path.parent_path();
    if (!parent.empty())
        if (auto ok = files.create_directories(parent); !ok) return ok;
    const fs::path temp = atomic_temp_path(path);
    {
        auto file = files.create_truncate(temp);
        if (!file) return std::unexpected(file.error());
        if (auto ok = write_all_at(**file, std::as_bytes(std::span(bytes.data(), bytes.size())), 0); !ok) return ok;
        if (auto ok = (*file)->flush(); !ok) return ok;
    }
    if (auto ok = files.rename_over(temp, path); !ok) return ok;
    // The rename itself reaches the disk only with its folder.
    return files.sync_directory(parent.empty() ? fs::path(".") : parent);
}

std::optional<std::uint64_t> disk_free_bytes(const fs::path& path, FileSystem& files) {
    fs::path at = path;
    for (;;) {
        if (!at.empty() && files.metadata(at)) {
            auto free = files.free_bytes(at);
            if (!free) return std::nullopt;
            return *free;
        }
        fs::path up = at.parent_path();
        if (up.empty() && at.is_relative() && at != ".") up = ".";  // a relative path stands in the working folder
        if (up.empty() || up == at) return std::nullopt;
        at = std::move(up);
    }
}

InstallError io_error(std::string_view operation, const fs::path& path, const IoFailure& failure) {
    if (failure.kind == IoFailure::Kind::Os) {
        if (failure.code == ETXTBSY || failure.code == EBUSY)
            return {InstallError::InUse{lossy_utf8(path.filename().native())}};
        if (failure.code == ENOSPC || failure.code == EDQUOT) return {InstallError::Io{std::string(kDriveFullText)}};
    }
    std::string text = "Could not ";
    text += operation;
    text += ' ';
    text += lossy_utf8(path.native());
    text += ": ";
    text += failure.text;
    return {InstallError::Io{std::move(text)}};
}

}  // namespace hy::core
