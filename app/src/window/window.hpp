// When the launcher shows, hides, keeps running or ends: the tray's menu and icon, the window's close request, a
// second start of the program, the page's "window_action", and the two ends of a self-test run (the page's
// "selftest_report" and the watchdog). A close from the window only hides it while closeToTray is on or a job or
// the game runs; the tray's "Quit" always ends the program.
//
// Threads: everything here runs on the main-loop thread, except the watchdog, a thread of the application handle
// that the handle stopping ends at once.
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/answer.hpp"
#include "base/app.hpp"

namespace hy::app {

void on_tray_menu_event(App& app, std::string_view item);
void on_tray_icon_event(App& app, hy::shell::TrayIconEvent event);
// True keeps the launcher running (the shell hides the window).
bool on_close_requested(App& app);
void on_second_instance(App& app);

Answer window_action(App& app, const std::string& action);
Answer selftest_report(App& app, const nlohmann::json& report);

// Indented JSON, two spaces per level, keys in ascending byte order at every level, no final line break.
std::string selftest_report_text(const nlohmann::json& report);

// Waits `limit`, then writes {"timeout":true} to the report and ends the program with code 3; ends at once,
// without either, when the application handle stops first.
void start_selftest_watchdog(App& app, std::filesystem::path reportPath, std::chrono::milliseconds limit);

}  // namespace hy::app
