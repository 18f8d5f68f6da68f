// The processes that use a folder, from a process table.
#include "library/folder_users.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <unordered_map>

#include "library/channels.hpp"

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

// Linux keeps a process's name in at most 15 bytes: a name of that length that begins the program's file name was
// cut from it, and the whole file name is what the player knows. A name that is not the program's (a script's, or
// one the program gave itself) is kept as it is.
std::string known_name(const ProcessEntry& process) {
    constexpr std::size_t kNameCut = 15;
    std::string file;
    if (process.program) {
        file = process.program->filename().native();
        constexpr std::string_view kDeleted = " (deleted)";
        if (file.ends_with(kDeleted)) file.resize(file.size() - kDeleted.size());
    }
    if (process.name.empty() || (process.name.size() == kNameCut && file.starts_with(process.name))) return file;
    return process.name;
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
        users.push_back({process.id, runsFromIt, known_name(process)});
    }
    return users;
}

OwnProcesses own_processes(App& app) { return {app.processes().self(), app.state().startedGame.get()}; }

std::vector<FolderUser> folder_users(App& app, const fs::path& folder) {
    const OwnProcesses own = own_processes(app);
    return folder_users(app.processes().read(), folder, own);
}

std::optional<std::string> folder_in_use_text(std::span<const FolderUser> users, std::string_view channel,
                                              std::string_view gameText) {
    if (users.empty()) return std::nullopt;
    if (std::ranges::any_of(users, &FolderUser::runsFromIt)) return std::string(gameText);
    // Each program once, in the table's order: three shells in the folder are one thing to close.
    std::vector<std::string> names;
    bool unnamed = false;
    for (const auto& user : users) {
        if (user.name.empty())
            unnamed = true;
        else if (std::ranges::find(names, user.name) == names.end())
            names.push_back(user.name);
    }
    if (unnamed) names.emplace_back(names.empty() ? "Another program" : "another program");
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    const bool one = names.size() == 1;
    return text + (one ? " is" : " are") + " using the Halcyra " + std::string(channel_label(channel)) +
           " folder. Close " + (one ? "it" : "them") + " and try again.";
}

}  // namespace hy::app
