// The seam between the engine and the disk. `FileSystem` is every operation the engine (and the launcher around
// it) asks of the file system: open, set length and reserve, flush (a file, a folder, or whole file systems at
// once where the platform can), rename over, delete, metadata, permissions, free space, and appending to a log;
// `FileHandle` is an open file with positioned reads and writes. The seam knows no platform: the POSIX bodies are
// `PosixFileSystem` (posix_file_system.hpp), and `ForwardingFileSystem` lets a test or a benchmark wrap the real
// one and change only what it breaks or measures.
//
// Threads: `FileHandle` reads and writes are positioned and may run on many threads at once on one handle. The
// other operations are called from the job's thread, but are safe on any thread. Nothing here logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace hy::core {

namespace fs = std::filesystem;

// One I/O failure: an operating-system error (text = the system's message + " (os error N)") or a failure the
// program made itself (text = its own message). `cause` says what an operating-system error means to the engine,
// whatever its number on this platform.
struct IoFailure {
    enum class Kind { Os, NothingWritten, UnexpectedEof };
    enum class Cause { Other, Interrupted, InUse, DiskFull };
    Kind kind = Kind::Os;
    int code = 0;  // the system's error number for Kind::Os, else 0
    std::string text;
    Cause cause = Cause::Other;

    // The system's error, described and classified by the platform's side of the seam.
    static IoFailure os(int code);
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
    // Starts writing the file's bytes to the disk and returns without waiting for them, or for anything to be
    // durable: a flush later has less left to do. Nothing where the platform has no such request.
    virtual void start_write_back() {}
    // Gives the file execute permission wherever it has read permission.
    virtual IoResult<> make_executable() = 0;
};
using SharedFile = std::shared_ptr<FileHandle>;

// Every operation handed to another open file as it is; derive and override what to change.
class ForwardingFileHandle : public FileHandle {
public:
    explicit ForwardingFileHandle(SharedFile inner) : inner_(std::move(inner)) {}

    IoResult<std::size_t> read_at(std::span<std::byte> buffer, std::uint64_t offset) override {
        return inner_->read_at(buffer, offset);
    }
    IoResult<std::size_t> write_at(std::span<const std::byte> bytes, std::uint64_t offset) override {
        return inner_->write_at(bytes, offset);
    }
    IoResult<> set_length(std::uint64_t length) override { return inner_->set_length(length); }
    IoResult<> flush() override { return inner_->flush(); }
    void start_write_back() override { inner_->start_write_back(); }
    IoResult<> make_executable() override { return inner_->make_executable(); }

private:
    SharedFile inner_;
};

// Whole file systems flushed in one go, where the platform can. It is made before the writes it must cover, so
// that a write-back failure of any of them is reported by `flush` even when someone else has seen it already.
class FileSystemFlush {
public:
    virtual ~FileSystemFlush() = default;
    // Makes everything on the file systems durable: the bytes of every file, every rename, every new or removed
    // entry. A failure names no file: who needs to know which one flushes them one by one.
    virtual IoResult<> flush() = 0;
};

struct Metadata {
    enum class Type { File, Directory, Symlink, Other };
    Type type = Type::Other;
    std::uint64_t size = 0;
    std::uint64_t mtime_ns = 0;     // last-write time, ns since 1970 truncated to 100 ns; 0 before 1970
    std::uint32_t permissions = 0;  // who may read, write and run it, as POSIX mode bits (07777)
};

