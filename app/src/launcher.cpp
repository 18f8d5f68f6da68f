// The handlers the shell calls, bound to the application handle that setup builds.
#include "hy/app/launcher.hpp"

#include <cstdio>
#include <cstdlib>

#include "dispatcher.hpp"
#include "launcher_core.hpp"
#include "setup.hpp"
#include "window/window.hpp"

namespace hy::app {

App& LauncherCore::handle() const {
    if (!app) {
        std::fputs("the launcher's state was asked for before setup\n", stderr);
        std::abort();
    }
    return *app;
}

hy::shell::Handlers handlers_for(std::shared_ptr<LauncherCore> core) {
    hy::shell::Handlers handlers;
    handlers.setup = [core](hy::shell::Shell& shell) -> std::expected<void, std::string> {
        auto app = setup(shell, core->files, *core->processes, core->options.selftestLimit);
        if (!app) return std::unexpected(app.error());
        core->app = std::move(*app);
        return {};
    };
    handlers.invoke = [core](hy::shell::Call& call) { return invoke_handler(core->handle(), call); };
    handlers.on_close_requested = [core] { return on_close_requested(core->handle()); };
    handlers.on_second_instance = [core](std::vector<std::string>, std::string) { on_second_instance(core->handle()); };
    return handlers;
}

hy::shell::Handlers launcher_handlers(hy::core::FileSystem& files, LauncherOptions options) {
    return handlers_for(std::make_shared<LauncherCore>(files, options));
}

bool window_shown_at_start() { return !selftest_requested(); }

}  // namespace hy::app
