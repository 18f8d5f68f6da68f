// The commands that wait on the disk or on the process table (save_settings, start_job, launch) run off the main
// loop, one after the other in the order of the calls. While a save waits for a slow disk, or a job's checks for
// the process table, the window goes on answering; and each of them sees what the one before it did.
#include <gtest/gtest.h>

#include "game_builds.hpp"
#include "held.hpp"
#include "settings/settings.hpp"

namespace hy::app::test {
namespace {

using nlohmann::json;

TEST(OrderedCommandsTest, SavesWaitingForTheDiskLeaveTheWindowFreeAndLandInOrder) {
    HeldFlushFiles files;
    Harness h;
    h.use_files(files);
    h.start();
    files.flushes.close();
    const auto first = h.shell().call_async("save_settings", R"({"settings":{"workers":3}})");
    const auto second = h.shell().call_async("save_settings", R"({"settings":{"workers":5}})");
    ASSERT_TRUE(files.flushes.wait_for_waiter()) << "the save flushed on the main loop";

    // The main loop runs on: a command that runs at once is answered, the window does what it is asked.
    EXPECT_TRUE(h.call("log_tail").ok);
    EXPECT_EQ(h.call("window_action", R"({"action":"minimize"})"), (Answer{true, "null"}));
    EXPECT_TRUE(h.shell().window().minimized);
    EXPECT_TRUE(files.flushes.has_waiter());
    EXPECT_FALSE(first->has_value());
    EXPECT_FALSE(second->has_value()) << "the second save waits behind the first";

    files.flushes.open();
    ASSERT_TRUE(h.shell().run_until([&] { return second->has_value(); }));
    ASSERT_TRUE(first->has_value()) << "answered in the order of the calls";
    EXPECT_TRUE((*first)->ok && (*second)->ok);
    EXPECT_EQ(load_settings(h.state().settingsPath, files).workers, 5u);
    EXPECT_EQ(settings_snapshot(h.state()).workers, 5u);
}

// A move of the library saved while a job's checks still wait for the process table comes after the job, as the page
// sent them, and is refused as any move during a download is: the job never runs in one library while the settings
// name another.
TEST(OrderedCommandsTest, AJobsChecksWaitingForTheProcessTableLeaveTheWindowFree) {
    HeldProcessTable processes;
    Harness h;
    h.start_server();
    h.store_signed_in_token();
    h.use_processes(processes);
    h.start();
    // The job stays in its slot until it is stopped.
    ASSERT_TRUE(h.server().add_fault({{"path", "/api/manifest/*"}, {"hang", true}}));
    const std::string elsewhere = (h.home() / "elsewhere").string();

    processes.reads.close();
    const auto started = h.shell().call_async("start_job", R"({"channel":"live","kind":"install"})");
    const auto moved = h.shell().call_async("save_settings", json{{"settings", {{"library", elsewhere}}}}.dump());
    ASSERT_TRUE(processes.reads.wait_for_waiter()) << "the process table was read on the main loop";
    EXPECT_TRUE(h.call("log_tail").ok);
    EXPECT_FALSE(started->has_value());
    EXPECT_FALSE(moved->has_value());

    processes.reads.open();
    ASSERT_TRUE(h.shell().run_until([&] { return moved->has_value(); }));
    ASSERT_TRUE(started->has_value());
    EXPECT_EQ(**started, (Answer{true, "null"}));
    EXPECT_EQ(**moved, (Answer{false, "Stop the download before moving the game library."}));
    EXPECT_EQ(settings_snapshot(h.state()).library, h.library().string());

    EXPECT_EQ(h.call("stop_job"), (Answer{true, "null"}));
    ASSERT_TRUE(h.shell().wait_for_event("job-done", 1));
    EXPECT_TRUE(json::parse(h.shell().events_named("job-done")[0].payload)["cancelled"]);
}

}  // namespace
}  // namespace hy::app::test
