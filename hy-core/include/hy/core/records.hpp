// The install folder's records: ".vantor/manifest.json" (the build last installed completely) and
// ".vantor/state.json" (what the engine knew of each installed file when it finished), and the mapping from a
// manifest path to a file path. SHA-256 in the text form the engine compares digests in is in util/sha256.hpp.
//
// Threads: pure functions and whole-file reads; any thread, no locks.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "hy/core/fileio.hpp"
#include "hy/core/manifest.hpp"
#include "hy/core/util/sha256.hpp"

namespace hy::core {

inline constexpr std::string_view kRecordsFolder = ".vantor";
inline constexpr std::string_view kManifestFile = "manifest.json";
inline constexpr std::string_view kStateFile = "state.json";
inline constexpr std::string_view kPartSuffix = ".vtpart";
// The installed build's manifest.json while an uninstall removes its files (see uninstall_build).
inline constexpr std::string_view kRemovalFile = "removal.json";

struct FileState {
    std::uint64_t size = 0;
    std::uint64_t mtime = 0;  // ns since 1970
    std::string sha256;       // the manifest's digest the file was written or confirmed for

    bool operator==(const FileState&) const = default;
};

struct InstallState {
    std::string build;
    std::unordered_map<std::string, FileState> files;  // key: the manifest path, ASCII-lower-cased

    bool operator==(const InstallState&) const = default;
};

// The folder with each '/'-separated piece of the manifest path appended. Checks nothing.
fs::path install_path(const fs::path& folder, std::string_view manifest_path);

// The installed build of a folder, or none for any failure (nothing is reported; not validated).
std::optional<Manifest> read_installed_manifest(const fs::path& folder, FileSystem& files);

std::expected<InstallState, std::string> install_state_from_json(std::string_view json);
// The indented form; "files" entries in no particular order; no line break at the end.
std::string install_state_to_json(const InstallState& state);

// The same form written entry by entry, in the order added, for a writer that has the entries at hand rather than
// in an `InstallState` (finishing, which would otherwise build a map of thousands of entries only to write it). A
// path must be added once.
class InstallStateText {
public:
    // `entries` and `textBytes` (the lengths of their paths and digests added up) size the text once.
    InstallStateText(std::string_view build, std::size_t entries, std::size_t textBytes);
    void add(std::string_view path, std::uint64_t size, std::uint64_t mtime, std::string_view sha256);
    std::string finish() &&;

private:
    std::string out_;
    bool empty_ = true;
};

}  // namespace hy::core
