// The job runner through the page's commands against hy-devserver: install, update, repair, stop and resume,
// the failures and their "job-done" rows, the refusals of start_job, and the log lines of each.
#include <gtest/gtest.h>

#include <limits>

#include "game_builds.hpp"
#include "hy/core/job.hpp"
#include "jobs/job_runner.hpp"
#include "net.hpp"
#include "outside_process.hpp"

namespace hy::app {
namespace {

using nlohmann::json;
using test::Answer;
using test::GameFiles;
using test::Harness;
using namespace std::chrono_literals;

GameFiles first_build() {
    return {{"Bin/Halcyra", "#!/bin/sh\nexit 0\n"},
            {"Content/Paks/a.pak", test::random_bytes(1 << 20, 1)},
            {"Content/readme.txt", std::string(100'000, 'r')},
            {"empty.dat", ""}};
}

constexpr std::string_view kStoppedText = "Stopped. Press the button again to pick up where it left off.";

json job_done(std::string kind, bool ok, std::string message, bool signedOut, bool cancelled) {
    return {{"channel", "live"},      {"kind", kind},           {"ok", ok},          {"message", message},
            {"signedOut", signedOut}, {"cancelled", cancelled}, {"report", nullptr}, {"build", nullptr}};
}

// `line` is `before`, a whole number of seconds, then `after`.
bool with_whole_seconds(const std::string& line, const std::string& before, const std::string& after) {
    if (!line.starts_with(before) || !line.ends_with(after) || line.size() <= before.size() + after.size())
        return false;
    const std::string seconds = line.substr(before.size(), line.size() - before.size() - after.size());
    return seconds.find_first_not_of("0123456789") == std::string::npos;
}

class JobTest : public ::testing::Test {
protected:
    void SetUp() override {
        h_.start_server();
        test::publish(h_, "b1", first_build());
    }
    void start_signed_in() {
        h_.store_signed_in_token();
        h_.start();
    }
    fs::path live() { return h_.library() / "LIVE"; }
    // A larger build whose pieces come slowly, so that a stop lands while pieces are still on their way; answers its
    // files once its install has started.
    GameFiles start_slow_install() {
        GameFiles big = first_build();
        big["Content/Paks/b.pak"] = test::random_bytes(6 << 20, 3);
        test::publish(h_, "b3", big);
        EXPECT_TRUE(h_.server().add_fault({{"path", "/api/chunks/*"}, {"delayMs", 150}}));
        start_signed_in();
        EXPECT_EQ(h_.call("start_job", R"({"channel":"live","kind":"install"})"), (Answer{true, "null"}));
        return big;
    }
    std::string job_event_order() {
        std::string order;
        for (const auto& event : h_.shell().events())
            if (event.name == "job" || event.name == "job-done") order += event.name == "job" ? 'j' : 'D';
        return order;
    }

    Harness h_;
};

TEST_F(JobTest, InstallUpdateAndRepairAChannel) {
    start_signed_in();
    json done = test::run_job(h_, "live", "install");
    // The slot is empty by the time "job-done" is seen, so the page may start the next job at once.
    EXPECT_FALSE(h_.state().job.get());
    ASSERT_TRUE(done["ok"]) << done;
    EXPECT_EQ(done["build"], "b1");
    EXPECT_EQ(test::read_game(live()), first_build());
    const json report = done["report"];
    EXPECT_EQ(report["filesWritten"], 4);
    EXPECT_GT(report["downloadedChunks"], 0);
    json want = job_done("install", true, "", false, false);
    want["report"] = report;
    want["build"] = "b1";
    EXPECT_EQ(done, want);
    // The payload's keys keep the record's order.
    const std::string raw = h_.shell().events_named("job-done").back().payload;
    EXPECT_TRUE(raw.starts_with(R"({"channel":"live","kind":"install","ok":true,"message":"","signedOut":false,)"
                                R"("cancelled":false,"report":{"downloadedBytes":)"))
        << raw;
    EXPECT_TRUE(raw.ends_with(R"(},"build":"b1"})")) << raw;

    // The first progress event comes at once, showing the job at zero; none follows "job-done".
    const auto progress = test::payloads(h_, "job");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), (json{{"channel", "live"},
                                      {"kind", "install"},
                                      {"phase", "idle"},
                                      {"workDone", 0},
                                      {"workTotal", 0},
                                      {"downloaded", 0},
                                      {"downloadTotal", 0},
                                      {"filesChecked", 0},
                                      {"filesTotal", 0},
                                      {"speed", 0.0},
                                      {"eta", nullptr}}));
    h_.shell().run_until([] { return false; }, 400ms);
    const std::string order = job_event_order();
    EXPECT_TRUE(order.size() >= 2 && order.find('D') == order.size() - 1) << order;

    const std::string folder = live().string();
    const auto messages = test::log_messages(h_);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2], "install live build b1 into " + folder);
    EXPECT_TRUE(with_whole_seconds(messages.back(), "install live finished in ",
                                   " s: downloaded " + std::to_string(report["downloadedBytes"].get<std::uint64_t>()) +
                                       " bytes in " + std::to_string(report["downloadedChunks"].get<std::uint64_t>()) +
                                       " pieces, reused 0, checked 0, wrote 4 files, removed 0"))
        << messages.back();

