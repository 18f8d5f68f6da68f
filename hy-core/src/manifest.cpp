/*
 * Reads a manifest from JSON and writes one back out. Reading is driven by constant RecordTable
 * descriptions: each entry names a JSON key, whether it is required, and a function that reads
 * that member. Nested lists and the nullable chunking block go through small adaptor functions
 * that apply the next table down. Writing builds the text by hand in a fixed key order, into a
 * buffer first reserved from a size estimate. A chunk is written as a three-element array, the
 * form the chunk table declares as RecordForm::ArrayOnly.
 */
#include "hy/core/manifest.hpp"

#include "hy/core/record_reader.hpp"
#include "json_writer.hpp"

namespace hy::core {
namespace {

// The entries are in the order that manifest_to_json writes a chunk's array: hash, size,
// storedSize.
constexpr RecordTable<ChunkRef, 3> kChunkRef{"struct ChunkRef",
                                             {{
                                                 {"hash", true, read_member<&ChunkRef::hash>},
                                                 {"size", true, read_member<&ChunkRef::size>},
                                                 {"storedSize", true, read_member<&ChunkRef::storedSize>},
                                             }},
                                             RecordForm::ArrayOnly};

// Each element of the files' chunks list is read as one record through kChunkRef.
ReadResult read_chunks(JsonReader& reader, FileEntry& out) {
    return read_list(reader, out.chunks,
                     [](JsonReader& r, ChunkRef& chunk) { return read_record(r, chunk, kChunkRef); });
}

constexpr RecordTable<FileEntry, 4> kFileEntry{"struct FileEntry",
                                               {{
                                                   {"path", true, read_member<&FileEntry::path>},
                                                   {"size", true, read_member<&FileEntry::size>},
                                                   {"sha256", true, read_member<&FileEntry::sha256>},
                                                   {"chunks", true, read_chunks},
                                               }}};

// Each element of the files list is read as one record through kFileEntry, whose chunks entry
// nests the chunk reader.
ReadResult read_files(JsonReader& reader, Manifest& out) {
    return read_list(reader, out.files,
                     [](JsonReader& r, FileEntry& file) { return read_record(r, file, kFileEntry); });
}

constexpr RecordTable<Chunking, 5> kChunking{"struct Chunking",
                                             {{
                                                 {"algorithm", true, read_member<&Chunking::algorithm>},
                                                 {"min", true, read_member<&Chunking::min>},
                                                 {"avg", true, read_member<&Chunking::avg>},
                                                 {"max", true, read_member<&Chunking::max>},
                                                 {"hash", true, read_member<&Chunking::hash>},
                                             }}};

// null reads as no chunking.
ReadResult read_chunking(JsonReader& reader, Manifest& out) {
    return read_nullable(reader, out.chunking,
                         [](JsonReader& r, Chunking& chunking) { return read_record(r, chunking, kChunking); });
}

// version, createdAt, notes and chunking may be missing when read. The writer still always emits
// the first three as strings, and emits chunking only when it is set.
constexpr RecordTable<Manifest, 8> kManifest{"struct Manifest",
                                             {{
                                                 {"format", true, read_member<&Manifest::format>},
                                                 {"id", true, read_member<&Manifest::id>},
                                                 {"version", false, read_member<&Manifest::version>},
                                                 {"createdAt", false, read_member<&Manifest::createdAt>},
                                                 {"exe", true, read_member<&Manifest::exe>},
                                                 {"notes", false, read_member<&Manifest::notes>},
                                                 {"chunking", false, read_chunking},
                                                 {"files", true, read_files},
                                             }}};

// Used only to reserve the output buffer. Fixed allowances per object cover keys, punctuation and
// numbers, and the string lengths are added to them; escaping can make the real text longer, which
// then costs only a reallocation. A file with a 10-byte path, a 64-byte digest and two chunks with
// 64-byte hashes adds 160 + 74 + 2 × 112 = 458.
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
    return record_from_json(json, kManifest);
}

std::string manifest_to_json(const Manifest& m) {
    using detail::append_json_string;
    using detail::append_json_uint;
    std::string out;
    // Reserving first means the many small appends below rarely grow the buffer.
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
    // With no chunking the key is left out entirely rather than written as null; the reader
    // accepts its absence because the key is not required.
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
        // A comma goes before every file except the first, so an empty list writes [].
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
        // Closes the file's chunks array and then the file's object.
        out += "]}";
    }
    // Closes the files array and then the whole manifest object.
    out += "]}";
    return out;
}

}  // namespace hy::core
