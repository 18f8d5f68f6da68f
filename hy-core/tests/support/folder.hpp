// Folders and files for the engine's tests: a fresh temporary install folder removed afterwards, whole-file
// reads and writes, and the check that a folder holds exactly a build's files.
//
// Threads: the test's thread.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "build_maker.hpp"

namespace hy::test {

namespace fs = std::filesystem;

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& path() const { return path_; }
    // The install folder inside (not created).
    fs::path install() const { return path_ / "LIVE"; }

private:
    fs::path path_;
};

void write_file(const fs::path& path, std::string_view content);
std::optional<std::string> read_file(const fs::path& path);

// Every regular file under `folder` outside ".vantor", as '/'-separated relative paths.
std::set<std::string> game_files(const fs::path& folder);

// True when `folder` holds every file of the build with its content, and nothing else outside ".vantor".
// On a mismatch, `why` says what differs.
bool holds_build(const fs::path& folder, const Build& build, std::string* why = nullptr);

}  // namespace hy::test
