#include "hy/store/manifest_forms.hpp"

#include <zlib.h>
#include <zstd.h>

#include <memory>

namespace hy::store {

namespace {

// The strongest levels that stay within seconds for the largest manifest a build may have: publishing is done
// once, and every download of the manifest gains from it.
constexpr int kZstdLevel = 19;
constexpr int kGzipLevel = 9;

StoreResult<std::string> zstd_frame(std::string_view plain) {
    struct Free {
        void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
    };
    const std::unique_ptr<ZSTD_CCtx, Free> context(ZSTD_createCCtx());
    if (!context) return std::unexpected(std::string("Could not compress the manifest: out of memory."));
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, kZstdLevel);
    // A manifest is mostly hexadecimal digests: matches shorter than four bytes cost more than they save.
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_minMatch, 4);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1);
    std::string frame(ZSTD_compressBound(plain.size()), '\0');
    const std::size_t n = ZSTD_compress2(context.get(), frame.data(), frame.size(), plain.data(), plain.size());
    if (ZSTD_isError(n))
        return std::unexpected("Could not compress the manifest: " + std::string(ZSTD_getErrorName(n)) + ".");
    frame.resize(n);
    return frame;
}

StoreResult<std::string> gzip_member(std::string_view plain) {
    z_stream stream{};
    constexpr int kGzipWrapper = 16;  // added to the window bits: a gzip header and trailer around the stream
    if (deflateInit2(&stream, kGzipLevel, Z_DEFLATED, 15 + kGzipWrapper, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::unexpected(std::string("Could not compress the manifest: out of memory."));
    std::string out(deflateBound(&stream, static_cast<uLong>(plain.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    stream.avail_in = static_cast<uInt>(plain.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) return std::unexpected(std::string("Could not compress the manifest."));
    return out;
}

}  // namespace

std::string_view coding_token(ManifestCoding coding) {
    switch (coding) {
        case ManifestCoding::Zstd: return "zstd";
        case ManifestCoding::Gzip: return "gzip";
    }
    return "identity";
}

fs::path compressed_form(const fs::path& manifest, ManifestCoding coding) {
    fs::path form = manifest;
    form += coding == ManifestCoding::Zstd ? ".zst" : ".gz";
    return form;
}

StoreResult<std::string> compress_manifest(std::string_view manifest, ManifestCoding coding) {
    // zlib counts in 32 bits; a manifest is bounded far below that (64 MiB is the most a launcher reads).
    if (manifest.size() > (1ull << 31)) return std::unexpected(std::string("The manifest is too large to compress."));
    return coding == ManifestCoding::Zstd ? zstd_frame(manifest) : gzip_member(manifest);
}

}  // namespace hy::store
