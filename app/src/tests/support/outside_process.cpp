// A process of the test's own, started with posix_spawn: the child has exec'd (and changed its folder) by the
// time the start returns, so the process table already shows its program and working folder.
#include "outside_process.hpp"
#include "hy/core/file_system.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace hy::app::test {

OutsideProcess::OutsideProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const std::filesystem::path& cwd) {
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    const int failed = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        pid_ = -1;
        ADD_FAILURE() << "could not start " << program << ": " << hy::core::IoFailure::os(failed).text;
    }
}

OutsideProcess::~OutsideProcess() { end(); }

void OutsideProcess::end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace hy::app::test
