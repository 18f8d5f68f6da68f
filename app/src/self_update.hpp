// The launcher's own update from the launcher server's signed feed.
//
// Threads: both commands run as tasks, off the main loop.
#pragma once

#include <optional>

#include "answer.hpp"
#include "app.hpp"

namespace hy::app {

Answer launcher_update_check(App& app);
// None when the update was installed: the launcher restarts and the call is not answered.
std::optional<Answer> launcher_update_install(App& app);

}  // namespace hy::app
