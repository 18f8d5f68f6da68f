// Setup in both run modes: where configuration, log and library live, which session is used, the window and the
// tray, the server's address, and the failures that stop the program.
#include <gtest/gtest.h>

#include "harness.hpp"
#include "scratch_dir.hpp"
#include "setup.hpp"

namespace hy::app::test {
namespace {

// The work folder is the report path with its last extension swapped for ".config", or with
// ".config" added when the file name has none; a dot in a parent folder's name, as in
// "/t.d/report", is not an extension, and a bare relative name stays relative.
TEST(SetupTest, SelfTestWorkFolderReplacesTheLastExtension) {
    EXPECT_EQ(selftest_work_folder("/t/run.json"), fs::path("/t/run.config"));
    EXPECT_EQ(selftest_work_folder("/t/report"), fs::path("/t/report.config"));
    EXPECT_EQ(selftest_work_folder("/t/a.b.json"), fs::path("/t/a.b.config"));
    EXPECT_EQ(selftest_work_folder("/t.d/report"), fs::path("/t.d/report.config"));
    EXPECT_EQ(selftest_work_folder("run.json"), fs::path("run.config"));
}

// A report path that names no file would put the work folder inside a folder or in the current one; the program
// stops at start instead, before it creates or logs anything.
TEST(SetupTest, ASelfTestReportPathThatNamesNoFileStopsTheProgram) {
    // Each of these ends in no file name: empty, a trailing separator, "." or "..", or the root
    // alone; the message quotes the path back exactly as given.
    for (const std::string report : {"", "/t/dir/", "dir/", "/t/.", "/t/..", "/"}) {
        EXPECT_EQ(selftest_work_folder(report),
                  std::unexpected("the self-test report path names no file: \"" + report + "\""))
            << report;
    }

    // The same two failures run through a full start rather than the helper alone: the empty
    // suffix gives an empty report path, and "/" gives a folder path ending in a separator.
    for (const std::string suffix : {"", "/"}) {
        Harness h;
        const fs::path before = fs::current_path();
        // The current folder is moved into the scratch home so that anything made relative to it
        // would break the emptiness check below; it is put back before the expectations, so a
        // failing check cannot leave the process inside the scratch folder.
        fs::current_path(h.home());
        const std::string report = suffix.empty() ? "" : (h.home() / "reports").string() + suffix;
        set_env("HY_LAUNCHER_SELFTEST", report);
        const auto failed = h.try_start();
        fs::current_path(before);
        EXPECT_EQ(failed, std::unexpected("the self-test report path names no file: \"" + report + "\""));
        // An empty home shows the failure came before any folder, log or settings file was made.
        EXPECT_TRUE(fs::is_empty(h.home())) << "nothing made for " << report;
    }
}

// Only a value starting with lower-case "http" is taken as given, trailing slash included; an
// upper-case scheme, another scheme, an empty value, bytes that are not UTF-8 or no variable at
// all fall back to the built-in address.
TEST(SetupTest, ServerAddressRule) {
    struct Case {
        std::optional<std::string> value;
        std::string server;
    };
    const std::string builtIn = "https://launcher.vantorgames.com";
    for (const auto& c : std::vector<Case>{{"http", "http"},
                                           {"http://127.0.0.1:9/", "http://127.0.0.1:9/"},
                                           {"https://example.invalid", "https://example.invalid"},
                                           {"HTTP://127.0.0.1:9", builtIn},
                                           {"ftp://127.0.0.1", builtIn},
                                           {"", builtIn},
                                           {"http\xff", builtIn},
                                           {std::nullopt, builtIn}}) {
        // The unset case removes the variable rather than setting it empty, since the empty value
        // is its own case above.
        if (c.value)
            set_env("HY_LAUNCHER_SERVER", *c.value);
        else
            unset_env("HY_LAUNCHER_SERVER");
        EXPECT_EQ(choose_server(), c.server) << c.value.value_or("(unset)");
    }
    // Cleared at the end so later tests in the same process see no server override.
    unset_env("HY_LAUNCHER_SERVER");
}

TEST(SetupTest, NormalModeUsesTheXdgFoldersTheStoredSessionTheWindowAndTheTray) {
    Harness h;
    ASSERT_TRUE(h.shell().credential_entry("Halcyra Launcher", "discord-session").value()->set("stored"));
    // Set only to show it has no effect here: the token still comes from the stored keyring entry.
    set_env("HY_LAUNCHER_TOKEN", "ignored outside self-test mode");
    h.start();
    EXPECT_TRUE(fs::is_directory(h.config()));
    EXPECT_TRUE(fs::is_directory(h.logs()));
    EXPECT_EQ(h.state().settingsPath, h.config() / "settings.json");
    EXPECT_EQ(h.state().logger().path(), h.logs() / "launcher.log");
    EXPECT_EQ(settings_snapshot(h.state()).library, h.library().string());
    EXPECT_EQ(api_client_snapshot(h.state()).token(), "stored");
    EXPECT_FALSE(h.state().selftest);
    EXPECT_EQ(h.shell().window_requests(), std::vector<std::string>{"show"});
    EXPECT_TRUE(h.shell().tray());
    EXPECT_FALSE(fs::exists(h.config() / "settings.json")) << "setup writes no settings";
    EXPECT_TRUE(h.state().logger().tail_lines().empty()) << "setup logs nothing";
}

// An absolute XDG folder replaces the default under home, while the relative state folder is
// ignored, so the log stays in the harness's default logs folder.
TEST(SetupTest, XdgFoldersAreTakenWhenAbsolute) {
    Harness h;
    set_env("XDG_CONFIG_HOME", (h.home() / "cfg").string());
    set_env("XDG_STATE_HOME", "relative/state");
    set_env("XDG_DATA_HOME", (h.home() / "data").string());
    h.start();
    EXPECT_EQ(h.state().settingsPath, h.home() / "cfg" / "com.vantorgames.halcyra.launcher" / "settings.json");
    EXPECT_EQ(h.state().logger().path(), h.logs() / "launcher.log");
    EXPECT_EQ(settings_snapshot(h.state()).library, (h.home() / "data" / "Vantor Games" / "Halcyra").string());
}

// Every folder here is derived from the report path: "run.json" gives the work folder
// "run.config", which holds the logs, settings and library, and the user's config folder is never
// created.
TEST(SetupTest, SelfTestModeKeepsEverythingBesideTheReport) {
    Harness h;
    const auto report = h.home() / "t" / "run.json";
    const auto work = h.home() / "t" / "run.config";
    ASSERT_TRUE(h.shell().credential_entry("Halcyra Launcher", "discord-session").value()->set("stored"));
    set_env("HY_LAUNCHER_SELFTEST", report.string());
    set_env("HY_LAUNCHER_SELFTEST_ACTION", "install");
    // An empty value still overrides the stored "stored" session, as the token check below shows.
    set_env("HY_LAUNCHER_TOKEN", "");
    h.start();
    ASSERT_TRUE(h.state().selftest);
    EXPECT_EQ(h.state().selftest->reportPath, report);
    EXPECT_EQ(h.state().selftest->action, "install");
    EXPECT_TRUE(fs::is_directory(work / "logs"));
    EXPECT_EQ(h.state().settingsPath, work / "settings.json");
    const auto settings = settings_snapshot(h.state());
    EXPECT_EQ(settings.library, (work / "library").string());
    EXPECT_EQ(settings.afterLaunch, "keep");
    EXPECT_EQ(api_client_snapshot(h.state()).token(), "") << "an empty token is still a token";
    // No window request and no tray: a self-test run never shows the launcher.
    EXPECT_TRUE(h.shell().window_requests().empty());
    EXPECT_FALSE(h.shell().tray());
    EXPECT_FALSE(fs::exists(h.config()));

    // A second start on the same report path, with a token that is not UTF-8 and no action
    // variable: the token is dropped rather than passed on, and the action is absent.
    set_env("HY_LAUNCHER_TOKEN", "\xff\xfe");
    unset_env("HY_LAUNCHER_SELFTEST_ACTION");
    Harness other;
    set_env("HY_LAUNCHER_SELFTEST", report.string());
    other.start();
    EXPECT_EQ(api_client_snapshot(other.state()).token(), std::nullopt) << "text that is not UTF-8 is no token";
    EXPECT_EQ(other.state().selftest->action, std::nullopt);
    // The page's boot answer carries an empty self-test field for this run without an action.
    auto boot = nlohmann::json::parse(other.call("boot").body);
    EXPECT_EQ(boot["selftest"], "");
}

// WebKit keeps what it stores in the launcher's own folders, named absolutely, whatever folder the program was
// started from: otherwise it picks folders itself, and where it cannot name them it writes into that folder.
TEST(SetupTest, TheWebViewKeepsItsDataInTheLaunchersOwnFolders) {
    Harness h;
    const std::string id = "com.vantorgames.halcyra.launcher";
    // By default the state folder sits under ~/.local/state and the cache under ~/.cache, each
    // ending in the launcher's id and "web".
    EXPECT_EQ(web_view_folders(),
              (WebViewFolders{h.home() / ".local/state" / id / "web", h.home() / ".cache" / id / "web"}));
    set_env("XDG_STATE_HOME", (h.home() / "state").string());
    set_env("XDG_CACHE_HOME", (h.home() / "cache").string());
    EXPECT_EQ(web_view_folders(), (WebViewFolders{h.home() / "state" / id / "web", h.home() / "cache" / id / "web"}));

    // The report path below is relative, so the current folder is switched to the home to resolve
    // "t/run.json" against it, then restored before the folders are compared as absolute paths.
    const fs::path before = fs::current_path();
    fs::current_path(h.home());
    set_env("HY_LAUNCHER_SELFTEST", "t/run.json");
    const auto selftest = web_view_folders();
    fs::current_path(before);
    // In self-test mode both folders sit inside the work folder, as "web" and "web-cache", instead
    // of under the XDG folders.
    EXPECT_EQ(selftest, (WebViewFolders{h.home() / "t/run.config/web", h.home() / "t/run.config/web-cache"}));
    set_env("HY_LAUNCHER_SELFTEST", (h.home() / "t" / "").string());
    EXPECT_EQ(web_view_folders(), std::nullopt) << "a report path that names no file stops the program at setup";
}

// A start that runs without the single instance says so in the log as soon as the log is open.
TEST(SetupTest, AStartWithoutTheSingleInstanceSaysSoInTheLog) {
    Harness h;
    // The reason given is appended after the fixed sentence, and being the only line it is the
    // first thing logged.
    h.start({.singleInstanceOff = "The single-instance folder /run/user/7 belongs to another user."});
    const auto lines = h.state().logger().tail_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(
        lines[0].ends_with(" The single instance is off, so a second start runs a second launcher: The "
                           "single-instance folder /run/user/7 belongs to another user."))
        << lines[0];
}

// Normal mode fails when XDG_CONFIG_HOME names a regular file, self-test mode when the report's
// parent is a file; both pass the filesystem error text through, which holds "Not a directory".
TEST(SetupTest, FoldersThatCannotBeCreatedStopTheProgram) {
    Harness normal;
    hy::test::write_file(normal.home() / "file", "not a folder");
    set_env("XDG_CONFIG_HOME", (normal.home() / "file").string());
    auto failed = normal.try_start();
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("Not a directory"), std::string::npos) << failed.error();

    Harness selftest;
    hy::test::write_file(selftest.home() / "file", "not a folder");
    set_env("HY_LAUNCHER_SELFTEST", (selftest.home() / "file" / "run.json").string());
    failed = selftest.try_start();
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("Not a directory"), std::string::npos) << failed.error();
}

}  // namespace
}  // namespace hy::app::test
