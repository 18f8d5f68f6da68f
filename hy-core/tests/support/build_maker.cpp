/*
 * Builds synthetic game builds for tests. filler makes repeatable file contents, either repetitive
 * text or seeded random bytes. make_build cuts each file into fixed-size pieces, names each piece
 * by the SHA-256 of its plain bytes, compresses it with zstd when that helps, and records it in
 * the manifest and a name-keyed store. The returned Build also keeps each file's full contents by
 * path, so tests can compare installed files against it.
 */
#include "build_maker.hpp"

#include <zstd.h>

#include <random>
#include <stdexcept>

#include "hy/core/records.hpp"

namespace hy::test {

std::string sha256_of(std::string_view bytes) { return core::sha256_hex(bytes); }

std::string filler(std::size_t size, unsigned seed, bool compressible) {
    std::string out(size, '\0');
    if (compressible) {
        const std::string text = "piece " + std::to_string(seed) + " of a compressible game file; ";
        for (std::size_t i = 0; i < size; ++i) out[i] = text[i % text.size()];
        return out;
    }
    // A fixed seed gives the same bytes on every run. Each 64-bit word fills eight bytes, lowest
    // byte first, and the last word is cut at size.
    std::mt19937_64 random(seed);
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t word = random();
        for (std::size_t k = 0; k < 8 && i + k < size; ++k) out[i + k] = static_cast<char>(word >> (8 * k));
    }
    return out;
}

std::uint64_t Build::stored_bytes() const {
    std::uint64_t total = 0;
    for (const auto& [name, bytes] : store) total += bytes.size();
    return total;
}

namespace {

std::string store_form(std::string_view plain) {
    // ZSTD_compressBound gives the largest size compression can produce, so the buffer always fits
    // the output.
    std::string packed(ZSTD_compressBound(plain.size()), '\0');
    const std::size_t n = ZSTD_compress(packed.data(), packed.size(), plain.data(), plain.size(), 3);
    if (ZSTD_isError(n)) throw std::runtime_error("zstd failed");
    // A piece that does not shrink is stored as its plain bytes.
    if (n >= plain.size()) return std::string(plain);
    packed.resize(n);
    return packed;
}

}  // namespace

Build make_build(std::string id, std::vector<GameFile> files, std::string exe, std::size_t pieceSize) {
    Build build;
    core::Manifest& m = build.manifest;
    m.format = 1;
    m.id = std::move(id);
    m.version = "1.0";
    // An empty exe falls back to the first file's path, unless there are no files.
    m.exe = exe.empty() && !files.empty() ? files.front().path : std::move(exe);
    for (GameFile& file : files) {
        core::FileEntry entry;
        entry.path = file.path;
        entry.size = file.content.size();
        entry.sha256 = sha256_of(file.content);
        // Pieces are pieceSize bytes, except the last, which may be shorter. An empty file gets no
        // chunks.
        for (std::size_t at = 0; at < file.content.size(); at += pieceSize) {
            const std::string_view plain = std::string_view(file.content).substr(at, pieceSize);
            std::string stored = store_form(plain);
            const std::string name = sha256_of(plain);
            entry.chunks.push_back(core::ChunkRef{name, plain.size(), stored.size()});
            // The store is keyed by plain-byte hash, so equal pieces share one entry; emplace
            // keeps the first one stored.
            build.store.emplace(name, std::move(stored));
        }
        m.files.push_back(std::move(entry));
        build.contents.emplace(file.path, std::move(file.content));
    }
    return build;
}

}  // namespace hy::test
