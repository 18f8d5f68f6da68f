// The back end's end of the command bridge: the table of the page's 23 commands, and how each runs. "At once"
// commands run inside the dispatcher on the main-loop thread; "task" and "pool" commands run on the back end's
// worker pools (a pool command's body on the bounded blocking pool), so the main loop never waits on the server,
// a dialog or a removal of files. Every call is answered exactly once; answers made off the main loop are posted
// back to it.
//
// Threads: `invoke_handler` on the main-loop thread; `run_blocking` on any thread but the main loop's.
#pragma once

#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "answer.hpp"
#include "app.hpp"
#include "hy/client/api.hpp"
#include "hy/shell/shell.hpp"

namespace hy::app {

// False for a name outside the table (the call is left unanswered for the shell to reject with
// "Command {} not found"); true once the call has been answered or its task started.
bool invoke_handler(App& app, hy::shell::Call& call);

// "auth:" followed by the message for an HTTP 401, the message alone otherwise.
std::string auth_error_text(const hy::client::ApiError& error);

// Reports a body that ended by a fault instead of returning; the call it served goes unanswered.
void report_worker_fault(const char* what);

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

// Runs a blocking body on the blocking pool and gives back its result; none when the body ended by a fault (then
// nothing may be answered). On a blocking-pool thread the body runs right here.
template <class Body>
auto run_blocking(App& app, Body&& body) -> std::optional<std::invoke_result_t<Body&>> {
    using Result = std::invoke_result_t<Body&>;
    if (app.blocking().on_worker()) return catch_fault(body);
    // The promise goes with the task: a task dropped unrun (the launcher ending) breaks it, ending the wait.
    auto done = std::make_shared<std::promise<std::optional<Result>>>();
    auto result = done->get_future();
    if (!app.blocking().submit([done, &body] { done->set_value(catch_fault(body)); })) return std::nullopt;
    try {
        return result.get();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
}

}  // namespace hy::app
