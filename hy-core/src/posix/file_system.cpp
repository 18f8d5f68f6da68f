// The POSIX bodies of the file seam. Every descriptor is opened close-on-exec; reads and writes are positioned
// (pread/pwrite), so one descriptor serves many threads at once.
#include "hy/core/posix_file_system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
#include <vector>

#include "hy/core/util/unique_fd.hpp"

namespace hy::core {
namespace {

// strerror_r comes in two shapes (GNU gives a pointer, XSI fills the buffer); both are taken.
[[maybe_unused]] const char* message_of(const char* gnu, const char*) { return gnu; }
[[maybe_unused]] const char* message_of(int xsi, const char* buffer) { return xsi == 0 ? buffer : "Unknown error"; }

std::string system_message(int code) {
    char buffer[256] = {};
    return message_of(strerror_r(code, buffer, sizeof buffer), buffer);
}

IoFailure::Cause cause_of(int code) {
    switch (code) {
        case EINTR: return IoFailure::Cause::Interrupted;
        case ETXTBSY:  // a running program's file, open for writing
        case EBUSY: return IoFailure::Cause::InUse;
        case ENOSPC:
        case EDQUOT: return IoFailure::Cause::DiskFull;
        default: return IoFailure::Cause::Other;
    }
}

std::unexpected<IoFailure> last_error() { return std::unexpected(IoFailure::os(errno)); }

std::unexpected<IoFailure> from_error_code(const std::error_code& ec) {
    return std::unexpected(IoFailure::os(ec.value()));
}

// Linux moves at most this much in one call; asking for more only makes the count wrap on some systems.
constexpr std::size_t kMaxTransfer = 0x7ffff000;

class PosixFile final : public FileHandle {
public:
    explicit PosixFile(int fd) : fd_(fd) {}
    ~PosixFile() override { ::close(fd_); }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    IoResult<std::size_t> read_at(std::span<std::byte> buffer, std::uint64_t offset) override {
        if (offset > static_cast<std::uint64_t>(LLONG_MAX)) return std::unexpected(IoFailure::os(EINVAL));
        const ssize_t n =
            ::pread(fd_, buffer.data(), std::min(buffer.size(), kMaxTransfer), static_cast<off_t>(offset));
        if (n < 0) return last_error();
        return static_cast<std::size_t>(n);
    }

    IoResult<std::size_t> write_at(std::span<const std::byte> bytes, std::uint64_t offset) override {
        if (offset > static_cast<std::uint64_t>(LLONG_MAX)) return std::unexpected(IoFailure::os(EINVAL));
        const ssize_t n = ::pwrite(fd_, bytes.data(), std::min(bytes.size(), kMaxTransfer), static_cast<off_t>(offset));
        if (n < 0) return last_error();
        return static_cast<std::size_t>(n);
    }

    // The length first, then the blocks: fallocate with mode 0 over [0, length) allocates what is missing and
    // leaves written bytes alone. File systems without it keep the length alone.
    IoResult<> set_length(std::uint64_t length) override {
        if (length > static_cast<std::uint64_t>(LLONG_MAX)) return std::unexpected(IoFailure::os(EFBIG));
        const auto len = static_cast<off_t>(length);
        if (::ftruncate(fd_, len) != 0) return last_error();
        if (length == 0) return {};
        int rc;
        do rc = ::fallocate(fd_, 0, 0, len);
        while (rc != 0 && errno == EINTR);
        if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS) return last_error();
        return {};
    }

    IoResult<> flush() override {
        if (::fsync(fd_) != 0) return last_error();
        return {};
    }

    // Only a request: a write that fails is met again by the flush that must succeed.
    void start_write_back() override { (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE); }

    IoResult<> make_executable() override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return last_error();
        const mode_t mode = st.st_mode & 07777;
        if (::fchmod(fd_, mode | ((mode & 0444) >> 2)) != 0) return last_error();
        return {};
    }

private:
    int fd_;
};

IoResult<SharedFile> open_file(const fs::path& path, int flags) {
    int fd;
    do fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error();
    return std::make_shared<PosixFile>(fd);
}

// Nanoseconds since 1970, truncated to 100 ns as the records keep them; 0 before 1970, the largest value for a
// time too late to count.
std::uint64_t mtime_ns(const struct timespec& t) {
    if (t.tv_sec < 0) return 0;
    const auto seconds = static_cast<std::uint64_t>(t.tv_sec);
    const auto hundreds = static_cast<std::uint64_t>(t.tv_nsec) / 100 * 100;
    std::uint64_t ns;
    if (__builtin_mul_overflow(seconds, std::uint64_t{1000000000}, &ns) || __builtin_add_overflow(ns, hundreds, &ns))
        return UINT64_MAX;
    return ns;
}

}  // namespace

IoFailure IoFailure::os(int code) {
    return {Kind::Os, code, system_message(code) + " (os error " + std::to_string(code) + ")", cause_of(code)};
}

