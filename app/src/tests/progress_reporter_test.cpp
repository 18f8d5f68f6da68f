// The progress reporter on a fake clock: the speed window's arithmetic, and the events a running reporter sends.
#include "jobs/progress_reporter.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_clock.hpp"

namespace hy::app {
namespace {

using namespace std::chrono_literals;
using hy::test::FakeClock;
using nlohmann::json;

// Turns an offset into a clock reading 1000 hours past the epoch. The cases can then write times
// from zero, and a reading earlier than a previous one, such as at(1s) after at(5s), is still a
// valid time point.
Clock::time_point at(std::chrono::nanoseconds offset) { return Clock::time_point(1000h) + offset; }

// One call to SpeedWindow::add: the sample's time, its byte counter and the speed in bytes per
// second it must return, matched within 1e-6.
struct Sample {
    std::chrono::nanoseconds time;
    std::uint64_t downloaded;
    double speed;  // expected
};

struct WindowCase {
    const char* name;
    std::vector<Sample> samples;
};

TEST(SpeedWindow, AveragesOverTheLastFourSecondsKeepingTheTwoNewest) {
    // The stall case, traced. At 3 s the window reaches back to 0, so 2000 bytes over 3 s is
    // 666.67. At 5 s the sample at 0 is over 4 s old and drops, leaving 1000 to 2000 bytes over 4
    // s, which is 250. At 6 s the oldest kept sample is at 2 s with 2000 bytes, giving 0. In the
    // gap case, at 61 s both older samples are past 4 s, yet the newest two stay, giving 60,000
    // bytes over 60 s.
    const std::vector<WindowCase> cases = {
        {"first sample knows no speed", {{0ms, 5000, 0}}},
        {"0.4 s is too short, just over is not", {{0ms, 0, 0}, {400ms, 4000, 0}, {500ms, 5000, 10'000}}},
        {"a sample exactly 4 s old stays in the window", {{0s, 0, 0}, {2s, 2000, 1000}, {4s, 8000, 2000}}},
        {"older than 4 s leaves it", {{0s, 0, 0}, {2s, 2000, 1000}, {4s, 8000, 2000}, {4500ms, 9000, 2800}}},
        {"a stall of 4 s brings the speed to 0",
         {{0s, 0, 0},
          {1s, 1000, 1000},
          {2s, 2000, 1000},
          {3s, 2000, 2000.0 / 3},
          {4s, 2000, 500},
          {5s, 2000, 250},
          {6s, 2000, 0},
          {7s, 3000, 250}}},
        {"a gap longer than the window averages over the gap",
         {{0s, 0, 0}, {1s, 1000, 1000}, {61s, 61'000, 1000}, {61500ms, 61'500, 1000}}},
        {"the counter going back reads as no progress", {{0s, 5000, 0}, {1s, 10, 0}}},
    };
    // A fresh window per case, so no case's samples reach into the next.
    for (const auto& c : cases) {
        SpeedWindow window;
        for (std::size_t i = 0; i < c.samples.size(); ++i) {
            const Sample& s = c.samples[i];
            // In the second case 4000 bytes over 0.4 s still return 0, while 5000 over 0.5 s
            // return 10,000, so the shortest span that yields a speed lies between the two.
            EXPECT_NEAR(window.add(at(s.time), s.downloaded), s.speed, 1e-6) << c.name << ", sample " << i;
        }
    }
}

TEST(SpeedWindow, AClockReadingBeforeTheOldestSampleCountsAsNoSpan) {
    SpeedWindow window;
    window.add(at(5s), 0);
    // The second reading is 4 s before the first. The negative span counts as no span, so even
    // 100,000 new bytes give a speed of 0.
    EXPECT_EQ(window.add(at(1s), 100'000), 0);
}

// The expected JSON values of one event; a null eta means no estimate is sent.
struct EventCase {
    const char* name;
    std::uint64_t downloaded, downloadTotal;
    std::uint8_t phase;
    json speed, eta, total, phaseName;
};

// In the second case 1025 bytes arrive in one second, and (10,250 − 1025) / 1025 = 9 s remain,
// while at 1024 bytes per second no eta is given at all. In the third case, 5000 downloaded
// against a total of 3000 reports a total of 5000 and an eta of 0.
TEST(ProgressEvent, CountersPhaseTotalAndEta) {
    // The first sample is at 0 with nothing downloaded; the second one second later with `downloaded`.
    const std::vector<EventCase> cases = {
        {"1024 bytes per second is too slow for an estimate", 1024, 10'000, 2, 1024.0, nullptr, 10'000, "transferring"},
        {"1025 gives one", 1025, 10'250, 2, 1025.0, 9.0, 10'250, "transferring"},
        {"downloaded beyond the total raises the total", 5000, 3000, 3, 5000.0, 0.0, 5000, "finalizing"},
        {"phase 7 reads as idle", 0, 0, 7, 0.0, nullptr, 0, "idle"},
        {"phase 4 is done", 0, 0, 4, 0.0, nullptr, 0, "done"},
    };
    for (const auto& c : cases) {
        hy::core::JobProgress progress;
        SpeedWindow window;
        // This first read only seeds the window with zero bytes at time 0, and its event is
        // dropped. The channel and kind it was given do not carry over: the next event takes
        // "test" and "".
        read_progress(progress, window, at(0s), "live", "install");
        progress.downloaded = c.downloaded;
        progress.downloadTotal = c.downloadTotal;
        progress.phase = c.phase;
        progress.workDone = 11;
        progress.workTotal = 22;
        progress.filesChecked = 3;
        progress.filesTotal = 4;
        // Compared as parsed JSON, so key order is not checked here; the next test checks it on
        // the raw text.
        const json got = json::parse(progress_event_to_json(read_progress(progress, window, at(1s), "test", "")));
        const json want = {{"channel", "test"},        {"kind", ""},        {"phase", c.phaseName},
                           {"workDone", 11},           {"workTotal", 22},   {"downloaded", c.downloaded},
                           {"downloadTotal", c.total}, {"filesChecked", 3}, {"filesTotal", 4},
                           {"speed", c.speed},         {"eta", c.eta}};
        EXPECT_EQ(got, want) << c.name;
    }
}

TEST(ProgressEvent, KeysInTheirOrder) {
    // The fields are given in declaration order, and the text keeps that order. A speed of 0 is
    // written as 0.0, a double, and an empty eta as null.
    ProgressEvent event{"live", "verify", "checking", 1, 2, 3, 4, 5, 6, 0, std::nullopt};
    EXPECT_EQ(progress_event_to_json(event),
              R"({"channel":"live","kind":"verify","phase":"checking","workDone":1,"workTotal":2,"downloaded":3,)"
              R"("downloadTotal":4,"filesChecked":5,"filesTotal":6,"speed":0.0,"eta":null})");
}

// A reporter run on the test's thread: the ends of the fake clock's waits stand in for the engine's progress, and
// the reporter is stopped after `ticks` events.
struct ReporterRun {
    FakeClock clock;
    // Shared with the reporter, which reads it at each event; the engine callback writes it
    // between events.
    std::shared_ptr<hy::core::JobProgress> progress = std::make_shared<hy::core::JobProgress>();
    std::vector<json> events;
    std::vector<std::chrono::nanoseconds> event_times;

    // Runs the reporter on this thread until it has sent `ticks` events. The send callback stops
    // it from inside, so run() returns after that event.
    void go(std::size_t ticks, std::function<void(std::chrono::nanoseconds)> engine) {
        ProgressReporter reporter(
            "live", "install", progress,
            [&](std::string payload) {
                events.push_back(json::parse(payload));
                event_times.push_back(clock.elapsed());
                if (events.size() == ticks) reporter.stop();
            },
            clock);
        // Each wait the reporter makes on the fake clock ends by calling the engine with the
        // elapsed time, so progress moves only between events.
        clock.on_wait([&](Clock::time_point) { engine(clock.elapsed()); });
        reporter.run();
    }
};

TEST(ProgressReporter, FirstEventAtOnceThenEveryQuarterSecond) {
    ReporterRun run;
    run.progress->downloadTotal = 1000;
    run.go(4, [](auto) {});
    ASSERT_EQ(run.events.size(), 4u);
    // The first event comes before any wait; each later one follows a 250 ms wait.
    EXPECT_EQ(run.event_times, (std::vector<std::chrono::nanoseconds>{0ms, 250ms, 500ms, 750ms}));
    EXPECT_EQ(run.events[0]["speed"], 0.0);
    EXPECT_EQ(run.events[0]["eta"], nullptr);
    EXPECT_EQ(run.events[0]["phase"], "idle");
}

TEST(ProgressReporter, ConstantTenMegabytesPerSecond) {
    ReporterRun run;
    constexpr std::uint64_t total = 100'000'000;
    run.progress->downloadTotal = total;
    // The 25 events end at 24 × 250 ms = 6 s. Downloaded is elapsed nanoseconds / 100, so
    // 60,000,000 bytes at 6 s. The window's oldest kept sample, at 2 s, holds 20,000,000, so the
    // speed is 40,000,000 / 4 = 10,000,000 and the eta is (100,000,000 − 60,000,000) / 10,000,000
    // = 4 s.
    run.go(25, [&](std::chrono::nanoseconds elapsed) {
        run.progress->downloaded = static_cast<std::uint64_t>(elapsed.count() / 100);  // 10 bytes per microsecond
    });
    const json& last = run.events.back();  // at 6 s
    EXPECT_EQ(last["downloaded"], 60'000'000u);
    EXPECT_DOUBLE_EQ(last["speed"].get<double>(), 10'000'000.0);
    EXPECT_DOUBLE_EQ(last["eta"].get<double>(), 4.0);
}

TEST(ProgressReporter, StoppedDuringThePauseSendsNothingMore) {
    FakeClock clock;
    auto progress = std::make_shared<hy::core::JobProgress>();
    std::size_t events = 0;
    ProgressReporter reporter(
        "live", "install", progress, [&](std::string) { ++events; }, clock);
    // The stop lands 150 ms into the second wait. Events were sent at 0 and 250 ms; the pause then
    // ends early and no third event is sent.
    clock.when_elapsed(400ms, [&] { reporter.stop(); });
    reporter.run();
    EXPECT_EQ(events, 2u);
    EXPECT_EQ(clock.elapsed(), 400ms);  // the second pause ended with the stop, not after the whole period
    EXPECT_EQ(clock.waits(), (std::vector<std::chrono::nanoseconds>{250ms, 150ms}));
}

// Stopped before it runs, a reporter sends nothing and never pauses, and whoever waits for its first event is let
// go.
TEST(ProgressReporter, StoppedBeforeItRunsSendsNothing) {
    FakeClock clock;
    std::size_t events = 0;
    ProgressReporter reporter(
        "live", "install", std::make_shared<hy::core::JobProgress>(), [&](std::string) { ++events; }, clock);
    reporter.stop();
    reporter.run();
    // Must return even though no event was ever sent.
    reporter.wait_first_event();
    EXPECT_EQ(events, 0u);
    EXPECT_TRUE(clock.waits().empty());
}

}  // namespace
}  // namespace hy::app
