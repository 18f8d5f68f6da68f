// The engine's crash tests run a job in this process and kill it: usage FOLDER BUILD POINT FD (killed_job.hpp).
#include <cstdio>
#include <cstdlib>

#include "killed_job.hpp"

int main(int argc, char** argv) {
    const auto point = argc == 5 ? hy::test::kill_point_named(argv[3]) : std::nullopt;
    if (!point) {
        std::fputs("usage: core_crash_child FOLDER BUILD POINT FD\n", stderr);
        return 2;
    }
    return hy::test::run_job_until(argv[1], argv[2], *point, std::atoi(argv[4]));
}
