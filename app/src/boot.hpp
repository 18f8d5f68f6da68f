// "boot", the page's first call: it restores the stored sign-in and reports what the first view needs (the
// version, the server, the settings, the player's profile, the job and the game). It draws on every area, so it
// stands above them, beside the dispatcher. A lost sign-in (HTTP 401) is reported inside the snapshot, not as a
// rejection.
//
// Threads: the waiting pool; no state lock is held while it waits on the server.
#pragma once

#include "base/answer.hpp"
#include "base/app.hpp"

namespace hy::app {

// Also takes a game found running without this launcher into the game slot (see game/game.hpp): the snapshot then
// shows it, and its watcher starts once the snapshot is on its way.
Outcome boot_blocking(App& app);

}  // namespace hy::app
