#include "pack.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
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
        if (fd < 0) return std::unexpected("Could not open " + path.string() + ": " + std::strerror(errno));
        MappedFile file;
        file.size_ = size;
        if (size > 0) {
            void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            const int error = errno;
            ::close(fd);
            if (data == MAP_FAILED)
                return std::unexpected("Could not read " + path.string() + ": " + std::strerror(error));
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

// Writes a whole file; false with errno set on failure.
bool write_whole(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
        } else if (wrote == 0 || errno != EINTR) {
            const int error = wrote == 0 ? EIO : errno;
            ::close(fd);
            errno = error;
            return false;
        }
    }
    return ::close(fd) == 0;
}

std::string failure(const char* operation, const fs::path& path) {
    return std::string("Could not ") + operation + " " + path.string() + ": " + std::strerror(errno);
}

// Answers the stored size of a piece the store holds; otherwise compresses it (when that makes it smaller) into
// its temporary sibling, which `commit_pieces` later makes durable and renames into place.
void prepare_piece(const store::StoreLayout& layout, std::span<const unsigned char> plain, const std::string& hash,
                   int level, StoredPiece& out) {
    const fs::path path = layout.chunk(hash);
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        out.storedSize = static_cast<std::uint64_t>(info.st_size);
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
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) {
        out.error = "Could not create " + path.parent_path().string() + ": " + error.message();
        return;
    }
    if (!write_whole(core::atomic_temp_path(path), bytes)) {
        out.error = failure("write", core::atomic_temp_path(path));
        return;
    }
    out.storedSize = bytes.size();
    out.written = true;
}

// Removes the temporary files of pieces that were prepared but never renamed into place.
void discard_temporaries(const store::StoreLayout& layout, const std::vector<PieceWork>& pieces,
                         const std::vector<StoredPiece>& distinct) {
    for (const StoredPiece& d : distinct) {
        if (d.written) ::unlink(core::atomic_temp_path(layout.chunk(pieces[d.first].hash)).c_str());
    }
}

// Every new piece becomes visible only once its bytes are on the disk: one flush of the file system for all
// the temporary files (instead of one per piece, which costs more than the whole rest of the work), the
// renames, then a second flush so that the names are durable before a manifest names them.
std::expected<void, std::string> commit_pieces(const store::StoreLayout& layout, const std::vector<PieceWork>& pieces,
                                               std::vector<StoredPiece>& distinct, unsigned threads) {
    const int root = ::open(layout.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return std::unexpected(failure("open", layout.root()));
    bool synced = ::syncfs(root) == 0;
    if (synced) {
        core::parallel_for(distinct.size(), threads, [&](std::size_t d) {
            if (!distinct[d].written) return;
            const fs::path path = layout.chunk(pieces[distinct[d].first].hash);
            if (::rename(core::atomic_temp_path(path).c_str(), path.c_str()) != 0) {
                distinct[d].error = failure("rename", core::atomic_temp_path(path));
            }
        });
        synced = ::syncfs(root) == 0;
    }
    const int error = errno;
    ::close(root);
    errno = error;
    if (!synced) return std::unexpected(failure("flush", layout.root()));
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

std::expected<PackResult, std::string> pack_folder(const PackOptions& o) {
    auto files = scan_folder(o.source);
    if (!files) return std::unexpected(files.error());
    if (auto checked = check_options(o, *files); !checked) return std::unexpected(checked.error());

    auto opened = store::Store::open(o.store);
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
    std::error_code exists_error;
    if (fs::exists(layout.build_dir(o.id), exists_error)) {
        return std::unexpected("The store already has a build \"" + o.id + "\"; a published build never changes.");
    }

    // Cut every file and take its digest, a file per task, the largest first so that no large file starts last.
    std::vector<FileWork> work(files->size());
    std::vector<std::size_t> by_size(files->size());
    for (std::size_t i = 0; i < by_size.size(); ++i) by_size[i] = i;
    std::stable_sort(by_size.begin(), by_size.end(),
                     [&](std::size_t a, std::size_t b) { return (*files)[a].size > (*files)[b].size; });
    core::parallel_for(files->size(), o.threads, [&](std::size_t k) {
        const std::size_t i = by_size[k];
        auto map = MappedFile::open((*files)[i].full, (*files)[i].size);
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
    core::parallel_for(distinct.size(), o.threads, [&](std::size_t d) {
        const PieceWork& p = pieces[distinct[d].first];
        prepare_piece(layout, plain(p), p.hash, o.level, distinct[d]);
    });
    for (const StoredPiece& d : distinct) {
        if (d.error) {
            discard_temporaries(layout, pieces, distinct);
            return std::unexpected(*d.error);
        }
    }
    if (auto committed = commit_pieces(layout, pieces, distinct, o.threads); !committed) {
        discard_temporaries(layout, pieces, distinct);  // a piece already renamed in is whole and stays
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
    for (std::size_t i = 0; i < files->size(); ++i) {
        core::FileEntry entry{(*files)[i].path, (*files)[i].size, work[i].sha256, {}};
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