IoResult<SharedFile> PosixFileSystem::open_read(const fs::path& path) { return open_file(path, O_RDONLY); }
// Whatever is opened for writing is never reached through a link: a link planted at a partial file's name would
// make the job truncate and fill a file anywhere this user may write.
IoResult<SharedFile> PosixFileSystem::open_read_write(const fs::path& path) {
    return open_file(path, O_RDWR | O_NOFOLLOW);
}
IoResult<SharedFile> PosixFileSystem::open_or_create(const fs::path& path) {
    return open_file(path, O_RDWR | O_CREAT | O_NOFOLLOW);
}
IoResult<SharedFile> PosixFileSystem::create_truncate(const fs::path& path) {
    return open_file(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
}

IoResult<> PosixFileSystem::create_directories(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return from_error_code(ec);
    return {};
}

namespace {

Metadata metadata_of(const struct stat& st) {
    Metadata m;
    m.type = S_ISREG(st.st_mode)   ? Metadata::Type::File
             : S_ISDIR(st.st_mode) ? Metadata::Type::Directory
             : S_ISLNK(st.st_mode) ? Metadata::Type::Symlink
                                   : Metadata::Type::Other;
    m.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    m.mtime_ns = mtime_ns(st.st_mtim);
    m.permissions = st.st_mode & 07777;
    return m;
}

}  // namespace

IoResult<Metadata> PosixFileSystem::metadata(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return last_error();
    return metadata_of(st);
}

IoResult<Metadata> PosixFileSystem::target_metadata(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return last_error();
    return metadata_of(st);
}

// A link is refused rather than followed, as by every other operation that changes a file.
IoResult<> PosixFileSystem::set_permissions(const fs::path& path, std::uint32_t permissions) {
    if (::fchmodat(AT_FDCWD, path.c_str(), static_cast<mode_t>(permissions & 07777), AT_SYMLINK_NOFOLLOW) != 0)
        return last_error();
    return {};
}

IoResult<> PosixFileSystem::rename_over(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

IoResult<> PosixFileSystem::remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0) return last_error();
    return {};
}

IoResult<> PosixFileSystem::remove_empty_directory(const fs::path& path) {
    if (::rmdir(path.c_str()) != 0) return last_error();
    return {};
}

IoResult<> PosixFileSystem::remove_all(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return from_error_code(ec);
    return {};
}

IoResult<> PosixFileSystem::sync_directory(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    // Some file systems cannot flush a folder (EINVAL): the rename is then as durable as they make it.
    const int rc = ::fsync(fd);
    const int saved = errno;
    ::close(fd);
    if (rc != 0 && saved != EINVAL) return std::unexpected(IoFailure::os(saved));
    return {};
}

namespace {

// One syncfs per file system, through a descriptor of a folder on it, opened when the flush is made: syncfs
// reports every write-back failure on the file system since its descriptor was opened, also one that another
// process's syncfs has seen already.
class PosixFileSystemFlush final : public FileSystemFlush {
public:
    ~PosixFileSystemFlush() override {
        for (const int fd : fds_) ::close(fd);
    }

    // Keeps one descriptor per file system: a folder that is a mount point of another one gets its own.
    IoResult<> add(const fs::path& folder) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return last_error();
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int saved = errno;
            ::close(fd);
            return std::unexpected(IoFailure::os(saved));
        }
        if (std::find(devices_.begin(), devices_.end(), st.st_dev) != devices_.end()) {
            ::close(fd);
            return {};
        }
        fds_.push_back(fd);
        devices_.push_back(st.st_dev);
        return {};
    }

    IoResult<> flush() override {
        for (const int fd : fds_) {
            if (::syncfs(fd) == 0) continue;
            // A sandbox that refuses the call leaves the flush of every file system, which reports no failure.
            if (errno != ENOSYS) return last_error();
            ::sync();
            return {};
        }
        return {};
    }

private:
    std::vector<int> fds_;
    std::vector<dev_t> devices_;
};

}  // namespace

IoResult<std::unique_ptr<FileSystemFlush>> PosixFileSystem::file_system_flush(std::span<const fs::path> folders) {
    auto flush = std::make_unique<PosixFileSystemFlush>();
    for (const fs::path& folder : folders) {
        if (auto added = flush->add(folder); !added) return std::unexpected(added.error());
    }
    return flush;
}

// Room for the whole file at once, as its size says, and a byte more to see it end: a string of megabytes grown
// step by step is copied and cleared again at every step, each time into memory the process has never touched.
// A file that grows meanwhile, or whose size says nothing (a file under /proc), is read on in growing steps.
IoResult<std::string> PosixFileSystem::read_whole(const fs::path& path) {
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error();
    const UniqueFd file(fd);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return last_error();
    constexpr std::size_t kStep = 256 * 1024;
    std::string bytes(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : kStep, '\0');
    std::size_t offset = 0;
    for (;;) {
        if (offset == bytes.size()) bytes.resize(bytes.size() + std::max(bytes.size() / 2, kStep));
        const ssize_t n = ::pread(file.get(), bytes.data() + offset, std::min(bytes.size() - offset, kMaxTransfer),
                                  static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return last_error();
        if (n == 0) break;
        offset += static_cast<std::size_t>(n);
    }
    bytes.resize(offset);
    return bytes;
}

// O_APPEND moves each write to the end of the file as it is made, wherever others have taken the end meanwhile.
IoResult<> PosixFileSystem::append(const fs::path& path, std::span<const std::byte> bytes) {
    int fd;
    do fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error();
    const UniqueFd file(fd);
    while (!bytes.empty()) {
        const ssize_t n = ::write(file.get(), bytes.data(), std::min(bytes.size(), kMaxTransfer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return last_error();
        if (n == 0) return std::unexpected(IoFailure::nothing_written());
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

IoResult<std::uint64_t> PosixFileSystem::free_bytes(const fs::path& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return last_error();
    std::uint64_t bytes;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(st.f_bavail), static_cast<std::uint64_t>(st.f_frsize),
                               &bytes))
        return UINT64_MAX;
    return bytes;
}

FileSystem& posix_file_system() {
    static PosixFileSystem files;
    return files;
}

}  // namespace hy::core
