// Running a command's body on a worker pool: `catch_fault` keeps a fault in a body from ending the thread it runs
// on, and `run_blocking` hands a body to the waiting pool and waits for its result.
//
// Threads: `catch_fault` on any thread; `run_blocking` on any thread but the main loop's.
#pragma once

#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>

#include "base/worker_pool.hpp"

namespace hy::app {

// Reports a body that ended by a fault instead of returning; the call it served goes unanswered.
inline void report_worker_fault(const char* what) { std::fprintf(stderr, "a launcher worker thread: %s\n", what); }

// The body's result, or none when it ended by a fault instead of returning (reported; the call it served then goes
// unanswered, which the shell's reply turns into its own rejection).
template <class Body>
auto catch_fault(Body&& body) -> std::optional<std::invoke_result_t<Body&>> {
    try {
        return body();
    } catch (const std::exception& fault) {
        report_worker_fault(fault.what());
    } catch (...) {
        report_worker_fault("unknown fault");
    }
    return std::nullopt;
}

// Runs a blocking body in the waiting pool and gives back its result; none when the body ended by a fault (then
// nothing may be answered). On one of the pool's own threads the body runs right here.
template <class Body>
auto run_blocking(WorkerPool& waiting, Body&& body) -> std::optional<std::invoke_result_t<Body&>> {
    using Result = std::invoke_result_t<Body&>;
    if (waiting.on_worker()) return catch_fault(body);
    // The promise goes with the task: a task dropped unrun (the launcher ending) breaks it, ending the wait.
    auto done = std::make_shared<std::promise<std::optional<Result>>>();
    auto result = done->get_future();
    if (!waiting.submit([done, &body] { done->set_value(catch_fault(body)); })) return std::nullopt;
    try {
        return result.get();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
}

}  // namespace hy::app
