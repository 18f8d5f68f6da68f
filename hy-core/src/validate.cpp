#include "hy/core/validate.hpp"

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "hy/core/records.hpp"
#include "hy/core/util/parallel.hpp"
#include "hy/core/util/sha256.hpp"

namespace hy::core {
namespace {

constexpr std::size_t kMaxPathBytes = 400;
constexpr std::size_t kMaxSegmentBytes = 255;
constexpr std::uint64_t kMaxChunkSize = 8 * 1024 * 1024;

bool is_forbidden_byte(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' || c == '|';
}

// Device names that no segment's stem may be on Windows, whatever follows its first '.'.
bool is_device_name(std::string_view stem) {
    if (stem.size() != 3 && stem.size() != 4) return false;
    const auto is = [&](std::string_view name) { return equal_ignoring_ascii_case(stem.substr(0, 3), name); };
    if (stem.size() == 3) return is("con") || is("prn") || is("aux") || is("nul");
    return (is("com") || is("lpt")) && stem[3] >= '0' && stem[3] <= '9';
}

bool is_allowed_segment(std::string_view segment) {
    if (segment.empty() || segment == "." || segment == ".." || segment.size() > kMaxSegmentBytes) return false;
    if (segment.back() == ' ' || segment.back() == '.') return false;
    for (const char c : segment)
        if (is_forbidden_byte(static_cast<unsigned char>(c))) return false;
    return !is_device_name(segment.substr(0, segment.find('.')));
}

// The install records and the partial files live beside the game's files: a build must not name either.
bool is_reserved_path(std::string_view lower) {
    return lower.substr(0, lower.find('/')) == kRecordsFolder || lower.ends_with(kPartSuffix);
}

bool is_good_chunk(const ChunkRef& chunk) {
    return is_sha256_hex(chunk.hash) && chunk.size >= 1 && chunk.size <= kMaxChunkSize && chunk.storedSize >= 1 &&
           chunk.storedSize <= chunk.size;
}

std::string with(std::string_view reason, std::string_view path) {
    std::string text(reason);
    text += path;
    return text;
}

}  // namespace

bool is_allowed_path(std::string_view path) {
    if (path.empty() || path.size() > kMaxPathBytes || path.front() == '/') return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        if (!is_allowed_segment(path.substr(start, slash - start))) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

namespace {

// What is wrong with one file on its own, in the order the checks are made; a file named twice is found by
// comparing it with those before it, between the path and the file hash.
enum class FileFault : std::uint8_t { None, Path, Hash, Chunk, Sizes };

FileFault file_fault(const FileEntry& file, const std::string& lower) {
    if (!is_allowed_path(file.path) || is_reserved_path(lower)) return FileFault::Path;
    if (!is_sha256_hex(file.sha256)) return FileFault::Hash;
    std::uint64_t total = 0;  // pieces are at most 8 MiB each: no list in memory can overflow this
    for (const ChunkRef& chunk : file.chunks) {
        if (!is_good_chunk(chunk)) return FileFault::Chunk;
        total += chunk.size;
    }
    return total == file.size ? FileFault::None : FileFault::Sizes;
}

// From this many files on, the files are checked on several threads.
constexpr std::size_t kFilesForThreads = 1024;

}  // namespace

std::optional<std::string> validate_manifest(const Manifest& manifest) {
    std::vector<std::string> lowerPaths;
    return validate_manifest(manifest, lowerPaths);
}

std::optional<std::string> validate_manifest(const Manifest& manifest, std::vector<std::string>& lowerPaths) {
    if (manifest.format != 1)
        return "this launcher reads manifest format 1, the server sent " + std::to_string(manifest.format);
    if (manifest.files.empty()) return "the build has no files";

    // Each file is checked on its own, then the files are taken in order: the reason given is the first, whichever
    // thread found it.
    const std::size_t count = manifest.files.size();
    lowerPaths.assign(count, std::string());
    std::vector<FileFault> faults(count);
    parallel_for(count, count >= kFilesForThreads ? 0 : 1, [&](std::size_t i) {
        lowerPaths[i] = lowercase_ascii(manifest.files[i].path);
        faults[i] = file_fault(manifest.files[i], lowerPaths[i]);
    });
    std::unordered_set<std::string_view> seen;
    seen.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& path = manifest.files[i].path;
        if (faults[i] == FileFault::Path) return with("the build lists a file path that is not allowed: ", path);
        if (!seen.insert(lowerPaths[i]).second) return with("the build lists a file twice: ", path);
        switch (faults[i]) {
            case FileFault::None:
            case FileFault::Path: break;
            case FileFault::Hash: return with("the build has a bad file hash for ", path);
            case FileFault::Chunk: return with("the build has a bad chunk in ", path);
            case FileFault::Sizes: return "the chunks of " + path + " do not add up to its size";
        }
    }
    if (!seen.contains(lowercase_ascii(manifest.exe))) return "the build does not include its game executable";
    return std::nullopt;
}

}  // namespace hy::core
