#include "hy/store/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hy/core/fileio.hpp"

namespace hy::store {

namespace {

std::string system_text(int error) { return std::strerror(error); }

}  // namespace

StoreResult<FileLock> FileLock::acquire(const fs::path& path) {
    hy::core::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected("Could not open " + path.string() + ": " + system_text(errno));
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        return std::unexpected("Could not lock " + path.string() + ": " + system_text(errno));
    }
    return FileLock(std::move(fd));
}

StoreResult<std::string> read_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected("Could not read " + path.string() + ": " + system_text(errno));
    std::string out;
    struct stat info {};
    int error = ::fstat(fd, &info) == 0 ? 0 : errno;
    if (error == 0) {
        out.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (error == 0 && done < out.size()) {
            const ssize_t got = ::read(fd, out.data() + done, out.size() - done);
            if (got > 0) {
                done += static_cast<std::size_t>(got);
            } else if (got == 0) {
                out.resize(done);  // the file shrank meanwhile
            } else if (errno != EINTR) {
                error = errno;
            }
        }
    }
    ::close(fd);
    if (error != 0) return std::unexpected("Could not read " + path.string() + ": " + system_text(error));
    return out;
}

StoreResult<> write_file(const fs::path& path, std::string_view bytes) {
    auto written = core::write_atomic(path, bytes);
    if (!written) return std::unexpected("Could not save " + path.string() + ": " + written.error().text);
    return {};
}

StoreResult<json> read_json_file(const fs::path& path) {
    auto bytes = read_file(path);
    if (!bytes) return std::unexpected(bytes.error());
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

StoreResult<> write_json_file(const fs::path& path, const json& value) {
    auto text = json_text(value, 2);
    if (!text) return std::unexpected("Could not save " + path.string() + ": it holds text that is not valid UTF-8.");
    return write_file(path, *text + "\n");
}

}  // namespace hy::store
