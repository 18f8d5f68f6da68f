// Whether a process of this user runs from or in a folder: a game that outlived the launcher that started it (the
// launcher was restarted) or a child the game left behind is not in the game slot, but removing or rewriting its
// folder under it is just as wrong. Read from the system's process table: each process's program and working
// folder ("/proc/{pid}/exe" and "/proc/{pid}/cwd"). Other users' processes and the launcher itself are not looked
// at.
//
// Threads: any thread; reads only.
#pragma once

#include <filesystem>

namespace hy::app {

// The process table to read; a test gives a folder of the same shape.
inline constexpr const char* kProcessTable = "/proc";

// True when a process of this user other than this one has its program or its working folder inside `folder`
// (or is it).
bool folder_in_use(const std::filesystem::path& folder, const std::filesystem::path& processes = kProcessTable);

}  // namespace hy::app
