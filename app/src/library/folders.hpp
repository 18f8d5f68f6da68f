// The folder commands: opening the library, log or an install folder, choosing the library folder, the free space
// where the library lives, and removing a channel's install. They look at the disk through the application's file
// system, and at who uses a channel's folder through its process table.
//
// Threads: `open_folder` and `free_space` run on the main-loop thread; the `_blocking` bodies in the waiting pool.
#pragma once

#include <string>

#include "base/answer.hpp"
#include "base/app.hpp"

namespace hy::app {

Answer open_folder(App& app, const std::string& target);
Answer pick_folder_blocking(App& app, const std::string& start);
Answer free_space(App& app, const std::string& path);
Answer uninstall_blocking(App& app, const std::string& channel, bool removeSaves);

}  // namespace hy::app
