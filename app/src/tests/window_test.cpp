// When the launcher shows, hides, keeps running or ends: the close button and "window_action" under the
// keep-running rule, the tray, a second start, and the two ends of a self-test run.
#include <gtest/gtest.h>

#include "harness.hpp"
#include "scratch_dir.hpp"
#include "window/window.hpp"

namespace hy::app::test {
namespace {

using Requests = std::vector<std::string>;

// Writes closeToTray inside the settings' `with`, so a test calls it only after start, once the
// state exists.
void set_close_to_tray(Harness& h, bool on) {
    h.state().settings.with([&](Settings& settings) { settings.closeToTray = on; });
}

// The close button and the page's close action each end a fresh launcher with exit code 0 when
// nothing keeps it; press_close_button answers true when the close went ahead.
TEST(WindowTest, CloseEndsTheProgramWhenNothingKeepsIt) {
    Harness a;
    a.start();
    EXPECT_TRUE(a.shell().press_close_button());
    EXPECT_EQ(a.shell().exit_code(), 0);

    Harness b;
    b.start();
    EXPECT_EQ(b.call("window_action", R"({"action":"close"})"), (Answer{true, "null"}));
    EXPECT_EQ(b.shell().exit_code(), 0);
}

TEST(WindowTest, ARunningJobOrGameOrCloseToTrayOnlyHidesTheWindow) {
    // is_busy counts a job or a game but not closeToTray, yet each of the three makes both closes
    // only hide the window and leave no exit code.
    for (const std::string keeper : {"job", "game", "closeToTray"}) {
        SCOPED_TRACE(keeper);
        Harness h;
        h.start();
        if (keeper == "job") h.state().job.set(Job{"test", "install", hy::core::make_cancel_flag()});
        if (keeper == "game") h.state().game.set("live");
        if (keeper == "closeToTray") set_close_to_tray(h, true);
        EXPECT_TRUE(is_busy(h.state()) == (keeper != "closeToTray"));

        EXPECT_FALSE(h.shell().press_close_button());
        EXPECT_FALSE(h.shell().window().visible);
        h.shell().show_window();
        EXPECT_EQ(h.call("window_action", R"({"action":"close"})"), (Answer{true, "null"}));
        EXPECT_FALSE(h.shell().window().visible);
        EXPECT_EQ(h.shell().exit_code(), std::nullopt);

        // A left click on the tray icon undoes a hide and a minimize together and focuses the
        // window.
        h.shell().minimize_window();
        h.shell().click_tray_icon(hy::shell::TrayIconEvent::LeftClick);
        EXPECT_TRUE(h.shell().window().visible);
        EXPECT_FALSE(h.shell().window().minimized);
        EXPECT_TRUE(h.shell().window().focused);
    }
}

// The tray's quit ends the program even with closeToTray on, and asks the running job's cancel
// flag to stop.
TEST(WindowTest, QuitCancelsTheRunningJobAndEndsAtOnce) {
    Harness h;
    h.start();
    set_close_to_tray(h, true);
    auto cancel = hy::core::make_cancel_flag();
    h.state().job.set(Job{"live", "install", cancel});
    h.shell().click_tray_item("quit");
    EXPECT_TRUE(cancel->stop_requested());
    EXPECT_EQ(h.shell().exit_code(), 0);
}

TEST(WindowTest, TheTrayHasItsTwoItemsAndOnlyALeftClickShows) {
    Harness h;
    h.start();
    const auto tray = h.shell().tray();
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->id, "main");
    EXPECT_EQ(tray->tooltip, "Halcyra");
    ASSERT_EQ(tray->items.size(), 2u);
    EXPECT_EQ(tray->items[0].id, "show");
    EXPECT_EQ(tray->items[0].text, "Show launcher");
    EXPECT_EQ(tray->items[1].id, "quit");
    EXPECT_EQ(tray->items[1].text, "Quit");

