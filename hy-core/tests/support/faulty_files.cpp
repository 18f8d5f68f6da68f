/*
 * Injects faults into the real file system: each call checks the owner's settings and either fails
 * with a chosen errno or forwards. Each opened file is wrapped in a handle that refers back to the
 * owner. Its per-name faults for flush, zero writes and length are fixed when the file opens,
 * while short reads and the disk budget are read from the owner on every call. Names are compared
 * with the partial file's suffix removed, so a partial file matches its final file's entry.
 */
#include "faulty_files.hpp"

#include <cerrno>

namespace hy::test {

namespace {

class FaultyHandle : public core::ForwardingFileHandle {
public:
    FaultyHandle(core::SharedFile real, FaultyFiles& owner, bool failFlush, bool zeroWrites, bool failSize,
                 bool countFlushes)
        : ForwardingFileHandle(std::move(real)),
          owner_(owner),
          failFlush_(failFlush),
          zeroWrites_(zeroWrites),
          failSize_(failSize),
          countFlushes_(countFlushes) {}

    core::IoResult<std::size_t> read_at(std::span<std::byte> buffer, std::uint64_t offset) override {
        // Read live from the owner, so changing shortReads affects files already open; with 4096
        // bytes requested and shortReads at 100, only 100 are asked of the real file.
        if (owner_.shortReads && buffer.size() > *owner_.shortReads) buffer = buffer.first(*owner_.shortReads);
        return ForwardingFileHandle::read_at(buffer, offset);
    }
    core::IoResult<std::size_t> write_at(std::span<const std::byte> bytes, std::uint64_t offset) override {
        // Reports nothing written, without touching the file or counting against the disk budget.
        if (zeroWrites_) return 0;
        if (owner_.diskBytes) {
            // The bytes are counted even when refused, and concurrent writers each get their own
            // earlier total: with a budget of 10000, 8000 written and a 4096-byte write, 12096
            // exceeds it, ENOSPC is returned, and every later write fails too.
            const std::uint64_t before = owner_.written.fetch_add(bytes.size());
            if (before + bytes.size() > *owner_.diskBytes) return std::unexpected(core::IoFailure::os(ENOSPC));
        }
        return ForwardingFileHandle::write_at(bytes, offset);
    }
    core::IoResult<> set_length(std::uint64_t length) override {
        if (failSize_) return std::unexpected(core::IoFailure::os(EFBIG));
        return ForwardingFileHandle::set_length(length);
    }
    core::IoResult<> flush() override {
        // Counted before the failure check, so failed flushes count too.
        if (countFlushes_) owner_.flushes.fetch_add(1);
        if (failFlush_) return std::unexpected(core::IoFailure::os(EIO));
        return ForwardingFileHandle::flush();
    }

private:
    FaultyFiles& owner_;
    bool failFlush_;
    bool zeroWrites_;
    bool failSize_;
    bool countFlushes_;
};

class FaultyFlush : public core::FileSystemFlush {
public:
    FaultyFlush(std::unique_ptr<core::FileSystemFlush> real, FaultyFiles& owner)
        : real_(std::move(real)), owner_(owner) {}
    core::IoResult<> flush() override {
        // Every call is counted, including those that then fail.
        owner_.fileSystemFlushes.fetch_add(1);
        if (owner_.failFileSystemFlush) return std::unexpected(core::IoFailure::os(EIO));
        return real_->flush();
    }

private:
    std::unique_ptr<core::FileSystemFlush> real_;
    FaultyFiles& owner_;
};

// The file name, with the partial file's suffix taken off.
std::string name_of(const core::fs::path& path) {
    std::string file = path.filename().string();
    // Seven is the suffix's length, so "a.pak.vtpart" gives "a.pak"; only the last component is
    // kept, so equal names in different folders match alike.
    if (file.ends_with(".vtpart")) file.resize(file.size() - 7);
    return file;
}

}  // namespace

core::IoResult<core::SharedFile> FaultyFiles::wrap(core::IoResult<core::SharedFile> opened, const core::fs::path& path,
                                                   bool countFlushes) {
    if (!opened) return opened;
    // The per-name flags are looked up once here, so later changes to those sets do not reach
    // handles already open.
    return std::make_shared<FaultyHandle>(std::move(*opened), *this, failFlushOf.contains(name_of(path)),
                                          zeroWritesTo.contains(name_of(path)), failSizeOf.contains(name_of(path)),
                                          countFlushes);
}

core::IoResult<core::SharedFile> FaultyFiles::open_read(const core::fs::path& path) {
    if (failOpenReadOf && name_of(path) == *failOpenReadOf) return std::unexpected(core::IoFailure::os(ENOENT));
    return wrap(ForwardingFileSystem::open_read(path), path);
}

core::IoResult<core::SharedFile> FaultyFiles::open_read_write(const core::fs::path& path) {
    if (failOpenWriteOf.contains(name_of(path))) return std::unexpected(core::IoFailure::os(EACCES));
    return wrap(ForwardingFileSystem::open_read_write(path), path);
}

core::IoResult<core::SharedFile> FaultyFiles::open_or_create(const core::fs::path& path) {
    // Refused before the real call, so no file is created.
    if (failCreateOf.contains(name_of(path))) return std::unexpected(core::IoFailure::os(EACCES));
    return wrap(ForwardingFileSystem::open_or_create(path), path);
}

core::IoResult<core::SharedFile> FaultyFiles::create_truncate(const core::fs::path& path) {
    // Handles made here do not add to flushes.
    return wrap(ForwardingFileSystem::create_truncate(path), path, false);
}

core::IoResult<> FaultyFiles::rename_over(const core::fs::path& from, const core::fs::path& to) {
    if (failRenameTo && name_of(to) == *failRenameTo) return std::unexpected(core::IoFailure::os(EACCES));
    return ForwardingFileSystem::rename_over(from, to);
}

core::IoResult<> FaultyFiles::create_directories(const core::fs::path& path) {
    // Takes the last path component as given, with no suffix removed, so only the deepest folder
    // of the path is checked.
    if (failFolderOf.contains(path.filename().string())) return std::unexpected(core::IoFailure::os(EACCES));
    return ForwardingFileSystem::create_directories(path);
}

core::IoResult<> FaultyFiles::set_permissions(const core::fs::path& path, std::uint32_t permissions) {
    if (failPermissions) return std::unexpected(core::IoFailure::os(EPERM));
    return ForwardingFileSystem::set_permissions(path, permissions);
}

// Counted against the disk with every other write: a line that does not fit is refused whole.
core::IoResult<> FaultyFiles::append(const core::fs::path& path, std::span<const std::byte> bytes) {
    if (diskBytes) {
        const std::uint64_t before = written.fetch_add(bytes.size());
        if (before + bytes.size() > *diskBytes) return std::unexpected(core::IoFailure::os(ENOSPC));
    }
    return ForwardingFileSystem::append(path, bytes);
}

core::IoResult<std::uint64_t> FaultyFiles::free_bytes(const core::fs::path& path) {
    // The test's figure is returned for any path.
    if (freeBytes) return *freeBytes;
    return ForwardingFileSystem::free_bytes(path);
}

core::IoResult<std::unique_ptr<core::FileSystemFlush>> FaultyFiles::file_system_flush(
    std::span<const core::fs::path> folders) {
    // A successful null result reports a platform that has no such flush.
    if (noFileSystemFlush) return nullptr;
    auto real = ForwardingFileSystem::file_system_flush(folders);
    // A failure, or a null flush from the real file system, is passed on unwrapped.
    if (!real || !*real) return real;
    return std::make_unique<FaultyFlush>(std::move(*real), *this);
}

}  // namespace hy::test
