#include "pack.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

#include "folder.hpp"
#include "hy/core/fileio.hpp"
#include "hy/core/util/parallel.hpp"
#include "hy/core/util/sha256.hpp"
#include "hy/core/util/utf8.hpp"
#include "hy/core/validate.hpp"
#include "hy/store/store.hpp"

namespace hy::pack {

namespace {

using store::json;

// A read-only view of a whole file.
class MappedFile {
public:
    static std::expected<MappedFile, std::string> open(const fs::path& path, std::uint64_t size) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::unexpected(store::failure_text("open", path, core::IoFailure::os(errno)));
        MappedFile file;
        file.size_ = size;
        if (size > 0) {
            void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            const int error = errno;
            ::close(fd);
            if (data == MAP_FAILED)
                return std::unexpected(store::failure_text("read", path, core::IoFailure::os(error)));
            file.data_ = static_cast<const unsigned char*>(data);
        } else {
            ::close(fd);
        }
        return file;
    }
    MappedFile() = default;
    MappedFile(MappedFile&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    MappedFile& operator=(MappedFile&& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        return *this;
    }
    ~MappedFile() {
        if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
    }
    std::span<const unsigned char> bytes() const { return {data_, static_cast<std::size_t>(size_)}; }

private:
    const unsigned char* data_ = nullptr;
    std::uint64_t size_ = 0;
};

struct FileWork {
    MappedFile map;
    std::vector<Piece> pieces;
    std::string sha256;
    std::optional<std::string> error;
};

struct PieceWork {
    std::size_t file = 0;
    Piece piece;
    std::string hash;
};

struct StoredPiece {
    std::size_t first = 0;  // the first PieceWork with this hash
    std::uint64_t storedSize = 0;
    bool written = false;
    std::optional<std::string> error;
};

// One zstd context per thread: contexts are expensive to make and must not be shared.
ZSTD_CCtx* thread_context() {
    struct Free {
        void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
    };
    thread_local std::unique_ptr<ZSTD_CCtx, Free> context(ZSTD_createCCtx());
    return context.get();
}

// A new file with these bytes; the failure names the file.
std::expected<void, std::string> write_new_file(const fs::path& path, std::string_view bytes, core::FileSystem& files,
                                                bool flush) {
    auto file = files.create_truncate(path);
    if (!file) return std::unexpected(store::failure_text("write", path, file.error()));
    auto written = core::write_all_at(**file, std::as_bytes(std::span(bytes.data(), bytes.size())), 0);
    if (written && flush) written = (*file)->flush();
    if (!written) return std::unexpected(store::failure_text("write", path, written.error()));
    return {};
}

// Answers the stored size of a piece the store holds; otherwise compresses it (when that makes it smaller) into
// its temporary sibling, which `commit_pieces` later makes durable and renames into place. Without a flush of the
// whole file system the temporary is flushed on its own.
void prepare_piece(const store::StoreLayout& layout, std::span<const unsigned char> plain, const std::string& hash,
                   int level, core::FileSystem& files, bool flushEach, StoredPiece& out) {
    const fs::path path = layout.chunk(hash);
    if (const auto meta = files.metadata(path); meta && meta->type == core::Metadata::Type::File && meta->size > 0) {
        out.storedSize = meta->size;
        return;
    }
    std::string frame(ZSTD_compressBound(plain.size()), '\0');
    const std::size_t packed =
        ZSTD_compressCCtx(thread_context(), frame.data(), frame.size(), plain.data(), plain.size(), level);
    std::string_view bytes;
    if (!ZSTD_isError(packed) && packed < plain.size()) {
        bytes = std::string_view(frame.data(), packed);
    } else {
        bytes = std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size());
    }
    if (auto made = files.create_directories(path.parent_path()); !made) {
        out.error = store::failure_text("create", path.parent_path(), made.error());
        return;
    }
    if (auto written = write_new_file(core::atomic_temp_path(path), bytes, files, flushEach); !written) {
        out.error = written.error();
        return;
    }
    out.storedSize = bytes.size();
    out.written = true;
}

// Removes the temporary files of pieces that were prepared but never renamed into place.
void discard_temporaries(const store::StoreLayout& layout, const std::vector<PieceWork>& pieces,
                         const std::vector<StoredPiece>& distinct, core::FileSystem& files) {
    for (const StoredPiece& d : distinct) {
        if (d.written) (void)files.remove_file(core::atomic_temp_path(layout.chunk(pieces[d.first].hash)));
    }
}

// Every new piece becomes visible only once its bytes are on the disk: one flush of the file system for all
// the temporary files (instead of one per piece, which costs more than the whole rest of the work), the
// renames, then a second flush so that the names are durable before a manifest names them. Without a flush of
// the whole file system (`flush` null) the pieces were flushed one by one, and each folder a rename changed is.
std::expected<void, std::string> commit_pieces(const store::StoreLayout& layout, const std::vector<PieceWork>& pieces,
                                               std::vector<StoredPiece>& distinct, unsigned threads,
                                               core::FileSystem& files, core::FileSystemFlush* flush) {
    if (flush)
        if (auto flushed = flush->flush(); !flushed)
            return std::unexpected(store::failure_text("flush", layout.root(), flushed.error()));
    core::parallel_for(distinct.size(), threads, [&](std::size_t d) {
        if (!distinct[d].written) return;
        const fs::path path = layout.chunk(pieces[distinct[d].first].hash);
        if (auto moved = files.rename_over(core::atomic_temp_path(path), path); !moved)
            distinct[d].error = store::failure_text("rename", core::atomic_temp_path(path), moved.error());
    });
    if (flush) {
        if (auto flushed = flush->flush(); !flushed)
            return std::unexpected(store::failure_text("flush", layout.root(), flushed.error()));
        return {};
    }
    std::set<fs::path> folders;
    for (const StoredPiece& d : distinct)
        if (d.written && !d.error) folders.insert(layout.chunk(pieces[d.first].hash).parent_path());
    for (const fs::path& folder : folders)
        if (auto synced = files.sync_directory(folder); !synced)
            return std::unexpected(store::failure_text("flush", folder, synced.error()));
    return {};
}

// Everything about the options that can be checked before the store is opened, so that bad input never changes it.
std::expected<void, std::string> check_options(const PackOptions& o, const std::vector<SourceFile>& files) {
    if (auto checked = check_params(o.chunking); !checked) return checked;
    if (!store::is_store_name(o.id)) {
        return std::unexpected("The build id \"" + o.id +
                               "\" must be 1 to 128 letters, digits, '.', '_' or '-', not starting with '.'.");
    }
    // The launcher reads every text of the manifest as UTF-8 and refuses the whole build list otherwise.
    for (const auto& [option, text] : {std::pair{"--version", &o.version}, {"--notes", &o.notes}, {"--exe", &o.exe}}) {
        if (!core::is_valid_utf8(*text)) return std::unexpected(std::string(option) + " is not valid UTF-8.");
    }
    if (!o.createdAt.empty() && !store::parse_time(o.createdAt)) {
        return std::unexpected("--created-at must be a time such as 2026-12-14T10:00:00Z.");
    }
    if (files.empty()) return std::unexpected("The folder " + o.source.string() + " holds no files.");
    const std::string exe = core::lowercase_ascii(o.exe);
    for (const SourceFile& f : files) {
        if (core::lowercase_ascii(f.path) == exe) return {};
    }
    return std::unexpected("The exe \"" + o.exe + "\" is not among the files of " + o.source.string() + ".");
}

}  // namespace

