// The window, tray and second-start handlers, and the self-test's two ends.
#include "window/window.hpp"

#include "base/main_window.hpp"
#include "base/threads.hpp"
#include "hy/core/fileio.hpp"

namespace hy::app {

namespace {

// The keep-running rule: a close from the window only hides it.
bool keeps_running(App& app) {
    // closeToTray wins on its own; only when it is off does a running job or game keep the
    // launcher alive.
    if (settings_snapshot(app.state()).closeToTray) return true;
    return is_busy(app.state());
}

// Creates the file or replaces its content; a failure is ignored.
void write_report(const fs::path& path, std::string_view text, hy::core::FileSystem& files) {
    auto file = files.create_truncate(path);
    // The text is written at offset 0 of the freshly truncated file; the write's result is
    // discarded.
    if (file) (void)hy::core::write_all_at(**file, std::as_bytes(std::span(text.data(), text.size())), 0);
}

}  // namespace

void on_tray_menu_event(App& app, std::string_view item) {
    if (item == "show") {
        show_main_window(app.shell());
    } else if (item == "quit") {
        // The running job, if any, only gets a stop request inside `with`; nothing waits for it to
        // end before exit code 0.
        app.state().job.with([](std::optional<Job>& job) {
            if (job) job->cancel->request_stop();
        });
        app.shell().exit(0);
    }
}

void on_tray_icon_event(App& app, hy::shell::TrayIconEvent event) {
    if (event == hy::shell::TrayIconEvent::LeftClick) show_main_window(app.shell());
}

bool on_close_requested(App& app) { return keeps_running(app); }

void on_second_instance(App& app) { show_main_window(app.shell()); }

Answer window_action(App& app, const std::string& action) {
    auto& shell = app.shell();
    // Without a main window every action, like any unknown action string, just answers null.
    if (!shell.has_main_window()) return null_answer();
    if (action == "show") {
        show_main_window(shell);
    } else if (action == "close") {
        // Same keep-running rule as the window's own close request, so the page's close button and
        // the title bar agree.
        if (keeps_running(app))
            shell.hide_window();
        else
            shell.exit(0);
    } else if (action == "minimize") {
        shell.minimize_window();
    } else if (action == "maximize") {
        // An empty optional counts as not maximized, so the window is maximized.
        if (shell.is_window_maximized().value_or(false))
            shell.unmaximize_window();
        else
            shell.maximize_window();
    }
    return null_answer();
}

std::string selftest_report_text(const nlohmann::json& report) {
    // nlohmann::json keeps object keys in a std::map, so every level comes out in ascending byte order.
    return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Answer selftest_report(App& app, const nlohmann::json& report) {
    const auto& selftest = app.state().selftest;
    // Outside a self-test run the report is ignored and the program keeps running.
    if (!selftest) return null_answer();
    write_report(selftest->reportPath, selftest_report_text(report), app.files());
    // Exit code 0 follows whether or not the report could be written.
    app.shell().exit(0);
    return null_answer();
}

void start_selftest_watchdog(App& app, fs::path reportPath, std::chrono::milliseconds limit) {
    app.threads().start("the self-test watchdog",
                        [&app, reportPath = std::move(reportPath), limit](std::stop_token stop) {
                            // True when the application handle stopped before `limit` ran out;
                            // then neither the report nor the exit happens.
                            if (wait_for_stop(stop, limit)) return;
                            write_report(reportPath, R"({"timeout":true})", app.files());
                            // Exit code 3 marks a timed-out self-test, unlike the 0 of a delivered
                            // report.
                            app.shell().exit(3);
                        });
}

}  // namespace hy::app
