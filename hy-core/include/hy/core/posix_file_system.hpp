// The file seam's POSIX bodies: every descriptor opened close-on-exec, reads and writes positioned (pread and
// pwrite, so one descriptor serves many threads at once), whole file systems flushed with syncfs, system errors
// described by strerror_r with " (os error N)" and classified for the engine (a file in use: ETXTBSY, EBUSY; a
// full drive: ENOSPC, EDQUOT).
//
// Threads: as `FileSystem` says; the process-wide instance is shared by everyone.
#pragma once

#include "hy/core/file_system.hpp"

namespace hy::core {

class PosixFileSystem final : public FileSystem {
public:
    IoResult<SharedFile> open_read(const fs::path& path) override;
    IoResult<SharedFile> open_read_write(const fs::path& path) override;
    IoResult<SharedFile> open_or_create(const fs::path& path) override;
    IoResult<SharedFile> create_truncate(const fs::path& path) override;
    IoResult<> create_directories(const fs::path& path) override;
    IoResult<Metadata> metadata(const fs::path& path) override;
    IoResult<Metadata> target_metadata(const fs::path& path) override;
    IoResult<> set_permissions(const fs::path& path, std::uint32_t permissions) override;
    IoResult<> rename_over(const fs::path& from, const fs::path& to) override;
    IoResult<> remove_file(const fs::path& path) override;
    IoResult<> remove_empty_directory(const fs::path& path) override;
    IoResult<> remove_all(const fs::path& path) override;
    IoResult<> sync_directory(const fs::path& path) override;
    IoResult<std::unique_ptr<FileSystemFlush>> file_system_flush(std::span<const fs::path> folders) override;
    IoResult<std::string> read_whole(const fs::path& path) override;
    IoResult<> append(const fs::path& path, std::span<const std::byte> bytes) override;
    IoResult<std::uint64_t> free_bytes(const fs::path& path) override;
};

// The real file system; one process-wide instance. A program's `main` picks it and hands it down to every layer
// (a test or a benchmark may pick it too); the layers themselves never reach for it.
FileSystem& posix_file_system();

}  // namespace hy::core
