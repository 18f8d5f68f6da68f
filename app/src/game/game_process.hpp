// Starting the game's program and waiting for its end: the operating system's part of a launch. The game gets
// nothing of the launcher's own process state: no descriptor beyond standard input, output and error, its own
// session, no blocked and no ignored signal, the launcher's environment without the session token, and the
// open-file limit the launcher itself started with (the one its main raised, as it was before).
//
// Threads: `start_game` may be called from any thread; a `GameProcess` is waited for by one thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hy::app {

struct GameStart {
    std::filesystem::path program;
    std::filesystem::path folder;  // the working folder
    std::vector<std::string> arguments;
};

// The environment variable that carries the self-test session token; never passed on to the game.
inline constexpr std::string_view kTokenVariable = "HY_LAUNCHER_TOKEN";

// A started game. Move-only; the process must be waited for once, or it stays behind as a zombie.
class GameProcess {
public:
    explicit GameProcess(int pid) : pid_(pid) {}
    GameProcess(GameProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    GameProcess& operator=(GameProcess&&) = delete;
    GameProcess(const GameProcess&) = delete;

    int id() const { return pid_; }
    // Blocks until the game has ended and collects it. The exit status, or 128 + N for an end by signal N; none
    // when the wait itself failed.
    std::optional<int> wait();

private:
    int pid_;
};

// The started game, or the system's text of why it could not start (program missing, not executable, working
// folder missing, no more processes).
std::expected<GameProcess, std::string> start_game(const GameStart& start);

}  // namespace hy::app
