// The processes that use a folder, from a process table.
#include "library/folder_users.hpp"

#include <string>
#include <system_error>
#include <unordered_map>

namespace hy::app {

namespace fs = std::filesystem;

namespace {

// The link targets the table shows are whole absolute paths (a program deleted since it started still lies inside
// its folder with " (deleted)" after it).
bool lies_inside(const std::optional<fs::path>& target, const std::string& folder) {
    if (!target) return false;
    const std::string& text = target->native();
    return text.starts_with(folder) && (text.size() == folder.size() || text[folder.size()] == '/' || folder == "/");
}

}  // namespace

std::vector<FolderUser> folder_users(std::span<const ProcessEntry> table, const fs::path& folder,
                                     const OwnProcesses& own) {
    // The table names resolved paths; the library may be named through links or with a trailing separator.
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(folder, error);
    if (error) resolved = folder.lexically_normal();
    std::string inside = resolved.native();
    while (inside.size() > 1 && inside.ends_with('/')) inside.pop_back();
    if (inside.empty()) return {};

    std::unordered_map<int, int> parents;
    for (const auto& process : table) parents.emplace(process.id, process.parent);
    // Up the line of parents: the launcher ends the climb as its own, the game it started as not. A line that
    // loops (identifiers reused while the table was read) ends after as many steps as there are processes.
    const auto is_own = [&](int id) {
        for (std::size_t steps = 0; id > 0 && steps <= table.size(); ++steps) {
            if (id == own.startedGame) return false;
            if (id == own.self) return true;
            const auto parent = parents.find(id);
            if (parent == parents.end()) return false;
            id = parent->second;
        }
        return false;
    };

    std::vector<FolderUser> users;
    for (const auto& process : table) {
        if (!process.ownUser) continue;
        const bool runsFromIt = lies_inside(process.program, inside);
        if (!runsFromIt && !lies_inside(process.workingFolder, inside)) continue;
        if (is_own(process.id)) continue;
        users.push_back({process.id, runsFromIt});
    }
    return users;
}

OwnProcesses own_processes(App& app) { return {app.processes().self(), app.state().startedGame.get()}; }

std::vector<FolderUser> folder_users(App& app, const fs::path& folder) {
    const OwnProcesses own = own_processes(app);
    return folder_users(app.processes().read(), folder, own);
}

}  // namespace hy::app
