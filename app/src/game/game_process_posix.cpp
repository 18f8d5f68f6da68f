// The POSIX launch: fork and exec rather than posix_spawn, because the child must also get back the launcher's
// original open-file limit, which posix_spawn cannot set. Between fork and exec the child calls only
// async-signal-safe functions on memory prepared before the fork; the process-wide settings it puts back are the
// ones the program's main changed, through the same module that changed them.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "game/game_process.hpp"
#include "hy/core/fileio.hpp"
#include "hy/core/system.hpp"

extern char** environ;

namespace hy::app {
namespace {

// Everything the child needs, made before the fork: the child may not allocate.
struct ExecPlan {
    std::string program;
    std::string folder;
    std::vector<std::string> argument_texts;
    std::vector<std::string> environment_texts;
    std::vector<char*> argv;
    std::vector<char*> envp;
    int highest_descriptor = 0;  // for the closing loop when close_range is missing
};

ExecPlan make_plan(const GameStart& start) {
    ExecPlan plan;
    plan.program = start.program.string();
    plan.folder = start.folder.string();
    plan.argument_texts.push_back(plan.program);
    plan.argument_texts.insert(plan.argument_texts.end(), start.arguments.begin(), start.arguments.end());
    const std::string token_prefix = std::string(kTokenVariable) + "=";
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with(token_prefix) && !hy::core::left_to_the_program(text))
            plan.environment_texts.emplace_back(text);
    }
    for (auto& text : plan.argument_texts) plan.argv.push_back(text.data());
    plan.argv.push_back(nullptr);
    for (auto& text : plan.environment_texts) plan.envp.push_back(text.data());
    plan.envp.push_back(nullptr);
    rlimit limit{};
    plan.highest_descriptor = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
                                      limit.rlim_cur < static_cast<rlim_t>(INT_MAX)
                                  ? static_cast<int>(limit.rlim_cur)
                                  : 65536;
    return plan;
}

void close_descriptors(int from, int to_inclusive, int highest) {
    if (from > to_inclusive) return;
    if (::close_range(static_cast<unsigned>(from), static_cast<unsigned>(to_inclusive), 0) == 0) return;
    for (int fd = from; fd <= to_inclusive && fd < highest; ++fd) ::close(fd);
}

[[noreturn]] void fail_in_child(int report_fd) {
    const int error = errno;
    [[maybe_unused]] const auto written = ::write(report_fd, &error, sizeof error);
    ::_exit(127);
}

// The child's side. `report_fd` is close-on-exec, so a successful exec closes it and the parent reads nothing.
[[noreturn]] void become_game(const ExecPlan& plan, int report_fd) {
    // Signals are blocked (the parent blocked them before the fork), so no handler of the launcher can run here
    // while the dispositions are put back to their defaults.
    hy::core::restore_process_defaults_in_child();
    if (::setsid() < 0) fail_in_child(report_fd);
    if (::chdir(plan.folder.c_str()) != 0) fail_in_child(report_fd);
    // Every descriptor from 3 up goes, whether or not its opener remembered close-on-exec; the report pipe stays
    // until the exec closes it.
    close_descriptors(3, report_fd - 1, plan.highest_descriptor);
    close_descriptors(report_fd + 1, INT_MAX, plan.highest_descriptor);

    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
    fail_in_child(report_fd);
}

std::string system_text(int error) { return hy::core::IoFailure::os(error).text; }

}  // namespace

std::expected<GameProcess, std::string> start_game(const GameStart& start) {
    const ExecPlan plan = make_plan(start);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(system_text(errno));

    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        become_game(plan, report[1]);
    }
    const int fork_error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return std::unexpected(system_text(fork_error));
    }

    int child_error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof child_error)) {
        GameProcess failed(pid);
        failed.wait();  // collect the child that could not exec
        return std::unexpected(system_text(child_error));
    }
    return GameProcess(pid);
}

std::optional<int> GameProcess::wait() {
    if (pid_ <= 0) return std::nullopt;
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    pid_ = -1;
    if (got < 0) return std::nullopt;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return std::nullopt;
}

}  // namespace hy::app
