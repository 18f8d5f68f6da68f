// halcyra-launcher: the program. A second start hands its arguments and working folder to the running launcher
// and exits 0 before it touches the desktop; when the running launcher does not take them, it says that it failed
// to start and ends with 101. The first builds the application configuration on a thread with an 8 MiB stack, then
// runs the GTK shell with the back end's handlers; when its loop ends, the shell ends the process with the loop's
// code (0 ordinary end, 3 self-test watchdog). A configuration that cannot be built ends the process with 101.
//
// Threads: the main thread becomes the shell's main loop; the configuration thread lives only until it is joined.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hy/app/launcher.hpp"
#include "hy/context/config.hpp"
#include "hy/core/posix_file_system.hpp"
#include "hy/core/system.hpp"
#include "hy/shell/gtk_shell.hpp"
#include "hy/shell/single_instance.hpp"

namespace {

constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

struct ConfigJob {
    std::optional<hy::context::AppConfig> config;
};

void* build_config(void* data) {
    auto* job = static_cast<ConfigJob*>(data);
    auto config = hy::context::generate_context(hy::context::builtin_files());
    if (!config) {
        std::fprintf(stderr, "creating the application configuration failed: %s\n", config.error().c_str());
        std::_Exit(101);
    }
    job->config = std::move(*config);
    return nullptr;
}

std::optional<hy::context::AppConfig> configuration_on_big_stack() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kConfigStack);
    ConfigJob job;
    pthread_t thread;
    const int started = pthread_create(&thread, &attributes, build_config, &job);
    pthread_attr_destroy(&attributes);
    if (started != 0) return std::nullopt;
    pthread_setname_np(thread, "hy-config");
    pthread_join(thread, nullptr);
    return std::move(job.config);
}

std::string program_path(const char* argv0) {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) return self.string();
    return std::filesystem::absolute(argv0, error).string();
}

}  // namespace

int main(int argc, char** argv) {
    // The process-wide settings are the program's: the install engine keeps every file it writes open, and a
    // peer that hangs up early must fail a write rather than end the launcher. The game gets none of them.
    hy::core::ignore_broken_pipe();
    hy::core::raise_open_file_limit();
    // Before GTK and WebKit look for a session bus: where there is none, they would start one for nothing.
    hy::core::hide_absent_session_bus();
    hy::shell::leave_gl_out_without_gpu();
    std::vector<std::string> args(argv, argv + argc);
    std::error_code error;
    const std::string cwd = std::filesystem::current_path(error).string();

    // The single-instance check comes first, so a second start never opens the display or builds anything.
    std::optional<hy::shell::InstanceListener> instance;
    hy::app::LauncherOptions launcher;
    auto claimed = hy::shell::claim_single_instance(hy::context::kIdentifier, {args, cwd});
    if (claimed && std::holds_alternative<hy::shell::HandedOver>(*claimed)) return 0;
    if (claimed) {
        instance = std::move(std::get<hy::shell::InstanceListener>(*claimed));
        // Read at once: a second start that comes while this one is still starting is answered, not left to wait.
        if (auto reading = instance->start(); !reading) launcher.singleInstanceOff = reading.error();
    } else if (claimed.error().running) {
        // A launcher runs but does not take the hand-over: a second one beside it would share its files.
        std::fprintf(stderr, "the launcher failed to start: %s\n", claimed.error().text.c_str());
        return 101;
    } else {
        // Without the socket the launcher still runs; it only cannot take over a second start. The log says so too.
        launcher.singleInstanceOff = claimed.error().text;
    }
    if (launcher.singleInstanceOff)
        std::fprintf(stderr, "the single instance is off: %s\n", launcher.singleInstanceOff->c_str());

    auto config = configuration_on_big_stack();
    if (!config) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        return 101;
    }

    hy::shell::GtkShellOptions options;
    options.program = program_path(argv[0]);
    options.argv = args;
    options.instance = std::move(instance);
    options.show_at_once = hy::app::window_shown_at_start();
#ifdef HY_AUTOMATION
    // WebKit's WebDriver starts the browser it drives with this switch.
    for (const auto& arg : args) options.automation = options.automation || arg == "--automation";
#endif
    // WebKit keeps what it stores in the launcher's own folders, never in whatever folder it was started from.
    if (auto web = hy::app::web_view_folders()) {
        options.web_data = std::move(web->data);
        options.web_cache = std::move(web->cache);
    }
    // Every layer works on the real file system; tests hand the back end one of their own.
    hy::core::FileSystem& files = hy::core::posix_file_system();
    options.files = &files;
    // Ends the process when its loop ends; back here only when the shell could not start.
    const std::string failed =
        hy::shell::run_gtk_shell(*config, hy::app::launcher_handlers(files, std::move(launcher)), std::move(options));
    std::fprintf(stderr, "the launcher failed to start: %s\n", failed.c_str());
    return 101;
}
