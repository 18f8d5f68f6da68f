#include "hy/core/validate.hpp"

#include <unordered_set>

#include "hy/core/records.hpp"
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
    const std::string lower = lowercase_ascii(stem);
    if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul") return true;
    return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '0' &&
           lower[3] <= '9';
}

bool is_allowed_segment(std::string_view segment) {
    if (segment.empty() || segment == "." || segment == ".." || segment.size() > kMaxSegmentBytes) return false;
    if (segment.back() == ' ' || segment.back() == '.') return false;
    for (const char c : segment)
        if (is_forbidden_byte(static_cast<unsigned char>(c))) return false;
    return !is_device_name(segment.substr(0, segment.find('.')));
}

// The install records and the partial files live beside the game's files: a build must not name either.
bool is_reserved_path(std::string_view path) {
    const std::string lower = lowercase_ascii(path);
    const std::string_view first = std::string_view(lower).substr(0, lower.find('/'));
    return first == kRecordsFolder || lower.ends_with(kPartSuffix);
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

std::optional<std::string> validate_manifest(const Manifest& manifest) {
    if (manifest.format != 1)
        return "this launcher reads manifest format 1, the server sent " + std::to_string(manifest.format);
    if (manifest.files.empty()) return "the build has no files";

    std::unordered_set<std::string> seen;
    seen.reserve(manifest.files.size());
    for (const FileEntry& file : manifest.files) {
        if (!is_allowed_path(file.path) || is_reserved_path(file.path))
            return with("the build lists a file path that is not allowed: ", file.path);
        if (!seen.insert(lowercase_ascii(file.path)).second) return with("the build lists a file twice: ", file.path);
        if (!is_sha256_hex(file.sha256)) return with("the build has a bad file hash for ", file.path);
        std::uint64_t total = 0;  // pieces are at most 8 MiB each: no list in memory can overflow this
        for (const ChunkRef& chunk : file.chunks) {
            if (!is_good_chunk(chunk)) return with("the build has a bad chunk in ", file.path);
            total += chunk.size;
        }
        if (total != file.size) return "the chunks of " + file.path + " do not add up to its size";
    }
    if (!seen.contains(lowercase_ascii(manifest.exe))) return "the build does not include its game executable";
    return std::nullopt;
}

}  // namespace hy::core
