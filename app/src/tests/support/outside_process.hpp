// Processes that use a channel's folder, as the launcher meets them. `OutsideProcess` is one the launcher did not
// start, as a game left from an earlier run of the launcher is: started through a go-between that ends at once, so
// it is no child of the test's process (which stands for the launcher) and belongs to the process that adopts
// orphans. `HelperProcess` is the launcher's own, as its web view's processes are: a child of the test's process.
// Each starts a program with a working folder of the test's choice; the program has started (and changed its
// folder) by the time the value exists, and is ended when the value goes.
//
// Threads: the test's thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hy/core/util/unique_fd.hpp"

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
    // Ends it now and returns once it has ended.
    void end();

private:
    void start(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& cwd);

    pid_t pid_ = -1;
    hy::core::UniqueFd ended_;  // readable once the process has ended
};

class HelperProcess {
public:
    HelperProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& cwd);
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

}  // namespace hy::app::test
