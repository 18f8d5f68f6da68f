// The handlers the shell calls, bound to the application handle that setup builds.
#include "hy/app/launcher.hpp"

#include <cstdio>
#include <cstdlib>

#include "dispatcher.hpp"
#include "environment.hpp"
#include "hy/context/folders.hpp"
#include "launcher_core.hpp"
#include "setup.hpp"
#include "window/window.hpp"

namespace hy::app {

// Aborting here, with a line on stderr, turns a handler delivered before setup has stored the
// handle into a clear stop rather than a null dereference.
App& LauncherCore::handle() const {
    if (!app) {
        std::fputs("the launcher's state was asked for before setup\n", stderr);
        std::abort();
    }
    return *app;
}

// Each handler holds the shared core, so the core lives as long as any copy of them, and every
// handler but setup reaches the handle through `handle`.
hy::shell::Handlers handlers_for(std::shared_ptr<LauncherCore> core) {
    hy::shell::Handlers handlers;
    handlers.setup = [core](hy::shell::Shell& shell) -> std::expected<void, std::string> {
        auto app = setup(shell, core->files, *core->processes, core->options.selftestLimit);
        // On failure the error text goes back to the shell and `core->app` stays empty.
        if (!app) return std::unexpected(app.error());
        core->app = std::move(*app);
        if (const auto& off = core->options.singleInstanceOff)
            core->app->state().logger().log_line(
                "The single instance is off, so a second start runs a second launcher: " + log_text(*off));
        return {};
    };
    handlers.invoke = [core](hy::shell::Call& call) { return invoke_handler(core->handle(), call); };
    handlers.on_close_requested = [core] { return on_close_requested(core->handle()); };
    // The second start's arguments and folder are not used; only the event is passed on.
    handlers.on_second_instance = [core](std::vector<std::string>, std::string) { on_second_instance(core->handle()); };
    handlers.note = [core](std::string line) { core->handle().state().logger().log_line(line); };
    return handlers;
}

hy::shell::Handlers launcher_handlers(hy::core::FileSystem& files, LauncherOptions options) {
    return handlers_for(std::make_shared<LauncherCore>(files, options));
}

bool window_shown_at_start() { return !selftest_requested(); }

std::optional<WebViewFolders> web_view_folders() {
    // Under a self-test the web view's folders sit in its work folder, made absolute against the
    // current folder: "run" gives "<current>/run/web" and "<current>/run/web-cache".
    if (auto report = env_text("HY_LAUNCHER_SELFTEST")) {
        auto work = selftest_work_folder(*report);
        if (!work) return std::nullopt;
        // The work folder as setup will make it, from where the program was started.
        std::error_code error;
        const fs::path absolute = fs::absolute(*work, error);
        if (error) return std::nullopt;
        return WebViewFolders{absolute / "web", absolute / "web-cache"};
    }
    auto state = hy::context::state_folder();
    auto cache = hy::context::cache_folder();
    // Without either base folder there are no folders to give.
    if (!state || !cache) return std::nullopt;
    return WebViewFolders{*state / "web", *cache / "web"};
}

}  // namespace hy::app
