// `launch` through the page's command: a real small program installed from hy-devserver as the game, what it
// receives, the "game" events, the log lines, the window's requests, and the refusals.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <thread>

#include "game/game.hpp"
#include "game/game_process.hpp"
#include "game_builds.hpp"
#include "hy/core/posix_file_system.hpp"
#include "hy/core/records.hpp"
#include "hy/core/system.hpp"
#include "library/folder_users.hpp"
#include "outside_process.hpp"

namespace hy::app {
namespace {

using nlohmann::json;
using test::Answer;
using test::Harness;
using namespace std::chrono_literals;

const test::GameFiles& game_build() {
    static const test::GameFiles files = {{"Bin/Halcyra", test::read_file(HY_GAME_PROBE)},
                                          {"Content/data.pak", test::random_bytes(300'000, 9)}};
    return files;
}

class GameTest : public ::testing::Test {
protected:
    void SetUp() override {
        h_.start_server();
        test::publish(h_, "g1", game_build());
        // The self-test token must never reach the game, whatever the launcher's own environment holds.
        test::set_env(std::string(kTokenVariable).c_str(), "not-for-the-game");
        h_.store_signed_in_token();
        h_.start();
        const json done = test::run_job(h_, "live", "install");
        ASSERT_TRUE(done["ok"]) << done;
        set_launch("windowed", R"(-log  "-res=1920 1080"  "")", "minimize");
    }
    void TearDown() override {
        test::unset_env(std::string(kTokenVariable).c_str());
        // A game left running by a failed check is ended: the harness's end waits for its watcher, which waits for
        // the game.
        if (h_.has_app() && h_.state().game.get())
            if (const auto pid = game_pid()) ::kill(*pid, SIGKILL);
    }

    // The running probe's process, once it has written its facts (right after its start).
    std::optional<pid_t> game_pid() {
        const auto pid =
            test::wait_for_probe_facts(live()) ? test::probe_facts(live(), "pid") : std::vector<std::string>{};
        if (!pid.empty()) return std::stoi(pid.front());
        ADD_FAILURE() << "the game never wrote its facts";
        return std::nullopt;
    }

    void set_launch(std::string mode, std::string extra, std::string after) {
        h_.state().settings.with([&](Settings& s) {
            s.windowMode = std::move(mode);
            s.extraArgs = std::move(extra);
            s.afterLaunch = std::move(after);
        });
    }
    fs::path live() { return h_.library() / "LIVE"; }
    void end_with(const std::string& how) { std::ofstream(live() / "probe-end") << how; }
    // Launches and waits for the game's exit event; answers its payload.
    json play() {
        const std::size_t before = h_.shell().events_named("game").size();
        const std::size_t requests = h_.shell().window_requests().size();
        EXPECT_EQ(h_.call("launch", R"({"channel":"live"})"), (Answer{true, "null"}));
        EXPECT_TRUE(h_.shell().wait_for_event("game", before + 2));
        // The window is shown through the main loop after the exit event; its last request takes the focus.
        EXPECT_TRUE(h_.shell().run_until(
            [&] {
                const auto seen = h_.shell().window_requests();
                return seen.size() > requests && seen.back() == "focus";
            },
            10s));
        const auto games = test::payloads(h_, "game");
        return games.size() >= before + 2 ? games[before + 1] : json();
    }

    Harness h_;
};

TEST_F(GameTest, TheInstalledProgramRunsWithTheSettingsArgumentsAndIsWatchedToItsEnd) {
    end_with("exit 3");
    const json ended = play();
    const auto games = h_.shell().events_named("game");
    ASSERT_EQ(games.size(), 2u);
    EXPECT_EQ(games[0].payload, R"({"channel":"live","running":true})");
    EXPECT_EQ(games[1].payload, R"({"channel":"live","code":3,"running":false})");
    EXPECT_FALSE(h_.state().game.get());

    EXPECT_EQ(test::probe_facts(live(), "arg"), (std::vector<std::string>{"-windowed", "-log", "-res=1920 1080"}));
    EXPECT_EQ(test::probe_facts(live(), "cwd"), std::vector<std::string>{live().string()});
    EXPECT_EQ(test::probe_facts(live(), "fd"), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(test::probe_facts(live(), "handled"), std::vector<std::string>{});
    EXPECT_EQ(test::probe_facts(live(), "blocked"), std::vector<std::string>{});
    EXPECT_EQ(test::probe_facts(live(), "session-leader"), std::vector<std::string>{"1"});
    for (const auto& entry : test::probe_facts(live(), "env"))
        EXPECT_FALSE(entry.starts_with("HY_LAUNCHER_TOKEN=")) << entry;

    const auto messages = test::log_messages(h_);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2],
              R"(Started Halcyra live build g1 with ["-windowed", "-log", "-res=1920 1080"])");
    EXPECT_EQ(messages.back(), "Halcyra live closed after 0 min with code Some(3)");
    // Setup showed the window; the launch minimised it and the exit brought it back.
    EXPECT_EQ(h_.shell().window_requests(),
              (std::vector<std::string>{"show", "minimize", "show", "unminimize", "focus"}));
}

// The launcher's main raises its open-file limit for the install engine; the game starts with the limit the
// launcher found.
TEST_F(GameTest, TheGameGetsTheOpenFileLimitTheLauncherFound) {
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const rlim_t found = 300;
    if (own.rlim_max <= found) GTEST_SKIP() << "the hard limit leaves nothing to raise";
    const rlimit low{found, own.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    hy::core::raise_open_file_limit();
    rlimit raised{};
    ::getrlimit(RLIMIT_NOFILE, &raised);
    const bool changed = raised.rlim_cur == own.rlim_max;

    end_with("exit 0");
    play();
    ::setrlimit(RLIMIT_NOFILE, &own);
    ASSERT_TRUE(changed) << "the limit was raised earlier in this process";
    EXPECT_EQ(test::probe_facts(live(), "nofile"), std::vector<std::string>{std::to_string(found)});
}

// The launcher's back end ending while the game runs waits for the game's end and its watcher's last event and
// log line, so nothing of the watcher runs on after the state it uses is gone. The game ends only once the stop has
// begun.
TEST_F(GameTest, StoppingTheLauncherWaitsForTheGameWatcher) {
    set_launch("game", "", "keep");
    end_with("wait");
    ASSERT_EQ(h_.call("launch", R"({"channel":"live"})"), (Answer{true, "null"}));
    const auto pid = game_pid();
    ASSERT_TRUE(pid);
    // The watcher starts once the answer is on its way.
    const auto watching = [&] {
        return h_.app().threads().running() == std::vector<std::string>{"the game-exit watcher"};
    };
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!watching() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(watching());
    std::thread player([pid = *pid] {
        std::this_thread::sleep_for(200ms);
        ::kill(pid, SIGTERM);
    });
    h_.stop_app();
    player.join();

    const auto games = h_.shell().events_named("game");
    ASSERT_EQ(games.size(), 2u);
    EXPECT_EQ(games[1].payload, R"({"channel":"live","code":143,"running":false})");
    EXPECT_EQ(test::log_messages(h_).back(), "Halcyra live closed after 0 min with code Some(143)");
}

TEST_F(GameTest, AnEndBySignalIsReportedAsTheShellDoes) {
    set_launch("game", "", "keep");
    end_with("signal 9");
    EXPECT_EQ(play(), (json{{"channel", "live"}, {"code", 137}, {"running", false}}));
    EXPECT_EQ(test::log_messages(h_).back(), "Halcyra live closed after 0 min with code Some(137)");
    EXPECT_EQ(test::log_messages(h_)[test::log_messages(h_).size() - 2], "Started Halcyra live build g1 with []");
}

TEST_F(GameTest, AfterLaunchHidesMinimizesOrKeepsTheWindow) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"tray", {"hide"}}, {"minimize", {"minimize"}}, {"keep", {}}, {"close", {}}};
    for (const auto& [after, requests] : cases) {
        set_launch("game", "", after);
        const auto before = h_.shell().window_requests().size();
        play();
        auto seen = h_.shell().window_requests();
        seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(before));
        std::vector<std::string> want = requests;
        for (const char* shown : {"show", "unminimize", "focus"}) want.emplace_back(shown);
        EXPECT_EQ(seen, want) << after;
    }
}

TEST_F(GameTest, WhileTheGameRunsTheLauncherIsBusy) {
    end_with("wait");
    ASSERT_EQ(h_.call("launch", R"({"channel":"live"})"), (Answer{true, "null"}));
    EXPECT_EQ(h_.state().game.get(), "live");
    EXPECT_EQ(h_.call("launch", R"({"channel":"test"})"), (Answer{false, "Halcyra is already running."}));
    EXPECT_EQ(h_.call("start_job", R"({"channel":"live","kind":"install"})"),
              (Answer{false, "Close Halcyra before updating it."}));
    EXPECT_EQ(h_.call("uninstall", R"({"channel":"live","removeSaves":false})"),
              (Answer{false, "Close Halcyra and stop any download first."}));
    EXPECT_EQ(h_.call("launcher_update_install"),
              (Answer{false, "Finish the download and close the game before updating the launcher."}));

    const auto pid = game_pid();
    ASSERT_TRUE(pid);
    ASSERT_EQ(::kill(*pid, SIGTERM), 0);
    ASSERT_TRUE(h_.shell().wait_for_event("game", 2));
    EXPECT_EQ(test::payloads(h_, "game").back(), (json{{"channel", "live"}, {"code", 143}, {"running", false}}));
    EXPECT_FALSE(h_.state().game.get());
}

TEST_F(GameTest, Refusals) {
    AppState& state = h_.state();
    const auto refuse = [&](std::string channel, std::string text) {
        EXPECT_EQ(h_.call("launch", json{{"channel", channel}}.dump()), (Answer{false, text})) << channel;
    };
    for (const char* channel : {"LIVE", "beta", "", "../LIVE", "/tmp", "live/"})
        refuse(channel, "That channel does not exist.");
    refuse("test", "Install the game first.");

    state.job.set(Job{"live", "install", hy::core::make_cancel_flag()});
    refuse("live", "Wait for the download to finish first.");
    state.job.set(std::nullopt);
    state.removing.set("live");
    refuse("live", "Wait for the removal to finish first.");
    state.removing.set(std::nullopt);

    // The installed manifest's program must be one of its own files, inside the folder. Tampered records list the
    // bad paths as files too, and a program waits at each, so only the path rule stands between them and a start.
    const fs::path record = live() / ".vantor" / "manifest.json";
    const std::string original = test::read_file(record);
    const std::string program = test::read_file(live() / "Bin" / "Halcyra");
    test::write_file(h_.library() / "outside", program);
    fs::permissions(h_.library() / "outside", fs::perms::owner_exec, fs::perm_options::add);
    struct Tamper {
        std::string exe;
        bool listed;
    };
    for (const auto& [exe, listed] : std::vector<Tamper>{{"../outside", true},
                                                         {"Bin/../../outside", true},
                                                         {live().string() + "/Bin/Halcyra", true},
                                                         {"./Bin/Halcyra", true},
                                                         {"Content/missing", false}}) {
        auto manifest = hy::core::read_installed_manifest(live(), hy::core::posix_file_system());
        ASSERT_TRUE(manifest);
        manifest->exe = exe;
        if (listed) manifest->files.push_back({exe, manifest->files.front().size, manifest->files.front().sha256, {}});
        test::write_file(record, hy::core::manifest_to_json(*manifest));
        refuse("live", "Install the game first.");
    }
    test::write_file(record, original);

    fs::remove(live() / "Bin" / "Halcyra");
    refuse("live", "Could not start Halcyra: No such file or directory (os error 2)");
    EXPECT_FALSE(state.game.get());
    EXPECT_TRUE(h_.shell().events_named("game").empty());
    for (const auto& message : test::log_messages(h_)) EXPECT_FALSE(message.starts_with("Started Halcyra")) << message;
}

TEST_F(GameTest, AJobOnTheOtherChannelDoesNotHinderTheGame) {
    h_.state().job.set(Job{"test", "install", hy::core::make_cancel_flag()});
    EXPECT_EQ(play()["code"], 0);
    h_.state().job.set(std::nullopt);
}

// A game the launcher did not start (an earlier launcher started it, or the player started it from its folder) is
// the game running: a restarted launcher shows it playing, Play never starts a second copy, and once it has ended
// the page hears so and Play starts it.
TEST_F(GameTest, AGameRunningWithoutThisLauncherIsShownPlayingAndNeverStartedTwice) {
    end_with("wait");
    const auto copies = [&] {
        ProcessTable& system = system_process_table();
        return folder_users(system.read(), live(), {system.self(), h_.state().startedGame.get()}).size();
    };
    std::optional<test::OutsideProcess> game;
    game.emplace(live() / "Bin/Halcyra", std::vector<std::string>{}, live());
    h_.stop_app();
    h_.start();
    const Answer boot = h_.call("boot");
    ASSERT_TRUE(boot.ok) << boot.body;
    EXPECT_EQ(json::parse(boot.body)["game"], "live");
    EXPECT_EQ(test::payloads(h_, "game"), (std::vector<json>{{{"channel", "live"}, {"running", true}}}));
    EXPECT_EQ(test::log_messages(h_).back(), "Halcyra live is running without this launcher having started it");
    EXPECT_EQ(h_.call("launch", R"({"channel":"live"})"), (Answer{false, "Halcyra is already running."}));
    EXPECT_EQ(h_.call("start_job", R"({"channel":"live","kind":"verify"})"),
              (Answer{false, "Close Halcyra before updating it."}));
    EXPECT_EQ(copies(), 1u);
    EXPECT_FALSE(h_.shell().press_close_button()) << "the launcher stays while the game runs";

    game->end();
    ASSERT_TRUE(h_.shell().wait_for_event("game", 2));
    EXPECT_EQ(test::payloads(h_, "game").back(), (json{{"channel", "live"}, {"code", nullptr}, {"running", false}}));
    EXPECT_EQ(test::log_messages(h_).back(), "Halcyra live closed after 0 min with code None");
    EXPECT_FALSE(h_.state().game.get());

    // Started from its folder while the launcher runs, it is found when Play is pressed.
    game.emplace(live() / "Bin/Halcyra", std::vector<std::string>{}, live());
    EXPECT_EQ(h_.call("launch", R"({"channel":"live"})"), (Answer{false, "Halcyra is already running."}));
    EXPECT_EQ(h_.state().game.get(), "live");
    EXPECT_EQ(copies(), 1u);
    game->end();
    ASSERT_TRUE(h_.shell().wait_for_event("game", 4));

    end_with("exit 0");
    EXPECT_EQ(play()["code"], 0);
}

// The system's table, and a game of another channel that the test starts and ends by hand: a process the launcher
// did not start, running from that channel's folder.
class TableWithOutsideGame : public ProcessTable {
public:
    explicit TableWithOutsideGame(fs::path program) : program_(std::move(program)) {}

