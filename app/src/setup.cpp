// Start-up: run mode, folders, log, settings, the stored sign-in, the state, and the watchdog or the tray.
#include "setup.hpp"

#include "account/session_store.hpp"
#include "environment.hpp"
#include "hy/client/api.hpp"
#include "hy/context/config.hpp"
#include "hy/context/folders.hpp"
#include "hy/core/fileio.hpp"
#include "hy/core/util/utf8.hpp"
#include "window/window.hpp"

namespace hy::app {

namespace {

// A variable that is set to valid text.
std::optional<std::string> env_utf8(const char* name) {
    auto value = env_text(name);
    if (!value || !hy::core::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

std::expected<void, std::string> create_folder(const fs::path& folder, hy::core::FileSystem& files) {
    auto made = files.create_directories(folder);
    if (!made) return std::unexpected(made.error().text);
    return {};
}

std::expected<void, std::string> build_tray(App& app) {
    hy::shell::TraySpec tray;
    tray.id = "main";
    tray.tooltip = "Halcyra";
    tray.items = {{"show", "Show launcher"}, {"quit", "Quit"}};
    // The shell keeps the tray for the rest of the run; the handlers must not keep the launcher alive with it.
    std::weak_ptr<App> weak = app.weak_from_this();
    tray.on_menu = [weak](std::string_view item) {
        if (auto alive = weak.lock()) on_tray_menu_event(*alive, item);
    };
    tray.on_icon = [weak](hy::shell::TrayIconEvent event) {
        if (auto alive = weak.lock()) on_tray_icon_event(*alive, event);
    };
    return app.shell().create_tray(std::move(tray));
}

}  // namespace

std::expected<fs::path, std::string> selftest_work_folder(const fs::path& report) {
    // Without a file name the work folder would not lie beside the report: "dir/" gives "dir/.config" inside it,
    // and an empty value ".config" in whatever folder the launcher was started from.
    const fs::path name = report.filename();
    if (name.empty() || name == "." || name == "..")
        return std::unexpected("the self-test report path names no file: \"" + report.string() + "\"");
    fs::path work = report;
    work.replace_extension("config");
    return work;
}

std::string choose_server() {
    auto server = env_utf8("HY_LAUNCHER_SERVER");
    if (server && server->starts_with("http")) return *server;
    return std::string(hy::context::kDefaultServerBase);
}

constexpr const char* kSelftestVariable = "HY_LAUNCHER_SELFTEST";

bool selftest_requested() { return env_text(kSelftestVariable).has_value(); }

std::expected<std::shared_ptr<App>, std::string> setup(hy::shell::Shell& shell, hy::core::FileSystem& files,
                                                       ProcessTable& processes,
                                                       std::chrono::milliseconds selftestLimit) {
    std::optional<SelfTest> selftest;
    if (auto report = env_text(kSelftestVariable))
        selftest = SelfTest{*report, env_utf8("HY_LAUNCHER_SELFTEST_ACTION")};

    fs::path config;
    fs::path logs;
    if (selftest) {
        auto work = selftest_work_folder(selftest->reportPath);
        if (!work) return std::unexpected(work.error());
        config = std::move(*work);
        if (auto made = create_folder(config, files); !made) return std::unexpected(made.error());
        logs = config / "logs";
    } else {
        auto folder = hy::context::config_folder();
        if (!folder) return std::unexpected(folder.error());
        config = *folder;
        if (auto made = create_folder(config, files); !made) return std::unexpected(made.error());
        logs = hy::context::log_folder().value_or(config / "logs");
    }

    auto logger = open_log(logs);
    const fs::path settingsPath = config / "settings.json";
    Settings settings = load_settings(settingsPath, files);

    std::optional<std::string> token;
    if (selftest) {
        // Held in memory only: setup never writes settings.json.
        settings.library = (config / "library").string();
        settings.afterLaunch = "keep";
        token = env_utf8("HY_LAUNCHER_TOKEN");
    } else {
        token = read_stored_token(shell);
        if (shell.has_main_window()) shell.show_window();
    }

    std::string server = choose_server();
    auto api = hy::client::api_client_new(server, token);
    auto app = std::make_shared<App>(shell, files, processes,
                                     AppState::Init{std::move(server), settingsPath, std::move(logger),
                                                    std::move(selftest), std::move(settings), std::move(api)});

    if (const auto& test = app->state().selftest) {
        start_selftest_watchdog(*app, test->reportPath, selftestLimit);
        return app;
    }
    if (auto tray = build_tray(*app); !tray) return std::unexpected(tray.error());
    return app;
}

}  // namespace hy::app
