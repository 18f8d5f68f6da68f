// Who uses a channel's folder, read from a process table: a table of the system's shape written by the test, and
// the real one with processes the test starts.
#include "game/folder_users.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "outside_process.hpp"
#include "scratch_dir.hpp"

namespace hy::app {
namespace {

namespace fs = std::filesystem;

struct Process {
    std::string id;
    std::string exe;  // link targets; empty: no link (the table hides it, or the process is a kernel's)
    std::string cwd;
};

TEST(FolderUsersTest, AProgramOrWorkingFolderInsideTheFolderUsesIt) {
    hy::test::ScratchDir dir;
    const fs::path live = fs::canonical(dir.path()) / "Halcyra" / "LIVE";
    fs::create_directories(live / "Bin");
    const std::string inside = live.string();
    const std::string self = std::to_string(::getpid());
    struct Case {
        const char* name;
        Process process;
        bool uses;
    };
    const std::vector<Case> cases = {
        {"the program inside", {"101", inside + "/Bin/Halcyra", "/home/p"}, true},
        {"the working folder is the folder", {"102", "/usr/bin/sleep", inside}, true},
        {"the working folder below it", {"103", "/usr/bin/bash", inside + "/Bin"}, true},
        {"the program deleted since it started", {"104", inside + "/Bin/Halcyra (deleted)", "/"}, true},
        {"a sibling whose name starts alike", {"105", inside + "2/Bin/Halcyra", inside + "-old"}, false},
        {"the library above it", {"106", "/usr/bin/bash", live.parent_path().string()}, false},
        {"no links to read", {"107", "", ""}, false},
        {"the launcher itself", {self, inside + "/Bin/Halcyra", inside}, false},
        {"not a process", {"self", inside + "/Bin/Halcyra", inside}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hy::test::ScratchDir table;
        const fs::path entry = table / c.process.id;
        fs::create_directories(entry);
        if (!c.process.exe.empty()) fs::create_symlink(c.process.exe, entry / "exe");
        if (!c.process.cwd.empty()) fs::create_symlink(c.process.cwd, entry / "cwd");
        EXPECT_EQ(folder_in_use(live, table.path()), c.uses);
        // The folder as settings may name it: with a trailing separator, or through "..".
        EXPECT_EQ(folder_in_use(inside + "/", table.path()), c.uses);
        EXPECT_EQ(folder_in_use(live / ".." / "LIVE", table.path()), c.uses);
    }

    // Another user's process is not looked at (only a user who can give a file away can write that table).
    if (::geteuid() == 0) {
        hy::test::ScratchDir table;
        fs::create_directories(table / "201");
        fs::create_symlink(inside, table / "201" / "cwd");
        ASSERT_EQ(::lchown((table / "201").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(folder_in_use(live, table.path()));
    }
    EXPECT_FALSE(folder_in_use(live, dir / "no-table"));
}

TEST(FolderUsersTest, TheSystemsTableShowsAProcessTheTestStarted) {
    hy::test::ScratchDir dir;
    const fs::path live = dir / "LIVE";
    fs::create_directories(live / "Bin");
    EXPECT_FALSE(folder_in_use(live));
    {
        test::OutsideProcess working("/bin/sleep", {"30"}, live / "Bin");
        EXPECT_TRUE(folder_in_use(live));
    }
    fs::copy_file("/bin/sleep", live / "Bin" / "Halcyra");
    {
        test::OutsideProcess program(live / "Bin" / "Halcyra", {"30"}, dir.path());
        EXPECT_TRUE(folder_in_use(live));
        EXPECT_FALSE(folder_in_use(dir / "TEST"));
    }
    EXPECT_FALSE(folder_in_use(live));
}

}  // namespace
}  // namespace hy::app
