// hy-shell-probe: the GTK shell with the probe page and test handlers, for the display tests. It behaves like the
// launcher where the shell is concerned (single instance, hidden window until setup shows it, tray) and reports
// what the page saw. Environment:
//   HY_PROBE_REPORT  file that receives the page's report; the probe exits 0 after writing it unless HY_PROBE_STAY
//   HY_PROBE_LOG     file that receives one line per tray, close and second-start event
//   HY_PROBE_NAME    single-instance name (default: the launcher's identifier with ".probe")
//   HY_PROBE_HIDDEN  leave the window hidden;  HY_PROBE_TRAY  create the tray;  HY_PROBE_FAIL_SETUP  fail setup
//   HY_PROBE_AT_ONCE show the window before setup, as a launcher start does
//   HY_PROBE_HOLD_SETUP  a file: setup logs "setup held" and goes on only once the file exists
//   HY_PROBE_PAGE    a page of the probe to go to at once (its "probe_plan" command answers it)
//   HY_PROBE_RECORDER_PORT  a loopback port the page is to try to reach (answered by "probe_plan" too)
//   HY_PROBE_HOST    a host name whose address the page is to have looked up (answered by "probe_plan" too)
//   HY_PROBE_IMAGE_HOST  the image host the page may reach, for an image it loads after all that
//   HY_PROBE_WEB_DATA, HY_PROBE_WEB_CACHE  where WebKit keeps its data and its cache (unset: in memory)
//   HY_PROBE_PAGE_RELOADS  how often the page is loaded again after its process ended (within an hour)
//   HY_PROBE_BUSY_START_MS  the loop's first turn takes this long, as on a machine too busy to draw in time
//   HY_PROBE_SENDER_LIMIT_S  how long a second start has to send its message (default: the launcher's 30 s)
// At start it raises its open-file limit, as the launcher does, and logs the limit it found.
// "--automation" lets WebKit's WebDriver drive the page where the shell was built with HY_AUTOMATION.
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <latch>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "hy/context/identity.hpp"
#include "hy/core/posix_file_system.hpp"
#include "hy/core/system.hpp"
#include "hy/shell/gtk_shell.hpp"

namespace hy::shell::testing {
const context::FileTable& probe_files();
}

