// Game builds for the back end's tests: folders of game files written on the disk, published with hy-pack into
// the test's hy-devserver, installed through the page's own commands, and the launcher's log read back without
// its time stamps; and hy-devserver's own commands (launcher packages for the update feed).
//
// Threads: the test's thread (the shell's main loop).
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "harness.hpp"

namespace hy::app::test {

namespace fs = std::filesystem;

// Relative path ('/'-separated) -> bytes.
using GameFiles = std::map<std::string, std::string>;

std::string random_bytes(std::size_t size, unsigned seed);
void write_file(const fs::path& path, std::string_view bytes);
std::string read_file(const fs::path& path);
// Writes the files under `folder` (emptied first).
void write_game(const fs::path& folder, const GameFiles& files);
// The regular files under `folder` (install records and partial files left out) with their bytes.
GameFiles read_game(const fs::path& folder);

// Publishes the files as build `id` with hy-pack (64 KiB pieces on average) and puts it on `channel`.
void publish(Harness& h, const std::string& id, const GameFiles& files, const std::string& exe = "Bin/Halcyra",
             const std::string& channel = "live");

// Starts a job through the page's command and waits for its "job-done"; answers the payload.
nlohmann::json run_job(Harness& h, const std::string& channel, const std::string& kind);

// Each line of launcher.log without its time stamp.
std::vector<std::string> log_messages(const Harness& h);

std::vector<nlohmann::json> payloads(Harness& h, std::string_view event);

// The facts the stand-in game (tests/probe/game_probe.cpp) recorded in `folder`'s "probe.txt" under `key`.
std::vector<std::string> probe_facts(const fs::path& folder, std::string_view key);
// Waits until the stand-in game started in `folder` has recorded its facts, right after its start; false only when
// a hang's limit has passed (a busy machine can take long to start a program).
bool wait_for_probe_facts(const fs::path& folder);

// Runs hy-devserver once with the arguments (no shell in between); answers its standard output without the final
// line break, or its output and exit status as the error.
std::expected<std::string, std::string> run_devserver(const std::vector<std::string>& args);

}  // namespace hy::app::test