std::expected<PackResult, std::string> pack_folder(const PackOptions& o, core::FileSystem& files) {
    auto sources = scan_folder(o.source);
    if (!sources) return std::unexpected(sources.error());
    if (auto checked = check_options(o, *sources); !checked) return std::unexpected(checked.error());

    auto opened = store::Store::open(o.store, files);
    if (!opened) return std::unexpected(opened.error());
    const store::Store& target = *opened;
    const store::StoreLayout& layout = target.layout();
    if (!o.channel.empty()) {
        auto channels = target.table("channels");
        if (!channels) return std::unexpected(channels.error());
        bool known = false;
        for (const json& c : *channels) known = known || (c.is_object() && c.value("id", "") == o.channel);
        if (!known) return std::unexpected("The store has no channel \"" + o.channel + "\".");
    }
    auto publishing = store::FileLock::acquire(layout.publish_lock_file());
    if (!publishing) return std::unexpected(publishing.error());
    if (files.metadata(layout.build_dir(o.id))) {
        return std::unexpected("The store already has a build \"" + o.id + "\"; a published build never changes.");
    }

    // Cut every file and take its digest, a file per task, the largest first so that no large file starts last.
    std::vector<FileWork> work(sources->size());
    std::vector<std::size_t> by_size(sources->size());
    for (std::size_t i = 0; i < by_size.size(); ++i) by_size[i] = i;
    std::stable_sort(by_size.begin(), by_size.end(),
                     [&](std::size_t a, std::size_t b) { return (*sources)[a].size > (*sources)[b].size; });
    core::parallel_for(sources->size(), o.threads, [&](std::size_t k) {
        const std::size_t i = by_size[k];
        auto map = MappedFile::open((*sources)[i].full, (*sources)[i].size);
        if (!map) {
            work[i].error = map.error();
            return;
        }
        work[i].map = std::move(*map);
        work[i].pieces = cut(work[i].map.bytes(), o.chunking);
        work[i].sha256 = core::sha256_hex(std::as_bytes(work[i].map.bytes()));
    });
    std::vector<PieceWork> pieces;
    for (std::size_t i = 0; i < work.size(); ++i) {
        if (work[i].error) return std::unexpected(*work[i].error);
        for (const Piece& p : work[i].pieces) pieces.push_back({i, p, {}});
    }

    // Name every piece, then store each distinct one once.
    auto plain = [&](const PieceWork& p) { return work[p.file].map.bytes().subspan(p.piece.offset, p.piece.size); };
    core::parallel_for(pieces.size(), o.threads,
                       [&](std::size_t i) { pieces[i].hash = core::sha256_hex(std::as_bytes(plain(pieces[i]))); });
    std::unordered_map<std::string, std::size_t> index;
    std::vector<StoredPiece> distinct;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (index.emplace(pieces[i].hash, distinct.size()).second) distinct.push_back({i, 0, false, {}});
    }
    // Made before the first piece is written, so that it reports every failure to write one back.
    const fs::path root[] = {layout.root()};
    auto flush = files.file_system_flush(root);
    if (!flush) return std::unexpected(store::failure_text("flush", layout.root(), flush.error()));
    core::parallel_for(distinct.size(), o.threads, [&](std::size_t d) {
        const PieceWork& p = pieces[distinct[d].first];
        prepare_piece(layout, plain(p), p.hash, o.level, files, *flush == nullptr, distinct[d]);
    });
    for (const StoredPiece& d : distinct) {
        if (d.error) {
            discard_temporaries(layout, pieces, distinct, files);
            return std::unexpected(*d.error);
        }
    }
    if (auto committed = commit_pieces(layout, pieces, distinct, o.threads, files, flush->get()); !committed) {
        discard_temporaries(layout, pieces, distinct, files);  // a piece already renamed in is whole and stays
        return std::unexpected(committed.error());
    }

    PackResult result;
    for (const StoredPiece& d : distinct) {
        if (d.error) return std::unexpected(*d.error);
        result.storedSize += d.storedSize;
        if (d.written) {
            ++result.newPieces;
            result.newBytes += d.storedSize;
        }
    }
    result.pieces = distinct.size();

    core::Manifest& m = result.manifest;
    m.format = 1;
    m.id = o.id;
    m.version = o.version;
    m.createdAt = o.createdAt.empty() ? store::now_iso8601() : o.createdAt;
    m.exe = o.exe;
    m.notes = o.notes;
    m.chunking = core::Chunking{"fastcdc", o.chunking.min, o.chunking.avg, o.chunking.max, "sha256"};
    std::size_t next = 0;
    for (std::size_t i = 0; i < sources->size(); ++i) {
        core::FileEntry entry{(*sources)[i].path, (*sources)[i].size, work[i].sha256, {}};
        for (std::size_t k = 0; k < work[i].pieces.size(); ++k, ++next) {
            const PieceWork& p = pieces[next];
            entry.chunks.push_back({p.hash, p.piece.size, distinct[index.at(p.hash)].storedSize});
        }
        result.totalSize += entry.size;
        m.files.push_back(std::move(entry));
    }
    if (auto fault = core::validate_manifest(m)) return std::unexpected("The build would not install: " + *fault + ".");

    const json summary = {{"id", m.id},
                          {"version", m.version},
                          {"createdAt", m.createdAt},
                          {"notes", m.notes},
                          {"exe", m.exe},
                          {"fileCount", m.files.size()},
                          {"totalSize", result.totalSize},
                          {"storedSize", result.storedSize}};
    if (auto published = target.publish_build(m.id, core::manifest_to_json(m), summary); !published) {
        return std::unexpected(published.error());
    }
    if (!o.channel.empty()) {
        if (auto moved = target.set_channel_build(o.channel, m.id); !moved) return std::unexpected(moved.error());
    }
    return result;
}

}  // namespace hy::pack
