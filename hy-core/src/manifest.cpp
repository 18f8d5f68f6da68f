#include "hy/core/manifest.hpp"

#include "json_writer.hpp"
#include "record_reader.hpp"

namespace hy::core {
namespace {

using detail::Field;
using detail::ReadResult;

ReadResult read_chunk_ref(JsonReader& reader, ChunkRef& out) {
    auto kind = reader.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != JsonReader::Kind::Array)
        return detail::record_error(reader, "a chunk must be an array of three values");
    if (auto ok = reader.begin_array(); !ok) return ok;
    auto next = [&](std::string_view what) -> ReadResult {
        auto more = reader.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return detail::record_error(reader, what);
        return {};
    };
    constexpr std::string_view kShort = "a chunk must be an array of three values";
    if (auto ok = next(kShort); !ok) return ok;
    if (auto ok = reader.read_string(out.hash); !ok) return ok;
    if (auto ok = next(kShort); !ok) return ok;
    auto size = reader.read_unsigned();
    if (!size) return std::unexpected(size.error());
    out.size = *size;
    if (auto ok = next(kShort); !ok) return ok;
    auto stored = reader.read_unsigned();
    if (!stored) return std::unexpected(stored.error());
    out.storedSize = *stored;
    auto more = reader.next_element();
    if (!more) return std::unexpected(more.error());
    if (*more) return detail::record_error(reader, "a chunk has more than three values");
    return {};
}

ReadResult read_chunks(JsonReader& reader, FileEntry& out) {
    if (auto ok = reader.begin_array(); !ok) return ok;
    for (;;) {
        auto more = reader.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (auto ok = read_chunk_ref(reader, out.chunks.emplace_back()); !ok) return ok;
    }
}

constexpr std::array<Field<FileEntry>, 4> kFileFields{{
    {"path", true, detail::read_text<FileEntry, &FileEntry::path>},
    {"size", true, detail::read_uint<FileEntry, std::uint64_t, &FileEntry::size>},
    {"sha256", true, detail::read_text<FileEntry, &FileEntry::sha256>},
    {"chunks", true, read_chunks},
}};

ReadResult read_files(JsonReader& reader, Manifest& out) {
    if (auto ok = reader.begin_array(); !ok) return ok;
    for (;;) {
        auto more = reader.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (auto ok = detail::read_record(reader, out.files.emplace_back(), kFileFields, "file"); !ok) return ok;
    }
}

constexpr std::array<Field<Chunking>, 5> kChunkingFields{{
    {"algorithm", true, detail::read_text<Chunking, &Chunking::algorithm>},
    {"min", true, detail::read_uint<Chunking, std::uint32_t, &Chunking::min>},
    {"avg", true, detail::read_uint<Chunking, std::uint32_t, &Chunking::avg>},
    {"max", true, detail::read_uint<Chunking, std::uint32_t, &Chunking::max>},
    {"hash", true, detail::read_text<Chunking, &Chunking::hash>},
}};

ReadResult read_chunking(JsonReader& reader, Manifest& out) {
    auto kind = reader.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind == JsonReader::Kind::Null) {
        out.chunking.reset();
        return reader.read_null();
    }
    Chunking chunking;
    if (auto ok = detail::read_record(reader, chunking, kChunkingFields, "chunking"); !ok) return ok;
    out.chunking = std::move(chunking);
    return {};
}

constexpr std::array<Field<Manifest>, 8> kManifestFields{{
    {"format", true, detail::read_uint<Manifest, std::uint32_t, &Manifest::format>},
    {"id", true, detail::read_text<Manifest, &Manifest::id>},
    {"version", false, detail::read_text<Manifest, &Manifest::version>},
    {"createdAt", false, detail::read_text<Manifest, &Manifest::createdAt>},
    {"exe", true, detail::read_text<Manifest, &Manifest::exe>},
    {"notes", false, detail::read_text<Manifest, &Manifest::notes>},
    {"chunking", false, read_chunking},
    {"files", true, read_files},
}};

std::size_t estimated_size(const Manifest& m) {
    std::size_t size = 200 + m.id.size() + m.version.size() + m.createdAt.size() + m.exe.size() + m.notes.size();
    if (m.chunking) size += 80 + m.chunking->algorithm.size() + m.chunking->hash.size();
    for (const auto& f : m.files) {
        size += 160 + f.path.size() + f.sha256.size();
        for (const auto& c : f.chunks) size += 48 + c.hash.size();
    }
    return size;
}

}  // namespace

std::expected<Manifest, std::string> manifest_from_json(std::string_view json) {
    JsonReader reader(json);
    Manifest manifest;
    if (auto ok = detail::read_record(reader, manifest, kManifestFields, "manifest"); !ok)
        return std::unexpected(ok.error());
    if (auto ok = reader.finish(); !ok) return std::unexpected(ok.error());
    return manifest;
}

std::string manifest_to_json(const Manifest& m) {
    using detail::append_json_string;
    using detail::append_json_uint;
    std::string out;
    out.reserve(estimated_size(m));
    out += "{\"format\":";
    append_json_uint(out, m.format);
    out += ",\"id\":";
    append_json_string(out, m.id);
    out += ",\"version\":";
    append_json_string(out, m.version);
    out += ",\"createdAt\":";
    append_json_string(out, m.createdAt);
    out += ",\"exe\":";
    append_json_string(out, m.exe);
    out += ",\"notes\":";
    append_json_string(out, m.notes);
    if (m.chunking) {
        const Chunking& c = *m.chunking;
        out += ",\"chunking\":{\"algorithm\":";
        append_json_string(out, c.algorithm);
        out += ",\"min\":";
        append_json_uint(out, c.min);
        out += ",\"avg\":";
        append_json_uint(out, c.avg);
        out += ",\"max\":";
        append_json_uint(out, c.max);
        out += ",\"hash\":";
        append_json_string(out, c.hash);
        out += '}';
    }
    out += ",\"files\":[";
    for (std::size_t i = 0; i < m.files.size(); ++i) {
        const FileEntry& f = m.files[i];
        if (i) out += ',';
        out += "{\"path\":";
        append_json_string(out, f.path);
        out += ",\"size\":";
        append_json_uint(out, f.size);
        out += ",\"sha256\":";
        append_json_string(out, f.sha256);
        out += ",\"chunks\":[";
        for (std::size_t j = 0; j < f.chunks.size(); ++j) {
            const ChunkRef& c = f.chunks[j];
            if (j) out += ',';
            out += '[';
            append_json_string(out, c.hash);
            out += ',';
            append_json_uint(out, c.size);
            out += ',';
            append_json_uint(out, c.storedSize);
            out += ']';
        }
        out += "]}";
    }
    out += "]}";
    return out;
}

}  // namespace hy::core
