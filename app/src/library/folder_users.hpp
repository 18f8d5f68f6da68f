// Who uses a channel's folder: the processes of this user whose program or working folder lies inside it (or is
// it). A game that outlived the launcher that started it, or a child the game left behind, is not in the game slot,
// but rewriting or removing its folder under it is just as wrong, and starting a second copy beside it is too.
//
// The launcher's own processes never count: the launcher itself and everything it started, down to their children,
// except the game. Its web view's processes inherit its working folder, which is the channel's folder when the
// player started the launcher from there. A game the launcher started is tracked through the game slot instead, so
// it, and whatever it starts, counts as a user like any other process.
//
// Threads: any thread; `folder_users` over a table is a pure function, the one over the application handle reads
// the process table and so blocks for as long as that takes.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/app.hpp"
#include "base/process_table.hpp"

namespace hy::app {

struct FolderUser {
    int id = 0;
    // Its program lies inside the folder: a program of the installed build, the game or a part of it. Otherwise
    // only its working folder does.
    bool runsFromIt = false;
    // What a player knows it by: the name process lists show, or its program's file name where that name was cut
    // short or is missing. Empty when the table shows neither.
    std::string name;

    bool operator==(const FolderUser&) const = default;
};

// The launcher's own processes: `self` and its descendants, less the game it started and that game's descendants.
struct OwnProcesses {
    int self = 0;
    std::optional<int> startedGame;
};

// In the table's order.
std::vector<FolderUser> folder_users(std::span<const ProcessEntry> table, const std::filesystem::path& folder,
                                     const OwnProcesses& own);
// The same over the table read now from the application's process table.
std::vector<FolderUser> folder_users(App& app, const std::filesystem::path& folder);
OwnProcesses own_processes(App& app);

// Why the channel's folder may not be changed now, for the player: `gameText` when a program of the build runs from
// it (the game, or a part of it); else which programs hold it, by name ("bash is using the Halcyra Live folder.
// Close it and try again."). None when nobody uses it.
std::optional<std::string> folder_in_use_text(std::span<const FolderUser> users, std::string_view channel,
                                              std::string_view gameText);

}  // namespace hy::app
