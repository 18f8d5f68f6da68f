// The settings view's two commands: "save_settings", the only way the settings change while the launcher runs
// (a new bandwidth limit applies at once, also to a running download), and "log_tail".
//
// Threads: "save_settings" runs on the ordered worker, as it writes settings.json and waits for the disk to hold it;
// "log_tail" on the main-loop thread.
#pragma once

#include "answer.hpp"
#include "app.hpp"
#include "settings/settings.hpp"

namespace hy::app {

Answer save_settings(App& app, const Settings& settings);
Answer log_tail(App& app);

}  // namespace hy::app
