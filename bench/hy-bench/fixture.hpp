// The benchmark's synthetic game build: a deterministic v1 folder and its update v2, shaped like the builds that
// hurt launchers (a few large incompressible paks, several large compressible blobs, thousands of small files in
// hundreds of folders). The same seed and scale always give the same bytes, names and times.
//
// Threads: `make_fixture` runs on the caller's thread and writes files on its own worker threads.
#pragma once

#include <filesystem>
#include <string>

namespace hybench {

struct FixtureOptions {
    std::filesystem::path out;  // v1/ and v2/ are made below it
    bool small = false;         // about 100 MiB instead of about 1 GiB
    unsigned threads = 8;
};

// Writes out/v1 and out/v2 (replacing what was there). Gives an empty text or the failure.
std::string make_fixture(const FixtureOptions& options);

}  // namespace hybench
