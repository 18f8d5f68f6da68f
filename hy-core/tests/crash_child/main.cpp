// The engine's crash tests run a job in this process and kill it: usage FOLDER BUILD MOMENT FD (killed_job.hpp).
#include <cstdio>
#include <cstdlib>

#include "killed_job.hpp"

int main(int argc, char** argv) {
    const auto moment = argc == 5 ? hy::test::moment_named(argv[3]) : std::nullopt;
    if (!moment) {
        std::fputs("usage: core_crash_child FOLDER BUILD MOMENT FD\n", stderr);
        return 2;
    }
    return hy::test::run_job_until(argv[1], argv[2], *moment, std::atoi(argv[4]));
}