    void start() { set_running(true); }
    void end() { set_running(false); }

    int self() const override { return system_process_table().self(); }
    std::vector<ProcessEntry> read() override {
        std::vector<ProcessEntry> table = system_process_table().read();
        std::lock_guard lock(mutex_);
        if (running_) table.push_back({kId, 1, true, program_, program_.parent_path(), "Halcyra"});
        return table;
    }
    bool wait_for_end(int id, std::stop_token stop) override {
        if (id != kId) return system_process_table().wait_for_end(id, std::move(stop));
        std::unique_lock lock(mutex_);
        return changed_.wait(lock, stop, [&] { return !running_; });
    }

private:
    // Above any identifier the system gives.
    static constexpr int kId = (1 << 22) + 1;

    void set_running(bool running) {
        {
            std::lock_guard lock(mutex_);
            running_ = running;
        }
        changed_.notify_all();
    }

    const fs::path program_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool running_ = false;  // guarded by mutex_
};

// One game at a time, whichever channel's: a Test game the player started from its folder after the launcher
// started is found when Play is pressed on Live, the page hears that Test plays, and nothing starts beside it.
TEST_F(GameTest, PlayFindsTheOtherChannelsGameRunningAndStartsNone) {
    TableWithOutsideGame processes(h_.library() / "TEST" / "Bin" / "Halcyra");
    h_.stop_app();
    h_.use_processes(processes);
    h_.start();
    // The table must outlive the launcher's threads, whatever way the test ends.
    struct StopFirst {
        Harness& h;
        ~StopFirst() { h.stop_app(); }
    } stopFirst{h_};
    ASSERT_TRUE(h_.call("boot").ok);
    EXPECT_FALSE(h_.state().game.get());

    processes.start();
    EXPECT_EQ(h_.call("launch", R"({"channel":"live"})"), (Answer{false, "Halcyra is already running."}));
    EXPECT_EQ(h_.state().game.get(), "test");
    EXPECT_EQ(test::payloads(h_, "game"), (std::vector<json>{{{"channel", "test"}, {"running", true}}}));
    EXPECT_EQ(h_.call("launch", R"({"channel":"live"})"), (Answer{false, "Halcyra is already running."}));
    EXPECT_TRUE(test::probe_facts(live(), "pid").empty()) << "Live's game was started";

    processes.end();
    ASSERT_TRUE(h_.shell().wait_for_event("game", 2));
    EXPECT_EQ(test::payloads(h_, "game").back(), (json{{"channel", "test"}, {"code", nullptr}, {"running", false}}));
    EXPECT_FALSE(h_.state().game.get());
    end_with("exit 0");
    EXPECT_EQ(play()["code"], 0);
}

TEST(GameExit, CodesInTheLog) {
    EXPECT_EQ(exit_code_text(0), "Some(0)");
    EXPECT_EQ(exit_code_text(-1), "Some(-1)");
    EXPECT_EQ(exit_code_text(std::nullopt), "None");
}

}  // namespace
}  // namespace hy::app
