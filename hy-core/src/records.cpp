#include "hy/core/records.hpp"

#include "json_writer.hpp"
#include "record_reader.hpp"

namespace hy::core {
namespace {

using detail::Field;
using detail::ReadResult;

constexpr std::array<Field<FileState>, 3> kFileStateFields{{
    {"size", true, detail::read_uint<FileState, std::uint64_t, &FileState::size>},
    {"mtime", true, detail::read_uint<FileState, std::uint64_t, &FileState::mtime>},
    {"sha256", true, detail::read_text<FileState, &FileState::sha256>},
}};

// "files" is a map, not a record: its keys are taken as written and, when one occurs twice, the later entry wins.
ReadResult read_file_states(JsonReader& reader, InstallState& out) {
    if (auto ok = reader.begin_object(); !ok) return ok;
    for (;;) {
        std::string key;
        auto more = reader.next_key(key);
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        FileState state;
        if (auto ok = detail::read_record(reader, state, kFileStateFields, "file state"); !ok) return ok;
        out.files.insert_or_assign(std::move(key), std::move(state));
    }
}

constexpr std::array<Field<InstallState>, 2> kInstallStateFields{{
    {"build", true, detail::read_text<InstallState, &InstallState::build>},
    {"files", true, read_file_states},
}};

}  // namespace

fs::path install_path(const fs::path& folder, std::string_view manifest_path) {
    fs::path path = folder;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = manifest_path.find('/', start);
        path /= manifest_path.substr(start, slash - start);
        if (slash == std::string_view::npos) return path;
        start = slash + 1;
    }
}

std::optional<Manifest> read_installed_manifest(const fs::path& folder, FileSystem& files) {
    auto bytes = files.read_whole(folder / kRecordsFolder / kManifestFile);
    if (!bytes) return std::nullopt;
    auto manifest = manifest_from_json(*bytes);
    if (!manifest) return std::nullopt;
    return std::move(*manifest);
}

std::expected<InstallState, std::string> install_state_from_json(std::string_view json) {
    JsonReader reader(json);
    InstallState state;
    if (auto ok = detail::read_record(reader, state, kInstallStateFields, "install state"); !ok)
        return std::unexpected(ok.error());
    if (auto ok = reader.finish(); !ok) return std::unexpected(ok.error());
    return state;
}

std::string install_state_to_json(const InstallState& state) {
    using detail::append_json_string;
    using detail::append_json_uint;
    std::string out = "{\n  \"build\": ";
    append_json_string(out, state.build);
    out += ",\n  \"files\": ";
    if (state.files.empty()) {
        out += "{}\n}";
        return out;
    }
    out += '{';
    bool first = true;
    for (const auto& [path, file] : state.files) {
        out += first ? "\n    " : ",\n    ";
        first = false;
        append_json_string(out, path);
        out += ": {\n      \"size\": ";
        append_json_uint(out, file.size);
        out += ",\n      \"mtime\": ";
        append_json_uint(out, file.mtime);
        out += ",\n      \"sha256\": ";
        append_json_string(out, file.sha256);
        out += "\n    }";
    }
    out += "\n  }\n}";
    return out;
}

}  // namespace hy::core
