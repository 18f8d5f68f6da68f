// A file system for the engine's and the back end's tests that breaks on demand: a disk that fills after a number
// of written bytes (in any file, saved records and appended log lines included), writes that take no data, reads
// that come back short, a rename or a flush that fails (of one file, or of the whole file system), a platform
// without a flush of the whole file system, a free-space figure of the test's choosing, permissions that cannot be
// set. It wraps the real file system; everything not broken is
// the real one.
//
// Threads: handles are used by all transfer workers at once; the counters are atomics.
#pragma once

#include <atomic>
#include <optional>
#include <set>
#include <string>

#include "hy/core/posix_file_system.hpp"

namespace hy::test {

class FaultyFiles : public core::ForwardingFileSystem {
public:
    FaultyFiles() : ForwardingFileSystem(core::posix_file_system()) {}

    // Writes beyond this many bytes in total fail with ENOSPC.
    std::optional<std::uint64_t> diskBytes;
    // Writes to a file with one of these names report 0 bytes written.
    std::set<std::string> zeroWritesTo;
    // Every read gives at most this many bytes.
    std::optional<std::size_t> shortReads;
    // Flushing a file with one of these names fails with EIO.
    std::set<std::string> failFlushOf;
    // No flush of whole file systems, as on a platform without one; or one that fails with EIO.
    bool noFileSystemFlush = false;
    bool failFileSystemFlush = false;
    // Renames onto a target with this file name fail with EACCES.
    std::optional<std::string> failRenameTo;
    std::optional<std::uint64_t> freeBytes;
    // Opening a file with this name for reading only (as a reuse source) fails with ENOENT.
    std::optional<std::string> failOpenReadOf;
    // Opening an existing file with one of these names for writing fails with EACCES.
    std::set<std::string> failOpenWriteOf;
    // Creating the partial file of a file with one of these names fails with EACCES; setting its length, with
    // EFBIG; making a folder with one of these names, with EACCES.
    std::set<std::string> failCreateOf;
    std::set<std::string> failSizeOf;
    std::set<std::string> failFolderOf;
    // Setting any file's permissions fails with EPERM.
    bool failPermissions = false;

    std::atomic<std::uint64_t> written{0};
    std::atomic<std::uint64_t> flushes{0};            // of single files, saved records (created anew) not counted
    std::atomic<std::uint64_t> fileSystemFlushes{0};  // calls of a whole file system's flush

    core::IoResult<core::SharedFile> open_read(const core::fs::path& path) override;
    core::IoResult<core::SharedFile> open_read_write(const core::fs::path& path) override;
    core::IoResult<core::SharedFile> open_or_create(const core::fs::path& path) override;
    core::IoResult<core::SharedFile> create_truncate(const core::fs::path& path) override;
    core::IoResult<> rename_over(const core::fs::path& from, const core::fs::path& to) override;
    core::IoResult<> create_directories(const core::fs::path& path) override;
    core::IoResult<> set_permissions(const core::fs::path& path, std::uint32_t permissions) override;
    core::IoResult<> append(const core::fs::path& path, std::span<const std::byte> bytes) override;
    core::IoResult<std::uint64_t> free_bytes(const core::fs::path& path) override;
    core::IoResult<std::unique_ptr<core::FileSystemFlush>> file_system_flush(
        std::span<const core::fs::path> folders) override;

private:
    core::IoResult<core::SharedFile> wrap(core::IoResult<core::SharedFile> opened, const core::fs::path& path,
                                          bool countFlushes = true);
};

}  // namespace hy::test
