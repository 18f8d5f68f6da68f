#include "folder.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "hy/core/records.hpp"

namespace hy::test {

TempFolder::TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "hy-engine-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void write_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::set<std::string> game_files(const fs::path& folder) {
    std::set<std::string> found;
    if (!fs::exists(folder)) return found;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = fs::relative(it->path(), folder);
        if (*relative.begin() == core::kRecordsFolder) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) found.insert(relative.generic_string());
    }
    return found;
}

bool holds_build(const fs::path& folder, const Build& build, std::string* why) {
    std::set<std::string> expected;
    for (const auto& [path, content] : build.contents) {
        expected.insert(path);
        const auto actual = read_file(core::install_path(folder, path));
        if (actual != content) {
            if (why) *why = actual ? path + " differs" : path + " is missing";
            return false;
        }
    }
    const std::set<std::string> present = game_files(folder);
    if (present != expected) {
        if (why) {
            *why = "the folder holds:";
            for (const auto& p : present) *why += " " + p;
        }
        return false;
    }
    return true;
}

}  // namespace hy::test
