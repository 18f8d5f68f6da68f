// The check that an install folder holds exactly a build's files, for the engine's tests.
//
// Threads: the test's thread.
#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "build_maker.hpp"
#include "scratch_dir.hpp"

namespace hy::test {

namespace fs = std::filesystem;

// Every regular file under `folder` outside ".vantor", as '/'-separated relative paths.
std::set<std::string> game_files(const fs::path& folder);

// True when `folder` holds every file of the build with its content, and nothing else outside ".vantor".
// On a mismatch, `why` says what differs.
bool holds_build(const fs::path& folder, const Build& build, std::string* why = nullptr);

}  // namespace hy::test
