// The command table and the three ways of running a command.
#include "dispatcher.hpp"

#include <array>
#include <memory>

#include "account/account.hpp"
#include "account/sign_in_session.hpp"
#include "answer.hpp"
#include "args.hpp"
#include "game/game.hpp"
#include "jobs/jobs.hpp"
#include "library/folders.hpp"
#include "library/library.hpp"
#include "run_blocking.hpp"
#include "settings/settings_view.hpp"
#include "window/self_update.hpp"
#include "window/window.hpp"

namespace hy::app {

namespace {

// AtOnce runs on the main loop inside the dispatcher. Task runs on the tasks pool, Pool on the
// blocking pool and InOrder on the single ordered worker.
enum class Runs { AtOnce, Task, Pool, InOrder };

// Reads the arguments in the table's order and runs the command; none leaves the call unanswered (a launcher
// update that restarts the program).
using Run = std::optional<Outcome> (*)(App&, const Args&);

// One row of the command table: the page's command name, where it runs, and the function that
// reads its arguments and runs it.
struct Route {
    std::string_view name;
    Runs runs;
    Run run;
};

// Runs `run` with the read arguments, or answers the first argument error in the table's order. The readers
// have no effects, so reading all of them before looking is the same as stopping at the first failure.
template <class F, class... Read>
std::optional<Outcome> with_args(F&& run, Read... reads) {
    // For each reader in turn, the fold records its error only if no error is recorded yet and
    // that reader failed. For example, a missing "path" in admin is reported even when "body" is
    // also bad.
    std::optional<std::string> error;
    ((error || reads ? void() : void(error = reads.error())), ...);
    if (error) return reject(std::move(*error));
    // Past the check every read holds a value, so each is unwrapped into the body's parameters.
    return std::forward<F>(run)(*reads...);
}

// The order is the dispatcher's: by name length.
constexpr std::array<Route, 23> kRoutes{{
    {"boot", Runs::Pool, [](App& app, const Args&) -> std::optional<Outcome> { return boot_blocking(app); }},
    {"news", Runs::Pool, [](App& app, const Args&) -> std::optional<Outcome> { return news_blocking(app); }},
    {"admin", Runs::Pool,
     [](App& app, const Args& args) -> std::optional<Outcome> {
         return with_args(
             [&](const std::string& method, const std::string& path, const std::optional<nlohmann::json>& body) {
                 // The path is checked after all the arguments are read and before any request
                 // goes to the server.
                 if (!admin_path_allowed(path)) return reject(std::string(kNotAnAdminActionText));
                 return admin_blocking(app, method, path, body);
             },
             args.text("method"), args.text("path"), args.optional_value("body"));
     }},
    {"launch", Runs::InOrder,
     [](App& app, const Args& args) -> std::optional<Outcome> {
         return with_args([&](const auto& channel) { return launch(app, channel); }, args.text("channel"));
     }},
    {"sign_in", Runs::Task, [](App& app, const Args&) -> std::optional<Outcome> { return sign_in(app); }},
    {"library", Runs::Pool, [](App& app, const Args&) -> std::optional<Outcome> { return library_blocking(app); }},
    {"sign_out", Runs::Pool, [](App& app, const Args&) -> std::optional<Outcome> { return sign_out_blocking(app); }},
    {"stop_job", Runs::AtOnce, [](App& app, const Args&) -> std::optional<Outcome> { return stop_job(app); }},
    {"log_tail", Runs::AtOnce, [](App& app, const Args&) -> std::optional<Outcome> { return log_tail(app); }},
    {"start_job", Runs::InOrder,
     [](App& app, const Args& args) -> std::optional<Outcome> {
         return with_args(
             [&](const std::string& channel, const std::string& kind) { return start_job(app, channel, kind); },
             args.text("channel"), args.text("kind"));
     }},
    {"uninstall", Runs::Pool,
     [](App& app, const Args& args) -> std::optional<Outcome> {
         return with_args([&](const std::string& channel,
                              bool removeSaves) { return uninstall_blocking(app, channel, removeSaves); },
                          args.text("channel"), args.flag("removeSaves"));
     }},
    {"free_space", Runs::AtOnce,
     [](App& app, const Args& args) -> std::optional<Outcome> {
         return with_args([&](const auto& path) { return free_space(app, path); }, args.text("path"));
     }},
    {"pick_folder", Runs::Pool,
     [](App& app, const Args& args) -> std::optional<Outcome> {
         return with_args([&](const auto& start) { return pick_folder_blocking(app, start); }, args.text("start"));
     }},
    {"open_folder", Runs::AtOnce,
     [](App& app, const Args& args) -> std::optional<Outcome> {
         return with_args([&](const auto& target) { return open_folder(app, target); }, args.text("target"));
     }},
    {"local_library", Runs::AtOnce, [](App& app, const Args&) -> std::optional<Outcome> { return local_library(app); }},
    {"save_settings", Runs::InOrder,
     [](App& app, const Args& args) -> std::optional<Outcome> {
         return with_args([&](const auto& settings) { return save_settings(app, settings); },
                          args.settings("settings"));
     }},
    {"window_action", Runs::AtOnce,
     [](App& app, const Args& args) -> std::optional<Outcome> {
         return with_args([&](const auto& action) { return window_action(app, action); }, args.text("action"));
     }},
    {"cancel_sign_in", Runs::AtOnce,
     [](App& app, const Args&) -> std::optional<Outcome> { return cancel_sign_in(app); }},
    {"request_access", Runs::Pool,
     [](App& app, const Args& args) -> std::optional<Outcome> {
         return with_args([&](const auto& note) { return request_access_blocking(app, note); }, args.text("note"));
     }},
    {"refresh_profile", Runs::Pool,
     [](App& app, const Args&) -> std::optional<Outcome> { return refresh_profile_blocking(app); }},
    {"selftest_report", Runs::AtOnce,
     [](App& app, const Args& args) -> std::optional<Outcome> {
         return with_args([&](const auto& report) { return selftest_report(app, report); }, args.value("report"));
     }},
    {"launcher_update_check", Runs::Task,
     [](App& app, const Args&) -> std::optional<Outcome> { return launcher_update_check(app); }},
    {"launcher_update_install", Runs::Task,
     [](App& app, const Args&) -> std::optional<Outcome> { return launcher_update_install(app); }},
}};

// A linear scan of the 23 rows that compares lengths first; an unknown name gives null.
const Route* find_route(std::string_view name) {
    for (const auto& route : kRoutes)
        if (route.name.size() == name.size() && route.name == name) return &route;
    return nullptr;
}

// A value resolves the page's call; an error rejects it with the error's text.
void answer(hy::shell::Reply& reply, Answer outcome) {
    if (outcome)
        reply.resolve(std::move(*outcome));
    else
        reply.reject(std::move(outcome.error()));
}

// Answers on the main loop: at once when already there, else posted to it.
void deliver(hy::shell::Shell& shell, hy::shell::Reply reply, Answer outcome) {
    // Off the main loop, the reply is moved into a shared holder owned by the posted step, which
    // answers once the main loop runs it.
    if (shell.on_main_thread()) return answer(reply, std::move(outcome));
    auto held = std::make_shared<hy::shell::Reply>(std::move(reply));
    shell.post([held, outcome = std::move(outcome)]() mutable { answer(*held, std::move(outcome)); });
}

// AtOnce never reaches here, because invoke_handler returns before this call; anything not Task or
// Pool goes to the ordered worker.
WorkerPool& pool_of(App& app, Runs runs) {
    if (runs == Runs::Task) return app.tasks();
    if (runs == Runs::Pool) return app.blocking();
    return app.ordered();
}

}  // namespace

// Finds the route, then either runs it here and answers at once, or queues it on its pool with the
// call's name, arguments and reply moved into the task.
bool invoke_handler(App& app, hy::shell::Call& call) {
    const Route* route = find_route(call.name);
    if (!route) return false;
    if (route->runs == Runs::AtOnce) {
        auto outcome = catch_fault([&] { return route->run(app, Args(call.name, call.args_json)); });
        // The reply is left unanswered in two cases: a fault (no outcome) or a body that chose not
        // to answer (an empty outcome).
        if (!outcome || !*outcome) return true;
        answer(call.reply, std::move((*outcome)->answer));
        // The follow-up step runs only after the answer has been given, so the page hears the
        // answer before any events from a thread it starts.
        if ((*outcome)->then) (*outcome)->then();
        return true;
    }
    // The handle outlives the task: stopping it waits for the pools.
    pool_of(app, route->runs)
        .submit(
            [&app, route, name = call.name, json = std::move(call.args_json), reply = std::move(call.reply)]() mutable {
                auto command = [&] { return route->run(app, Args(name, json)); };
                // A pool command's body is handed to the blocking pool, where this task already runs.
                auto outcome = route->runs == Runs::Pool ? run_blocking(app.blocking(), command) : catch_fault(command);
                // Returns without answering, for the same two reasons as the AtOnce branch.
                if (!outcome || !*outcome) return;
                // Answers made here are posted to the main loop; the ordered worker has a single
                // thread, so its answers are posted in call order.
                deliver(app.shell(), std::move(reply), std::move((*outcome)->answer));
                if ((*outcome)->then) (*outcome)->then();
            });
    return true;
}

}  // namespace hy::app
