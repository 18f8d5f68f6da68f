// The outside process goes through a go-between: a first child starts the program and ends, so the program's
// parent is the one that adopts orphans. Between the forks and the exec only async-signal-safe calls run, on memory
// made before the first fork. A close-on-exec pipe tells the test when the program runs (the exec closed it) or
// why it could not start. The helper is started with posix_spawn, which returns once its child has exec'd.
#include "outside_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "hy/core/file_system.hpp"

extern char** environ;

namespace hy::app::test {

namespace {

struct Argv {
    std::vector<std::string> texts;
    std::vector<char*> pointers;
    Argv(const std::filesystem::path& program, const std::vector<std::string>& args) : texts{program.string()} {
        texts.insert(texts.end(), args.begin(), args.end());
        for (auto& text : texts) pointers.push_back(text.data());
        pointers.push_back(nullptr);
    }
};

// Reads exactly `size` bytes, or fewer at the end of the pipe.
std::size_t read_fully(int fd, void* into, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, static_cast<char*>(into) + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

}  // namespace

OutsideProcess::OutsideProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const std::filesystem::path& cwd) {
    start(program, args, cwd);
}

void OutsideProcess::start(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::filesystem::path& cwd) {
    Argv argv(program, args);
    const std::string folder = cwd.string();
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t between = ::fork();
    if (between == 0) {
        const pid_t started = ::fork();
        if (started == 0) {
            int error = 0;
            if (::chdir(folder.c_str()) == 0) ::execve(argv.texts[0].c_str(), argv.pointers.data(), environ);
            error = errno;
            [[maybe_unused]] const auto written = ::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        // The program's identifier first; its start's outcome follows from the program itself.
        [[maybe_unused]] const auto written = ::write(report[1], &started, sizeof started);
        ::_exit(started > 0 ? 0 : 1);
    }
    ::close(report[1]);
    ASSERT_GT(between, 0);
    while (::waitpid(between, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_t started = -1;
    int error = 0;
    const bool known = read_fully(report[0], &started, sizeof started) == sizeof started && started > 0;
    // Until the exec has closed the pipe (or the child has written why it could not).
    const bool failed = read_fully(report[0], &error, sizeof error) == sizeof error;
    ::close(report[0]);
    ASSERT_TRUE(known) << "could not start " << program;
    pid_ = started;
    ended_ = hy::core::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0u)));
    ASSERT_FALSE(failed) << "could not start " << program << ": " << hy::core::IoFailure::os(error).text;
}

OutsideProcess::~OutsideProcess() { end(); }

void OutsideProcess::end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    pid_ = -1;
    if (!ended_) return;
    pollfd watched{ended_.get(), POLLIN, 0};
    while (::poll(&watched, 1, -1) < 0 && errno == EINTR) {
    }
    ended_ = hy::core::UniqueFd();
}

HelperProcess::HelperProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                             const std::filesystem::path& cwd) {
    Argv argv(program, args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    const int failed = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        pid_ = -1;
        ADD_FAILURE() << "could not start " << program << ": " << hy::core::IoFailure::os(failed).text;
    }
}

HelperProcess::~HelperProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace hy::app::test
