// The launcher's own update from the launcher server's signed feed. The shell's updater service downloads,
// checks the signature and replaces the program; this side decides the feed's address, when an update may be
// installed, and the texts and the log line around it.
//
// Threads: both commands run in the pool of the launcher's own tasks, off the main loop.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/answer.hpp"
#include "base/app.hpp"

namespace hy::app {

// The server's base address followed directly by the feed's path, whose three double-braced words the updater
// service fills in.
std::string update_feed_address(std::string_view server);

Answer launcher_update_check(App& app);
// None when the update was installed: the launcher restarts and the call is not answered.
std::optional<Answer> launcher_update_install(App& app);

}  // namespace hy::app
