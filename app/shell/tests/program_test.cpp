// The real program under Xvfb: a self-test run ends with the page's report (indented JSON, code 0) and never
// shows its window; a normal start shows the launcher's page; a second start hands over without a display and
// exits 0, and of six simultaneous starts one is left, the killed one's socket file replaced; a second start that
// the running launcher does not answer says so and ends; without a display the program says it failed to start;
// without a session bus it starts none.
#include <gtest/gtest.h>

#include "display_support.hpp"
#include "hy/context/identity.hpp"
#include "hy/shell/single_instance.hpp"

namespace hy::shell::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;

// No launcher server answers here, so the page ends on its sign-in view.
const std::map<std::string, std::string> kNoServer = {{"HY_LAUNCHER_SERVER", "http://127.0.0.1:9"}};

std::map<std::string, std::string> with(std::map<std::string, std::string> more) {
    more.insert(kNoServer.begin(), kNoServer.end());
    return more;
}

TEST(ProgramTest, ASelfTestRunEndsWithThePagesReportAndStaysHidden) {
    TempFolder folder;
    const fs::path report = folder.path() / "run.json";
    Child launcher({HY_LAUNCHER_PATH},
                   with({{"HY_LAUNCHER_SELFTEST", report.string()}, {"HY_LAUNCHER_SELFTEST_ACTION", "check"}}));
    bool shown = false;
    std::optional<int> code;
    wait_until([&] {
        shown = shown || find_window("Halcyra", 0ms, 1000).has_value();
        code = launcher.wait(0ms);
        return code.has_value();
    });
    ASSERT_EQ(code, 0);
    EXPECT_FALSE(shown) << "the window stays hidden in self-test mode";
    const std::string text = read_text(report);
    auto parsed = json::parse(text, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << text;
    EXPECT_EQ(parsed["view"], "signin");
    EXPECT_EQ(text, parsed.dump(2)) << "indented, keys sorted, no line break at the end";
    EXPECT_TRUE(fs::is_directory(folder.path() / "run.config" / "logs"));
}

TEST(ProgramTest, TheWindowShowsThePageAndASecondStartHandsOver) {
    Child first({HY_LAUNCHER_PATH}, kNoServer);
    auto window = find_window("Halcyra", kHangLimit, 1000);
    ASSERT_TRUE(window) << "the launcher's window did not show";
    // The sign-in view's backdrop is a picture of thousands of colours; the bare window is one.
    EXPECT_TRUE(wait_painted(*window, 1000, "launcher-window")) << "the page was not painted";

    Child second({HY_LAUNCHER_PATH, "--from-a-second-start"}, {{"DISPLAY", ""}});
    EXPECT_EQ(second.wait(kHangLimit), 0);
    EXPECT_TRUE(first.running());

    first.kill();
    // The killed launcher's socket file stays behind; the next first instance replaces it.
    auto socket = hy::shell::instance_socket_path(hy::context::kIdentifier);
    ASSERT_TRUE(socket) << socket.error();
    EXPECT_TRUE(fs::exists(*socket));
    std::vector<std::unique_ptr<Child>> starts;
    for (int i = 0; i < 6; ++i)
        starts.push_back(std::make_unique<Child>(std::vector<std::string>{HY_LAUNCHER_PATH}, kNoServer));
    auto settled = settle(starts);
    EXPECT_EQ(settled.handed_over, 5);
    EXPECT_EQ(settled.running, 1);
}

TEST(ProgramTest, WhenTheRunningLauncherDoesNotAnswerASecondStartSaysSoAndEnds) {
    // This process holds the launcher's name and never reads what is sent to it.
    auto held = hy::shell::claim_single_instance(hy::context::kIdentifier, {});
    ASSERT_TRUE(held && std::holds_alternative<hy::shell::InstanceListener>(*held))
        << (held ? "handed over" : held.error().text);
    // A second launcher that ran instead would not end by itself.
    auto result =
        run_command("timeout " + std::to_string(kHangLimit.count() / 1000) + " " + HY_LAUNCHER_PATH + " 2>&1");
    EXPECT_EQ(result.code, 101);
    EXPECT_EQ(result.out, "the launcher failed to start: The running launcher did not answer.");
    EXPECT_FALSE(find_window("Halcyra", 0ms, 1000)) << "no second launcher runs";
}

TEST(ProgramTest, WithoutADisplayTheProgramSaysItFailedToStart) {
    auto result = run_command(std::string("DISPLAY= ") + HY_LAUNCHER_PATH + " 2>&1");
    EXPECT_EQ(result.code, 101);
    EXPECT_EQ(result.out, "the launcher failed to start: cannot open the display");
}

// Run as in a desktop session without a message bus (the without-bus wrapper: HY_DBUS_LAUNCH_RECORD names the file
// that a stand-in dbus-launch first on PATH writes). GLib and WebKit would start a bus, then an accessibility bus,
// before the first page; the launcher and its WebKit helpers start none, and the page still comes up.
TEST(NoBusProgramTest, TheLauncherStartsNoBusWhereThereIsNone) {
    const char* record = std::getenv("HY_DBUS_LAUNCH_RECORD");
    const char* state = std::getenv("XDG_STATE_HOME");
    ASSERT_TRUE(record && state);
    Child launcher({HY_LAUNCHER_PATH}, kNoServer);
    auto window = find_window("Halcyra", kHangLimit, 1000);
    ASSERT_TRUE(window) << "the launcher's window did not show";
    const fs::path log = fs::path(state) / hy::context::kIdentifier / "logs" / "launcher.log";
    EXPECT_TRUE(wait_for_file(log, kHangLimit, [](const std::string& text) { return !text.empty(); }))
        << "the page's first command did not reach the back end";
    // The sign-in view's backdrop is a picture of thousands of colours; the bare window is one.
    EXPECT_TRUE(wait_painted(*window, 1000, "launcher-without-bus")) << "the page was not painted";
    EXPECT_TRUE(launcher.running());
    EXPECT_FALSE(fs::exists(record)) << "dbus-launch was started: " << read_text(record);
}

}  // namespace
}  // namespace hy::shell::testing