    // window_requests records every request the shell got, the test's own hide included: an other
    // click and an unknown item add nothing, while show adds show, unminimize and focus.
    EXPECT_EQ(h.shell().window_requests(), (Requests{"show"})) << "setup only shows the window";
    h.shell().hide_window();
    h.shell().click_tray_icon(hy::shell::TrayIconEvent::Other);
    h.shell().click_tray_item("something else");
    EXPECT_FALSE(h.shell().window().visible);
    h.shell().click_tray_item("show");
    EXPECT_EQ(h.shell().window_requests(), (Requests{"show", "hide", "show", "unminimize", "focus"}));
    EXPECT_EQ(h.shell().exit_code(), std::nullopt);
}

TEST(WindowTest, ASecondStartBringsTheWindowBack) {
    Harness h;
    h.start();
    h.shell().hide_window();
    h.shell().second_start({"halcyra-launcher", "--anything"}, "/elsewhere");
    // run_pending runs what the second start left on the main loop before the window is checked.
    h.shell().run_pending();
    EXPECT_TRUE(h.shell().window().visible);
    EXPECT_TRUE(h.shell().window().focused);
}

TEST(WindowTest, WindowActions) {
    Harness h;
    h.start();
    // Trace: the first maximize asks maximize, the second unmaximize, minimize asks minimize,
    // fullscreen and the empty action ask nothing, and show asks show, unminimize and focus; each
    // answers null.
    for (const std::string action : {"maximize", "maximize", "minimize", "fullscreen", "", "show"})
        EXPECT_EQ(h.call("window_action", R"({"action":")" + action + R"("})"), (Answer{true, "null"})) << action;
    EXPECT_EQ(h.shell().window_requests(),
              (Requests{"show", "maximize", "unmaximize", "minimize", "show", "unminimize", "focus"}));

    // Without a main window, close ends nothing and adds no request: the count stays at the seven
    // above.
    h.shell().set_has_main_window(false);
    EXPECT_EQ(h.call("window_action", R"({"action":"close"})"), (Answer{true, "null"}));
    EXPECT_EQ(h.shell().exit_code(), std::nullopt);
    EXPECT_EQ(h.shell().window_requests().size(), 7u);
}

// Keys come out sorted at every depth with a two-space indent, empty objects and arrays stay {}
// and [], the folder "t" is one the test never made, and the run ends with 0.
TEST(SelfTestTest, TheReportIsWrittenWithSortedKeysAndEndsTheRun) {
    Harness h;
    set_env("HY_LAUNCHER_SELFTEST", (h.home() / "t" / "run.json").string());
    h.start();
    EXPECT_EQ(h.call("selftest_report", R"({"report":{"b":[1,{},[]],"a":{"d":true,"c":"x"}}})"),
              (Answer{true, "null"}));
    EXPECT_EQ(h.shell().exit_code(), 0);
    EXPECT_EQ(hy::test::read_file(h.home() / "t" / "run.json"),
              "{\n  \"a\": {\n    \"c\": \"x\",\n    \"d\": true\n  },\n  \"b\": [\n    1,\n    {},\n    []\n  ]\n}");
}

// Without HY_LAUNCHER_SELFTEST the report is still answered with null, but nothing ends.
TEST(SelfTestTest, OutsideSelfTestModeTheReportChangesNothing) {
    Harness h;
    h.start();
    EXPECT_EQ(h.call("selftest_report", R"({"report":{"a":1}})"), (Answer{true, "null"}));
    EXPECT_EQ(h.shell().exit_code(), std::nullopt);
}

// With a 300 ms limit and no report, the run still goes right after start; the watchdog then ends
// it with 3 and replaces the earlier file.
TEST(SelfTestTest, TheWatchdogEndsAPageThatNeverReports) {
    Harness h;
    const auto report = h.home() / "run.json";
    hy::test::write_file(report, "an earlier report");
    set_env("HY_LAUNCHER_SELFTEST", report.string());
    h.start({.selftestLimit = std::chrono::milliseconds(300)});
    EXPECT_EQ(h.shell().exit_code(), std::nullopt);
    ASSERT_TRUE(h.shell().run_until([&] { return h.shell().exit_code().has_value(); }));
    EXPECT_EQ(h.shell().exit_code(), 3);
    EXPECT_EQ(hy::test::read_file(report), R"({"timeout":true})");
}

// The 30 s limit is far off, so the handle expiring when the harness goes shows the watchdog's
// wait does not keep the App alive.
TEST(SelfTestTest, TheWatchdogDoesNotKeepTheLauncherAlive) {
    std::weak_ptr<App> app;
    {
        Harness h;
        set_env("HY_LAUNCHER_SELFTEST", (h.home() / "run.json").string());
        h.start({.selftestLimit = std::chrono::seconds(30)});
        app = h.app().weak_from_this();
    }
    // Its wait ends when the launcher goes, before the limit and without writing anything.
    EXPECT_TRUE(app.expired());
}

}  // namespace
}  // namespace hy::app::test
