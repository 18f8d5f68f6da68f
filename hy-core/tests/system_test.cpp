#include "hy/core/system.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace hy::core {
namespace {

// A program raises the open-file limit and ignores SIGPIPE in its main; a child it starts gets both back as the
// program found them, and with them every other signal the program ignores or handles.
TEST(ProcessSettings, RaisedForTheProgramAndRestoredForAChild) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 128) GTEST_SKIP() << "the hard limit leaves nothing to raise";
    limit.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(original_open_file_limit(), std::nullopt);

    ignore_broken_pipe();
    struct sigaction ignore {
    }, handle{}, oldUsr1{}, oldUsr2{};
    ignore.sa_handler = SIG_IGN;
    handle.sa_handler = [](int) {};
    ASSERT_EQ(sigaction(SIGUSR1, &ignore, &oldUsr1), 0);
    ASSERT_EQ(sigaction(SIGUSR2, &handle, &oldUsr2), 0);
    raise_open_file_limit();
    const std::uint64_t hard = limit.rlim_max == RLIM_INFINITY ? UINT64_MAX : limit.rlim_max;
    EXPECT_EQ(open_file_limit(), (OpenFileLimit{hard, hard}));
    EXPECT_EQ(original_open_file_limit(), (OpenFileLimit{64, hard}));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        restore_process_defaults_in_child();
        rlimit now{};
        int failed = getrlimit(RLIMIT_NOFILE, &now) == 0 && now.rlim_cur == 64 ? 0 : 1;
        int bit = 2;
        for (const int signal : {SIGPIPE, SIGUSR1, SIGUSR2}) {
            struct sigaction action {};
            if (sigaction(signal, nullptr, &action) != 0 || action.sa_handler != SIG_DFL) failed |= bit;
            bit <<= 1;
        }
        _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    sigaction(SIGUSR1, &oldUsr1, nullptr);
    sigaction(SIGUSR2, &oldUsr2, nullptr);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the limit, 2: SIGPIPE, 4: an ignored SIGUSR1, 8: a handled SIGUSR2";
    struct sigaction pipe {};
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &pipe), 0);
    EXPECT_EQ(pipe.sa_handler, SIG_IGN) << "the program itself keeps ignoring it";

    // A restart in place hands the new image the limit as found; if the exec fails, the program raises it again.
    restore_open_file_limit();
    EXPECT_EQ(open_file_limit(), (OpenFileLimit{64, hard}));
    EXPECT_EQ(original_open_file_limit(), std::nullopt);
    raise_open_file_limit();
    EXPECT_EQ(open_file_limit(), (OpenFileLimit{hard, hard}));
    EXPECT_EQ(original_open_file_limit(), (OpenFileLimit{64, hard}));
}

TEST(SystemRandomBytes, FillsEveryByte) {
    std::array<std::byte, 64> a{}, b{};
    ASSERT_TRUE(system_random_bytes(a));
    ASSERT_TRUE(system_random_bytes(b));
    EXPECT_NE(a, b);
    EXPECT_TRUE(system_random_bytes({}));
}

// Where a session bus is named or the runtime folder holds one, nothing changes; where none is, the libraries are
// told so and what the program starts is not.
TEST(SessionBus, HiddenOnlyWhereThereIsNoneAndNeverHandedOn) {
    const std::filesystem::path runtime =
        std::filesystem::path(::testing::TempDir()) / ("hy-runtime-" + std::to_string(getpid()));
    std::filesystem::create_directories(runtime);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus", 1);
    EXPECT_FALSE(hide_absent_session_bus());
    EXPECT_TRUE(session_bus_present());
    EXPECT_FALSE(left_to_the_program("DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus"));

    ::setenv("DBUS_SESSION_BUS_ADDRESS", "", 1);
    std::ofstream(runtime / "bus") << "";
    EXPECT_FALSE(hide_absent_session_bus());
    EXPECT_TRUE(session_bus_present());

    std::filesystem::remove(runtime / "bus");
    EXPECT_FALSE(session_bus_present());
    EXPECT_TRUE(hide_absent_session_bus());
    EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "disabled:");
    EXPECT_FALSE(session_bus_present()) << "the hidden address names no bus";
    EXPECT_TRUE(left_to_the_program("DBUS_SESSION_BUS_ADDRESS=disabled:"));
    EXPECT_FALSE(left_to_the_program("DBUS_SESSION_BUS_ADDRESS_FOR=x"));
    EXPECT_FALSE(left_to_the_program("PATH=/usr/bin"));

    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(runtime);
}

// The program's own settings reach its libraries; the user's own setting of the same name wins and is handed on.
TEST(ProgramSettings, SetOnlyWhereTheUserSetNothingAndNeverHandedOn) {
    ::unsetenv("HY_TEST_OWN");
    ::setenv("HY_TEST_USERS", "theirs", 1);
    EXPECT_TRUE(set_for_the_program("HY_TEST_OWN", "1"));
    EXPECT_STREQ(std::getenv("HY_TEST_OWN"), "1");
    EXPECT_FALSE(set_for_the_program("HY_TEST_USERS", "ours"));
    EXPECT_STREQ(std::getenv("HY_TEST_USERS"), "theirs");
    EXPECT_FALSE(set_for_the_program("HY_TEST=ODD", "1"));
    EXPECT_FALSE(set_for_the_program("", "1"));

    for (auto [entry, left] : {std::pair<std::string_view, bool>{"HY_TEST_OWN=1", true},
                               {"HY_TEST_OWN=", true},
                               {"HY_TEST_OWN", false},
                               {"HY_TEST_OWNER=1", false},
                               {"HY_TEST_OW=1", false},
                               {"HY_TEST_USERS=theirs", false}})
        EXPECT_EQ(left_to_the_program(entry), left) << entry;
    ::unsetenv("HY_TEST_OWN");
    ::unsetenv("HY_TEST_USERS");
}

}  // namespace
}  // namespace hy::core
