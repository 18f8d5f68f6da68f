/*
 * Reads and writes the install-state record and turns manifest paths into disk paths. Reading goes
 * through kInstallState, whose "files" entry is a map read by read_file_states, each value read
 * through kFileState, and all five keys are marked required. Writing appends JSON text straight
 * into one reserved string through InstallStateText: construct it with the build and sizes, add
 * each file, then finish once. read_installed_manifest turns a read or parse failure into nullopt.
 */
#include "hy/core/records.hpp"

#include "hy/core/record_reader.hpp"
#include "json_writer.hpp"

namespace hy::core {
namespace {

constexpr RecordTable<FileState, 3> kFileState{"struct FileState",
                                               {{
                                                   {"size", true, read_member<&FileState::size>},
                                                   {"mtime", true, read_member<&FileState::mtime>},
                                                   {"sha256", true, read_member<&FileState::sha256>},
                                               }}};

// "files" is a map, not a record: its keys are taken as written and, when one occurs twice, the later entry wins.
ReadResult read_file_states(JsonReader& reader, InstallState& out) {
    if (auto ok = reader.begin_object(); !ok) return ok;
    for (;;) {
        // A fresh key on each turn, because the previous one was moved into the map.
        std::string key;
        auto more = reader.next_key(key);
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        FileState state;
        if (auto ok = read_record(reader, state, kFileState); !ok) return ok;
        // insert_or_assign lets a later duplicate key replace the earlier entry instead of
        // failing.
        out.files.insert_or_assign(std::move(key), std::move(state));
    }
}

constexpr RecordTable<InstallState, 2> kInstallState{"struct InstallState",
                                                     {{
                                                         {"build", true, read_member<&InstallState::build>},
                                                         {"files", true, read_file_states},
                                                     }}};

}  // namespace

fs::path install_path(const fs::path& folder, std::string_view manifest_path) {
    // A path without empty pieces gives what appending piece by piece gives, in one go: planning makes tens of
    // thousands of these, and each append parses the whole path again.
    const bool plain = !manifest_path.empty() && manifest_path.front() != '/' && manifest_path.back() != '/' &&
                       manifest_path.find("//") == std::string_view::npos;
    if (plain) {
        std::string joined;
        joined.reserve(folder.native().size() + 1 + manifest_path.size());
        joined = folder.native();
        // has_filename is false when the folder ends in '/' or is empty, so no doubled separator
        // is added. Example: both "/games" and "/games/" with "a/b.pak" give "/games/a/b.pak".
        if (folder.has_filename()) joined += '/';
        joined += manifest_path;
        return fs::path(std::move(joined));
    }
    // Slow path for leading, trailing or doubled slashes. Each piece holds no '/', so no piece can
    // replace the folder the way an absolute path would. Example: "a//b" appends "a", "" and "b".
    fs::path path = folder;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = manifest_path.find('/', start);
        // At the last piece slash is npos, and slash - start wraps to a huge count, so substr
        // takes the rest of the string.
        path /= manifest_path.substr(start, slash - start);
        if (slash == std::string_view::npos) return path;
        start = slash + 1;
    }
}

std::optional<Manifest> read_installed_manifest(const fs::path& folder, FileSystem& files) {
    auto bytes = files.read_whole(folder / kRecordsFolder / kManifestFile);
    // Both read and parse errors are dropped, so callers cannot tell a missing manifest from a
    // malformed one.
    if (!bytes) return std::nullopt;
    auto manifest = manifest_from_json(*bytes);
    if (!manifest) return std::nullopt;
    return std::move(*manifest);
}

std::expected<InstallState, std::string> install_state_from_json(std::string_view json) {
    return record_from_json(json, kInstallState);
}

std::string install_state_to_json(const InstallState& state) {
    std::size_t textBytes = 0;
    // Path and hash lengths are summed first so that the text buffer is reserved once.
    for (const auto& [path, file] : state.files) textBytes += path.size() + file.sha256.size();
    InstallStateText text(state.build, state.files.size(), textBytes);
    for (const auto& [path, file] : state.files) text.add(path, file.size, file.mtime, file.sha256);
    return std::move(text).finish();
}

// Made once at about its size: a record of thousands of files grown step by step is copied at every step.
InstallStateText::InstallStateText(std::string_view build, std::size_t entries, std::size_t textBytes) {
    out_.reserve(64 + build.size() + 112 * entries + textBytes);
    out_ = "{\n  \"build\": ";
    detail::append_json_string(out_, build);
    out_ += ",\n  \"files\": {";
}

void InstallStateText::add(std::string_view path, std::uint64_t size, std::uint64_t mtime, std::string_view sha256) {
    using detail::append_json_string;
    using detail::append_json_uint;
    // empty_ puts commas only between entries, never before the first.
    out_ += empty_ ? "\n    " : ",\n    ";
    empty_ = false;
    append_json_string(out_, path);
    out_ += ": {\n      \"size\": ";
    append_json_uint(out_, size);
    out_ += ",\n      \"mtime\": ";
    append_json_uint(out_, mtime);
    out_ += ",\n      \"sha256\": ";
    append_json_string(out_, sha256);
    out_ += "\n    }";
}

// Rvalue-qualified: it is called as std::move(text).finish(), and the built string is moved out.
std::string InstallStateText::finish() && {
    // With no files the map closes as "{}" on the same line.
    out_ += empty_ ? "}\n}" : "\n  }\n}";
    return std::move(out_);
}

}  // namespace hy::core
