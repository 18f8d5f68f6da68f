// The real program under Xvfb: a self-test run ends with the page's report (indented JSON, code 0), never shows
// its window and keeps WebKit's files in its work folder; a normal start shows the launcher's page; a second start
// hands over without a display and exits 0, also without a runtime folder, and of six simultaneous starts one is
// left, the killed one's socket file replaced; a second start that the running launcher does not answer says so
// and ends; a launcher without the single instance says so in its log; a page whose process ends comes back; without
// a display the program says it failed to start; without a session bus it starts none.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Started from a folder of its own, with data and cache folders named in bytes that are not UTF-8 (WebKit's own
// choice of folders would then be that folder): WebKit's files go into the work folder, none where it was started.
TEST(ProgramTest, ASelfTestRunEndsWithThePagesReportAndStaysHidden) {
    TempFolder folder;
    const fs::path report = folder.path() / "run.json";
    const fs::path started = folder.path() / "started-here";
    fs::create_directories(started);
    Child launcher({HY_LAUNCHER_PATH},
                   with({{"HY_LAUNCHER_SELFTEST", report.string()},
                         {"HY_LAUNCHER_SELFTEST_ACTION", "check"},
                         {"XDG_DATA_HOME", (folder.path() / "data\xff").string()},
                         {"XDG_CACHE_HOME", (folder.path() / "cache\xff").string()}}),
                   {}, started);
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
    EXPECT_TRUE(fs::exists(folder.path() / "run.config" / "web" / "storage" / "salt"));
    EXPECT_TRUE(fs::exists(folder.path() / "run.config" / "web-cache" / "hsts-storage.sqlite"));
    EXPECT_TRUE(fs::is_empty(started)) << "WebKit wrote into the folder the launcher was started from";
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

// Without a runtime folder a launcher once took a folder under /tmp that another user could make first; it then ran
// without the single instance, and every start ran a launcher of its own. The folder is in the user's home now.
TEST(ProgramTest, WithoutARuntimeFolderAnotherUserCannotSwitchTheSingleInstanceOff) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a folder as another user (nobody) needs root";
    const fs::path in_tmp =
        fs::path("/tmp") / (std::string(hy::context::kIdentifier) + "-" + std::to_string(::getuid()));
    bool made = false;
    if (!fs::exists(in_tmp)) {
        const pid_t child = ::fork();
        if (child == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            const uid_t uid = nobody ? nobody->pw_uid : 65534;
            if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(1);
            ::_exit(::mkdir(in_tmp.c_str(), 0700) == 0 ? 0 : 2);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        made = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    const std::map<std::string, std::string> no_runtime = {{"XDG_RUNTIME_DIR", ""}};
    Child first({HY_LAUNCHER_PATH}, with(no_runtime));
    EXPECT_TRUE(find_window("Halcyra", kHangLimit, 1000)) << "the launcher's window did not show";
    auto env = no_runtime;
    env["DISPLAY"] = "";
    Child second({HY_LAUNCHER_PATH, "--from-a-second-start"}, env);
    EXPECT_EQ(second.wait(kHangLimit), 0) << "the second start did not hand over";
    EXPECT_TRUE(first.running());
    first.kill();
    if (made) fs::remove(in_tmp);
}

bool says_the_single_instance_is_off(const std::string& log) {
    return log.find(
               " The single instance is off, so a second start runs a second launcher: The single-instance "
               "folder ") != std::string::npos;
}

// A launcher that cannot have the single instance runs, and says so in its log.
TEST(ProgramTest, TheLogSaysWhenTheSingleInstanceIsOff) {
    const char* state = std::getenv("XDG_STATE_HOME");
    ASSERT_TRUE(state);
    TempFolder folder;
    const fs::path runtime = folder.path() / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    Child launcher({HY_LAUNCHER_PATH}, with({{"XDG_RUNTIME_DIR", runtime.string()}}));
    const fs::path log = fs::path(state) / hy::context::kIdentifier / "logs" / "launcher.log";
    EXPECT_TRUE(wait_for_file(log, kHangLimit, says_the_single_instance_is_off)) << read_text(log);
    EXPECT_NE(read_text(log).find("folder " + runtime.string() + " is open to other users (mode 0755)."),
              std::string::npos)
        << read_text(log);
    EXPECT_TRUE(launcher.running());
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The launcher's page process ends (here it is killed): the log says so, and the page comes back and boots as at
// start (its first command logs the start line again) and is painted.
TEST(ProgramTest, ThePageComesBackWhenItsProcessEnds) {
    const char* state = std::getenv("XDG_STATE_HOME");
    ASSERT_TRUE(state);
    const fs::path log = fs::path(state) / hy::context::kIdentifier / "logs" / "launcher.log";
    const std::size_t starts_before = count_of(read_text(log), " Launcher 0.1.0 started");
    Child launcher({HY_LAUNCHER_PATH}, kNoServer);
    auto window = find_window("Halcyra", kHangLimit, 1000);
    ASSERT_TRUE(window) << "the launcher's window did not show";
    auto booted = [&](std::size_t times) {
        return wait_until([&] { return count_of(read_text(log), " Launcher 0.1.0 started") >= starts_before + times; });
    };
    ASSERT_TRUE(booted(1)) << "the page's first command did not reach the back end";

    run_command("pkill -KILL -P " + std::to_string(launcher.pid()) + " -f WebKitWebProcess");
    EXPECT_TRUE(booted(2)) << read_text(log);
    EXPECT_NE(read_text(log).find(" The page's process crashed; the page is loaded again.\n"), std::string::npos)
        << read_text(log);
    // The sign-in view's backdrop is a picture of thousands of colours; a window without its page is one. The
    // screen keeps the ended page's pixels until the window draws again: what shows once it is covered and bare
    // again is the page that came back (the web view keeps nothing of an ended page to draw).
    EXPECT_TRUE(wait_painted(*window, 1000, "launcher-page-again")) << "the page was not painted again";
    EXPECT_TRUE(launcher.running());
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
