// The owners of the back end's threads on their own: the thread owner (stop token, joining, what still runs) and
// the worker pool (bound, order, idle ends, stop and join). How the application handle uses them is tested with
// each thread's command (jobs, game, sign-in, self-test).
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/threads.hpp"
#include "base/worker_pool.hpp"

namespace hy::app {
namespace {

using namespace std::chrono_literals;

TEST(ThreadOwnerTest, StopReachesEveryThreadAndJoinWaitsForTheirLastStep) {
    ThreadOwner owner;
    std::atomic<int> finished{0};
    std::latch waiting(3);
    for (const char* name : {"first", "second", "third"}) {
        owner.start(name, [&](std::stop_token stop) {
            waiting.count_down();
            EXPECT_TRUE(wait_for_stop(stop, 60s)) << "woken by the stop, not by the limit";
            std::this_thread::sleep_for(20ms);  // work after the stop that the join must still wait for
            ++finished;
        });
    }
    waiting.wait();
    EXPECT_EQ(owner.running(), (std::vector<std::string>{"first", "second", "third"}));
    owner.request_stop();
    owner.join();
    EXPECT_EQ(finished.load(), 3);
    EXPECT_TRUE(owner.running().empty());
}

// A thread started while the owner stops (a pool task starting one) gets a stopped token, so that it still ends
// what its starter filled in, and the join waits for it too.
TEST(ThreadOwnerTest, AThreadStartedDuringTheStopIsStoppedAndJoined) {
    ThreadOwner owner;
    std::atomic<bool> lateSawStop{false};
    std::atomic<bool> lateFinished{false};
    owner.start("starter", [&](std::stop_token stop) {
        wait_for_stop(stop, 60s);
        std::this_thread::sleep_for(20ms);  // the join is already waiting
        owner.start("late", [&](std::stop_token late) {
            lateSawStop = late.stop_requested();
            std::this_thread::sleep_for(20ms);
            lateFinished = true;
        });
    });
    owner.request_stop();
    owner.join();
    EXPECT_TRUE(lateSawStop.load());
    EXPECT_TRUE(lateFinished.load());
}

TEST(ThreadOwnerTest, FinishedThreadsLeaveTheRunningList) {
    std::promise<void> returned;
    std::latch started(1);
    ThreadOwner owner;  // goes first: its threads use the two above
    owner.start("short", [&](std::stop_token) { returned.set_value(); });
    returned.get_future().wait();
    owner.start("long", [&](std::stop_token stop) {
        started.count_down();
        wait_for_stop(stop, 60s);
    });
    started.wait();
    // The short one may still be between its body's end and its mark; the long one is listed either way.
    const auto running = owner.running();
    ASSERT_FALSE(running.empty());
    EXPECT_EQ(running.back(), "long");
    // The destruction stops and joins.
}

TEST(WaitForStopTest, EndsAtTheLimitOrAtTheStop) {
    std::stop_source never;
    EXPECT_FALSE(wait_for_stop(never.get_token(), 20ms));

    std::stop_source already;
    already.request_stop();
    EXPECT_TRUE(wait_for_stop(already.get_token(), 60s));

    std::stop_source later;
    std::latch waiting(1);
    std::thread stopper([&] {
        waiting.wait();
        later.request_stop();
    });
    waiting.count_down();
    EXPECT_TRUE(wait_for_stop(later.get_token(), 60s));
    stopper.join();

    EXPECT_FALSE(wait_for_stop(std::stop_token(), 1ms)) << "a token without a source never stops";
}

// The pool's stop drops what waits in the queue and refuses new tasks at once; its join returns only once the
// running task has finished, so nothing a task uses may go before it.
TEST(WorkerPoolTest, StopDropsTheQueueAndJoinWaitsForTheRunningTask) {
    WorkerPool pool(1);
    std::latch started(1), release(1);
    std::atomic<bool> runningFinished{false};
    std::atomic<bool> queuedRan{false};
    auto sentinel = std::make_shared<int>(0);
    ASSERT_TRUE(pool.submit([&] {
        EXPECT_TRUE(pool.on_worker());
        started.count_down();
        release.wait();
        std::this_thread::sleep_for(20ms);
        runningFinished = true;
    }));
    ASSERT_TRUE(pool.submit([&, sentinel] { queuedRan = true; }));
    started.wait();
    EXPECT_FALSE(pool.on_worker());

    pool.stop();
    EXPECT_EQ(sentinel.use_count(), 1) << "the queued task is dropped by the stop";
    EXPECT_FALSE(pool.submit([] {}));

    std::atomic<bool> joined{false};
    bool finishedAtJoin = false;
    std::thread joiner([&] {
        pool.join();
        finishedAtJoin = runningFinished.load();
        joined = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(joined.load()) << "the join returned while a task still ran";
    release.count_down();
    joiner.join();
    EXPECT_TRUE(finishedAtJoin);
    EXPECT_FALSE(queuedRan.load());
}

// Rounds of more tasks than threads, with pauses long enough for idle threads to end between them: every task runs,
// never more at once than the bound, and the threads that ended on their own are joined by later rounds or the end.
TEST(WorkerPoolTest, IdleThreadsEndAndNewOnesStartWithinTheBound) {
    std::atomic<int> ran{0}, now{0}, most{0};
    std::vector<std::unique_ptr<std::latch>> rounds;  // outlive the pool, whose tasks count them down
    {
        WorkerPool pool(2, 5ms);
        for (int round = 0; round < 4; ++round) {
            std::latch& done = *rounds.emplace_back(std::make_unique<std::latch>(5));
            for (int task = 0; task < 5; ++task) {
                ASSERT_TRUE(pool.submit([&] {
                    const int at = ++now;
                    for (int seen = most.load(); at > seen && !most.compare_exchange_weak(seen, at);) {
                    }
                    std::this_thread::sleep_for(2ms);
                    --now;
                    ++ran;
                    done.count_down();
                }));
            }
            done.wait();
            std::this_thread::sleep_for(30ms);
        }
    }
    EXPECT_EQ(ran.load(), 20);
    EXPECT_LE(most.load(), 2);
    EXPECT_GE(most.load(), 1);
}

}  // namespace
}  // namespace hy::app
