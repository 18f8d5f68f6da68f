#include "hy/core/fileio.hpp"

#include "hy/core/util/utf8.hpp"

namespace hy::core {

IoFailure IoFailure::nothing_written() { return {Kind::NothingWritten, 0, "the disk took no data", Cause::Other}; }
IoFailure IoFailure::unexpected_eof() { return {Kind::UnexpectedEof, 0, "the file ended early", Cause::Other}; }

// Without a flush of a whole file system the engine flushes each file it wrote on its own.
IoResult<std::unique_ptr<FileSystemFlush>> FileSystem::file_system_flush(std::span<const fs::path>) { return nullptr; }

IoResult<> write_all_at(FileHandle& file, std::span<const std::byte> bytes, std::uint64_t offset) {
    while (!bytes.empty()) {
        auto n = file.write_at(bytes, offset);
        if (!n) {
            if (n.error().cause == IoFailure::Cause::Interrupted) continue;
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
            if (n.error().cause == IoFailure::Cause::Interrupted) continue;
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
    // A temporary that is not a regular file (a planted link) is removed: it is never written through.
    if (const auto meta = files.metadata(temp); meta && meta->type != Metadata::Type::File)
        (void)files.remove_file(temp);
    // From its creation until the rename the temporary is ours; a save that fails on the way leaves nothing behind
    // (a full disk would otherwise keep a truncated copy beside the target).
    const auto failed = [&](IoFailure failure) -> IoResult<> {
        (void)files.remove_file(temp);
        return std::unexpected(std::move(failure));
    };
    IoResult<> written;
    {
        auto file = files.create_truncate(temp);
        if (!file) return std::unexpected(file.error());
        written = write_all_at(**file, std::as_bytes(std::span(bytes.data(), bytes.size())), 0);
        if (written) written = (*file)->flush();
    }  // closed before it is removed or renamed
    if (!written) return failed(written.error());
    if (auto ok = files.rename_over(temp, path); !ok) return failed(ok.error());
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
    if (failure.cause == IoFailure::Cause::InUse) return {InstallError::InUse{utf8_lossy(path.filename().native())}};
    if (failure.cause == IoFailure::Cause::DiskFull) return {InstallError::Io{std::string(kDriveFullText)}};
    std::string text = "Could not ";
    text += operation;
    text += ' ';
    text += utf8_lossy(path.native());
    text += ": ";
    text += failure.text;
    return {InstallError::Io{std::move(text)}};
}

}  // namespace hy::core
