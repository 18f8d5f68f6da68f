// The command line of hy-devserver.
//
//   hy-devserver --store DIR [--port N] [--auto-approve ACCOUNT] [--faults] [--peer-wait MS]
//   hy-devserver --store DIR --publish-update FILE --target T --arch A --version V [--notes TEXT]
//   hy-devserver --store DIR --print-update-key
//   hy-devserver --help
//
// Threads: pure function; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "server.hpp"
#include "update_feed.hpp"

namespace hy::devserver {

struct CommandLine {
    enum class Action { Serve, PublishUpdate, PrintUpdateKey, Help };
    Action action = Action::Serve;
    ServerOptions server;
    UpdateRelease release;
};

std::expected<CommandLine, std::string> parse_command_line(const std::vector<std::string>& args);

inline constexpr const char* kUsage =
    "usage: hy-devserver --store DIR [--port N] [--auto-approve ACCOUNT] [--faults] [--peer-wait MS]\n"
    "       hy-devserver --store DIR --publish-update FILE --target T --arch A --version V [--notes TEXT]\n"
    "       hy-devserver --store DIR --print-update-key\n"
    "       hy-devserver --help\n";

}  // namespace hy::devserver
