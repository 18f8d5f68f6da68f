// Starting a real program as the game: what it inherits from the launcher's process and how its end is read.
#include "game/game_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "game_builds.hpp"
#include "hy/core/system.hpp"

namespace hy::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class GameProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::path(::testing::TempDir()) / ("hy-game-process-" + std::to_string(getpid())) / "LIVE";
        fs::remove_all(folder_.parent_path());
        fs::create_directories(folder_ / "Bin");
        program_ = folder_ / "Bin" / "Halcyra";
        fs::copy_file(HY_GAME_PROBE, program_);
    }
    void TearDown() override { fs::remove_all(folder_.parent_path()); }

    void end_with(const std::string& how) { std::ofstream(folder_ / "probe-end") << how; }
    GameStart start(std::vector<std::string> arguments = {}) { return {program_, folder_, std::move(arguments)}; }

    fs::path folder_;
    fs::path program_;
};

// The test process deliberately holds what a careless launcher would pass on: a descriptor without
// close-on-exec, an ignored SIGPIPE and SIGHUP, a handled and a blocked signal, the session token in the environment,
// the launcher's own word to its libraries that there is no session bus, and an open-file limit raised (as the
// program's main raises it) from the 256 it found.
TEST_F(GameProcessTest, TheGameInheritsNothingOfTheLauncher) {
    rlimit original{};
    ::getrlimit(RLIMIT_NOFILE, &original);
    if (original.rlim_max <= 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
    const int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
    ASSERT_GE(leaked, 3);
    const int high = ::dup2(leaked, 200);
    struct sigaction ignore {
    }, handle{}, old_pipe{}, old_hup{}, old_usr1{};
    ignore.sa_handler = SIG_IGN;
    handle.sa_handler = [](int) {};
    ::sigaction(SIGPIPE, &ignore, &old_pipe);
    ::sigaction(SIGHUP, &ignore, &old_hup);
    ::sigaction(SIGUSR1, &handle, &old_usr1);
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &block, &old_mask);
    ::setenv(std::string(kTokenVariable).c_str(), "secret-session", 1);
    ::setenv("HY_GAME_PROBE_KEPT", "yes", 1);
    const rlimit found{256, original.rlim_max};
    ::setrlimit(RLIMIT_NOFILE, &found);
    hy::core::raise_open_file_limit();
    rlimit raised{};
    ::getrlimit(RLIMIT_NOFILE, &raised);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::optional<std::string> user_runtime = runtime ? std::optional<std::string>(runtime) : std::nullopt;
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", folder_.parent_path().c_str(), 1);  // holds no bus
    ASSERT_TRUE(hy::core::hide_absent_session_bus());

    auto game = start_game({program_, folder_, {"-windowed", "-res=1920 1080", "\"quoted\"", ""}});

    rlimit after{};
    ::getrlimit(RLIMIT_NOFILE, &after);
    hy::core::restore_open_file_limit();
    ::setrlimit(RLIMIT_NOFILE, &original);

    ::unsetenv(std::string(kTokenVariable).c_str());
    if (user_runtime)
        ::setenv("XDG_RUNTIME_DIR", user_runtime->c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGPIPE, &old_pipe, nullptr);
    ::sigaction(SIGHUP, &old_hup, nullptr);
    ::sigaction(SIGUSR1, &old_usr1, nullptr);
    ::close(leaked);
    ::close(high);
    ASSERT_TRUE(game) << game.error();
    EXPECT_EQ(game->wait(), 0);

    EXPECT_EQ(test::probe_facts(folder_, "arg"),
              (std::vector<std::string>{"-windowed", "-res=1920 1080", "\"quoted\"", ""}));
    EXPECT_EQ(test::probe_facts(folder_, "cwd"), std::vector<std::string>{folder_.string()});
    EXPECT_EQ(test::probe_facts(folder_, "fd"), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(test::probe_facts(folder_, "handled"), std::vector<std::string>{});
    EXPECT_EQ(test::probe_facts(folder_, "blocked"), std::vector<std::string>{});
    EXPECT_EQ(test::probe_facts(folder_, "session-leader"), std::vector<std::string>{"1"});
    EXPECT_EQ(test::probe_facts(folder_, "nofile"), std::vector<std::string>{"256"});
    const auto environment = test::probe_facts(folder_, "env");
    EXPECT_NE(std::find(environment.begin(), environment.end(), "HY_GAME_PROBE_KEPT=yes"), environment.end());
    for (const auto& entry : environment) {
        EXPECT_FALSE(entry.starts_with("HY_LAUNCHER_TOKEN")) << entry;
        EXPECT_FALSE(entry.starts_with("DBUS_SESSION_BUS_ADDRESS")) << entry;
    }
    ::unsetenv("HY_GAME_PROBE_KEPT");
    EXPECT_EQ(raised.rlim_cur, original.rlim_max);
    EXPECT_EQ(after.rlim_cur, raised.rlim_cur);  // the launcher's own limit is untouched
}

TEST_F(GameProcessTest, WithoutALimitTheGameKeepsTheLaunchersOwn) {
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    auto game = start_game(start());
    ASSERT_TRUE(game) << game.error();
    EXPECT_EQ(game->wait(), 0);
    EXPECT_EQ(test::probe_facts(folder_, "nofile"), std::vector<std::string>{std::to_string(own.rlim_cur)});
}

TEST_F(GameProcessTest, ExitCodesAndEndsBySignal) {
    const std::vector<std::pair<std::string, int>> cases = {{"exit 0", 0},           {"exit 7", 7},
                                                            {"exit 255", 255},       {"signal 9", 128 + 9},
                                                            {"signal 15", 128 + 15}, {"signal 6", 128 + 6}};
    for (const auto& [how, code] : cases) {
        end_with(how);
        auto game = start_game(start());
        ASSERT_TRUE(game) << game.error();
        EXPECT_EQ(game->wait(), code) << how;
    }
}

TEST_F(GameProcessTest, AGameKilledFromOutsideIsCollected) {
    end_with("wait");
    auto game = start_game(start());
    ASSERT_TRUE(game) << game.error();
    const int pid = game->id();
    ASSERT_TRUE(test::wait_for_probe_facts(folder_)) << "the game did not start";
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(game->wait(), 128 + SIGTERM);
    EXPECT_NE(::kill(pid, 0), 0);           // no zombie left under that id
    EXPECT_EQ(game->wait(), std::nullopt);  // a second wait has nothing to wait for
}

TEST_F(GameProcessTest, FailuresToStartCarryTheSystemsText) {
    auto missing = start_game({folder_ / "Bin" / "Nope", folder_, {}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    fs::permissions(program_, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove);
    auto not_executable = start_game(start());
    ASSERT_FALSE(not_executable);
    EXPECT_EQ(not_executable.error(), "Permission denied (os error 13)");

    auto no_folder = start_game({program_, folder_ / "gone", {}});
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace hy::app
