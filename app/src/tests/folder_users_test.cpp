// Who uses a channel's folder: the rules over a process table the test writes (the launcher's own processes, the
// game it started, processes of others), the system's table as read from a folder of its shape, and the real one
// with processes the test starts.
#include "library/folder_users.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <stop_token>

#include "outside_process.hpp"
#include "scratch_dir.hpp"

namespace hy::app {

void PrintTo(const FolderUser& user, std::ostream* out) {
    *out << user.id << " (" << user.name << ")" << (user.runsFromIt ? " runs from it" : " works in it");
}

namespace {

namespace fs = std::filesystem;

class FolderUsersTest : public ::testing::Test {
protected:
    ProcessEntry process(int id, int parent, const fs::path& program, const fs::path& cwd) {
        return {id, parent, true, program, cwd, ""};
    }

    hy::test::ScratchDir dir;
    const fs::path live = fs::canonical(dir.path()) / "Halcyra" / "LIVE";
    const fs::path game = live / "Bin" / "Halcyra";
    const fs::path web = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess";
    // The launcher (10) was started from the channel's folder; its web view's processes (11, 12, and 13 below 11)
    // work there too. It started the game (20), which started a child of its own (21).
    const std::vector<ProcessEntry> launcher = {
        process(1, 0, "/usr/lib/systemd/systemd", "/"),
        process(10, 1, "/usr/bin/halcyra-launcher", live),
        process(11, 10, web, live),
        process(12, 10, "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitNetworkProcess", live),
        process(13, 11, "/usr/bin/bwrap", live / "Content"),
        process(20, 10, game, live),
        process(21, 20, "/usr/bin/crash-reporter", live / "Saved"),
    };
    const OwnProcesses own{10, 20};
};

TEST_F(FolderUsersTest, TheLaunchersOwnProcessesAreNoUsersButTheGameItStartedIs) {
    EXPECT_EQ(folder_users(launcher, live, own),
              (std::vector<FolderUser>{{20, true, "Halcyra"}, {21, false, "crash-reporter"}}));
    // Once the game has ended, nothing of the launcher's holds the folder.
    std::vector<ProcessEntry> after(launcher.begin(), launcher.begin() + 5);
    EXPECT_TRUE(folder_users(after, live, {10, std::nullopt}).empty());
    // Another launcher's processes are everybody's.
    EXPECT_EQ(folder_users(after, live, {99, std::nullopt}).size(), 4u);
    // So is the shell the player started the launcher from, there in the folder.
    std::vector<ProcessEntry> fromShell = after;
    fromShell.push_back(process(5, 1, "/usr/bin/bash", live));
    fromShell[1].parent = 5;
    EXPECT_EQ(folder_users(fromShell, live, {10, std::nullopt}), (std::vector<FolderUser>{{5, false, "bash"}}));
}

// One process more beside the launcher's: whether it uses the folder, and whether it runs from it.
TEST_F(FolderUsersTest, EachOtherProcessIsLookedAt) {
    const std::string inside = live.string();
    struct Case {
        const char* name;
        ProcessEntry process;
        std::optional<bool> runsFromIt;  // none: not a user
        const char* known = "";          // what the player knows a user by
    };
    const std::vector<Case> cases = {
        {"the program inside", process(101, 1, inside + "/Bin/Halcyra", "/home/p"), true, "Halcyra"},
        {"the working folder is the folder", process(102, 1, "/usr/bin/sleep", inside), false, "sleep"},
        {"the working folder below it", process(103, 1, "/usr/bin/bash", inside + "/Bin"), false, "bash"},
        {"the program deleted since it started", process(104, 1, inside + "/Bin/Halcyra (deleted)", "/"), true,
         "Halcyra"},
        {"a sibling whose name starts alike", process(105, 1, inside + "2/Bin/Halcyra", inside + "-old"), {}},
        {"the library above it", process(106, 1, "/usr/bin/bash", live.parent_path()), {}},
        {"no links to read", {107, 1, true, std::nullopt, std::nullopt, "sh"}, {}},
        {"another user's", {108, 1, false, game, live, "Halcyra"}, {}},
        {"a child of the game's child", process(109, 21, "/usr/bin/sh", live), false, "sh"},
        {"whose parent is not in the table", process(110, 4242, "/usr/bin/sh", live), false, "sh"},
        {"whose line of parents loops", process(111, 112, "/usr/bin/sh", live), false, "sh"},
        {"below the launcher's web view", process(113, 13, game, live), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ProcessEntry> table = launcher;
        table.push_back(c.process);
        table.push_back(process(112, 111, "/usr/bin/sh", "/"));
        std::vector<FolderUser> want = {{20, true, "Halcyra"}, {21, false, "crash-reporter"}};
        if (c.runsFromIt) want.push_back({c.process.id, *c.runsFromIt, c.known});
        EXPECT_EQ(folder_users(table, live, own), want);
        // The folder as settings may name it: with a trailing separator, or through "..".
        EXPECT_EQ(folder_users(table, inside + "/", own), want);
        EXPECT_EQ(folder_users(table, live / ".." / "LIVE", own), want);
    }
}

// A user is named as process lists name it, by the program's whole file name where the system cut that name short.
TEST_F(FolderUsersTest, EachUserIsNamedAsThePlayerKnowsIt) {
    struct Case {
        const char* name;
        std::optional<fs::path> program;
        std::string kept;  // the name the system keeps
        std::string known;
    };
    const std::vector<Case> cases = {
        {"the name the system keeps", "/usr/bin/bash", "bash", "bash"},
        {"a name cut from its program's", "/usr/bin/gnome-text-editor", "gnome-text-edit", "gnome-text-editor"},
        {"a script's name, not its interpreter's", "/usr/bin/python3.11", "backup-saves", "backup-saves"},
        {"a whole name of the longest kind", "/usr/bin/python3.11", "save-uploader-x", "save-uploader-x"},
        {"no name kept", live / "Bin/Halcyra (deleted)", "", "Halcyra"},
        {"nothing to name it by", std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ProcessEntry> table = launcher;
        table.push_back({201, 1, true, c.program, live / "Saved", c.kept});
        const auto users = folder_users(table, live, own);
        ASSERT_EQ(users.size(), 3u);
        EXPECT_EQ(users.back().name, c.known);
    }
}

// What a player reads when a job or an uninstall finds the folder in use: the command's own sentence for the game,
// else the programs that hold it, each once.
TEST(FolderInUseText, NamesTheGameOrWhatElseHoldsTheFolder) {
    const std::string game = "Close Halcyra before updating it.";
    struct Case {
        const char* name;
        std::vector<FolderUser> users;
        std::string channel;
        std::optional<std::string> text;
    };
    const std::vector<Case> cases = {
        {"nobody", {}, "live", std::nullopt},
        {"the game", {{7, true, "Halcyra"}}, "live", game},
        {"the game among others", {{8, false, "bash"}, {7, true, "Halcyra"}}, "test", game},
        {"a shell", {{8, false, "bash"}}, "test", "bash is using the Halcyra Test folder. Close it and try again."},
        {"shells and an editor",
         {{8, false, "bash"}, {9, false, "bash"}, {10, false, "vim"}, {11, false, "bash"}},
         "live",
         "bash and vim are using the Halcyra Live folder. Close them and try again."},
        {"three programs, one without a name",
         {{8, false, ""}, {9, false, "bash"}, {10, false, "vim"}},
         "live",
         "bash, vim and another program are using the Halcyra Live folder. Close them and try again."},
        {"one without a name",
         {{8, false, ""}},
         "live",
         "Another program is using the Halcyra Live folder. Close it and try again."},
    };
    for (const auto& c : cases) EXPECT_EQ(folder_in_use_text(c.users, c.channel, game), c.text) << c.name;
}

// The system's table as the program reads it, from a folder of its shape: each process's parent from its "stat"
// (whose name field may hold blanks and parentheses), its owner, and for this user's its two links.
TEST(SystemProcessTableTest, ReadsAFolderOfTheSystemsShape) {
    hy::test::ScratchDir table;
    const auto add = [&](const std::string& id, const std::string& stat, const char* exe, const char* cwd) {
        fs::create_directories(table / id);
        if (!stat.empty()) hy::test::write_file(table / id / "stat", stat);
        if (exe) fs::create_symlink(exe, table / id / "exe");
        if (cwd) fs::create_symlink(cwd, table / id / "cwd");
    };
    add("1", "1 (systemd) S 0 1 1 0 -1", "/usr/lib/systemd/systemd", "/");
    add("200", "200 (Halcyra) (x) S 1 200 200 0 -1", "/g/LIVE/Bin/Halcyra", "/g/LIVE");
    add("201", "201 (sh) R 200 200", nullptr, nullptr);
    add("202", "", "/usr/bin/sleep", "/g");  // ended while the table was read: no "stat" any more
    add("self", "1 (systemd) S 0", "/usr/bin/sleep", "/g");
    add("0x1", "1 (systemd) S 0", "/usr/bin/sleep", "/g");
    SystemProcessTable system(table.path());
    EXPECT_EQ(system.self(), ::getpid());
    auto read = system.read();
    std::sort(read.begin(), read.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].parent, 0);
    EXPECT_EQ(read[0].name, "systemd");
    EXPECT_EQ(read[1].id, 200);
    EXPECT_EQ(read[1].parent, 1);
    EXPECT_EQ(read[1].name, "Halcyra) (x");
    EXPECT_TRUE(read[1].ownUser);
    EXPECT_EQ(read[1].program, fs::path("/g/LIVE/Bin/Halcyra"));
    EXPECT_EQ(read[1].workingFolder, fs::path("/g/LIVE"));
    EXPECT_EQ(read[2].parent, 200);
    EXPECT_FALSE(read[2].program);

    // Another user's process is listed with its parent only (only a user who can give a file away can make one).
    if (::geteuid() == 0) {
        add("300", "300 (game) S 1", "/g/LIVE/Bin/Halcyra", "/g/LIVE");
        ASSERT_EQ(::lchown((table / "300").c_str(), 65534, 65534), 0);
        for (const auto& process : system.read()) {
            if (process.id != 300) continue;
            EXPECT_FALSE(process.ownUser);
            EXPECT_FALSE(process.program);
        }
    }
    EXPECT_TRUE(SystemProcessTable(table / "no-table").read().empty());

    // A process is over once it is gone from the table or waits only to be collected; a stop ends the wait first.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(system.wait_for_end(200, stop.get_token()));
    EXPECT_TRUE(system.wait_for_end(202, stop.get_token()));
    hy::test::write_file(table / "200" / "stat", "200 (Halcyra) (x) Z 1 200 200 0 -1");
    EXPECT_TRUE(system.wait_for_end(200, {}));
}

// The real table: a process the launcher did not start uses the folder it runs from or works in; one the launcher
// started itself, as its web view's are, does not; a process's end is seen when it comes.
TEST(SystemProcessTableTest, TheSystemsTableShowsWhoUsesAFolder) {
    hy::test::ScratchDir dir;
    const fs::path live = dir / "LIVE";
    fs::create_directories(live / "Bin");
    fs::copy_file("/bin/sleep", live / "Bin" / "Halcyra");
    ProcessTable& system = system_process_table();
    const OwnProcesses own{system.self(), std::nullopt};
    EXPECT_TRUE(folder_users(system.read(), live, own).empty());
    {
        test::HelperProcess helper("/bin/sleep", {"30"}, live);
        test::HelperProcess helpersProgram(live / "Bin" / "Halcyra", {"30"}, live);
        EXPECT_TRUE(folder_users(system.read(), live, own).empty());
        test::OutsideProcess working("/bin/sleep", {"30"}, live / "Bin");
        EXPECT_EQ(folder_users(system.read(), live, own), (std::vector<FolderUser>{{working.pid(), false, "sleep"}}));
        EXPECT_EQ(folder_users(system.read(), live, {own.self, helpersProgram.pid()}).size(), 2u)
            << "the game the launcher started is a user";
    }
    test::OutsideProcess program(live / "Bin" / "Halcyra", {"30"}, dir.path());
    EXPECT_EQ(folder_users(system.read(), live, own), (std::vector<FolderUser>{{program.pid(), true, "Halcyra"}}));
    EXPECT_TRUE(folder_users(system.read(), dir / "TEST", own).empty());

    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(system.wait_for_end(program.pid(), stop.get_token())) << "it still runs";
    const int id = program.pid();
    program.end();
    EXPECT_TRUE(system.wait_for_end(id, {}));
    EXPECT_TRUE(folder_users(system.read(), live, own).empty());
}

}  // namespace
}  // namespace hy::app