namespace {

using namespace hy::shell;

bool flag(const char* name) { return std::getenv(name) != nullptr; }

void log_line(const std::string& line) {
    static std::mutex mutex;
    const char* path = std::getenv("HY_PROBE_LOG");
    if (path == nullptr) return;
    std::lock_guard lock(mutex);
    std::ofstream(path, std::ios::app) << line << std::endl;
}

void show(Shell& shell) {
    shell.show_window();
    shell.unminimize_window();
    shell.focus_window();
}

std::vector<std::pair<std::string, Reply>>& held() {
    static std::vector<std::pair<std::string, Reply>> calls;  // the main loop's
    return calls;
}

Handlers probe_handlers(Shell*& shell) {
    Handlers handlers;
    handlers.invoke = [&shell](Call& call) {
        static bool first = true;
        if (std::exchange(first, false)) log_line("first-call");
        auto args = nlohmann::json::parse(call.args_json);
        if (call.name == "echo") {
            call.reply.resolve(call.args_json);
        } else if (call.name == "later") {
            std::thread([reply = std::move(call.reply)]() mutable {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                reply.resolve("\"later\"");
            }).detach();
        } else if (call.name == "fail") {
            call.reply.reject("it failed");
        } else if (call.name == "dropped") {
            Reply gone = std::move(call.reply);
        } else if (call.name == "emit_ticks") {
            const int count = args.value("count", 1);
            std::thread([shell, count] {
                for (int i = 0; i < count; ++i) shell->emit("tick", nlohmann::json{{"n", i}}.dump());
                shell->emit("tock", "{}");
            }).join();
            call.reply.resolve("null");
        } else if (call.name == "probe_plan") {
            // The page to go to instead of the probe's own, and the port of the test's connection recorder.
            nlohmann::json plan = nlohmann::json::object();
            if (const char* page = std::getenv("HY_PROBE_PAGE")) plan["page"] = page;
            if (const char* port = std::getenv("HY_PROBE_RECORDER_PORT")) plan["port"] = std::atoi(port);
            if (const char* host = std::getenv("HY_PROBE_HOST")) plan["host"] = host;
            if (const char* host = std::getenv("HY_PROBE_IMAGE_HOST")) plan["imageHost"] = host;
            call.reply.resolve(plan.dump());
        } else if (call.name == "probe_log") {
            log_line(args.value("line", ""));
            call.reply.resolve("null");
        } else if (call.name == "probe_boot") {
            // Which load of the page this is: the first, or one after its process ended.
            static int boots = 0;
            log_line("booted " + std::to_string(++boots));
            call.reply.resolve(std::to_string(boots));
        } else if (call.name == "probe_hold") {
            // Answered only when a second start asks for it, with the tag it came with: a call still in flight.
            held().emplace_back(args.value("tag", ""), std::move(call.reply));
            log_line("holding " + args.value("tag", ""));
        } else if (call.name == "probe_clicked") {
            log_line("clicked");
            call.reply.resolve("null");
        } else if (call.name == "probe_report") {
            if (const char* path = std::getenv("HY_PROBE_REPORT")) {
                std::ofstream(std::string(path) + ".tmp") << args["report"].dump(2);
                std::rename((std::string(path) + ".tmp").c_str(), path);
            }
            call.reply.resolve("null");
            if (!flag("HY_PROBE_STAY")) shell->exit(0);
        } else {
            return false;
        }
        return true;
    };
    handlers.setup = [&shell](Shell& ready) -> std::expected<void, std::string> {
        shell = &ready;
        if (flag("HY_PROBE_FAIL_SETUP")) return std::unexpected(std::string("the probe was told to fail"));
        if (const char* release = std::getenv("HY_PROBE_HOLD_SETUP")) {
            log_line("setup held");
            while (!std::filesystem::exists(release)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!flag("HY_PROBE_HIDDEN")) ready.show_window();
        if (flag("HY_PROBE_TRAY")) {
            TraySpec tray;
            tray.id = "main";
            tray.tooltip = "Halcyra";
            tray.items = {{"show", "Show launcher"}, {"quit", "Quit"}};
            tray.on_menu = [&ready](std::string_view id) {
                log_line("menu:" + std::string(id));
                if (id == "show") show(ready);
                if (id == "quit") ready.exit(0);
            };
            tray.on_icon = [&ready](TrayIconEvent event) {
                if (event != TrayIconEvent::LeftClick) return;
                log_line("icon:left");
                show(ready);
            };
            if (auto made = ready.create_tray(std::move(tray)); !made) return made;
        }
        log_line("ready " + std::to_string(::getpid()));
        return {};
    };
    handlers.note = [](std::string line) { log_line("note " + line); };
    handlers.on_close_requested = [] {
        log_line("close");
        return flag("HY_PROBE_KEEP");
    };
    handlers.on_second_instance = [&shell](std::vector<std::string> argv, std::string cwd) {
        log_line("second-instance " + nlohmann::json{{"argv", argv}, {"cwd", cwd}}.dump());
        // A second start can also ask for the folder dialog or the opener, as the back end would use them.
        if (argv.size() == 3 && argv[1] == "--pick") {
            std::thread([shell, start = argv[2]] {
                auto chosen = shell->pick_folder("Choose the game library folder", start);
                log_line("picked " + (chosen ? *chosen : std::string("null")));
            }).detach();
        } else if (argv.size() == 3 && (argv[1] == "--open-url" || argv[1] == "--open-folder")) {
            auto opened = argv[1] == "--open-url" ? shell->open_url(argv[2]) : shell->open_folder(argv[2]);
            log_line("opened " + (opened ? std::string("ok") : opened.error()));
        } else if (argv.size() == 3 && argv[1] == "--update") {
            // The launcher's self-update as the back end drives it: check, install, restart in place.
            std::thread([shell, feed = argv[2]] {
                auto updater = shell->updater(feed);
                if (!updater) return log_line("update: " + updater.error().text);
                auto release = (*updater)->check();
                if (!release) return log_line("update: " + release.error());
                if (!*release) return log_line("update: nothing newer");
                auto installed = (*updater)->download_and_install(**release, {});
                if (!installed) return log_line("update: " + installed.error());
                log_line("update: installed " + (*release)->version);
                shell->restart();
            }).detach();
        } else if (argv.size() == 2 && argv[1] == "--crash-page") {
            shell->emit("probe-crash", "{}");
        } else if (argv.size() == 2 && argv[1] == "--answer-held") {
            // In the order they came: the oldest, of a page that may be gone, first.
            for (auto& [tag, reply] : std::exchange(held(), {})) reply.resolve(nlohmann::json(tag).dump());
        } else if (argv.size() == 2 && argv[1] == "--quit-while-busy") {
            // The back end's threads go on using the shell as the loop ends, as a command still running does: the
            // loop ends once each of them is under way.
            static std::latch under_way(4);
            for (int i = 0; i < 4; ++i)
                std::thread([shell] {
                    for (bool first = true;; first = false) {
                        const bool used = shell->updater("http://127.0.0.1:9/feed").has_value();
                        if (used) shell->emit("tick", "{}");
                        if (first) under_way.count_down();
                        if (!used) return;
                    }
                }).detach();
            under_way.wait();
            shell->exit(0);
        } else {
            show(*shell);
        }
    };
    return handlers;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    char cwd[4096] = "";
    if (::getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
    const char* name = std::getenv("HY_PROBE_NAME");
    auto claimed =
        claim_single_instance(name ? std::string(name) : std::string(hy::context::kIdentifier) + ".probe", {args, cwd});
    if (!claimed) {
        std::cerr << "single instance: " << claimed.error().text << "\n";
        return 1;
    }
    if (std::holds_alternative<HandedOver>(*claimed)) return 0;
    // As the launcher does: the open-file limit is raised for the process; the log says which one it found.
    if (const auto found = hy::core::open_file_limit()) log_line("nofile-found " + std::to_string(found->soft));
    hy::core::raise_open_file_limit();

    auto config = hy::context::generate_context(hy::shell::testing::probe_files());
    if (!config) return 101;
    Shell* shell = nullptr;
    GtkShellOptions options;
    std::error_code error;
    options.program = std::filesystem::read_symlink("/proc/self/exe", error).string();
    options.argv = args;
    options.instance = std::move(std::get<InstanceListener>(*claimed));
    // A sender's time to send its message, the launcher's unless a test needs it longer than it could take.
    std::chrono::milliseconds sender_limit = std::chrono::seconds(30);
    if (const char* limit = std::getenv("HY_PROBE_SENDER_LIMIT_S"))
        sender_limit = std::chrono::seconds(std::atoi(limit));
    if (auto reading = options.instance->start(sender_limit); !reading) std::cerr << reading.error() << "\n";
    for (const auto& arg : args) options.automation = options.automation || arg == "--automation";
    options.files = &hy::core::posix_file_system();
    options.show_at_once = flag("HY_PROBE_AT_ONCE");
    if (const char* folder = std::getenv("HY_PROBE_WEB_DATA")) options.web_data = folder;
    if (const char* folder = std::getenv("HY_PROBE_WEB_CACHE")) options.web_cache = folder;
    if (const char* count = std::getenv("HY_PROBE_PAGE_RELOADS"))
        options.page_reloads = {static_cast<std::size_t>(std::atoi(count)), std::chrono::hours(1)};
    if (const char* busy = std::getenv("HY_PROBE_BUSY_START_MS")) {
        static const auto busy_for = std::chrono::milliseconds(std::atoi(busy));
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer) {
                std::this_thread::sleep_for(busy_for);
                return G_SOURCE_REMOVE;
            },
            nullptr, nullptr);
    }
    const std::string failed = run_gtk_shell(*config, probe_handlers(shell), std::move(options));
    std::cerr << "the launcher failed to start: " << failed << "\n";
    return 101;
}
