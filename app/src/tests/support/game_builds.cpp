/*
 * Helpers for the launcher back end's tests that write and read game folders on disk, publish them
 * into the test server's store, and drive jobs through the harness's page commands. A test writes
 * files with publish, starts a job with run_job, then compares read_game of the install folder,
 * log_messages or payloads with what it expects. Waiting is done by counting the shell's events or
 * polling for a file, each with a deadline. run_devserver runs the server program once as a child
 * process and collects everything it prints.
 */
#include "game_builds.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace hy::app::test {

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    // Converting each draw to char keeps its low eight bits; one seed always gives the same bytes.
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

void write_file(const fs::path& path, std::string_view bytes) {
    // Parent folders are made first so nested paths such as "Bin/Halcyra" can be written in one
    // call.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_game(const fs::path& folder, const GameFiles& files) {
    // Removing the folder first keeps files from an earlier write of the same folder from
    // surviving into this one.
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& [path, bytes] : files) write_file(folder / path, bytes);
}

GameFiles read_game(const fs::path& folder) {
    GameFiles files;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        // A folder with this name is skipped whole: disable_recursion_pending keeps the iterator
        // from entering it.
        if (it->path().filename() == ".vantor") {
            it.disable_recursion_pending();
            continue;
        }
        // Keys are '/'-separated and relative to the folder, the form write_game takes, so a
        // folder written and read back compares equal.
        if (it->is_regular_file()) files[fs::relative(it->path(), folder).generic_string()] = read_file(it->path());
    }
    return files;
}

void publish(Harness& h, const std::string& id, const GameFiles& files, const std::string& exe,
             const std::string& channel) {
    const fs::path folder = h.home() / "published" / id;
    write_game(folder, files);
    auto published = hy::devserver::testing::publish(
        {h.server().store(), folder, id, "1.0." + id, exe, channel, {"--min", "16K", "--avg", "64K", "--max", "256K"}});
    ASSERT_TRUE(published) << published.error();
}

nlohmann::json run_job(Harness& h, const std::string& channel, const std::string& kind) {
    // Counting the earlier job-done events lets the wait look for the next one, so events from
    // earlier jobs in the same harness are not taken for this job's.
    const std::size_t before = h.shell().events_named("job-done").size();
    const auto started = h.call("start_job", nlohmann::json{{"channel", channel}, {"kind", kind}}.dump());
    EXPECT_EQ(started, (Answer{true, "null"}));
    if (!started.ok) return nullptr;
    EXPECT_TRUE(h.shell().wait_for_event("job-done", before + 1, std::chrono::seconds(60)));
    const auto done = h.shell().events_named("job-done");
    // Answers null JSON when the event never came before the wait's 60-second limit.
    return done.size() > before ? nlohmann::json::parse(done.back().payload) : nlohmann::json();
}

std::vector<std::string> log_messages(const Harness& h) {
    std::vector<std::string> messages;
    // The stamp's length is taken from a sample stamp with its trailing space, and the cut is
    // capped at the line's length, so a shorter line gives an empty message.
    constexpr std::size_t kStamp = std::string_view("2026-12-14 13:25:40 ").size();
    for (const std::string& line : h.log_file_lines()) messages.push_back(line.substr(std::min(kStamp, line.size())));
    return messages;
}

std::vector<nlohmann::json> payloads(Harness& h, std::string_view event) {
    std::vector<nlohmann::json> found;
    for (const auto& e : h.shell().events_named(event)) found.push_back(nlohmann::json::parse(e.payload));
    return found;
}

std::vector<std::string> probe_facts(const fs::path& folder, std::string_view key) {
    std::ifstream in(folder / "probe.txt");
    std::vector<std::string> found;
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(std::string(key) + " ")) found.push_back(line.substr(key.size() + 1));
    return found;
}

bool wait_for_probe_facts(const fs::path& folder) {
    // The facts are renamed into place whole.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::error_code error;
    // Polls every 10 ms for up to 120 seconds; the error_code overload keeps a failed check from
    // throwing.
    while (!fs::exists(folder / "probe.txt", error)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::expected<std::string, std::string> run_devserver(const std::vector<std::string>& args) {
    std::vector<std::string> texts{hy::devserver::testing::devserver_path()};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    int out[2];
    // O_CLOEXEC keeps both pipe ends from leaking into the child, while the dup2 copies onto
    // descriptors 1 and 2 do not carry the flag, so both streams reach the one pipe.
    if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string("no pipe"));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string output;
    char buffer[4096];
    // Reading runs to end-of-file before the spawn result is checked; a failed spawn leaves no
    // writer, so the loop ends at once.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    if (spawned != 0) return std::unexpected("could not start hy-devserver");
    int status = 0;
    ::waitpid(pid, &status, 0);
    while (!output.empty() && output.back() == '\n') output.pop_back();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::unexpected(output + " (status " + std::to_string(status) + ")");
    return output;
}

}  // namespace hy::app::test
