// Stand-in while the build has no launcher-server client: the probes and the fixture still work.
#include <cstdio>

#include "install_command.hpp"

namespace hybench {

int run_install_command(const std::vector<std::string>&) {
    std::fprintf(stderr, "hy-bench install: this build has no launcher-server client (hy::client)\n");
    return 2;
}

}  // namespace hybench
