// Game builds for the back end's tests: a folder of files published with hy-pack into the test server's store,
// and an install record that makes a channel's folder hold a published build.
//
// Threads: one test's thread.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "hy/core/manifest.hpp"
#include "hy/devserver/testing.hpp"

namespace hy::app::test {

namespace fs = std::filesystem;

// Path inside the build -> content. The first file is the executable.
using GameFiles = std::map<std::string, std::string>;

// Publishes the files as build `id` (onto `channel` unless it is empty); answers its manifest.
hy::core::Manifest publish_build(const hy::devserver::testing::TestServer& server, const fs::path& scratch,
                                 const std::string& id, const GameFiles& files, const std::string& channel = "live");

// Writes `manifest` as the installed build of `folder`.
void write_install_record(const fs::path& folder, const hy::core::Manifest& manifest);

// Bytes that do not compress, different for each seed.
std::string noise(std::size_t size, unsigned seed);

}  // namespace hy::app::test
