// Processes of this user that use a folder, from the process table.
#include "game/folder_users.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <system_error>

namespace hy::app {

namespace fs = std::filesystem;

namespace {

bool is_process_id(std::string_view name) {
    return !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
}

// The target of a process's link: what the system answers, which is always a whole absolute path (a program that
// was deleted meanwhile carries " (deleted)" after it, and that still lies inside its folder).
bool points_inside(const fs::path& link, const std::string& folder) {
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    if (error) return false;
    const std::string& text = target.native();
    return text.starts_with(folder) &&
           (text.size() == folder.size() || text[folder.size()] == '/' || folder.ends_with('/'));
}

}  // namespace

bool folder_in_use(const fs::path& folder, const fs::path& processes) {
    // The table names resolved paths; the library may be named through links or with a trailing separator.
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(folder, error);
    if (error) resolved = folder.lexically_normal();
    const std::string inside = resolved.native();
    if (inside.empty()) return false;

    const std::string self = std::to_string(::getpid());
    const uid_t user = ::getuid();
    // Processes come and go while the table is read: one that has gone simply no longer answers.
    for (fs::directory_iterator it(processes, error), end; !error && it != end; it.increment(error)) {
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().native();
        if (!is_process_id(name) || name == self) continue;
        struct stat owner {};
        if (::stat(entry.path().c_str(), &owner) != 0 || owner.st_uid != user) continue;
        if (points_inside(entry.path() / "exe", inside) || points_inside(entry.path() / "cwd", inside)) return true;
    }
    return false;
}

}  // namespace hy::app