    // An update to a second build: one file changes in the middle, one goes, one comes.
    GameFiles second = first_build();
    second["Content/Paks/a.pak"].replace(500'000, 4, "v2v2");
    second.erase("Content/readme.txt");
    second["Content/new.bin"] = test::random_bytes(200'000, 2);
    test::publish(h_, "b2", second);
    done = test::run_job(h_, "live", "install");
    ASSERT_TRUE(done["ok"]) << done;
    EXPECT_EQ(done["build"], "b2");
    EXPECT_EQ(done["report"]["filesDeleted"], 1);
    // The changed pak is mended in place: its unchanged pieces are checked, not fetched again.
    EXPECT_GT(done["report"]["verifiedBytes"], 900'000);
    EXPECT_LT(done["report"]["downloadedBytes"], 500'000);
    EXPECT_EQ(test::read_game(live()), second);

    // A flipped byte is found and mended by a verification; its kind comes back as sent.
    std::string damaged = second["Content/Paks/a.pak"];
    damaged[123'456] = static_cast<char>(damaged[123'456] ^ 0x40);
    test::write_file(live() / "Content/Paks/a.pak", damaged);
    done = test::run_job(h_, "live", "verify");
    ASSERT_TRUE(done["ok"]) << done;
    EXPECT_EQ(done["kind"], "verify");
    EXPECT_GT(done["report"]["verifiedBytes"], 0);
    EXPECT_EQ(test::read_game(live()), second);
    EXPECT_EQ(test::payloads(h_, "job").back()["kind"], "verify");
    EXPECT_TRUE(test::log_messages(h_).back().starts_with("verify live finished in "));
}

TEST_F(JobTest, AnyOtherKindRunsAsAnInstallAndTravelsUnchanged) {
    start_signed_in();
    const json done = test::run_job(h_, "live", "");
    ASSERT_TRUE(done["ok"]) << done;
    EXPECT_EQ(done["kind"], "");
    EXPECT_EQ(done["report"]["verifiedBytes"], 0);
    EXPECT_EQ(test::payloads(h_, "job").front()["kind"], "");
    EXPECT_EQ(test::log_messages(h_).front(), " live build b1 into " + live().string());
}

TEST_F(JobTest, StopMidTransferThenResume) {
    const GameFiles big = start_slow_install();
    ASSERT_TRUE(h_.shell().run_until([&] {
        const auto progress = test::payloads(h_, "job");
        return !progress.empty() && progress.back()["downloaded"] > 0;
    }));
    EXPECT_EQ(h_.call("stop_job"), (Answer{true, "null"}));
    ASSERT_TRUE(h_.shell().wait_for_event("job-done"));
    EXPECT_FALSE(h_.state().job.get());
    const json stopped = json::parse(h_.shell().events_named("job-done").front().payload);
    EXPECT_EQ(stopped, job_done("install", false, std::string(kStoppedText), false, true));
    EXPECT_EQ(test::log_messages(h_).back(), "install live stopped: " + std::string(kStoppedText));

    ASSERT_TRUE(h_.server().clear_faults());
    const json resumed = test::run_job(h_, "live", "install");
    ASSERT_TRUE(resumed["ok"]) << resumed;
    // What the stopped job had written is kept and checked in place, not fetched again.
    EXPECT_GT(resumed["report"]["verifiedBytes"], 0);
    EXPECT_EQ(test::read_game(live()), big);
}

// The launcher's back end ending while a job runs: the job stops as a stop from the page would, and the end waits
// for the worker's last event and log line, so nothing of it runs on after the state it uses is gone.
TEST_F(JobTest, StoppingTheLauncherStopsTheJobAndWaitsForItsWorker) {
    start_slow_install();
    ASSERT_TRUE(h_.shell().run_until([&] { return !test::payloads(h_, "job").empty(); }));
    EXPECT_EQ(h_.app().threads().running(), std::vector<std::string>{"the job worker"});
    h_.stop_app();

    const auto done = test::payloads(h_, "job-done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], job_done("install", false, std::string(kStoppedText), false, true));
    EXPECT_EQ(test::log_messages(h_).back(), "install live stopped: " + std::string(kStoppedText));
}

// A stop while the server keeps the build list back ends the job as a stop, not after the request's minutes.
TEST_F(JobTest, StopWhileTheBuildListIsAwaited) {
    ASSERT_TRUE(h_.server().add_fault({{"path", "/api/manifest/*"}, {"hang", true}}));
    start_signed_in();
    EXPECT_EQ(h_.call("start_job", R"({"channel":"live","kind":"install"})"), (Answer{true, "null"}));
    // The job is waiting for the build list by now, as a rule; a stop that comes before it asks ends it the same way.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(h_.call("stop_job"), (Answer{true, "null"}));
    ASSERT_TRUE(h_.shell().wait_for_event("job-done")) << "the stop was not seen";
    EXPECT_EQ(test::payloads(h_, "job-done").front(),
              job_done("install", false, std::string(kStoppedText), false, true));
    EXPECT_EQ(test::log_messages(h_).back(), "install live stopped: " + std::string(kStoppedText));
    EXPECT_FALSE(h_.state().job.get());
}

TEST_F(JobTest, ASignedOutManifestRequestEndsInJobDoneAlone) {
    h_.start();  // nobody signed in
    const json done = test::run_job(h_, "live", "install");
    EXPECT_EQ(done["ok"], false);
    EXPECT_EQ(done["signedOut"], true);
    EXPECT_EQ(done["cancelled"], false);
    EXPECT_EQ(done["report"], nullptr);
    EXPECT_FALSE(done["message"].get<std::string>().empty());
    EXPECT_FALSE(fs::exists(live()));
    EXPECT_TRUE(h_.shell().events_named("job").empty());
    EXPECT_EQ(test::log_messages(h_).back(),
              "Could not load the live build list: " + done["message"].get<std::string>());
}

TEST_F(JobTest, AnInstallFolderThatCannotBeMadeIsReportedButNotLogged) {
    start_signed_in();
    fs::create_directories(h_.library().parent_path());
    test::write_file(h_.library(), "a file where the library should be");
    const auto lines_before = test::log_messages(h_).size();
    const json done = test::run_job(h_, "live", "install");
    EXPECT_EQ(done, job_done("install", false,
                             "Could not create " + live().string() + ": Not a directory (os error 20)", false, false));
    EXPECT_TRUE(h_.shell().events_named("job").empty());
    EXPECT_EQ(test::log_messages(h_).size(), lines_before);
}

TEST_F(JobTest, ThePieceServersFailuresReachJobDone) {
    struct Case {
        int status;
        std::string message;
        bool signedOut;
    };
    const std::vector<Case> cases = {
        {404, std::string(hy::core::kMissingChunkText), false},
        {401, "", true},
    };
    start_signed_in();
    for (const auto& c : cases) {
        ASSERT_TRUE(h_.server().add_fault({{"path", "/api/chunks/*"}, {"status", c.status}}));
        const json done = test::run_job(h_, "live", "install");
        EXPECT_EQ(done["ok"], false) << c.status;
        EXPECT_EQ(done["signedOut"], c.signedOut) << c.status;
        EXPECT_EQ(done["cancelled"], false) << c.status;
        if (!c.message.empty()) {
            EXPECT_EQ(done["message"], c.message);
        }
        EXPECT_EQ(test::log_messages(h_).back(), "install live stopped: " + done["message"].get<std::string>());
        ASSERT_TRUE(h_.server().clear_faults());
    }
}

TEST_F(JobTest, StartJobRefusals) {
    start_signed_in();
    AppState& state = h_.state();
    const auto refuse = [&](const char* args, const char* text) {
        EXPECT_EQ(h_.call("start_job", args), (Answer{false, text})) << args;
    };
    refuse(R"({"channel":"beta","kind":"install"})", "That channel does not exist.");
    refuse(R"({"channel":"Live","kind":"install"})", "That channel does not exist.");
    EXPECT_FALSE(state.job.get());

    state.removing.set("live");
    refuse(R"({"channel":"live","kind":"install"})", "Wait for the removal to finish first.");
    state.removing.set(std::nullopt);

    state.game.set("live");
    refuse(R"({"channel":"live","kind":"install"})", "Close Halcyra before updating it.");
    EXPECT_FALSE(state.job.get());

    // A running job refuses every channel, but the game's own channel hears about the game first.
    const auto cancel = hy::core::make_cancel_flag();
    state.job.set(Job{"test", "install", cancel});
    refuse(R"({"channel":"live","kind":"install"})", "Close Halcyra before updating it.");
    state.game.set(std::nullopt);
    refuse(R"({"channel":"live","kind":"install"})", "A download is already running.");
    EXPECT_EQ(state.job.get()->cancel, cancel);

    // stop_job sets only the flag; the slot stays until the worker ends.
    EXPECT_EQ(h_.call("stop_job"), (Answer{true, "null"}));
    EXPECT_TRUE(cancel->stop_requested());
    EXPECT_TRUE(state.job.get());
    state.job.set(std::nullopt);
    EXPECT_EQ(h_.call("stop_job"), (Answer{true, "null"}));

    // A game of the other channel does not stand in the way.
    state.game.set("test");
    const json done = test::run_job(h_, "live", "install");
    EXPECT_TRUE(done["ok"]) << done;
    state.game.set(std::nullopt);
}

// Install pressed again and again against a server that answers the build list with a redirect or refuses the
// connection: every start is answered, every job ends in one "job-done" with no progress before it (the manifest
// never came), and none stays in the slot. Jobs that fail in the engine send progress, the last of it before their
// "job-done" and none after it, in the order the page receives them.
TEST_F(JobTest, JobsThatFailAtOnceLeaveNothingBehind) {
    start_signed_in();
    const auto token = api_client_snapshot(h_.state()).token();
    const auto fail_in_a_row = [&](int jobs) {
        for (int i = 0; i < jobs; ++i) {
            EXPECT_EQ(test::run_job(h_, "live", "install")["ok"], false);
            EXPECT_FALSE(h_.state().job.get());
        }
    };
    ASSERT_TRUE(h_.server().add_fault({{"path", "/api/manifest/*"}, {"status", 302}}));
    fail_in_a_row(25);
    ASSERT_TRUE(h_.server().clear_faults());
    h_.state().api.set(hy::client::api_client_new(test::refused_address(), token));
    fail_in_a_row(25);
    EXPECT_EQ(h_.shell().events_named("job-done").size(), 50u);
    EXPECT_TRUE(h_.shell().events_named("job").empty());

    h_.state().api.set(hy::client::api_client_new(h_.server().base_url(), token));
    ASSERT_TRUE(h_.server().add_fault({{"path", "/api/chunks/*"}, {"status", 404}}));
    fail_in_a_row(10);
    h_.shell().run_until([] { return false; }, 400ms);  // a late progress event would have had its tick
    std::string order;
    for (const auto& seen : h_.shell().loop_order())
        if (seen == "event job" || seen == "event job-done") order += seen == "event job" ? 'j' : 'D';
    // Fifty ends without progress, then ten jobs each with progress before its end and none after it.
    ASSERT_TRUE(order.starts_with(std::string(50, 'D'))) << order;
    std::size_t ends = 0;
    bool progressed = false;
    bool eachAfterProgress = true;
    for (const char seen : order.substr(50)) {
        if (seen == 'j') {
            progressed = true;
            continue;
        }
        eachAfterProgress = eachAfterProgress && progressed;
        progressed = false;
        ++ends;
    }
    EXPECT_TRUE(eachAfterProgress && !progressed && ends == 10) << order;
}

// What the game slot does not know of holds a channel's folder all the same: a program of the folder (the game, or a
// part of it, that outlived the launcher that started it) as the game, and any other program working in it (a
// player's shell) by its name. The other channel's folder is free.
TEST_F(JobTest, AProgramTheLauncherDidNotStartHoldsItsFolder) {
    start_signed_in();
    ASSERT_TRUE(test::run_job(h_, "live", "install")["ok"]);
    const std::string installed = test::read_file(live() / "Content/readme.txt");
    fs::copy_file("/bin/sleep", live() / "Bin/CrashReporter");
    struct Holder {
        fs::path program;
        fs::path folder;
        std::string text;
    };
    const std::vector<Holder> holders = {
        {live() / "Bin/CrashReporter", h_.home(), "Close Halcyra before updating it."},
        {"/bin/sleep", live() / "Content", "sleep is using the Halcyra Live folder. Close it and try again."},
    };
    for (const auto& holder : holders) {
        SCOPED_TRACE(holder.program);
        test::OutsideProcess held(holder.program, {"30"}, holder.folder);
        for (const char* kind : {"install", "verify"})
            EXPECT_EQ(h_.call("start_job", json{{"channel", "live"}, {"kind", kind}}.dump()),
                      (Answer{false, holder.text}));
        EXPECT_FALSE(h_.state().job.get());
        test::run_job(h_, "test", "install");  // accepted (how it ends is no matter here)
    }
    fs::remove(live() / "Bin/CrashReporter");
    EXPECT_TRUE(test::run_job(h_, "live", "verify")["ok"]);
    EXPECT_EQ(test::read_file(live() / "Content/readme.txt"), installed);
}

// A launcher started from inside a channel's folder ("cd LIVE && halcyra-launcher"): it works in that folder, and
// so do the processes it starts for its web view, which inherit its working folder. None of them holds the
// folder: the channel can still be checked, repaired and removed.
TEST_F(JobTest, ALauncherStartedFromAChannelsFolderIsNotInItsOwnWay) {
    start_signed_in();
    ASSERT_TRUE(test::run_job(h_, "live", "install")["ok"]);
    struct WorkingFolder {
        fs::path before = fs::current_path();
        ~WorkingFolder() { fs::current_path(before); }
    } back;
    fs::current_path(live());
    test::HelperProcess web("/bin/sleep", {"30"}, live());
    test::HelperProcess network("/bin/sleep", {"30"}, live() / "Content");
    EXPECT_TRUE(test::run_job(h_, "live", "verify")["ok"]);
    EXPECT_TRUE(test::run_job(h_, "live", "install")["ok"]);
    EXPECT_EQ(h_.call("uninstall", R"({"channel":"live","removeSaves":false})"), (Answer{true, "4"}));
}

// The exact bytes the page receives in "job-done": the record's key order, the report's counters in theirs, null for
// what a failed job has not, texts escaped and bytes that are not UTF-8 replaced.
TEST(JobDonePayload, ExactBytes) {
    struct Case {
        std::string name;
        JobDone done;
        std::string bytes;
    };
    const std::vector<Case> cases{
        {"finished",
         {"live", "install", true, "", false, false,
          hy::core::JobReport{1, 2, 3, 4, 5, 6, std::numeric_limits<std::uint64_t>::max()}, "b1"},
         R"({"channel":"live","kind":"install","ok":true,"message":"","signedOut":false,"cancelled":false,)"
         R"("report":{"downloadedBytes":1,"downloadedChunks":2,"reusedBytes":3,"verifiedBytes":4,"filesWritten":5,)"
         R"("filesSkipped":6,"filesDeleted":18446744073709551615},"build":"b1"})"},
        {"finished with nothing to do",
         {"test", "verify", true, "", false, false, hy::core::JobReport{}, "b\"2\xff"},
         R"({"channel":"test","kind":"verify","ok":true,"message":"","signedOut":false,"cancelled":false,)"
         R"("report":{"downloadedBytes":0,"downloadedChunks":0,"reusedBytes":0,"verifiedBytes":0,"filesWritten":0,)"
         R"("filesSkipped":0,"filesDeleted":0},"build":"b\"2)"
         "\xef\xbf\xbd\"}"},
        {"failed",
         {"live", "update", false, "Could not create /l\xff\xfe/\"x\"\\\x01\t\x7f\xc3\xa9\xe2\x80\xa8", true, true,
          std::nullopt, std::nullopt},
         R"({"channel":"live","kind":"update","ok":false,)"
         "\"message\":\"Could not create /l\xef\xbf\xbd\xef\xbf\xbd/\\\"x\\\"\\\\\\u0001\\t\x7f\xc3\xa9\xe2\x80\xa8\","
         R"("signedOut":true,"cancelled":true,"report":null,"build":null})"},
    };
    for (const auto& c : cases) EXPECT_EQ(job_done_to_json(c.done), c.bytes) << c.name;
}

TEST(JobDuration, LoggedToTheNearestWholeSecond) {
    EXPECT_EQ(whole_seconds(0.4), "0");
    EXPECT_EQ(whole_seconds(2.6), "3");
    EXPECT_EQ(whole_seconds(0.0), "0");
    EXPECT_EQ(whole_seconds(59.5), "60");
}

}  // namespace
}  // namespace hy::app
