// The engine's reach to the disk, behind one seam. `FileSystem` is the set of operations the engine uses
// (open, set length and reserve, flush, rename over, delete, metadata, free space); `PosixFileSystem` is the
// real one, and tests derive from it to inject a full disk, a 0-byte write, an early end of file or a failed
// rename. On top of the seam: the whole-buffer positioned read and write loops, the atomic whole-file write,
// free space of a path's nearest existing ancestor, and the mapping of a failure to the player's sentence.
//
// Threads: `FileHandle` reads and writes are positioned and may run on many threads at once on one handle.
// The other operations are called from the job's thread, but are safe on any thread. Nothing here logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hy/core/job.hpp"

namespace hy::core {

namespace fs = std::filesystem;

// One I/O failure: an operating-system error (text = the system's message + " (os error N)") or a failure the
// program made itself (text = its own message).
struct IoFailure {
    enum class Kind { Os, NothingWritten, UnexpectedEof };
    Kind kind = Kind::Os;
    int code = 0;  // errno for Kind::Os, else 0
    std::string text;

    static IoFailure os(int errno_value);
    static IoFailure nothing_written();  // "the disk took no data"
    static IoFailure unexpected_eof();   // "the file ended early"
    bool operator==(const IoFailure&) const = default;
};

template <class T = void>
using IoResult = std::expected<T, IoFailure>;

// An open file. Reads and writes name their offset and never move a shared position.
class FileHandle {
public:
    virtual ~FileHandle() = default;
    // One system call's worth: the count may be short; 0 from a read means end of file.
    virtual IoResult<std::size_t> read_at(std::span<std::byte> buffer, std::uint64_t offset) = 0;
    virtual IoResult<std::size_t> write_at(std::span<const std::byte> bytes, std::uint64_t offset) = 0;
    // Sets the file's length, then reserves its blocks where the file system can (so a later write cannot find
    // the disk full half-way); bytes already in the file are never touched.
    virtual IoResult<> set_length(std::uint64_t length) = 0;
    virtual IoResult<> flush() = 0;
    // Gives the file execute permission wherever it has read permission.
    virtual IoResult<> make_executable() = 0;
};
using SharedFile = std::shared_ptr<FileHandle>;

struct Metadata {
    enum class Type { File, Directory, Symlink, Other };
    Type type = Type::Other;
    std::uint64_t size = 0;
    std::uint64_t mtime_ns = 0;  // last-write time, ns since 1970 truncated to 100 ns; 0 before 1970
};

// The operations the engine uses. Every path is used as it is; symbolic links are never followed by
// `metadata`, the removals or any opening for writing (a link in a path's last place makes the opening fail).
class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual IoResult<SharedFile> open_read(const fs::path& path);
    // Opens an existing file for reading and writing; never creates one.
    virtual IoResult<SharedFile> open_read_write(const fs::path& path);
    // Opens for reading and writing, creating the file when missing; never truncates.
    virtual IoResult<SharedFile> open_or_create(const fs::path& path);
    // Creates (or truncates) a file for writing.
    virtual IoResult<SharedFile> create_truncate(const fs::path& path);
    virtual IoResult<> create_directories(const fs::path& path);
    virtual IoResult<Metadata> metadata(const fs::path& path);  // does not follow a final symbolic link
    virtual IoResult<> rename_over(const fs::path& from, const fs::path& to);
    virtual IoResult<> remove_file(const fs::path& path);
    virtual IoResult<> remove_empty_directory(const fs::path& path);
    virtual IoResult<> remove_all(const fs::path& path);  // a folder and everything in it, links not followed
    virtual IoResult<> sync_directory(const fs::path& path);
    virtual IoResult<std::string> read_whole(const fs::path& path);
    // Bytes available to this user on the file system that holds `path` (which must exist).
    virtual IoResult<std::uint64_t> free_bytes(const fs::path& path);
};

// The base's bodies are the POSIX calls, so a plain `FileSystem` is the real one. Tests derive from
// `PosixFileSystem` and override only the operations they break.
using PosixFileSystem = FileSystem;

// The real file system; one process-wide instance.
FileSystem& posix_file_system();

// Writes all of `bytes` at `offset`; a write of 0 bytes fails with "the disk took no data"; interrupted calls
// are retried.
IoResult<> write_all_at(FileHandle& file, std::span<const std::byte> bytes, std::uint64_t offset);
// Fills all of `buffer` from `offset`; an early end fails with "the file ended early".
IoResult<> read_exact_at(FileHandle& file, std::span<std::byte> buffer, std::uint64_t offset);

// The sibling through which `write_atomic` writes: the extension replaced by "tmp-write" (added when none).
fs::path atomic_temp_path(const fs::path& target);
// Creates the parent folders, writes the temporary sibling, flushes it, renames it over the target and flushes
// the parent folder. A failure leaves the old target untouched.
IoResult<> write_atomic(const fs::path& path, std::string_view bytes, FileSystem& files = posix_file_system());

// Free bytes for this user on the drive of the path's nearest existing ancestor; none when nothing can be read.
std::optional<std::uint64_t> disk_free_bytes(const fs::path& path, FileSystem& files = posix_file_system());

// The `InstallError` for a failed operation on a path: a file in use (ETXTBSY, EBUSY) is `InUse` with the file
// name; a full drive (ENOSPC, EDQUOT) its own sentence; anything else "Could not {op} {path}: {text}".
InstallError io_error(std::string_view operation, const fs::path& path, const IoFailure& failure);

inline constexpr std::string_view kDriveFullText = "The drive is full. Free up some space and try again.";

}  // namespace hy::core