// The operations the engine uses. Every path is used as it is; symbolic links are never followed by
// `metadata`, the removals or any opening for writing (a link in a path's last place makes the opening fail).
class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual IoResult<SharedFile> open_read(const fs::path& path) = 0;
    // Opens an existing file for reading and writing; never creates one.
    virtual IoResult<SharedFile> open_read_write(const fs::path& path) = 0;
    // Opens for reading and writing, creating the file when missing; never truncates.
    virtual IoResult<SharedFile> open_or_create(const fs::path& path) = 0;
    // Creates (or truncates) a file for writing.
    virtual IoResult<SharedFile> create_truncate(const fs::path& path) = 0;
    virtual IoResult<> create_directories(const fs::path& path) = 0;
    virtual IoResult<Metadata> metadata(const fs::path& path) = 0;  // does not follow a final symbolic link
    // The metadata of what the path leads to, every symbolic link on the way followed: whether a folder the player
    // named (perhaps through a link) is there and is a folder.
    virtual IoResult<Metadata> target_metadata(const fs::path& path) = 0;
    // Sets the permission bits (07777) of the file at `path`, which must not be a symbolic link.
    virtual IoResult<> set_permissions(const fs::path& path, std::uint32_t permissions) = 0;
    virtual IoResult<> rename_over(const fs::path& from, const fs::path& to) = 0;
    virtual IoResult<> remove_file(const fs::path& path) = 0;
    virtual IoResult<> remove_empty_directory(const fs::path& path) = 0;
    virtual IoResult<> remove_all(const fs::path& path) = 0;  // a folder and everything in it, links not followed
    virtual IoResult<> sync_directory(const fs::path& path) = 0;
    // A flush of each file system that holds one of `folders`, made ready before the writes it must cover; none
    // on a platform without such a flush (the caller then flushes file by file).
    virtual IoResult<std::unique_ptr<FileSystemFlush>> file_system_flush(std::span<const fs::path> folders);
    virtual IoResult<std::string> read_whole(const fs::path& path) = 0;
    // Adds `bytes` at the end of the file, creating it when missing. Each call opens and closes the file, so others
    // may append to it, move it or delete it in between; the bytes go in one write where the system takes them
    // whole, so another appender's (a second launcher's log lines) never land inside them. A failure may leave
    // part of the bytes behind.
    virtual IoResult<> append(const fs::path& path, std::span<const std::byte> bytes) = 0;
    // Bytes available to this user on the file system that holds `path` (which must exist).
    virtual IoResult<std::uint64_t> free_bytes(const fs::path& path) = 0;
};

// Every operation handed to another file system as it is; derive and override what to change.
class ForwardingFileSystem : public FileSystem {
public:
    explicit ForwardingFileSystem(FileSystem& inner) : inner_(inner) {}
    FileSystem& inner() const { return inner_; }

    IoResult<SharedFile> open_read(const fs::path& path) override { return inner_.open_read(path); }
    IoResult<SharedFile> open_read_write(const fs::path& path) override { return inner_.open_read_write(path); }
    IoResult<SharedFile> open_or_create(const fs::path& path) override { return inner_.open_or_create(path); }
    IoResult<SharedFile> create_truncate(const fs::path& path) override { return inner_.create_truncate(path); }
    IoResult<> create_directories(const fs::path& path) override { return inner_.create_directories(path); }
    IoResult<Metadata> metadata(const fs::path& path) override { return inner_.metadata(path); }
    IoResult<Metadata> target_metadata(const fs::path& path) override { return inner_.target_metadata(path); }
    IoResult<> set_permissions(const fs::path& path, std::uint32_t permissions) override {
        return inner_.set_permissions(path, permissions);
    }
    IoResult<> rename_over(const fs::path& from, const fs::path& to) override { return inner_.rename_over(from, to); }
    IoResult<> remove_file(const fs::path& path) override { return inner_.remove_file(path); }
    IoResult<> remove_empty_directory(const fs::path& path) override { return inner_.remove_empty_directory(path); }
    IoResult<> remove_all(const fs::path& path) override { return inner_.remove_all(path); }
    IoResult<> sync_directory(const fs::path& path) override { return inner_.sync_directory(path); }
    IoResult<std::unique_ptr<FileSystemFlush>> file_system_flush(std::span<const fs::path> folders) override {
        return inner_.file_system_flush(folders);
    }
    IoResult<std::string> read_whole(const fs::path& path) override { return inner_.read_whole(path); }
    IoResult<> append(const fs::path& path, std::span<const std::byte> bytes) override {
        return inner_.append(path, bytes);
    }
    IoResult<std::uint64_t> free_bytes(const fs::path& path) override { return inner_.free_bytes(path); }

private:
    FileSystem& inner_;
};

}  // namespace hy::core
