// A process the launcher did not start, as a game left from an earlier run of the launcher would be: a program
// started with a working folder of the test's choice, ended (and reaped) when the value goes.
//
// Threads: the test's thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace hy::app::test {

class OutsideProcess {
public:
    // Starts `program` with `args` in `cwd`; the test fails when it cannot be started.
    OutsideProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& cwd);
    ~OutsideProcess();
    OutsideProcess(const OutsideProcess&) = delete;
    OutsideProcess& operator=(const OutsideProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Ends it now and waits for it.
    void end();

private:
    pid_t pid_ = -1;
};

}  // namespace hy::app::test
